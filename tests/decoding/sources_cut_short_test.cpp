// A source that shrinks or changes while it is read: the program's mappings of users'
// files (file_mapping.h) read zeros past the fault and fail the read naming the file; a
// file the decoder program reads ends that process only. Either way the program lives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <opencv2/core.hpp>

#include "functionalities/decode_front.h"
#include "functionalities/decoder_client.h"
#include "functionalities/file_mapping.h"
#include "functionalities/raw_io.h"
#include "functionalities/tiff_io.h"
#include "misc/errors.h"
#include "tests/support/decoder_processes.h"
#include "tests/support/negative_scans.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"

using namespace velmora;
using namespace velmora::decoding;
namespace fs = std::filesystem;
namespace fx = velmora::testing;

namespace {

const std::size_t PAGE = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// A file of `pages` pages of the byte 0xAB.
fs::path write_pages(const fs::path& path, std::size_t pages) {
    fx::write_file(path, std::string(pages * PAGE, '\xAB'));
    return path;
}

// The sum of the mapping's bytes, its pages read on all cores at once.
std::uint64_t sum_on_all_cores(const FileMapping& mapping) {
    const int pages = static_cast<int>((mapping.size() + PAGE - 1) / PAGE);
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(pages));
    cv::parallel_for_(cv::Range(0, pages), [&](const cv::Range& range) {
        for (int p = range.start; p < range.end; ++p) {
            const volatile std::uint8_t* bytes = mapping.bytes() + static_cast<std::size_t>(p) * PAGE;
            std::uint64_t sum = 0;
            for (std::size_t i = 0; i < std::min(PAGE, mapping.size() - p * PAGE); ++i) sum += bytes[i];
            sums[static_cast<std::size_t>(p)] = sum;
        }
    });
    std::uint64_t total = 0;
    for (const std::uint64_t sum : sums) total += sum;
    return total;
}

std::string require_intact_error(const FileMapping& mapping) {
    return fx::error_of([&] { mapping.require_intact(); });
}

// Reads a page of a file mapped without a guard after cutting it off: the fault no
// guarded mapping holds.
void fault_outside_the_guarded_mappings(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    void* address = ::mmap(nullptr, 2 * PAGE, PROT_READ, MAP_SHARED, fd, 0);
    fs::resize_file(path, 0);
    std::printf("%d\n", static_cast<const volatile std::uint8_t*>(address)[PAGE]);
}

// The decoder programs started while it lives cut `path` down to `bytes` once they have
// mapped it, before they parse it.
class DecoderCutsItsFile {
public:
    DecoderCutsItsFile(const fs::path& path, std::uintmax_t bytes)
        : file_("VELMORA_CUT_FILE", path.string()), to_("VELMORA_CUT_TO", std::to_string(bytes)) {}

private:
    fx::DecoderPreload cut_library_{"velmora-decoder-cut.so"};
    fx::ScopedEnv file_, to_;
};

}  // namespace

