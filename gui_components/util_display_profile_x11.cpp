// The display profile that an X11 session publishes: colour-managed X desktops store the
// first monitor's ICC profile in the root window's "_ICC_PROFILE" property. Read through
// the application's own X connection, so it answers only when Qt runs on X11.
#include <QGuiApplication>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "gui_components/util.h"
#include "gui_components/util_internal.h"

namespace velmora::colour {
namespace {

constexpr char PROPERTY_NAME[] = "_ICC_PROFILE";
// The property is read in pieces of this many 32-bit units (4 MiB).
constexpr std::uint32_t CHUNK_UNITS = 1u << 20;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

xcb_connection_t* application_connection() {
    if (!qGuiApp) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

std::optional<QByteArray> x11_root_window_icc_profile() {
    try {
        xcb_connection_t* connection = application_connection();
        if (!connection || xcb_connection_has_error(connection)) return std::nullopt;
        const xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
        if (!roots.rem) return std::nullopt;
        const xcb_window_t root = roots.data->root;

        // only_if_exists: no atom is made for a session that never published a profile.
        const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, sizeof(PROPERTY_NAME) - 1, PROPERTY_NAME),
            nullptr));
        if (!atom || atom->atom == XCB_ATOM_NONE) return std::nullopt;

        QByteArray profile;
        std::uint32_t offset_units = 0;
        for (;;) {
            const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY,
                                 offset_units, CHUNK_UNITS),
                nullptr));
            // The profile is a byte string; any other form is not one.
            if (!reply || reply->format != 8) return std::nullopt;
            const int length = xcb_get_property_value_length(reply.get());
            profile.append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
            if (reply->bytes_after == 0) break;
            offset_units += CHUNK_UNITS;
        }
        if (profile.isEmpty()) return std::nullopt;
        detail::logger().debug("Display profile from the X11 root window's %s (%lld bytes)",
                               PROPERTY_NAME, static_cast<long long>(profile.size()));
        return profile;
    } catch (...) {
        detail::logger().log(applog::Level::ERROR, "Failed to read the X11 display profile",
                             detail::current_exception_trace());
        return std::nullopt;
    }
}

}  // namespace velmora::colour
