// The frameless main window's title bar: three circular window buttons (close, minimise,
// maximise/restore), the application title with the name of the file on show, dragging
// the window with the left button and a left double-click that maximises or restores it.
// It has no signals: it acts on the window it was built for.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace velmora::gui {

// One of the circular window buttons, in its colours, unconnected; the import window's
// own bar uses them too.
enum class WindowButton { Close, Minimize, Maximize };
QPushButton* make_window_button(WindowButton kind);

class TitleBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int HEIGHT = 32;

    // True on macOS, where the buttons stand at the left.
    static bool platform_is_mac();

    // `window` is the window the bar controls; it also becomes the bar's Qt parent until a
    // layout takes the bar. is_mac chooses the button order (macOS: close, minimise,
    // maximise at the left; elsewhere minimise, maximise, close at the right).
    explicit TitleBar(QWidget* window, const std::string& language_code = "en",
                      bool is_mac = platform_is_mac());

    // Restores a maximised window, maximises any other.
    void toggle_maximize();
    // Shows the bare application title in the language; a file name disappears.
    void update_language(const std::string& language_code);
    // "Velmora - <file name>" when the path names something that exists, else "Velmora".
    // An empty text means no file.
    void update_title_with_filename(const QString& filename);

    // Documented name: parent (renamed: it would hide QObject::parent). Stays the window
    // given at construction when the bar's Qt parent changes.
    QWidget* const controlled_window;
    const bool is_mac;
    QPushButton* close_button = nullptr;
    QPushButton* minimize_button = nullptr;
    QPushButton* maximize_button = nullptr;
    QLabel* title_label = nullptr;
    QString base_title;
    // Drag anchor in global coordinates; set only while a left-button drag is under way.
    std::optional<QPoint> start_pos;
    bool is_moving = false;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

}  // namespace velmora::gui
