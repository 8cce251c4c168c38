/*
 * Wraps an XCB connection in blocking requests: a query method sends its request, waits for the
 * reply and turns it into a Qt value. A failed request gives an empty or null result instead of an
 * exception, so callers test what they get. The constructor reports no failure either, which is
 * why isOpen() comes before the first request. Whatever is handed out is a copy, since the reply
 * it was read from is freed on return.
 */
#include "X11Connection.h"

#include <QImage>

#include <cstdlib>

namespace {

// XCB allocates replies with malloc, so they need free() and not delete.
template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T>
Reply<T> reply(T *r)
{
    return Reply<T>(r, &std::free);
}

} // namespace

X11Connection::X11Connection()
{
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect never returns null: failure shows only in the connection's error state, and even
    // a failed connection has to go to xcb_disconnect, as the destructor does.
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // A $DISPLAY of :0.1 asks for screen 1, so the iterator moves on once. A number past the last
    // screen runs rem down to 0 and leaves m_root at 0.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (it.rem)
        m_root = it.data->root;
}

X11Connection::~X11Connection()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

xcb_atom_t X11Connection::atom(const char *name) const
{
    // The 0 is only_if_exists: the server creates a name it does not know yet, so NONE here means
    // that the request failed.
    auto r = reply(xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, strlen(name), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<QList<quint32>> X11Connection::cardinals(xcb_window_t window, xcb_atom_t property) const
{
    // The limit counts 32-bit units, so at most the first 4096 items are read.
    auto r = reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr));
    if (!r || r->type == XCB_ATOM_NONE || r->format != 32)
        return std::nullopt;
    const auto *items = static_cast<const quint32 *>(xcb_get_property_value(r.get()));
    // The length is in bytes: 24 bytes are 6 items.
    const int count = xcb_get_property_value_length(r.get()) / 4;
    return QList<quint32>(items, items + count);
}

QByteArray X11Connection::bytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
{
    // 1024 units of 4 bytes, so at most 4096 bytes. If the property has another type than asked
    // for, the server sends no value and the result is empty.
    auto r = reply(xcb_get_property_reply(m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 1024),
                                          nullptr));
    if (!r || r->type == XCB_ATOM_NONE || r->format != 8)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(r.get())),
                      xcb_get_property_value_length(r.get()));
}

QString X11Connection::title(xcb_window_t window) const
{
    const QByteArray utf8 = bytes(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
    if (!utf8.isEmpty())
        return QString::fromUtf8(utf8);
    return QString::fromLatin1(bytes(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
}

bool X11Connection::exists(xcb_window_t window) const
{
    auto r = reply(xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window),
                                                   nullptr));
    return r != nullptr;
}

QRect X11Connection::geometry(xcb_window_t window) const
{
    // Position in this reply is relative to the parent, which may be a window manager's frame.
    // Only the size is used; the second request translates the window's own corner 0,0 to root
    // coordinates.
    auto g = reply(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    if (!g)
        return {};
    auto t = reply(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
    if (!t)
        return {};
    return QRect(t->dst_x, t->dst_y, g->width, g->height);
}

QImage X11Connection::grab(xcb_drawable_t drawable, QRect area) const
{
    if (area.isEmpty())
        return {};
    auto r = reply(xcb_get_image_reply(m_connection,
                                       xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, area.x(),
                                                     area.y(), area.width(), area.height(), ~0u),
                                       nullptr));
    if (!r)
        return {};
    // Compared below with what QImage will read: an area of 100 by 50 needs exactly 20000 bytes.
    const int length = xcb_get_image_data_length(r.get());
    // Depth 24 and 32 come as 32 bits per pixel, BGRX in memory.
    if ((r->depth != 24 && r->depth != 32) || length != area.width() * area.height() * 4)
        return {};
    // This QImage only points into the reply, so copy() must run before the reply is freed.
    return QImage(xcb_get_image_data(r.get()), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32)
        .copy();
}
