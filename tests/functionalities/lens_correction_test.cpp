/*
 * Bends and darkens test images with lensfun's own lens model, then checks that
 * apply_lens_correction makes them straight and even again. DatabaseFolder must exist before the
 * first correction, as it supplies the folder from which the database is built on use;
 * simulate_lens loads the same XML into a separate database. Where a correction is impossible, the
 * tests expect the input's own pixels back and read the reason from LogCapture. The folder, the
 * binding limit and the dispatch observer are global state, so each test that sets one also puts
 * it back.
 */
#include <gtest/gtest.h>

#include <lensfun.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "compute/device.h"
#include "compute/dispatch.h"
#include "functionalities/lens_correction.h"
#include "tests/support/test_support.h"

namespace velmora::lens {
namespace {

using testing::LogCapture;
using testing::TempDir;
using testing::write_file;

// Log checks filter by this name, so records of other loggers do not disturb the counts.
const char* const LOGGER = "functionalities.lens_correction";

// A fictional scanning camera (crop factor 1.5) and three lenses: one with distortion
// and vignetting data, one with vignetting only, and one whose EXIF-style name carries
// an extra word that only the loose search gets past.
const char* const FIXTURE_XML = R"(<lensdatabase version="1">
  <mount><name>Velmount</name></mount>
  <camera>
    <maker>Velmoratest</maker>
    <model>Scanbody One</model>
    <mount>Velmount</mount>
    <cropfactor>1.5</cropfactor>
  </camera>
  <lens>
    <maker>Velmoratest</maker>
    <model>Velmoratest Macro 50mm f/2.8</model>
    <mount>Velmount</mount>
    <cropfactor>1.5</cropfactor>
    <calibration>
      <distortion model="poly3" focal="50" k1="-0.08"/>
      <vignetting model="pa" focal="50" aperture="2.8" distance="1000" k1="-0.6" k2="0.1" k3="0"/>
    </calibration>
  </lens>
  <lens>
    <maker>Velmoratest</maker>
    <model>Velmoratest Flat 35mm f/2</model>
    <mount>Velmount</mount>
    <cropfactor>1.5</cropfactor>
    <calibration>
      <vignetting model="pa" focal="35" aperture="2" distance="1000" k1="-0.3" k2="0" k3="0"/>
    </calibration>
  </lens>
  <lens>
    <maker>Velmoratest</maker>
    <model>Velmoratest Tele 135mm f/4</model>
    <mount>Velmount</mount>
    <cropfactor>1.5</cropfactor>
    <calibration>
      <distortion model="poly3" focal="135" k1="0.03"/>
    </calibration>
  </lens>
</lensdatabase>
)";

// Points the lens database at a test folder for the scope.
class DatabaseFolder {
public:
    // An empty string writes no file and leaves an empty folder. The file is written before the
    // folder is set, so it is in place whenever the database is built. The tests count on a new
    // folder replacing a database built from an earlier one.
    explicit DatabaseFolder(const std::string& xml = FIXTURE_XML) {
        if (!xml.empty()) write_file(dir_ / "velmoratest.xml", xml);
        set_lensfun_db_dir_for_tests(dir_.path());
    }
    // Runs before dir_ is destroyed, so the setting never points at a folder that is gone.
    ~DatabaseFolder() { set_lensfun_db_dir_for_tests(std::nullopt); }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
};

// A complete request that the fixture can serve; tests change single fields of it to reach other
// paths. Focal length and aperture equal those of the lens's calibration entries.
LensCorrectionOptions macro_options() {
    return {.camera_make = "Velmoratest", .camera_model = "Scanbody One",
            .lens_make = "Velmoratest", .lens_model = "Velmoratest Macro 50mm f/2.8",
            .focal_length = 50.0, .aperture = 2.8};
}

// Counts records of any level, so a test can show that nothing else was logged beside the expected
// message.
size_t count_records(const LogCapture& log) {
    size_t n = 0;
    for (const auto& r : log.records()) n += r.logger == LOGGER;
    return n;
}

// lensfun's own forward model: turns an ideal image into what the lens would have made.
cv::Mat simulate_lens(const cv::Mat& ideal, const std::string& lens_model, float focal,
                      float aperture, int flags) {
    lfDatabase db;
    EXPECT_EQ(db.Load("velmoratest.xml", FIXTURE_XML, std::strlen(FIXTURE_XML)), LF_NO_ERROR);
    const lfCamera** cameras = db.FindCameras("Velmoratest", "Scanbody One");
    const lfLens** lenses = db.FindLenses(cameras[0], "Velmoratest", lens_model.c_str());
    const int w = ideal.cols, h = ideal.rows;
    lfModifier mod(lenses[0], cameras[0]->CropFactor, w, h);
    // The final true reverses the modifier: it puts the lens errors in instead of taking them out.
    // The pixel format is 32-bit float, so the input has to be CV_32FC3, and the scale of 1 keeps
    // the image size.
    mod.Initialize(lenses[0], LF_PF_F32, focal, aperture, 1000.0f, 1.0f, LF_RECTILINEAR, flags, true);
    // The colour step works in place, so the clone protects the ideal image. It also makes the
    // rows contiguous, which the row stride of w · 12 bytes (three 4-byte floats per pixel) relies
    // on.
    cv::Mat out = ideal.clone();
    if (flags & LF_MODIFY_VIGNETTING)
        mod.ApplyColorModification(out.data, 0, 0, w, h, LF_CR_3(RED, GREEN, BLUE), w * 12);
    if (flags & LF_MODIFY_DISTORTION) {
        // For each output pixel lensfun writes the x and y of the point to read, as neighbouring
        // floats in row order.
        std::vector<float> coords(static_cast<size_t>(w) * h * 2);
        EXPECT_TRUE(mod.ApplyGeometryDistortion(0, 0, w, h, coords.data()));
        cv::Mat mx(h, w, CV_32F), my(h, w, CV_32F);
        for (int i = 0; i < w * h; ++i) {
            // Splits the pairs into the separate x and y maps for cv::remap. With w = 240, i = 241
            // is row 1, column 1, and its pair is at 482 and 483.
            mx.at<float>(i) = coords[2 * i];
            my.at<float>(i) = coords[2 * i + 1];
        }
        cv::Mat warped;
        cv::remap(out, warped, mx, my, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
        out = warped;
    }
    // Frees just the two result lists; the cameras and lenses in them belong to db.
    lf_free(lenses);
    lf_free(cameras);
    return out;
}

// Soft horizontal bright lines on a dark ground.
cv::Mat line_chart(int w, int h, const std::vector<int>& rows) {
    // The blur gives the 5-pixel lines soft flanks, so that a shift of part of a pixel moves their
    // centroid.
    cv::Mat img(h, w, CV_32FC3, cv::Scalar::all(0.2));
    for (int r : rows) cv::rectangle(img, cv::Rect(0, r - 2, w, 5), cv::Scalar::all(0.9), cv::FILLED);
    cv::GaussianBlur(img, img, cv::Size(9, 9), 2.0);
    return img;
}

// Centroid row of the line near `row` in column x.
double line_centre(const cv::Mat& img, int x, int row) {
    double sum = 0.0, weight = 0.0;
    for (int y = std::max(0, row - 12); y <= std::min(img.rows - 1, row + 12); ++y) {
        // Subtracting 0.25 removes the ground of 0.2 from the sum, while a line at 0.9 weighs
        // 0.65. Without this the ground would pull the centroid towards the middle of the window.
        // If nothing is brighter, the result is -1. The window of 12 rows each way holds one line,
        // as the charts space them 40 apart.
        const double v = std::max(0.0, img.at<cv::Vec3f>(y, x)[0] - 0.25);
        sum += v * y;
        weight += v;
    }
    return weight > 0 ? sum / weight : -1.0;
}

// How far the line near `row` strays from straight: the largest offset of its mean
// centroid in eight column bands over the inner 80 % of the width from their average.
double line_bow(const cv::Mat& img, int row) {
    // The line is first located in the middle column, because it may have moved from its nominal
    // row and the search window should be centred on it.
    const int centre = static_cast<int>(std::lround(line_centre(img, img.cols / 2, row)));
    // For a width of 240 the first band starts at column 24 and each is 24 wide, so the eight
    // bands cover columns 24..215. Averaging within a band evens out the noise of single columns.
    const int first = img.cols / 10, band = img.cols / 10;
    std::vector<double> means;
    for (int b = 0; b < 8; ++b) {
        double sum = 0.0;
        for (int x = first + b * band; x < first + (b + 1) * band; ++x) sum += line_centre(img, x, centre);
        means.push_back(sum / band);
    }
    double average = 0.0;
    for (double m : means) average += m / means.size();
    double worst = 0.0;
    // Offsets are taken from the average, so a line that moved as a whole scores 0, while a bend
    // or a slope counts.
    for (double m : means) worst = std::max(worst, std::abs(m - average));
    return worst;
}

TEST(LensCorrection, DistortedLinesComeBackStraight) {
    DatabaseFolder db;
    const cv::Mat ideal = line_chart(240, 160, {40, 80, 120});
    const cv::Mat distorted =
        simulate_lens(ideal, "Velmoratest Macro 50mm f/2.8", 50, 2.8f, LF_MODIFY_DISTORTION);
    const cv::Mat before = distorted.clone();
    // Makes sure there is a bend to remove, or the check at the end would prove nothing. The line
    // at row 80 is left out: it runs through the centre of the 160 rows, where radial distortion
    // keeps it straight.
    ASSERT_GT(line_bow(distorted, 40), 1.5);
    ASSERT_GT(line_bow(distorted, 120), 1.5);

    const auto [out, applied] = apply_lens_correction(distorted, macro_options());
    ASSERT_TRUE(applied);
    EXPECT_NE(out.data, distorted.data);
    EXPECT_EQ(out.type(), CV_32FC3);
    EXPECT_EQ(out.size(), distorted.size());
    EXPECT_EQ(cv::norm(before, distorted, cv::NORM_INF), 0.0);
    // Double resampling leaves about a tenth of a pixel; the lens bent them by two.
    for (int row : {40, 80, 120}) EXPECT_LT(line_bow(out, row), 0.25) << "line near " << row;
}

TEST(LensCorrection, VignettingIsUndoneInTheLensGeometry) {
    DatabaseFolder db;
    const cv::Mat flat(120, 180, CV_32FC3, cv::Scalar::all(0.5));
    const cv::Mat vignetted =
        simulate_lens(flat, "Velmoratest Macro 50mm f/2.8", 50, 2.8f, LF_MODIFY_VIGNETTING);
    double lo, hi;
    cv::minMaxLoc(vignetted.reshape(1), &lo, &hi);
    // The falloff at the corner is about 1 - 0.6 + 0.1 = 0.5, which takes 0.5 down to about 0.25.
    ASSERT_LT(lo, 0.3);

    const auto [out, applied] = apply_lens_correction(vignetted, macro_options());
    ASSERT_TRUE(applied);
    // Corrected at the radii the falloff was made at, the field is flat again; evened
    // out after the remap it would be off by more than 0.1 towards the corners.
    cv::minMaxLoc(out(cv::Rect(2, 2, 176, 116)).clone().reshape(1), &lo, &hi);
    EXPECT_NEAR(lo, 0.5, 0.01);
    EXPECT_NEAR(hi, 0.5, 0.01);
}

TEST(LensCorrection, ElementTypeAndLayoutAreKept) {
    DatabaseFolder db;
    struct Case {
        int type;
        double value;
    };
    // The integer values leave room for the gain, which is about 1 / 0.5 = 2 in the corners: 30000
    // rises to at most about 60000, below 65535, and 100 to about 200, below 255. Clipping
    // therefore cannot hide an error.
    for (const Case c : {Case{CV_16UC3, 30000.0}, Case{CV_8UC3, 100.0}, Case{CV_32FC1, 0.5},
                         Case{CV_32FC4, 0.5}, Case{CV_64FC3, 0.5}}) {
        SCOPED_TRACE(c.type);
        const cv::Mat img(60, 90, c.type, cv::Scalar::all(c.value));
        const auto [out, applied] = apply_lens_correction(img, macro_options());
        ASSERT_TRUE(applied);
        EXPECT_EQ(out.type(), c.type);
        EXPECT_EQ(out.dims, 2);
        EXPECT_EQ(out.size(), img.size());
        // Vignetting brightens only away from the centre.
        EXPECT_NEAR(cv::mean(out(cv::Rect(40, 25, 10, 10)))[0], c.value,
                    c.value * 0.01 + 0.5);
        EXPECT_GT(cv::mean(out(cv::Rect(0, 0, 6, 6)))[0], c.value * 1.2);
    }
}

TEST(LensCorrection, MissingValuesEndBeforeTheDatabaseIsTouched) {
    DatabaseFolder db("not xml");  // would fail to load
    const cv::Mat img(20, 30, CV_32FC3, cv::Scalar::all(0.5));
    std::vector<LensCorrectionOptions> cases;
    // Each case spoils one required field. An empty string and a focal length of 0 count as
    // missing, just like an unset optional.
    for (int i = 0; i < 6; ++i) {
        LensCorrectionOptions o = macro_options();
        if (i == 0) o.camera_make = "";
        if (i == 1) o.camera_model.reset();
        if (i == 2) o.lens_make = "";
        if (i == 3) o.lens_model.reset();
        if (i == 4) o.focal_length = 0.0;
        if (i == 5) o.focal_length.reset();
        cases.push_back(o);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        LogCapture log;
        const auto [out, applied] = apply_lens_correction(img, cases[i]);
        EXPECT_FALSE(applied);
        EXPECT_EQ(out.data, img.data);
        // One record in all: an attempt to load the database would have added an error.
        EXPECT_EQ(count_records(log), 1u);
        EXPECT_EQ(log.matching(LOGGER, "Insufficient lens information for correction.").size(), 1u);
    }
}

TEST(LensCorrection, NotInTheDatabaseReturnsTheInput) {
    DatabaseFolder db;
    const cv::Mat img(20, 30, CV_32FC3, cv::Scalar::all(0.5));
    struct Case {
        LensCorrectionOptions options;
        const char* warning;
    };
    LensCorrectionOptions no_camera = macro_options();
    no_camera.camera_model = "Scanbody Two";
    LensCorrectionOptions no_lens = macro_options();
    // The warning joins maker and model, so a model that starts with its maker shows the name
    // twice.
    no_lens.lens_make = "Othermaker";
    no_lens.lens_model = "Othermaker Fisheye 8mm";
    // Vignetting data alone is not enough: without distortion data the image comes back
    // uncorrected.
    LensCorrectionOptions flat_lens = macro_options();
    flat_lens.lens_model = "Velmoratest Flat 35mm f/2";
    flat_lens.focal_length = 35.0;
    for (const auto& c : {Case{no_camera, "Camera not found in database: Velmoratest Scanbody Two"},
                          Case{no_lens, "Lens not found in database: Othermaker Othermaker Fisheye 8mm"},
                          Case{flat_lens, "No distortion correction data available for this lens."}}) {
        SCOPED_TRACE(c.warning);
        LogCapture log;
        const auto [out, applied] = apply_lens_correction(img, c.options);
        EXPECT_FALSE(applied);
        EXPECT_EQ(out.data, img.data);
        const auto warnings = log.matching(LOGGER, c.warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].message, c.warning);
        EXPECT_EQ(warnings[0].level, applog::Level::WARNING);
    }
    // The lens without distortion data says why in three debug records.
    LogCapture log;
    apply_lens_correction(img, flat_lens);
    EXPECT_EQ(log.matching(LOGGER, "Lens details: Velmoratest Flat 35mm f/2, focal_length=35.0").size(), 1u);
    EXPECT_EQ(log.matching(LOGGER, "Lens calibration data: Distortion models=[]").size(), 1u);
    EXPECT_EQ(log.matching(LOGGER, "Camera: Velmoratest Scanbody One, crop_factor=1.5").size(), 1u);
}

TEST(LensCorrection, LooseSearchAndLensInfoRecord) {
    DatabaseFolder db;
    const cv::Mat img(40, 60, CV_32FC3, cv::Scalar::all(0.5));
    LensCorrectionOptions loose = macro_options();
    // The fixture has this name without the "II". The lens has no vignetting data either, which
    // does not stop the distortion correction.
    loose.lens_model = "Velmoratest Tele 135mm f/4 II";
    loose.focal_length = 135.0;
    loose.aperture.reset();  // taken from the lens
    EXPECT_TRUE(apply_lens_correction(img, loose).applied);

    LensInfo info{"Velmoratest", "Scanbody One", "Velmoratest", "Velmoratest Macro 50mm f/2.8",
                  50.0, 2.8, 0.5};
    EXPECT_TRUE(apply_lens_correction(img, {.lens_info = info}).applied);
    // An argument that is given wins over the record.
    LogCapture log;
    // The fields not given still come from the record, which is why the make appears in the
    // message.
    EXPECT_FALSE(apply_lens_correction(img, {.lens_info = info, .camera_model = "Other"}).applied);
    EXPECT_EQ(log.matching(LOGGER, "Camera not found in database: Velmoratest Other").size(), 1u);

    LensCorrectionParams params;
    params.enabled = true;
    params.camera_make = "Velmoratest";
    params.camera_model = "Scanbody One";
    params.lens_make = "Velmoratest";
    params.lens_model = "Velmoratest Macro 50mm f/2.8";
    params.focal_length = 50.0;
    EXPECT_TRUE(apply_lens_correction(img, options_from(params)).applied);
}

TEST(LensCorrection, DatabaseFailuresAreRetried) {
    const cv::Mat img(20, 30, CV_32FC3, cv::Scalar::all(0.5));
    {
        // A folder without files is a valid, empty database, so the result is a camera not found
        // and not a load error.
        DatabaseFolder empty("");
        LogCapture log;
        EXPECT_FALSE(apply_lens_correction(img, macro_options()).applied);
        EXPECT_EQ(log.matching(LOGGER, "Camera not found in database").size(), 1u);
    }
    DatabaseFolder db("not xml");
    // Neither a hidden file nor one with an upper-case extension is loaded. Both stay broken to
    // the end, so the later success would be impossible if they were read.
    write_file(db.dir() / ".hidden.xml", "not xml");
    write_file(db.dir() / "notes.XML", "not xml");
    {
        LogCapture log;
        const auto [out, applied] = apply_lens_correction(img, macro_options());
        EXPECT_FALSE(applied);
        EXPECT_EQ(out.data, img.data);
        const auto errors = log.matching(LOGGER, "Error applying lens correction");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].level, applog::Level::ERROR);
        EXPECT_NE(errors[0].trace.find("velmoratest.xml"), std::string::npos) << errors[0].trace;
    }
    // Once the file is mended the next call builds the database; later changes are not seen.
    write_file(db.dir() / "velmoratest.xml", FIXTURE_XML);
    // Success here shows that the failed build was not kept.
    EXPECT_TRUE(apply_lens_correction(img, macro_options()).applied);
    write_file(db.dir() / "velmoratest.xml", "broken");
    EXPECT_TRUE(apply_lens_correction(img, macro_options()).applied);
}

