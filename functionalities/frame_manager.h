// The roll of frames of the open session: per-frame settings, the current frame, and
// individual or roll-wide film analysis. GUI thread only.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <QObject>
#include <opencv2/core.hpp>

#include "functionalities/batch_result.h"
#include "functionalities/film.h"
#include "functionalities/lens_params.h"
#include "misc/constants.h"

namespace velmora::frames {

using film::DensityTriple;

enum class AnalysisMode {
    INDIVIDUAL,  // every frame prints with its own film measurement
    ROLL,        // every frame prints with the film values of the whole roll
};

// A value of any FrameParams field, written or read by the field's name.
using FieldValue = std::variant<int, bool, std::string, DensityTriple, Gate>;
using NamedValues = std::vector<std::pair<std::string, FieldValue>>;

// The settings of one frame. No field is checked when it is made or written.
struct FrameParams {
    int brightness = 0;
    int contrast = 0;
    int chroma = 0;
    std::string paper_model = "neutral";
    int cyan = 0;
    int magenta = 0;
    int yellow = 0;
    DensityTriple d_min{0.0f, 0.0f, 0.0f};
    DensityTriple d_max{1.0f, 1.0f, 1.0f};
    Gate gate = DEFAULT_GATE;  // in source orientation
    int rotation = 0;          // clockwise quarter turns, applied before the mirror
    bool flip = false;         // left-right mirror after the turns

    bool operator==(const FrameParams&) const = default;

    // The twelve field names in declaration order.
    static std::span<const std::string_view> field_names();
    static bool has_field(std::string_view name);
    // AttributeError "FrameParams has no field '<name>'" for an unknown name; set throws
    // TypeError for a value of another type than the field's.
    FieldValue get(std::string_view name) const;
    void set(std::string_view name, const FieldValue& value);
};

// One frame of the roll.
struct Frame {
    Frame(std::string path, std::string filename, DensityTriple analyzed_d_min,
          DensityTriple analyzed_d_max)
        : path(std::move(path)), filename(std::move(filename)),
          analyzed_d_min(analyzed_d_min), analyzed_d_max(analyzed_d_max) {}

    std::string path;      // the frame's identity within the roll
    std::string filename;  // the name shown for it
    DensityTriple analyzed_d_min;  // the frame's own measurement
    DensityTriple analyzed_d_max;
    std::optional<cv::Mat> density_image;  // from the session analysis, shared, never written
    std::optional<cv::Mat> thumb_source;
    std::optional<cv::Mat> thumbnail;
    std::optional<std::string> load_error;
    std::optional<FrameParams> params;
};

// The frame's settings; ValueError "Frame has no settings: <path>" when it has none.
FrameParams& settings_of(Frame& frame);
const FrameParams& settings_of(const Frame& frame);

// The stored turn of a frame after its displayed image is turned a quarter turn: the
// mirror reverses the sense of the turn. Result in 0..3.
int rotation_after_turn(int rotation, bool flip, bool clockwise);

class FrameManager : public QObject {
    Q_OBJECT

public:
    explicit FrameManager(QObject* parent = nullptr);

    // Replaces the roll with one frame per path; false, with nothing changed, when
    // `results` is empty.
    bool load_session(const std::vector<std::string>& paths,
                      const std::vector<workers::BatchFileResult>& results,
                      const std::optional<std::map<std::string, std::string>>& errors = std::nullopt,
                      const Gate& gate = DEFAULT_GATE);

    // The stored current frame, or nullptr on an empty roll.
    Frame* current();
    const Frame* current() const;
    int current_index() const { return _current_index; }
    AnalysisMode mode() const { return _mode; }
    int count() const { return static_cast<int>(_frames.size()); }
    // The stored frame; IndexError outside 0..count - 1.
    Frame& frame_at(int index);
    const Frame& frame_at(int index) const;
    int index_of(const std::string& path) const;
    std::vector<std::string> paths() const;
    bool has_session() const { return !_frames.empty(); }
    std::optional<lens::LensCorrectionParams> calibration_params() const {
        return _calibration_params;
    }
    void set_calibration_params(const std::optional<lens::LensCorrectionParams>& params) {
        _calibration_params = params;
    }
    bool is_roll() const { return has_session() && _mode == AnalysisMode::ROLL; }
    // Every frame's printing film values by path (a later frame with the same path wins).
    film::DensityLookup density_lookup() const;
    void set_current_index(int index);
    void step(int delta);
    void remove_frame(int index);

    void update_current_params(const NamedValues& values);
    void copy_current_params_to_all(const std::vector<std::string>& field_names);
    void reset_frame_params(int index);
    void enable_roll(double inset);
    void disable_roll();
    void reestimate_frame_individual(int index);
    void set_thumbnail(int index, cv::Mat thumbnail);

    bool roll_on = false;
    std::optional<DensityTriple> roll_d_min;
    std::optional<DensityTriple> roll_d_max;
    double roll_inset = 0.0;

signals:
    void session_changed();
    void current_changed(int index);
    void frame_updated(int index);
    void thumbnail_changed(int index);

private:
    std::vector<Frame> _frames;
    int _current_index = 0;
    AnalysisMode _mode = AnalysisMode::INDIVIDUAL;
    std::optional<lens::LensCorrectionParams> _calibration_params;
};

}  // namespace velmora::frames
