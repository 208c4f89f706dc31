// The print model on synthetic negatives: a grey scene ramp photographed on a film with
// an orange base and a different contrast in each layer, measured and printed as the
// program does it. Paper parameters are the controls' values for contrast 0.
#include <cmath>

#include <gtest/gtest.h>

#include "compute/interface.h"
#include "tests/compute/compute_test_util.h"
#include "tests/support/synthetic_negative.h"

namespace velmora::compute {
namespace {

using testing::at;

// "neutral" paper at contrast 0: Richards curve, slope 3.2, density offset below.
constexpr double NEUTRAL_ALPHA = 3.2;
constexpr double NEUTRAL_D_OFFSET = 0.13968874078596005;
// "none" (the sigmoid) at contrast 0.
constexpr double SIGMOID_ALPHA = 6.199498763455916;
constexpr double SIGMOID_D_OFFSET = 0.08911379986782131;
// The reference curve's centre reflectance and its reflectance slope per unit of slope.
constexpr double CENTRE_REFLECTANCE = 0.1854370542324275;
constexpr double CENTRE_SLOPE_PER_K = 0.3745740950693683;

// The "neutral" paper at contrast 0, controls at rest.
PrintParams neutral_paper() {
    PrintParams k;
    k.model_type = PaperModel::Richards;
    k.alpha = NEUTRAL_ALPHA;
    k.d_offset = NEUTRAL_D_OFFSET;
    return k;
}

cv::Mat print_of(const cv::Mat& negative, const FilmParameters& film,
                 PrintParams k = neutral_paper()) {
    k.d_min = to_triple(film.d_min);
    k.d_max = to_triple(film.d_max);
    return simulate_print(negative, k);
}

constexpr int COLUMNS = 96;
constexpr int ROWS = 4;

// The linear road (JPEG input arrives linearised) and the encoded road (raw and TIFF
// input arrive sRGB-encoded): both negatives print well. Density is taken of the value
// as it arrives, so a linear (or any power-law) input is normalised exactly; the sRGB
// curve's offset and linear toe bend the log of dense values a little differently in
// each channel, which leaves a mild tint in the darker tones of the encoded road.
struct Road {
    const char* name;
    cv::Mat negative;
    float neutral_tolerance;  // of the green value, over the ramp's middle
};

std::vector<Road> roads() {
    const cv::Mat linear = testing::make_negative_ramp(COLUMNS, ROWS);
    // The JPEG road for real: encoded, cut to 8 bits, decoded by the inverse kernel.
    cv::Mat jpeg8;
    testing::srgb_encoded(linear).convertTo(jpeg8, CV_8UC3, 255.0);
    cv::Mat jpeg;
    jpeg8.convertTo(jpeg, CV_32FC3, 1.0 / 255.0);
    return {{"linear", linear, 0.02f},
            {"sRGB-encoded", testing::srgb_encoded(linear), 0.12f},
            {"8-bit JPEG", apply_gamma_correction_inverse(jpeg), 0.10f}};
}

FilmParameters measure(const cv::Mat& negative) {
    return estimate_film_parameters(calculate_density(negative), std::nullopt, 1, 99);
}

TEST(PrintModel, ANegativeRampPrintsAsANeutralMonotonicPositive) {
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        const cv::Mat print = print_of(road.negative, measure(road.negative));
        ASSERT_TRUE(testing::all_finite(print));
        const bool quantised = std::string(road.name) == "8-bit JPEG";
        for (int x = 1; x < COLUMNS; ++x)
            for (int c = 0; c < 3; ++c) {
                if (quantised)
                    ASSERT_GE(at(print, 1, x, c), at(print, 1, x - 1, c)) << x;
                else
                    ASSERT_GT(at(print, 1, x, c), at(print, 1, x - 1, c)) << x;
            }
        // Neutral: the three channels agree over the ramp's middle.
        for (int x = COLUMNS / 5; x < COLUMNS * 4 / 5; ++x) {
            const float r = at(print, 2, x, 0), g = at(print, 2, x, 1), b = at(print, 2, x, 2);
            const float tolerance = road.neutral_tolerance * g + 0.002f;
            ASSERT_NEAR(r, g, tolerance) << "column " << x;
            ASSERT_NEAR(b, g, tolerance) << "column " << x;
        }
        // Clear film prints near the paper's black, the densest film near its white.
        for (int c = 0; c < 3; ++c) {
            EXPECT_LT(at(print, 0, 0, c), 0.02f);
            EXPECT_GT(at(print, 3, COLUMNS - 1, c), 0.7f);
            EXPECT_LE(at(print, 3, COLUMNS - 1, c), 1.0f);
        }
    }
}

// Mean of a channel over the ramp's middle.
double middle_mean(const cv::Mat& print, int channel) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < ROWS; ++y)
        for (int x = COLUMNS / 4; x < COLUMNS * 3 / 4; ++x, ++n) sum += at(print, y, x, channel);
    return sum / n;
}

