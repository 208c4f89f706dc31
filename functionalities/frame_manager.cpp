/*
 * Keeps the open frames, their settings and the current position, and emits Qt signals when they
 * change. load_session replaces the whole roll; the other methods edit it, reaching settings by
 * name through one table of fields. Each frame holds analyzed film values beside the ones in its
 * settings. enable_roll overwrites only the latter with values shared by the roll, so disable_roll
 * can bring the analyzed ones back.
 */
#include "functionalities/frame_manager.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include "misc/errors.h"

namespace velmora::frames {
namespace {

// The one list of FrameParams fields: name, reading and writing through the variant.
struct FieldAccess {
    std::string_view name;
    FieldValue (*get)(const FrameParams&);
    void (*set)(FrameParams&, const FieldValue&);
};

// Makes the table entry for one member. The lambdas capture nothing, so they convert to plain
// function pointers and the table can be built at compile time.
template <auto Member>
constexpr FieldAccess field(std::string_view name) {
    return FieldAccess{
        name,
        [](const FrameParams& params) -> FieldValue { return params.*Member; },
        [](FrameParams& params, const FieldValue& value) {
            using T = std::remove_cvref_t<decltype(params.*Member)>;
            // The variant must hold exactly the member's type. No conversion is tried, and nothing
            // is written when the types differ.
            const T* typed = std::get_if<T>(&value);
            if (!typed) throw TypeError("FrameParams field takes a value of another type");
            params.*Member = *typed;
        }};
}

// A member missing here cannot be read, set or copied by name. The size has to follow the list:
// with too few entries the rest would hold null function pointers.
constexpr std::array<FieldAccess, 12> FIELDS{
    field<&FrameParams::brightness>("brightness"),
    field<&FrameParams::contrast>("contrast"),
    field<&FrameParams::chroma>("chroma"),
    field<&FrameParams::paper_model>("paper_model"),
    field<&FrameParams::cyan>("cyan"),
    field<&FrameParams::magenta>("magenta"),
    field<&FrameParams::yellow>("yellow"),
    field<&FrameParams::d_min>("d_min"),
    field<&FrameParams::d_max>("d_max"),
    field<&FrameParams::gate>("gate"),
    field<&FrameParams::rotation>("rotation"),
    field<&FrameParams::flip>("flip"),
};

// Built from FIELDS, so both have the same names in the same order. It lives as long as the
// program, which keeps the span from field_names valid.
constexpr std::array<std::string_view, FIELDS.size()> FIELD_NAMES = [] {
    std::array<std::string_view, FIELDS.size()> names{};
    for (std::size_t i = 0; i < FIELDS.size(); ++i) names[i] = FIELDS[i].name;
    return names;
}();

// The reference points into FIELDS and stays valid. An unknown name throws, so callers need no
// check of their own.
const FieldAccess& find_field(std::string_view name) {
    for (const FieldAccess& f : FIELDS)
        if (f.name == name) return f;
    throw AttributeError("FrameParams has no field '" + std::string(name) + "'");
}

// "/roll/a.tif" gives "a.tif"; a path without a slash is returned whole.
std::string file_name_part(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Film values of a frame that has no analysis record. In enable_roll they pull the shared minimum
// to 0 or lower and the shared maximum to 1 or higher.
constexpr DensityTriple UNMEASURED_D_MIN{0.0f, 0.0f, 0.0f};
constexpr DensityTriple UNMEASURED_D_MAX{1.0f, 1.0f, 1.0f};

}  // namespace

const FrameParams& settings_of(const Frame& frame) {
    if (!frame.params) throw ValueError("Frame has no settings: " + frame.path);
    return *frame.params;
}

FrameParams& settings_of(Frame& frame) {
    // as_const picks the const overload; without it this function would call itself without end.
    settings_of(std::as_const(frame));  // the check
    return *frame.params;
}

std::span<const std::string_view> FrameParams::field_names() { return FIELD_NAMES; }

bool FrameParams::has_field(std::string_view name) {
    return std::find(FIELD_NAMES.begin(), FIELD_NAMES.end(), name) != FIELD_NAMES.end();
}

FieldValue FrameParams::get(std::string_view name) const { return find_field(name).get(*this); }

void FrameParams::set(std::string_view name, const FieldValue& value) {
    // Looked up outside the try block, so an unknown name leaves as AttributeError.
    const FieldAccess& f = find_field(name);
    try {
        f.set(*this, value);
    } catch (const TypeError&) {
        // The setter does not know which field it serves, so its error is replaced by one that
        // names the field.
        throw TypeError("FrameParams field '" + std::string(name) +
                        "' takes a value of another type");
    }
}

// The mirror is applied after the rotation, so on a mirrored frame a turn seen as clockwise is a
// counter-clockwise one in the stored value: from 0 with `flip`, d is -1 and the result 3.
int rotation_after_turn(int rotation, bool flip, bool clockwise) {
    int d = clockwise ? 1 : -1;
    if (flip) d = -d;
    return (((rotation + d) % 4) + 4) % 4;
}

FrameManager::FrameManager(QObject* parent) : QObject(parent) {}

bool FrameManager::load_session(const std::vector<std::string>& paths,
                                const std::vector<workers::BatchFileResult>& results,
                                const std::optional<std::map<std::string, std::string>>& errors,
                                const Gate& gate) {
    // Without results the present session stays as it is, and no signal is sent.
    if (results.empty()) return false;
    static const std::map<std::string, std::string> no_errors;
    const auto& error_map = errors ? *errors : no_errors;

    std::map<std::string, const workers::BatchFileResult*> by_path;
    // The pointers lead into `results` and are used only during this call. Of two records with the
    // same path the later one wins.
    for (const auto& record : results) by_path[record.path] = &record;

    // Build the whole roll before touching the manager, so a failure leaves it whole.
    std::vector<Frame> frames;
    frames.reserve(paths.size());
    for (const std::string& path : paths) {
        const auto found = by_path.find(path);
        // `paths` decides which frames exist and their order. A path without a record still
        // becomes a frame, with placeholder film values; a record whose path is not listed is left
        // out.
        const workers::BatchFileResult* record = found == by_path.end() ? nullptr : found->second;
        Frame frame(path, record ? record->filename : file_name_part(path),
                    record ? record->d_min : UNMEASURED_D_MIN,
                    record ? record->d_max : UNMEASURED_D_MAX);
        if (record) {
            // Images are shared with the record, never copied.
            if (!record->density.empty()) frame.density_image = record->density;
            if (!record->thumb_source.empty()) frame.thumb_source = record->thumb_source;
            if (!record->thumbnail.empty()) frame.thumbnail = record->thumbnail;
        }
        if (const auto err = error_map.find(path); err != error_map.end())
            frame.load_error = err->second;
        FrameParams params;
        // The settings start from the analyzed values, the same ones disable_roll returns to.
        params.d_min = frame.analyzed_d_min;
        params.d_max = frame.analyzed_d_max;
        params.gate = gate;
        frame.params = params;
        frames.push_back(std::move(frame));
    }

    _frames = std::move(frames);
    _mode = AnalysisMode::INDIVIDUAL;
    _current_index = 0;
    // Shared film values belong to the roll they were measured on, so they go with it.
    roll_on = false;
    roll_d_min.reset();
    roll_d_max.reset();
    _calibration_params.reset();

    // Sent once the new state is complete, so a listener can read it at once. current_changed is
    // emitted directly because set_current_index stays silent when the index is already 0.
    emit session_changed();
    emit current_changed(0);
    return true;
}

// The pointer leads into the vector of frames: loading a session or removing a frame can make it
// invalid.
Frame* FrameManager::current() {
    return _frames.empty() ? nullptr : &_frames[static_cast<std::size_t>(_current_index)];
}

const Frame* FrameManager::current() const {
    return _frames.empty() ? nullptr : &_frames[static_cast<std::size_t>(_current_index)];
}

Frame& FrameManager::frame_at(int index) {
    // A bad index throws here, while set_current_index and remove_frame ignore one.
    if (index < 0 || index >= count())
        throw IndexError("Frame index " + std::to_string(index) + " out of range (" +
                         std::to_string(count()) + " frames)");
    return _frames[static_cast<std::size_t>(index)];
}

const Frame& FrameManager::frame_at(int index) const {
    // Shares the bounds check with the other overload, which changes nothing itself.
    return const_cast<FrameManager*>(this)->frame_at(index);
}

int FrameManager::index_of(const std::string& path) const {
    // With duplicate paths the first frame is found.
    for (std::size_t i = 0; i < _frames.size(); ++i)
        if (_frames[i].path == path) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> FrameManager::paths() const {
    std::vector<std::string> out;
    out.reserve(_frames.size());
    for (const Frame& frame : _frames) out.push_back(frame.path);
    return out;
}

film::DensityLookup FrameManager::density_lookup() const {
    film::DensityLookup lookup;
    for (const Frame& frame : _frames) {
        const FrameParams& params = frame.params.value();
        // Takes the values in the settings, not the analyzed ones, so roll values and edits are
        // included. With duplicate paths the last frame's values stay.
        lookup[frame.path] = film::FilmParameters{params.d_min, params.d_max};
    }
    return lookup;
}

void FrameManager::set_current_index(int index) {
    // Choosing the current frame again emits nothing.
    if (_frames.empty() || index == _current_index) return;
    if (index < 0 || index >= count()) return;
    _current_index = index;
    emit current_changed(index);
}

void FrameManager::step(int delta) {
    if (_frames.empty()) return;
    const long long n = count();
    // Wraps at both ends: with 5 frames, -1 from index 0 gives -1, then 4. The wider type keeps
    // the sum from overflowing for a large `delta`.
    const long long target = ((static_cast<long long>(_current_index) + delta) % n + n) % n;
    set_current_index(static_cast<int>(target));
}

void FrameManager::remove_frame(int index) {
    if (index < 0 || index >= count()) return;
    _frames.erase(_frames.begin() + index);
    if (_frames.empty()) {
        // With the last frame gone the manager returns to individual mode at index 0, and no roll
        // values are left for a later session.
        _current_index = 0;
        _mode = AnalysisMode::INDIVIDUAL;
        roll_on = false;
        roll_d_min.reset();
        roll_d_max.reset();
        _calibration_params.reset();
        emit session_changed();
        return;
    }
    // Keeps the same frame current when an earlier one goes: 3 becomes 2. When the current frame
    // goes, the next one takes its index, or the new last one if it stood at the end.
    if (index < _current_index)
        --_current_index;
    else if (index == _current_index)
        _current_index = std::min(_current_index, count() - 1);
    // The only signal here, even when another frame has become current, so listeners read the
    // current index again on it.
    emit session_changed();
}

void FrameManager::update_current_params(const NamedValues& values) {
    Frame* frame = current();
    if (!frame) return;
    FrameParams& params = settings_of(*frame);
    // Each name is checked just before its value is stored; earlier values stay.
    for (const auto& [name, value] : values) params.set(name, value);
    // One signal covers all the values set.
    emit frame_updated(_current_index);
}

void FrameManager::copy_current_params_to_all(const std::vector<std::string>& field_names) {
    const Frame* source = current();
    if (!source) return;
    // Called only for its exception: an unknown name has to stop the copy before the first frame
    // is changed.
    for (const std::string& name : field_names) find_field(name);
    // A copy, so a listener that edits the current frame during the loop does not alter what the
    // later frames receive.
    const FrameParams values = settings_of(_frames[static_cast<std::size_t>(_current_index)]);
    for (int i = 0; i < count(); ++i) {
        if (i == _current_index) continue;
        FrameParams& target = settings_of(_frames[static_cast<std::size_t>(i)]);
        // The value comes from the same field, so its type fits.
        for (const std::string& name : field_names) target.set(name, values.get(name));
        emit frame_updated(i);
    }
}

void FrameManager::reset_frame_params(int index) {
    Frame& frame = frame_at(index);
    FrameParams fresh;
    if (roll_on) {
        // While the roll is on, a reset frame keeps the shared film values, and also its gate,
        // since enable_roll measured each frame inside its gate. The other settings return to
        // their defaults.
        fresh.d_min = roll_d_min.value();
        fresh.d_max = roll_d_max.value();
        fresh.gate = settings_of(frame).gate;
    } else {
        // Measured over the gate the frame returns to, as the session's analysis measured
        // it: a surround or sprocket holes outside that gate stay out of the film base.
        if (frame.density_image) {
            const film::FilmParameters measured = film::estimate_film_parameters(
                *frame.density_image, {.border_percentage = film::analysis_border_percentage(fresh.gate)});
            // Stored on the frame as well, so a later disable_roll returns to this measurement.
            frame.analyzed_d_min = measured.d_min;
            frame.analyzed_d_max = measured.d_max;
        }
        fresh.d_min = frame.analyzed_d_min;
        fresh.d_max = frame.analyzed_d_max;
    }
    // Replaced in one step after the measurement, so a failed estimate leaves the old settings.
    frame.params = fresh;
    emit frame_updated(index);
}

void FrameManager::enable_roll(double inset) {
    if (_frames.empty()) return;
    // Every measurement comes before the first change, so a failure leaves all as it was.
    std::vector<film::FilmParameters> gathered;
    gathered.reserve(_frames.size());
    for (Frame& frame : _frames) {
        if (!frame.density_image) {
            // An unmeasured frame's placeholder values take part like any measurement.
            gathered.push_back({frame.analyzed_d_min, frame.analyzed_d_max});
            continue;
        }
        // Each frame is cut to its own gate first; `inset` then takes a further percentage off
        // each side of that crop.
        const film::FilmParameters measured = film::estimate_film_parameters(
            film::gated_density(*frame.density_image, settings_of(frame).gate),
            {.border_percentage = inset});
        gathered.push_back(measured);
    }
    // There is at least one frame and each adds one entry, so front() exists.
    DensityTriple lo = gathered.front().d_min;
    DensityTriple hi = gathered.front().d_max;
    for (const film::FilmParameters& values : gathered)
        for (std::size_t c = 0; c < 3; ++c) {
            // Each channel gets the widest range found: minima of 0.20 and 0.15 give 0.15, maxima
            // of 1.8 and 2.1 give 2.1.
            lo[c] = std::min(lo[c], values.d_min[c]);
            hi[c] = std::max(hi[c], values.d_max[c]);
        }

    // Kept for reset_frame_params, which reads both whenever `roll_on` is set.
    roll_d_min = lo;
    roll_d_max = hi;
    roll_inset = inset;
    roll_on = true;
    _mode = AnalysisMode::ROLL;
    for (int i = 0; i < count(); ++i) {
        // The analyzed values are left alone, since disable_roll needs them. When a frame's signal
        // is sent, the frames after it still hold their old values.
        FrameParams& params = settings_of(_frames[static_cast<std::size_t>(i)]);
        params.d_min = lo;
        params.d_max = hi;
        emit frame_updated(i);
    }
}

void FrameManager::disable_roll() {
    roll_on = false;
    _mode = AnalysisMode::INDIVIDUAL;
    roll_d_min.reset();
    roll_d_max.reset();
    for (int i = 0; i < count(); ++i) {
        Frame& frame = _frames[static_cast<std::size_t>(i)];
        FrameParams& params = settings_of(frame);
        // Goes back to the frame's own analysis; film values edited while the roll was on are not
        // kept.
        params.d_min = frame.analyzed_d_min;
        params.d_max = frame.analyzed_d_max;
        emit frame_updated(i);
    }
}

void FrameManager::reestimate_frame_individual(int index) {
    // One frame's own values would break the shared ones. This comes before the index check, so
    // with the roll on even a bad index is ignored.
    if (roll_on) return;
    Frame& frame = frame_at(index);
    if (!frame.density_image) return;
    FrameParams& params = settings_of(frame);
    // Measures inside the gate as it is set now, with no further border because the crop has
    // already removed the surround. reset_frame_params instead measures the whole image with a
    // border.
    const film::FilmParameters measured = film::estimate_film_parameters(
        film::gated_density(*frame.density_image, params.gate), {.border_percentage = 0.0});
    // The analyzed values change too, so switching the roll on and off again keeps this estimate.
    frame.analyzed_d_min = measured.d_min;
    frame.analyzed_d_max = measured.d_max;
    params.d_min = frame.analyzed_d_min;
    params.d_max = frame.analyzed_d_max;
    emit frame_updated(index);
}

void FrameManager::set_thumbnail(int index, cv::Mat thumbnail) {
    Frame& frame = frame_at(index);
    // Moving the matrix hands over its header; the pixels are not copied.
    frame.thumbnail = std::move(thumbnail);
    // A signal of its own, as no setting has changed.
    emit thumbnail_changed(index);
}

}  // namespace velmora::frames
