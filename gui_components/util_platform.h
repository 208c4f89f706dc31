// The operating-system services the display-profile lookup calls, behind one interface
// so that the lookup's logic runs (and is tested) on any system. On macOS they are
// CoreGraphics, CoreFoundation, ColorSync, the system_profiler command and the
// colour-profile folders; elsewhere the libraries cannot be loaded and the lookup ends
// at once.
#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::colour {

// A pointer-sized reference to a platform object (colour space, profile, data, error);
// 0 is null.
using PlatformRef = std::uintptr_t;

class CoreGraphicsLibrary {
public:
    virtual ~CoreGraphicsLibrary() = default;
    virtual std::uint32_t CGMainDisplayID() = 0;
    virtual PlatformRef CGDisplayCopyColorSpace(std::uint32_t display) = 0;
    virtual PlatformRef CGColorSpaceCopyICCData(PlatformRef space) = 0;
    // CGDisplayCopyColorSyncProfile is looked up by name and may be missing.
    virtual bool has_CGDisplayCopyColorSyncProfile() = 0;
    virtual PlatformRef CGDisplayCopyColorSyncProfile(std::uint32_t display) = 0;
};

class CoreFoundationLibrary {
public:
    virtual ~CoreFoundationLibrary() = default;
    virtual std::int64_t CFDataGetLength(PlatformRef data) = 0;
    virtual const std::uint8_t* CFDataGetBytePtr(PlatformRef data) = 0;
    virtual void CFRelease(PlatformRef ref) = 0;
};

class ColorSyncLibrary {
public:
    virtual ~ColorSyncLibrary() = default;
    // error is set to null by the caller before the call.
    virtual PlatformRef ColorSyncProfileCopyData(PlatformRef profile, PlatformRef* error) = 0;
};

struct CommandResult {
    int exit_status = 0;
    QByteArray standard_output;
    QByteArray standard_error;
};

class DisplayProfilePlatform {
public:
    virtual ~DisplayProfilePlatform() = default;

    // Each load finds the library by its short name and throws when it cannot be
    // loaded; the object unloads it when destroyed.
    virtual std::unique_ptr<CoreGraphicsLibrary> load_core_graphics() = 0;
    virtual std::unique_ptr<CoreFoundationLibrary> load_core_foundation() = 0;
    virtual std::unique_ptr<ColorSyncLibrary> load_color_sync() = 0;

    // Runs program (an absolute path) with exactly these arguments, no shell, and
    // captures both output streams. Throws when it cannot be started or when the
    // time-out expires (the process is then stopped).
    virtual CommandResult run_command(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      std::chrono::milliseconds timeout) = 0;

    // File system: a file or folder exists; the names of a folder's entries in the
    // order the folder gives them (none when it cannot be read); the user's home folder.
    virtual bool exists(const std::string& path) = 0;
    virtual std::vector<std::string> list_folder(const std::string& folder) = 0;
    virtual std::string home_dir() = 0;
};

// The services of the system the program runs on. On systems without the macOS
// libraries, every library load fails; the command and file-system operations are
// the real ones.
class SystemDisplayProfilePlatform : public DisplayProfilePlatform {
public:
    std::unique_ptr<CoreGraphicsLibrary> load_core_graphics() override;
    std::unique_ptr<CoreFoundationLibrary> load_core_foundation() override;
    std::unique_ptr<ColorSyncLibrary> load_color_sync() override;
    CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds timeout) override;
    bool exists(const std::string& path) override;
    std::vector<std::string> list_folder(const std::string& folder) override;
    std::string home_dir() override;
};

// Process-wide instance used when no platform is given.
DisplayProfilePlatform& system_display_profile_platform();

}  // namespace velmora::colour
