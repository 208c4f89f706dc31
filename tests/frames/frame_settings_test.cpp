// Per-frame settings and roll analysis. Frames with density images are measured by the
// film-base estimate (GPU reduction for large images, CPU statistics).
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "misc/errors.h"
#include "tests/frames/frames_fixture.h"

namespace velmora::frames {
namespace {

using testing_support::constant_density;
using testing_support::record;
using testing_support::SignalLog;

// What the estimate gives for a constant density v: v itself, and v plus the least gap.
DensityTriple plus_gap(const DensityTriple& v) {
    // The gap is added in float because the tests compare with EXPECT_EQ, which allows no
    // tolerance. A sum made in double and rounded later could differ in the last bit.
    return {v[0] + 0.0001f, v[1] + 0.0001f, v[2] + 0.0001f};
}

// A density image whose rows and columns inside `gate` hold `inside` and the rest
// `outside`, so a measurement shows which part it looked at.
cv::Mat gated_image(const Gate& gate, const DensityTriple& inside, const DensityTriple& outside,
                    int rows = 40, int cols = 60) {
    // With the default gate and size, the gate covers rows 4 to 35 and columns 6 to 53, which is
    // 1536 of 2400 pixels or 64 %. The remaining 36 % hold the outside value.
    cv::Mat image(rows, cols, CV_32FC3, cv::Scalar(outside[0], outside[1], outside[2]));
    // The crop is a view on the same pixels, so setTo writes into image itself. If the crop were a
    // copy, the gate area would keep the outside value.
    film::crop_to_gate(image, gate).setTo(cv::Scalar(inside[0], inside[1], inside[2]));
    return image;
}

void load(FrameManager& fm, const std::vector<workers::BatchFileResult>& records,
          const std::vector<std::string>& extra_paths = {}) {
    std::vector<std::string> paths;
    for (const auto& r : records) paths.push_back(r.path);
    paths.insert(paths.end(), extra_paths.begin(), extra_paths.end());
    // Fails inside this helper alone; the calling test still runs on after a refused load.
    ASSERT_TRUE(fm.load_session(paths, records));
}

TEST(FrameSettings, EmptyRollIgnoresEverythingButDisableRoll) {
    FrameManager fm;
    fm.roll_inset = 3.0;
    SignalLog log(fm);
    // The emptiness check comes before the name check, so an unknown field raises no
    // AttributeError while there is no frame.
    fm.update_current_params({{"no_such_field", 1}});
    fm.copy_current_params_to_all({"no_such_field"});
    fm.enable_roll(5.0);
    EXPECT_TRUE(log.take().empty());
    EXPECT_FALSE(fm.roll_on);
    EXPECT_EQ(fm.mode(), AnalysisMode::INDIVIDUAL);
    EXPECT_EQ(fm.roll_inset, 3.0);
    EXPECT_FALSE(fm.roll_d_min);

    // The members are set by hand because enable_roll does nothing on an empty roll. disable_roll
    // must clear them all the same, and with no frames there is nothing to signal.
    fm.roll_on = true;
    fm.roll_d_min = DensityTriple{};
    fm.disable_roll();
    EXPECT_FALSE(fm.roll_on);
    EXPECT_FALSE(fm.roll_d_min);
    EXPECT_TRUE(log.take().empty());
}

TEST(FrameSettings, UpdateCurrentParamsStoresInOrderAndStopsAtAnUnknownName) {
    FrameManager fm;
    load(fm, {record("/a", {0.1f, 0.1f, 0.1f}, {1, 1, 1}, false),
              record("/b", {0.2f, 0.2f, 0.2f}, {1, 1, 1}, false)});
    fm.set_current_index(1);
    SignalLog log(fm);

    // Five fields change in one call, but the frame is reported once, after all are stored.
    fm.update_current_params({{"brightness", 25}, {"paper_model", "p3"}, {"gate", film::FULL_GATE},
                              {"rotation", 3}, {"flip", true}});
    EXPECT_EQ(log.take(), (std::vector<std::string>{"updated(1)"}));
    const FrameParams& p = *fm.current()->params;
    EXPECT_EQ(p.brightness, 25);
    EXPECT_EQ(p.paper_model, "p3");
    EXPECT_EQ(p.gate, film::FULL_GATE);
    EXPECT_EQ(p.rotation, 3);
    EXPECT_TRUE(p.flip);
    EXPECT_EQ(fm.frame_at(0).params->brightness, 0);

    try {
        // Values are stored one by one, with no rollback. Brightness 40 is in place when exposure
        // throws, contrast is never reached and no signal is sent, so a caller that catches the
        // error must refresh the frame itself.
        fm.update_current_params({{"brightness", 40}, {"exposure", 2}, {"contrast", 9}});
        FAIL() << "no error";
    } catch (const AttributeError& e) {
        EXPECT_STREQ(e.what(), "FrameParams has no field 'exposure'");
    }
    EXPECT_EQ(fm.current()->params->brightness, 40);  // stored before the failure
    EXPECT_EQ(fm.current()->params->contrast, 0);
    EXPECT_THROW(fm.update_current_params({{"exposure", 2}, {"brightness", 50}}), AttributeError);
    EXPECT_EQ(fm.current()->params->brightness, 40);
    EXPECT_TRUE(log.take().empty());

    // An empty update still counts as one and signals, with the settings unchanged.
    fm.update_current_params({});
    EXPECT_EQ(log.take(), (std::vector<std::string>{"updated(1)"}));
    EXPECT_EQ(fm.current()->params->brightness, 40);
}

TEST(FrameSettings, CopyToAllWritesEveryOtherFrame) {
    FrameManager fm;
    load(fm, {record("/a", {0.1f, 0.1f, 0.1f}, {1, 1, 1}, false),
              record("/b", {0.2f, 0.2f, 0.2f}, {2, 2, 2}, false),
              record("/c", {0.3f, 0.3f, 0.3f}, {3, 3, 3}, false)});
    fm.set_current_index(1);
    fm.update_current_params({{"cyan", 10}, {"magenta", -20}, {"rotation", 1}});
    SignalLog log(fm);

    // All names are checked before the first write, unlike in update_current_params. cyan comes
    // first in the list, so checking during the copy would already have put 10 into frame 0.
    EXPECT_THROW(fm.copy_current_params_to_all({"cyan", "exposure"}), AttributeError);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(fm.frame_at(0).params->cyan, 0);

    fm.copy_current_params_to_all({"cyan", "magenta", "d_min"});
    // The source frame 1 is skipped, so it gets no signal, and the others are reported in index
    // order.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"updated(0)", "updated(2)"}));
    for (int i : {0, 2}) {
        EXPECT_EQ(fm.frame_at(i).params->cyan, 10);
        EXPECT_EQ(fm.frame_at(i).params->magenta, -20);
        EXPECT_EQ(fm.frame_at(i).params->rotation, 0);  // not named
        EXPECT_EQ(fm.frame_at(i).params->d_min, (DensityTriple{0.2f, 0.2f, 0.2f}));
    }
    // d_max was not named, so frame 0 keeps its own value while d_min came from frame 1.
    EXPECT_EQ(fm.frame_at(0).params->d_max, (DensityTriple{1, 1, 1}));
    // Copies, not shared vectors.
    fm.current()->params->d_min[0] = 0.9f;
    EXPECT_EQ(fm.frame_at(0).params->d_min[0], 0.2f);

    // With no names nothing is written, yet the other frames are still reported.
    fm.copy_current_params_to_all({});
    EXPECT_EQ(log.take(), (std::vector<std::string>{"updated(0)", "updated(2)"}));

    FrameManager single;
    load(single, {record("/a", {0.1f, 0.1f, 0.1f}, {1, 1, 1}, false)});
    QSignalSpy spy(&single, &FrameManager::frame_updated);
    // The current frame is the sole one here, so there is no target and no signal.
    single.copy_current_params_to_all({"cyan"});
    EXPECT_EQ(spy.count(), 0);
}

TEST(RollAnalysis, CombinesChannelByChannelAndRestores) {
    // Neither frame is lowest in all channels. The roll minimum takes 0.20 from the first, 0.30
    // from the second and 0.30 from the first, a triple that no single frame has.
    const DensityTriple min1{0.20f, 0.35f, 0.30f}, min2{0.25f, 0.30f, 0.40f};
    FrameManager fm;
    load(fm, {record("/a", {0.5f, 0.5f, 0.5f}, {2, 2, 2}), record("/b", {0.6f, 0.6f, 0.6f}, {2, 2, 2})});
    // Densities inside each gate give the minimum vectors; the border outside the gate
    // would lower the minimum if it were looked at.
    fm.frame_at(0).density_image = gated_image(DEFAULT_GATE, min1, {0.01f, 0.01f, 0.01f});
    fm.frame_at(1).density_image = gated_image(DEFAULT_GATE, min2, {0.01f, 0.01f, 0.01f});
    const DensityTriple analyzed0 = fm.frame_at(0).analyzed_d_min;
    SignalLog log(fm);

    fm.enable_roll(5.0);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"updated(0)", "updated(1)"}));
    ASSERT_TRUE(fm.roll_d_min && fm.roll_d_max);
    EXPECT_EQ(*fm.roll_d_min, (DensityTriple{0.20f, 0.30f, 0.30f}));
    // The maximum is also taken per channel, from each frame's measured d_max. The images are
    // constant inside the gate, so each d_max is that frame's minimum plus the gap: 0.25 and 0.40
    // come from the second frame, 0.35 from the first.
    EXPECT_EQ(*fm.roll_d_max, plus_gap({0.25f, 0.35f, 0.40f}));
    EXPECT_TRUE(fm.roll_on);
    EXPECT_EQ(fm.mode(), AnalysisMode::ROLL);
    EXPECT_TRUE(fm.is_roll());
    EXPECT_EQ(fm.roll_inset, 5.0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(fm.frame_at(i).params->d_min, *fm.roll_d_min);
        EXPECT_EQ(fm.frame_at(i).params->d_max, *fm.roll_d_max);
    }
    // enable_roll measures afresh but writes the result to params and the roll values. The
    // analyzed values must stay, because disable_roll restores from them.
    EXPECT_EQ(fm.frame_at(0).analyzed_d_min, analyzed0);  // the measurements stay

    fm.frame_at(1).params->d_min = {9, 9, 9};  // written in the meantime
    fm.disable_roll();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"updated(0)", "updated(1)"}));
    EXPECT_FALSE(fm.roll_on);
    EXPECT_EQ(fm.mode(), AnalysisMode::INDIVIDUAL);
    EXPECT_FALSE(fm.roll_d_min);
    EXPECT_FALSE(fm.roll_d_max);
    EXPECT_EQ(fm.roll_inset, 5.0);
    for (int i = 0; i < 2; ++i) {
        // Restoring goes back to the analyzed values, not to what params held before. The 9s
        // written during roll mode are lost.
        EXPECT_EQ(fm.frame_at(i).params->d_min, fm.frame_at(i).analyzed_d_min);
        EXPECT_EQ(fm.frame_at(i).params->d_max, fm.frame_at(i).analyzed_d_max);
    }
    fm.disable_roll();  // no guard: the same again
    EXPECT_EQ(log.take(), (std::vector<std::string>{"updated(0)", "updated(1)"}));
}

