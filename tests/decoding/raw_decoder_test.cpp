// Raw files decoded in the decoder program: what travels back (every property of a
// decoded image, the failures), the files that end the decoder and not this process,
// the time limit and cancellation.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>

#include "functionalities/decoder_client.h"
#include "functionalities/raw_io.h"
#include "functionalities/decoder_transport.h"
#include "misc/errors.h"
#include "quarnel/_quarnel/libraw_guard.h"
#include "quarnel/quarnel.h"
#include "tests/decoding/patch_colours.h"
#include "tests/support/decoder_processes.h"
#include "tests/support/dng_writer.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_bytes.h"

using namespace velmora;
using namespace velmora::decoding;
namespace rt = velmora::decoder_transport;
namespace fx = velmora::testing;
using fx::TempDir;
using fx::error_of;

namespace {

// A pattern as the plug-in gives one: its text spells its cells, and reading it fails
// where a cell holds a code without a name (`text` empty).
class Pattern final : public quarnel::ColorFilterArray {
public:
    // Cells are given row by row. Without `text` only as_string fails; get_color_at still hands
    // out any code, named or not.
    Pattern(int width, int height, std::vector<quarnel::CFAColor> cells, std::optional<std::string> text)
        : width_(width), height_(height), cells_(std::move(cells)), text_(std::move(text)) {}
    quarnel::CFAColor get_color_at(int x, int y) const override {
        // This check has to come first: a pattern of size 0 by 0 would otherwise reach `% 0` in
        // wrap, which is undefined.
        if (cells_.empty()) throw quarnel::RawDecoderError("get_color_at, line 1: No CFA size set");
        // In C++ the remainder keeps the sign of the dividend, so it is shifted and reduced again:
        // for v = -1 and m = 3, -1 becomes 2, the last column. Negative coordinates thus repeat
        // the pattern like positive ones.
        const auto wrap = [](int v, int m) { return ((v % m) + m) % m; };
        return cells_[static_cast<std::size_t>(wrap(y, height_) * width_ + wrap(x, width_))];
    }
    std::string as_string() const override {
        // Fails for the pattern as a whole, even where a single cell could be read, so the two
        // kinds of failure can be tested apart.
        if (!text_) throw quarnel::RawDecoderError("as_string, line 2: Unsupported CFA Color: 9");
        return *text_;
    }
    std::pair<int, int> size() const override { return {width_, height_}; }

private:
    int width_, height_;
    std::vector<quarnel::CFAColor> cells_;
    std::optional<std::string> text_;
};

// A decoded image whose every property differs from the record's defaults; its samples
// lie in rows longer than the crop, as the plug-in's do.
struct Image final : quarnel::RawImage {
    std::shared_ptr<const Pattern> pattern;
    std::vector<float> stored;  // 5 rows of 7 samples; the view: 4 rows of 6 from (1, 1)
    // Optional, so that a test can clear this and `wb` and check that an absent value arrives as
    // absent and not as zero.
    std::optional<int> white = 16383;
    std::optional<std::array<float, 4>> wb = std::array<float, 4>{2.0f, 1.0f, 1.5f, 0.25f};