TEST(LensCorrection, FailuresAfterTheSearchKeepTheInputOrTheDistortionCorrection) {
    DatabaseFolder db;
    {
        // A binding smaller than the four source rows that one corrected row reads.
        const cv::Mat img(64, 64, CV_32FC3, cv::Scalar::all(0.5));
        // A row takes 64 · 12 = 768 bytes, so 2048 bytes hold two rows and not the 3072 bytes of
        // four. The failure thus comes after camera and lens were found.
        compute::set_binding_limit_for_tests(2048);
        LogCapture log;
        const auto [out, applied] = apply_lens_correction(img, macro_options());
        // Reset before the checks, since a failed ASSERT leaves the test and would pass the limit
        // on to later ones.
        compute::set_binding_limit_for_tests(0);
        EXPECT_FALSE(applied);
        EXPECT_EQ(out.data, img.data);
        const auto errors = log.matching(LOGGER, "Error applying lens correction");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].trace.find("exceeds the GPU binding limit"), std::string::npos);
    }
    {
        // The vignetting model has no use for two channels: distortion alone is applied.
        const cv::Mat img(40, 60, CV_32FC2, cv::Scalar::all(0.5));
        LogCapture log;
        const auto [out, applied] = apply_lens_correction(img, macro_options());
        EXPECT_TRUE(applied);
        EXPECT_EQ(out.type(), CV_32FC2);
        const auto warnings = log.matching(
            LOGGER, "Vignetting correction failed; continuing with distortion correction only.");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_FALSE(warnings[0].trace.empty());
        // Distortion alone moves pixels of one value and cannot change the mean; a vignetting gain
        // would raise it.
        EXPECT_NEAR(cv::mean(out(cv::Rect(2, 2, 56, 36)))[0], 0.5, 1e-3);
    }
}

