// What LibRaw leaves unsaid about a file whose image data are missing or damaged. LibRaw
// reports a file that ended before the data it reads through its data-error callback
// (offset -1, and then mostly an I/O error from unpack), damage in the middle the same
// way with the offset, and fills what it could not read; some of its decoders meet a
// file cut short without a word and leave the samples at 0. Both LibRaw paths (the
// plug-in's decode and the decoder program's development) check the same things with
// these. Header-only, as libraw_guard.h: the two share no code.
#pragma once

#include <libraw/libraw.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace velmora::quarnel {

// Why a read of such a file fails, after "Could not decode FILE: ".
inline constexpr const char* ENDS_BEFORE_IMAGE_DATA = "the file ends before its image data";
inline constexpr const char* IMAGE_DATA_HOLD_NO_SIGNAL = "its image data hold no picture (every sample is one value)";

// What LibRaw's data-error callback reported while it read one file.
struct LibRawDataErrors {
    bool ended_early = false;     // the file ended before the data LibRaw read
    int damaged_places = 0;       // data found damaged in the middle
    long long first_damage = -1;  // the byte offset of the first
};

// The data-error callback; `errors` is the file's LibRawDataErrors:
//   processor.set_dataerror_handler(record_libraw_data_error, &errors);
inline void record_libraw_data_error(void* errors, const char*, const int offset) {
    auto& e = *static_cast<LibRawDataErrors*>(errors);
    if (offset < 0) {
        e.ended_early = true;
        return;
    }
    if (e.damaged_places++ == 0) e.first_damage = offset;
}

// The warning a damaged file that still decodes leaves in the log, naming it.
inline std::string damage_note(const std::string& file_name, const LibRawDataErrors& errors) {
    const int more = errors.damaged_places - 1;
    return file_name + ": its image data are damaged at byte " + std::to_string(errors.first_damage) +
           (more > 0 ? " and " + std::to_string(more) + (more == 1 ? " more place" : " more places") : "") +
           "; what could not be read is filled in";
}

namespace detail {

// Whether every sample of rows x cols pixels of `per_pixel` samples of T, `pitch` bytes
// a row, equals the first.
template <class T>
bool all_one_value(const void* data, std::size_t pitch, int top, int left, int rows, int cols, int per_pixel) {
    if (pitch < static_cast<std::size_t>(left + cols) * static_cast<std::size_t>(per_pixel) * sizeof(T)) return false;
    const auto* base = static_cast<const std::uint8_t*>(data);
    const auto* first = reinterpret_cast<const T*>(base + static_cast<std::size_t>(top) * pitch) +
                        static_cast<std::size_t>(left) * static_cast<std::size_t>(per_pixel);
    const T value = *first;
    const std::size_t row_samples = static_cast<std::size_t>(cols) * static_cast<std::size_t>(per_pixel);
    for (int r = 0; r < rows; ++r) {
        const auto* row = reinterpret_cast<const T*>(base + static_cast<std::size_t>(top + r) * pitch) +
                          static_cast<std::size_t>(left) * static_cast<std::size_t>(per_pixel);
        for (std::size_t i = 0; i < row_samples; ++i)
            if (std::memcmp(&row[i], &value, sizeof(T)) != 0) return false;  // a sound file ends here at once
    }
    return true;
}

}  // namespace detail

// Whether the samples LibRaw unpacked hold no signal at all: every sample of the visible
// area one value (all 0, as a file cut short before its image data leaves them). False
// when the unpacked data are of a kind not looked at.
inline bool unpacked_holds_no_signal(const LibRaw& processor) {
    const auto& raw = processor.imgdata.rawdata;
    const auto& sizes = processor.imgdata.sizes;
    const int top = sizes.top_margin, left = sizes.left_margin, rows = sizes.height, cols = sizes.width;
    if (rows < 1 || cols < 1 || top < 0 || left < 0 || top + rows > sizes.raw_height ||
        left + cols > sizes.raw_width || sizes.raw_pitch == 0)
        return false;
    const std::size_t pitch = sizes.raw_pitch;
    if (raw.raw_image) return detail::all_one_value<std::uint16_t>(raw.raw_image, pitch, top, left, rows, cols, 1);
    if (raw.color3_image) return detail::all_one_value<std::uint16_t>(raw.color3_image, pitch, top, left, rows, cols, 3);
    if (raw.color4_image) return detail::all_one_value<std::uint16_t>(raw.color4_image, pitch, top, left, rows, cols, 4);
    if (raw.float_image) return detail::all_one_value<float>(raw.float_image, pitch, top, left, rows, cols, 1);
    if (raw.float3_image) return detail::all_one_value<float>(raw.float3_image, pitch, top, left, rows, cols, 3);
    if (raw.float4_image) return detail::all_one_value<float>(raw.float4_image, pitch, top, left, rows, cols, 4);
    return false;
}

}  // namespace velmora::quarnel
