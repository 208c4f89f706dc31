/*
 * Turns the exception being handled into log text, hands out one shared logger and loads files
 * into byte arrays. The trace starts at the current exception and follows stored causes by
 * recursion. Reading a file throws when the path is missing or a folder, so an empty array means
 * an empty file.
 */
#include "gui_components/util_internal.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include "misc/errors.h"

namespace velmora::colour::detail {
namespace {

void describe(const std::exception_ptr& error, std::string& out, int depth) {
    // Ends a very long or circular chain of causes: depths 0 to 16 are printed, 17 errors at most.
    if (!error || depth > 16) return;
    if (depth > 0) out += "\nCaused by: ";
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        out += std::string(e.kind()) + ": " + e.what() + " (" + e.where().file_name() + ":" +
               std::to_string(e.where().line()) + " in " + e.where().function_name() + ")";
        describe(e.cause(), out, depth + 1);
    } catch (const std::exception& e) {
        out += std::string(error_kind(e)) + ": " + e.what();
    } catch (...) {
        out += "unknown error";
    }
}

}  // namespace

const applog::Logger& logger() {
    static const applog::Logger instance("gui_components.util");
    return instance;
}

std::string current_exception_trace() {
    std::string out = "Traceback: ";
    describe(std::current_exception(), out, 0);
    return out;
}

QByteArray read_whole_file(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload does not throw; a status that cannot be determined counts as not
    // existing and becomes a FileNotFoundError.
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
        throw FileNotFoundError("No such file or directory: '" + path.string() + "'");
    if (std::filesystem::is_directory(status))
        throw IOError("Is a directory: '" + path.string() + "'");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw IOError("Cannot open '" + path.string() + "': " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw IOError("Cannot read '" + path.string() + "'");
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace velmora::colour::detail
