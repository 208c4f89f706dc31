// The modal choice of which groups of the current frame's settings are copied to every
// other frame. OK is enabled exactly while at least one group is checked.
#pragma once

#include <QDialog>

#include <array>
#include <string>

class QCheckBox;
class QPushButton;

namespace velmora::gui {

struct CopySettingsSelection {
    bool rotation = false;
    bool flip = false;
    bool gate = false;
    bool print_options = false;
    bool cmy_velmora = false;
    bool operator==(const CopySettingsSelection&) const = default;
};

class CopySettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CopySettingsDialog(QWidget* parent = nullptr, const std::string& language_code = "en");

    // The boxes' states now (also after a rejection).
    CopySettingsSelection selected() const;

    QCheckBox* rotation_checkbox = nullptr;
    QCheckBox* flip_checkbox = nullptr;
    QCheckBox* gate_checkbox = nullptr;
    QCheckBox* print_checkbox = nullptr;
    QCheckBox* cmy_checkbox = nullptr;
    QPushButton* ok_button = nullptr;

private:
    void _update_ok_enabled();

    std::array<QCheckBox*, 5> _checkboxes{};
};

}  // namespace velmora::gui