TEST(RollAnalysis, InsetIsTheBorderInsideEachGate) {
    // Inside the gate: a ring of 0.05 around 0.5. Border 10 of the gate crop cuts the ring.
    const Gate gate{0.25, 0.25, 0.5, 0.5};
    cv::Mat density = gated_image(gate, {0.05f, 0.05f, 0.05f}, {0.01f, 0.01f, 0.01f}, 80, 80);
    // The gate covers pixels 20 to 59 in both directions, 40 pixels a side. A border of 10 % takes
    // 4 pixels off each edge and leaves 24 to 55, exactly the area set to 0.5 here.
    density(cv::Range(24, 56), cv::Range(24, 56)).setTo(cv::Scalar::all(0.5));
    FrameManager fm;
    load(fm, {record("/a", {0.5f, 0.5f, 0.5f}, {2, 2, 2})});
    fm.frame_at(0).density_image = density;
    // The gate must be stored in params before the roll is enabled, since enable_roll reads each
    // frame's gate from there.
    fm.update_current_params({{"gate", gate}});

    fm.enable_roll(10.0);
    EXPECT_EQ(*fm.roll_d_min, (DensityTriple{0.5f, 0.5f, 0.5f}));
    // Calling this in roll mode measures again with the new inset instead of returning early.
    fm.enable_roll(0.0);  // again, without a border: the ring counts now
    EXPECT_EQ(fm.roll_inset, 0.0);
    // The expected value comes from the estimate itself, run on the same gate crop without a
    // border. The test thus checks which pixels are passed on and does not repeat how the estimate
    // works.
    const film::FilmParameters whole_gate =
        film::estimate_film_parameters(film::gated_density(density, gate), {.border_percentage = 0});
    EXPECT_EQ(*fm.roll_d_min, whole_gate.d_min);
    EXPECT_LT((*fm.roll_d_min)[0], 0.5f);
}