    int width() const override { return 6; }
    int height() const override { return 4; }
    unsigned cpp() const override { return 1; }
    quarnel::RawImageType data_type() const override { return quarnel::RawImageType::F32; }
    bool is_cfa() const override { return true; }
    std::shared_ptr<const quarnel::ColorFilterArray> cfa() const override { return pattern; }
    int black_level() const override { return 17; }
    std::optional<int> white_point() const override { return white; }
    int crop_offset_x() const override { return 1; }
    int crop_offset_y() const override { return 1; }
    std::string make() const override { return "Velmora Make"; }
    // The length is passed because the constructor from a plain C string would stop at the zero
    // byte and leave "Model". The 18 counts 5 letters, the zero and the 12 characters after it.
    std::string model() const override { return std::string("Model\0 with a zero", 18); }
    int iso_speed() const override { return 400; }
    std::optional<std::array<float, 4>> wb_coeffs() const override { return wb; }
    quarnel::SampleView pixels() const override {
        quarnel::SampleView view;
        // Skips one row of 7 and one column, so the view starts at stored[8]. Its last sample is 8
        // + 3 * 7 + 5 = 34, the end of the 35 stored. The pointer stays good only while `stored`
        // is neither resized nor destroyed.
        view.data = const_cast<float*>(stored.data()) + 7 + 1;
        view.rows = 4;
        view.cols = 6;
        // Counted in samples, not bytes; expect_same_image multiplies it by the sample size.
        view.row_stride = 7;
        view.type = quarnel::RawImageType::F32;
        return view;
    }
};

// Builds the image with a pattern of 3 columns and 2 rows. With `named_pattern` false the last
// cell holds code 9 and the pattern has no text, so as_string throws while the other five cells
// still read normally.
Image full_image(bool named_pattern) {
    Image image;
    using C = quarnel::CFAColor;
    const C last = named_pattern ? C::UNKNOWN : static_cast<C>(9);
    image.pattern = std::make_shared<Pattern>(
        3, 2, std::vector<C>{C::RED, C::GREEN, C::BLUE, C::CYAN, C::FUJI_GREEN, last},
        named_pattern ? std::optional<std::string>("RED,GREEN,BLUE\nCYAN,FUJIGREEN,UNKNOWN\n") : std::nullopt);
    // Each sample is its index plus a half, exact in a float, so a value tells its place: the
    // first visible one is 8.5. A row or column taken from the wrong offset shows up as a
    // different number.
    for (int i = 0; i < 35; ++i) image.stored.push_back(static_cast<float>(i) + 0.5f);
    return image;
}

// record_of, the answer's bytes and back, image_of: the image as the program receives it.
std::shared_ptr<const quarnel::RawImage> through_transport(const quarnel::RawImage& image,
                                                           std::shared_ptr<std::vector<std::uint8_t>>& shared) {
    // A fresh buffer for each call, handed back through the reference so that the caller can watch
    // or drop its own share of it.
    shared = std::make_shared<std::vector<std::uint8_t>>();
    rt::Answer answer;
    answer.kind = rt::Answer::Kind::RAW_IMAGE;
    // record_of asks for its sample storage through this callback, once it knows the size in
    // bytes. The samples stay in `shared`; only the record goes through encode_answer and
    // decode_answer.
    answer.raw = rt::record_of(image, [&](std::size_t bytes) {
        shared->resize(bytes);
        return shared->data();
    });
    rt::Answer back = rt::decode_answer(rt::encode_answer(answer));
    // Compared before back.raw is moved from below; afterwards the record could no longer be
    // relied on.
    EXPECT_EQ(back, answer);
    // `shared` goes along with the address of its samples, so the image can keep the buffer alive
    // after the caller has let go of its pointer.
    return rt::image_of(std::move(back.raw), shared, shared->data());
}

// `a` is the sent image and `b` the received one. The order matters: only `b` must have rows
// without a gap. Both need a pattern, since cfa() is dereferenced without a check.
void expect_same_image(const quarnel::RawImage& a, const quarnel::RawImage& b) {
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    EXPECT_EQ(a.cpp(), b.cpp());
    EXPECT_EQ(a.data_type(), b.data_type());
    EXPECT_EQ(a.is_cfa(), b.is_cfa());
    EXPECT_EQ(a.black_level(), b.black_level());
    EXPECT_EQ(a.white_point(), b.white_point());
    EXPECT_EQ(a.crop_offset_x(), b.crop_offset_x());
    EXPECT_EQ(a.crop_offset_y(), b.crop_offset_y());
    EXPECT_EQ(a.make(), b.make());
    EXPECT_EQ(a.model(), b.model());
    EXPECT_EQ(a.iso_speed(), b.iso_speed());
    EXPECT_EQ(a.wb_coeffs(), b.wb_coeffs());
    const auto pa = a.cfa(), pb = b.cfa();
    EXPECT_EQ(pa->size(), pb->size());
    // Each cell's colour, or what reading it raised.
    const auto cell = [](const quarnel::ColorFilterArray& pattern, int x, int y) {
        std::string colour;
        // If reading throws, the assignment never happens and `colour` stays empty, so the result
        // is the error text. Two patterns agree only if they give the same code or fail with the
        // same words.
        const std::string error = error_of([&] { colour = std::to_string(static_cast<int>(pattern.get_color_at(x, y))); });
        return colour + error;
    };
    // For the pattern of 3 by 2 this covers one whole period on either side of the origin's: x
    // from -3 to 5, y from -2 to 3. Wrapping is thus checked in both directions.
    for (int y = -2; y < 4; ++y)
        for (int x = -3; x < 6; ++x) EXPECT_EQ(cell(*pa, x, y), cell(*pb, x, y)) << x << "," << y;
    EXPECT_EQ(error_of([&] { pa->as_string(); }), error_of([&] { pb->as_string(); }));
    const quarnel::SampleView va = a.pixels(), vb = b.pixels();
    // Fatal, unlike the checks above, because the loop below uses the sizes of `a` to read from
    // `b`. It leaves this helper only; the calling test goes on.
    ASSERT_EQ(va.rows, vb.rows);
    ASSERT_EQ(va.cols, vb.cols);
    EXPECT_EQ(vb.row_stride, vb.cols);  // the rows arrive without the columns outside the crop
    EXPECT_EQ(va.type, vb.type);
    // Bytes per sample, needed because the offsets below are computed on byte pointers.
    const std::size_t element = va.type == quarnel::RawImageType::F32 ? 4 : 2;
    // Rows are compared one at a time because the strides differ. For the test image, row 2 starts
    // 2 * 7 * 4 = 56 bytes into `a` but 2 * 6 * 4 = 48 bytes into `b`. Comparing bytes asks for
    // identical bits, not nearly equal values.
    for (int r = 0; r < va.rows; ++r)
        EXPECT_EQ(std::memcmp(static_cast<const std::uint8_t*>(va.data) + r * va.row_stride * element,
                              static_cast<const std::uint8_t*>(vb.data) + r * vb.row_stride * element,
                              static_cast<std::size_t>(va.cols) * element),
                  0)
            << "row " << r;
}

}  // namespace

