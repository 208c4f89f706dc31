// lensfun as the lens correction and the lens calibration panel both use it: the XML
// files of a database folder, building a database from them, the names of cameras and
// lenses, and the searches.
//
// Every name is lensfun's default string (the first of a multi-language string, as EXIF
// data spells it), never a translation: lists, stored parameters, presets and look-ups
// then agree under every locale.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct lfDatabase;
struct lfCamera;
struct lfLens;

namespace velmora::lens {

struct LensfunDatabaseDeleter {
    void operator()(const lfDatabase* db) const;
};
using LensfunDatabase = std::unique_ptr<const lfDatabase, LensfunDatabaseDeleter>;

// The default string of a lensfun multi-language string; empty for none.
std::string lensfun_name(const char* mlstr);

// The files of the folder whose names end in ".xml" (in that letter case) and do not
// begin with a dot, in the order the folder lists them; none when the folder is missing.
// IOError when the folder cannot be listed.
std::vector<std::filesystem::path> lensfun_db_files(const std::filesystem::path& dir);

// A database built from exactly these files, in this order (no file: an empty database).
// RuntimeError naming the file when lensfun does not load one of them.
LensfunDatabase load_lensfun_files(const std::vector<std::filesystem::path>& files);

// A database built from the data lensfun installs with itself. RuntimeError when lensfun
// finds none.
LensfunDatabase load_lensfun_library_data();

// Every camera of the database, in the database's order.
std::vector<const lfCamera*> lensfun_cameras(const lfDatabase& db);

// lensfun's camera search (letter case and repeated spaces ignored); empty when nothing
// matches. An empty text stands for "any".
std::vector<const lfCamera*> find_lensfun_cameras(const lfDatabase& db, const std::string& maker,
                                                  const std::string& model);

// lensfun's lens search for a camera, most likely first; empty when nothing matches. An
// empty maker or model is not given; `loose` drops lensfun's rule that every word of the
// model must appear.
std::vector<const lfLens*> find_lensfun_lenses(const lfDatabase& db, const lfCamera* camera,
                                               const std::string& maker, const std::string& model,
                                               bool loose = false);

}  // namespace velmora::lens
