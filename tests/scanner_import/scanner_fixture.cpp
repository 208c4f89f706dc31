/*
 * Prepares what the scanner import tests run on and reads back what they produce. A global test
 * environment sets up the widget application before the first test, which the window and canvas
 * helpers depend on. Sheets go to disk as files, windows open them by path, and frame files return
 * as plain structs whose pixels can be compared.
 */
#include "tests/scanner_import/scanner_fixture.h"

#include <QScrollArea>
#include <QtTest/QTest>

#include <tiffio.h>

#include <stdexcept>

namespace scanner_tests {
namespace {

class Environment : public ::testing::Environment {
public:
    void SetUp() override { velmora::testing::set_up_widget_application("test_scanner_import"); }
};

// Registered during static initialisation, before the tests start. GoogleTest takes ownership of
// the object, so nothing here deletes it; the variable exists only to make the call happen.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

cv::Mat plain_image(int rows, int cols, cv::Scalar rgb) {
    return cv::Mat(rows, cols, CV_32FC3, rgb);
}

void write_plain_sheet(const fs::path& path, int rows, int cols, cv::Scalar rgb) {
    write_sheet(path, plain_image(rows, cols, rgb));
}

std::unique_ptr<ScannerImportWindow> open_window(const std::vector<fs::path>& sheets,
                                                 bool headless, const std::string& language) {
    std::vector<std::string> paths;
    for (const fs::path& p : sheets) paths.push_back(p.string());
    // Declared outside the if so that the setting lasts until the window has been constructed: the
    // return value is built before locals are destroyed.
    std::optional<velmora::testing::ScopedEnv> platform;
    if (headless) platform.emplace("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<ScannerImportWindow>(nullptr, language, paths);
}

void set_viewport_size(SheetCanvas& canvas, QSize viewport) {
    const QSize now = canvas.scroll_area->viewport()->size();
    // Resizes by the difference, so whatever surrounds the viewport keeps its size. If the
    // viewport is 10 pixels too tall, the canvas shrinks by 10.
    canvas.resize(canvas.size() + (viewport - now));
    ASSERT_EQ(canvas.scroll_area->viewport()->size(), viewport);
}

std::unique_ptr<SheetCanvas> shown_canvas(QSize viewport) {
    auto canvas = std::make_unique<SheetCanvas>();
    // The extra height is only a first estimate; the exact size is set once the canvas is shown
    // and laid out.
    canvas->resize(viewport.width(), viewport.height() + 60);
    velmora::testing::show_and_wait(canvas.get());
    set_viewport_size(*canvas, viewport);
    return canvas;
}

QPixmap blank_pixmap(int width, int height) {
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::gray);
    return pixmap;
}

TiffFrame read_frame(const fs::path& path) {
    // The deleter closes the file on every way out, including the throws, and is not called for a
    // null handle.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!tif) throw std::runtime_error("cannot read " + path.string());
    TIFF* t = tif.get();
    TiffFrame frame;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &frame.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &frame.height);
    // The defaulted calls supply the TIFF default when a tag is absent; with the plain calls the
    // field keeps its zero.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &frame.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &frame.samples);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &frame.photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &frame.compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &frame.planar);
    std::uint32_t icc_size = 0;
    void* icc = nullptr;
    frame.has_icc = TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_size, &icc) == 1;
    // Other formats return with their tags but empty data, so at() must not be used on them.
    if (frame.bits != 16 || frame.samples != 3) return frame;
    // Widening before the multiplication keeps the product from wrapping at 32 bits.
    frame.data.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
    for (std::uint32_t r = 0; r < frame.height; ++r)
        if (TIFFReadScanline(t, frame.data.data() + static_cast<std::size_t>(r) * frame.width * 3, r) != 1)
            throw std::runtime_error("cannot read a row of " + path.string());
    return frame;
}

std::vector<std::string> names_of(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (const std::string& p : paths) names.push_back(fs::path(p).filename().string());
    return names;
}

void expect_boxes(const BoxList& actual, const BoxList& expected) {
    // Stops here when the counts differ, so the loop cannot index past the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("box " + std::to_string(i));
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-12);
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-12);
        EXPECT_NEAR(actual[i].width, expected[i].width, 1e-12);
        EXPECT_NEAR(actual[i].height, expected[i].height, 1e-12);
    }
}

}  // namespace scanner_tests
