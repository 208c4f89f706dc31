// The side panel's lens calibration group: camera and lens chosen from the program's
// lensfun database (by hand or from a file's EXIF data), focal length and aperture, the
// one correction switch and the user's named lens presets.
//
// The panel corrects nothing itself. It keeps the choice in one lens correction
// parameters record and announces it with correction_changed; the payload is that record
// itself, which the panel goes on changing in place, so a receiver keeps a copy.
//
// Choosing works top-down: a camera maker lists its models, a model resolves the lensfun
// camera and lists the lens makers offered for it, a lens maker lists its models (and
// picks the only one by itself), a lens model sets focal length and aperture. A list that
// falls back to "-" empties every choice below it; the change that caused it ends with
// one announcement, so receivers never keep correcting with a lens the panel no longer
// shows.
#pragma once

#include <QGroupBox>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "functionalities/lens_correction.h"
#include "functionalities/lens_params.h"
#include "functionalities/lens_presets.h"

class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QVBoxLayout;
struct lfDatabase;
struct lfCamera;
struct lfLens;

namespace velmora::gui {

class IconButton;
class QToggle;

// Item 0 of each camera and lens list: nothing chosen. Never translated.
inline constexpr const char* LENS_PLACEHOLDER = "-";

// The lens database of the panels, shared by every panel of the process: built on the
// first call from the XML files of the program's lensfun folder, or from lensfun's own
// data when the folder holds none. Throws what the build throws and keeps nothing, so
// the next call tries again. GUI thread only.
std::shared_ptr<const lfDatabase> _load_lensfun_db();

// Tests only: the next _load_lensfun_db builds anew (panels keep the database they have).
void reset_lensfun_db_for_tests();

class LensCalibrationPanel : public QGroupBox {
    Q_OBJECT

public:
    static constexpr double DEFAULT_FOCAL_LENGTH = 50.0;
    static constexpr double DEFAULT_APERTURE = 5.6;

    // Fuzzy matching: weights of the maker and model similarities, and the least score
    // a candidate needs.
    static constexpr double MAKER_WEIGHT = 0.4;
    static constexpr double MODEL_WEIGHT = 0.6;
    static constexpr double MATCH_THRESHOLD = 0.5;

    // Maker and model of a matched camera and lens, as the database spells them.
    struct MatchedNames {
        std::string camera_make;
        std::string camera_model;
        std::string lens_make;
        std::string lens_model;
    };
    // What find_best_matching_lens found: nothing, a camera, or a camera with its lens
    // (only then the names).
    struct LensMatch {
        const lfCamera* camera = nullptr;
        const lfLens* lens = nullptr;
        std::optional<MatchedNames> names;
    };

    // Built disabled; the owner enables it with set_enabled. Without a store the panel
    // uses the per-user preset file. A lens database that cannot be built is logged and
    // leaves the four lists empty; a preset file that cannot be read waits for the first
    // enabling to be shown.
    explicit LensCalibrationPanel(QWidget* parent = nullptr, std::string language_code = "en",
                                  std::optional<lens::LensPresetStore> preset_store = std::nullopt);

    const lens::LensCorrectionParams& correction_params() const { return _params; }
    const std::string& language_code() const { return _language_code; }
    const lens::LensPresetStore& preset_store() const { return _preset_store; }
    // None when the lens database could not be built.
    const lfDatabase* db() const { return _db.get(); }
    const lfCamera* current_camera() const { return _current_camera; }
    const std::vector<const lfCamera*>& available_cameras() const { return _available_cameras; }
    const std::map<std::string, std::vector<const lfCamera*>>& available_camera_dict() const {
        return _available_camera_dict;
    }
    const std::vector<const lfLens*>& available_lenses() const { return _available_lenses; }

    // ---- What the owner calls

    // Back to the choice of a new session: "-" everywhere, 50 mm, f/5.6, switch on, no
    // preset selected, and a new default record, announced last. The widgets' own
    // handlers run on the way (and may announce the previous record first); block the
    // panel's signals around the call for silence.
    void reset();
    void update_language(const std::string& language_code);
    // Sets the group box title as given.
    void translate(const QString& title);
    // Enables or disables the whole panel; the first enabling after a failed reading of
    // the presets shows that failure, once.
    void set_enabled(bool enabled);

    // Shows stored parameters (a preset) all at once and announces them once, or throws
    // and leaves the panel exactly as it was: LensPresetError for a record that fails the
    // store's validation, ValueError with the reason for a camera or lens the database or
    // the lists cannot show.
    void set_correction_params(const lens::LensCorrectionParams& params);

