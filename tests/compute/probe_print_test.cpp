// velmora-probe print: a synthetic negative scan, stored as a 16-bit TIFF, comes out as
// a neutral positive.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/compute/compute_test_util.h"
#include "tests/support/synthetic_negative.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

// velmora-probe print with the arguments; its exit code, its output written to `log`.
int run_probe(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    // The program name and its subcommand go first, so callers pass only what follows "print".
    std::vector<std::string> argv{"velmora-probe", "print"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testing::CommandResult run = testing::run_program(argv);
    // Standard output and standard error are joined in one file, so a test can look for a report
    // or an error message without knowing which stream carried it.
    testing::write_file(log, run.out + run.err);
    return run.exit_code;
}

TEST(ProbePrint, PrintsASyntheticNegativeAsANeutralPositive) {
    testing::TempDir dir;
    const int columns = 120, rows = 30;
    // A scan stores the light it measured sRGB-encoded.
    testing::write_rgb16_tiff(dir / "negative.tif",
                              testing::srgb_encoded(testing::make_negative_ramp(columns, rows)));
    // The listed dials are all passed at rest, so the result does not hang on their defaults. If
    // the exit code is not 0, the log's text becomes part of the failure message.
    ASSERT_EQ(run_probe({(dir / "negative.tif").string(), (dir / "positive.tif").string(), "--paper", "neutral",
                         "--contrast", "0", "--cyan", "0", "--magenta", "0", "--yellow", "0", "--brightness", "0",
                         "--chroma", "0"},
                        dir / "log.txt"),
              0)
        << testing::read_file(dir / "log.txt");
    EXPECT_NE(testing::read_file(dir / "log.txt").find("d_min: "), std::string::npos);

    const cv::Mat positive = testing::read_rgb16_tiff(dir / "positive.tif");
    ASSERT_EQ(positive.rows, rows);
    ASSERT_EQ(positive.cols, columns);
    const int y = rows / 2;
    // Equality is allowed because 16-bit storage can round two neighbouring columns to the same
    // value.
    for (int x = 1; x < columns; ++x)
        for (int c = 0; c < 3; ++c) ASSERT_GE(testing::at(positive, y, x, c), testing::at(positive, y, x - 1, c));
    for (int c = 0; c < 3; ++c) {
        EXPECT_LT(testing::at(positive, y, 0, c), 0.15f);  // display-encoded black
        EXPECT_GT(testing::at(positive, y, columns - 1, c), 0.85f);
    }
    // Columns 30 to 89 of 120. The ends are left out, and the tolerance is absolute, on
    // display-encoded values, not a share of green.
    for (int x = columns / 4; x < columns * 3 / 4; ++x) {
        const float g = testing::at(positive, y, x, 1);
        EXPECT_NEAR(testing::at(positive, y, x, 0), g, 0.06f) << x;
        EXPECT_NEAR(testing::at(positive, y, x, 2), g, 0.06f) << x;
    }
}

TEST(ProbePrint, RefusesWhatItCannotPrint) {
    testing::TempDir dir;
    testing::write_rgb16_tiff(dir / "n.tif", testing::make_negative_ramp(8, 8));
    // Paper names are case-sensitive: "neutral" prints in the test above, "Neutral" ends with exit
    // code 1 and is quoted in the log.
    EXPECT_EQ(run_probe({(dir / "n.tif").string(), (dir / "p.tif").string(), "--paper", "Neutral"}, dir / "log.txt"),
              1);
    EXPECT_NE(testing::read_file(dir / "log.txt").find("'Neutral'"), std::string::npos);
    EXPECT_EQ(run_probe({(dir / "missing.tif").string(), "x.tif"}, dir / "log.txt"), 1);
    // Looks back at the first run: a refused paper name must leave no output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "p.tif"));
}

}  // namespace
}  // namespace velmora
