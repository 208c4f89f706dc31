/*
 * Builds one row per entry of METADATA_ROWS and keeps each value label in a map under its record
 * key. Later calls reach the two halves of a row differently: update_metadata finds values by key,
 * while update_language finds captions by position. The layout must therefore hold these rows
 * alone, in table order.
 */
#include "gui_components/metadata_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "gui_components/i18n.h"

namespace velmora::gui {
namespace {

constexpr int CAPTION_WIDTH = 120;

}  // namespace

MetadataPanel::MetadataPanel(QWidget* parent, std::string language_code)
    : QGroupBox(parent), _language_code(std::move(language_code)) {
    setTitle(QString::fromStdString(i18n::tr("image_metadata", _language_code)));
    _rows_layout = new QVBoxLayout(this);
    _rows_layout->setSpacing(10);
    _rows_layout->setContentsMargins(15, 15, 15, 15);
    for (const MetadataRow& row : METADATA_ROWS) {
        auto* row_layout = new QHBoxLayout;
        row_layout->setSpacing(5);
        auto* caption = new QLabel(_caption(row.caption_key));
        caption->setTextFormat(Qt::PlainText);
        // One fixed width for each caption makes the values start in a straight column.
        caption->setFixedWidth(CAPTION_WIDTH);
        row_layout->addWidget(caption);
        // Values come from files: never read as markup.
        auto* value = new QLabel(QString::fromLatin1(METADATA_NO_IMAGE));
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        row_layout->addWidget(value);
        metadata_labels[row.record_key] = value;
        // Joining the installed layout also gives both labels this group box as parent, which then
        // owns and deletes them.
        _rows_layout->addLayout(row_layout);
    }
}

QString MetadataPanel::_caption(const char* caption_key) const {
    return QString::fromStdString(i18n::tr(caption_key, _language_code) + ":");
}

void MetadataPanel::update_metadata(const Metadata& metadata) {
    for (const auto& [key, value] : metadata) {
        const auto label = metadata_labels.find(key);
        if (label == metadata_labels.end()) continue;
        // A missing value and an empty text look the same to the user; a record without the key
        // leaves the old text standing.
        label->second->setText(value && !value->empty()
                                   ? QString::fromStdString(*value)
                                   : QString::fromLatin1(METADATA_NOT_AVAILABLE));
    }
}

void MetadataPanel::update_language(const std::string& language_code) {
    // Stored first, because _caption reads the language from this member.
    _language_code = language_code;
    setTitle(QString::fromStdString(i18n::tr("image_metadata", _language_code)));
    // Row i of the layout is row i of the table; its first widget is the caption.
    for (int i = 0; i < _rows_layout->count() && i < static_cast<int>(METADATA_ROWS.size()); ++i) {
        QLayout* row = _rows_layout->itemAt(i)->layout();
        // An item that is not a layout yields null here and is passed over.
        if (!row || row->count() == 0) continue;
        if (auto* caption = qobject_cast<QLabel*>(row->itemAt(0)->widget()))
            caption->setText(_caption(METADATA_ROWS[i].caption_key));
    }
}

}  // namespace velmora::gui