// An image larger than one binding is corrected in bands of rows, each given the source
// rows it reads with their vignetting evened out: the bytes of one pass, and the input
// left as it was.
TEST(LensCorrection, BandsGiveTheBytesOfOnePass) {
    DatabaseFolder db;
    const cv::Mat chart = line_chart(240, 160, {20, 60, 100, 140});
    const cv::Mat lens_made =
        simulate_lens(chart, "Velmoratest Macro 50mm f/2.8", 50, 2.8f, LF_MODIFY_ALL);
    const cv::Mat before = lens_made.clone();
    // The reference run comes first, while no test limit is set.
    const auto whole = apply_lens_correction(lens_made, macro_options());
    ASSERT_TRUE(whole.applied);

    compute::set_binding_limit_for_tests(240 * 12 * 24);  // 24 rows
    std::size_t dispatches = 0;
    // Counts just the dispatches of "remap". The observer refers to a local variable, so it has to
    // be removed before the test ends.
    compute::kernels::set_dispatch_observer_for_tests(
        [&](const compute::kernels::DispatchRecord& r) { dispatches += r.file == "remap"; });
    const auto banded = apply_lens_correction(lens_made, macro_options());
    compute::kernels::set_dispatch_observer_for_tests({});
    compute::set_binding_limit_for_tests(0);
    ASSERT_TRUE(banded.applied);
    // 160 rows in bands of at most 24 need at least seven, as 160 / 24 ≈ 6.7. Fewer would mean
    // that the limit had no effect.
    EXPECT_GE(dispatches, 7u);
    ASSERT_EQ(banded.image.size(), whole.image.size());
    // Compares bytes, so even a last-bit difference where two bands meet would fail.
    EXPECT_EQ(std::memcmp(banded.image.data, whole.image.data, whole.image.total() * whole.image.elemSize()), 0);
    EXPECT_EQ(cv::norm(before, lens_made, cv::NORM_INF), 0.0);
}