TEST(PrintModel, FilterFactorsAreThePrintsChannelBrightness) {
    const cv::Mat negative = testing::make_negative_ramp(COLUMNS, ROWS);
    const FilmParameters film = measure(negative);
    const cv::Mat neutral = print_of(negative, film);
    double base[3];
    for (int c = 0; c < 3; ++c) base[c] = middle_mean(neutral, c);

    // Dial d (cyan 0, magenta 1, yellow 2) acts on channel d (red, green, blue).
    for (int dial = 0; dial < 3; ++dial) {
        SCOPED_TRACE(dial);
        for (float factor : {2.0f, 0.5f}) {
            PrintParams k = neutral_paper();
            k.brightness[dial] = factor;
            const cv::Mat p = print_of(negative, film, k);
            for (int c = 0; c < 3; ++c) {
                const double m = middle_mean(p, c);
                if (c != dial)
                    EXPECT_NEAR(m, base[c], 1e-6);
                else if (factor > 1)
                    EXPECT_GT(m, base[c] * 1.2);  // toward red, green or blue
                else
                    EXPECT_LT(m, base[c] / 1.2);  // toward cyan, magenta or yellow
            }
        }
    }
    PrintParams brighter = neutral_paper();
    brighter.overall_brightness = 2.0;
    const cv::Mat bright = print_of(negative, film, brighter);
    for (int c = 0; c < 3; ++c) EXPECT_GT(middle_mean(bright, c), base[c] * 1.2);

    // Chroma in the same pass: 0 leaves the grey of each pixel's luminance.
    PrintParams grey = neutral_paper();
    grey.brightness = {2.0, 1.0, 0.5};
    grey.chroma = 0.0;
    const cv::Mat flat = print_of(negative, film, grey);
    for (int x = 0; x < COLUMNS; ++x) {
        ASSERT_EQ(at(flat, 0, x, 0), at(flat, 0, x, 1));
        ASSERT_EQ(at(flat, 0, x, 1), at(flat, 0, x, 2));
    }
}

TEST(PrintModel, SteeperSlopeRaisesContrastAroundTheKeyTone) {
    const cv::Mat negative = testing::make_negative_ramp(COLUMNS, ROWS);
    const FilmParameters film = measure(negative);
    PrintParams hard = neutral_paper();
    hard.alpha = 6.4;  // contrast +100
    const cv::Mat soft_print = print_of(negative, film);
    const cv::Mat hard_print = print_of(negative, film, hard);
    const int lo = COLUMNS * 2 / 5, hi = COLUMNS * 3 / 5;
    for (int c = 0; c < 3; ++c) {
        const double soft_step = at(soft_print, 0, hi, c) - at(soft_print, 0, lo, c);
        const double hard_step = at(hard_print, 0, hi, c) - at(hard_print, 0, lo, c);
        EXPECT_GT(hard_step, soft_step * 1.5);
        // Shadows go deeper and highlights brighter.
        EXPECT_LT(at(hard_print, 0, COLUMNS / 8, c), at(soft_print, 0, COLUMNS / 8, c));
        EXPECT_GT(at(hard_print, 0, COLUMNS * 7 / 8, c), at(soft_print, 0, COLUMNS * 7 / 8, c));
    }
}

// Densities 0.5 - h, 0.5, 0.5 + h over a film range of 0..1: the curve centre sits at
// the key tone 0.5.
cv::Mat around_the_centre(double h) {
    cv::Mat m(1, 3, CV_32FC3);
    for (int i = 0; i < 3; ++i)
        m.at<cv::Vec3f>(0, i) = cv::Vec3f::all(static_cast<float>(std::pow(10.0, -(0.5 + (i - 1) * h))));
    return m;
}

