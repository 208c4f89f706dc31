#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "misc/constants.h"
#include "misc/errors.h"
#include "misc/papers.h"

namespace velmora {
namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(Constants, ComputedHalfOffsetsAreBitExact) {
    EXPECT_EQ(bits(HALF_OFFSET_SIG), bits(-0.8278324880759482));
    // The other order of evaluation gives the neighbouring double.
    EXPECT_NE(bits(HALF_OFFSET_SIG), bits(-5.5 * std::log10(2.0) / 2.0));
    for (double v : HALF_OFFSET_RICHARDS) EXPECT_EQ(bits(v), bits(-0.63968874078596));
}

TEST(Constants, GatesAndMarker) {
    EXPECT_EQ(DEFAULT_GATE, (Gate{0.1, 0.1, 0.8, 0.8}));
    EXPECT_EQ(SCANNER_GATE, (Gate{0.05, 0.05, 0.9, 0.9}));
    EXPECT_EQ(ERROR_INTERNAL, "__internal_error__");
    EXPECT_EQ(APP_VERSION, "1.7.1");
}

TEST(Papers, TableHoldsFiveProfilesInOrder) {
    EXPECT_EQ(PAPERS.keys(), (std::vector<std::string>{"neutral", "e7", "s3", "p3", "u3"}));
    EXPECT_FALSE(PAPERS.contains("none"));
    EXPECT_THROW(PAPERS.at("none"), KeyError);
    EXPECT_THROW(PAPERS.at("E7"), KeyError);
    EXPECT_EQ(PAPERS.at("e7").name, "E7");
    EXPECT_EQ(PAPERS.at("p3").params.k, 3.5);
    EXPECT_EQ(PAPERS.at("u3").params.k, 2.539833);
}

TEST(Papers, EveryGreenOffsetIsTheNeutralOne) {
    for (const auto& [key, profile] : PAPERS) {
        EXPECT_EQ(profile.params.offset[1], -4.25) << key;
        EXPECT_EQ(bits(half_offset(profile.params.offset[1])), bits(HALF_OFFSET_RICHARDS[1])) << key;
    }
}

TEST(Papers, NeutralRepeatsTheNeutralCurveConstants) {
    const PaperParams& p = PAPERS.at("neutral").params;
    EXPECT_EQ(p.offset, OFFSET_RICHARDS);
    EXPECT_EQ(p.d_min, RICHARDS_D_MIN);
    EXPECT_EQ(p.d_asym, RICHARDS_D_ASYM);
    EXPECT_EQ(p.d_max, RICHARDS_D_MAX);
    EXPECT_EQ(p.nu, RICHARDS_NU);
    EXPECT_EQ(p.beta, RICHARDS_DMAX_BETA);
    EXPECT_EQ(p.k, 3.2);
}

}  // namespace
}  // namespace velmora
