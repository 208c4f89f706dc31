// Texts that exported images carry, and the notice in front of stored data files.
#pragma once

#include <string>
#include <string_view>

namespace velmora::notice {

// The maker's notice; begins with NOTICE_PREFIX, which marks notice-prefixed data.
extern const std::string LEGAL_NOTICE;
inline constexpr std::string_view NOTICE_PREFIX = "VELMORA NOTI";       // 12 bytes
inline constexpr std::string_view NOTICE_END = "\n===== END OF THE NOTICE =====\n";  // 31 bytes

extern const std::string SOFTWARE_TAG;        // "Velmora " + APP_VERSION
extern const std::string EXPORT_DESCRIPTION;  // ImageDescription of exported images

// The system's name and machine type as the platform reports them ("Darwin" on macOS),
// "unknown" where it reports none.
struct Platform {
    std::string system;
    std::string machine;
};
Platform current_platform();

// SOFTWARE_TAG, then the system (macOS for "Darwin"), machine and local export time:
// "Velmora 1.7.1 (Linux x86_64; exported 2026-01-05 14:03:22 +0100)".
std::string export_software_tag(const Platform& platform = current_platform());
// Current local time in the EXIF form "2026:01:05 14:03:22".
std::string exif_datetime();

// Notice, end marker, payload.
std::string wrap(std::string_view payload);
// Everything after the first end marker of notice-prefixed data; other data unchanged.
// IndexError when the data has the prefix but no end marker.
std::string strip(std::string_view data);

}  // namespace velmora::notice
