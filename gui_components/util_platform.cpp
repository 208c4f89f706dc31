#include "gui_components/util_platform.h"

#include <QDir>
#include <QProcess>
#include <QStringList>
#include <filesystem>

#include "misc/errors.h"

namespace velmora::colour {
namespace {

// This build has no macOS interfaces: CoreGraphics, CoreFoundation and ColorSync do not
// exist here, so every load fails and the lookup ends before it runs a command.
[[noreturn]] void library_missing(const char* name) {
    throw LoadError(std::string("Library not found: ") + name);
}

}  // namespace

std::unique_ptr<CoreGraphicsLibrary> SystemDisplayProfilePlatform::load_core_graphics() {
    library_missing("CoreGraphics");
}

std::unique_ptr<CoreFoundationLibrary> SystemDisplayProfilePlatform::load_core_foundation() {
    library_missing("CoreFoundation");
}

std::unique_ptr<ColorSyncLibrary> SystemDisplayProfilePlatform::load_color_sync() {
    library_missing("ColorSync");
}

CommandResult SystemDisplayProfilePlatform::run_command(const std::string& program,
                                                        const std::vector<std::string>& arguments,
                                                        std::chrono::milliseconds timeout) {
    // Started directly, never through a shell, so no argument is ever interpreted.
    if (!std::filesystem::path(program).is_absolute())
        throw ValueError("Command must be given by absolute path: " + program);
    QStringList args;
    for (const auto& a : arguments) args << QString::fromStdString(a);
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setInputChannelMode(QProcess::ManagedInputChannel);
    process.start(QString::fromStdString(program), args, QIODevice::ReadOnly);
    if (!process.waitForStarted(static_cast<int>(timeout.count())))
        throw FileNotFoundError("Cannot start " + program + ": " + process.errorString().toStdString());
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished(1000);
        throw RuntimeError("Command '" + program + "' timed out after " +
                           std::to_string(timeout.count()) + " ms");
    }
    CommandResult result;
    // A process ended by a signal has no exit code of its own; it counts as a failure.
    result.exit_status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standard_output = process.readAllStandardOutput();
    result.standard_error = process.readAllStandardError();
    return result;
}

bool SystemDisplayProfilePlatform::exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::vector<std::string> SystemDisplayProfilePlatform::list_folder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) return {};
    return names;
}

std::string SystemDisplayProfilePlatform::home_dir() { return QDir::homePath().toStdString(); }

DisplayProfilePlatform& system_display_profile_platform() {
    static SystemDisplayProfilePlatform platform;
    return platform;
}

}  // namespace velmora::colour