TEST(RawTransport, ADecodedImageArrivesWithEveryProperty) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named pattern" : "pattern with an unnamed colour");
        Image image = full_image(named);
        // The second round also clears the optional values, so both their present and their absent
        // form make the journey.
        if (!named) {
            image.white.reset();
            image.wb.reset();
        }
        std::shared_ptr<std::vector<std::uint8_t>> shared;
        const auto received = through_transport(image, shared);
        expect_same_image(image, *received);
        // The failures keep their class.
        if (!named) EXPECT_THROW(received->cfa()->as_string(), quarnel::RawDecoderError);
    }
}

TEST(RawTransport, APatternWithoutCellsFailsAsTheDecoderDoes) {
    Image image = full_image(true);
    // The text is empty but present, so as_string succeeds with "" while get_color_at throws. An
    // empty text must therefore not arrive as a missing one.
    image.pattern = std::make_shared<Pattern>(0, 0, std::vector<quarnel::CFAColor>{}, "");
    std::shared_ptr<std::vector<std::uint8_t>> shared;
    const auto received = through_transport(image, shared);
    expect_same_image(image, *received);
    EXPECT_THROW(received->cfa()->get_color_at(0, 0), quarnel::RawDecoderError);
}

TEST(RawTransport, ViewsAndPatternsKeepWhatTheyReferTo) {
    Image image = full_image(true);
    std::shared_ptr<std::vector<std::uint8_t>> shared;
    auto received = through_transport(image, shared);
    std::weak_ptr<std::vector<std::uint8_t>> storage = shared;
    // Drops the test's own share of the buffer. From here on only the received image, or something
    // it gave out, can keep the samples alive, and the weak pointer shows whether it does.
    shared.reset();
    const quarnel::SampleView view = received->pixels();
    const auto pattern = received->cfa();
    // Taken before the reset below, since a weak pointer made from an empty handle would count as
    // expired whatever the pattern holds.
    std::weak_ptr<const quarnel::RawImage> handle = received;
    received.reset();
    EXPECT_FALSE(handle.expired());  // the pattern holds the image
    // 8.5 is stored[8], the sample at row 1, column 1 of the uncropped image, here read after the
    // test's handles to both image and buffer are gone.
    EXPECT_EQ(static_cast<const float*>(view.data)[0], 8.5f);
    EXPECT_EQ(pattern->get_color_at(1, 0), quarnel::CFAColor::GREEN);
    EXPECT_FALSE(storage.expired());
}

