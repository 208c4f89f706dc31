// Where an export writes: the names of its files, which can be worked out before
// anything is written (so that every file that would be replaced can be named to the
// user first), and the refusals to write over a source image or into the scanner
// import's temporary folder.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

// The export format types, as the format selector gives them.
inline constexpr std::string_view FORMAT_TIFF = "TIFF";
inline constexpr std::string_view FORMAT_JPEG = "JPEG";

// Stem of the export files of a source without a usable stem of its own.
inline constexpr std::string_view DEFAULT_EXPORT_STEM = "processed_image";

// ".tif" for "TIFF", ".jpg" for any other format type.
std::string export_extension(std::string_view format_type);

// Whether the environment variable EXPORT_BEFORE asks for the unprinted second file:
// its value is exactly "True". Read afresh at every call.
bool export_before_wanted();

// The files of one export: the print, and its unprinted companion when it is asked for.
struct ExportTarget {
    std::string processed;
    std::optional<std::string> before;

    // The processed file, then the before file.
    std::vector<std::string> files() const;
    bool operator==(const ExportTarget&) const = default;
};

// The stem export files are named after: the file name without its last extension, or
// DEFAULT_EXPORT_STEM when that is empty, "." or "..".
std::string export_stem(std::string_view file_name);

// The single export's proposal: the source's stem, "_processed" and the format's
// extension, beside the source ("/scans/IMG_0042.CR3" gives
// "/scans/IMG_0042_processed.tif") or, when `beside` names a file, beside that one (a
// frame cut from a scanned sheet, whose own folder is the import's: "/tmp/velmora_scan_x/
// sheet_01.tif" beside "/scans/sheet.tif" gives "/scans/sheet_01_processed.tif");
// DEFAULT_EXPORT_STEM and the extension, without a folder, for an empty source path.
std::string proposed_export_path(std::string_view source_path, std::string_view format_type,
                                 std::string_view beside = {});

// The single export's files for the name the user chose. The format's extension is
// appended unless the name ends in one of its two, compared with case (".tif" or ".tiff";
// ".jpg" or ".jpeg"): "scan.TIF" becomes "scan.TIF.tif". The before file, with
// `with_before`, has "_before" in front of that extension.
ExportTarget single_export_target(std::string_view chosen_path, std::string_view format_type,
                                  bool with_before);

// The batch export's names, handed out one frame at a time in roll order, so that a
// frame is named only once its source has opened: the files in `folder` for a frame's
// file name are its stem, "_processed" (the before file: "_before") and the format's
// extension. A stem met before in the run gets "_1", "_2", ... after it, and the counter
// moves on past every name another frame of the run has taken already, so the run never
// writes one name twice ("a", "a_1" and "a" again give a, a_1 and a_2). Names are
// compared without regard to ASCII letter case, as the usual file systems of macOS
// compare them. Files already on disk are not avoided: existing_files names them for
// the question whether to replace them.
class BatchExportNames {
public:
    BatchExportNames(std::string_view folder, std::string_view format_type, bool with_before);

    // The files of the next frame, whose file name is `file_name`.
    ExportTarget next(std::string_view file_name);

private:
    std::string _folder;
    std::string _extension;
    bool _with_before;
    std::map<std::string, int> _last_counter;  // per stem
    std::set<std::string> _taken;              // folded names of the run
};

// The names of BatchExportNames for all the frames' file names at once, in roll order.
std::vector<ExportTarget> plan_batch_export(std::string_view folder,
                                            const std::vector<std::string>& file_names,
                                            std::string_view format_type, bool with_before);

// Whether a frame's source can be opened for reading: FileNotFoundError for one that is
// gone, IOError for one that cannot be opened (a folder among them), with the message
// the readers give ("No such file or directory: '<path>'"). Reads nothing of the file.
void check_source_opens(const std::string& path);

// The files of the targets that exist already (a dangling symbolic link counts: it
// would be replaced), in order.
std::vector<std::string> existing_files(const std::vector<ExportTarget>& targets);

// ValueError "Refusing to write into the scanner import's temporary folder <import
// folder>: ..." when `folder` is that folder or lies in it, which is deleted with its
// roll: the same folder once symbolic links are resolved, or beneath it (compared by
// device and inode, so that a bind mount is no way in either). Nothing without an
// import folder.
void refuse_import_folder(const std::string& folder, const std::optional<std::string>& import_folder);

// ValueError "Refusing to write over a source image: <file>" when a file of the target
// is one of `sources`: the same canonical path, or, for a file that exists, the same
// device and inode (a hard link, or the source reached through a symbolic link).
void refuse_source_targets(const ExportTarget& target, const std::vector<std::string>& sources);

}  // namespace velmora::app
