// Where exports write: file names worked out before anything is written, batch names
// that never collide, the unprinted companion, and the refusal to write over a source.
#include <gtest/gtest.h>

#include <unistd.h>

#include "misc/errors.h"
#include "tests/support/test_support.h"
#include "velmora/export_targets.h"

namespace velmora::app {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// A chosen name keeps its extension if that already fits the format, .tif or .tiff for TIFF and
// .jpg or .jpeg for JPEG; otherwise the default one is appended, never swapped in. The comparison
// is case-sensitive, so scan.TIF becomes scan.TIF.tif. The companion's "_before" goes in front of
// the final extension.
TEST(ExportTargets, SingleExportNames) {
    struct Case {
        const char* chosen;
        std::string_view format;
        const char* processed;
        const char* before;
    };
    const Case cases[] = {
        {"/out/IMG_0042_processed.tif", FORMAT_TIFF, "/out/IMG_0042_processed.tif",
         "/out/IMG_0042_processed_before.tif"},
        {"/out/scan.tiff", FORMAT_TIFF, "/out/scan.tiff", "/out/scan_before.tiff"},
        {"/out/scan.TIF", FORMAT_TIFF, "/out/scan.TIF.tif", "/out/scan.TIF_before.tif"},  // with case
        {"/out/scan", FORMAT_TIFF, "/out/scan.tif", "/out/scan_before.tif"},
        {"/out/scan.png", FORMAT_JPEG, "/out/scan.png.jpg", "/out/scan.png_before.jpg"},
        {"/out/scan.jpeg", FORMAT_JPEG, "/out/scan.jpeg", "/out/scan_before.jpeg"},
        {"/out/scan.tif", FORMAT_JPEG, "/out/scan.tif.jpg", "/out/scan.tif_before.jpg"},
        {"/out/v1.2.jpg", FORMAT_JPEG, "/out/v1.2.jpg", "/out/v1.2_before.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        // Asking for the companion must not alter the processed name, so both calls expect the
        // same one.
        EXPECT_EQ(single_export_target(c.chosen, c.format, false), (ExportTarget{c.processed, std::nullopt}));
        EXPECT_EQ(single_export_target(c.chosen, c.format, true), (ExportTarget{c.processed, c.before}));
    }
}

// A proposal is the source's folder, its stem, "_processed" and the format's default extension. A
// third argument replaces the folder but not the stem, for frames whose own file lies in a
// temporary folder.
TEST(ExportTargets, ProposalsAndStemsAreNeverEmptyOrDots) {
    EXPECT_EQ(proposed_export_path("/scans/IMG_0042.CR3", FORMAT_TIFF), "/scans/IMG_0042_processed.tif");
    EXPECT_EQ(proposed_export_path("/scans/roll.1/a.b.nef", FORMAT_JPEG), "/scans/roll.1/a.b_processed.jpg");
    EXPECT_EQ(proposed_export_path("frame.tif", FORMAT_JPEG), "frame_processed.jpg");
    // With no path at all the fallback name stands alone, without "_processed"; a path that has a
    // folder but no usable file name, as below, gets the suffix as well.
    EXPECT_EQ(proposed_export_path("", FORMAT_TIFF), "processed_image.tif");
    EXPECT_EQ(proposed_export_path("", FORMAT_JPEG), "processed_image.jpg");
    EXPECT_EQ(proposed_export_path("/scans/..", FORMAT_TIFF), "/scans/processed_image_processed.tif");
    EXPECT_EQ(proposed_export_path("/scans/", FORMAT_TIFF), "/scans/processed_image_processed.tif");
    // A frame cut from a sheet: its own stem, the sheet's folder.
    EXPECT_EQ(proposed_export_path("/tmp/velmora_scan_x/sheet_01.tif", FORMAT_TIFF, "/scans/sheet.tif"),
              "/scans/sheet_01_processed.tif");
    // A sheet path without a folder gives a bare file name, not one in the frame's temporary
    // folder.
    EXPECT_EQ(proposed_export_path("/tmp/velmora_scan_x/sheet_01.tif", FORMAT_JPEG, "sheet.tif"),
              "sheet_01_processed.jpg");

    // Only the last extension is cut, and a leading dot does not start one, so ".tif" stays whole.
    // For "..tif" the standard library's stem would be ".", so the whole name is kept instead.
    const std::pair<const char*, const char*> stems[] = {
        {"a.dng", "a"}, {"a.tar.tif", "a.tar"}, {".hidden.tif", ".hidden"}, {".tif", ".tif"},
        {"noext", "noext"}, {"", "processed_image"}, {".", "processed_image"},
        {"..", "processed_image"}, {"..tif", "..tif"},
    };
    for (const auto& [name, stem] : stems) EXPECT_EQ(export_stem(name), stem) << name;
}

// Names are given in input order: the first file with a stem keeps it, and later ones take the
// lowest counter whose name is still free. For a.tif, a_1.tif, a.dng the third finds both a and
// a_1 taken and becomes a_2. Stems are compared without regard to case, so that A and a stay apart
// on file systems that ignore it.
TEST(ExportTargets, BatchNamesNeverCollide) {
    struct Case {
        const char* label;
        std::vector<std::string> files;
        std::string_view format;
        std::vector<std::string> stems;  // the name before "_processed"
    };
    const Case cases[] = {
        {"a counted repeat of each stem", {"a.dng", "b.tif", "a.tif", "a.jpg"}, FORMAT_TIFF,
         {"a", "b", "a_1", "a_2"}},
        {"a stem that looks like a counted repeat", {"a.tif", "a_1.tif", "a.dng"}, FORMAT_TIFF,
         {"a", "a_1", "a_2"}},
        {"the counted name came first", {"a_1.tif", "a.tif", "a.dng", "a.jpg"}, FORMAT_JPEG,
         {"a_1", "a", "a_2", "a_3"}},
        {"names differing only in case", {"A.tif", "a.tif"}, FORMAT_TIFF, {"A", "a_1"}},
        {"no stem", {"..", "", ".nef"}, FORMAT_JPEG, {"processed_image", "processed_image_1", ".nef"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string extension = export_extension(c.format);
        // Both runs expect the same stems, so a counter chosen for a processed file also names its
        // companion and the pair stays recognisable.
        for (const bool with_before : {false, true}) {
            const std::vector<ExportTarget> targets = plan_batch_export("/out", c.files, c.format, with_before);
            // Must stop here on a mismatch, since the loop indexes both lists by the same i.
            ASSERT_EQ(targets.size(), c.stems.size());
            for (std::size_t i = 0; i < targets.size(); ++i) {
                EXPECT_EQ(targets[i].processed, "/out/" + c.stems[i] + "_processed" + extension);
                if (with_before)
                    EXPECT_EQ(targets[i].before, "/out/" + c.stems[i] + "_before" + extension);
                else
                    EXPECT_FALSE(targets[i].before);
            }
        }
    }
}

TEST(ExportTargets, ExistingFilesAreNamedForTheQuestion) {
    TempDir dir;
    const std::string folder = dir.path().string();
    const std::vector<ExportTarget> targets =
        plan_batch_export(folder, {"a.tif", "b.tif", "c.tif"}, FORMAT_TIFF, true);
    testing::write_file(dir / "a_processed.tif", "old");
    // The link points to a file that is never created, so a check that follows links would report
    // nothing there. The link itself has to be found.
    fs::create_symlink(dir / "nowhere", dir / "c_before.tif");  // would be replaced too
    EXPECT_EQ(existing_files(targets),
              (std::vector<std::string>{folder + "/a_processed.tif", folder + "/c_before.tif"}));
}

TEST(ExportTargets, TheSecondFileIsAskedForOnlyByTrue) {
    // Only the exact text "True" counts: other capitals, a trailing space, an empty value and an
    // unset variable all mean no.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"True", true}, {"true", false}, {"TRUE", false}, {"1", false}, {"", false},
        {"True ", false}, {std::nullopt, false}};
    for (const auto& [value, wanted] : cases) {
        testing::ScopedEnv env("EXPORT_BEFORE", value);
        EXPECT_EQ(export_before_wanted(), wanted) << value.value_or("(unset)");
    }
}

// A target is refused when it is the same file as any source, however its path is spelled, and the
// companion is checked as well as the processed file.
TEST(ExportTargets, ASourceIsNeverATarget) {
    TempDir dir;
    const fs::path source = dir / "scan.tif";
    const fs::path other = dir / "other.tif";
    testing::write_file(source, "negative");
    testing::write_file(other, "another negative");
    // The folder has to exist for the path sub/../scan.tif to resolve to the source.
    fs::create_directory(dir / "sub");
    fs::create_symlink(source, dir / "link.tif");
    // A hard link has its own path and nothing to resolve, so comparing paths cannot reveal it;
    // only the identity of the file on disk can. The link is set up under ASSERT because its case
    // means nothing without it.
    ASSERT_EQ(::link(source.c_str(), (dir / "hard.tif").c_str()), 0);
    // The source under test comes second, so a check that looked only at the first entry would
    // fail.
    const std::vector<std::string> sources{other.string(), source.string()};

    // The last two cases must pass: new names beside the source, and the source's file name in a
    // folder that does not exist yet, which must not raise an error either.
    const std::pair<ExportTarget, bool> cases[] = {
        {{source.string(), std::nullopt}, true},
        {{(dir / "sub" / ".." / "scan.tif").string(), std::nullopt}, true},
        {{(dir / "link.tif").string(), std::nullopt}, true},
        {{(dir / "hard.tif").string(), std::nullopt}, true},
        {{(dir / "scan_processed.tif").string(), source.string()}, true},  // the before file
        {{(dir / "scan_processed.tif").string(), (dir / "scan_before.tif").string()}, false},
        {{(dir / "new" / "scan.tif").string(), std::nullopt}, false},
    };
    for (const auto& [target, refused] : cases) {
        SCOPED_TRACE(target.processed);
        if (!refused) {
            EXPECT_NO_THROW(refuse_source_targets(target, sources));
            continue;
        }
        // Caught by hand instead of with EXPECT_THROW so that the message can be checked too.
        // rfind with position 0 matches only at the very start, so the result 0 means that the
        // text begins with this prefix.
        try {
            refuse_source_targets(target, sources);
            ADD_FAILURE() << "not refused";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Refusing to write over a source image: ", 0), 0u) << e.what();
        }
    }
    // The refusals must leave the source's content as it was, also when it was reached through a
    // link.
    EXPECT_EQ(testing::read_file(source), "negative");
}

}  // namespace
}  // namespace velmora::app