TEST(RollAnalysis, UnmeasuredFramesTakePartWithTheirPlaceholders) {
    FrameManager fm;
    const auto a = record("/a", {0.3f, 0.4f, 0.5f}, {2, 2, 2});
    ASSERT_TRUE(fm.load_session({"/a", "/failed"}, {a},
                                std::map<std::string, std::string>{{"/failed", "no"}}));
    fm.frame_at(0).density_image = constant_density({0.3f, 0.4f, 0.5f});
    fm.enable_roll(0.0);
    // The failed frame has 0 as its analyzed d_min, which is below 0.3, 0.4 and 0.5, so it pulls
    // the whole roll minimum down to 0.
    EXPECT_EQ(*fm.roll_d_min, (DensityTriple{0.0f, 0.0f, 0.0f}));
    // The same frame brings 1 as its d_max, while the constant image reaches little more than its
    // own densities. The roll maximum therefore cannot fall below 1.
    for (float v : *fm.roll_d_max) EXPECT_GE(v, 1.0f);
}

TEST(RollAnalysis, AFailedMeasurementChangesNothing) {
    FrameManager fm;
    load(fm, {record("/a", {0.3f, 0.3f, 0.3f}, {2, 2, 2}), record("/b", {0.3f, 0.3f, 0.3f}, {2, 2, 2})});
    // One channel: the estimate cannot give three film values.
    fm.frame_at(1).density_image = cv::Mat(10, 10, CV_32FC1, cv::Scalar(0.4));
    // Frame 0 can be measured and frame 1 cannot. All measuring must be finished before the first
    // write, or frame 0 would already hold new values when the exception comes.
    const FrameParams before0 = *fm.frame_at(0).params;
    SignalLog log(fm);
    EXPECT_ANY_THROW(fm.enable_roll(5.0));
    EXPECT_TRUE(log.take().empty());
    EXPECT_FALSE(fm.roll_on);
    EXPECT_FALSE(fm.roll_d_min);
    // The inset is part of what stays: 5.0 may be stored only once the measurement has succeeded.
    EXPECT_EQ(fm.roll_inset, 0.0);
    EXPECT_EQ(fm.mode(), AnalysisMode::INDIVIDUAL);
    EXPECT_EQ(*fm.frame_at(0).params, before0);

    fm.set_current_index(1);
    // A copy of the frame, so the later comparison sees the film values from before the two
    // failing calls.
    const Frame before = fm.frame_at(1);
    EXPECT_ANY_THROW(fm.reestimate_frame_individual(1));
    EXPECT_ANY_THROW(fm.reset_frame_params(1));
    // The one entry comes from set_current_index above; the failed calls add none.
    EXPECT_TRUE(log.take() == std::vector<std::string>{"current(1)"});
    EXPECT_EQ(fm.frame_at(1).analyzed_d_min, before.analyzed_d_min);
    EXPECT_EQ(*fm.frame_at(1).params, *before.params);
}

