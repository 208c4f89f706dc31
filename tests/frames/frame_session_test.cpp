// The roll's session, navigation, removal and lens parameters. Nothing here measures,
// so no GPU work runs.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "misc/errors.h"
#include "tests/frames/frames_fixture.h"

namespace velmora::frames {
namespace {

using testing_support::record;
using testing_support::SignalLog;

// The channels differ within each triple and between A and C, so a swapped channel or a mixed-up
// record cannot pass unnoticed.
const DensityTriple A_MIN{0.1f, 0.2f, 0.3f}, A_MAX{1.5f, 1.6f, 1.7f};
const DensityTriple C_MIN{0.15f, 0.25f, 0.35f}, C_MAX{1.4f, 1.8f, 1.9f};

// A roll of n frames "/r/0.tif" … without density images (so roll mode needs no GPU).
void load_plain(FrameManager& fm, int n) {
    std::vector<std::string> paths;
    std::vector<workers::BatchFileResult> results;
    for (int i = 0; i < n; ++i) {
        paths.push_back("/r/" + std::to_string(i) + ".tif");
        // The first channel grows with i: frame 0 has d_min 0.0 and d_max 1.0, frame 2 has 0.2 and
        // 3.0. Frame 0 therefore sets the roll minimum and the last frame the roll maximum.
        results.push_back(record(paths.back(), {0.1f * i, 0.2f, 0.3f}, {1.0f + i, 2.0f, 3.0f}, false));
    }
    // A fatal assertion in a helper returns from the helper alone. The calling test goes on after
    // a failed load, so look at this failure first.
    ASSERT_TRUE(fm.load_session(paths, results));
}

// Sets recognisable values so that later comparisons can tell whether the stored record was kept,
// changed or cleared.
lens::LensCorrectionParams some_lens() {
    lens::LensCorrectionParams p;
    p.enabled = true;
    p.camera_make = "Maker";
    p.camera_model = "Body";
    p.lens_make = "Maker";
    p.lens_model = "Macro 60";
    p.focal_length = 60.0;
    p.aperture = 8.0;
    return p;
}

TEST(FrameSession, ConstructedEmpty) {
    FrameManager fm;
    EXPECT_EQ(fm.count(), 0);
    EXPECT_EQ(fm.current_index(), 0);
    EXPECT_EQ(fm.current(), nullptr);
    EXPECT_EQ(fm.mode(), AnalysisMode::INDIVIDUAL);
    EXPECT_FALSE(fm.roll_on);
    EXPECT_FALSE(fm.roll_d_min);
    EXPECT_FALSE(fm.roll_d_max);
    EXPECT_EQ(fm.roll_inset, 0.0);
    EXPECT_FALSE(fm.calibration_params());
    EXPECT_FALSE(fm.has_session());
    EXPECT_FALSE(fm.is_roll());
    EXPECT_TRUE(fm.paths().empty());
    EXPECT_TRUE(fm.density_lookup().empty());
    QObject parent;
    // The QObject parent owns the child and deletes it when the test ends, so there is no delete
    // here.
    auto* child = new FrameManager(&parent);
    EXPECT_EQ(child->parent(), &parent);
}

// Three paths with two records: the roll follows the path list, and the path without a record
// still gets a frame at its own position.
TEST(FrameSession, LoadBuildsOneFramePerPathWithFailuresAndErrors) {
    FrameManager fm;
    // The log is attached before the load, so it sees the load's own signals and their order:
    // session first, then current.
    SignalLog log(fm);
    QSignalSpy current(&fm, &FrameManager::current_changed);
    const auto a = record("/s/a.tif", A_MIN, A_MAX), c = record("/s/c.tif", C_MIN, C_MAX);
    const std::map<std::string, std::string> errors{{"/s/b.nef", "Could not decode /s/b.nef: bad"}};
    ASSERT_TRUE(fm.load_session({"/s/a.tif", "/s/b.nef", "/s/c.tif"}, {a, c}, errors));
    EXPECT_EQ(log.take(), (std::vector<std::string>{"session", "current(0)"}));
    ASSERT_EQ(current.count(), 1);
    EXPECT_EQ(current.at(0).at(0).toInt(), 0);

    ASSERT_EQ(fm.count(), 3);
    EXPECT_EQ(fm.paths(), (std::vector<std::string>{"/s/a.tif", "/s/b.nef", "/s/c.tif"}));
    const Frame& fa = fm.frame_at(0);
    const Frame& fb = fm.frame_at(1);
    const Frame& fc = fm.frame_at(2);
    EXPECT_EQ(fa.filename, "a.tif");
    EXPECT_EQ(fa.analyzed_d_min, A_MIN);
    EXPECT_EQ(fa.analyzed_d_max, A_MAX);
    EXPECT_EQ(fa.params->d_min, A_MIN);
    EXPECT_EQ(fa.params->d_max, A_MAX);
    EXPECT_FALSE(fa.load_error);
    // The images are the record's, not copies.
    ASSERT_TRUE(fa.density_image && fa.thumb_source && fa.thumbnail);
    // Equal data pointers prove that the cv::Mat headers share one pixel buffer. A deep copy would
    // hold equal pixels at another address and fail.
    EXPECT_EQ(fa.density_image->data, a.density.data);
    EXPECT_EQ(fa.thumb_source->data, a.thumb_source.data);
    EXPECT_EQ(fa.thumbnail->data, a.thumbnail.data);

    EXPECT_EQ(fb.filename, "b.nef");
    // A frame without a record gets 0 and 1 as placeholder film values, the same as the
    // FrameParams defaults. Its params are filled too, so they can be read without a check for
    // failed frames.
    EXPECT_EQ(fb.analyzed_d_min, (DensityTriple{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(fb.analyzed_d_max, (DensityTriple{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(fb.params->d_min, fb.analyzed_d_min);
    EXPECT_EQ(fb.params->d_max, fb.analyzed_d_max);
    EXPECT_FALSE(fb.density_image);
    EXPECT_FALSE(fb.thumb_source);
    EXPECT_FALSE(fb.thumbnail);
    EXPECT_EQ(fb.load_error, "Could not decode /s/b.nef: bad");

    EXPECT_EQ(fc.analyzed_d_min, C_MIN);
    EXPECT_FALSE(fc.load_error);

    // Every other setting at its default, the gate as given (DEFAULT_GATE when omitted).
    for (int i = 0; i < 3; ++i) {
        // Comparing the whole record covers the fields not named here, so a setting that a load
        // changes by accident is caught as well.
        FrameParams expected;
        expected.d_min = fm.frame_at(i).analyzed_d_min;
        expected.d_max = fm.frame_at(i).analyzed_d_max;
        EXPECT_EQ(*fm.frame_at(i).params, expected);
    }
}

TEST(FrameSession, RecordMatchingRules) {
    FrameManager fm;
    // A path with a record and an error keeps both; a later record replaces an earlier
    // one; a record for no listed path makes no frame; paths match exactly.
    const auto early = record("/s/a.tif", {0.9f, 0.9f, 0.9f}, {2.0f, 2.0f, 2.0f});
    const auto late = record("/s/a.tif", A_MIN, A_MAX);
    const auto stray = record("/s/z.tif", C_MIN, C_MAX);
    // The stray record sits between the two for a.tif, and the second path differs from the first
    // by case alone. Frame 0 must take the later record, and frame 1 must get none.
    ASSERT_TRUE(fm.load_session({"/s/a.tif", "/s/A.tif"}, {early, stray, late},
                                std::map<std::string, std::string>{{"/s/a.tif", "warning"}},
                                SCANNER_GATE));
    ASSERT_EQ(fm.count(), 2);
    EXPECT_EQ(fm.frame_at(0).analyzed_d_min, A_MIN);
    EXPECT_EQ(fm.frame_at(0).density_image->data, late.density.data);
    EXPECT_EQ(fm.frame_at(0).load_error, "warning");
    EXPECT_EQ(fm.frame_at(0).params->gate, SCANNER_GATE);
    EXPECT_EQ(fm.frame_at(1).filename, "A.tif");
    EXPECT_FALSE(fm.frame_at(1).density_image);
    EXPECT_EQ(fm.frame_at(1).params->gate, SCANNER_GATE);
    // index_of answers -1 for a path that has no frame; the stray record must not have made one.
    EXPECT_EQ(fm.index_of("/s/z.tif"), -1);

    // No error map, or an empty one: no load errors.
    for (const auto& errors : {std::optional<std::map<std::string, std::string>>(),
                               std::optional<std::map<std::string, std::string>>(
                                   std::map<std::string, std::string>{})}) {
        // b.tif has no record here, yet no load error is made up for it. A missing record and a
        // reported error are separate facts.
        ASSERT_TRUE(fm.load_session({"/s/a.tif", "/s/b.tif"}, {late}, errors));
        EXPECT_FALSE(fm.frame_at(0).load_error);
        EXPECT_FALSE(fm.frame_at(1).load_error);
    }
}

// One record feeds two frames. Pixels are shared between them, but params and analyzed values
// belong to each frame, so editing one leaves the other and the record alone.
TEST(FrameSession, DuplicatePathsShareImagesButNotFilmValues) {
    FrameManager fm;
    const auto a = record("/s/a.tif", A_MIN, A_MAX);
    ASSERT_TRUE(fm.load_session({"/s/a.tif", "/s/a.tif"}, {a}));
    ASSERT_EQ(fm.count(), 2);
    fm.frame_at(0).params->d_min[0] = 0.7f;
    EXPECT_EQ(fm.frame_at(1).params->d_min, A_MIN);
    EXPECT_EQ(fm.frame_at(0).analyzed_d_min, A_MIN);
    EXPECT_EQ(a.d_min, A_MIN);
    EXPECT_EQ(fm.frame_at(0).density_image->data, fm.frame_at(1).density_image->data);
    // With duplicate paths the search answers the first match.
    EXPECT_EQ(fm.index_of("/s/a.tif"), 0);

    fm.frame_at(1).params->d_max = {3.0f, 3.0f, 3.0f};
    // The lookup is keyed by path, so two frames collapse into one entry and the later frame wins.
    // Frame 0 has 0.7 in its first d_min channel, while the entry must show the 0.1 of frame 1.
    const film::DensityLookup lookup = fm.density_lookup();
    ASSERT_EQ(lookup.size(), 1u);
    EXPECT_EQ(lookup.at("/s/a.tif").d_min, A_MIN);  // the second frame's settings
    EXPECT_EQ(lookup.at("/s/a.tif").d_max, (DensityTriple{3.0f, 3.0f, 3.0f}));
}

TEST(FrameSession, EmptyResultsChangeNothing) {
    FrameManager fm;
    load_plain(fm, 3);
    fm.set_current_index(2);
    fm.enable_roll(4.0);
    fm.set_calibration_params(some_lens());
    SignalLog log(fm);
    // An empty result list is refused even when an error is given for the path. The call returns
    // false before touching the roll, the mode, the position or the lens parameters, and emits
    // nothing.
    EXPECT_FALSE(fm.load_session({"/x/1.tif"}, {},
                                 std::map<std::string, std::string>{{"/x/1.tif", "broken"}}));
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(fm.count(), 3);
    EXPECT_EQ(fm.current_index(), 2);
    EXPECT_EQ(fm.mode(), AnalysisMode::ROLL);
    EXPECT_TRUE(fm.roll_on);
    EXPECT_EQ(fm.calibration_params(), some_lens());
}

TEST(FrameSession, NewSessionResetsEverythingButTheInset) {
    FrameManager fm;
    load_plain(fm, 3);
    fm.enable_roll(7.5);
    fm.set_calibration_params(some_lens());
    fm.set_current_index(1);
    // The current frame is /r/1.tif, which is also the first path of the next session. If settings
    // were carried over by path, brightness 40 would show up in the new frame 0.
    fm.update_current_params({{"brightness", 40}});

    const auto a = record("/r/1.tif", A_MIN, A_MAX, false);
    ASSERT_TRUE(fm.load_session({"/r/1.tif", "/r/2.tif"}, {a}));
    EXPECT_EQ(fm.mode(), AnalysisMode::INDIVIDUAL);
    EXPECT_FALSE(fm.roll_on);
    EXPECT_FALSE(fm.roll_d_min);
    EXPECT_FALSE(fm.roll_d_max);
    EXPECT_FALSE(fm.calibration_params());
    // The inset is the one value that outlives the session: 7.5 stays although roll mode is off
    // again.
    EXPECT_EQ(fm.roll_inset, 7.5);
    EXPECT_EQ(fm.current_index(), 0);
    EXPECT_EQ(fm.frame_at(0).params->brightness, 0);  // settings of the old roll are gone
    EXPECT_EQ(fm.frame_at(0).params->d_min, A_MIN);
}

TEST(FrameSession, EmptyPathsMakeAnEmptyRollAndStillSignal) {
    FrameManager fm;
    load_plain(fm, 2);
    SignalLog log(fm);
    // What decides between refusal and acceptance is the result list, not the path list. One
    // record with no paths is a valid load of an empty roll, and it replaces the two old frames.
    ASSERT_TRUE(fm.load_session({}, {record("/s/a.tif", A_MIN, A_MAX)}));
    // current(0) is emitted although there is no frame 0. A listener must therefore check
    // current() for null before using it.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"session", "current(0)"}));
    EXPECT_EQ(fm.count(), 0);
    EXPECT_EQ(fm.current(), nullptr);
    EXPECT_FALSE(fm.has_session());
}

// Both signals must come after all state is in place. A listener that reads the manager inside the
// slot would otherwise meet the old index 3 in a roll of two frames.
TEST(FrameSession, ListenersSeeTheNewRollDuringTheEmit) {
    FrameManager fm;
    load_plain(fm, 4);
    fm.set_current_index(3);
    std::vector<std::string> seen;
    QObject::connect(&fm, &FrameManager::session_changed, [&] {
        seen.push_back("session count=" + std::to_string(fm.count()) + " index=" +
                       std::to_string(fm.current_index()) + " first=" + fm.current()->path);
    });
    QObject::connect(&fm, &FrameManager::current_changed, [&](int i) {
        seen.push_back("current " + std::to_string(i) + " index=" + std::to_string(fm.current_index()));
    });
    ASSERT_TRUE(fm.load_session({"/n/x.tif", "/n/y.tif"}, {record("/n/x.tif", A_MIN, A_MAX)}));
    EXPECT_EQ(seen, (std::vector<std::string>{"session count=2 index=0 first=/n/x.tif",
                                              "current 0 index=0"}));
}

TEST(FrameNavigation, SetCurrentIndex) {
    FrameManager fm;
    QSignalSpy spy(&fm, &FrameManager::current_changed);
    // Index 0 is already the current index of an empty roll, so neither call here has anything to
    // report.
    fm.set_current_index(0);
    fm.set_current_index(1);  // empty roll: ignored
    EXPECT_EQ(spy.count(), 0);

    load_plain(fm, 5);
    spy.clear();
    fm.set_current_index(2);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 2);
    EXPECT_EQ(fm.current_index(), 2);
    EXPECT_EQ(fm.current()->path, "/r/2.tif");
    // The current index itself, one past the end and a negative index are all ignored. None of
    // them is clamped, and none emits.
    for (int index : {2, 5, -1}) fm.set_current_index(index);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(fm.current_index(), 2);
}

TEST(FrameNavigation, StepWrapsAtBothEnds) {
    struct Case {
        int frames, start, delta, expected;
        bool emits;
    };
    // The new index is start + delta, wrapped into 0 to frames - 1 for steps of any size. From 1
    // in 5 frames, -7 gives -6, which wraps to 4; +13 gives 14, also 4. From 2, -10 gives -8,
    // which wraps to 2, the start, so no signal is sent.
    const Case cases[] = {
        {5, 4, 1, 0, true},   {5, 0, -1, 4, true}, {5, 1, -7, 4, true}, {5, 3, 5, 3, false},
        {5, 2, -10, 2, false}, {5, 1, 13, 4, true}, {1, 0, 1, 0, false}, {1, 0, -3, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames at " << c.start << " step " << c.delta);
        FrameManager fm;
        load_plain(fm, c.frames);
        fm.set_current_index(c.start);
        QSignalSpy spy(&fm, &FrameManager::current_changed);
        fm.step(c.delta);
        EXPECT_EQ(fm.current_index(), c.expected);
        EXPECT_EQ(spy.count(), c.emits ? 1 : 0);
        if (c.emits) {
            EXPECT_EQ(spy.at(0).at(0).toInt(), c.expected);
        }
    }
    // An empty roll must be handled before any wrapping, because a remainder by a count of 0 is
    // undefined.
    FrameManager empty;
    QSignalSpy spy(&empty, &FrameManager::current_changed);
    empty.step(1);
    empty.step(-1);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(empty.current_index(), 0);
}

TEST(FrameRemoval, FixesTheCurrentPosition) {
    struct Case {
        int frames, current, removed, new_index;
        std::string new_current;
    };
    // Removing a frame before the current one lowers the index by one, so the same frame stays
    // current. Otherwise the index stays, limited to the new last frame: with 3 frames at index 2,
    // removing 2 leaves 2 frames and index 1.
    const Case cases[] = {
        {5, 2, 0, 1, "/r/2.tif"},  // the same frame stays current
        {5, 2, 2, 2, "/r/3.tif"},  // the next frame takes its place
        {5, 2, 4, 2, "/r/2.tif"},
        {3, 2, 2, 1, "/r/1.tif"},  // the removed frame was last: the new last frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames at " << c.current << " remove "
                                        << c.removed);
        FrameManager fm;
        load_plain(fm, c.frames);
        fm.set_current_index(c.current);
        SignalLog log(fm);
        fm.remove_frame(c.removed);
        // A removal emits the session signal alone, even when the index or the current frame
        // changes. Listeners have to read the current frame again when they get it.
        EXPECT_EQ(log.take(), (std::vector<std::string>{"session"}));
        EXPECT_EQ(fm.count(), c.frames - 1);
        EXPECT_EQ(fm.current_index(), c.new_index);
        EXPECT_EQ(fm.current()->path, c.new_current);
    }
}

TEST(FrameRemoval, OutOfRangeDoesNothing) {
    FrameManager fm;
    load_plain(fm, 3);
    SignalLog log(fm);
    // One below the first and one past the last index are ignored without an exception, unlike
    // frame_at, which throws.
    fm.remove_frame(-1);
    fm.remove_frame(3);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(fm.count(), 3);
    FrameManager empty;
    empty.remove_frame(0);
    EXPECT_EQ(empty.count(), 0);
}

TEST(FrameRemoval, InRollModeKeepsTheRollUntilTheLastFrameGoes) {
    FrameManager fm;
    load_plain(fm, 3);
    fm.enable_roll(2.5);
    fm.set_calibration_params(some_lens());
    // Copied out before the removals, so the later comparison does not depend on the manager's own
    // values.
    const DensityTriple lo = *fm.roll_d_min, hi = *fm.roll_d_max;
    // The remaining frames start at 0.1 in the first channel, so a recomputed minimum would rise
    // from 0.0 to 0.1 and fail the check below.
    fm.remove_frame(0);  // frame 0 held the lowest d_min; the roll values stay anyway
    EXPECT_TRUE(fm.roll_on);
    EXPECT_EQ(fm.mode(), AnalysisMode::ROLL);
    EXPECT_EQ(*fm.roll_d_min, lo);
    EXPECT_EQ(*fm.roll_d_max, hi);
    EXPECT_TRUE(fm.is_roll());

    fm.remove_frame(0);
    // Attached after the second removal, so the log holds just the signals of the one that empties
    // the roll.
    SignalLog log(fm);
    fm.remove_frame(0);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"session"}));
    EXPECT_EQ(fm.count(), 0);
    EXPECT_EQ(fm.current_index(), 0);
    // Removing the last frame resets mode, roll values and lens parameters as a new session does,
    // and again leaves the inset alone.
    EXPECT_EQ(fm.mode(), AnalysisMode::INDIVIDUAL);
    EXPECT_FALSE(fm.roll_on);
    EXPECT_FALSE(fm.roll_d_min);
    EXPECT_FALSE(fm.roll_d_max);
    EXPECT_FALSE(fm.calibration_params());
    EXPECT_EQ(fm.roll_inset, 2.5);
    EXPECT_FALSE(fm.is_roll());
}

// Changing the argument after the call, or the answer after reading it, must not reach the stored
// parameters. To change them, call set_calibration_params again; nullopt clears them.
TEST(FrameSession, CalibrationParamsAreHeldByValue) {
    FrameManager fm;
    EXPECT_FALSE(fm.calibration_params());
    lens::LensCorrectionParams given = some_lens();
    fm.set_calibration_params(given);
    given.camera_model = "changed after the call";
    auto answer = fm.calibration_params();
    ASSERT_TRUE(answer);
    answer->focal_length = 105.0;
    EXPECT_EQ(fm.calibration_params(), some_lens());
    fm.set_calibration_params(std::nullopt);
    EXPECT_FALSE(fm.calibration_params());

    // The shared record's defaults: what the calibration panel starts from.
    const lens::LensCorrectionParams defaults;
    EXPECT_FALSE(defaults.enabled);
    EXPECT_EQ(defaults.distance, 1000.0);
    EXPECT_TRUE(defaults.correct_distortion && defaults.correct_tca && defaults.correct_vignetting);
}

TEST(FrameSession, FrameAtIsRangeChecked) {
    FrameManager fm;
    // On an empty roll even index 0 is out of range, so callers have to check the count first.
    EXPECT_THROW(fm.frame_at(0), IndexError);
    load_plain(fm, 2);
    EXPECT_THROW(fm.frame_at(2), IndexError);
    EXPECT_THROW(fm.frame_at(-1), IndexError);
    // The answer is the stored frame: writes through it reach the roll.
    fm.frame_at(1).params->cyan = 30;
    // The write was made before frame 1 became current, so this shows that frame_at and current()
    // reach the same stored object.
    fm.set_current_index(1);
    EXPECT_EQ(fm.current()->params->cyan, 30);
}

}  // namespace
}  // namespace velmora::frames
