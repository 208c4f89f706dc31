/*
 * Loads the raw-decoder plug-in and puts a process-wide front over its module table. The first
 * call of front() opens the library, checks its definition, runs its set-up and connects its notes
 * to the log; the free functions then forward to that one object. A decode without a database
 * falls back to a shared default, which is built on first need from cameras.xml in the front's
 * folder.
 */
#include "quarnel/quarnel.h"

#include <dlfcn.h>

#include <system_error>

#include "misc/applog.h"
#include "misc/paths.h"

namespace velmora::quarnel {

void log_plugin_note(const std::string& note) {
    static const applog::Logger logger("quarnel");
    // The note is passed as an argument, not as the format, so a percent sign in it is printed as
    // it is.
    logger.warning("%s", note.c_str());
}

const Module& run_setup(const ModuleDef& definition) {
    try {
        // The program's own errors are caught first and kept whole as the cause; for other
        // standard exceptions just the text survives.
        return definition.setup();
    } catch (const velmora::Error&) {
        throw LoadError("Encountered an error while initializing the extension.",
                        std::current_exception());
    } catch (const std::exception& e) {
        throw LoadError(e.what());
    } catch (...) {
        throw LoadError("Unknown failure while initializing the extension.");
    }
}

const Module& load_plugin(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / PLUGIN_FILE;
    // Never unloaded: the classes and the samples it hands out live until the end.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() clears its message when read, so it is called once and the result kept. If it
        // gives null, the file name stands in for the reason.
        const char* reason = dlerror();
        throw LoadError(std::string("Could not load the raw-decoder plug-in: ") +
                        (reason ? reason : file.string()));
    }
    using Entry = const ModuleDef* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, PLUGIN_ENTRY_POINT));
    if (!entry)
        throw LoadError("The raw-decoder plug-in " + file.string() + " has no entry point " +
                        PLUGIN_ENTRY_POINT);
    const ModuleDef* definition = entry();
    // Compared before setup() is called, so that no set-up code of a plug-in with another
    // interface runs.
    if (!definition || definition->abi_version != PLUGIN_ABI_VERSION)
        throw LoadError("The raw-decoder plug-in " + file.string() +
                        " was built for another version of the program");
    return run_setup(*definition);
}

Front::Front(const std::filesystem::path& folder) : plugin_(&load_plugin(folder)) {
    // Connected before the Front is available to callers, so notes from the first decode already
    // reach the log.
    plugin_->set_note_handler(&log_plugin_note);
    std::error_code ec;
    // weakly_canonical accepts a path whose tail does not exist. If resolving fails, the
    // unresolved absolute path is used; either way a later change of working directory has no
    // effect.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(folder), ec);
    if (ec) resolved = std::filesystem::absolute(folder);
    cameras_xml_ = resolved / "data" / "cameras.xml";
}

std::string Front::cameras_xml_path() const {
    // With an error code the check returns false instead of throwing, so a path that cannot be
    // examined is also reported as not found.
    std::error_code ec;
    // is_regular_file follows symbolic links; a directory does not count.
    if (!std::filesystem::is_regular_file(cameras_xml_, ec))
        throw FileNotFoundError("The camera database file cameras.xml was not found at " +
                                cameras_xml_.string() +
                                ". This build of quarnel was made without the camera database; "
                                "pass an explicit path to CameraMetaData instead.");
    return cameras_xml_.string();
}

std::shared_ptr<const CameraMetaData> Front::default_camera_metadata() {
    // Held through the whole build, so threads arriving together share one database. An exception
    // leaves default_meta_ empty. The plug-in's operation lock is taken inside this one, so code
    // running under that lock must not ask for the default database.
    std::lock_guard<std::mutex> hold(default_lock_);
    if (!default_meta_) default_meta_ = plugin_->camera_metadata(cameras_xml_path());
    return default_meta_;
}

std::shared_ptr<const RawImage> Front::decode(const std::filesystem::path& path,
                                              std::shared_ptr<const CameraMetaData> meta) {
    if (!meta) meta = default_camera_metadata();
    return plugin_->decode(path.string(), meta);
}

std::filesystem::path front_dir() { return paths::program_dir() / "quarnel"; }

Front& front() {
    // Threads that arrive during construction wait for it to finish.
    static Front the_front(front_dir());
    return the_front;
}

std::string cameras_xml_path() { return front().cameras_xml_path(); }

std::shared_ptr<const CameraMetaData> default_camera_metadata() {
    return front().default_camera_metadata();
}

std::shared_ptr<const RawImage> decode(const std::filesystem::path& path,
                                       std::shared_ptr<const CameraMetaData> meta) {
    return front().decode(path, std::move(meta));
}

}  // namespace velmora::quarnel
