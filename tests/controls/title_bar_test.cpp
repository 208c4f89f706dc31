#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "gui_components/title_bar.h"
#include "misc/applog.h"
#include "tests/controls/controls_fixture.h"
#include "tests/support/test_support.h"

using velmora::gui::TitleBar;

namespace controls_tests {
namespace {

// A frameless window whose central container holds the bar, as the main window does.
class Window : public QWidget {
public:
    explicit Window(bool is_mac = false) {
        setWindowFlags(Qt::FramelessWindowHint);
        bar = new TitleBar(this, "en", is_mac);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(bar);
        layout->addStretch();
        setGeometry(200, 150, 1000, 700);
    }
    TitleBar* bar;
    int close_events = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        ++close_events;
        QWidget::closeEvent(event);
    }
};

struct BarFixture {
    Window window;
    TitleBar* bar = window.bar;
    explicit BarFixture(bool is_mac = false) : window(is_mac) { show_and_wait(&window); }

    // The cursor at a global point: the bar receives it at the matching local point.
    QPoint local(QPoint global) const { return bar->mapFromGlobal(global); }
    void press(QPoint global, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(bar, button, Qt::NoModifier, local(global));
    }
    void move(QPoint global) { QTest::mouseMove(bar, local(global)); }
    void release(QPoint global, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseRelease(bar, button, Qt::NoModifier, local(global));
    }
    QPoint title_point() const { return bar->title_label->mapToGlobal(bar->title_label->rect().center()); }
};

TEST(TitleBar, ScreenIs1920x1080) {
    EXPECT_EQ(QApplication::primaryScreen()->geometry(), QRect(0, 0, 1920, 1080));
}

TEST(TitleBar, ButtonOrderFollowsTheOperatingSystem) {
    {
        BarFixture f(true);
        EXPECT_TRUE(f.bar->is_mac);
        EXPECT_LT(f.bar->close_button->x(), f.bar->minimize_button->x());
        EXPECT_LT(f.bar->minimize_button->x(), f.bar->maximize_button->x());
        EXPECT_LT(f.bar->maximize_button->x(), f.bar->title_label->x());
        EXPECT_LT(f.bar->close_button->x(), 40);
    }
    {
        BarFixture f(false);
        EXPECT_LT(f.bar->title_label->x(), f.bar->minimize_button->x());
        EXPECT_LT(f.bar->minimize_button->x(), f.bar->maximize_button->x());
        EXPECT_LT(f.bar->maximize_button->x(), f.bar->close_button->x());
        EXPECT_GT(f.bar->close_button->x(), f.window.width() - 40);
    }
    EXPECT_EQ(TitleBar::platform_is_mac(), QSysInfo::kernelType() == "darwin");
}

TEST(TitleBar, BarAndButtonsHaveTheirSizes) {
    BarFixture f;
    EXPECT_EQ(f.bar->height(), 32);
    EXPECT_EQ(f.bar->width(), f.window.width());
    for (QPushButton* button : {f.bar->close_button, f.bar->minimize_button, f.bar->maximize_button}) {
        EXPECT_EQ(button->size(), QSize(12, 12));
        EXPECT_TRUE(button->text().isEmpty());
    }
    EXPECT_EQ(f.bar->title_label->text(), "Velmora");
}

TEST(TitleBar, CirclesShowTheirNormalHoverAndPressedColours) {
    struct Case {
        const char* name;
        QPushButton* TitleBar::*button;
        const char *normal, *hover, *pressed;
    };
    const Case cases[] = {{"close", &TitleBar::close_button, "#FF5F57", "#FF7369", "#E04941"},
                          {"minimise", &TitleBar::minimize_button, "#FFBD2E", "#FFC44F", "#E0A61D"},
                          {"maximise", &TitleBar::maximize_button, "#28CA42", "#3AD554", "#20B639"}};
    BarFixture f;
    // The cursor comes from elsewhere in the window.
    QTest::mouseMove(f.window.windowHandle(), QPoint(500, 400));
    for (const Case& c : cases) {
        QPushButton* button = f.bar->*c.button;
        const auto centre = [&] { return grab_image(button).pixelColor(6, 6); };
        EXPECT_TRUE(colour_near(centre(), QColor(c.normal))) << c.name;
        // Hover: the cursor enters the circle, through the window system.
        QTest::mouseMove(f.window.windowHandle(), button->mapTo(&f.window, QPoint(6, 6)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return button->underMouse(); }, velmora::testing::EVENT_WAIT_MS))
            << c.name;
        EXPECT_TRUE(colour_near(centre(), QColor(c.hover))) << c.name;
        button->setDown(true);
        EXPECT_TRUE(colour_near(centre(), QColor(c.pressed))) << c.name;
        button->setDown(false);
        QTest::mouseMove(f.window.windowHandle(), QPoint(500, 400));
        // A circle without border: the window shows at its corner.
        EXPECT_TRUE(colour_near(grab_image(button).pixelColor(0, 0),
                                f.window.palette().color(QPalette::Window)))
            << c.name;
    }
}