TEST(ResetFrameParams, InRollModeKeepsTheGateAndGivesTheRollValues) {
    FrameManager fm;
    load(fm, {record("/a", {0.3f, 0.3f, 0.3f}, {2, 2, 2}), record("/b", {0.2f, 0.4f, 0.4f}, {2, 2, 2})});
    fm.enable_roll(0.0);
    fm.set_current_index(1);
    // Differs from the default gate in all four values, so a reset that restored the default would
    // be noticed.
    const Gate gate{0.2, 0.3, 0.4, 0.5};
    fm.update_current_params({{"brightness", 20}, {"contrast", 3}, {"chroma", -4},
                              {"paper_model", "u3"}, {"cyan", 5}, {"magenta", 6}, {"yellow", 7},
                              {"gate", gate}, {"rotation", 2}, {"flip", true}});
    const DensityTriple analyzed = fm.frame_at(1).analyzed_d_min;
    SignalLog log(fm);
    fm.reset_frame_params(1);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"updated(1)"}));
    FrameParams expected;
    // Starting from default settings, the film values and the gate are the sole exceptions.
    // Rotation, flip and all colour settings go back to their defaults.
    expected.d_min = *fm.roll_d_min;
    expected.d_max = *fm.roll_d_max;
    expected.gate = gate;
    EXPECT_EQ(*fm.frame_at(1).params, expected);
    // In roll mode the reset takes the roll values and measures nothing, so the analyzed values
    // stay as they were.
    EXPECT_EQ(fm.frame_at(1).analyzed_d_min, analyzed);
    EXPECT_THROW(fm.reset_frame_params(2), IndexError);
}

