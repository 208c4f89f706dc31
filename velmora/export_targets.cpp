/*
 * Works out the file names of single and batch exports and checks them against what is on disk.
 * The naming functions only handle strings and return ExportTarget values; existing_files and
 * refuse_source_targets then take those values and query the file system, and refuse_import_folder
 * does the same for a folder. The refusals throw ValueError and return silently otherwise. They
 * describe the disk at the moment of the call, so they have to run before the writing starts.
 */
#include "velmora/export_targets.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "functionalities/tiff_io.h"
#include "misc/errors.h"
#include "misc/file_names.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string folded(std::string_view name) {
    std::string out(name);
    // The cast to unsigned char is needed: std::tolower is undefined for the negative values that
    // a plain char can hold for non-ASCII bytes.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The extensions a chosen name may already end in: the format's own first.
std::vector<std::string_view> accepted_extensions(std::string_view format_type) {
    if (format_type == FORMAT_TIFF) return {".tif", ".tiff"};
    return {".jpg", ".jpeg"};
}

// The separator is added only where it is missing: "/out" and "/out/" both give "/out/a.tif", and
// an empty folder gives the bare name.
std::string joined(std::string_view folder, const std::string& name) {
    return (fs::path(folder) / name).string();
}

// The path in canonical form, as far as it exists; none when it cannot be resolved.
std::optional<fs::path> canonical_form(const std::string& path) {
    std::error_code error;
    fs::path out = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) return std::nullopt;
    return out;
}

}  // namespace

std::string export_extension(std::string_view format_type) {
    return format_type == FORMAT_TIFF ? ".tif" : ".jpg";
}

bool export_before_wanted() {
    const char* value = std::getenv("EXPORT_BEFORE");
    return value && std::string_view(value) == "True";
}

std::vector<std::string> ExportTarget::files() const {
    std::vector<std::string> out{processed};
    if (before) out.push_back(*before);
    return out;
}

std::string export_stem(std::string_view file_name) {
    std::string stem = file_names::split_name(file_name).stem;
    if (stem.empty() || stem == "." || stem == "..") return std::string(DEFAULT_EXPORT_STEM);
    return stem;
}

std::string proposed_export_path(std::string_view source_path, std::string_view format_type,
                                 std::string_view beside) {
    const std::string extension = export_extension(format_type);
    if (source_path.empty()) return std::string(DEFAULT_EXPORT_STEM) + extension;
    const std::string_view placed = beside.empty() ? source_path : beside;
    // The slash stays with the folder: in "/scans/sheet.tif" it is at index 6, so the first 7
    // characters, "/scans/", are kept. A path without a slash gives an empty folder and so a bare
    // file name.
    const std::size_t slash = placed.rfind('/');
    const std::string folder(slash == std::string_view::npos ? "" : placed.substr(0, slash + 1));
    return folder + export_stem(source_path) + "_processed" + extension;
}

ExportTarget single_export_target(std::string_view chosen_path, std::string_view format_type,
                                  bool with_before) {
    std::string processed(chosen_path);
    // The view refers to the string literals of accepted_extensions, not to `processed`, so it
    // stays valid when `processed` grows below.
    std::string_view extension;
    for (std::string_view accepted : accepted_extensions(format_type))
        if (ends_with(processed, accepted)) extension = accepted;
    if (extension.empty()) {
        extension = accepted_extensions(format_type).front();
        processed += extension;
    }
    ExportTarget target{processed, std::nullopt};
    // For "/out/scan.tiff" the 5 characters of ".tiff" are cut from the 14, and the before file
    // becomes "/out/scan_before.tiff".
    if (with_before)
        target.before = processed.substr(0, processed.size() - extension.size()) + "_before" +
                        std::string(extension);
    return target;
}

BatchExportNames::BatchExportNames(std::string_view folder, std::string_view format_type, bool with_before)
    : _folder(folder), _extension(export_extension(format_type)), _with_before(with_before) {}

