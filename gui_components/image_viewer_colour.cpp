// Display colour management. The print is linear Display P3; the screen may have any
// profile. The GPU canvas corrects with a matrix from linear Display P3 to the display's
// linear RGB, or, for display profiles without colorant tags, with a 3-D table that
// includes the display's transfer curve; the CPU path converts 8-bit images with Qt.
#include "gui_components/image_viewer.h"

#include <QScreen>

#include <cmath>
#include <exception>

#include "gui_components/util.h"
#include "misc/applog.h"
#include "misc/crash_handler.h"
#include "misc/errors.h"

namespace velmora::viewer {
namespace {

using applog::Level;

const applog::Logger logger("gui_components.image_viewer");

std::string text_of(const QString& text) { return text.toStdString(); }

void log_with_trace(Level level, const char* message) {
    logger.log(level, message, crash::error_report(std::current_exception()));
}

// Every element within numpy's default closeness of the identity's; NaN never is.
bool close_to_identity(const cv::Matx33f& m) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double expected = i == j ? 1.0 : 0.0;
            // Negating `<=` instead of testing `>` is what rejects NaN, since every comparison
            // with NaN is false.
            if (!(std::abs(m(i, j) - expected) <= 1e-8 + 1e-5 * std::abs(expected))) return false;
        }
    return true;
}

}  // namespace

// Fills the colour members in dependency order: get_display_color_space stores the ICC bytes as a
// side effect, the matrix is computed from those bytes, and the table from the bytes and the
// matrix. Swapping these steps would pair one screen's bytes with another's matrix.
void ImageViewer::setup_color_management() {
    try {
        source_color_space = QColorSpace(QColorSpace::DisplayP3);
        // Cleared first because get_display_color_space writes the bytes only when it has some,
        // and those of an earlier screen must not survive.
        _display_icc_bytes.reset();
        display_color_space = get_display_color_space();
        // This flag governs only the 8-bit CPU conversion. The matrix and the table below are
        // computed either way, because the canvas takes its correction from them.
        color_management_enabled = display_color_space.isValid() && source_color_space.isValid() &&
                                   display_color_space != source_color_space;
        if (color_management_enabled)
            logger.info("Color management enabled: %s -> %s",
                        text_of(source_color_space.description()).c_str(),
                        text_of(display_color_space.description()).c_str());
        else
            logger.info("Color management disabled: using direct display");
        _display_matrix = _compute_display_matrix(_display_icc_bytes);
        _display_lut = _compute_display_lut(_display_icc_bytes, _display_matrix);
    } catch (...) {
        log_with_trace(Level::ERROR, "Failed to initialize color management");
        // All six members are set again, as the exception may have come after some of them were
        // assigned. Without bytes, a table or a matrix other than the identity, the canvas is left
        // uncorrected, in step with the disabled CPU conversion.
        color_management_enabled = false;
        source_color_space = QColorSpace(QColorSpace::DisplayP3);
        display_color_space = QColorSpace(QColorSpace::SRgb);
        _display_icc_bytes.reset();
        _display_matrix = cv::Matx33f::eye();
        _display_lut.reset();
    }
}