TEST(RawTransport, TheOtherAnswersRoundTripAndDamagedOnesAreRefused) {
    rt::Answer developed;
    developed.kind = rt::Answer::Kind::DEVELOPED;
    developed.developed = {16, 24, 3, 32, 48};
    rt::Answer unsupported;
    unsupported.kind = rt::Answer::Kind::UNSUPPORTED;
    rt::Answer failed;
    // `kind` is left at its default here, while the other answers set theirs.
    failed.failure = {"_quarnel.FileIOError", "read, line 7: File is 0 bytes."};
    rt::Answer noted = developed;
    noted.notes = {"a.dng: first note", "a.dng: second note"};
    for (const rt::Answer& answer : {developed, unsupported, failed, noted})
        EXPECT_EQ(rt::decode_answer(rt::encode_answer(answer)), answer);

    const std::string whole = rt::encode_answer(failed);
    // In order: nothing at all, the last byte missing, one byte too many, the first four bytes
    // changed, and an unknown value in the byte after them. The extra byte shows that decoding
    // must use up the whole input.
    for (const std::string& damaged :
         {std::string(), whole.substr(0, whole.size() - 1), whole + "x", "XRD1" + whole.substr(4),
          whole.substr(0, 4) + std::string(1, '\x09') + whole.substr(5)})
        EXPECT_THROW(rt::decode_answer(damaged), ValueError) << damaged.size();
    // A length beyond the bytes that follow allocates nothing and fails.
    std::string huge = whole;
    // These four bytes, lowest first, spell 0x7fffffff, a length of 2147483647 in an answer that
    // holds only a few dozen bytes.
    huge[5] = '\xff';
    huge[6] = '\xff';
    huge[7] = '\xff';
    huge[8] = '\x7f';
    EXPECT_THROW(rt::decode_answer(huge), ValueError);
}

TEST(RawTransport, FailuresAreRaisedAsTheirOwnClass) {
    // Gives the kind of the error that rethrow raises and checks its message on the way. Should
    // rethrow return normally, "(nothing)" makes the comparison fail with a readable text.
    const auto kind_of = [](const rt::Failure& failure) {
        try {
            rt::rethrow(failure);
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), failure.message);
            return std::string(e.kind());
        }
        return std::string("(nothing)");
    };
    for (const char* kind : {"_quarnel.RawspeedError", "_quarnel.RawDecoderError", "_quarnel.FileIOError",
                             "_quarnel.CameraMetadataError", "_quarnel.RawspeedIOError",
                             "_quarnel.RawParserError", "_quarnel.CiffParserError",
                             "_quarnel.FiffParserError", "_quarnel.TiffParserError", "ValueError",
                             "MemoryError", "TypeError", "FileNotFoundError", "IOError", "LoadError"})
        EXPECT_EQ(kind_of({kind, "the message"}), kind);
    // EXPECT_THROW also accepts derived classes, so these two lines check that a handler for the
    // base class still catches the rebuilt error.
    EXPECT_THROW(rt::rethrow({"_quarnel.FileIOError", "x"}), quarnel::RawDecoderError);
    EXPECT_THROW(rt::rethrow({"FileNotFoundError", "x"}), IOError);
    // Starts from a real exception instead of a written-out kind, which covers the way from
    // failure_of to rethrow.
    EXPECT_EQ(kind_of(rt::failure_of(std::make_exception_ptr(std::bad_alloc()))), "MemoryError");
    // A kind that rethrow does not know still raises an error, of the general class.
    EXPECT_THROW(rt::rethrow({"NoSuchError", "x"}), RuntimeError);
}

