// A titled box of seven facts about an image (dimensions, channels, format, creation
// date, exposure, camera, lens), each a caption and a value. It shows what it is given:
// nothing in the program builds its record yet, and the main window does not show it.
#pragma once

#include <QGroupBox>

#include <array>
#include <map>
#include <optional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace velmora::gui {

// Value texts, English in every language.
inline constexpr const char* METADATA_NO_IMAGE = "No image loaded";
inline constexpr const char* METADATA_NOT_AVAILABLE = "Not available";

struct MetadataRow {
    const char* record_key;
    const char* caption_key;
};
// Top to bottom.
inline constexpr std::array<MetadataRow, 7> METADATA_ROWS{{
    {"dimensions", "image_dimensions"},
    {"channels", "image_channels"},
    {"format", "image_format"},
    {"creation_date", "creation_date"},
    {"exposure", "exposure_params"},
    {"camera", "camera_model"},
    {"lens", "lens_model"},
}};

class MetadataPanel : public QGroupBox {
    Q_OBJECT

public:
    // Record key to value text; none (or an empty text) shows "Not available".
    using Metadata = std::map<std::string, std::optional<std::string>>;

    explicit MetadataPanel(QWidget* parent = nullptr, std::string language_code = "en");

    // Rows the record names get its values, shown as plain text; other rows and
    // unknown keys are left alone.
    void update_metadata(const Metadata& metadata);
    // Title and captions in the language; values stay.
    void update_language(const std::string& language_code);

    const std::string& language_code() const { return _language_code; }

    // Record key to the row's value label.
    std::map<std::string, QLabel*> metadata_labels;

private:
    QString _caption(const char* caption_key) const;

    std::string _language_code;
    QVBoxLayout* _rows_layout = nullptr;  // documented name: layout (would hide QWidget::layout)
};

}  // namespace velmora::gui
