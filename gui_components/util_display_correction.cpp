// Display correction: colorant matrices read from ICC data, the two Display P3 asset
// profiles and the correction table sampled through Little CMS.
#include <lcms2.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "gui_components/util.h"
#include "gui_components/util_internal.h"
#include "misc/errors.h"
#include "misc/paths.h"

namespace velmora::colour {
namespace {

using detail::current_exception_trace;
using detail::logger;

// Guards the two variables below. It is not recursive, so no function may call icc_asset_path
// while holding it.
std::mutex cache_mutex;
std::optional<ColorantMatrix> p3_primary_matrix_cache;
std::optional<std::filesystem::path> assets_dir_override;

std::filesystem::path icc_asset_path(const char* name) {
    std::filesystem::path folder;
    {
        std::lock_guard<std::mutex> guard(cache_mutex);
        folder = assets_dir_override ? *assets_dir_override : paths::assets_dir();
    }
    return folder / name;
}

// Turns any exception from the path lookup or the read into an error record and an empty result,
// so callers only test for none.
std::optional<QByteArray> load_asset(const char* name, const char* failure_message) {
    try {
        return detail::read_whole_file(icc_asset_path(name));
    } catch (...) {
        logger().log(applog::Level::ERROR, failure_message, current_exception_trace());
        return std::nullopt;
    }
}

// Big-endian reads that refuse to look past the end of the data: the bytes come from
// outside (a display profile), so every offset and count is checked.
class IccReader {
public:
    // Keeps a pointer into data without copying it, so the byte array must outlive the reader and
    // stay unchanged.
    explicit IccReader(const QByteArray& data)
        : data_(reinterpret_cast<const std::uint8_t*>(data.constData())),
          size_(static_cast<std::uint64_t>(data.size())) {}

    std::uint32_t u32(std::uint64_t offset) const {
        require(offset, 4);
        return (std::uint32_t(data_[offset]) << 24) | (std::uint32_t(data_[offset + 1]) << 16) |
               (std::uint32_t(data_[offset + 2]) << 8) | std::uint32_t(data_[offset + 3]);
    }
    std::int32_t s32(std::uint64_t offset) const { return static_cast<std::int32_t>(u32(offset)); }

    // Up to four bytes from offset (fewer where the data ends).
    std::string signature(std::uint64_t offset) const {
        // Past the end this gives an empty string instead of throwing. Such a string equals no tag
        // name, and the checked read that follows in parse_icc_primaries reports the short data.
        if (offset >= size_) return {};
        const auto n = std::min<std::uint64_t>(4, size_ - offset);
        return std::string(reinterpret_cast<const char*>(data_ + offset), n);
    }

private:
    void require(std::uint64_t offset, std::uint64_t length) const {
        // Compares by subtraction because offset + length could wrap around. With 100 bytes,
        // offset 98 and length 4, only 2 bytes are left, so it throws.
        if (offset > size_ || length > size_ - offset)
            throw ValueError("ICC data too short: reading " + std::to_string(length) +
                             " bytes at offset " + std::to_string(offset) + " of " +
                             std::to_string(size_));
    }

    const std::uint8_t* data_;
    std::uint64_t size_;
};

// Little CMS reports failures through a context's log handler; keep the last message so
// that the exception can say what went wrong.
struct LcmsContext {
    std::string last_error;
    cmsContext id = nullptr;

    LcmsContext() {
        // The object's own address is the context's user data, through which the log handler finds
        // last_error. The object must therefore stay where it is, which is why copying is deleted.
        id = cmsCreateContext(nullptr, this);
        if (!id) throw MemoryError("Cannot create a Little CMS context");
        cmsSetLogErrorHandlerTHR(id, [](cmsContext ctx, cmsUInt32Number, const char* text) {
            static_cast<LcmsContext*>(cmsGetContextUserData(ctx))->last_error = text ? text : "";
        });
    }
    ~LcmsContext() { cmsDeleteContext(id); }
    LcmsContext(const LcmsContext&) = delete;
    LcmsContext& operator=(const LcmsContext&) = delete;