TEST(RawDecoderStop, SaysWhatHappened) {
    struct Case {
        // A raw status as waitpid gives it: a signal number sits in the low bits, an exit code in
        // the next byte. SIGABRT alone therefore means ended by that signal, and 3 << 8 = 768
        // means exit(3).
        int status;
        bool timed_out;
        std::string what;
    };
    // The last case has the same status as the SIGKILL case above but is marked as timed out; the
    // time limit must then be named as the reason, not a lack of memory.
    for (const Case& c : {Case{SIGABRT, false, "it aborted (SIGABRT)"},
                          Case{SIGSEGV, false, "it crashed (SIGSEGV)"},
                          Case{SIGBUS, false, "it crashed (SIGBUS)"},
                          Case{SIGKILL, false, "it was killed (SIGKILL), most likely for lack of memory"},
                          Case{SIGTERM, false, "it was ended by SIGTERM"},
                          Case{3 << 8, false, "it exited with status 3 without an answer"},
                          Case{0, false, "it ended without an answer"},
                          Case{SIGKILL, true, "it did not finish within 2.5 s"}})
        EXPECT_EQ(describe_stop(c.status, c.timed_out, 2.5), c.what);
    // Only the last path component is shown. The space in the folder's name and the colon in the
    // file's own name must not confuse the split.
    EXPECT_EQ(stop_message("/films/roll 7/frame: one.dng", "it aborted (SIGABRT)"),
              "The raw decoder stopped on frame: one.dng: it aborted (SIGABRT)");
}

TEST(RawDecoderStop, TheTimeLimitsComeFromTheEnvironment) {
    // Zero, negative, infinite, empty and non-numeric values fall back to 60, and so does a number
    // with text after it. There is an upper bound as well: 1e6 is taken, 1e12 is not.
    for (const auto& [value, seconds] : std::vector<std::pair<std::optional<std::string>, double>>{
             {std::nullopt, 60.0}, {"5", 5.0}, {"0.25", 0.25}, {"0", 60.0}, {"-3", 60.0}, {"soon", 60.0},
             {"7s", 60.0}, {"inf", 60.0}, {"", 60.0}, {"1e6", 1e6}, {"1e12", 60.0}}) {
        fx::ScopedEnv limit(TIME_LIMIT_VARIABLE, value);
        EXPECT_EQ(decode_time_limit(), seconds) << value.value_or("(unset)");
        // The EXIF read's limit is a setting of its own, a few seconds unless set.
        fx::ScopedEnv exif_limit(EXIF_TIME_LIMIT_VARIABLE, value);
        // In the table 60.0 stands for "fell back to the default", which is 3 here. A row that
        // really sets 60 seconds would break this check.
        EXPECT_EQ(exif_time_limit(), seconds == 60.0 ? 3.0 : seconds) << value.value_or("(unset)");
    }
}