TEST(TitleBar, MaximiseCircleTogglesAndTheOthersActOnTheWindow) {
    BarFixture f;
    const QRect normal = f.window.geometry();
    QTest::mouseClick(f.bar->maximize_button, Qt::LeftButton);
    EXPECT_TRUE(f.window.isMaximized());
    EXPECT_EQ(f.window.geometry(), QRect(0, 0, 1920, 1080));
    QTest::mouseClick(f.bar->maximize_button, Qt::LeftButton);
    EXPECT_FALSE(f.window.isMaximized());
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.window.geometry() == normal; }, velmora::testing::EVENT_WAIT_MS));

    QTest::mouseClick(f.bar->minimize_button, Qt::LeftButton);
    EXPECT_TRUE(f.window.isMinimized());
    f.window.showNormal();

    QTest::mouseClick(f.bar->close_button, Qt::LeftButton);
    EXPECT_EQ(f.window.close_events, 1);
    EXPECT_FALSE(f.window.isVisible());
}

TEST(TitleBar, MaximisedWindowIsRestoredByTheFirstClick) {
    BarFixture f;
    f.window.showMaximized();
    QTest::mouseClick(f.bar->maximize_button, Qt::LeftButton);
    EXPECT_FALSE(f.window.isMaximized());
}

TEST(TitleBar, TitleShowsTheNameOfAnExistingFileOnly) {
    velmora::testing::TempDir dir;
    std::filesystem::create_directories(dir / "photos" / "roll");
    const auto frame = dir / "photos" / "roll" / "frame_01.tif";
    velmora::testing::write_file(frame, "x");
    const auto markup = dir / "<b>bold.tif";
    velmora::testing::write_file(markup, "x");
    struct Case {
        QString filename;
        QString title;
    };
    const Case cases[] = {
        {QString::fromStdString(frame.string()), "Velmora - frame_01.tif"},
        {"", "Velmora"},
        {QString::fromStdString((dir / "photos" / "roll" / "gone.tif").string()), "Velmora"},
        {QString::fromStdString((dir / "photos" / "roll").string()), "Velmora - roll"},
        {QString::fromStdString(markup.string()), "Velmora - <b>bold.tif"},
    };
    BarFixture f;
    velmora::testing::LogCapture log;
    for (const Case& c : cases) {
        f.bar->update_title_with_filename(c.filename);
        EXPECT_EQ(f.bar->title_label->text(), c.title) << c.filename.toStdString();
    }
    EXPECT_EQ(f.bar->title_label->textFormat(), Qt::PlainText);
    EXPECT_EQ(log.matching("gui_components.title_bar", "Updating title bar with filename: frame_01.tif").size(), 1u);
    EXPECT_EQ(log.matching("gui_components.title_bar", "Resetting title bar to default (no filename)").size(), 2u);

    f.bar->update_title_with_filename(QString::fromStdString(frame.string()));
    f.bar->update_language("de");
    EXPECT_EQ(f.bar->title_label->text(), "Velmora");
    EXPECT_EQ(f.bar->base_title, "Velmora");
}

