// The main display's ICC profile, found through a fixed chain of macOS services. Each
// step has its own handler so that one failing service hands on to the next; every
// platform reference is released before its step ends. Where that chain finds nothing
// (every other system), an X11 session's published profile is taken. Nothing is cached:
// a screen change must see the new profile.
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <array>
#include <functional>

#include "gui_components/util.h"
#include "gui_components/util_internal.h"
#include "gui_components/util_platform.h"
#include "misc/errors.h"
#include "misc/file_names.h"

namespace velmora::colour {
namespace {

using detail::current_exception_trace;
using detail::logger;
using applog::Level;

const char* const SYSTEM_PROFILER = "/usr/sbin/system_profiler";
constexpr std::chrono::milliseconds SYSTEM_PROFILER_TIMEOUT{5000};

// Searched in this order. Each entry ends in a slash because list_profiles appends the bare file
// name, and a leading "~" is replaced in find_named_profile.
const std::array<const char*, 4> PROFILE_FOLDERS = {
    "/Library/ColorSync/Profiles/",
    "/System/Library/ColorSync/Profiles/",
    "/Library/Application Support/Adobe/Color/Profiles/",
    "~/Library/ColorSync/Profiles/",
};

// Tried from top to bottom, so an existing Display P3 file is preferred to sRGB, and sRGB to the
// generic profile.
const std::array<const char*, 5> FALLBACK_PROFILES = {
    "/System/Library/ColorSync/Profiles/Display P3.icc",
    "/Library/ColorSync/Profiles/Display P3.icc",
    "/System/Library/ColorSync/Profiles/sRGB Profile.icc",
    "/Library/ColorSync/Profiles/sRGB Profile.icc",
    "/System/Library/ColorSync/Profiles/Generic RGB Profile.icc",
};

// Copies a platform data object's bytes; the copy is complete before the caller
// releases the object.
QByteArray copy_data(CoreFoundationLibrary& cf, PlatformRef data) {
    const std::int64_t length = cf.CFDataGetLength(data);
    const std::uint8_t* start = cf.CFDataGetBytePtr(data);
    if (length < 0) throw ValueError("Negative data length: " + std::to_string(length));
    // Answered before the pointer is checked: an empty object may have no bytes to point to and is
    // not an error.
    if (length == 0) return QByteArray("", 0);
    if (!start) throw ValueError("Data object without bytes");
    return QByteArray(reinterpret_cast<const char*>(start), static_cast<qsizetype>(length));
}

// Set by tests only, on the GUI thread.
std::function<std::optional<DisplayProfile>()>& lookup_for_tests() {
    static std::function<std::optional<DisplayProfile>()> lookup;
    return lookup;
}

// This helper and path_record set the type together with the matching variant alternative, a
// pairing load_icc_profile_data depends on.
DisplayProfile data_record(QByteArray bytes) {
    return DisplayProfile{std::string(PROFILE_TYPE_DATA), std::move(bytes)};
}

DisplayProfile path_record(std::string path) {
    return DisplayProfile{std::string(PROFILE_TYPE_PATH), std::move(path)};
}

std::optional<DisplayProfile> display_color_space_step(CoreGraphicsLibrary& cg,
                                                       CoreFoundationLibrary& cf) {
    const std::uint32_t display = cg.CGMainDisplayID();
    const PlatformRef space = cg.CGDisplayCopyColorSpace(display);
    // Nothing has been acquired yet when this is null, so there is nothing to release.
    if (!space) return std::nullopt;
    PlatformRef icc = 0;
    std::optional<DisplayProfile> record;
    // Both Copy calls hand over references this function owns. Copying the bytes can throw, so the
    // handler releases what was obtained before passing the exception on to the chain, which logs
    // it and tries the next step.
    try {
        icc = cg.CGColorSpaceCopyICCData(space);
        if (icc) record = data_record(copy_data(cf, icc));
    } catch (...) {
        if (icc) cf.CFRelease(icc);
        cf.CFRelease(space);
        throw;
    }
    if (icc) cf.CFRelease(icc);
    cf.CFRelease(space);
    return record;
}

std::optional<DisplayProfile> color_sync_step(DisplayProfilePlatform& platform,
                                              CoreGraphicsLibrary& cg, CoreFoundationLibrary& cf) {
    // Loaded first, so a failure to load throws before any reference is held.
    const auto color_sync = platform.load_color_sync();
    const std::uint32_t display = cg.CGMainDisplayID();
    // The function can be absent from the library. That counts as nothing found, not as an error.
    if (!cg.has_CGDisplayCopyColorSyncProfile()) return std::nullopt;
    const PlatformRef profile = cg.CGDisplayCopyColorSyncProfile(display);
    if (!profile) return std::nullopt;
    PlatformRef data = 0;
    std::optional<DisplayProfile> record;
    try {
        PlatformRef error = 0;
        data = color_sync->ColorSyncProfileCopyData(profile, &error);
        // The bytes are copied into the record before data is released below, so the record does
        // not depend on the platform object.
        if (data) record = data_record(copy_data(cf, data));
    } catch (...) {
        if (data) cf.CFRelease(data);
        cf.CFRelease(profile);
        throw;
    }
    if (data) cf.CFRelease(data);
    cf.CFRelease(profile);
    return record;
}

// Output text in the system's encoding, with CR LF and lone CR read as LF.
QString decode_output(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw UnicodeDecodeError("system_profiler output is not valid text");
    // CR LF must go first: replacing lone CRs first would turn each CR LF into two line ends and
    // add empty lines.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// A folder's "*.icc" (or "*.icm") entries as full paths, in the folder's order: no
// hidden entries, the extension matched exactly.
std::vector<std::string> list_profiles(DisplayProfilePlatform& platform, const std::string& folder,
                                       const std::string& extension) {
    std::vector<std::string> out;
    for (const auto& name : platform.list_folder(folder)) {
        if (name.empty() || name.front() == '.') continue;
        // The length test comes first because the subtraction would wrap for a name shorter than
        // the extension. Case matters: "P3.icc" passes, "P3.ICC" does not.
        if (name.size() < extension.size() ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        out.push_back(folder + name);
    }
    return out;
}

// Matches when the file name contains the wanted name, ignoring case: "Color LCD" finds "color
// lcd-2.icc". The first hit wins, by folder order and, within a folder, ".icc" before ".icm". The
// name must not be empty, since every file name contains the empty text; profile_name_step sees to
// that.
std::optional<DisplayProfile> find_named_profile(DisplayProfilePlatform& platform,
                                                 const QString& name) {
    const QString wanted = name.toLower();
    const std::string home = platform.home_dir();
    for (std::string folder : PROFILE_FOLDERS) {
        if (folder.front() == '~') folder = home + folder.substr(1);
        if (!platform.exists(folder)) continue;
        for (const char* extension : {".icc", ".icm"}) {
            for (const auto& entry : list_profiles(platform, folder, extension)) {
                if (QString::fromStdString(file_names::file_name(entry)).toLower().contains(wanted))
                    return path_record(entry);
            }
        }
    }
    return std::nullopt;
}

std::optional<DisplayProfile> profile_name_step(DisplayProfilePlatform& platform) {
    const CommandResult result =
        platform.run_command(SYSTEM_PROFILER, {"SPDisplaysDataType"}, SYSTEM_PROFILER_TIMEOUT);
    if (result.exit_status != 0) return std::nullopt;
    const QString text = decode_output(result.standard_output);
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral("Color Profile")) &&
            !line.contains(QStringLiteral("Display Profile")))
            continue;
        // Takes what follows the last colon: "Color Profile: Display P3" gives "Display P3".
        // Without a colon lastIndexOf returns -1, so the whole line is used.
        const QString name = line.mid(line.lastIndexOf(QLatin1Char(':')) + 1).trimmed();
        // A line that ends at its colon names no profile.
        if (name.isEmpty()) continue;
        logger().debug("Found display profile name: %s", name.toStdString().c_str());
        // A name without a matching file does not end the search; later lines, perhaps for another
        // display, are tried too.
        if (auto record = find_named_profile(platform, name)) return record;
    }
    return std::nullopt;
}

std::optional<DisplayProfile> fixed_profile_step(DisplayProfilePlatform& platform) {
    for (const char* path : FALLBACK_PROFILES) {
        if (platform.exists(path)) {
            logger().debug("Using fallback profile: %s", path);
            return path_record(path);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<DisplayProfile> _get_macos_icc_profile(const std::optional<std::string>& screen_name,
                                                     DisplayProfilePlatform& platform) {
    (void)screen_name;  // always the main display
    try {
        // Both libraries are needed up front. If either fails to load, the outer handler ends the
        // whole chain, including the name and fixed-path steps, which do not use them. The handles
        // stay alive through all steps.
        const auto cg = platform.load_core_graphics();
        const auto cf = platform.load_core_foundation();

        try {
            // A step ends the chain only by returning a record. An empty result falls through
            // silently, and an exception falls through after a debug record.
            if (auto record = display_color_space_step(*cg, *cf)) return record;
        } catch (...) {
            logger().log(Level::DEBUG, "Modern macOS ICC API failed", current_exception_trace());
        }
        try {
            if (auto record = color_sync_step(platform, *cg, *cf)) return record;
        } catch (...) {
            logger().log(Level::DEBUG, "Legacy ColorSync API failed", current_exception_trace());
        }
        try {
            if (auto record = profile_name_step(platform)) return record;
        } catch (...) {
            logger().log(Level::DEBUG, "system_profiler display profile lookup failed",
                         current_exception_trace());
        }
        try {
            return fixed_profile_step(platform);
        } catch (...) {
            logger().log(Level::DEBUG, "Filesystem fallback failed", current_exception_trace());
        }
        return std::nullopt;
    } catch (...) {
        logger().log(Level::DEBUG, "macOS ICC profile detection failed", current_exception_trace());
        return std::nullopt;
    }
}

std::optional<DisplayProfile> get_display_icc_profile(const std::optional<std::string>& screen_name,
                                                      DisplayProfilePlatform& platform) {
    try {
        return _get_macos_icc_profile(screen_name, platform);
    } catch (...) {
        logger().log(Level::ERROR, "Error getting ICC profile", current_exception_trace());
        return std::nullopt;
    }
}

std::optional<DisplayProfile> get_display_icc_profile(const std::optional<std::string>& screen_name) {
    // An installed lookup replaces the whole search: even when it returns none, neither the
    // platform nor X11 is asked.
    if (const auto& lookup = lookup_for_tests()) {
        try {
            return lookup();
        } catch (...) {
            logger().log(Level::ERROR, "Error getting ICC profile", current_exception_trace());
            return std::nullopt;
        }
    }
    if (auto record = get_display_icc_profile(screen_name, system_display_profile_platform()))
        return record;
    // Reached only when the platform chain found nothing, so a macOS result takes precedence over
    // the X11 property.
    if (auto bytes = x11_root_window_icc_profile()) return data_record(std::move(*bytes));
    return std::nullopt;
}

void set_display_profile_lookup_for_tests(std::function<std::optional<DisplayProfile>()> lookup) {
    // An empty function tests as false in get_display_icc_profile, which brings the system lookup
    // back.
    lookup_for_tests() = std::move(lookup);
}

std::optional<QByteArray> load_icc_profile_data(const std::optional<DisplayProfile>& profile_info) {
    if (!profile_info) return std::nullopt;
    try {
        // A path is read only now, so a file that has vanished since the lookup gives an error
        // record and none. A type that does not match the stored alternative makes std::get throw
        // and ends the same way.
        if (profile_info->type == PROFILE_TYPE_PATH)
            return detail::read_whole_file(std::get<std::string>(profile_info->profile));
        if (profile_info->type == PROFILE_TYPE_DATA)
            return std::get<QByteArray>(profile_info->profile);
        logger().debug("Unknown profile type: %s", profile_info->type.c_str());
        return std::nullopt;
    } catch (...) {
        logger().log(Level::ERROR, "Failed to load ICC profile data", current_exception_trace());
        return std::nullopt;
    }
}

}  // namespace velmora::colour
