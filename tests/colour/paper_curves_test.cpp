// Control positions to print parameters: every value compared bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gui_components/util.h"
#include "misc/errors.h"

namespace velmora::colour {
namespace {

// These numbers depend on one another. SIG_MATCH_LOGIT is ln(r / (1 - r)) for the centre
// reflectance r = 0.18544: ln(0.22765) = -1.4799. SIG_SLOPE_COEFF is the slope per k over r * (1 -
// r): 0.37457 / 0.15105 = 2.4798. A change to the centre reflectance therefore moves the sigmoid
// alphas and offsets in the tests below as well.
TEST(PaperCurves, ModuleConstantsAreExact) {
    EXPECT_EQ(_richards_center_reflectance(), 0.1854370542324275);
    EXPECT_EQ(_richards_center_slope_per_k(), 0.3745740950693683);
    EXPECT_EQ(SIG_MATCH_LOGIT, -1.4799362123601012);
    EXPECT_EQ(_rho_c, 0.1854370542324275);
    EXPECT_EQ(SIG_SLOPE_COEFF, 2.4797995053823665);
    EXPECT_EQ(REF, 1);
    EXPECT_EQ(PAPER_MODEL_KEYS, (std::vector<std::string>{"none", "neutral", "e7", "s3", "p3", "u3"}));
    // Starts at 1 because entry 0, "none", selects the sigmoid model and is not checked here for
    // an entry in PAPERS.
    for (std::size_t i = 1; i < PAPER_MODEL_KEYS.size(); ++i)
        EXPECT_TRUE(PAPERS.contains(PAPER_MODEL_KEYS[i])) << PAPER_MODEL_KEYS[i];
}

// Expected results for one contrast position. The neutral_alpha column also serves e7 and s3, and
// the paper offset has no column because it does not vary with contrast.
struct WorkedRow {
    double contrast;
    double none_alpha, none_offset, neutral_alpha, p3_alpha, u3_alpha;
};

// EXPECT_EQ on doubles allows no tolerance, so a formula rearranged into a mathematically equal
// one can still fail here through different rounding.
TEST(PaperCurves, WorkedValuesForEveryKeyAndContrast) {
    // A paper's alpha is its base slope times 2^(contrast / 100), held within 1 to 11. Neutral has
    // base 3.2: at -100 it gives 1.6, at -200 the raw 0.8 becomes 1.0, and at 200 the raw 12.8
    // becomes 11.0. For "none" the base is 2.5 and the result is scaled by SIG_SLOPE_COEFF: at 0,
    // 2.5 * 2.4798 = 6.1995. Its offset rises with alpha, as SIG_MATCH_LOGIT / alpha shrinks
    // towards zero.
    const WorkedRow rows[] = {
        {-200, 2.4797995053823665, -0.26896423244436907, 1.0, 1.0, 1.0},
        {-100, 3.099749381727958, -0.1496048883403056, 1.6, 1.75, 1.2699165},
        {0, 6.199498763455916, 0.08911379986782131, 3.2, 3.5, 2.539833},
        {100, 12.398997526911833, 0.20847314397188477, 6.4, 7.0, 5.079666},
        {200, 24.797995053823666, 0.2681528160239165, 11.0, 11.0, 10.159332},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("contrast " + std::to_string(row.contrast));
        const auto none = get_paper_render_params("none", row.contrast);
        EXPECT_EQ(none.model_type, compute::PaperModel::Sigmoid);
        EXPECT_EQ(none.alpha, row.none_alpha);
        EXPECT_EQ(none.d_offset, row.none_offset);

        const std::pair<const char*, double> papers[] = {
            {"neutral", row.neutral_alpha}, {"e7", row.neutral_alpha}, {"s3", row.neutral_alpha},
            {"p3", row.p3_alpha},           {"u3", row.u3_alpha},
        };
        for (const auto& [key, alpha] : papers) {
            SCOPED_TRACE(key);
            const auto params = get_paper_render_params(key, row.contrast);
            EXPECT_EQ(params.model_type, compute::PaperModel::Richards);
            EXPECT_EQ(params.alpha, alpha);
            EXPECT_EQ(params.d_offset, 0.13968874078596005);
        }
    }
}

TEST(PaperCurves, ShapesCarryEachPapersHalfOffsetsAndCurve) {
    // The middle component is the same in every row and only the outer two differ. That agrees
    // with the single d_offset all papers share above: 0.63969 - 0.5 = 0.13969.
    const std::pair<const char*, Triple> half_offsets[] = {
        {"neutral", {-0.63968874078596, -0.63968874078596, -0.63968874078596}},
        {"e7", {-0.5908574610693229, -0.63968874078596, -0.6224911981636724}},
        {"s3", {-0.6208861062267922, -0.63968874078596, -0.7132561067912999}},
        {"p3", {-0.6157571571606691, -0.63968874078596, -0.6644961711836352}},
        {"u3", {-0.6896214892567316, -0.63968874078596, -0.5656657658821826}},
    };
    for (const auto& [key, expected] : half_offsets) {
        SCOPED_TRACE(key);
        // Contrast 37 is not in the worked table. The shape must still equal the stored paper
        // parameters, since contrast acts on alpha alone.
        const auto shape = get_paper_render_params(key, 37).shape;
        EXPECT_EQ(shape.half_offset, expected);
        const auto& p = PAPERS.at(key).params;
        EXPECT_EQ(shape.d_min, p.d_min);
        EXPECT_EQ(shape.d_asym, p.d_asym);
        EXPECT_EQ(shape.d_max, p.d_max);
        EXPECT_EQ(shape.nu, p.nu);
        EXPECT_EQ(shape.beta, p.beta);
    }

    const auto neutral = get_paper_render_params("neutral", 0);
    EXPECT_EQ(neutral.shape.d_min, (Triple{0.03, 0.03, 0.03}));
    EXPECT_EQ(neutral.shape.d_asym, (Triple{4.0, 4.0, 4.0}));
    EXPECT_EQ(neutral.shape.d_max, (Triple{3.5, 3.3, 3.2}));
    EXPECT_EQ(neutral.shape.nu, (Triple{2.5, 2.5, 2.5}));
    EXPECT_EQ(neutral.shape.beta, (Triple{5.0, 5.0, 5.0}));
    // The sigmoid model carries the neutral paper's shape.
    EXPECT_EQ(get_paper_render_params("none", 0).shape, neutral.shape);
}

TEST(PaperCurves, UnknownPaperKeysAreLookupErrorsNamingTheKey) {
    // Lookup is case-sensitive: "E7", "Neutral" and "None" differ from valid keys only in their
    // capitals and must still be refused, not mapped to a default paper.
    for (const char* key : {"E7", "Neutral", "None", "", "rec2020"}) {
        SCOPED_TRACE(key);
        try {
            get_paper_render_params(key, 0);
            // A non-fatal failure, so the remaining keys are still tried after one is wrongly
            // accepted.
            ADD_FAILURE() << "no error";
        } catch (const KeyError& e) {
            // The key must stand in single quotes in the message, for example 'rec2020'.
            EXPECT_NE(std::string(e.what()).find(std::string("'") + key + "'"), std::string::npos)
                << e.what();
        }
    }
}

TEST(PaperCurves, SlopeAndOffsetHelpers) {
    // Clamps bind on both sides for the steep papers, only below for base 2.5.
    EXPECT_EQ(get_richards_slope(200, 3.2), 11.0);
    EXPECT_EQ(get_richards_slope(-200, 3.2), 1.0);
    // Without a base argument the slope uses 2.5: 2.5 * 4 = 10 stays under the upper clamp of 11,
    // while 2.5 / 4 = 0.625 is raised to 1.
    EXPECT_EQ(get_richards_slope(200), 10.0);
    EXPECT_EQ(get_richards_slope(-200), 1.0);
    // The clamped slope times SIG_SLOPE_COEFF: 10 * 2.4798 = 24.798.
    EXPECT_EQ(get_sigmoidal_alpha_from_slider_val(200), 24.797995053823666);

    using compute::PaperModel;
    EXPECT_EQ(get_d_offset(PaperModel::Sigmoid, 5.0), 0.031845245603927985);
    EXPECT_EQ(get_d_offset(PaperModel::Richards, 0.0), 0.13968874078596005);  // slope ignored
    // The third argument replaces the default half offset, and the result is its negative less
    // 0.5: 0.5 - 0.5 = 0.
    EXPECT_EQ(get_d_offset(PaperModel::Richards, 3.0, -0.5), 0.0);
    // The sigmoid offset divides by the slope, so zero is refused with an error instead of giving
    // an infinite offset.
    EXPECT_THROW(get_d_offset(PaperModel::Sigmoid, 0.0), ZeroDivisionError);
}

TEST(PaperCurves, ControlMappings) {
    // Brightness doubles every 100 positions, as 2^(position / 100). The entry at 300 shows that
    // the mapping itself does not clamp.
    const std::pair<double, double> factors[] = {{-200, 0.25}, {-100, 0.5}, {0, 1.0},
                                                 {100, 2.0},   {200, 4.0},  {300, 8.0}};
    for (const auto& [position, factor] : factors)
        EXPECT_EQ(get_brightness_val_from_slider_val(position), factor) << position;

    EXPECT_EQ(get_slider_val_from_brightness(0.25), -200.0);
    EXPECT_EQ(get_slider_val_from_brightness(1.0), 0.0);
    EXPECT_EQ(get_slider_val_from_brightness(4.0), 200.0);
    // The inverse is 100 * log2(factor). The round trip misses 37 by rounding in the last digits,
    // and that exact result is what is pinned.
    EXPECT_EQ(get_slider_val_from_brightness(get_brightness_val_from_slider_val(37)), 37.00000000000001);
    // Factors outside the domain do not throw: zero gives the logarithm's limit, and a negative
    // factor gives NaN.
    EXPECT_EQ(get_slider_val_from_brightness(0.0), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(get_slider_val_from_brightness(-1.0)));

    // Chroma is linear, 1 + position / 100, unlike brightness: -100 removes it entirely and 100
    // doubles it.
    EXPECT_EQ(get_chroma_factor_from_slider_val(-100), 0.0);
    EXPECT_EQ(get_chroma_factor_from_slider_val(0), 1.0);
    EXPECT_EQ(get_chroma_factor_from_slider_val(100), 2.0);
    EXPECT_EQ(get_chroma_factor_from_slider_val(1), 1.01);
}

}  // namespace
}  // namespace velmora::colour
