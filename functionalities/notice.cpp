/*
 * Builds the texts put into exported images and puts a notice in front of stored data or takes it
 * off again. The fixed texts are assembled once at start-up, while the export tag and the EXIF
 * date read the clock at each call through one shared helper. `wrap` and `strip` are a pair:
 * `strip` undoes one `wrap`, so `strip(wrap("abc"))` gives "abc".
 */
#include "functionalities/notice.h"

#include <sys/utsname.h>

#include <ctime>

#include "misc/constants.h"
#include "misc/errors.h"

namespace velmora::notice {
namespace {

std::string local_time(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // A longer format must still fit with its terminating null: strftime leaves the buffer's
    // contents unspecified when it does not. The longest one here gives 25 characters.
    char buf[64];
    std::strftime(buf, sizeof buf, format, &local);
    return buf;
}

}  // namespace

// The first 12 bytes must stay equal to NOTICE_PREFIX, or `strip` would hand wrapped data back
// with its notice still on.
const std::string LEGAL_NOTICE =
    "VELMORA NOTICE\n"
    "Velmora, colour negative conversion by darkroom print simulation.\n"
    "Copyright (c) " + std::string(COPYRIGHT_YEAR) + " " + std::string(MAKER_DISPLAY_NAME) +
    ". All rights reserved.\n"
    "Use of this software and of the data files that ship with it is governed by the\n"
    "Velmora licence: " + std::string(MAKER_LICENCE_PAGE);

const std::string SOFTWARE_TAG = "Velmora " + APP_VERSION;

const std::string EXPORT_DESCRIPTION =
    "Color negative film conversion. Processed with Velmora " + APP_VERSION + " (" +
    std::string(MAKER_WEB_SITE) + "). Velmora is licensed software; its use is subject to "
    "the terms of the Velmora licence at " + std::string(MAKER_LICENCE_PAGE) + ".";

Platform current_platform() {
    struct utsname names {};
    if (uname(&names) != 0) return {"unknown", "unknown"};
    return {names.sysname, names.machine};
}

std::string export_software_tag(const Platform& platform) {
    const std::string system = platform.system == "Darwin" ? "macOS" : platform.system;
    return SOFTWARE_TAG + " (" + system + " " + platform.machine + "; exported " +
           local_time("%Y-%m-%d %H:%M:%S %z") + ")";
}

std::string exif_datetime() { return local_time("%Y:%m:%d %H:%M:%S"); }

std::string wrap(std::string_view payload) {
    std::string out = LEGAL_NOTICE;
    out += NOTICE_END;
    out += payload;
    return out;
}

std::string strip(std::string_view data) {
    // substr shortens itself to the data's length, so data under 12 bytes, even empty, compares
    // unequal and comes back unchanged.
    if (data.substr(0, NOTICE_PREFIX.size()) != NOTICE_PREFIX) return std::string(data);
    // The first marker is the notice's own, so a payload that contains the marker text survives
    // whole.
    const std::size_t end = data.find(NOTICE_END);
    if (end == std::string_view::npos) throw IndexError("notice end marker not found");
    return std::string(data.substr(end + NOTICE_END.size()));
}

}  // namespace velmora::notice
