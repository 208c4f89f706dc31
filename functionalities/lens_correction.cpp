#include "functionalities/lens_correction.h"

#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#include <lensfun.h>
#include <opencv2/core/utility.hpp>

#include "compute/interface.h"
#include "functionalities/decoder_client.h"
#include "functionalities/lensfun_db.h"
#include "misc/applog.h"
#include "misc/errors.h"
#include "misc/paths.h"
#include "misc/text.h"

namespace velmora::lens {

namespace {

const applog::Logger logger("functionalities.lens_correction");

// ---------------------------------------------------------------- formatting

// A number as the logs show it: shortest form that reads back, always with a point or
// an exponent.
std::string num(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string num(const std::optional<double>& v) { return v ? num(*v) : "none"; }

std::string type_name(const std::exception& e) {
    const char* kind = error_kind(e);
    if (std::string_view(kind) != "Exception") return kind;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? demangled.get() : typeid(e).name();
}

// The error and its causes, for the lines that follow a log record.
std::string trace_of(std::exception_ptr error) {
    std::string out;
    while (error) {
        std::exception_ptr cause;
        if (!out.empty()) out += "\nCaused by:\n";
        try {
            std::rethrow_exception(error);
        } catch (const Error& e) {
            out += type_name(e) + ": " + e.what();
            out += applog::format("\n  at %s:%u in %s", e.where().file_name(),
                                  static_cast<unsigned>(e.where().line()),
                                  e.where().function_name());
            cause = e.cause();
        } catch (const std::exception& e) {
            out += type_name(e) + ": " + e.what();
        } catch (...) {
            out += "unknown error";
        }
        error = cause;
    }
    return out;
}

std::string describe(const lfCamera& camera) {
    std::string s = lensfun_name(camera.Maker) + " " + lensfun_name(camera.Model);
    if (camera.Variant) s += " (" + lensfun_name(camera.Variant) + ")";
    return s + ", mount " + (camera.Mount ? camera.Mount : "none") +
           ", crop_factor=" + num(camera.CropFactor);
}

std::string describe(const lfLens& lens) {
    return lensfun_name(lens.Maker) + " " + lensfun_name(lens.Model) + ", focal " + num(lens.MinFocal) +
           "-" + num(lens.MaxFocal) + " mm, aperture " + num(lens.MinAperture) + "-" +
           num(lens.MaxAperture) + ", crop_factor=" + num(lens.CropFactor);
}

const char* distortion_model_name(lfDistortionModel model) {
    switch (model) {
        case LF_DIST_MODEL_NONE: return "none";
        case LF_DIST_MODEL_POLY3: return "poly3";
        case LF_DIST_MODEL_POLY5: return "poly5";
        case LF_DIST_MODEL_PTLENS: return "ptlens";
        default: return "unknown";
    }
}

std::string distortion_models(const lfLens& lens) {
    std::string s = "[";
    if (lens.CalibDistortion) {
        for (int i = 0; lens.CalibDistortion[i]; ++i) {
            if (i) s += ", ";
            s += distortion_model_name(lens.CalibDistortion[i]->Model);
        }
    }
    return s + "]";
}

// ---------------------------------------------------------------- database

// Guards the first build (and a retry after a failed one); once built the database is
// only read.
std::mutex db_mutex;
const lfDatabase* _DB_CACHE = nullptr;  // never released: threads may read it until exit
// Databases replaced by tests, kept allocated (and reachable) for callers still using them.
std::vector<const lfDatabase*>* retired_databases = new std::vector<const lfDatabase*>;
std::optional<std::filesystem::path> db_dir_override;

// ---------------------------------------------------------------- correction

bool is_set(const std::optional<std::string>& v) { return v && !v->empty(); }
bool is_set(const std::optional<double>& v) { return v && *v != 0.0; }

int component_roles(int channels) {
    switch (channels) {
        case 1: return LF_CR_1(INTENSITY);
        case 3: return LF_CR_3(RED, GREEN, BLUE);
        case 4: return LF_CR_4(RED, GREEN, BLUE, UNKNOWN);
        default:
            throw ValueError(applog::format(
                "Vignetting correction needs 1, 3 or 4 channels, got %d", channels));
    }
}

LensCorrectionResult correct(const cv::Mat& image, const std::string& camera_make,
                             const std::string& camera_model, const std::string& lens_make,
                             const std::string& lens_model, double focal_length,
                             std::optional<double> aperture, double distance) {
    const lfDatabase& db = _get_lensfun_db();

    const lfCamera* camera = nullptr;
    const lfLens* lens = nullptr;
    const auto cameras = find_lensfun_cameras(db, camera_make, camera_model);
    if (!cameras.empty()) camera = cameras.front();
    if (camera) {
        auto lenses = find_lensfun_lenses(db, camera, lens_make, lens_model);
        if (lenses.empty()) lenses = find_lensfun_lenses(db, camera, lens_make, lens_model, true);
        if (!lenses.empty()) lens = lenses.front();
    }
    if (!camera) {
        logger.warning("Camera not found in database: %s %s", camera_make.c_str(),
                       camera_model.c_str());
        return {image, false};
    }
    if (!lens) {
        logger.warning("Lens not found in database: %s %s", lens_make.c_str(), lens_model.c_str());
        return {image, false};
    }
    logger.debug("Found camera: %s", describe(*camera).c_str());
    logger.debug("Found lens: %s", describe(*lens).c_str());

    if (!is_set(aperture)) aperture = lens->MaxAperture != 0.0f ? lens->MaxAperture : FALLBACK_APERTURE;

    const compute::Shape shape = compute::shape_of(image);
    if (shape.size() != 2 && shape.size() != 3)
        throw ValueError(applog::format("Lens correction needs a height x width (x channels) image, "
                                        "got %zu dimensions", shape.size()));
    const int height = static_cast<int>(shape[0]);
    const int width = static_cast<int>(shape[1]);
    const int channels = shape.size() == 3 ? static_cast<int>(shape[2]) : 1;
    lfModifier modifier(lens, camera->CropFactor, width, height);
    const int enabled = modifier.Initialize(
        lens, LF_PF_F32, static_cast<float>(focal_length), static_cast<float>(*aperture),
        static_cast<float>(distance), MODIFIER_SCALE, LF_RECTILINEAR, LF_MODIFY_ALL, false);

    // With automatic scale this lensfun release hands out an identity map even when it has
    // nothing to undo; only a distortion or geometry change makes a map worth applying.
    std::vector<float> first_row(static_cast<size_t>(width) * 2);
    const bool has_map = (enabled & (LF_MODIFY_DISTORTION | LF_MODIFY_GEOMETRY)) != 0 &&
                         modifier.ApplyGeometryDistortion(0.0f, 0.0f, width, 1, first_row.data());
    if (!has_map) {
        logger.warning("No distortion correction data available for this lens.");
        logger.debug("Lens details: %s, focal_length=%s, aperture=%s", lensfun_name(lens->Model).c_str(),
                     num(focal_length).c_str(), num(aperture).c_str());
        logger.debug("Lens calibration data: Distortion models=%s", distortion_models(*lens).c_str());
        logger.debug("Camera: %s %s, crop_factor=%s", lensfun_name(camera->Maker).c_str(),
                     lensfun_name(camera->Model).c_str(), num(camera->CropFactor).c_str());
        return {image, false};
    }

    std::optional<int> roles;
    try {
        roles = component_roles(channels);
    } catch (...) {
        logger.log(applog::Level::WARNING,
                   "Vignetting correction failed; continuing with distortion correction only.",
                   trace_of(std::current_exception()));
    }

    // The remap runs in bands and asks for the source rows and the map rows of each band
    // as it goes, so that neither a whole map nor a corrected copy of the source exists.
    // lensfun is asked row by row: its whole-image calls step the row position by
    // repeated addition, which would make a row depend on where its band starts.
    const cv::Mat source = compute::ensure_contiguous(image);  // the caller's own when float
    const auto row_values = static_cast<std::int64_t>(width) * channels;
    const float* pixels = source.ptr<float>();
    const auto source_rows = [&](std::int64_t first, std::int64_t rows, float* out) {
        std::memcpy(out, pixels + first * row_values,
                    static_cast<size_t>(rows * row_values) * sizeof(float));
        if (!roles) return;
        // Vignetting is a function of the radius in the lens's own image, so it is
        // evened out on the source rows, before the remap moves the pixels.
        cv::parallel_for_(cv::Range(0, static_cast<int>(rows)), [&](const cv::Range& part) {
            for (int r = part.start; r < part.end; ++r)
                modifier.ApplyColorModification(out + r * row_values, 0.0f,
                                                static_cast<float>(first + r), width, 1, *roles,
                                                static_cast<int>(row_values * sizeof(float)));
        });
    };
    const auto map_rows = [&](std::int64_t first, std::int64_t rows, float* map_x, float* map_y) {
        cv::parallel_for_(cv::Range(0, static_cast<int>(rows)), [&](const cv::Range& part) {
            std::vector<float> coords(static_cast<size_t>(width) * 2);
            for (int r = part.start; r < part.end; ++r) {
                modifier.ApplyGeometryDistortion(0.0f, static_cast<float>(first + r), width, 1,
                                                 coords.data());
                float* x = map_x + static_cast<std::int64_t>(r) * width;
                float* y = map_y + static_cast<std::int64_t>(r) * width;
                for (int i = 0; i < width; ++i) {
                    x[i] = coords[2 * static_cast<size_t>(i)];
                    y[i] = coords[2 * static_cast<size_t>(i) + 1];
                }
            }
        });
    };

    logger.debug("Using GPU implementation for image remapping");
    cv::Mat result = compute::remap_rows(height, width, channels, source_rows, height, width,
                                         map_rows, REMAP_INTERPOLATION);
    // Same layout as the caller's buffer (a plain height x width image comes back as
    // height x width x 1 from the remap).
    if (result.dims != image.dims || result.channels() != image.channels())
        result = result.reshape(image.channels(), image.dims, image.size.p);
    if (image.depth() != CV_32F) {
        cv::Mat converted;
        result.convertTo(converted, image.depth());
        result = converted;
    }
    return {result, true};
}

// ---------------------------------------------------------------- EXIF

// The first value of a rational tag; none when the tag is missing or holds no fraction.
// A tag without values or with a zero denominator is an error.
std::optional<double> tag_fraction(const decoder_transport::ExifNumber& number, const char* key) {
    using Kind = decoder_transport::ExifNumber::Kind;
    switch (number.kind) {
        case Kind::ABSENT:
        case Kind::NOT_A_FRACTION: return std::nullopt;
        case Kind::NO_VALUES: throw IndexError(std::string("EXIF tag ") + key + " has no values");
        case Kind::FRACTION: break;
    }
    // Unsigned: 0xFFFFFFFF/1 is how a subject distance says "infinity".
    if (number.denominator == 0)
        throw ZeroDivisionError(std::string("EXIF tag ") + key + " has a zero denominator");
    return static_cast<double>(number.numerator) / static_cast<double>(number.denominator);
}

}  // namespace

// ---------------------------------------------------------------- public

std::string to_string(const LensInfo& info) {
    return "{camera_make: '" + info.camera_make + "', camera_model: '" + info.camera_model +
           "', lens_make: '" + info.lens_make + "', lens_model: '" + info.lens_model +
           "', focal_length: " + num(info.focal_length) + ", aperture: " + num(info.aperture) +
           ", distance: " + num(info.distance) + "}";
}

LensCorrectionOptions options_from(const LensCorrectionParams& p) {
    LensCorrectionOptions o;
    o.camera_make = p.camera_make;
    o.camera_model = p.camera_model;
    o.lens_make = p.lens_make;
    o.lens_model = p.lens_model;
    o.focal_length = p.focal_length;
    o.aperture = p.aperture;
    o.distance = p.distance;
    return o;
}

std::filesystem::path lensfun_db_dir() {
    std::lock_guard guard(db_mutex);
    return db_dir_override ? *db_dir_override : paths::assets_dir() / "lensfun_db";
}

void set_lensfun_db_dir_for_tests(std::optional<std::filesystem::path> dir) {
    std::lock_guard guard(db_mutex);
    db_dir_override = std::move(dir);
    // A caller may still hold the old one; it stays allocated.
    if (_DB_CACHE) retired_databases->push_back(_DB_CACHE);
    _DB_CACHE = nullptr;
}

const lfDatabase& _get_lensfun_db() {
    std::lock_guard guard(db_mutex);
    if (_DB_CACHE) return *_DB_CACHE;
    const std::filesystem::path dir =
        db_dir_override ? *db_dir_override : paths::assets_dir() / "lensfun_db";
    // Only the program's own files: lensfun's system and user folders are never searched.
    _DB_CACHE = load_lensfun_files(lensfun_db_files(dir)).release();
    return *_DB_CACHE;
}

LensCorrectionResult apply_lens_correction(const cv::Mat& image, const LensCorrectionOptions& o) {
    try {
        std::optional<std::string> camera_make = o.camera_make, camera_model = o.camera_model,
                                   lens_make = o.lens_make, lens_model = o.lens_model;
        std::optional<double> focal_length = o.focal_length, aperture = o.aperture,
                              distance = o.distance;
        if (o.lens_info) {
            const LensInfo& info = *o.lens_info;
            if (!is_set(camera_make)) camera_make = info.camera_make;
            if (!is_set(camera_model)) camera_model = info.camera_model;
            if (!is_set(lens_make)) lens_make = info.lens_make;
            if (!is_set(lens_model)) lens_model = info.lens_model;
            if (!is_set(focal_length)) focal_length = info.focal_length;
            if (!is_set(aperture)) aperture = info.aperture;
            if (!is_set(distance)) distance = info.distance;
        }
        if (!is_set(camera_make) || !is_set(camera_model) || !is_set(lens_make) ||
            !is_set(lens_model) || !is_set(focal_length)) {
            logger.debug("Insufficient lens information for correction.");
            return {image, false};
        }
        return correct(image, *camera_make, *camera_model, *lens_make, *lens_model, *focal_length,
                       aperture, distance.value_or(DEFAULT_DISTANCE));
    } catch (...) {
        logger.log(applog::Level::ERROR, "Error applying lens correction",
                   trace_of(std::current_exception()));
        return {image, false};
    }
}

std::optional<LensInfo> extract_lens_info(const std::string& image_path) {
    try {
        logger.debug("Extracting lens info from %s", image_path.c_str());
        // Read in the decoder program: exiv2 parses the file there, confined, and what
        // comes back is checked; a read that crashes or outlasts its short limit has been
        // logged as a warning naming the file, and gives no record.
        decoder_transport::ExifRecord exif;
        try {
            exif = decoding::read_exif_tags(image_path);
        } catch (const decoding::DecoderStopped&) {
            return std::nullopt;
        }
        if (!exif.has_tags) {
            logger.warning("No EXIF tags found in the image.");
            return std::nullopt;
        }

        LensInfo info;
        info.camera_make = exif.camera_make;
        info.camera_model = exif.camera_model;
        info.lens_make = exif.lens_make;
        info.lens_model = exif.lens_model;
        if (info.lens_make.empty()) info.lens_make = info.camera_make;
        info.focal_length = tag_fraction(exif.focal_length, "Exif.Photo.FocalLength");
        info.aperture = tag_fraction(exif.f_number, "Exif.Photo.FNumber");
        info.distance = tag_fraction(exif.subject_distance, "Exif.Photo.SubjectDistance").value_or(DEFAULT_DISTANCE);

        logger.debug("Extracted lens info:");
        logger.debug("  Camera Make: %s", info.camera_make.c_str());
        logger.debug("  Camera Model: %s", info.camera_model.c_str());
        logger.debug("  Lens Make: %s", info.lens_make.c_str());
        logger.debug("  Lens Model: %s", info.lens_model.c_str());
        logger.debug("  Focal Length: %s", num(info.focal_length).c_str());
        logger.debug("  Aperture: %s", num(info.aperture).c_str());
        logger.debug("  Distance: %s", num(info.distance).c_str());

        if (info.camera_make.empty() || info.camera_model.empty() || info.lens_model.empty()) {
            logger.warning("Incomplete camera/lens information in EXIF data.");
            return std::nullopt;
        }
        logger.debug("Returning lens info: %s", to_string(info).c_str());
        return info;
    } catch (...) {
        logger.log(applog::Level::ERROR, "Error extracting lens information",
                   trace_of(std::current_exception()));
        return std::nullopt;
    }
}

}  // namespace velmora::lens
