// The modal dialogs of runs over a whole session: the analysis progress (no button; Escape
// abandons the analysis), the export progress (Cancel sets `cancelled`, which the export
// loop polls) and the roll-analysis question with its inset choice.
//
// Texts are looked up once, in the language given at construction.
#pragma once

#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QProgressBar;

namespace velmora::gui {

class BatchResultsDialog : public QDialog {
    Q_OBJECT
public:
    explicit BatchResultsDialog(QWidget* parent = nullptr, std::string language_code = "en");

    // Bar range 0..total, value 0; the text stays.
    void set_total(int total);
    // Bar at `current` (its maximum is not touched), text "Analyzing image current / total…".
    void on_progress(int current, int total);
    // Accepts the dialog, ending a running exec.
    void on_finished();

    QLabel* progress_label = nullptr;
    QProgressBar* progress_bar = nullptr;

private:
    const std::string _language_code;
};

class ExportProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExportProgressDialog(QWidget* parent = nullptr, std::string language_code = "en");

    void set_total(int total);
    // As for the analysis, with "Exporting image current / total…", then repaints at once:
    // between two steps the GUI thread is busy writing a file.
    void on_progress(int current, int total);

    // Becomes true at the first Cancel click or rejection (Escape, reject, close of the
    // shown dialog) and stays true. Read it before closing the dialog.
    bool cancelled = false;
    QLabel* progress_label = nullptr;
    QProgressBar* progress_bar = nullptr;

private:
    void _cancel();

    const std::string _language_code;
};

class RollAnalysisDialog : public QDialog {
    Q_OBJECT
public:
    // The inset preset is a percentage; its integer part selects the matching item
    // ("0%" when none matches). "roll.png" of the assets folder shows above the question
    // when it loads.
    explicit RollAnalysisDialog(QWidget* parent = nullptr, const std::string& language_code = "en",
                                double inset = 5.0);

    // The chosen inset in percent: 0, 5, 10, 15 or 25.
    double selected_inset() const;

    QComboBox* inset_combo = nullptr;
};

}  // namespace velmora::gui