ExportTarget BatchExportNames::next(std::string_view file_name) {
    const std::string stem = export_stem(file_name);
    // The counter is kept per stem with its letter case, while taken names are compared folded.
    // "A" after "a" therefore starts at 0, finds its name taken and becomes "A_1".
    const auto seen = _last_counter.find(stem);
    int counter = seen == _last_counter.end() ? 0 : seen->second + 1;
    std::vector<std::string> names;
    // Stems "a_1", "a", "a" show why the search goes on: the third starts at counter 1, finds
    // "a_1_processed" taken by the first, and settles on "a_2".
    for (;; ++counter) {
        const std::string base = counter == 0 ? stem : stem + "_" + std::to_string(counter);
        names = {base + "_processed" + _extension};
        if (_with_before) names.push_back(base + "_before" + _extension);
        bool free = true;
        // Both files of a frame must be free under the same counter, so that a print and its
        // before file keep matching names.
        for (const std::string& name : names) free = free && !_taken.count(folded(name));
        if (free) break;
    }
    _last_counter[stem] = counter;
    for (const std::string& name : names) _taken.insert(folded(name));
    ExportTarget target{joined(_folder, names[0]), std::nullopt};
    if (_with_before) target.before = joined(_folder, names[1]);
    return target;
}

std::vector<ExportTarget> plan_batch_export(std::string_view folder,
                                            const std::vector<std::string>& file_names,
                                            std::string_view format_type, bool with_before) {
    BatchExportNames names(folder, format_type, with_before);
    std::vector<ExportTarget> targets;
    targets.reserve(file_names.size());
    for (const std::string& file_name : file_names) targets.push_back(names.next(file_name));
    return targets;
}

void check_source_opens(const std::string& path) { decoding::check_readable(path); }

std::vector<std::string> existing_files(const std::vector<ExportTarget>& targets) {
    std::vector<std::string> out;
    for (const ExportTarget& target : targets)
        for (const std::string& file : target.files()) {
            std::error_code error;
            if (fs::exists(fs::symlink_status(file, error))) out.push_back(file);
        }
    return out;
}

void refuse_import_folder(const std::string& folder, const std::optional<std::string>& import_folder) {
    struct stat import_info {};
    // Without an import folder, or with one that is no longer on disk, there is nothing to
    // protect.
    if (!import_folder || ::stat(import_folder->c_str(), &import_info) != 0) return;
    const std::optional<fs::path> resolved = canonical_form(folder.empty() ? "." : folder);
    if (!resolved) return;
    // Climbs from the folder to the root, comparing each level with the import folder. A level
    // that does not exist yet fails stat and is passed over. The canonical form matters here: with
    // ".." left in the path, parent_path would not lead to the real parent. The root is its own
    // parent, which ends the loop.
    for (fs::path up = *resolved;; up = up.parent_path()) {
        struct stat info {};
        if (::stat(up.c_str(), &info) == 0 && info.st_dev == import_info.st_dev && info.st_ino == import_info.st_ino)
            throw ValueError("Refusing to write into the scanner import's temporary folder " + *import_folder +
                             ": it is deleted with its roll, when another roll is opened or the window closes");
        if (up == up.parent_path()) return;
    }
}

void refuse_source_targets(const ExportTarget& target, const std::vector<std::string>& sources) {
    for (const std::string& file : target.files()) {
        const std::optional<fs::path> canonical_file = canonical_form(file);
        struct stat file_info {};
        const bool file_exists = ::stat(file.c_str(), &file_info) == 0;
        for (const std::string& source : sources) {
            // The first operand keeps two paths that cannot be resolved from counting as equal,
            // since two empty optionals compare equal.
            bool same = canonical_file && canonical_file == canonical_form(source);
            struct stat source_info {};
            if (!same && file_exists && ::stat(source.c_str(), &source_info) == 0)
                same = source_info.st_dev == file_info.st_dev && source_info.st_ino == file_info.st_ino;
            if (same) throw ValueError("Refusing to write over a source image: " + file);
        }
    }
}

}  // namespace velmora::app
