/*
 * Turns a choice of camera, lens, focal length and aperture into one record, _params, and
 * announces it with correction_changed. Choices cascade through the handlers: a camera make fills
 * the camera models, a camera model finds the lenses and fills their makers, a lens maker fills
 * the lens models, and a lens model sets the number boxes. Data from a file runs through the same
 * handlers, while a saved record is checked first and then shown with signals blocked. Camera and
 * lens pointers belong to the lensfun database, which _db has to keep alive.
 */
#include "gui_components/lens_calibration_panel.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include <lensfun.h>

#include "functionalities/lensfun_db.h"
#include "gui_components/i18n.h"
#include "gui_components/icon_button.h"
#include "gui_components/qtoggle.h"
#include "gui_components/wheel_passthrough.h"
#include "misc/applog.h"
#include "misc/crash_handler.h"
#include "misc/errors.h"
#include "misc/paths.h"

namespace velmora::gui {

namespace {

const applog::Logger logger("gui_components.lens_calibration_panel");

// Panels share one loaded database through this pointer. A panel holds its own share, so resetting
// the cache does not invalidate the records a live panel points to.
std::shared_ptr<const lfDatabase> _DB_CACHE;

constexpr int LABEL_WIDTH = 140;
constexpr int COMBO_WIDTH = 200;
constexpr int ROW_MIN_HEIGHT = 28;
constexpr int ROW_SPACING = 5;
constexpr int PRESET_BUTTON_SIZE = 32;
constexpr int PRESET_ICON_SIZE = 24;
constexpr int SEPARATOR_WIDTH = 240;

QString qs(const std::string& text) { return QString::fromStdString(text); }

const char* yes_no(bool value) { return value ? "True" : "False"; }

std::string maker_of(const lfCamera* camera) { return lens::lensfun_name(camera->Maker); }
std::string model_of(const lfCamera* camera) { return lens::lensfun_name(camera->Model); }
std::string maker_of(const lfLens* lens) { return lens::lensfun_name(lens->Maker); }
std::string model_of(const lfLens* lens) { return lens::lensfun_name(lens->Model); }

// Distinct names in plain code-point order (upper case before lower case, no locale).
template <typename Record, typename NameOf>
std::vector<std::string> sorted_names(const std::vector<Record>& records, NameOf name_of) {
    // The set both sorts and removes duplicates. Names that differ in case alone stay apart:
    // "Canon" and "canon" give two entries.
    std::set<std::string> names;
    for (const auto& record : records) names.insert(name_of(record));
    return {names.begin(), names.end()};
}

std::string lower(const std::string& text) { return qs(text).toLower().toStdString(); }

// The loose test of two names: after lower-casing, one contains the other.
bool loosely_equal(const std::string& a, const std::string& b) {
    // "Canon" and "Canon Inc." pass. An empty name is contained in any other and passes too, so
    // callers have to sort out empty names where that matters.
    const std::string la = lower(a);
    const std::string lb = lower(b);
    return la.find(lb) != std::string::npos || lb.find(la) != std::string::npos;
}

void refill(QComboBox* combo, const std::vector<std::string>& names) {
    // With signals on, clearing a filled list and adding the first item make the combo report
    // index -1 and then 0. A refill therefore runs the list's own handler, which empties the lists
    // that depend on it; several methods below rely on this.
    combo->clear();
    combo->addItem(QString::fromLatin1(LENS_PLACEHOLDER));
    for (const auto& name : names) combo->addItem(qs(name));
}

std::vector<std::string> item_texts(const QComboBox* combo) {
    std::vector<std::string> texts;
    for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
    return texts;
}

void restore_items(QComboBox* combo, const std::vector<std::string>& texts, int index) {
    combo->clear();
    for (const auto& text : texts) combo->addItem(qs(text));
    // The index comes last because adding the first item to an empty list selects it.
    combo->setCurrentIndex(index);
}

// Position of a name in a list of names, counted after the placeholder; -1 when absent.
int position_after_placeholder(const std::vector<std::string>& names, const std::string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin()) + 1;
}

// The item whose text equals the name, else the first real item (the placeholder left
// out: a name with a hyphen contains it) that passes the loose test; -1 when none does.
int find_maker_item(const QComboBox* combo, const std::string& name) {
    const int exact = combo->findText(qs(name));
    if (exact >= 0) return exact;
    for (int i = 1; i < combo->count(); ++i)
        if (loosely_equal(combo->itemText(i).toStdString(), name)) return i;
    return -1;
}

// The item whose text equals the name, else the name appended as a new last item.
int find_or_append_item(QComboBox* combo, const std::string& name) {
    const int exact = combo->findText(qs(name));
    if (exact >= 0) return exact;
    combo->addItem(qs(name));
    return combo->count() - 1;
}

// A recorded 0 counts as absent, so the lens's own values can take its place.
bool is_given(const std::optional<double>& value) { return value && *value != 0.0; }

bool is_blank(const lens::LensInfo& info) {
    return info.camera_make.empty() && info.camera_model.empty() && info.lens_make.empty() &&
           info.lens_model.empty() && !info.focal_length && !info.aperture;
}

std::u32string lower_code_points(const std::string& text) {
    // Code points and not UTF-8 bytes, so that the similarity counts characters: "é" is one here
    // but two bytes in the string.
    const QList<uint> points = qs(text).toLower().toUcs4();
    return {points.begin(), points.end()};
}

QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // Preset names are the user's own text: never let Qt guess rich text.
    box.setTextFormat(Qt::PlainText);
    // Return answers No, so overwriting or deleting a preset takes a deliberate choice.
    box.setDefaultButton(QMessageBox::No);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void warn(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

// ---------------------------------------------------------------- lens database

std::shared_ptr<const lfDatabase> _load_lensfun_db() {
    // The files are read once. If loading throws, the cache stays empty and the next call tries
    // again.
    if (_DB_CACHE) return _DB_CACHE;
    const std::vector<std::filesystem::path> files = lens::lensfun_db_files(lens::lensfun_db_dir());
    // Database files found in the directory take precedence; the library's own data serves when
    // there are none.
    _DB_CACHE = files.empty() ? lens::load_lensfun_library_data() : lens::load_lensfun_files(files);
    return _DB_CACHE;
}

void reset_lensfun_db_for_tests() { _DB_CACHE.reset(); }

// ---------------------------------------------------------------- construction

LensCalibrationPanel::LensCalibrationPanel(QWidget* parent, std::string language_code,
                                           std::optional<lens::LensPresetStore> preset_store)
    : QGroupBox(parent),
      _language_code(std::move(language_code)),
      _preset_store(preset_store ? std::move(*preset_store) : lens::LensPresetStore()) {
    translate(_text("calibration"));

    _panel_layout = new QVBoxLayout(this);
    _panel_layout->setSpacing(ROW_SPACING);
    _panel_layout->setContentsMargins(15, 10, 15, 10);
    _panel_layout->setAlignment(Qt::AlignTop);

    // The setup methods append their rows to _panel_layout, so the layout has to exist and their
    // order is the order on screen. The makes are filled after all of them, because that refill
    // runs camera_make_changed, which touches the other three lists.
    setup_correction_options();
    setup_camera_selection();
    setup_lens_selection();
    setup_preset_controls();

    try {
        _db = _load_lensfun_db();
        populate_camera_makes();
    } catch (...) {
        // A failed load leaves the panel usable as a widget with empty lists; later lookups then
        // fail in _database.
        logger.log(applog::Level::ERROR, "Failed to initialize lensfun database",
                   crash::error_report(std::current_exception()));
    }
    // Stays disabled until set_enabled(true), which is also where a preset error found during
    // construction is shown.
    setEnabled(false);
}

QString LensCalibrationPanel::_text(const char* key) const {
    return qs(i18n::tr(key, _language_code));
}

void LensCalibrationPanel::setup_correction_options() {
    auto* block = new QVBoxLayout();
    block->setSpacing(ROW_SPACING);
    auto* row = new QHBoxLayout();
    row->setSpacing(ROW_SPACING);

    correction_checkbox = new QToggle(_text("lens_correction"));
    correction_checkbox->setChecked(true);
    // Connected after the check: building the switch runs no handler.
    connect(correction_checkbox, &QCheckBox::stateChanged, this,
            [this](int) { crash::run_guarded([this] { options_changed(); }); });

    row->addWidget(correction_checkbox);
    row->addStretch();
    block->addLayout(row);
    _panel_layout->addLayout(block);
}

// Label and combo are references to the members, which this method assigns. The handler is a
// member pointer, so the four lists share one guarded connection.
void LensCalibrationPanel::_add_selection_row(const char* key, QLabel*& label, QComboBox*& combo,
                                              void (LensCalibrationPanel::*handler)(int)) {
    auto* row = new QHBoxLayout();
    row->setSpacing(ROW_SPACING);
    label = new QLabel(_text(key));
    label->setFixedWidth(LABEL_WIDTH);
    row->addWidget(label);
    row->addStretch();
    combo = new QComboBox();
    pass_wheel_to_parent(combo);
    combo->setMinimumHeight(ROW_MIN_HEIGHT);
    combo->setFixedWidth(COMBO_WIDTH);
    connect(combo, &QComboBox::currentIndexChanged, this, [this, handler](int index) {
        // run_guarded keeps an exception from a handler out of Qt's signal dispatch.
        crash::run_guarded([this, handler, index] { (this->*handler)(index); });
    });
    row->addWidget(combo);
    _panel_layout->addLayout(row);
}

void LensCalibrationPanel::setup_camera_selection() {
    _add_selection_row("camera_make", camera_make_label, camera_make_combo,
                       &LensCalibrationPanel::camera_make_changed);
    _add_selection_row("camera_model_label", camera_model_label, camera_model_combo,
                       &LensCalibrationPanel::camera_model_changed);
}

void LensCalibrationPanel::setup_lens_selection() {
    _add_selection_row("lens_make", lens_make_label, lens_make_combo,
                       &LensCalibrationPanel::lens_make_changed);
    _add_selection_row("lens_model_label", lens_model_label, lens_model_combo,
                       &LensCalibrationPanel::lens_model_changed);

    // The new value is ignored since parameters_changed reads both boxes, so one lambda serves
    // both.
    const auto on_value = [this](double) { crash::run_guarded([this] { parameters_changed(); }); };
    auto* row = new QHBoxLayout();
    row->setSpacing(ROW_SPACING);
    focal_length_label = new QLabel(_text("focal_length"));
    focal_length_spin = new QDoubleSpinBox();
    focal_length_spin->setMinimumHeight(ROW_MIN_HEIGHT);
    // The box clamps what setValue gives it: 0.3 becomes 1.0 and 2500 becomes 2000. A value read
    // back from the box is therefore above zero.
    focal_length_spin->setRange(1.0, 2000.0);
    focal_length_spin->setSuffix(QStringLiteral(" mm"));
    focal_length_spin->setValue(DEFAULT_FOCAL_LENGTH);
    pass_wheel_to_parent(focal_length_spin);
    // Values are set before the connections: building the row runs no handler.
    connect(focal_length_spin, &QDoubleSpinBox::valueChanged, this, on_value);

    aperture_label = new QLabel(_text("aperture"));
    aperture_spin = new QDoubleSpinBox();
    aperture_spin->setMinimumHeight(ROW_MIN_HEIGHT);
    aperture_spin->setRange(0.5, 64.0);
    aperture_spin->setSingleStep(0.1);
    aperture_spin->setValue(DEFAULT_APERTURE);
    pass_wheel_to_parent(aperture_spin);
    connect(aperture_spin, &QDoubleSpinBox::valueChanged, this, on_value);

    row->addWidget(focal_length_label);
    row->addWidget(focal_length_spin);
    row->addWidget(aperture_label);
    row->addWidget(aperture_spin);
    _panel_layout->addLayout(row);
}

void LensCalibrationPanel::setup_preset_controls() {
    _panel_layout->addSpacing(5);
    preset_separator = new QFrame();
    preset_separator->setFrameShape(QFrame::NoFrame);
    preset_separator->setFixedWidth(SEPARATOR_WIDTH);
    preset_separator->setFixedHeight(1);
    preset_separator->setStyleSheet(QStringLiteral("background-color: #606060;"));
    _panel_layout->addWidget(preset_separator, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout();
    row->setSpacing(ROW_SPACING);
    preset_combo = new QComboBox();
    pass_wheel_to_parent(preset_combo);
    preset_combo->setMinimumHeight(ROW_MIN_HEIGHT);
    // Selecting a preset just updates the buttons; its values are applied when the load button is
    // clicked.
    connect(preset_combo, &QComboBox::currentIndexChanged, this,
            [this](int) { crash::run_guarded([this] { _update_preset_buttons(); }); });
    row->addWidget(preset_combo, 1);

    // The slot is copied into the connection because the click comes long after this lambda is
    // gone.
    const auto make_button = [&](const char* picture, void (LensCalibrationPanel::*slot)()) {
        auto* button = new IconButton();
        button->setFixedSize(PRESET_BUTTON_SIZE, PRESET_BUTTON_SIZE);
        button->setIconSize(QSize(PRESET_ICON_SIZE, PRESET_ICON_SIZE));
        // A missing picture gives a button without an icon.
        button->setIcon(QIcon(qs((paths::assets_dir() / picture).string())));
        connect(button, &QPushButton::clicked, this,
                [this, slot] { crash::run_guarded([this, slot] { (this->*slot)(); }); });
        row->addWidget(button);
        return button;
    };
    load_preset_button = make_button("check.png", &LensCalibrationPanel::load_selected_preset);
    save_preset_button = make_button("save.png", &LensCalibrationPanel::save_current_preset);
    delete_preset_button = make_button("delete.png", &LensCalibrationPanel::delete_selected_preset);
    _panel_layout->addLayout(row);

    _update_preset_button_labels();
    // Errors are kept quiet here: a message box must not open while the panel is being built. The
    // text waits in _pending_preset_error.
    _refresh_preset_names(std::nullopt, false);
}

const lfDatabase& LensCalibrationPanel::_database() const {
    // Callers get an exception instead of a null dereference when the database failed to load.
    if (!_db) throw ValueError("The lens database is unavailable.");
    return *_db;
}

// ---------------------------------------------------------------- filling the lists

void LensCalibrationPanel::populate_camera_makes() {
    try {
        _available_cameras = lens::lensfun_cameras(_database());
        const auto makers = sorted_names(_available_cameras, [](auto* c) { return maker_of(c); });
        // The map has to be complete before the refill below, since the models of a make are
        // looked up in it alone.
        _available_camera_dict.clear();
        for (const lfCamera* camera : _available_cameras)
            _available_camera_dict[maker_of(camera)].push_back(camera);
        refill(camera_make_combo, makers);
    } catch (...) {
        logger.log(applog::Level::ERROR, "Error populating camera makes",
                   crash::error_report(std::current_exception()));
    }
}

void LensCalibrationPanel::populate_camera_models(const std::string& make) {
    try {
        // The placeholder goes in before the lookup, so an unknown make leaves an empty choice and
        // not the previous make's models. The refill also runs camera_model_changed, which drops
        // the previous camera.
        refill(camera_model_combo, {});
        const auto it = _available_camera_dict.find(make);
        if (it == _available_camera_dict.end()) return;
        for (const auto& model : sorted_names(it->second, [](auto* c) { return model_of(c); }))
            camera_model_combo->addItem(qs(model));
    } catch (...) {
        logger.log(applog::Level::ERROR, "Error populating camera models",
                   crash::error_report(std::current_exception()));
    }
}

void LensCalibrationPanel::populate_lens_makes() {
    try {
        // Lenses are searched by camera, so without one both lens lists go back to the
        // placeholder.
        if (!_current_camera) {
            refill(lens_make_combo, {});
            refill(lens_model_combo, {});
            return;
        }
        logger.debug("Finding lenses for camera: %s %s", maker_of(_current_camera).c_str(),
                     model_of(_current_camera).c_str());
        // The result is kept in _available_lenses, from which populate_lens_models picks later
        // without a new search. The loose search is tried when this one finds nothing.
        _available_lenses = lens::find_lensfun_lenses(_database(), _current_camera, "", "");
        if (_available_lenses.empty()) {
            logger.debug("No lenses found for the exact camera, trying with looser matching");
            _available_lenses = lens::find_lensfun_lenses(_database(), _current_camera, "", "", true);
        }
        logger.debug("Found %d lenses", static_cast<int>(_available_lenses.size()));
        const auto makers = sorted_names(_available_lenses, [](auto* l) { return maker_of(l); });
        // The refill runs lens_make_changed with the placeholder, which empties the lens models
        // and clears the old lens from _params.
        refill(lens_make_combo, makers);
        logger.debug("Populated %d lens makes", static_cast<int>(makers.size()));
    } catch (...) {
        logger.log(applog::Level::ERROR, "Error populating lens makes",
                   crash::error_report(std::current_exception()));
    }
}

void LensCalibrationPanel::populate_lens_models(const std::string& make) {
    try {
        refill(lens_model_combo, {});
        // Without a camera no lens is listed: the lens lists come from its search.
        if (!_current_camera || make.empty()) return;
        logger.debug("Filtering lenses for make: %s", make.c_str());
        // Lenses whose maker equals the name are preferred; the loose test is tried when there are
        // none, so a close spelling cannot add foreign lenses to an exact maker's list.
        std::vector<const lfLens*> chosen;
        for (const lfLens* lens : _available_lenses)
            if (maker_of(lens) == make) chosen.push_back(lens);
        if (chosen.empty()) {
            logger.debug("No exact matches for lens make, trying partial matching");
            for (const lfLens* lens : _available_lenses) {
                if (!loosely_equal(make, maker_of(lens))) continue;
                logger.debug("Found partial match: %s %s", maker_of(lens).c_str(), model_of(lens).c_str());
                chosen.push_back(lens);
            }
        }
        const auto models = sorted_names(chosen, [](auto* l) { return model_of(l); });
        logger.debug("Found %d lens models for make '%s'", static_cast<int>(models.size()), make.c_str());
        for (const auto& model : models) lens_model_combo->addItem(qs(model));
    } catch (...) {
        logger.log(applog::Level::ERROR, "Error populating lens models",
                   crash::error_report(std::current_exception()));
    }
}

// ---------------------------------------------------------------- change handlers

template <typename Body>
void LensCalibrationPanel::_as_change(Body&& body) {
    // Handlers trigger one another, so changes nest. The counter tells the outermost one, and a
    // pending announcement waits for it: choosing the camera placeholder runs several handlers but
    // leaves one announcement for the end.
    ++_change_depth;
    try {
        body();
    } catch (...) {
        // The depth has to be restored on this way out too; otherwise it would never return to 0
        // and later pending announcements would be held back for good.
        --_change_depth;
        throw;
    }
    // options_changed clears the flag itself, so a change that has announced directly is not
    // announced a second time.
    if (--_change_depth == 0 && _announce_pending) options_changed();
}

void LensCalibrationPanel::camera_make_changed(int index) {
    _as_change([&] {
        // 0 is the placeholder, -1 a list just cleared; both mean that nothing is chosen.
        if (index <= 0) {
            refill(camera_model_combo, {});
            // Has to be null before populate_lens_makes, which would otherwise search lenses for
            // the previous camera.
            _current_camera = nullptr;
            populate_lens_makes();
            _params.camera_make.clear();
            _params.camera_model.clear();
            _announce_later();
            return;
        }
        _params.camera_make = camera_make_combo->currentText().toStdString();
        // No clearing is needed for the old camera or its lenses: refilling the models runs
        // camera_model_changed with index 0 inside this change, and that does it.
        populate_camera_models(_params.camera_make);
    });
}

void LensCalibrationPanel::camera_model_changed(int index) {
    _as_change([&] {
        if (index <= 0) {
            _current_camera = nullptr;
            _params.camera_model.clear();
            populate_lens_makes();
            _announce_later();
            return;
        }
        const std::string make = camera_make_combo->currentText().toStdString();
        const std::string model = camera_model_combo->currentText().toStdString();
        logger.debug("Camera model changed to: %s %s", make.c_str(), model.c_str());
        const lfDatabase& db = _database();
        const lfCamera* camera = nullptr;
        // The search by name comes first and its first result is taken. Failing that, the whole
        // database is walked and the first camera wins whose make and model both pass the loose
        // test.
        if (const auto found = lens::find_lensfun_cameras(db, make, model); !found.empty()) {
            camera = found.front();
        } else {
            logger.debug("Exact camera match not found, trying partial match...");
            for (const lfCamera* candidate : lens::lensfun_cameras(db)) {
                if (loosely_equal(maker_of(candidate), make) && loosely_equal(model_of(candidate), model)) {
                    logger.debug("Found partial camera match: %s %s", maker_of(candidate).c_str(),
                                 model_of(candidate).c_str());
                    camera = candidate;
                    break;
                }
            }
        }
        if (!camera) {
            logger.debug("No matching camera found for %s %s", make.c_str(), model.c_str());
            _current_camera = nullptr;
            populate_lens_makes();
            _announce_later();
            return;
        }
        _current_camera = camera;
        // Stores the name as the list shows it, which after a loose match can differ from the
        // record's own model name.
        _params.camera_model = model;
        logger.debug("Set current camera to: %s %s", maker_of(camera).c_str(), model_of(camera).c_str());
        // Needs _current_camera set above. The refill clears the previous lens, so the
        // announcement below carries the new camera without it.
        populate_lens_makes();
        logger.debug("Populated %d lens makes for this camera", lens_make_combo->count());
        options_changed();
    });
}

void LensCalibrationPanel::lens_make_changed(int index) {
    _as_change([&] {
        if (index <= 0) {
            refill(lens_model_combo, {});
            _params.lens_make.clear();
            _params.lens_model.clear();
            _announce_later();
            return;
        }
        const std::string make = lens_make_combo->currentText().toStdString();
        // Set before the models are filled, because an automatic selection below runs
        // lens_model_changed, which searches with this maker.
        _params.lens_make = make;
        logger.debug("Lens make changed to: %s", make.c_str());
        populate_lens_models(make);
        logger.debug("Populated %d lens models for make '%s'", lens_model_combo->count(), make.c_str());
        // Two items are the placeholder and a single model, so there is nothing to choose. The
        // selection runs lens_model_changed, which stores the model and sets the number boxes.
        if (lens_model_combo->count() == 2) {
            lens_model_combo->setCurrentIndex(1);
            logger.debug("Auto-selected the only available lens model: %s",
                         lens_model_combo->itemText(1).toStdString().c_str());
        }
        options_changed();
    });
}

void LensCalibrationPanel::lens_model_changed(int index) {
    _as_change([&] {
        if (index <= 0) {
            _params.lens_model.clear();
            _announce_later();
            return;
        }
        const std::string model = lens_model_combo->currentText().toStdString();
        _params.lens_model = model;
        // Looks the lens up again for its data; the list holds names alone. When nothing is found
        // the boxes keep their values and the choice still counts.
        if (_current_camera && !_params.lens_make.empty() && !model.empty()) {
            const auto lenses =
                lens::find_lensfun_lenses(_database(), _current_camera, _params.lens_make, model);
            if (!lenses.empty()) {
                // The middle of the focal range is the starting value: a 24 to 70 mm lens gives
                // 47. A 0 in the record means the value is unknown, and the box is left alone.
                const lfLens* lens = lenses.front();
                // Each box that changes runs parameters_changed on the way.
                if (lens->MinFocal != 0.0f && lens->MaxFocal != 0.0f)
                    focal_length_spin->setValue((double(lens->MinFocal) + double(lens->MaxFocal)) / 2.0);
                if (lens->MaxAperture != 0.0f) aperture_spin->setValue(lens->MaxAperture);
            }
        }
        options_changed();
    });
}

void LensCalibrationPanel::parameters_changed() {
    // Both boxes are read whichever changed. If two are set in turn, the first announcement still
    // carries the old value of the second.
    _params.focal_length = focal_length_spin->value();
    _params.aperture = aperture_spin->value();
    options_changed();
}

void LensCalibrationPanel::options_changed() {
    // The one switch drives all three corrections, overwriting whatever flags the record had
    // before.
    const bool checked = correction_checkbox->isChecked();
    _params.correct_distortion = checked;
    _params.correct_tca = checked;
    _params.correct_vignetting = checked;
    const bool has_camera = !_params.camera_make.empty() && !_params.camera_model.empty();
    const bool has_lens = !_params.lens_make.empty() && !_params.lens_model.empty();
    const bool has_numbers = _params.focal_length > 0.0 && _params.aperture > 0.0;
    // One empty name or a switch turned off makes the record disabled. It is announced all the
    // same, so that a listener can take the correction back.
    _params.enabled = checked && has_camera && has_lens && has_numbers;
    logger.debug("Lens correction enabled: %s", yes_no(_params.enabled));
    logger.debug("  - Correction checkbox checked: %s", yes_no(checked));
    logger.debug("  - Has camera data: %s", yes_no(has_camera));
    logger.debug("  - Has lens data: %s", yes_no(has_lens));
    logger.debug("  - Has focal length/aperture: %s", yes_no(has_numbers));
    _update_preset_buttons();
    // Cleared before the signal goes out: an enclosing _as_change then sees nothing pending and
    // does not repeat it.
    _announce_pending = false;
    emit correction_changed(_params);
}

// Sends the current record again as it is, without reading the switch or recomputing enabled.
void LensCalibrationPanel::apply_correction() { emit correction_changed(_params); }

// ---------------------------------------------------------------- reset, language, enabling

void LensCalibrationPanel::reset() {
    _as_change([&] {
        logger.debug("Resetting lens calibration panel to default state");
        // If the placeholder is already selected no signal comes and nothing cascades, so the
        // three dependent lists are refilled explicitly.
        camera_make_combo->setCurrentIndex(0);
        refill(camera_model_combo, {});
        refill(lens_make_combo, {});
        refill(lens_model_combo, {});
        focal_length_spin->setValue(DEFAULT_FOCAL_LENGTH);
        aperture_spin->setValue(DEFAULT_APERTURE);
        correction_checkbox->setChecked(true);
        preset_combo->setCurrentIndex(0);
        lens::LensCorrectionParams defaults;
        defaults.focal_length = DEFAULT_FOCAL_LENGTH;
        defaults.aperture = DEFAULT_APERTURE;
        // Assigned last, because the handlers run by the lines above write into _params as well.
        _params = defaults;
        // Drops the requests collected on the way. Otherwise the end of the change would run
        // options_changed, which sets the correction flags from the switch again and announces a
        // second time.
        _announce_pending = false;
        emit correction_changed(_params);
    });
}

void LensCalibrationPanel::update_language(const std::string& language_code) {
    _language_code = language_code;
    translate(_text("calibration"));
    camera_make_label->setText(_text("camera_make"));
    camera_model_label->setText(_text("camera_model_label"));
    lens_make_label->setText(_text("lens_make"));
    lens_model_label->setText(_text("lens_model_label"));
    focal_length_label->setText(_text("focal_length"));
    aperture_label->setText(_text("aperture"));
    correction_checkbox->setText(_text("lens_correction"));
    // Item 0 is the translated placeholder; the other items are the user's own names and stay as
    // they are.
    if (preset_combo->count() > 0) preset_combo->setItemText(0, _text("no_lens_presets"));
    _update_preset_button_labels();
}

void LensCalibrationPanel::translate(const QString& title) { setTitle(title); }

void LensCalibrationPanel::set_enabled(bool enabled) {
    setEnabled(enabled);
    // Shows a listing error kept since construction. Enabling the panel again does not repeat it,
    // until a successful listing resets the flag.
    if (enabled && _pending_preset_error && !_preset_error_shown) {
        // Set before the box opens: an enabling while it is open shows nothing more.
        _preset_error_shown = true;
        _show_preset_error("lens_preset_load_error", *_pending_preset_error);
    }
}

// ---------------------------------------------------------------- restoring parameters

void LensCalibrationPanel::set_correction_params(const lens::LensCorrectionParams& params) {
    // Checks the record before anything is touched, and the rest of the method uses the checked
    // copy, not the argument.
    const lens::LensCorrectionParams record =
        lens::from_preset_record(_preset_store.validate_params(lens::to_preset_record(params)));
    const lfDatabase& db = _database();

    const lfCamera* camera = nullptr;
    for (const lfCamera* candidate : lens::lensfun_cameras(db)) {
        // A saved record has to match exactly, without the loose test used for file data: showing
        // a similar camera would silently change what the preset means.
        if (maker_of(candidate) == record.camera_make && model_of(candidate) == record.camera_model) {
            camera = candidate;
            break;
        }
    }
    if (!camera) throw ValueError("The saved camera is not available in the lens database.");

    const auto search = [&](bool loose) {
        try {
            return lens::find_lensfun_lenses(db, camera, "", "", loose);
        } catch (...) {
            // Turned into a ValueError because load_selected_preset reports that type to the user;
            // the original exception goes along as the cause.
            throw ValueError("The lens database could not be queried.", std::current_exception());
        }
    };
    const auto find_lens = [&](const std::vector<const lfLens*>& lenses) -> const lfLens* {
        for (const lfLens* lens : lenses)
            if (maker_of(lens) == record.lens_make && model_of(lens) == record.lens_model) return lens;
        return nullptr;
    };
    std::vector<const lfLens*> lenses = search(false);
    const lfLens* lens = find_lens(lenses);
    if (!lens) {
        // lenses is replaced together with the search mode, so the list shown later is the one in
        // which the saved lens was found.
        lenses = search(true);
        lens = find_lens(lenses);
    }
    if (!lens) throw ValueError("The saved lens is not available in the lens database.");

    // All lists and positions are worked out before a widget changes, so a record that cannot be
    // shown fails while the panel is still as it was.
    std::vector<std::string> camera_models;
    if (const auto it = _available_camera_dict.find(maker_of(camera)); it != _available_camera_dict.end())
        camera_models = sorted_names(it->second, [](auto* c) { return model_of(c); });
    const std::vector<std::string> lens_makers = sorted_names(lenses, [](auto* l) { return maker_of(l); });
    std::vector<const lfLens*> same_maker;
    for (const lfLens* candidate : lenses)
        if (maker_of(candidate) == maker_of(lens)) same_maker.push_back(candidate);
    const std::vector<std::string> lens_models = sorted_names(same_maker, [](auto* l) { return model_of(l); });

    // The camera makes are not rebuilt, so this position comes from the combo itself; the other
    // three refer to lists that are yet to be filled.
    const int make_position = camera_make_combo->findText(qs(maker_of(camera)));
    const int model_position = position_after_placeholder(camera_models, model_of(camera));
    const int lens_make_position = position_after_placeholder(lens_makers, maker_of(lens));
    const int lens_model_position = position_after_placeholder(lens_models, model_of(lens));
    if (make_position < 0 || model_position < 0 || lens_make_position < 0 || lens_model_position < 0)
        throw ValueError("The saved camera or lens cannot be shown.");

    // Holds a combo's texts and index so that a failure half-way can put it back.
    struct ListState {
        QComboBox* combo;
        std::vector<std::string> texts;
        int index;
    };
    std::vector<ListState> lists;
    for (QComboBox* combo : {camera_make_combo, camera_model_combo, lens_make_combo, lens_model_combo})
        lists.push_back({combo, item_texts(combo), combo->currentIndex()});
    // Copies of the state outside the lists, needed by the catch block below. The vector is copied
    // because _available_lenses is replaced as a whole.
    const lens::LensCorrectionParams saved_params = _params;
    const lfCamera* const saved_camera = _current_camera;
    const std::vector<const lfLens*> saved_lenses = _available_lenses;
    const double saved_focal_length = focal_length_spin->value();
    const double saved_aperture = aperture_spin->value();
    const bool saved_checked = correction_checkbox->isChecked();

    {
        // No handler runs while the lists are rebuilt, and the panel says nothing until
        // the whole record is shown.
        const QSignalBlocker block_camera_make(camera_make_combo);
        const QSignalBlocker block_camera_model(camera_model_combo);
        const QSignalBlocker block_lens_make(lens_make_combo);
        const QSignalBlocker block_lens_model(lens_model_combo);
        const QSignalBlocker block_focal_length(focal_length_spin);
        const QSignalBlocker block_aperture(aperture_spin);
        const QSignalBlocker block_switch(correction_checkbox);
        // Holds back the panel's own correction_changed, in addition to the widgets' signals.
        const QSignalBlocker block_panel(this);
        try {
            camera_make_combo->setCurrentIndex(make_position);
            // With signals blocked the cascade does not run, so the lists are filled here by hand,
            // and an index is set after its list has its items.
            refill(camera_model_combo, camera_models);
            camera_model_combo->setCurrentIndex(model_position);
            refill(lens_make_combo, lens_makers);
            lens_make_combo->setCurrentIndex(lens_make_position);
            refill(lens_model_combo, lens_models);
            lens_model_combo->setCurrentIndex(lens_model_position);
            focal_length_spin->setValue(record.focal_length);
            aperture_spin->setValue(record.aperture);
            // The switch can show one flag and takes the distortion one; options_changed then
            // gives the other two the same state.
            correction_checkbox->setChecked(record.correct_distortion);
            _current_camera = camera;
            _available_lenses = lenses;
            _params = record;
        } catch (...) {
            // Runs while the blockers are still in place, so putting the old state back triggers
            // no handler that would write into it.
            _params = saved_params;
            _current_camera = saved_camera;
            _available_lenses = saved_lenses;
            for (const ListState& list : lists) restore_items(list.combo, list.texts, list.index);
            focal_length_spin->setValue(saved_focal_length);
            aperture_spin->setValue(saved_aperture);
            correction_checkbox->setChecked(saved_checked);
            throw ValueError("The lens preset could not be restored.", std::current_exception());
        }
    }
    // Stands after the block: there the blockers are gone and the one announcement of the restored
    // record gets through.
    options_changed();
}

// ---------------------------------------------------------------- lens data of a file

void LensCalibrationPanel::set_lens_info(const std::optional<lens::LensInfo>& lens_info) {
    _as_change([&] {
        // The catch sits inside the change, so after an error _as_change still ends normally and a
        // pending announcement goes out.
        try {
            logger.debug("Setting lens info: %s", lens_info ? lens::to_string(*lens_info).c_str() : "None");
            if (!lens_info || lens_info->camera_make.empty() || lens_info->camera_model.empty()) {
                logger.debug("Lens info missing or incomplete, resetting panel");
                // reset nests in this change. It sends the defaults itself and leaves nothing
                // pending, so they go out without a repeat at the end.
                reset();
                return;
            }
            const lens::LensInfo& info = *lens_info;
            logger.debug("Looking up camera: %s %s", info.camera_make.c_str(), info.camera_model.c_str());
            logger.debug("Looking up lens: %s %s", info.lens_make.c_str(), info.lens_model.c_str());
            logger.debug("Searching for camera: %s %s", info.camera_make.c_str(), info.camera_model.c_str());
            const lfDatabase& db = _database();

            std::vector<const lfCamera*> cameras =
                lens::find_lensfun_cameras(db, info.camera_make, info.camera_model);
            // The loose pass collects the matching cameras in database order; the first of them is
            // used.
            if (cameras.empty()) {
                logger.debug("No exact camera match, trying loose search...");
                for (const lfCamera* candidate : lens::lensfun_cameras(db)) {
                    if (!loosely_equal(maker_of(candidate), info.camera_make) ||
                        !loosely_equal(model_of(candidate), info.camera_model))
                        continue;
                    logger.debug("Found potential camera match: %s %s", maker_of(candidate).c_str(),
                                 model_of(candidate).c_str());
                    cameras.push_back(candidate);
                }
            }
            if (cameras.empty()) {
                logger.debug("No matching camera found for %s %s", info.camera_make.c_str(),
                             info.camera_model.c_str());
                refill(lens_make_combo, {});
                refill(lens_model_combo, {});
                // Focal length and aperture do not depend on the database and are taken over even
                // when the camera is unknown.
                set_focal_length_and_aperture(info.focal_length, info.aperture);
                return;
            }

            const lfCamera* camera = cameras.front();
            logger.debug("Selected camera: %s %s", maker_of(camera).c_str(), model_of(camera).c_str());
            // Comes before the lens part: it makes this camera current and fills the lens makers
            // from which update_lens_selection chooses.
            update_camera_selection(camera);

            auto lenses = lens::find_lensfun_lenses(db, camera, info.lens_make, info.lens_model);
            if (lenses.empty()) {
                logger.debug("No exact lens match, trying loose search...");
                lenses = lens::find_lensfun_lenses(db, camera, info.lens_make, info.lens_model, true);
            }
            if (lenses.empty()) {
                logger.debug("No matching lens found for %s %s", info.lens_make.c_str(),
                             info.lens_model.c_str());
                set_focal_length_and_aperture(info.focal_length, info.aperture);
                return;
            }

            const lfLens* lens = lenses.front();
            logger.debug("Selected lens: %s %s", maker_of(lens).c_str(), model_of(lens).c_str());
            update_lens_selection(lens);
            // The file's own value is set after the lens selection, because that runs
            // lens_model_changed, which puts in the middle of the range. For a 24 to 70 mm lens
            // and a file saying 35, the box goes to 47 and then to 35.
            if (is_given(info.focal_length)) {
                focal_length_spin->setValue(*info.focal_length);
                logger.debug("Set focal length to %g", *info.focal_length);
            } else if (lens->MinFocal != 0.0f && lens->MaxFocal != 0.0f) {
                const double mean = (double(lens->MinFocal) + double(lens->MaxFocal)) / 2.0;
                focal_length_spin->setValue(mean);
                logger.debug("Set focal length to %g (average of lens range)", mean);
            }
            if (is_given(info.aperture)) {
                aperture_spin->setValue(*info.aperture);
                logger.debug("Set aperture to %g", *info.aperture);
            } else if (lens->MaxAperture != 0.0f) {
                // The float is widened to double, so 2.8 arrives slightly off; the box rounds it
                // to the decimals it shows.
                aperture_spin->setValue(lens->MaxAperture);
                logger.debug("Set aperture to %g (lens max aperture)", double(lens->MaxAperture));
            }
            options_changed();
        } catch (...) {
            logger.log(applog::Level::ERROR, "Error setting lens info",
                       crash::error_report(std::current_exception()));
        }
    });
}

void LensCalibrationPanel::update_camera_selection(const lfCamera* camera) {
    try {
        if (!camera) return;
        const std::string maker = maker_of(camera);
        const int make_index = find_maker_item(camera_make_combo, maker);
        if (make_index < 0) {
            logger.debug("Could not find camera make '%s' in combobox", maker.c_str());
            return;
        }
        // Runs camera_make_changed if the index differs, which fills the model list searched
        // below.
        camera_make_combo->setCurrentIndex(make_index);
        _params.camera_make = camera_make_combo->currentText().toStdString();
        logger.debug("Selected camera make: %s", _params.camera_make.c_str());

        const std::string model = model_of(camera);
        // A model missing from the list is appended rather than refused. Selecting it runs
        // camera_model_changed, which looks the camera up by name.
        camera_model_combo->setCurrentIndex(find_or_append_item(camera_model_combo, model));
        _params.camera_model = model;
        logger.debug("Selected camera model: %s", model.c_str());

        // The handler may have settled on another record or on none, so the given camera is put in
        // place and its lenses are listed again.
        _current_camera = camera;
        populate_lens_makes();
        options_changed();
    } catch (...) {
        logger.log(applog::Level::ERROR, "Error updating camera selection",
                   crash::error_report(std::current_exception()));
    }
}

void LensCalibrationPanel::update_lens_selection(const lfLens* lens) {
    try {
        if (!lens) return;
        const std::string maker = maker_of(lens);
        int make_index = find_maker_item(lens_make_combo, maker);
        // Unlike a camera make, a lens make is never given up.
        if (make_index < 0) make_index = find_or_append_item(lens_make_combo, maker);
        // Fills the models of this maker and selects the model if there is one alone; the
        // selection below then replaces that choice where it differs.
        lens_make_combo->setCurrentIndex(make_index);
        // The record's own name replaces the list text stored by the handler; after a loose match
        // the two can differ.
        _params.lens_make = maker;
        logger.debug("Selected lens make: %s", maker.c_str());

        const std::string model = model_of(lens);
        lens_model_combo->setCurrentIndex(find_or_append_item(lens_model_combo, model));
        _params.lens_model = model;
        logger.debug("Selected lens model: %s", model.c_str());
        options_changed();
    } catch (...) {
        logger.log(applog::Level::ERROR, "Error updating lens selection",
                   crash::error_report(std::current_exception()));
    }
}

void LensCalibrationPanel::set_focal_length_and_aperture(std::optional<double> focal_length,
                                                         std::optional<double> aperture) {
    if (is_given(focal_length)) {
        focal_length_spin->setValue(*focal_length);
        logger.debug("Set focal length to %g", *focal_length);
        // Written after setValue, since parameters_changed stores the box's clamped and rounded
        // value on the way. The record thus keeps the value as given. An absent or zero value
        // leaves box and record unchanged.
        _params.focal_length = *focal_length;
    }
    if (is_given(aperture)) {
        aperture_spin->setValue(*aperture);
        logger.debug("Set aperture to %g", *aperture);
        _params.aperture = *aperture;
    }
}

// ---------------------------------------------------------------- fuzzy matching

double LensCalibrationPanel::_calculate_similarity(const std::string& str1, const std::string& str2) {
    // The result lies between 0 and 1, and an empty name scores 0. It ignores case.
    if (str1.empty() || str2.empty()) return 0.0;
    const std::u32string a = lower_code_points(str1);
    const std::u32string b = lower_code_points(str2);
    const std::u32string& shorter = a.size() <= b.size() ? a : b;
    const std::u32string& longer = a.size() <= b.size() ? b : a;
    // Containment scores by length: "Canon" in "Canon EOS" gives 5 / 9, about 0.56, and equal
    // names give 1.
    if (longer.find(shorter) != std::u32string::npos)
        return double(shorter.size()) / double(longer.size());
    size_t same = 0;
    // Otherwise characters are compared position by position: "D750" and "D850" share three of
    // four, 0.75. One inserted character shifts the rest, so such names score low.
    for (size_t i = 0; i < shorter.size(); ++i)
        if (a[i] == b[i]) ++same;
    return double(same) / double(longer.size());
}

LensCalibrationPanel::LensMatch LensCalibrationPanel::find_best_matching_lens(
    const std::optional<lens::LensInfo>& lens_info) const {
    // Reads the database and returns its findings; the panel's lists and _params stay as they are.
    try {
        if (!lens_info || is_blank(*lens_info)) return {};
        logger.debug("Attempting to find best matching lens with fuzzy matching...");
        const lens::LensInfo& info = *lens_info;
        // The lens maker may be missing: its part of the score is then 0 and the model has to
        // reach the threshold alone.
        if (info.camera_make.empty() || info.camera_model.empty() || info.lens_model.empty()) {
            logger.debug("Insufficient lens info for fuzzy matching");
            return {};
        }
        const auto score = [](const std::string& make, const std::string& model,
                              const std::string& maker, const std::string& candidate_model) {
            return MAKER_WEIGHT * _calculate_similarity(make, maker) +
                   MODEL_WEIGHT * _calculate_similarity(model, candidate_model);
        };

        const lfDatabase& db = _database();
        const lfCamera* best_camera = nullptr;
        double best_score = 0.0;
        for (const lfCamera* camera : lens::lensfun_cameras(db)) {
            const double s = score(info.camera_make, info.camera_model, maker_of(camera), model_of(camera));
            // The strict comparison lets the first of equal scores win, and a score of 0 never
            // becomes a match.
            if (s > best_score) {
                best_score = s;
                best_camera = camera;
                logger.debug("New best camera match: %s %s (score: %.2f)", maker_of(camera).c_str(),
                             model_of(camera).c_str(), s);
            }
        }
        if (!best_camera || best_score < MATCH_THRESHOLD) {
            logger.debug("No good camera match found (best score: %.2f)", best_score);
            return {};
        }
        logger.debug("Best camera match: %s %s (score: %.2f)", maker_of(best_camera).c_str(),
                     model_of(best_camera).c_str(), best_score);

        // The search names the camera but no lens and is loose, so the scoring below has a wide
        // field to choose from.
        const auto lenses = lens::find_lensfun_lenses(db, best_camera, "", "", true);
        if (lenses.empty()) {
            logger.debug("No lenses found for the matched camera");
            // A camera without a lens is a valid partial result; callers have to test the lens
            // pointer and the names before using them.
            return {best_camera, nullptr, std::nullopt};
        }
        const lfLens* best_lens = nullptr;
        double best_lens_score = 0.0;
        for (const lfLens* lens : lenses) {
            const double s = score(info.lens_make, info.lens_model, maker_of(lens), model_of(lens));
            if (s > best_lens_score) {
                best_lens_score = s;
                best_lens = lens;
                logger.debug("New best lens match: %s %s (score: %.2f)", maker_of(lens).c_str(),
                             model_of(lens).c_str(), s);
            }
        }
        if (!best_lens || best_lens_score < MATCH_THRESHOLD) {
            logger.debug("No good lens match found (best score: %.2f)", best_lens_score);
            return {best_camera, nullptr, std::nullopt};
        }
        logger.debug("Best lens match: %s %s (score: %.2f)", maker_of(best_lens).c_str(),
                     model_of(best_lens).c_str(), best_lens_score);
        return {best_camera, best_lens,
                MatchedNames{maker_of(best_camera), model_of(best_camera), maker_of(best_lens),
                             model_of(best_lens)}};
    } catch (...) {
        logger.log(applog::Level::ERROR, "Error in fuzzy lens matching",
                   crash::error_report(std::current_exception()));
        // An error looks to the caller like no match; the log is where the two can be told apart.
        return {};
    }
}

// ---------------------------------------------------------------- presets

void LensCalibrationPanel::_update_preset_button_labels() {
    const std::pair<IconButton*, const char*> buttons[] = {
        {load_preset_button, "load_lens_preset"},
        {save_preset_button, "save_lens_preset"},
        {delete_preset_button, "delete_lens_preset"}};
    for (const auto& [button, key] : buttons) {
        button->setToolTip(_text(key));
        // The buttons show a picture and no text, so screen readers need the name set explicitly.
        button->setAccessibleName(_text(key));
    }
}

void LensCalibrationPanel::_refresh_preset_names(const std::optional<std::string>& select_name,
                                                 bool show_errors) {
    {
        // Clearing and adding would otherwise run the selection handler for the half-filled list.
        const QSignalBlocker block(preset_combo);
        preset_combo->clear();
        preset_combo->addItem(_text("no_lens_presets"));
        std::vector<std::string> names;
        try {
            names = _preset_store.names();
            // A listing that succeeds makes an earlier error obsolete and lets a later one be
            // shown again. On failure the list holds the placeholder alone.
            _pending_preset_error.reset();
            _preset_error_shown = false;
        } catch (const lens::LensPresetError& error) {
            logger.warning("Failed to load lens presets: %s", error.what());
            _pending_preset_error = error.what();
            if (show_errors) _show_preset_error("lens_preset_load_error", error.what());
        }
        // The name is stored as item data too. The placeholder has none, and the preset methods
        // recognise it by that empty data, not by its translated text.
        for (const auto& name : names) preset_combo->addItem(qs(name), qs(name));
        if (select_name && !select_name->empty()) {
            // Compared without regard to case, so that "Portrait" selects an entry stored as
            // "portrait". A name that is not found leaves the placeholder selected.
            const std::string wanted = lens::casefold(*select_name);
            for (int i = 1; i < preset_combo->count(); ++i) {
                if (lens::casefold(preset_combo->itemData(i).toString().toStdString()) == wanted) {
                    preset_combo->setCurrentIndex(i);
                    break;
                }
            }
        }
    }
    // A listing emits no index change; this call takes its place.
    _update_preset_buttons();
}

void LensCalibrationPanel::_update_preset_buttons() {
    // Loading and deleting need a chosen preset; saving depends on the current values and works
    // with the placeholder selected.
    const bool selected = !preset_combo->currentData().toString().isEmpty();
    load_preset_button->setEnabled(selected);
    delete_preset_button->setEnabled(selected);
    save_preset_button->setEnabled(_has_complete_lens_params());
}

bool LensCalibrationPanel::_has_complete_lens_params() const {
    // Asks for the same names and numbers as options_changed and for a distance, but not for the
    // switch: a preset can be saved while the correction is off.
    return !_params.camera_make.empty() && !_params.camera_model.empty() &&
           !_params.lens_make.empty() && !_params.lens_model.empty() && _params.focal_length > 0.0 &&
           _params.aperture > 0.0 && _params.distance > 0.0;
}

void LensCalibrationPanel::_show_preset_error(const char* message_key, const std::string& error) {
    // The exact error goes to the log; the user sees the translated message with a general
    // translated detail.
    logger.error("Lens preset operation failed: %s", error.c_str());
    warn(this, _text("lens_preset_error_title"),
         qs(i18n::fill_brace(i18n::tr(message_key, _language_code),
                             i18n::tr("lens_preset_error_detail", _language_code))));
}

void LensCalibrationPanel::save_current_preset() {
    if (!_has_complete_lens_params()) return;
    // Proposes the selected preset's name, so saving again under it takes one confirmation; with
    // the placeholder the field starts empty.
    const QString proposed = preset_combo->currentData().toString();
    bool accepted = false;
    const QString entered =
        QInputDialog::getText(this, _text("lens_preset_name_title"), _text("lens_preset_name_prompt"),
                              QLineEdit::Normal, proposed, &accepted);
    if (!accepted) return;
    // Trimmed before the test, so a name made of blanks counts as missing.
    const std::string name = entered.trimmed().toStdString();
    if (name.empty()) {
        warn(this, _text("lens_preset_error_title"), _text("lens_preset_name_required"));
        return;
    }
    try {
        // The first attempt forbids overwriting and lets the store decide whether the name is
        // taken; the question is asked only then.
        _preset_store.save(name, lens::to_preset_record(_params), false);
    } catch (const lens::LensPresetExistsError&) {
        const QString question = qs(i18n::fill_brace(
            i18n::tr("overwrite_lens_preset_message", _language_code), name));
        if (ask(this, _text("overwrite_lens_preset_title"), question) != QMessageBox::Yes) return;
        // Needs its own try: an exception thrown inside a catch block is not caught by the other
        // handlers of the same try.
        try {
            _preset_store.save(name, lens::to_preset_record(_params), true);
        } catch (const lens::LensPresetError& error) {
            _show_preset_error("lens_preset_save_error", error.what());
            return;
        }
    } catch (const lens::LensPresetError& error) {
        _show_preset_error("lens_preset_save_error", error.what());
        return;
    }
    _pending_preset_error.reset();
    // Lists the presets anew and selects the saved one, which enables loading and deleting it.
    _refresh_preset_names(name, true);
}

void LensCalibrationPanel::load_selected_preset() {
    const std::string name = preset_combo->currentData().toString().toStdString();
    if (name.empty()) return;
    try {
        // Reading the store fails with a LensPresetError, showing the record with a ValueError.
        // Both are reported alike, and the panel keeps its previous choice since
        // set_correction_params checks first and rolls back.
        set_correction_params(lens::from_preset_record(_preset_store.get(name)));
    } catch (const lens::LensPresetError& error) {
        _show_preset_error("lens_preset_load_error", error.what());
    } catch (const ValueError& error) {
        _show_preset_error("lens_preset_load_error", error.what());
    }
}

void LensCalibrationPanel::delete_selected_preset() {
    const std::string name = preset_combo->currentData().toString().toStdString();
    if (name.empty()) return;
    const QString question =
        qs(i18n::fill_brace(i18n::tr("delete_lens_preset_message", _language_code), name));
    if (ask(this, _text("delete_lens_preset_title"), question) != QMessageBox::Yes) return;
    try {
        _preset_store.delete_preset(name);
    } catch (const lens::LensPresetError& error) {
        _show_preset_error("lens_preset_delete_error", error.what());
        return;
    }
    // With no name to select, the list returns to the placeholder and the load and delete buttons
    // go grey. The values in the panel stay.
    _refresh_preset_names(std::nullopt, true);
}

}  // namespace velmora::gui
