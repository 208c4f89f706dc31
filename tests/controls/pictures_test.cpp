/*
 * Loads a fixed list of pictures from the assets folder and checks that each is high enough and
 * has enough opaque pixels not to be blank. A picture missing from the list is not checked.
 */
#include <QImage>

#include <string>

#include "misc/paths.h"
#include "tests/controls/controls_fixture.h"

namespace controls_tests {
namespace {

// Every picture the windows name is drawn at build time and loads as an image with
// something on it.
TEST(Pictures, EveryNamedPictureIsBuiltAndLoads) {
    const char* const names[] = {"plus.png",      "minus.png",      "check.png",
                                 "check_stack.png", "delete.png",   "save.png",
                                 "camera.png",    "scanner.png",    "reset.png",
                                 "rotate_left.png", "rotate_right.png", "horizontal_flip.png",
                                 "diverge.png",   "gate.png",       "bug.png",
                                 "scissors.png",  "roll.png",       "icon.png",
                                 "film_canister.png"};
    for (const char* name : names) {
        const QImage image(QString::fromStdString((velmora::paths::assets_dir() / name).string()));
        // ASSERT ends the whole test at the first picture that fails to load, so the names after
        // it go unchecked in that run.
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_GE(image.height(), 64) << name;
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) painted += image.pixelColor(x, y).alpha() > 128;
        // More than a fiftieth of the pixels must be over half opaque: a 64 x 64 picture has 4096,
        // so it needs at least 82.
        EXPECT_GT(painted, image.width() * image.height() / 50) << name;
    }
}

}  // namespace
}  // namespace controls_tests
