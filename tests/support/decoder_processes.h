// The decoder processes a test process runs, as /proc shows them, and a decode that runs
// beside the test.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compute/cancel.h"
#include "functionalities/decoder_client.h"
#include "functionalities/raw_io.h"
#include "functionalities/tiff_io.h"
#include "misc/paths.h"
#include "tests/support/dng_writer.h"
#include "tests/support/exif_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"

namespace velmora::testing {

// Fields of /proc/PID/stat after the name: state, ppid, pgrp, ... (field 3 onwards);
// empty when the process is gone.
inline std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return {};
    // pid (comm) state ppid ...: the name may hold blanks and parentheses.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// The process's name as /proc gives it (15 characters at most).
inline std::string name_of(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Children of `parent` whose program is the decoder.
inline std::vector<pid_t> decoders_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        const std::vector<std::string> fields = stat_fields(pid);
        if (fields.size() < 2 || fields[0] == "Z" || fields[1] != std::to_string(parent)) continue;
        if (name_of(pid) == std::string(decoding::DECODER_PROGRAM).substr(0, 15)) found.push_back(pid);
    }
    return found;
}

// Waits at most EVENT_WAIT_MS for `ready`; whether it came.
inline bool wait_until(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_WAIT_MS);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The one decoder `parent` runs, once it is running; -1 when none comes.
inline pid_t wait_for_decoder(pid_t parent) {
    pid_t decoder = -1;
    wait_until([&] {
        const std::vector<pid_t> found = decoders_of(parent);
        if (found.size() == 1) decoder = found[0];
        return decoder > 0;
    });
    return decoder;
}

// Gone, or a zombie that nobody has waited for yet.
inline bool has_ended(pid_t pid) {
    const std::vector<std::string> fields = stat_fields(pid);
    return fields.empty() || fields[0] == "Z";
}

// A line's value in /proc/PID/status ("Seccomp" gives "2" for a filter); "" when missing.
inline std::string status_of(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0) {
            std::istringstream value(line.substr(key.size() + 1));
            std::string first;
            value >> first;
            return first;
        }
    return "";
}

// A read of a file through the decoder on a thread of its own, which a stop request
// ends: `read`, or read_raw of `path`.
class BackgroundDecode {
public:
    explicit BackgroundDecode(std::string path)
        : BackgroundDecode(std::function<void()>([path = std::move(path)] { decoding::read_raw(path); })) {}
    explicit BackgroundDecode(std::function<void()> read)
        : thread_([this, read = std::move(read)] {
              const compute::ScopedCancelCheck check([this] { return stop_.load(); });
              try {
                  read();
                  outcome_ = "decoded";
              } catch (const compute::Cancelled&) {
                  outcome_ = "cancelled";
              } catch (const std::exception& e) {
                  outcome_ = e.what();
              }
          }) {}
    BackgroundDecode(const BackgroundDecode&) = delete;
    BackgroundDecode& operator=(const BackgroundDecode&) = delete;
    ~BackgroundDecode() {
        stop();
        outcome();
    }

    void stop() { stop_ = true; }
    // Once the decode has ended: "decoded", "cancelled" or the error's message.
    const std::string& outcome() {
        if (thread_.joinable()) thread_.join();
        return outcome_;
    }

private:
    std::atomic<bool> stop_{false};
    std::string outcome_;
    std::thread thread_;  // last: it starts once the rest is there
};

// One read of each kind the decoder does: its mode (as the decoder's test hooks name
// it), the file's name and the program's read of it.
struct KindOfRead {
    std::string mode;
    std::string name;
    std::function<void()> read;
};

// Each kind of read, of a small file named `stem` and the kind's extension written in `dir`.
inline std::vector<KindOfRead> reads_of_every_kind(const std::filesystem::path& dir, const std::string& stem) {
    write_patch_dng(dir / (stem + ".dng"), "RGGB");
    write_file(dir / (stem + ".fff"), read_file(dir / (stem + ".dng")));
    TiffWriteOptions deflate;
    deflate.deflate = true;
    write_tiff(dir / (stem + ".tif"), pattern_image(12, 10, CV_16UC3), deflate);
    write_exif_jpeg(dir / (stem + ".jpg"), {{"Exif.Image.Make", "Canon"}});
    const auto path = [dir, stem](const char* extension) { return (dir / (stem + extension)).string(); };
    return {
        {"plugin", stem + ".dng", [path] { decoding::read_raw(path(".dng")); }},
        {"libraw", stem + ".fff", [path] { decoding::read_raw(path(".fff")); }},
        {"tiff", stem + ".tif", [path] { decoding::read_tiff(path(".tif")); }},
        {"jpeg", stem + ".jpg", [path] { decoding::read_jpeg_rgb8(path(".jpg"), "unreadable"); }},
        {"exif", stem + ".jpg", [path] { decoding::read_exif_tags(path(".jpg")); }},
    };
}

// The decoder programs started while it lives run with `library`, a library beside the
// program, preloaded (LD_PRELOAD).
class DecoderPreload {
public:
    explicit DecoderPreload(const std::string& library)
        : preload_("LD_PRELOAD", (paths::program_dir() / library).string())
#ifdef VELMORA_ADDRESS_SANITIZER
          // The sanitizer's runtime wants to be the first library; the preloaded one is.
          ,
          sanitizer_("ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                                         ":verify_asan_link_order=0")
#endif
    {
    }

private:
    ScopedEnv preload_;
#ifdef VELMORA_ADDRESS_SANITIZER
    ScopedEnv sanitizer_;
#endif
};

}  // namespace velmora::testing
