/*
 * Gives the image viewer tests an application, shown viewers with an exact viewport size, bounded
 * waits on the canvas, and a replaceable display profile. The application is set up before the
 * first test runs, since widgets need it. What a test does to a viewer ends up in the renderer's
 * uniform block, which is read back here as raw bytes and turned into numbers to compare.
 */
#include "tests/image_viewer/viewer_fixture.h"

#include <QScrollArea>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <cstring>

#include "compute/widget.h"
#include "gui_components/util.h"
#include "tests/support/test_support.h"

namespace viewer_tests {
namespace {

namespace preview = velmora::compute::preview;

class Environment : public ::testing::Environment {
public:
    void SetUp() override { velmora::testing::set_up_widget_application("test_image_viewer"); }
};

// GoogleTest takes ownership of the pointer, so nothing here deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Copying the bytes avoids reading a float through a pointer of another type or at an unsuitable
// alignment.
float float_at(const velmora::compute::PreviewUniform& block, std::size_t offset) {
    float value;
    std::memcpy(&value, block.data() + offset, sizeof value);
    return value;
}

}  // namespace

void set_viewport_size(ImageViewer& viewer, QSize viewport) {
    const QSize now = viewer.scroll_area->viewport()->size();
    // Adds the missing difference to the outer size, which works because the frame around the
    // viewport stays equally thick. The assertion leaves only this function, so a caller runs on
    // after a failure.
    viewer.resize(viewer.size() + (viewport - now));
    ASSERT_EQ(viewer.scroll_area->viewport()->size(), viewport);
}

std::unique_ptr<ImageViewer> shown_viewer(QSize viewport, const std::string& language) {
    auto viewer = std::make_unique<ImageViewer>(nullptr, language);
    viewer->resize(viewport.width() + 40, viewport.height() + 80);
    velmora::testing::show_and_wait(viewer.get());
    set_viewport_size(*viewer, viewport);
    return viewer;
}

bool next_frame(ImageViewer& viewer) {
    // The spy starts here, so a frame drawn earlier does not count; without a new one the wait
    // ends with false.
    QSignalSpy drawn(viewer.grade_widget, &velmora::compute::GpuCanvas::frame_drawn);
    return drawn.wait(FRAME_WAIT_MS);
}

bool canvas_settled(ImageViewer& viewer) {
    return QTest::qWaitFor([&] { return !viewer.grade_widget->draw_pending(); }, FRAME_WAIT_MS);
}

// The fourth float of each matrix column is skipped: row 1, column 2 lies at OFF_MATRIX + 16 * 2 +
// 4 * 1, 36 bytes in.
CanvasState canvas_state(const ImageViewer& viewer) {
    const velmora::compute::FilmRenderer* renderer = viewer.grade_widget->renderer();
    EXPECT_NE(renderer, nullptr) << "the canvas has no renderer";
    if (!renderer) return {};
    const auto& block = renderer->uniform();
    CanvasState state;
    state.offset = {float_at(block, preview::OFF_UV_OFFSET), float_at(block, preview::OFF_UV_OFFSET + 4)};
    state.scale = {float_at(block, preview::OFF_UV_SCALE), float_at(block, preview::OFF_UV_SCALE + 4)};
    // Stored as three columns of four floats.
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            state.matrix(row, column) = float_at(block, preview::OFF_MATRIX + 16 * column + 4 * row);
    std::uint32_t use_lut;
    std::memcpy(&use_lut, block.data() + preview::OFF_USE_LUT, sizeof use_lut);
    state.table_in_force = use_lut != 0;
    state.overall_brightness = float_at(block, preview::OFF_OVERALL);
    return state;
}

InjectedDisplayProfile::InjectedDisplayProfile(std::optional<QByteArray> bytes)
    : _bytes(std::make_shared<std::optional<QByteArray>>(std::move(bytes))) {
    // The lookup shares ownership of the bytes, so a later set() shows in the next lookup without
    // installing it again.
    velmora::colour::set_display_profile_lookup_for_tests(
        [bytes = _bytes]() -> std::optional<velmora::colour::DisplayProfile> {
            if (!*bytes) return std::nullopt;
            return velmora::colour::DisplayProfile{std::string(velmora::colour::PROFILE_TYPE_DATA),
                                                   **bytes};
        });
}

InjectedDisplayProfile::~InjectedDisplayProfile() {
    velmora::colour::set_display_profile_lookup_for_tests({});
}

void InjectedDisplayProfile::set(std::optional<QByteArray> bytes) { *_bytes = std::move(bytes); }

}  // namespace viewer_tests
