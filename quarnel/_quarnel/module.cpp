/*
 * Implements the plug-in's module table and the handle classes it gives out over the engine. A
 * loader takes the definition from quarnel_plugin_init and calls setup(), which registers the
 * exception translators before it returns the single ModuleImpl. Databases, files and images are
 * built inside guarded(), so that engine work runs under the shared lock and its failures leave
 * through translate(). That lock is a plain mutex: code running inside one guarded() call must not
 * enter another, or it would wait for itself. Images, their patterns and their samples are kept
 * alive by shared ownership, not by copies.
 */
#include "quarnel/_quarnel/module.h"

#include <new>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarnel/_quarnel/camera_database.h"
#include "quarnel/_quarnel/engine.h"
#include "quarnel/_quarnel/exceptions.h"

namespace velmora::quarnel::module {
namespace {

using Translator = void (*)(const std::exception_ptr&);

// Throws To when the failure is a From (or derives from it); returns otherwise.
template <class From, class To>
void translator(const std::exception_ptr& failure) {
    // Rethrowing recovers the type hidden behind the exception_ptr. The To thrown in the first
    // handler leaves the function, because handlers of one try block do not cover each other. The
    // catch (...) therefore swallows just a rethrown exception that did not match, and a normal
    // return tells translate() to try the next translator.
    try {
        std::rethrow_exception(failure);
    } catch (const From& e) {
        throw To(e.what());
    } catch (...) {
    }
}

// A function-local static is built on first use, so the list does not depend on the order in which
// globals are initialised.
std::vector<Translator>& translators() {
    static std::vector<Translator> registered;
    return registered;
}

void register_translators() {
    using namespace engine;
    // Where engine classes derive from one another, the derived one has to be pushed after its
    // base. Otherwise the base's translator would catch it first and the finer error class would
    // be lost.
    auto& t = translators();
    // Registration order; a later translator is tried first.
    t.push_back(translator<RawspeedException, RawspeedError>);
    t.push_back(translator<RawDecoderException, RawDecoderError>);
    t.push_back(translator<FileIOException, FileIOError>);
    t.push_back(translator<CameraMetadataException, CameraMetadataError>);
    t.push_back(translator<IOException, RawspeedIOError>);
    t.push_back(translator<RawParserException, RawParserError>);
    t.push_back(translator<CiffParserException, CiffParserError>);
    t.push_back(translator<FiffParserException, FiffParserError>);
    t.push_back(translator<TiffParserException, TiffParserError>);
}

// The program's own mapping of standard failures.
[[noreturn]] void standard_mapping(const std::exception_ptr& failure) {
    // The handlers are tried from top to bottom, so std::exception has to stay behind the specific
    // classes. A std::out_of_range becomes IndexError, while a plain std::logic_error matches
    // nothing before std::exception and becomes RuntimeError.
    try {
        std::rethrow_exception(failure);
    } catch (const velmora::Error&) {
        // A bare throw keeps the full type of the error. A TypeError raised inside guarded()
        // reaches the caller as a TypeError.
        throw;
    } catch (const std::bad_alloc& e) {
        throw MemoryError(e.what());
    } catch (const std::invalid_argument& e) {
        throw ValueError(e.what());
    } catch (const std::domain_error& e) {
        throw ValueError(e.what());
    } catch (const std::length_error& e) {
        throw ValueError(e.what());
    } catch (const std::range_error& e) {
        throw ValueError(e.what());
    } catch (const std::out_of_range& e) {
        throw IndexError(e.what());
    } catch (const std::overflow_error& e) {
        throw OverflowError(e.what());
    } catch (const std::exception& e) {
        throw RuntimeError(e.what());
    } catch (...) {
        // Reached by thrown objects outside the std::exception family, which carry no text to pass
        // on.
        throw RuntimeError("Unknown exception");
    }
}

// ---- handles -------------------------------------------------------------------

class CameraMetaDataImpl final : public CameraMetaData {
public:
    CameraMetaDataImpl() = default;
    // The database is built in the constructor, which camera_metadata() runs inside guarded(), so
    // a failure to load the path is translated like any other.
    explicit CameraMetaDataImpl(const std::string& path) : db_(path) {}
    using CameraMetaData::has_camera;
    // The using-declaration above keeps the base's other has_camera overloads visible; this
    // override alone would hide them.
    bool has_camera(const std::string& make, const std::string& model,
                    const std::string& mode) const override {
        return guarded([&] { return db_.has_camera(make, model, mode); });
    }
    // Takes no lock. The reference is valid as long as this handle lives.
    const engine::CameraDatabase& database() const { return db_; }

private:
    engine::CameraDatabase db_;
};

class ColorFilterArrayImpl final : public ColorFilterArray {
public:
    // Keeps a reference, not a copy, so the pattern has to outlive this object. RawImageImpl
    // ensures that by holding the image that contains the pattern.
    explicit ColorFilterArrayImpl(const engine::Pattern& pattern) : pattern_(pattern) {}
    CFAColor get_color_at(int x, int y) const override {
        return guarded([&] { return engine::pattern_color_at(pattern_, x, y); });
    }
    std::string as_string() const override {
        return guarded([&] { return engine::pattern_text(pattern_); });
    }
    std::pair<int, int> size() const override {
        return guarded([&] { return std::pair<int, int>(pattern_.width, pattern_.height); });
    }

private:
    const engine::Pattern& pattern_;
};

class RawImageImpl final : public RawImage, public std::enable_shared_from_this<RawImageImpl> {
public:
    // The image must not be null: cfa_ is bound to a member of it right here.
    explicit RawImageImpl(std::shared_ptr<engine::DecodedImage> image)
        : image_(std::move(image)), cfa_(image_->cfa) {}