TEST(ResetFrameParams, InIndividualModeMeasuresInsideTheDefaultGateAsTheAnalysisDoes) {
    // Inside the default gate 0.6, outside it 0.2 (36 % of the pixels, a surround and
    // sprocket holes): measured over the whole image the film base would be 0.3; the
    // session analysis, and so the reset, leave the surround out and find 0.6. Measured
    // again after a reset, the frame prints as it did when the roll opened.
    const cv::Mat density = gated_image(DEFAULT_GATE, {0.6f, 0.6f, 0.6f}, {0.2f, 0.2f, 0.2f});
    // The same call on the same pixels supplies the expected values, so the reset can be compared
    // exactly with what the frame was loaded with.
    const film::FilmParameters analysed =
        film::estimate_film_parameters(density, {.border_percentage = DEFAULT_BORDER_PERCENTAGE});
    FrameManager fm;
    load(fm, {record("/a", analysed.d_min, analysed.d_max)});
    fm.frame_at(0).density_image = density;
    // This gate covers rows 0 to 19 and columns 0 to 29. Of its 600 pixels, 384 lie in the 0.6
    // area and 216, again 36 %, in the surround, which pulls the new film base below 0.5.
    fm.update_current_params({{"gate", Gate{0.0, 0.0, 0.5, 0.5}}, {"rotation", 1}, {"flip", true},
                              {"yellow", 12}});
    fm.reestimate_frame_individual(0);  // the small gate holds the surround
    EXPECT_LT(fm.frame_at(0).analyzed_d_min[0], 0.5f);
    SignalLog log(fm);
    fm.reset_frame_params(0);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"updated(0)"}));

    const Frame& f = fm.frame_at(0);
    EXPECT_EQ(f.analyzed_d_min, analysed.d_min);
    EXPECT_EQ(f.analyzed_d_max, analysed.d_max);
    // Outside roll mode the gate is reset too. It has to be, since the film values now belong to
    // the default gate.
    FrameParams expected;  // DEFAULT_GATE, no turn, no mirror
    expected.d_min = analysed.d_min;
    expected.d_max = analysed.d_max;
    EXPECT_EQ(*f.params, expected);
    EXPECT_NEAR(f.analyzed_d_min[0], 0.6f, 1e-6);
    EXPECT_NEAR(film::estimate_film_parameters(density, {.border_percentage = 0}).d_min[0], 0.3f, 1e-6);
}