// Cut short, or cut and written back whole, under its mapping while it is read on every
// core: every read returns (zeros from the first fault on, in the whole mapping), the mapping
// knows it was damaged and its error names the file and what became of it. A mapping of
// another file goes on as it was.
TEST(FileMapping, AFileCutUnderItsMappingReadsZerosAndFailsTheReadNamingTheFile) {
    struct Case {
        const char* name;
        bool written_back;  // after the read, the file holds as much as the mapping again
        std::string error;
    };
    const Case cases[] = {
        {"cut short", false, "Could not read scan.tif: it was cut short while it was read"},
        {"cut, then written back", true, "Could not read scan.tif: it was changed while it was read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::TempDir dir;
        const fs::path scan = write_pages(dir / "scan.tif", 64);
        const fs::path other = write_pages(dir / "other.tif", 4);
        const std::shared_ptr<const FileMapping> mapping = FileMapping::map(scan.string(), 64 * PAGE);
        const std::shared_ptr<const FileMapping> sound = FileMapping::map(other.string(), 4 * PAGE);
        ASSERT_TRUE(mapping && sound);
        EXPECT_TRUE(mapping->intact());
        EXPECT_EQ(require_intact_error(*mapping), "(no error)");

        fs::resize_file(scan, PAGE + 10);
        // What was read before the first fault, at most what the file still holds.
        EXPECT_LE(sum_on_all_cores(*mapping), (PAGE + 10) * 0xAB);
        if (c.written_back) write_pages(scan, 64);
        EXPECT_FALSE(mapping->intact());
        EXPECT_THROW(mapping->require_intact(), IOError);
        EXPECT_EQ(require_intact_error(*mapping), c.error);

        EXPECT_EQ(sum_on_all_cores(*sound), 4 * PAGE * 0xAB);
        EXPECT_TRUE(sound->intact());
    }
}

// The samples of a TIFF that is cut short after it was mapped whole: every conversion
// of them (a load's, the analysis's reduction, an export's bands) fails with the error
// naming the file, whichever thread read them.
TEST(FileMapping, EveryConversionOfSamplesCutShortFailsNamingTheFile) {
    fx::TempDir dir;
    const fs::path scan = dir / "scan.tif";
    fx::write_marked_negative(scan, 600, 400);
    const std::string message = "Could not read scan.tif: it was cut short while it was read";
    const std::pair<const char*, std::function<void(const DecodedSamples&)>> conversions[] = {
        {"whole", [](const DecodedSamples& read) { to_float(read.samples, read.scale); }},
        {"reduced", [](const DecodedSamples& read) { reduced_image(read, 1000); }},
        {"bands",
         [](const DecodedSamples& read) {
             FloatBands bands = iter_float_bands(_oriented_view(read.samples, 1, true), read.scale, 50);
             while (bands.next()) {
             }
         }},
    };
    for (const auto& [name, convert] : conversions) {
        SCOPED_TRACE(name);
        fx::write_marked_negative(scan, 600, 400);
        const DecodedSamples read = read_tiff_samples_of(scan.string());
        ASSERT_NE(read.samples.file_mapping, nullptr);  // the file's own samples
        fs::resize_file(scan, 2000);
        try {
            convert(read);
            ADD_FAILURE() << "no error";
        } catch (const IOError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// A file is mapped only where a fault in it is caught: while a guard is free and the
// handler is still the process's. Otherwise there is no mapping, and the reader has the
// decoder decode the file instead.
TEST(FileMapping, AFileIsMappedOnlyWhereAFaultInItIsCaught) {
    fx::TempDir dir;
    const fs::path file = write_pages(dir / "scan.tif", 1);
    std::vector<std::shared_ptr<const FileMapping>> held;
    for (int i = 0; i < MAX_GUARDED_MAPPINGS; ++i) {
        held.push_back(FileMapping::map(file.string(), PAGE));
        ASSERT_TRUE(held.back()) << i;
    }
    EXPECT_FALSE(FileMapping::map(file.string(), PAGE));
    held.pop_back();
    EXPECT_TRUE(FileMapping::map(file.string(), PAGE));
    held.clear();

    struct sigaction other {}, ours {};
    other.sa_handler = SIG_DFL;
    sigemptyset(&other.sa_mask);
    ASSERT_EQ(::sigaction(SIGBUS, &other, &ours), 0);
    EXPECT_FALSE(FileMapping::map(file.string(), PAGE));
    ASSERT_EQ(::sigaction(SIGBUS, &ours, nullptr), 0);
    EXPECT_TRUE(FileMapping::map(file.string(), PAGE));

    // Nor beyond what the file holds.
    EXPECT_FALSE(FileMapping::map(file.string(), PAGE + 1));
    EXPECT_THROW(FileMapping::map((dir / "missing.tif").string(), 1), FileNotFoundError);
}

// A SIGBUS that no guarded mapping holds goes where it went before the handler came: to
// the handler in place then, or to the default end of the process (under the sanitizers,
// their report).
TEST(FileMappingDeathTest, AFaultOutsideTheMappingsGoesWhereItWentBefore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, the handler not yet installed
    fx::TempDir dir;
    const fs::path guarded = write_pages(dir / "guarded.tif", 1);
    const fs::path other = dir / "other.tif";
    EXPECT_EXIT(
        {
            struct sigaction before {};
            before.sa_flags = SA_SIGINFO;
            before.sa_sigaction = [](int, siginfo_t*, void*) { ::_exit(42); };
            sigemptyset(&before.sa_mask);
            ::sigaction(SIGBUS, &before, nullptr);
            const auto mapping = FileMapping::map(guarded.string(), PAGE);  // the handler installed
            write_pages(other, 2);
            fault_outside_the_guarded_mappings(other);
        },
        ::testing::ExitedWithCode(42), "");
    EXPECT_DEATH(
        {
            const auto mapping = FileMapping::map(guarded.string(), PAGE);
            write_pages(other, 2);
            fault_outside_the_guarded_mappings(other);
        },
        "");
}

// A JPEG file, or a compressed TIFF, is read only by the decoder program: cut short
// while the decoder reads it, it ends that process, and the load's read and the export's
// fail naming the file.
TEST(DecodedSources, AFileCutWhileTheDecoderReadsItFailsTheReadNamingTheFile) {
    fx::TempDir dir;
#ifdef VELMORA_ADDRESS_SANITIZER
    const std::string what = "it aborted (SIGABRT)";  // the sanitizer's report of the fault
#else
    const std::string what = "it crashed (SIGBUS)";
#endif
    struct Case {
        const char* name;
        std::string reader;
    };
    const Case cases[] = {{"frame.jpg", "JPEG"}, {"frame.tif", "TIFF"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        const std::pair<const char*, std::function<void()>> reads[] = {
            {"load", [&] { decode_file(file.string(), {.fast = true}); }},
            {"export",
             [&] {
                 open_source_native(file.string(), [](const std::string& path) { return decode_samples(path); });
             }},
        };
        for (const auto& [road, read] : reads) {
            SCOPED_TRACE(road);
            if (c.reader == "JPEG") {
                fx::write_jpeg_negative(file, 600, 400);
            } else {
                cv::Mat noise(400, 600, CV_16UC3);  // does not deflate to a page or two
                cv::randu(noise, 0, 65535);
                fx::TiffWriteOptions deflate;
                deflate.deflate = true;
                fx::write_tiff(file, noise, deflate);
            }
            ASSERT_GT(fs::file_size(file), 3 * PAGE);
            const DecoderCutsItsFile cut(file, 1000);
            EXPECT_EQ(fx::error_of(read), "The " + c.reader + " decoder stopped on " + c.name + ": " + what);
            EXPECT_EQ(fs::file_size(file), 1000u);
        }
    }
}
