// The film strip under the viewer: the roll drawn as a strip of film (base, sprocket
// holes, a leader tongue with its edge print, a canister at the right end) with one tile
// per frame, panned by drag and wheel; a click on a tile reports that frame.
//
// Three classes share the layout constants below: FilmStripWidget owns the list model
// (rows, tiles, tooltips, load errors) and turns the user's changes of the current row
// into frame_selected; ThumbnailList draws the film and turns mouse gestures into panning
// or a click; FilmFrameDelegate paints each frame tile with its number. Sizes are logical
// pixels; every pixmap is made at physical size and carries the screen's pixel ratio, so
// the strip draws it one to one. GUI thread only.
#pragma once

#include <QListWidget>
#include <QPixmap>
#include <QPointF>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace velmora::gui {

// ---- Layout constants (logical pixels) and colours

inline constexpr int THUMB_W = 120;       // placeholder and error tile width
inline constexpr int THUMB_H = 80;        // tile band height; thumbnails are made this high
inline constexpr int STRIP_HEIGHT = 130;  // the film's height: every row of the list
inline constexpr int DRAG_THRESHOLD = 6;  // sideways travel beyond which a press pans
inline constexpr int FRAME_GAP = 8;       // space between pictures, inside each frame row
inline constexpr int PERF_PITCH = 16;     // sprocket-hole centres at 16 i + 8
inline constexpr int PERF_W = 10;
inline constexpr int PERF_H = 7;
inline constexpr int PERF_RADIUS = 2;
inline constexpr int BAND_H = 22;      // perforation band at the top and the bottom
inline constexpr int FRAME_TOP = 25;   // film top edge to the tile band
inline constexpr int TONGUE_LEN = 96;  // the leader's half-height tongue
inline constexpr int STEP_W = 28;      // the S-shaped step up to full height
inline constexpr int TIP_RADIUS = 12;  // the tongue's rounded left corners
inline constexpr int CANISTER_W = 84;  // canister picture at the viewport's right edge
inline constexpr int HEAD_LEN = 176;   // leader spacer in front of the first frame
inline constexpr int TAIL_LEN = 96;    // tail spacer after the last frame
inline constexpr const char* FILM_BASE_COLOR = "#1A1A1A";
inline constexpr const char* PERF_COLOR = "#2E2E2E";
inline constexpr const char* EDGE_PRINT_COLOR = "#D98A2B";
inline constexpr const char* TILE_COLOR = "#353535";
inline constexpr const char* CANISTER_PICTURE = "film_canister.png";

// A colour conversion of a display image (the viewer's display colour correction).
using IccConvert = std::function<QImage(const QImage&)>;

// A frame's thumbnail (H x W x 3 floats, display-encoded, nominally 0..1) as a strip
// pixmap: converted to bytes as rgb888_from_float does (NaN 0, clamped, truncated), then
// through icc_convert when given, then smoothly scaled to a physical height of box_h x
// device_pixel_ratio (rounded half to even; width in proportion, rounded likewise; not
// resampled when the height already fits) and tagged with that ratio. An image without
// rows or columns gives a null pixmap. ValueError for a buffer that is not 3-channel
// floats; errors of icc_convert reach the caller.
QPixmap thumbnail_pixmap_from_array(const cv::Mat& rgb_encoded, const IccConvert& icc_convert,
                                    double device_pixel_ratio, int box_h = THUMB_H);

// Width of the frame row that shows the pixmap: its logical width rounded up, plus
// FRAME_GAP (8 for a null pixmap).
int _item_width_for_pixmap(const QPixmap& pixmap);

// The canister picture of the assets folder at its own pixel size and ratio 1, read once
// per process; null (and remembered as such) when the file is missing or unreadable.
QPixmap _canister_pixmap();
// Tests only: the next _canister_pixmap reads the file again.
void reset_canister_cache_for_tests();

// A THUMB_W x THUMB_H tile filled with TILE_COLOR at the ratio (physical size rounded
// half to even), with a white "!" of 32 logical pixels at 70 % opacity for an error.
QPixmap make_frame_tile(bool with_error_mark, double device_pixel_ratio);

// ---- The film list (documented name: _ThumbnailList)

class ThumbnailList : public QListWidget {
    Q_OBJECT

public:
    using QListWidget::QListWidget;

protected:
    // One notch (120) moves the roll by 120 px; away from the user towards the leader.
    void wheelEvent(QWheelEvent* event) override;
    // A left press waits: more than DRAG_THRESHOLD px sideways pans the roll with the
    // pointer, a release before that makes the frame under the pointer current.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The film behind the tiles, the tiles, then the canister over everything.
    void paintEvent(QPaintEvent* event) override;

private:
    void _paint_film(QPainter& painter, int scroll, int width, int height);
    void _paint_leader_print(QPainter& painter, int scroll, int h);
    void _paint_canister();
    void _release_left(QMouseEvent* event);

    std::optional<QPointF> _press_pos;
    int _press_scroll = 0;
    bool _dragging = false;
};

// ---- The frame tile painter (documented name: _FilmFrameDelegate)

class FilmFrameDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Frame rows only (spacers carry no flags and stay unpainted): the tile picture
    // centred in the tile band, a white outline when selected (2 px) or hovered (1 px),
    // and the row number on the lower perforation band.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// ---- The strip

class FilmStripWidget : public QWidget {
    Q_OBJECT

public:
    // icc_convert is kept for the owner's thumbnails; the strip never applies it (the
    // pixmaps it receives are converted already).
    explicit FilmStripWidget(QWidget* parent = nullptr, std::string language_code = "en",
                             IccConvert icc_convert = {});

    // A roll of n placeholder tiles between the leader and the tail (no rows for n <= 0);
    // forgets tooltips, errors and the current row. Emits nothing.
    void set_frame_count(int n);
    // The frame's tile becomes the pixmap; tooltip and remembered error stay.
    void set_thumbnail(int index, const QPixmap& pixmap);
    // The error tile, and the tooltip "frame_failed" over the message, which is
    // remembered for update_language.
    void set_error(int index, const std::string& message);
    // The tooltip becomes the file name, unless the frame has an error.
    void set_filename(int index, const std::string& filename);
    // Makes the frame current and scrolls it into view, its right edge clear of the
    // canister. Emits nothing.
    void set_current(int index);
    // Removes every row and remembered error. Emits nothing.
    void clear();
    // Translates the error tooltips again.
    void update_language(const std::string& language_code);

    // Indexed operations ignore an index outside 0 .. n - 1.

    const std::string& language_code() const { return _language_code; }
    const IccConvert& icc_convert() const { return _icc_convert; }

    ThumbnailList* list_widget = nullptr;

signals:
    // The user made a frame current (0-based index), by click or keyboard.
    void frame_selected(int index);

private:
    void _on_row_changed(int row);
    void _add_spacer(int width);
    QListWidgetItem* _frame_item(int index) const;
    void _set_item_pixmap(QListWidgetItem* item, const QPixmap& pixmap);
    QString _error_tooltip(const std::string& message) const;
    void _invalidate_tiles_if_dpr_changed();
    QPixmap _placeholder_tile();
    QPixmap _error_tile();

    std::string _language_code;
    IccConvert _icc_convert;
    bool _updating = false;
    std::map<int, std::string> _error_messages;
    std::optional<QPixmap> _placeholder_pixmap;
    std::optional<QPixmap> _error_pixmap;
    std::optional<double> _tile_dpr;
};

}  // namespace velmora::gui