    int width() const override { return read([](auto& i) { return i.width; }); }
    int height() const override { return read([](auto& i) { return i.height; }); }
    unsigned cpp() const override { return read([](auto& i) { return i.cpp; }); }
    RawImageType data_type() const override { return read([](auto& i) { return i.type; }); }
    bool is_cfa() const override { return read([](auto& i) { return i.is_cfa; }); }
    int black_level() const override { return read([](auto& i) { return i.black; }); }
    std::optional<int> white_point() const override {
        return read([](auto& i) { return i.white; });
    }
    int crop_offset_x() const override { return read([](auto& i) { return i.crop_x; }); }
    int crop_offset_y() const override { return read([](auto& i) { return i.crop_y; }); }
    std::string make() const override { return read([](auto& i) { return i.make; }); }
    std::string model() const override { return read([](auto& i) { return i.model; }); }
    int iso_speed() const override { return read([](auto& i) { return i.iso; }); }
    std::optional<std::array<float, 4>> wb_coeffs() const override {
        return read([](auto& i) { return i.wb; });
    }

    // shared_from_this() needs a handle already owned by a shared_ptr, which decode() provides
    // through make_shared. The result points at cfa_ but counts as an owner of the whole image
    // handle, so a caller may drop the image and keep the pattern.
    std::shared_ptr<const ColorFilterArray> cfa() const override {
        // Shares ownership of this image: the pattern lives inside it.
        return guarded([&] { return std::shared_ptr<const ColorFilterArray>(shared_from_this(), &cfa_); });
    }

    SampleView pixels() const override {
        return guarded([&] {
            const engine::DecodedImage& i = *image_;
            // Bytes per sample: 4 for F32, 2 for any other type.
            const std::size_t element = i.type == RawImageType::F32 ? 4 : 2;
            SampleView view;
            // The offset to the first visible sample is in bytes. With crop_y 2, pitch 200, crop_x
            // 3, cpp 1 and 2-byte samples it is 2 * 200 + 3 * 1 * 2 = 406. Widening to size_t
            // before multiplying keeps large images from overflowing int.
            view.data = i.samples + static_cast<std::size_t>(i.crop_y) * i.pitch +
                        static_cast<std::size_t>(i.crop_x) * i.cpp * element;
            view.rows = i.height;
            // Columns count samples, not pixels: a width of 40 with cpp 3 gives 120.
            view.cols = i.width * static_cast<int>(i.cpp);
            // The stride is in samples while pitch is in bytes, so a pitch of 200 with 2-byte
            // samples gives 100. The pitch has to be a multiple of the sample size for the
            // division to be exact.
            view.row_stride = static_cast<std::ptrdiff_t>(i.pitch / element);
            view.type = i.type;
            view.owner = i.storage;  // the samples' own owner, not this handle
            return view;
        });
    }

private:
    template <class F>
    auto read(F&& f) const -> decltype(f(std::declval<const engine::DecodedImage&>())) {
        // The getters' lambdas return by value, so strings and arrays are copied while the lock is
        // held and the caller gets no reference into the image.
        return guarded([&] { return f(*image_); });
    }

