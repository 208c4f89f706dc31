/*
 * Builds the progress and question dialogs of whole-session runs and turns the user's answer into
 * a flag or a number. For the progress dialogs the caller sets the total first and then reports
 * each step, which moves the bar and rewrites the label. Cancelling an export only raises a flag,
 * and the caller has to act on it. The roll dialog uses the text of its combo box both to
 * preselect an inset and to read the choice back.
 */
#include "gui_components/batch_results_dialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "gui_components/i18n.h"
#include "misc/paths.h"

namespace velmora::gui {
namespace {

constexpr int PROGRESS_MIN_WIDTH = 360;
constexpr int ROLL_MIN_WIDTH = 420;
constexpr int ROLL_PICTURE_HEIGHT = 48;
const char* const ROLL_PICTURE = "roll.png";
// These texts are also the data: the constructor looks an item up by its text and selected_inset()
// parses it. A new choice must therefore be a whole number followed by a percent sign.
const QStringList INSET_CHOICES = {"0%", "5%", "10%", "15%", "25%"};

QString text_of(const char* key, const std::string& language_code) {
    return QString::fromStdString(i18n::tr(key, language_code));
}

// The current count fills the first place of the translated text and the total the second, as in 3
// and 12 for the third of twelve.
QString n_of_m(const char* key, const std::string& language_code, int current, int total) {
    return QString::fromStdString(i18n::fill_numbered(
        i18n::tr(key, language_code), {std::to_string(current), std::to_string(total)}));
}

// Passing the dialog installs the layout on it. Widgets added later become the dialog's children
// and are deleted with it, which is why they are created without a parent.
QVBoxLayout* dialog_layout(QDialog* dialog) {
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    return layout;
}

// A title bar without a close button where the platform honours the request.
void drop_close_button(QDialog* dialog) {
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowCloseButtonHint);
}

// With a total of 0 the range is 0 to 0, which Qt shows as a busy indicator instead of a
// percentage.
void set_progress_total(QProgressBar* bar, int total) {
    bar->setMaximum(total);
    bar->setValue(0);
}

}  // namespace

BatchResultsDialog::BatchResultsDialog(QWidget* parent, std::string language_code)
    : QDialog(parent), _language_code(std::move(language_code)) {
    setWindowTitle(text_of("analysis", _language_code));
    setMinimumWidth(PROGRESS_MIN_WIDTH);
    drop_close_button(this);
    auto* layout = dialog_layout(this);
    progress_label = new QLabel(text_of("analyzing_images", _language_code));
    progress_bar = new QProgressBar();
    layout->addWidget(progress_label);
    layout->addWidget(progress_bar);
}

void BatchResultsDialog::set_total(int total) { set_progress_total(progress_bar, total); }

// QProgressBar ignores a value outside its range, so without set_total() the bar would stop
// following at its default maximum of 100. The label uses the `total` passed here, whatever the
// bar's maximum is.
void BatchResultsDialog::on_progress(int current, int total) {
    progress_bar->setValue(current);
    progress_label->setText(n_of_m("analyzing_n_of_m", _language_code, current, total));
}

void BatchResultsDialog::on_finished() { accept(); }

ExportProgressDialog::ExportProgressDialog(QWidget* parent, std::string language_code)
    : QDialog(parent), _language_code(std::move(language_code)) {
    setWindowTitle(text_of("export_all", _language_code));
    setMinimumWidth(PROGRESS_MIN_WIDTH);
    setModal(true);
    drop_close_button(this);
    auto* layout = dialog_layout(this);
    // Shows 0 of 0 until the first on_progress(), as set_total() changes only the bar.
    progress_label = new QLabel(n_of_m("exporting_n_of_m", _language_code, 0, 0));
    progress_bar = new QProgressBar();
    layout->addWidget(progress_label);
    layout->addWidget(progress_bar);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel_button = new QPushButton(text_of("cancel", _language_code));
    cancel_button->setMinimumHeight(28);
    // The click does not close the dialog; it stays up until the caller closes it or the user
    // rejects it.
    connect(cancel_button, &QPushButton::clicked, this, &ExportProgressDialog::_cancel);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);
    // Escape, reject() and closing the shown dialog all reject it.
    connect(this, &QDialog::rejected, this, &ExportProgressDialog::_cancel);
}

void ExportProgressDialog::set_total(int total) { set_progress_total(progress_bar, total); }

void ExportProgressDialog::on_progress(int current, int total) {
    progress_bar->setValue(current);
    progress_label->setText(n_of_m("exporting_n_of_m", _language_code, current, total));
    // update() would wait for the event loop, while this paints before returning. It delivers no
    // input, though: a Cancel click reaches _cancel() only when events are processed.
    repaint();
}

void ExportProgressDialog::_cancel() { cancelled = true; }

RollAnalysisDialog::RollAnalysisDialog(QWidget* parent, const std::string& language_code,
                                       double inset)
    : QDialog(parent) {
    setWindowTitle(text_of("roll_analysis_title", language_code));
    setMinimumWidth(ROLL_MIN_WIDTH);
    setModal(true);
    auto* layout = dialog_layout(this);

    // A missing or unreadable picture leaves its row out.
    const QString picture_path =
        QString::fromStdString((paths::assets_dir() / ROLL_PICTURE).string());
    if (QFileInfo::exists(picture_path)) {
        const QPixmap picture(picture_path);
        if (!picture.isNull()) {
            auto* picture_label = new QLabel();
            picture_label->setPixmap(
                picture.scaledToHeight(ROLL_PICTURE_HEIGHT, Qt::SmoothTransformation));
            picture_label->setAlignment(Qt::AlignCenter);
            layout->addWidget(picture_label);
        }
    }

    auto* question = new QLabel(text_of("roll_analysis_question", language_code));
    question->setWordWrap(true);
    layout->addWidget(question);

    auto* inset_row = new QHBoxLayout();
    inset_row->addWidget(new QLabel(text_of("inset", language_code)));
    inset_combo = new QComboBox();
    inset_combo->addItems(INSET_CHOICES);
    inset_row->addWidget(inset_combo);
    inset_row->addStretch();
    layout->addLayout(inset_row);
    // The integer part selects the item; NaN counts as 0 and the clamp keeps the
    // conversion in range without changing which item matches.
    const double whole = std::trunc(std::clamp(std::isnan(inset) ? 0.0 : inset, -1.0, 101.0));
    // A preset of 10.9 becomes 10 and selects "10%". One of 7 gives "7%", which matches no item,
    // and a combo box that cannot be edited then keeps its first item, "0%". The same happens for
    // 250, clamped to 101.
    inset_combo->setCurrentText(QString::number(static_cast<int>(whole)) + QLatin1Char('%'));

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* confirm_button = new QPushButton(text_of("confirm", language_code));
    // Enter confirms the preselected inset without a click.
    confirm_button->setDefault(true);
    connect(confirm_button, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel_button = new QPushButton(text_of("cancel", language_code));
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(confirm_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);
}

double RollAnalysisDialog::selected_inset() const {
    QString text = inset_combo->currentText();
    while (text.startsWith(QLatin1Char('%'))) text.remove(0, 1);
    while (text.endsWith(QLatin1Char('%'))) text.chop(1);
    return text.toDouble();
}

}  // namespace velmora::gui