TEST(LibRawGuard, LooksAtEveryEntryTheFileHolds) {
    // A directory of three BYTE entries at offset 8; the pattern entry is the second.
    const auto file = [](std::uint16_t claimed, std::optional<std::size_t> cut, std::uint32_t pattern_values) {
        constexpr std::uint16_t BYTE = 1;
        constexpr std::uint32_t NONE = 0;
        fx::TiffBytes tiff;
        tiff.entries = {{0x100, BYTE, 1, NONE}, {0x828e, BYTE, pattern_values, NONE}, {0x101, BYTE, 1, NONE}};
        // May be larger than the three entries present, which is how a directory promises more
        // than the file holds.
        tiff.claimed_entries = claimed;
        tiff.length = cut;
        return fx::tiff_bytes(tiff);
    };
    const auto fault = [](const std::string& bytes) {
        return quarnel::has_libraw_pattern_fault(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool fault;
    };
    // The cuts count from the start of the file: 10 is the offset 8 plus the two-byte entry count,
    // 12 the first entry. Eight more bytes take in the pattern's tag, type and full count, ending
    // at 30; six more end at 28, halfway through the count, so there is no number to judge.
    for (const Case& c : {Case{"whole directory", file(3, std::nullopt, 36), true},
                          Case{"claims 8, holds 3", file(8, std::nullopt, 36), true},
                          Case{"claims 500, cut after the pattern's count", file(500, 10 + 12 + 8, 36), true},
                          Case{"cut inside the pattern's count", file(500, 10 + 12 + 6, 36), false},
                          Case{"claims 8, pattern of 4", file(8, std::nullopt, 4), false},
                          Case{"claims more than LibRaw reads", file(513, std::nullopt, 36), false}})
        EXPECT_EQ(fault(c.bytes), c.fault) << c.what;
}

// ---- The decoder program ------------------------------------------------------------

TEST(RawDecoderProgram, FilesThatEndTheDecoderFailAndThisProcessGoesOn) {
    TempDir dir;
    fx::write_hasselblad_model_dng(dir / "hasselblad.dng");
    const std::string hasselblad = fx::read_file(dir / "hasselblad.dng");
    // These bounds pin the size of the fixture, so that a change in the writer shows up here and
    // not as a puzzling result below.
    EXPECT_GT(hasselblad.size(), 8000u);
    EXPECT_LT(hasselblad.size(), 9000u);
    fx::write_file(dir / "hasselblad.fff", hasselblad);  // LibRaw's own path
    fx::write_patch_dng(dir / "good.dng", "RGGB");

    for (const char* name : {"hasselblad.dng", "hasselblad.fff"}) {
        try {
            read_raw((dir / name).string());
            ADD_FAILURE() << name << " decoded";
        } catch (const RawDecoderStopped& e) {
            // The whole text is compared, so a decoder that ended in some other way, such as by a
            // crash or the time limit, fails the test.
            EXPECT_EQ(std::string(e.what()), std::string("The raw decoder stopped on ") + name +
                                                 ": it aborted (SIGABRT)");
        }
        // The same bytes, read with the second argument true, give an ordinary decoding error
        // instead of ending the decoder.
        EXPECT_THROW(read_raw((dir / name).string(), true), quarnel::RawspeedError) << name;
    }
    // The guard catches the truncated directory before LibRaw reads it, on both paths.
    fx::write_truncated_pattern_directory(dir / "truncated.dng");
    EXPECT_EQ(fx::read_file(dir / "truncated.dng").size(), 105u);
    fx::write_file(dir / "truncated.fff", fx::read_file(dir / "truncated.dng"));
    EXPECT_THROW(read_raw((dir / "truncated.dng").string()), quarnel::RawDecoderError);
    EXPECT_NE(error_of([&] { read_raw((dir / "truncated.dng").string()); }).find("pattern of 36 values"),
              std::string::npos);
    // The .fff name gives a message with its own wording and the file's name, so it is compared in
    // full; for the .dng only the part about the pattern is looked for.
    EXPECT_EQ(error_of([&] { read_raw((dir / "truncated.fff").string()); }),
              "Could not decode truncated.fff: unsupported colour-filter pattern of 36 values");

    // A decode after all these failures shows that they left nothing behind that disturbs the next
    // one.
    const Decoded good = read_raw((dir / "good.dng").string());
    EXPECT_EQ(good.source_size, (SourceSize{32, 48}));
    // Nothing is left behind: every decoder was waited for.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // waitpid returns 0 for a child still running and a process id for one not yet waited for. The
    // -1 alone could be another error; ECHILD says there are no children. errno has to be read
    // before another call can change it.
    EXPECT_EQ(errno, ECHILD);
}

TEST(RawDecoderProgram, ADecodeThatHangsEndsAtTheTimeLimit) {
    TempDir dir;
    fx::write_patch_dng(dir / "slow.dng", "RGGB");
    fx::write_file(dir / "slow.cr3", fx::read_file(dir / "slow.dng"));
    // Set for the whole test, unlike the short limit below, so that the decode of slow.cr3 runs
    // with it still in force.
    fx::ScopedEnv hang(rt::HANG_VARIABLE, "slow.dng");
    {
        // Confined to this block: the later decode, which must succeed, should not have to finish
        // within half a second.
        fx::ScopedEnv limit(TIME_LIMIT_VARIABLE, "0.5");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(error_of([&] { read_raw((dir / "slow.dng").string()); }),
                  "The raw decoder stopped on slow.dng: it did not finish within 0.5 s");
        // Only a lower bound, which shows that the limit was really waited for. An upper bound
        // would fail on a busy machine.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
    // Only the file of that name hangs.
    EXPECT_EQ(read_raw((dir / "slow.cr3").string()).source_size, (SourceSize{32, 48}));
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(RawDecoderProgram, AStopRequestEndsTheWait) {
    TempDir dir;
    fx::write_patch_dng(dir / "slow.dng", "RGGB");
    fx::ScopedEnv hang(rt::HANG_VARIABLE, "slow.dng");
    fx::BackgroundDecode decode((dir / "slow.dng").string());
    decode.stop();  // whenever it lands, the 60-second limit is not waited for
    EXPECT_EQ(decode.outcome(), "cancelled");
    // A cancelled decode, too, must have its process ended and waited for, leaving no child.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(RawDecoderProgram, ThePluginsNotesReachThisProcesssLog) {
    TempDir dir;
    fx::DngOptions options;
    const std::string warp(4 * 6, '\0');
    options.opcode_list1 = fx::dng_opcode_list({{fx::OPCODE_WARP_RECTILINEAR, 1, warp}});
    // The mosaic takes its pattern and levels from the same options that write the file, so the
    // samples and the tags describing them agree.
    const cv::Mat mosaic = fx::make_mosaic(fx::patch_scene(fx::PATCH_ROWS, fx::PATCH_WIDTH, fx::rgb_patches()),
                                           options.cfa, {2.0, 1.0, 1.25}, options.black, options.white);
    fx::write_cfa_dng(dir / "a.dng", mosaic, options);
    // Has to exist before the decode, since the note is logged during it.
    fx::LogCapture logs;
    read_raw((dir / "a.dng").string());
    const auto notes = logs.matching("quarnel", "OpcodeList1");
    // Fatal, because the lines below index the first note; it also rules out the same note
    // arriving twice.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].level, applog::Level::WARNING);
    EXPECT_EQ(notes[0].message, "a.dng: OpcodeList1: optional opcode WarpRectilinear skipped: it is not supported");
}

TEST(RawDecoderProgram, DecodingErrorsKeepTheirClassAndText) {
    TempDir dir;
    fx::write_file(dir / "empty.nef", "");
    fx::write_patch_dng(dir / "a.dng", "RGGB");
    // Kept so that the path can be put back below; the override stays in force for later decodes
    // in this process.
    const std::string shipped = quarnel::front().CAMERAS_XML().string();
    // The plug-in's own classes, with the plug-in's own text.
    try {
        read_raw((dir / "empty.nef").string());
        ADD_FAILURE() << "no error";
    } catch (const quarnel::FileIOError& e) {
        const std::string text = e.what();
        // Only the fixed parts of the text are checked: the place before it names a source line,
        // which may change with the library.
        EXPECT_NE(text.find(", line "), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with("File is 0 bytes.")) << text;
    }
    _set_cameras_xml_for_tests((dir / "missing.xml").string());
    const std::string missing = error_of([&] { read_raw((dir / "a.dng").string()); });
    EXPECT_THROW(read_raw((dir / "a.dng").string()), quarnel::CameraMetadataError);
    // Restored before the remaining checks, because the decodes below need the database and the
    // in-process one uses the same setting.
    _set_cameras_xml_for_tests(shipped);
    EXPECT_NE(missing.find("File was not found"), std::string::npos) << missing;
    // With the database back, the image: the fixture's colours, and the same image as
    // the plug-in gives in this process.
    const Decoded there = read_raw((dir / "a.dng").string());
    // Three patches side by side, hence three times the patch width; the size is given as rows,
    // then columns.
    EXPECT_EQ(there.source_size, (SourceSize{fx::PATCH_ROWS, 3 * fx::PATCH_WIDTH}));
    fx::expect_patches(there.image, 1.0, 1e-3f, "through the decoder program");
    const Decoded converted = _convert_raw(*quarnel::decode(dir / "a.dng"), (dir / "a.dng").string(), false);
    EXPECT_EQ(there.source_size, converted.source_size);
    // The largest difference over all samples. Zero means that the trip through the other process
    // changes no value at all, a stricter demand than the tolerance of 1e-3 above.
    EXPECT_EQ(cv::norm(there.image, converted.image, cv::NORM_INF), 0.0);
}
