/*
 * Loads lensfun databases, from given XML files or from the library's own data, and lists or
 * searches their cameras and lenses. The search functions hold one mutex for the whole process
 * while lensfun runs and its result is copied into a vector. The pointers in these vectors refer
 * to records owned by the database, so they must not be used after it is destroyed.
 */
#include "functionalities/lensfun_db.h"

#include <mutex>
#include <system_error>

#include <lensfun.h>

#include "misc/applog.h"
#include "misc/errors.h"

namespace velmora::lens {

namespace {

// lensfun's searches write their scores into the database's own records, so two
// searches must never run at once; they are short.
std::mutex search_mutex;

// Frees just the array a search returns; the records it points to stay with the database.
struct LfFree {
    void operator()(const void* p) const { lf_free(const_cast<void*>(p)); }
};
template <typename T>
using LfList = std::unique_ptr<const T*[], LfFree>;

// lensfun ends its lists with a null pointer, and a search without a match may return no list at
// all, which gives an empty vector.
template <typename T>
std::vector<const T*> to_vector(const T* const* list) {
    std::vector<const T*> out;
    for (size_t i = 0; list && list[i]; ++i) out.push_back(list[i]);
    return out;
}

}  // namespace

void LensfunDatabaseDeleter::operator()(const lfDatabase* db) const { delete db; }

// A lensfun multi-language string holds the default text first and its translations after a zero
// byte, so the copy stops at the default text. Null gives an empty string.
std::string lensfun_name(const char* mlstr) { return mlstr ? std::string(mlstr) : std::string(); }

std::vector<std::filesystem::path> lensfun_db_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
        // A missing folder counts as one without files; other failures to open it are reported.
        if (ec == std::errc::no_such_file_or_directory) return files;
        throw IOError("Cannot list lens database folder " + dir.string() + ": " + ec.message());
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) throw IOError("Cannot list lens database folder " + dir.string() + ": " + ec.message());
        const std::string name = it->path().filename().string();
        // The suffix is matched by case, so "a.XML" is skipped, as is the hidden ".a.xml".
        if (name.starts_with(".") || !name.ends_with(".xml")) continue;
        if (it->is_directory(ec)) continue;
        files.push_back(it->path());
    }
    return files;
}

// The first file that fails ends the load, and the partly filled database is freed by `db`.
// Ownership passes to the caller only at the final release.
LensfunDatabase load_lensfun_files(const std::vector<std::filesystem::path>& files) {
    auto db = std::make_unique<lfDatabase>();
    for (const auto& file : files) {
        const lfError err = db->Load(file.c_str());
        if (err != LF_NO_ERROR)
            throw RuntimeError(applog::format("Could not load lens database file %s (lensfun error %d)",
                                              file.c_str(), static_cast<int>(err)));
    }
    return LensfunDatabase(db.release());
}

LensfunDatabase load_lensfun_library_data() {
    auto db = std::make_unique<lfDatabase>();
    const lfError err = db->Load();
    if (err != LF_NO_ERROR)
        throw RuntimeError(applog::format("Could not load lensfun's own database (lensfun error %d)",
                                          static_cast<int>(err)));
    return LensfunDatabase(db.release());
}

// Takes no lock and frees nothing, because this list belongs to the database and no search is run.
std::vector<const lfCamera*> lensfun_cameras(const lfDatabase& db) {
    return to_vector(db.GetCameras());
}

std::vector<const lfCamera*> find_lensfun_cameras(const lfDatabase& db, const std::string& maker,
                                                  const std::string& model) {
    std::lock_guard guard(search_mutex);
    const LfList<lfCamera> found(db.FindCameras(maker.c_str(), model.c_str()));
    return to_vector(found.get());
}

std::vector<const lfLens*> find_lensfun_lenses(const lfDatabase& db, const lfCamera* camera,
                                               const std::string& maker, const std::string& model,
                                               bool loose) {
    std::lock_guard guard(search_mutex);
    // Declared after the guard, so the list is copied and freed before the mutex is released.
    const LfList<lfLens> found(
        db.FindLenses(camera, maker.c_str(), model.c_str(), loose ? LF_SEARCH_LOOSE : 0));
    return to_vector(found.get());
}

}  // namespace velmora::lens
