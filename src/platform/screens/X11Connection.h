#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <memory>
#include <optional>

// A connection to the X server of $DISPLAY and the few requests the screen
// sources make. Each user opens its own, so threads never share one.
class X11Connection {
public:
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    bool isOpen() const { return m_connection && !xcb_connection_has_error(m_connection); }
    xcb_connection_t *get() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    xcb_atom_t atom(const char *name) const;
    // The 32-bit items of a property (windows, atoms, cardinals), or none
    // when the window has no such property.
    std::optional<QList<quint32>> cardinals(xcb_window_t window, xcb_atom_t property) const;
    QByteArray bytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const;
    // The window's title: _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1).
    QString title(xcb_window_t window) const;
    bool exists(xcb_window_t window) const;
    // The window's rectangle in root coordinates, or an empty one.
    QRect geometry(xcb_window_t window) const;
    // A picture of a rectangle of the drawable; null when it cannot be read
    // (an unmapped window, a depth other than 24/32).
    QImage grab(xcb_drawable_t drawable, QRect area) const;

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
};