TEST(ResetFrameParams, WithoutDensityImageKeepsTheAnalyzedValues) {
    FrameManager fm;
    load(fm, {record("/a", {0.45f, 0.4f, 0.35f}, {2, 2.5f, 3}, false)});
    // Overwrites d_min by hand, so the reset has something to undo; the analyzed value is not
    // touched by this.
    fm.update_current_params({{"d_min", DensityTriple{1, 1, 1}}, {"brightness", 9}});
    fm.reset_frame_params(0);
    FrameParams expected;
    // Without an image there is nothing to measure, so the reset falls back on the analyzed values
    // of the record, not on the 0 and 1 placeholders.
    expected.d_min = {0.45f, 0.4f, 0.35f};
    expected.d_max = {2, 2.5f, 3};
    EXPECT_EQ(*fm.frame_at(0).params, expected);
}

TEST(ReestimateFrame, MeasuresInsideTheGateOutsideRollMode) {
    // The values are left, top, width and height as fractions of the image: from half the height,
    // rows 10 to 19 of 20.
    const Gate gate{0.0, 0.5, 1.0, 0.5};  // the lower half
    cv::Mat density(20, 20, CV_32FC3, cv::Scalar::all(0.1));
    // The upper half keeps 0.1, so a measurement that ignored the gate would find a lower film
    // base. The three channels differ to show that each is measured by itself.
    density.rowRange(10, 20).setTo(cv::Scalar(0.3, 0.5, 0.7));
    FrameManager fm;
    load(fm, {record("/a", {0.1f, 0.1f, 0.1f}, {2, 2, 2}), record("/b", {0.2f, 0.2f, 0.2f}, {2, 2, 2}, false)});
    fm.frame_at(0).density_image = density;
    fm.update_current_params({{"gate", gate}, {"cyan", 4}});
    SignalLog log(fm);

    fm.reestimate_frame_individual(0);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"updated(0)"}));
    const Frame& f = fm.frame_at(0);
    EXPECT_EQ(f.analyzed_d_min, (DensityTriple{0.3f, 0.5f, 0.7f}));
    EXPECT_EQ(f.analyzed_d_max, plus_gap({0.3f, 0.5f, 0.7f}));
    // The new measurement goes into both the analyzed values and params. The other settings, such
    // as cyan and the gate, are left alone.
    EXPECT_EQ(f.params->d_min, f.analyzed_d_min);
    EXPECT_EQ(f.params->d_max, f.analyzed_d_max);
    EXPECT_EQ(f.params->cyan, 4);
    EXPECT_EQ(f.params->gate, gate);

    fm.reestimate_frame_individual(1);  // no density image: nothing
    EXPECT_TRUE(log.take().empty());
    EXPECT_THROW(fm.reestimate_frame_individual(2), IndexError);

    fm.enable_roll(0.0);
    // Empties the log of the signals sent by enable_roll, so the check below sees the two calls
    // that follow.
    log.take();
    // In roll mode the frame must keep the shared roll values, so the call returns without
    // measuring, although this frame has an image.
    fm.reestimate_frame_individual(0);
    fm.reestimate_frame_individual(99);  // not even looked at in roll mode
    EXPECT_TRUE(log.take().empty());
}

TEST(SetThumbnail, StoresAndSignalsEveryTime) {
    FrameManager fm;
    load(fm, {record("/a", {0.1f, 0.1f, 0.1f}, {2, 2, 2}), record("/b", {0.2f, 0.2f, 0.2f}, {2, 2, 2})});
    QSignalSpy spy(&fm, &FrameManager::thumbnail_changed);
    const cv::Mat thumb(3, 5, CV_8UC3, cv::Scalar(1, 2, 3));
    fm.set_thumbnail(1, thumb);
    // The same image is stored again on purpose: there is no comparison with the old one, so each
    // call signals.
    fm.set_thumbnail(1, thumb);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 1);
    // The stored cv::Mat shares its pixels with the argument. Drawing into thumb after the call
    // would change the stored thumbnail without a signal.
    EXPECT_EQ(fm.frame_at(1).thumbnail->data, thumb.data);
    // The index is checked before the signal is sent, so the count below stays at 2.
    EXPECT_THROW(fm.set_thumbnail(2, thumb), IndexError);
    EXPECT_EQ(spy.count(), 2);
}

}  // namespace
}  // namespace velmora::frames
