/*
 * Plays the macOS colour, file and command services from a script that a test fills in. The
 * platform object hands out three fake libraries, which hold a reference back to it, so the script
 * and the log of calls are shared and the platform must outlive them. The script is read at the
 * time of each call, so a test can change it after loading a library. Most calls are logged first
 * and may then throw, which leaves a failed call in the log too.
 */
#include "tests/support/fake_display_platform.h"

#include "misc/errors.h"

namespace velmora::testing {
namespace {

using colour::PlatformRef;

// References are plain numbers from the script, and the number passed in goes into the log, so a
// test can follow one object from its copy to its release.
class FakeCoreGraphics : public colour::CoreGraphicsLibrary {
public:
    explicit FakeCoreGraphics(FakeDisplayProfilePlatform& p) : p_(p) {}
    std::uint32_t CGMainDisplayID() override {
        p_.record("CGMainDisplayID");
        p_.maybe_fail("CGMainDisplayID");
        return p_.script.display;
    }
    PlatformRef CGDisplayCopyColorSpace(std::uint32_t display) override {
        p_.record("CGDisplayCopyColorSpace(" + std::to_string(display) + ")");
        p_.maybe_fail("CGDisplayCopyColorSpace");
        return p_.script.color_space;
    }
    PlatformRef CGColorSpaceCopyICCData(PlatformRef space) override {
        p_.record("CGColorSpaceCopyICCData(" + std::to_string(space) + ")");
        p_.maybe_fail("CGColorSpaceCopyICCData");
        return p_.script.icc_data;
    }
    // Answers whether the optional function exists and leaves no trace in the log.
    bool has_CGDisplayCopyColorSyncProfile() override {
        return p_.script.has_color_sync_profile_symbol;
    }
    PlatformRef CGDisplayCopyColorSyncProfile(std::uint32_t display) override {
        p_.record("CGDisplayCopyColorSyncProfile(" + std::to_string(display) + ")");
        p_.maybe_fail("CGDisplayCopyColorSyncProfile");
        return p_.script.color_sync_profile;
    }

private:
    FakeDisplayProfilePlatform& p_;
};

class FakeCoreFoundation : public colour::CoreFoundationLibrary {
public:
    explicit FakeCoreFoundation(FakeDisplayProfilePlatform& p) : p_(p) {}
    std::int64_t CFDataGetLength(PlatformRef data) override {
        p_.record("CFDataGetLength(" + std::to_string(data) + ")");
        p_.maybe_fail("CFDataGetLength");
        // at() throws for a reference that has no data in the script, so a lookup that asks for
        // the length of a wrong object does not go unnoticed.
        return p_.script.data.at(data).size();
    }
    const std::uint8_t* CFDataGetBytePtr(PlatformRef data) override {
        p_.record("CFDataGetBytePtr(" + std::to_string(data) + ")");
        p_.maybe_fail("CFDataGetBytePtr");
        // The pointer leads into the script's own bytes and holds only while that entry is left
        // unchanged.
        return reinterpret_cast<const std::uint8_t*>(p_.script.data.at(data).constData());
    }
    // Only logs: a release cannot be made to fail, and the data stays readable afterwards.
    void CFRelease(PlatformRef ref) override { p_.record("CFRelease(" + std::to_string(ref) + ")"); }

private:
    FakeDisplayProfilePlatform& p_;
};

class FakeColorSync : public colour::ColorSyncLibrary {
public:
    explicit FakeColorSync(FakeDisplayProfilePlatform& p) : p_(p) {}
    PlatformRef ColorSyncProfileCopyData(PlatformRef profile, PlatformRef* error) override {
        // The log tells whether the caller passed a place for the error that was set to 0
        // beforehand ("null-error"); a missing place or another starting value gives "bad-error".
        // The place itself is never written.
        p_.record("ColorSyncProfileCopyData(" + std::to_string(profile) + "," +
                  (error && *error == 0 ? "null-error" : "bad-error") + ")");
        p_.maybe_fail("ColorSyncProfileCopyData");
        return p_.script.color_sync_data;
    }

private:
    FakeDisplayProfilePlatform& p_;
};

}  // namespace

void FakeDisplayProfilePlatform::record(const std::string& call) { calls.push_back(call); }

// Must run right after record(), because it also compares the last logged call. With
// "CFDataGetBytePtr(12)" in the script only the call for object 12 fails; with "CFDataGetBytePtr"
// the call fails for any object.
void FakeDisplayProfilePlatform::maybe_fail(const std::string& name) {
    const bool by_call = !calls.empty() && script.failing_calls.count(calls.back());
    if (script.failing_calls.count(name) || by_call) throw RuntimeError(name + " failed");
}

std::vector<std::string> FakeDisplayProfilePlatform::calls_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

// Matches by prefix: "CFDataGet" is true after either of the two CFDataGet calls.
bool FakeDisplayProfilePlatform::called(const std::string& name) const {
    return !calls_starting(name).empty();
}

// A library switched off in the script still logs the attempt before it throws, as do the other
// two loaders.
std::unique_ptr<colour::CoreGraphicsLibrary> FakeDisplayProfilePlatform::load_core_graphics() {
    record("load CoreGraphics");
    if (!script.core_graphics) throw LoadError("CoreGraphics not found");
    return std::make_unique<FakeCoreGraphics>(*this);
}

std::unique_ptr<colour::CoreFoundationLibrary> FakeDisplayProfilePlatform::load_core_foundation() {
    record("load CoreFoundation");
    if (!script.core_foundation) throw LoadError("CoreFoundation not found");
    return std::make_unique<FakeCoreFoundation>(*this);
}

std::unique_ptr<colour::ColorSyncLibrary> FakeDisplayProfilePlatform::load_color_sync() {
    record("load ColorSync");
    if (!script.color_sync) throw LoadError("ColorSync not found");
    return std::make_unique<FakeColorSync>(*this);
}

colour::CommandResult FakeDisplayProfilePlatform::run_command(const std::string& program,
                                                              const std::vector<std::string>& arguments,
                                                              std::chrono::milliseconds timeout) {
    std::string call = "run " + program;
    for (const auto& a : arguments) call += " " + a;
    // One log line holds program, arguments and time-out in milliseconds, joined by spaces, for
    // example "run tool -a timeout=5000".
    record(call + " timeout=" + std::to_string(timeout.count()));
    // A command that cannot start wins over one that times out when the script sets both. The list
    // of failing calls is not consulted here.
    if (script.command_cannot_start) throw FileNotFoundError("No such file: " + program);
    if (script.command_times_out) throw RuntimeError("Command timed out");
    colour::CommandResult result;
    result.exit_status = script.exit_status;
    result.standard_output = script.output;
    return result;
}

bool FakeDisplayProfilePlatform::exists(const std::string& path) {
    record("exists " + path);
    maybe_fail("exists");
    return script.existing.count(path) > 0 || script.folders.count(path) > 0;
}

std::vector<std::string> FakeDisplayProfilePlatform::list_folder(const std::string& folder) {
    record("list " + folder);
    // The name to script is "list_folder", while the log says "list" and the folder; either form
    // makes the call fail.
    maybe_fail("list_folder");
    auto it = script.folders.find(folder);
    // An unknown folder gives an empty list, not an error.
    return it == script.folders.end() ? std::vector<std::string>{} : it->second;
}

std::string FakeDisplayProfilePlatform::home_dir() { return script.home; }

}  // namespace velmora::testing
