// The program's front to the raw-decoder plug-in: loads _quarnel from the front's own
// folder, passes its classes and error classes on (they are the plug-in's own, see
// quarnel/_quarnel/api.h), and adds the camera database path, a cached default
// database and a decode whose database may be left out.
//
// The front's folder is "quarnel" beside the program; it holds the plug-in file
// "_quarnel.so" and "data/cameras.xml". Raw support is not optional: when the plug-in
// cannot be loaded, front() fails with a LoadError.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "quarnel/_quarnel/api.h"

namespace velmora::quarnel {

inline const std::string VERSION = "0.1.0";
inline constexpr const char* PLUGIN_FILE = "_quarnel.so";

// Runs a plug-in's set-up step. LoadError "Encountered an error while initializing the
// extension." (with the failure as its cause) when the step fails with an error of the
// program, a LoadError with the failure's text when it fails otherwise.
const Module& run_setup(const ModuleDef& definition);

// Opens the plug-in file in `folder` and sets it up; LoadError when it is missing, not
// loadable or not a plug-in of this program.
const Module& load_plugin(const std::filesystem::path& folder);

class Front {
public:
    // Loads the plug-in from `folder` and fixes CAMERAS_XML.
    explicit Front(const std::filesystem::path& folder);
    Front(const Front&) = delete;
    Front& operator=(const Front&) = delete;

    // The plug-in module itself.
    const Module& plugin() const { return *plugin_; }

    // The front's folder (absolute, links resolved) / "data" / "cameras.xml". The file
    // need not exist.
    const std::filesystem::path& CAMERAS_XML() const { return cameras_xml_; }

    // CAMERAS_XML as text; FileNotFoundError when it is not an existing regular file.
    std::string cameras_xml_path() const;

    // The process's default database, built from cameras_xml_path() by the first call
    // that succeeds and returned by every later call. Failures are not kept.
    std::shared_ptr<const CameraMetaData> default_camera_metadata();

    // The plug-in's decode; without a database the default one.
    std::shared_ptr<const RawImage> decode(const std::filesystem::path& path,
                                           std::shared_ptr<const CameraMetaData> meta = nullptr);

private:
    const Module* plugin_;
    std::filesystem::path cameras_xml_;
    std::mutex default_lock_;
    std::shared_ptr<const CameraMetaData> default_meta_;
};

// Folder of the process's front: "quarnel" beside the program.
std::filesystem::path front_dir();

// The process's front, loaded on the first call (LoadError, retried on the next call,
// when that fails).
Front& front();

// Writes one of the plug-in's notes about a file it decoded, but not wholly as the file
// asks, to the program's log.
void log_plugin_note(const std::string& note);

// The same operations on the process's front.
std::string cameras_xml_path();
std::shared_ptr<const CameraMetaData> default_camera_metadata();
std::shared_ptr<const RawImage> decode(const std::filesystem::path& path,
                                       std::shared_ptr<const CameraMetaData> meta = nullptr);

}  // namespace velmora::quarnel
