// The strip widget and its pictures: thumbnails, tiles, row widths and the canister.
#include "gui_components/film_strip.h"

#include <QFont>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>

#include <cmath>

#include "gui_components/i18n.h"
#include "gui_components/image_bytes.h"
#include "misc/crash_handler.h"
#include "misc/paths.h"

namespace velmora::gui {
namespace {

constexpr double ERROR_MARK_OPACITY = 0.7;
constexpr int ERROR_MARK_PX = 32;

// The slot is empty before the first read; afterwards it holds the picture, or a null pixmap if
// the read failed.
std::optional<QPixmap>& canister_slot() {
    static std::optional<QPixmap> slot;
    return slot;
}

// Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int rounded(double value) {
    return static_cast<int>(std::lrint(value));
}

// Tooltips go through Qt's rich-text guess: a name that looks like markup is shown as
// the plain text it is.
QString plain_tooltip(const QString& text) {
    // The conversion escapes the markup, and WhiteSpacePre keeps line breaks such as the one
    // inside an error tooltip.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

// Raised for the length of an owner's change, so that the row changes it causes are
// not reported as the user's.
class UpdatingScope {
public:
    explicit UpdatingScope(bool& flag) : _flag(flag) { _flag = true; }
    // Sets false rather than the earlier value, so scopes on one flag must not be nested: the end
    // of the inner one would let the outer one's row changes be reported.
    ~UpdatingScope() { _flag = false; }
    UpdatingScope(const UpdatingScope&) = delete;
    UpdatingScope& operator=(const UpdatingScope&) = delete;

private:
    bool& _flag;
};

}  // namespace

// ---- Pictures -----------------------------------------------------------------------

QPixmap thumbnail_pixmap_from_array(const cv::Mat& rgb_encoded, const IccConvert& icc_convert,
                                    double device_pixel_ratio, int box_h) {
    QImage image = rgb888_from_float(rgb_encoded);
    if (image.isNull()) return {};
    // Colours are converted at the source resolution, before any scaling.
    if (icc_convert) image = icc_convert(image);
    // The conversion may return a null image too, and the height is a divisor below.
    if (image.isNull()) return {};
    QPixmap pixmap = QPixmap::fromImage(image);
    // With box_h 80 and ratio 1.5 the target height is 120, so a 1500 x 1000 picture becomes 180 x
    // 120 physical pixels, shown as 120 x 80 logical ones. The lower limit of 1 keeps a very
    // narrow picture from being scaled to no width: 3 x 2000 would give 0.18, rounded to 0.
    const int target_h = rounded(box_h * device_pixel_ratio);
    if (target_h != pixmap.height()) {
        const int target_w =
            std::max(1, rounded(static_cast<double>(pixmap.width()) * target_h / pixmap.height()));
        pixmap = pixmap.scaled(target_w, target_h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    pixmap.setDevicePixelRatio(device_pixel_ratio);
    return pixmap;
}

int _item_width_for_pixmap(const QPixmap& pixmap) {
    // Rounded up so that the picture never takes from the gap: 181 pixels at ratio 1.5 are 120.67
    // logical, which gives 121 + 8 = 129.
    return static_cast<int>(std::ceil(pixmap.deviceIndependentSize().width())) + FRAME_GAP;
}

QPixmap _canister_pixmap() {
    std::optional<QPixmap>& slot = canister_slot();
    // A failed read is remembered too: the file is tried once per process.
    if (!slot)
        slot = QPixmap(QString::fromStdString((paths::assets_dir() / CANISTER_PICTURE).string()));
    return *slot;
}

void reset_canister_cache_for_tests() {
    canister_slot().reset();
}

QPixmap make_frame_tile(bool with_error_mark, double device_pixel_ratio) {
    QPixmap tile(rounded(THUMB_W * device_pixel_ratio), rounded(THUMB_H * device_pixel_ratio));
    tile.fill(QColor(TILE_COLOR));
    if (with_error_mark) {
        // Painted in device pixels, before the ratio is set.
        QPainter painter(&tile);
        painter.setOpacity(ERROR_MARK_OPACITY);
        painter.setPen(QColor(255, 255, 255));
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(rounded(ERROR_MARK_PX * device_pixel_ratio));
        painter.setFont(font);
        painter.drawText(tile.rect(), Qt::AlignCenter, QStringLiteral("!"));
    }
    tile.setDevicePixelRatio(device_pixel_ratio);
    return tile;
}

// ---- The strip ----------------------------------------------------------------------

FilmStripWidget::FilmStripWidget(QWidget* parent, std::string language_code, IccConvert icc_convert)
    : QWidget(parent),
      _language_code(std::move(language_code)),
      _icc_convert(std::move(icc_convert)) {
    auto* layout = new QHBoxLayout(this);
    const QMargins margins = layout->contentsMargins();
    layout->setContentsMargins(margins.left(), 0, margins.right(), margins.bottom());
    layout->setSpacing(0);
    // The bottom margin stays as a gap under the film.
    setFixedHeight(STRIP_HEIGHT + margins.bottom());

    list_widget = new ThumbnailList();
    list_widget->setFlow(QListView::LeftToRight);
    list_widget->setWrapping(false);
    list_widget->setViewMode(QListView::IconMode);
    list_widget->setMovement(QListView::Static);
    list_widget->setResizeMode(QListView::Adjust);
    list_widget->setSelectionMode(QAbstractItemView::SingleSelection);
    // The bar's value has to count pixels, because set_current adds a pixel overlap to it. The bar
    // keeps working as the scroll position although it is hidden.
    list_widget->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_widget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_widget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_widget->setFrameShape(QFrame::NoFrame);
    list_widget->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; border: none; }"));
    list_widget->setMouseTracking(true);
    list_widget->setItemDelegate(new FilmFrameDelegate(list_widget));
    connect(list_widget, &QListWidget::currentRowChanged, this, &FilmStripWidget::_on_row_changed);
    layout->addWidget(list_widget, 1);
    update_language(_language_code);
}

void FilmStripWidget::_on_row_changed(int row) {
    // An exception from a receiver of frame_selected must not travel back through Qt's event
    // handling, so it ends here.
    try {
        if (_updating) return;
        // The first and last rows are spacers. A roll of 3 frames has 5 rows, of which rows 1 to 3
        // are reported as frames 0 to 2; the row -1 of an empty list fails the test as well.
        if (row >= 1 && row <= list_widget->count() - 2) emit frame_selected(row - 1);
    } catch (...) {
        crash::handle_exception(std::current_exception());
    }
}

void FilmStripWidget::set_frame_count(int n) {
    // Raised before clear(), which can itself change the current row.
    UpdatingScope updating(_updating);
    list_widget->clear();
    _error_messages.clear();
    if (n <= 0) return;
    // One placeholder and one row width serve every frame of the new roll.
    const QPixmap placeholder = _placeholder_tile();
    const int width = _item_width_for_pixmap(placeholder);
    // The head spacer takes row 0, so frame i sits at row i + 1, and with the tail there are n + 2
    // rows. _frame_item, _on_row_changed and set_current all count on this layout.
    _add_spacer(HEAD_LEN);
    for (int i = 0; i < n; ++i) {
        auto* item = new QListWidgetItem();
        item->setData(Qt::UserRole, placeholder);
        item->setSizeHint(QSize(width, STRIP_HEIGHT));
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        list_widget->addItem(item);
    }
    _add_spacer(TAIL_LEN);
}

void FilmStripWidget::_add_spacer(int width) {
    auto* item = new QListWidgetItem();
    // Without flags the row is neither enabled nor selectable, so the user cannot pick a spacer as
    // a frame.
    item->setFlags(Qt::NoItemFlags);
    item->setSizeHint(QSize(width, STRIP_HEIGHT));
    list_widget->addItem(item);
}

QListWidgetItem* FilmStripWidget::_frame_item(int index) const {
    // An empty list gives -2 here, so every index is refused and the callers, which test for null,
    // do nothing.
    const int frames = list_widget->count() - 2;
    if (index < 0 || index >= frames) return nullptr;
    return list_widget->item(index + 1);
}

void FilmStripWidget::_set_item_pixmap(QListWidgetItem* item, const QPixmap& pixmap) {
    item->setData(Qt::UserRole, pixmap);
    const int width = _item_width_for_pixmap(pixmap);
    // With the same width no other row moves, and laying out the whole list again is spared.
    if (width == item->sizeHint().width()) return;
    item->setSizeHint(QSize(width, STRIP_HEIGHT));
    // The rows to its right move at once.
    list_widget->doItemsLayout();
}

void FilmStripWidget::set_thumbnail(int index, const QPixmap& pixmap) {
    if (QListWidgetItem* item = _frame_item(index)) _set_item_pixmap(item, pixmap);
}

QString FilmStripWidget::_error_tooltip(const std::string& message) const {
    return plain_tooltip(
        QString::fromStdString(i18n::tr("frame_failed", _language_code) + "\n" +
                               i18n::message_text(message, _language_code)));
}

void FilmStripWidget::set_error(int index, const std::string& message) {
    QListWidgetItem* item = _frame_item(index);
    if (!item) return;
    // Stored only after the index has proved valid. The message is kept as it came, not as the
    // finished tooltip, so that update_language can build the text again in another language.
    _error_messages[index] = message;
    _set_item_pixmap(item, _error_tile());
    item->setToolTip(_error_tooltip(message));
}

void FilmStripWidget::set_filename(int index, const std::string& filename) {
    QListWidgetItem* item = _frame_item(index);
    // Name and error may arrive in either order: a later error replaces the name's tooltip, and a
    // later name is ignored here.
    if (!item || _error_messages.contains(index)) return;
    item->setToolTip(plain_tooltip(QString::fromStdString(filename)));
}

void FilmStripWidget::set_current(int index) {
    QListWidgetItem* item = _frame_item(index);
    if (!item) return;
    // setCurrentRow emits currentRowChanged, which would otherwise be reported as the user's
    // choice.
    UpdatingScope updating(_updating);
    list_widget->setCurrentRow(index + 1);
    list_widget->scrollToItem(item, QAbstractItemView::EnsureVisible);
    // Only the right edge is held against the canister; EnsureVisible brought in a frame
    // that lay to the left.
    const QRect rect = list_widget->visualItemRect(item);
    // Measured after scrollToItem, since the item's rectangle is relative to the viewport and
    // moves with the scrolling. In a viewport 800 wide the limit is 800 - 84 = 716; a right edge
    // at 760 overlaps by 44, and the roll moves on by 44. The tail spacer is wider than the
    // canister (96 against 84), which leaves the last frame room to clear it.
    const int overlap = rect.right() - (list_widget->viewport()->width() - CANISTER_W);
    if (overlap > 0) {
        QScrollBar* bar = list_widget->horizontalScrollBar();
        bar->setValue(bar->value() + overlap);
    }
}

void FilmStripWidget::clear() {
    UpdatingScope updating(_updating);
    list_widget->clear();
    // The messages are keyed by frame index, so left behind they would attach to the frames of the
    // next roll.
    _error_messages.clear();
}

void FilmStripWidget::update_language(const std::string& language_code) {
    // Set first, because _error_tooltip reads the member. File-name tooltips hold no translated
    // text and are left alone.
    _language_code = language_code;
    for (const auto& [index, message] : _error_messages)
        if (QListWidgetItem* item = _frame_item(index)) item->setToolTip(_error_tooltip(message));
}

// Drops both cached tiles when the widget's pixel ratio differs from the one they were made for,
// as after a move to another screen. Afterwards _tile_dpr always holds a value, so the two tile
// methods must call this before they dereference it.
void FilmStripWidget::_invalidate_tiles_if_dpr_changed() {
    const double dpr = devicePixelRatioF();
    if (_tile_dpr && *_tile_dpr == dpr) return;
    _tile_dpr = dpr;
    _placeholder_pixmap.reset();
    _error_pixmap.reset();
}

QPixmap FilmStripWidget::_placeholder_tile() {
    _invalidate_tiles_if_dpr_changed();
    if (!_placeholder_pixmap) _placeholder_pixmap = make_frame_tile(false, *_tile_dpr);
    return *_placeholder_pixmap;
}

QPixmap FilmStripWidget::_error_tile() {
    _invalidate_tiles_if_dpr_changed();
    // Made on first need, then shared by every failed frame until the ratio changes.
    if (!_error_pixmap) _error_pixmap = make_frame_tile(true, *_tile_dpr);
    return *_error_pixmap;
}

}  // namespace velmora::gui
