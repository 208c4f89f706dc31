/*
 * Runs a loopback HTTP or HTTPS server on a thread of its own. The constructor opens the listening
 * socket and starts the thread, which takes one connection at a time, reads one request, stores it
 * and sends the fixed answer. Tests read the stored requests from their own thread, so the list is
 * guarded by a mutex, and a condition variable wakes those waiting for a number of them. The
 * destructor stops the thread before it frees what the thread uses.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace velmora::testing {
namespace {

// A self-signed certificate for "localhost", made fresh for each server.
SSL_CTX* make_tls_context() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("cannot make test certificate");
    // Version numbers count from zero, so 2 stands for X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour before now to an hour after, so the start time has already passed when a
    // client checks it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // The issuer equals the subject, which makes the certificate self-signed. Signing comes last
    // because the signature covers all the fields set before it.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
        throw std::runtime_error("cannot set up test TLS context");
    // The context holds its own references to certificate and key, so the local ones can go. The
    // context belongs to the caller, and the server's destructor frees it.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

std::string lower(std::string s) {
    // tolower() is undefined for negative values, which a plain char may hold, hence the cast.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    const auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(Options{}) {}

LoopbackHttpServer::LoopbackHttpServer(Options options) : options_(std::move(options)) {
    if (options_.tls) tls_context_ = make_tls_context();
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(options_.listen_on_any ? INADDR_ANY : INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, so servers running side by side do not collide.
    // The number is read back below for url().
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when socket, port and TLS context are ready. The socket already listens, so a
    // client may connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The order matters: the thread uses the socket and the TLS context until it is joined. An
    // idle thread sees the flag within about 50 ms; one busy with a client finishes that
    // connection first.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (tls_context_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" +
           std::to_string(port_) + path;
}

// Returns a copy made under the lock, so the caller can go through it while more requests arrive.
std::vector<HttpRequest> LoopbackHttpServer::requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
}

bool LoopbackHttpServer::wait_for_requests(std::size_t n, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before waiting, so requests that are already there return true at
    // once.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return requests_.size() >= n; });
}

void LoopbackHttpServer::serve() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The short wait lets the loop look at the stop flag regularly; a blocking accept would
        // hold up the destructor.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted before the TLS handshake, so a client that refuses the certificate shows up as a
        // connection without a request.
        ++connections_;
        // A client that falls silent makes a read fail after 5 seconds instead of holding the
        // thread for good.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        handle(fd);
        ::close(fd);
    }
}

void LoopbackHttpServer::handle(int fd) {
    SSL* ssl = nullptr;
    if (tls_context_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {  // the client refused the certificate
            SSL_free(ssl);
            return;
        }
    }
    auto read_some = [&](char* buf, int size) -> int {
        return ssl ? SSL_read(ssl, buf, size) : static_cast<int>(::read(fd, buf, size));
    };
    auto write_all = [&](const std::string& data) {
        if (ssl)
            SSL_write(ssl, data.data(), static_cast<int>(data.size()));
        else
            (void)!::write(fd, data.data(), data.size());
    };

    std::string raw;
    char buf[4096];
    std::size_t header_end;
    // A request may arrive in several pieces, so the whole text is searched again after each read.
    // If the client stops before the blank line, nothing is recorded or answered.
    while ((header_end = raw.find("\r\n\r\n")) == std::string::npos) {
        const int n = read_some(buf, sizeof buf);
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
    }
    if (header_end != std::string::npos) {
        HttpRequest request;
        const std::string head = raw.substr(0, header_end);
        std::size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        // For "POST /api/crash-report HTTP/1.1" the spaces are at 4 and 22, so the target is the
        // 17 characters from position 5.
        const auto sp1 = request_line.find(' ');
        const auto sp2 = request_line.find(' ', sp1 + 1);
        request.method = request_line.substr(0, sp1);
        request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            std::size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            const std::string line = head.substr(pos, end - pos);
            // Only the first colon splits the line, so a value such as "localhost:8080" stays
            // whole. A repeated name keeps its last value.
            if (const auto colon = line.find(':'); colon != std::string::npos)
                request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
            pos = end + 2;
        }
        std::size_t length = 0;
        if (auto it = request.headers.find("content-length"); it != request.headers.end())
            length = std::stoul(it->second);
        // The last read may have brought part of the body along, so only the rest is fetched. A
        // client that stops early is recorded with the shorter body.
        request.body = raw.substr(header_end + 4);
        while (request.body.size() < length) {
            const int n = read_some(buf, sizeof buf);
            if (n <= 0) break;
            request.body.append(buf, static_cast<std::size_t>(n));
        }
        // The length 2 matches the body "ok"; both must change together.
        std::string answer = "HTTP/1.1 " + std::to_string(options_.status) +
                             " Test\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                             "Connection: close\r\n";
        if (!options_.location.empty()) answer += "Location: " + options_.location + "\r\n";
        answer += "\r\nok";
        {
            // Stored before the answer is sent, so a client that has its answer can rely on
            // finding its request in requests().
            std::lock_guard<std::mutex> guard(mutex_);
            requests_.push_back(std::move(request));
        }
        changed_.notify_all();
        write_all(answer);
    }
    // Freeing the TLS session leaves the socket open; serve() closes it after this returns.
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

}  // namespace velmora::testing