TEST(TitleBar, LeftDoubleClickOnTheTitleMaximisesAndRestores) {
    BarFixture f;
    const QPoint on_title = f.bar->title_label->rect().center();
    const auto double_click = [&](Qt::MouseButton button) {
        QTest::mouseDClick(f.bar->title_label, button, Qt::NoModifier, on_title);
        QTest::mouseRelease(f.bar->title_label, button, Qt::NoModifier, on_title);
    };
    double_click(Qt::RightButton);
    double_click(Qt::MiddleButton);
    EXPECT_FALSE(f.window.isMaximized());
    double_click(Qt::LeftButton);
    EXPECT_TRUE(f.window.isMaximized());
    double_click(Qt::LeftButton);
    EXPECT_FALSE(f.window.isMaximized());
}

TEST(TitleBar, DoubleClickLeavesNoDragBehind) {
    BarFixture f;
    const QPoint at = f.title_point();
    f.press(at);
    f.release(at);
    QTest::mouseDClick(f.bar, Qt::LeftButton, Qt::NoModifier, f.local(at));
    f.release(at);
    EXPECT_FALSE(f.bar->is_moving);
    EXPECT_FALSE(f.bar->start_pos.has_value());
}

TEST(TitleBar, LeftDragMovesTheWindowByTheCursorsTravel) {
    BarFixture f;
    const QPoint start_window = f.window.pos();
    const QPoint at = f.title_point();
    f.press(at);
    EXPECT_TRUE(f.bar->is_moving);
    f.move(at + QPoint(40, 25));
    EXPECT_EQ(f.window.pos(), start_window + QPoint(40, 25));
    f.move(at + QPoint(-10, 5));
    EXPECT_EQ(f.window.pos(), start_window + QPoint(-10, 5));
    f.release(at + QPoint(-10, 5));
    EXPECT_FALSE(f.bar->is_moving);
    EXPECT_FALSE(f.bar->start_pos.has_value());
    // Moves after the release do nothing.
    QTest::mouseMove(f.bar, f.local(at + QPoint(100, 100)));
    EXPECT_EQ(f.window.pos(), start_window + QPoint(-10, 5));
}

TEST(TitleBar, OtherButtonsAndTheCirclesNeverDragTheWindow) {
    for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        BarFixture f;
        const QPoint start_window = f.window.pos();
        const QPoint at = f.title_point();
        f.press(at, button);
        f.move(at + QPoint(60, 30));
        f.release(at + QPoint(60, 30), button);
        EXPECT_EQ(f.window.pos(), start_window) << button;
    }
    BarFixture f;
    const QPoint start_window = f.window.pos();
    QPushButton* circle = f.bar->maximize_button;
    QTest::mousePress(circle, Qt::LeftButton, Qt::NoModifier, QPoint(6, 6));
    QTest::mouseMove(circle, QPoint(80, 40));
    QTest::mouseRelease(circle, Qt::LeftButton, Qt::NoModifier, QPoint(80, 40));
    EXPECT_EQ(f.window.pos(), start_window);
    EXPECT_FALSE(f.bar->is_moving);
    EXPECT_FALSE(f.window.isMaximized());  // released outside the circle: no click
}

TEST(TitleBar, DraggingAMaximisedWindowRestoresItThenTracksTheCursor) {
    BarFixture f;
    const QSize normal_size = f.window.size();
    f.window.showMaximized();
    ASSERT_TRUE(f.window.isMaximized());
    const QPoint at(1440, 12);  // three quarters across the maximised bar
    f.press(at);
    f.move(at + QPoint(5, 3));
    EXPECT_FALSE(f.window.isMaximized());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.window.size() == normal_size; }, velmora::testing::EVENT_WAIT_MS));
    // The cursor stays over the same share of the restored window's width.
    EXPECT_NEAR(at.x() + 5 - f.window.x(), (at.x() + 5) / 1920.0 * normal_size.width(), 1);
    const QPoint restored = f.window.pos();
    f.move(at + QPoint(25, 13));
    EXPECT_EQ(f.window.pos(), restored + QPoint(20, 10));
    f.move(at + QPoint(-15, 43));
    EXPECT_EQ(f.window.pos(), restored + QPoint(-20, 40));
    f.release(at + QPoint(-15, 43));
}

}  // namespace
}  // namespace controls_tests