TEST(LensCorrection, FirstUseFromSeveralThreadsBuildsOneDatabase) {
    DatabaseFolder db;
    const cv::Mat img(30, 40, CV_32FC3, cv::Scalar::all(0.5));
    // Holds int and not bool, because vector<bool> packs its elements into shared words, and
    // threads writing neighbouring ones would race.
    std::vector<int> applied(6, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < applied.size(); ++i)
        threads.emplace_back([&, i] { applied[i] = apply_lens_correction(img, macro_options()).applied; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(applied.begin(), applied.end(), 1), 6);
    // Two calls return the same object, so the database is not rebuilt on each use.
    EXPECT_EQ(&_get_lensfun_db(), &_get_lensfun_db());
}

TEST(LensCorrection, ProgramDatabaseKnowsCommonGear) {
    // Goes back to the program's own database folder, so this test depends on the installed data
    // and not on the fixture.
    set_lensfun_db_dir_for_tests(std::nullopt);
    // Stops with the folder's path if the data is absent, which would otherwise look like an
    // unknown camera.
    ASSERT_TRUE(std::filesystem::exists(lensfun_db_dir() / "slr-canon.xml")) << lensfun_db_dir();
    const cv::Mat img(80, 120, CV_32FC3, cv::Scalar::all(0.5));
    LogCapture log;
    const auto [out, applied] = apply_lens_correction(
        img, {.camera_make = "Canon", .camera_model = "Canon EOS 5D Mark II", .lens_make = "Canon",
              .lens_model = "Canon EF 100mm f/2.8L Macro IS USM", .focal_length = 100.0,
              .aperture = 2.8});
    EXPECT_TRUE(applied);
    EXPECT_EQ(log.matching(LOGGER, "Found lens: Canon Canon EF 100mm f/2.8L Macro IS USM").size(), 1u);
}

}  // namespace
}  // namespace velmora::lens
