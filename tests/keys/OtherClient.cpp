/*
 * Plays a second X client: it opens its own connection, focuses a small window and sends key
 * events through XTEST. The methods that change something end with XSync, so the server has
 * handled the request when they return. They need an open display, so callers check isOpen()
 * first.
 */
#include "OtherClient.h"

#include <QByteArray>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

OtherClient::OtherClient()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    const int screen = DefaultScreen(m_display);
    m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 10, 10, 200, 100, 0,
                                   BlackPixel(m_display, screen), WhitePixel(m_display, screen));
    XMapWindow(m_display, m_window);
    // No window manager on the test server: the window is viewable once
    // the map request is handled, and may take the focus then.
    XSync(m_display, False);
    // Focusing a window that is not yet viewable is a BadMatch error, on which Xlib's default
    // handler ends the program.
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XSync(m_display, False);
}

OtherClient::~OtherClient()
{
    if (!m_display)
        return;
    // Goes over a copy, because release() removes from m_down.
    for (int code : QList<int>(m_down))
        release(code);
    XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
}

bool OtherClient::hasFocus() const
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    return focus == m_window;
}

int OtherClient::keycode(unsigned long keysym) const
{
    return XKeysymToKeycode(m_display, keysym);
}

int OtherClient::keycodeAt(const char *xkbName) const
{
    XkbDescPtr keyboard = XkbGetMap(m_display, 0, XkbUseCoreKbd);
    int found = 0;
    if (keyboard && XkbGetNames(m_display, XkbKeyNamesMask, keyboard) == Success) {
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && !found; ++code) {
            // A four-character name such as "FK13" has no terminating zero in the XKB table, so
            // the comparison stops at XkbKeyNameLength.
            if (qstrncmp(keyboard->names->keys[code].name, xkbName, XkbKeyNameLength) == 0)
                found = code;
        }
    }
    if (keyboard)
        XkbFreeKeyboard(keyboard, 0, True);
    return found;
}

void OtherClient::press(int keycode)
{
    XTestFakeKeyEvent(m_display, keycode, True, CurrentTime);
    XSync(m_display, False);
    // Listed once however often it is pressed, as one release lets it go.
    if (!m_down.contains(keycode))
        m_down.append(keycode);
}

void OtherClient::release(int keycode)
{
    XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
    XSync(m_display, False);
    m_down.removeAll(keycode);
}

void OtherClient::sync()
{
    XSync(m_display, False);
}

int OtherClient::unusedKeycode() const
{
    int first = 0;
    int last = 0;
    XDisplayKeycodes(m_display, &first, &last);
    int perKey = 0;
    KeySym *map = XGetKeyboardMapping(m_display, first, last - first + 1, &perKey);
    int unused = 0;
    for (int code = last; code >= first && !unused; --code) {
        bool empty = true;
        // The map holds perKey keysyms for each keycode in a row: with first 8 and perKey 7,
        // keycode 10 starts at index 14.
        for (int i = 0; i < perKey; ++i)
            empty = empty && map[(code - first) * perKey + i] == NoSymbol;
        if (empty)
            unused = code;
    }
    XFree(map);
    return unused;
}

void OtherClient::setKeysym(int keycode, unsigned long keysym)
{
    KeySym symbols[1] = {keysym};
    // The server tells the other clients with a MappingNotify event.
    XChangeKeyboardMapping(m_display, keycode, 1, symbols, 1);
    XSync(m_display, False);
}
