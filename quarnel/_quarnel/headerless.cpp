/*
 * Unpacks a file of bare packed samples into 16-bit ones, guided by the hints of its camera entry.
 * The hints are first settled into one checked layout, and the file's length is tested against it,
 * so the unpacking loop can read without bounds tests. Each row starts on a whole byte; its bits
 * enter an accumulator byte by byte and leave it sample by sample.
 */
#include "quarnel/_quarnel/headerless.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <string_view>
#include <vector>

#include "quarnel/_quarnel/exceptions.h"

namespace velmora::quarnel::engine {
namespace {

struct Layout {
    std::uint32_t width = 0, height = 0, bits = 0;
    std::uint64_t offset = 0;
    bool lsb_first = false;
    unsigned word = 2;  // bytes whose order is reversed before reading
};

// The "order" hints: "jpeg16" when a camera names none.
struct BitOrder {
    std::string_view name;
    bool lsb_first;
    unsigned word;
};
constexpr BitOrder BIT_ORDERS[] = {
    {"plain", true, 1}, {"jpeg", false, 1}, {"jpeg16", false, 2}, {"jpeg32", false, 4}};
// The reading reverses the bytes of a word by flipping the low bits of their index.
static_assert(std::ranges::all_of(BIT_ORDERS, [](const BitOrder& o) { return std::has_single_bit(o.word); }));

// An absent hint gives nothing, so the caller can choose a default; one that is present but empty,
// signed, too large or followed by other text throws.
std::optional<std::uint64_t> hint_number(const Camera& camera, const char* name) {
    const auto it = camera.hints.find(name);
    if (it == camera.hints.end()) return std::nullopt;
    const std::string text = trim_spaces(it->second);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        ThrowRDE("Camera %s %s: hint \"%s\" is not a number: \"%s\"", camera.make.c_str(),
                 camera.model.c_str(), name, it->second.c_str());
    return value;
}

Layout layout_of(const Camera& camera, std::uint64_t file_size) {
    const char* make = camera.make.c_str();
    const char* model = camera.model.c_str();
    const auto required = [&](const char* name) {
        const auto value = hint_number(camera, name);
        if (!value) ThrowRDE("Camera %s %s: hint \"%s\" missing", make, model, name);
        return *value;
    };
    Layout l;
    const std::uint64_t width = required("full_width"), height = required("full_height");
    if (width < 1 || height < 1 || width > MAX_SENSOR_SIDE || height > MAX_SENSOR_SIDE)
        ThrowRDE("Camera %s %s: image size %llux%llu", make, model, static_cast<unsigned long long>(width),
                 static_cast<unsigned long long>(height));
    l.width = static_cast<std::uint32_t>(width);
    l.height = static_cast<std::uint32_t>(height);
    l.offset = hint_number(camera, "offset").value_or(0);
    // Keeps file_size - offset above zero; these unsigned subtractions, here and in
    // decode_headerless, would otherwise wrap around.
    if (l.offset >= file_size) ThrowRDE("Camera %s %s: no image data after offset %llu", make, model,
                                        static_cast<unsigned long long>(l.offset));
    // 4000 x 3000 pixels in 15,000,000 bytes give 120,000,000 / 12,000,000 = 10 bits. The division
    // rounds down, so a few trailing bytes change nothing. It is worked out even when the hint is
    // given, so the sides must already be known to be nonzero.
    const std::uint64_t bits = hint_number(camera, "bits").value_or((file_size - l.offset) * 8 / (width * height));
    if (bits < 1 || bits > 16)
        ThrowRDE("Camera %s %s: %llu bits per sample", make, model, static_cast<unsigned long long>(bits));
    l.bits = static_cast<std::uint32_t>(bits);
    const auto order = camera.hints.find("order");
    const std::string name = order == camera.hints.end() ? "jpeg16" : trim_spaces(order->second);
    const auto known = std::ranges::find(BIT_ORDERS, std::string_view(name), &BitOrder::name);
    if (known == std::end(BIT_ORDERS))
        ThrowRDE("Camera %s %s: unknown bit order \"%s\"", make, model, name.c_str());
    l.lsb_first = known->lsb_first;
    l.word = known->word;
    return l;
}

}  // namespace

std::shared_ptr<DecodedImage> decode_headerless(const FileBuffer& file, const Camera& camera) {
    const Layout l = layout_of(camera, file.size);
    // Rounded up to whole bytes: 4001 samples of 10 bits are 40010 bits, so 5002 bytes with 6 bits
    // unused.
    const std::uint64_t pitch = (std::uint64_t{l.width} * l.bits + 7) / 8;
    // Rounded up to whole words, since reversal can fetch a byte beyond the last row's end: with 5
    // bytes in 4-byte words, byte 4 is read from index 7, so 8 are needed.
    const std::uint64_t needed = (pitch * l.height + l.word - 1) / l.word * l.word;
    if (needed > file.size - l.offset)
        ThrowRDE("Image truncated, only %llu of %u lines found",
                 static_cast<unsigned long long>((file.size - l.offset) / pitch), l.height);

    auto samples = std::make_shared<std::vector<std::uint16_t>>(std::size_t{l.width} * l.height);
    const std::uint8_t* data = file.data.get() + l.offset;
    const auto byte_at = [&](std::uint64_t i) {  // the i-th byte of the bit stream
        // For words of 4, indices 0, 1, 2, 3 become 3, 2, 1, 0; for words of 1 nothing moves.
        // Words are counted from the data offset, not from the row start, so a row may begin
        // inside one.
        return data[i ^ (l.word - 1)];
    };
    const std::uint32_t mask = (1u << l.bits) - 1;
    for (std::uint32_t y = 0; y < l.height; ++y) {
        // Starting afresh at each row drops the padding bits of the row before.
        std::uint64_t next = y * pitch;
        std::uint64_t acc = 0;
        unsigned have = 0;
        std::uint16_t* out = samples->data() + std::size_t{y} * l.width;
        for (std::uint32_t x = 0; x < l.width; ++x) {
            while (have < l.bits) {
                const std::uint64_t byte = byte_at(next++);
                // Bytes AB CD EF at 12 bits give ABC, DEF from the most significant end, and DAB,
                // EFC from the least.
                acc = l.lsb_first ? acc | byte << have : acc << 8 | byte;
                have += 8;
            }
            if (l.lsb_first) {
                out[x] = static_cast<std::uint16_t>(acc & mask);
                acc >>= l.bits;
            } else {
                // Samples already taken stay in the accumulator above the unread bits; the mask
                // cuts them off.
                out[x] = static_cast<std::uint16_t>(acc >> (have - l.bits) & mask);
            }
            have -= l.bits;
        }
    }

    auto image = std::make_shared<DecodedImage>();
    // Shares ownership of the vector, which keeps the plain samples pointer valid as long as the
    // image lives.
    image->storage = samples;
    image->samples = reinterpret_cast<std::uint8_t*>(samples->data());
    image->pitch = std::size_t{l.width} * 2;
    image->stored_width = image->width = static_cast<int>(l.width);
    image->stored_height = image->height = static_cast<int>(l.height);
    image->cpp = 1;
    image->type = RawImageType::UINT16;
    image->is_cfa = true;
    image->make = camera.make;
    image->model = camera.model;
    return image;
}

}  // namespace velmora::quarnel::engine