TEST(PrintModel, SigmoidAndRichardsAgreeAtTheCentreInValueAndSlope) {
    const double h = 0.01;
    const cv::Mat probe = around_the_centre(h);
    const FilmParameters film{{0, 0, 0}, {1, 1, 1}};
    PrintParams sigmoid = neutral_paper();
    sigmoid.model_type = PaperModel::Sigmoid;
    sigmoid.alpha = SIGMOID_ALPHA;  // matched to the reference curve at slope 2.5
    sigmoid.d_offset = SIGMOID_D_OFFSET;
    PrintParams richards = neutral_paper();
    richards.alpha = 2.5;
    for (const PrintParams& k : {sigmoid, richards}) {
        SCOPED_TRACE(static_cast<int>(k.model_type));
        const cv::Mat p = print_of(probe, film, k);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(at(p, 0, 1, c), CENTRE_REFLECTANCE, 2e-4);
            const double slope = (at(p, 0, 2, c) - at(p, 0, 0, c)) / (2 * h);
            EXPECT_NEAR(slope, 2.5 * CENTRE_SLOPE_PER_K, 2e-3 * 2.5 * CENTRE_SLOPE_PER_K);
        }
    }
}

// The Richards paper density of one film density, worked out in double precision from
// the curve's definition, independently of the shader: the curve itself, and with its
// soft limit at d_max.
struct PaperDensity {
    double unlimited, limited;
};

PaperDensity richards_density(double film_density, const PrintParams& k, int c) {
    const RichardsShape& s = k.richards_shape;
    const double n = (film_density - k.d_min[c]) / (k.d_max[c] - k.d_min[c]);
    const double u = n + std::log10(k.brightness[c] * k.overall_brightness) + k.d_offset +
                     s.half_offset[c];
    const double paper =
        s.d_min[c] + (s.d_asym[c] - s.d_min[c]) * std::pow(1.0 + std::exp(k.alpha * u), -s.nu[c]);
    return {paper, paper * std::pow(1.0 + std::pow(paper / s.d_max[c], s.beta[c]), -1.0 / s.beta[c])};
}

TEST(PrintModel, APapersShapeAndItsSoftDensityLimitAsTheCurveDefinesThem) {
    // "u3": every channel its own shape, an asymptotic density far above the density it
    // is softly held below, and a gentle bend (beta near 1) that acts over the whole curve.
    PrintParams k;
    k.model_type = PaperModel::Richards;
    k.alpha = 2.539833;
    k.d_min = {0.1, 0.2, 0.3};
    k.d_max = {1.1, 1.4, 1.8};
    k.d_offset = -0.5 - half_offset(-4.25);
    k.brightness = {1.2, 1.0, 0.8};
    k.richards_shape = RichardsShape{{half_offset(-4.581746), half_offset(-4.25), half_offset(-3.758202)},
                                     {0.099901, 0.082551, 0.08451},
                                     {5.715808, 5.653318, 6.333365},
                                     {3.300657, 3.330171, 3.422424},
                                     {3.270926, 3.172832, 3.012062},
                                     {0.997111, 1.757157, 3.157685}};
    // Film densities from below the base to beyond the densest film, one column each.
    const std::vector<double> densities{0.0, 0.15, 0.4, 0.7, 1.0, 1.3, 1.6, 2.2};
    cv::Mat negative(1, static_cast<int>(densities.size()), CV_32FC3);
    for (int x = 0; x < negative.cols; ++x)
        negative.at<cv::Vec3f>(0, x) = cv::Vec3f::all(static_cast<float>(std::pow(10.0, -densities[x])));
    const cv::Mat print = simulate_print(negative, k);

    for (int x = 0; x < negative.cols; ++x)
        for (int c = 0; c < 3; ++c) {
            // The stored value, not the exact density, is what the kernel measures.
            const double measured = -std::log10(static_cast<double>(negative.at<cv::Vec3f>(0, x)[c]));
            const PaperDensity want = richards_density(measured, k, c);
            EXPECT_NEAR(-std::log10(at(print, 0, x, c)), want.limited, 2e-4)
                << "column " << x << " channel " << c;
        }
    // Clear film, where the limit bends the curve most: green by hand, n = -1/6,
    // u = -2/3, paper density 3.34 before the limit and 2.25 after it.
    const PaperDensity clear = richards_density(0.0, k, 1);
    EXPECT_NEAR(clear.unlimited, 3.34, 0.01);
    EXPECT_NEAR(clear.limited, 2.25, 0.01);
    EXPECT_NEAR(-std::log10(at(print, 0, 0, 1)), 2.25, 0.01);
}

}  // namespace
}  // namespace velmora::compute
