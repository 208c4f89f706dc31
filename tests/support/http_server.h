// A small HTTP(S) server on this computer for tests: answers every request with a fixed
// status and records what it received.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace velmora::testing {

struct HttpRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

class LoopbackHttpServer {
public:
    struct Options {
        int status = 200;
        bool tls = false;              // HTTPS with a freshly made self-signed certificate
        bool listen_on_any = false;    // bind 0.0.0.0 instead of 127.0.0.1
        std::string location;          // a Location header to send, if not empty
    };
    LoopbackHttpServer();
    explicit LoopbackHttpServer(Options options);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>" (https for a TLS server).
    std::string url(const std::string& path = "/api/crash-report") const;

    std::vector<HttpRequest> requests() const;
    int connections() const { return connections_.load(); }
    // Waits until at least n requests arrived; false on time-out.
    bool wait_for_requests(std::size_t n, int timeout_ms = EVENT_WAIT_MS) const;

private:
    void serve();
    void handle(int fd);

    Options options_;
    int listen_fd_ = -1;
    int port_ = 0;
    void* tls_context_ = nullptr;  // SSL_CTX
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};

}  // namespace velmora::testing