    // Has to be declared before cfa_: members are initialised in declaration order, and cfa_ binds
    // to image_->cfa.
    std::shared_ptr<engine::DecodedImage> image_;
    ColorFilterArrayImpl cfa_;
};

class RawFileImpl final : public RawFile {
public:
    // The path is kept beside the bytes because decode_file() takes both.
    RawFileImpl(std::string path, engine::FileBuffer file) : path_(std::move(path)), file_(std::move(file)) {}
    const std::string& path() const { return path_; }
    const engine::FileBuffer& file() const { return file_; }

private:
    std::string path_;
    engine::FileBuffer file_;
};

// The database of `meta`, which must be one of this module's.
const engine::CameraDatabase& database_of(const std::shared_ptr<const CameraMetaData>& meta) {
    // Both checks run before guarded(), without the lock; the TypeErrors are already the program's
    // own and need no translation.
    if (!meta) throw TypeError("decode(): meta must be a CameraMetaData, not None");
    const auto* own = dynamic_cast<const CameraMetaDataImpl*>(meta.get());
    if (!own) throw TypeError("decode(): meta must be a CameraMetaData of this module");
    return own->database();
}

// ---- module --------------------------------------------------------------------

class ModuleImpl final : public Module {
public:
    // The table holds nothing but text. Databases, files and images live in the handles, so one
    // const instance can serve the whole process.
    ModuleImpl()
        : doc_("Raw-decoder plug-in: the rawspeed interface over LibRaw's sensor data."),
          members_{"RawspeedError",  "RawDecoderError", "FileIOError",     "CameraMetadataError",
                   "RawspeedIOError", "RawParserError", "CiffParserError", "FiffParserError",
                   "TiffParserError", "CFAColor",        "RawImageType",    "ColorFilterArray",
                   "RawImage",        "CameraMetaData",  "decode"} {}

    const std::string& doc() const override { return doc_; }
    const std::vector<std::string>& members() const override { return members_; }

    std::shared_ptr<const CameraMetaData> camera_metadata() const override {
        return guarded([] { return std::make_shared<const CameraMetaDataImpl>(); });
    }
    std::shared_ptr<const CameraMetaData> camera_metadata(const std::string& path) const override {
        return guarded([&] { return std::make_shared<const CameraMetaDataImpl>(path); });
    }

    std::shared_ptr<const RawImage> decode(
        const std::string& path, const std::shared_ptr<const CameraMetaData>& meta) const override {
        const engine::CameraDatabase& db = database_of(meta);
        // The database stays alive for the whole decode through `meta`.
        return guarded([&] { return std::make_shared<const RawImageImpl>(engine::decode_file(path, db)); });
    }

    std::shared_ptr<const RawFile> read_file(const std::string& path) const override {
        return guarded([&] { return std::make_shared<const RawFileImpl>(path, engine::read_file(path)); });
    }

    std::shared_ptr<const RawImage> decode(const std::shared_ptr<const RawFile>& file,
                                           const std::shared_ptr<const CameraMetaData>& meta) const override {
        // A dynamic_cast of a null pointer gives null, so a missing file ends in the same
        // TypeError as a foreign one.
        const auto* own = dynamic_cast<const RawFileImpl*>(file.get());
        if (!own) throw TypeError("decode(): file must be a RawFile of this module");
        const engine::CameraDatabase& db = database_of(meta);
        // The lock is free between read_file() and this call, so other operations may run in
        // between. The same RawFile can be decoded again, since it is passed on as const.
        return guarded([&] {
            return std::make_shared<const RawImageImpl>(engine::decode_file(own->file(), own->path(), db));
        });
    }

    void set_note_handler(NoteHandler handler) const override { engine::set_note_handler(handler); }

private:
    std::string doc_;
    std::vector<std::string> members_;
};

const ModuleDef DEFINITION{PLUGIN_ABI_VERSION, PLUGIN_NAME, &setup};

}  // namespace

std::mutex& operation_lock() {
    static std::mutex lock;
    return lock;
}

void translate(const std::exception_ptr& failure) {
    const auto& registered = translators();
    // A translator that recognises the failure throws and so ends the loop. One that returns has
    // declined, and the next older one is tried.
    for (auto it = registered.rbegin(); it != registered.rend(); ++it) (*it)(failure);
    standard_mapping(failure);
}

const Module& setup() {
    static std::once_flag translators_registered;
    // Registration finishes before any caller holds the Module, so translate() finds a complete
    // list during operations. If it throws, the flag stays unset and the next setup() tries again.
    std::call_once(translators_registered, register_translators);
    static const ModuleImpl module;
    return module;
}

}  // namespace velmora::quarnel::module

extern "C" {

// Returns just an address and runs no set-up, so a loader can compare abi_version before it calls
// setup().
const velmora::quarnel::ModuleDef* quarnel_plugin_init() {
    return &velmora::quarnel::module::DEFINITION;
}

int rawspeed_get_number_of_processor_cores() { return 1; }

}
