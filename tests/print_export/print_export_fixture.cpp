/*
 * Opens rolls through the shared main window helper and measures what the window then shows: a
 * picture from window_picture carries the device pixel ratio that image_area_mean uses to find the
 * viewer's area in it.
 */
#include "tests/print_export/print_export_fixture.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "gui_components/image_viewer.h"

namespace print_export_tests {

void open_roll(Window& window, const std::vector<fs::path>& files) {
    main_window_tests::open_files(window, files);
    // A failed ASSERT leaves only this function; the calling test runs on.
    ASSERT_TRUE(window->input_image) << status(*window.app);
}

QImage window_picture(App& app) {
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return app.screen()->grabWindow(app.winId()).toImage();
    return app.grab().toImage();
}

cv::Scalar image_area_mean(const App& app, const QImage& picture) {
    const QWidget* viewport = app.image_viewer->scroll_area->viewport();
    const QRect area(viewport->mapTo(&app, QPoint(viewport->width() / 4, viewport->height() / 4)),
                     QSize(viewport->width() / 2, viewport->height() / 2));
    // Widget coordinates are logical, the picture's are device pixels: at ratio 2 an area starting
    // at (100, 50) is copied from (200, 100).
    const qreal ratio = picture.devicePixelRatio();
    const QImage part = picture
                            .copy(QRect((QPointF(area.topLeft()) * ratio).toPoint(),
                                        (QSizeF(area.size()) * ratio).toSize()))
                            .convertToFormat(QImage::Format_RGB888);
    // The matrix borrows the pixels of part, whose rows are padded to four bytes: 5 RGB pixels
    // take 16 bytes, not 15.
    const cv::Mat pixels(part.height(), part.width(), CV_8UC3, const_cast<uchar*>(part.constBits()),
                         static_cast<std::size_t>(part.bytesPerLine()));
    return cv::mean(pixels);
}

}  // namespace print_export_tests