    // Seeds the panel from a file's lens data: looks the camera and lens up, selects them
    // and sets focal length and aperture from the file, else from the lens. An incomplete
    // record (no camera maker or model) resets the panel. Never throws; every failure is
    // logged. The widgets' handlers run on the way: block the panel's signals for silence.
    void set_lens_info(const std::optional<lens::LensInfo>& lens_info);
    // Selects a database camera in the camera lists and lists its lenses.
    void update_camera_selection(const lfCamera* camera);
    // Selects a database lens in the lens lists (a maker or model missing from its list is
    // added to it).
    void update_lens_selection(const lfLens* lens);
    // Sets the spin boxes to the values given (a missing or zero value leaves its box) and
    // keeps the values given, unclamped, in the record.
    void set_focal_length_and_aperture(std::optional<double> focal_length,
                                       std::optional<double> aperture);

    // The database camera and lens most similar to the record's names (nothing in the
    // program calls it; the seeding uses lensfun's own searches). Never throws.
    LensMatch find_best_matching_lens(const std::optional<lens::LensInfo>& lens_info) const;
    // 0..1: the shorter text's share of the longer when one contains the other (letter
    // case ignored), else the share of equal characters at equal positions; 0 for an
    // empty text.
    static double _calculate_similarity(const std::string& str1, const std::string& str2);

    // ---- Change handlers: the widgets' slots, also callable directly

    void camera_make_changed(int index);
    void camera_model_changed(int index);
    void lens_make_changed(int index);
    void lens_model_changed(int index);
    // Copies both spin boxes into the record, then options_changed.
    void parameters_changed();
    // Derives the three correction flags and `enabled` and announces the record.
    void options_changed();
    // Announces the record as it is.
    void apply_correction();

    // ---- Filling the lists: each drops the list's choice and never throws

    void populate_camera_makes();
    void populate_camera_models(const std::string& make);
    void populate_lens_makes();
    void populate_lens_models(const std::string& make);

    // ---- The preset buttons' slots

    void save_current_preset();
    void load_selected_preset();
    void delete_selected_preset();

    // ---- Widgets (the owner switches correction_checkbox directly)

    QToggle* correction_checkbox = nullptr;
    QLabel* camera_make_label = nullptr;
    QComboBox* camera_make_combo = nullptr;
    QLabel* camera_model_label = nullptr;
    QComboBox* camera_model_combo = nullptr;
    QLabel* lens_make_label = nullptr;
    QComboBox* lens_make_combo = nullptr;
    QLabel* lens_model_label = nullptr;
    QComboBox* lens_model_combo = nullptr;
    QLabel* focal_length_label = nullptr;
    QDoubleSpinBox* focal_length_spin = nullptr;
    QLabel* aperture_label = nullptr;
    QDoubleSpinBox* aperture_spin = nullptr;
    QFrame* preset_separator = nullptr;
    QComboBox* preset_combo = nullptr;
    IconButton* load_preset_button = nullptr;
    IconButton* save_preset_button = nullptr;
    IconButton* delete_preset_button = nullptr;

signals:
    void correction_changed(const velmora::lens::LensCorrectionParams& params);

private:
    void setup_correction_options();
    void setup_camera_selection();
    void setup_lens_selection();
    void setup_preset_controls();
    // One row of a label and a list whose index changes go to the handler.
    void _add_selection_row(const char* key, QLabel*& label, QComboBox*& combo,
                            void (LensCalibrationPanel::*handler)(int));

    // Runs a change of the choice. Lists falling back to "-" inside it ask for an
    // announcement (_announce_later); the outermost change makes it, once, unless an
    // options_changed already announced the final state.
    template <typename Body>
    void _as_change(Body&& body);
    void _announce_later() { _announce_pending = true; }

    // The database, or ValueError "The lens database is unavailable.".
    const lfDatabase& _database() const;

    void _update_preset_button_labels();
    void _refresh_preset_names(const std::optional<std::string>& select_name = std::nullopt,
                               bool show_errors = true);
    void _update_preset_buttons();
    bool _has_complete_lens_params() const;
    // Logs the error and shows the translated message (with the generic detail, never
    // the error's own text) in a warning box.
    void _show_preset_error(const char* message_key, const std::string& error);
    QString _text(const char* key) const;

    lens::LensCorrectionParams _params;  // documented name: correction_params
    std::string _language_code;
    lens::LensPresetStore _preset_store;
    std::optional<std::string> _pending_preset_error;
    bool _preset_error_shown = false;
    const lfCamera* _current_camera = nullptr;
    std::vector<const lfCamera*> _available_cameras;
    std::map<std::string, std::vector<const lfCamera*>> _available_camera_dict;
    std::vector<const lfLens*> _available_lenses;
    // Documented name: layout (renamed: it would hide QWidget::layout).
    QVBoxLayout* _panel_layout = nullptr;
    std::shared_ptr<const lfDatabase> _db;

    int _change_depth = 0;
    bool _announce_pending = false;
};

}  // namespace velmora::gui