    // Call this right after a failed Little CMS call: last_error holds the latest message of the
    // context, whichever call produced it.
    [[noreturn]] void fail(const std::string& what) const {
        throw ValueError(last_error.empty() ? what : what + ": " + last_error);
    }
};

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;
using TransformHandle = std::unique_ptr<void, TransformDeleter>;

ProfileHandle open_profile(LcmsContext& ctx, const QByteArray& bytes, const char* what) {
    // Little CMS takes a 32-bit size; larger data is no ICC profile anyway.
    if (bytes.size() > static_cast<qsizetype>(UINT32_MAX))
        throw ValueError(std::string("Cannot open ") + what + ": data too large");
    ProfileHandle handle(cmsOpenProfileFromMemTHR(ctx.id, bytes.constData(),
                                                  static_cast<cmsUInt32Number>(bytes.size())));
    if (!handle) ctx.fail(std::string("Cannot open ") + what);
    return handle;
}

}  // namespace

// Each row adds up to one component of the D50 white point: 0.96421, 1.0 and 0.82489.
const ColorantMatrix SRGB_PRIMARY_MATRIX(0.43604, 0.38512, 0.14305,  //
                                         0.22249, 0.7169, 0.06061,   //
                                         0.01392, 0.09706, 0.71391);

std::optional<ColorantMatrix> parse_icc_primaries(const QByteArray& icc_bytes) {
    const IccReader reader(icc_bytes);
    // The tag count follows the 128-byte ICC header, so data shorter than 132 bytes throws here.
    const std::uint32_t count = reader.u32(128);
    std::optional<std::array<double, 3>> columns[3];  // red, green, blue
    // A count past the end fails at the first entry that does not fit.
    for (std::uint64_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each: signature, data offset, size. Entry 0 starts at 132, entry 1
        // at 144. The 64-bit arithmetic cannot wrap for any 32-bit count.
        const std::uint64_t entry = 132 + 12 * i;
        const std::string sig = reader.signature(entry);
        // Read for every entry, wanted or not. This is what stops a false count: the first entry
        // beyond the data throws, so the loop cannot run on.
        const std::uint32_t data_offset = reader.u32(entry + 4);
        int column = -1;
        if (sig == "rXYZ") column = 0;
        else if (sig == "gXYZ") column = 1;
        else if (sig == "bXYZ") column = 2;
        if (column < 0) continue;
        std::array<double, 3> xyz;
        // The values start 8 bytes into the tag, after its type signature and a reserved field.
        // They are signed 16.16 fixed-point numbers: a stored 32768 becomes 0.5.
        for (int k = 0; k < 3; ++k)
            xyz[k] = reader.s32(std::uint64_t(data_offset) + 8 + 4 * k) / 65536.0;
        columns[column] = xyz;  // a later tag of the same signature wins
    }
    if (!columns[0] || !columns[1] || !columns[2]) return std::nullopt;
    ColorantMatrix m;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m(r, c) = (*columns[c])[r];
    return m;
}

std::optional<ColorantMatrix> parse_icc_primaries(const std::optional<QByteArray>& icc_bytes) {
    // Lets a loader's result be passed straight in: a profile that could not be read becomes an
    // exception, distinct from one that merely lacks the tags.
    if (!icc_bytes) throw ValueError("No ICC profile data");
    return parse_icc_primaries(*icc_bytes);
}

std::optional<QByteArray> load_display_p3_icc_profile() {
    return load_asset("DisplayP3.icc", "Failed to load Display P3 ICC profile");
}

std::optional<QByteArray> load_linear_display_p3_icc_profile() {
    return load_asset("LinearDisplayP3.icc", "Failed to load linear Display P3 ICC profile");
}

std::optional<ColorantMatrix> display_p3_primary_matrix() {
    {
        // Held only for the look at the cache. Loading takes the same mutex in icc_asset_path, so
        // keeping it locked would deadlock. Two threads may both parse the profile on first use,
        // and each then stores its own result.
        std::lock_guard<std::mutex> guard(cache_mutex);
        if (p3_primary_matrix_cache) return p3_primary_matrix_cache;
    }
    const auto parsed = parse_icc_primaries(load_display_p3_icc_profile());
    // A result without colorants is not kept, so the next call reads the profile again.
    if (parsed) {
        std::lock_guard<std::mutex> guard(cache_mutex);
        p3_primary_matrix_cache = parsed;
    }
    return parsed;
}

std::optional<cv::Mat> build_display_lut(const QByteArray& display_icc_bytes, int lut_size) {
    try {
        const auto source = load_linear_display_p3_icc_profile();
        if (!source) return std::nullopt;
        // Thrown inside the try block, so a bad size reaches the caller as none, with an error
        // record.
        if (lut_size < 1) throw ValueError("LUT size must be at least 1: " + std::to_string(lut_size));

        // Declared before the handles because locals are destroyed in reverse order: the transform
        // and both profiles are released while their context still exists.
        LcmsContext ctx;
        const ProfileHandle src = open_profile(ctx, *source, "linear Display P3 profile");
        const ProfileHandle dst = open_profile(ctx, display_icc_bytes, "display profile");
        const TransformHandle transform(cmsCreateTransformTHR(
            ctx.id, src.get(), TYPE_RGB_8, dst.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0));
        if (!transform) ctx.fail("Cannot create the display transform");

        const int n = lut_size;
        std::vector<std::uint8_t> grid(n);
        for (int i = 0; i < n; ++i) {
            // A single-point grid would divide by zero, so its one code is 0.
            const double v = n == 1 ? 0.0 : static_cast<double>(i) / (n - 1);
            // With 33 points the step is 255/32 = 7.97: point 1 becomes 7, point 16 (127.5)
            // becomes 127 and point 32 becomes 255.
            grid[i] = static_cast<std::uint8_t>(v * 255.0);  // truncated, as the grid is defined
        }
        const std::size_t count = std::size_t(n) * n * n;
        std::vector<std::uint8_t> in(count * 3), out(count * 3);
        std::size_t p = 0;
        // Element (i, j, k) is pixel (i * n + j) * n + k, the same order as the memory of the
        // table below. For n = 33, element (1, 0, 0) is pixel 1089, with blue 7 and red and green
        // 0.
        for (int i = 0; i < n; ++i)          // blue, slowest
            for (int j = 0; j < n; ++j)      // green
                for (int k = 0; k < n; ++k) {  // red, fastest
                    in[p++] = grid[k];
                    in[p++] = grid[j];
                    in[p++] = grid[i];
                }
        // The last argument counts pixels, not bytes: 35937 for 33 points, with three bytes each.
        cmsDoTransform(transform.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(count));

        const int sizes[3] = {n, n, n};
        cv::Mat lut(3, sizes, CV_32FC3);
        // A newly allocated cv::Mat is continuous, so one pointer can run through the whole table.
        // The channels keep the order red, green, blue.
        float* values = lut.ptr<float>();
        for (std::size_t q = 0; q < out.size(); ++q) values[q] = static_cast<float>(out[q]) / 255.0f;
        return lut;
    } catch (...) {
        logger().log(applog::Level::ERROR, "Failed to build display LUT", current_exception_trace());
        return std::nullopt;
    }
}

// Changes only where files are looked up. A matrix already cached from another folder stays until
// reset_display_caches_for_tests clears it.
void set_icc_assets_dir_for_tests(std::optional<std::filesystem::path> folder) {
    std::lock_guard<std::mutex> guard(cache_mutex);
    assets_dir_override = std::move(folder);
}

namespace detail {
void reset_display_caches_for_tests() {
    std::lock_guard<std::mutex> guard(cache_mutex);
    p3_primary_matrix_cache.reset();
}
}  // namespace detail

}  // namespace velmora::colour
