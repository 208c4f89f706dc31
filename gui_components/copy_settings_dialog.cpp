/*
 * Lets the user pick groups of settings with five check boxes and hands the choice out as a plain
 * value. The constructor builds the widgets, and each toggle recomputes whether OK may be pressed.
 * The buttons only end the dialog as accepted or rejected; selected() reads the boxes themselves,
 * so no second copy of the choice can disagree with them.
 */
#include "gui_components/copy_settings_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "gui_components/i18n.h"

namespace velmora::gui {
namespace {

constexpr int ROW_MIN_HEIGHT = 28;

}  // namespace

CopySettingsDialog::CopySettingsDialog(QWidget* parent, const std::string& language_code)
    : QDialog(parent) {
    // Borrows language_code by reference, so it must not outlive the constructor.
    const auto text = [&](const char* key) {
        return QString::fromStdString(i18n::tr(key, language_code));
    };
    setWindowTitle(text("copy_settings_dialog_title"));
    setMinimumWidth(360);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto* prompt = new QLabel(text("copy_settings_select_label"));
    prompt->setWordWrap(true);
    layout->addWidget(prompt);

    // Adds each box to the layout as it is made, so the calls below fix the order on screen.
    const auto make_box = [&](const char* key) {
        auto* box = new QCheckBox(text(key));
        box->setMinimumHeight(ROW_MIN_HEIGHT);
        layout->addWidget(box);
        return box;
    };
    rotation_checkbox = make_box("copy_rotation");
    flip_checkbox = make_box("copy_flip");
    gate_checkbox = make_box("copy_gate");
    print_checkbox = make_box("copy_print_options");
    cmy_checkbox = make_box("copy_cmy_velmora");
    // A box missing from this array would not be connected and could not enable OK.
    _checkboxes = {rotation_checkbox, flip_checkbox, gate_checkbox, print_checkbox, cmy_checkbox};

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    ok_button = new QPushButton(text("ok"));
    ok_button->setMinimumHeight(ROW_MIN_HEIGHT);
    ok_button->setDefault(true);
    // toggled fires only on a change, so the starting state is set by hand.
    ok_button->setEnabled(false);
    auto* cancel_button = new QPushButton(text("cancel"));
    cancel_button->setMinimumHeight(ROW_MIN_HEIGHT);
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    for (QCheckBox* box : _checkboxes)
        connect(box, &QCheckBox::toggled, this, &CopySettingsDialog::_update_ok_enabled);
    connect(ok_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

void CopySettingsDialog::_update_ok_enabled() {
    ok_button->setEnabled(std::any_of(_checkboxes.begin(), _checkboxes.end(),
                                      [](const QCheckBox* box) { return box->isChecked(); }));
}

CopySettingsSelection CopySettingsDialog::selected() const {
    // Filled by position: the order must match the struct's fields, and as all are bool the
    // compiler would not notice a swap.
    return {rotation_checkbox->isChecked(), flip_checkbox->isChecked(), gate_checkbox->isChecked(),
            print_checkbox->isChecked(), cmy_checkbox->isChecked()};
}

}  // namespace velmora::gui
