/*
 * Reads what the X server holds for a window over the xcb connection Qt itself uses. Property
 * interns an atom by name and fetches the window's value for it; the caption and icon queries
 * decode that value or test it for emptiness. RootPosition asks the server to translate the
 * window's origin into root coordinates. Every reply is released with free; a missing connection
 * or reply gives an empty result or (-10000, -10000).
 */
#include "X11Window.h"

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace talvane::test {
namespace {

xcb_connection_t* Connection() {
    // Null when Qt is not running on its X11 platform.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// The property's bytes; empty when the window has none.
QByteArray Property(QWidget* window, const char* name) {
    xcb_connection_t* connection = Connection();
    if (!connection) return {};
    const auto id = static_cast<xcb_window_t>(window->winId());
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, id, Atom(connection, name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
        nullptr);
    if (!reply) return {};
    QByteArray bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                     xcb_get_property_value_length(reply));  // in bytes
    std::free(reply);
    return bytes;
}

}  // namespace

QString WindowManagerCaption(QWidget* window) {
    return QString::fromUtf8(Property(window, "_NET_WM_NAME"));
}

QPoint RootPosition(QWidget* window) {
    xcb_connection_t* connection = Connection();
    if (!connection) return {-10000, -10000};
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, static_cast<xcb_window_t>(window->winId()), root, 0, 0),
        nullptr);
    if (!reply) return {-10000, -10000};
    const QPoint at(reply->dst_x, reply->dst_y);
    std::free(reply);
    return at;
}

bool HasWindowManagerIcon(QWidget* window) { return !Property(window, "_NET_WM_ICON").isEmpty(); }

}  // namespace talvane::test