// Tries the system's profile for the screen first, then the platform's usual space, then sRGB. A
// profile that cannot be loaded, or that Qt cannot turn into a valid space, falls through to the
// next choice instead of ending the search.
QColorSpace ImageViewer::get_display_color_space() {
    // Its ICC data becomes the display's (when Qt gives any) and the space is returned.
    const auto adopt = [this](const QColorSpace& space) {
        const QByteArray icc = space.iccProfile();
        if (!icc.isEmpty()) _display_icc_bytes = icc;
        return space;
    };
    try {
        std::optional<std::string> screen_name;
        if (const QScreen* shown_on = screen()) {
            screen_name = text_of(shown_on->name());
            logger.debug("Display: %s %s (%s)", text_of(shown_on->manufacturer()).c_str(),
                         text_of(shown_on->model()).c_str(), screen_name->c_str());
        }
        if (const auto record = colour::get_display_icc_profile(screen_name)) {
            const auto data = colour::load_icc_profile_data(record);
            if (data && !data->isEmpty()) {
                const QColorSpace space = QColorSpace::fromIccProfile(*data);
                if (space.isValid()) {
                    logger.debug("Successfully loaded ICC profile: %s",
                                 text_of(space.description()).c_str());
                    // The profile's own bytes are kept, not the ones Qt would write for the space,
                    // because the matrix and the table are worked out from the profile's tags.
                    _display_icc_bytes = *data;
                    return space;
                }
                logger.debug("Failed to create QColorSpace from ICC profile");
            } else {
                logger.debug("Failed to load ICC profile data");
            }
        } else {
            logger.warning("No system ICC profile found");
        }
        // Qt 6.4 reports no colour space of its own for a screen: nothing to ask here.
#if defined(Q_OS_MACOS)
        try {
            const QColorSpace p3(QColorSpace::DisplayP3);
            if (p3.isValid()) {
                logger.warning("Using Display P3 fallback for macOS");
                return adopt(p3);
            }
        } catch (...) {
            log_with_trace(Level::DEBUG, "Display P3 fallback failed");
        }
#elif defined(Q_OS_WIN)
        try {
            const QColorSpace srgb(QColorSpace::SRgb);
            if (srgb.isValid()) {
                logger.warning("Using sRGB fallback for Windows");
                return adopt(srgb);
            }
        } catch (...) {
            log_with_trace(Level::DEBUG, "sRGB fallback failed");
        }
#endif
        logger.warning("Using sRGB as final fallback");
        // Going through `adopt` keeps the stored bytes in step with the returned space, so that
        // the matrix describes the same display as the CPU conversion.
        return adopt(QColorSpace(QColorSpace::SRgb));
    } catch (...) {
        log_with_trace(Level::ERROR, "Error getting display color space");
        return QColorSpace(QColorSpace::SRgb);
    }
}

cv::Matx33f ImageViewer::_compute_display_matrix(
    const std::optional<QByteArray>& display_icc_bytes) const {
    // Without ICC bytes the display counts as sRGB.
    colour::ColorantMatrix display = colour::SRGB_PRIMARY_MATRIX;
    if (display_icc_bytes) {
        // Truncated data throws here, for the caller to handle.
        const auto colorants = colour::parse_icc_primaries(*display_icc_bytes);
        // A profile without colorant tags gives the identity. _compute_display_lut relies on this:
        // it builds a table only when the matrix is close to the identity.
        if (!colorants) return cv::Matx33f::eye();
        display = *colorants;
    }
    const auto p3 = colour::display_p3_primary_matrix();
    if (!p3) throw ValueError("The Display P3 profile has no colorant tags");
    bool invertible = false;
    // Read from right to left, the product takes linear Display P3 to the shared colorant space
    // and from there to the display's linear RGB. If the display's colorants equal those of
    // Display P3, the result is the identity up to rounding.
    const cv::Matx33d inverse = display.inv(cv::DECOMP_LU, &invertible);
    // Colorants that cannot be inverted also give the identity, but no table follows, since
    // _compute_display_lut finds the tags present.
    if (!invertible) return cv::Matx33f::eye();
    return cv::Matx33f(inverse * *p3);
}

std::optional<cv::Mat> ImageViewer::_compute_display_lut(
    const std::optional<QByteArray>& display_icc_bytes, const cv::Matx33f& display_matrix) const {
    if (!display_icc_bytes) return std::nullopt;
    if (!close_to_identity(display_matrix)) return std::nullopt;
    // With colorant tags the matrix serves.
    if (colour::parse_icc_primaries(*display_icc_bytes)) return std::nullopt;
    logger.debug("LUT-based display ICC detected \u2014 building 3D correction LUT");
    // The builder may return nothing; the canvas then keeps the near-identity matrix alone.
    auto lut = colour::build_display_lut(*display_icc_bytes);
    if (lut)
        logger.debug("Display LUT built: (%d, %d, %d, %d)", lut->size[0], lut->size[1],
                     lut->size[2], lut->channels());
    return lut;
}

QImage ImageViewer::apply_icc_profile_correction(QImage q_img) const {
    if (!color_management_enabled) return q_img;
    try {
        // This only labels the pixels with the space they are already in; the next call changes
        // their values. Without the label Qt would not know what to convert from.
        q_img.setColorSpace(source_color_space);
        QImage converted = q_img.convertedToColorSpace(display_color_space);
        if (!converted.isNull()) return converted;
        logger.debug("Color space conversion failed, using original image");
        return q_img;
    } catch (...) {
        log_with_trace(Level::ERROR, "ICC profile correction failed");
        return q_img;
    }
}

}  // namespace velmora::viewer
