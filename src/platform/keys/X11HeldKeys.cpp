#include "X11HeldKeys.h"

#include <QChar>
#include <QMetaObject>
#include <QSocketNotifier>

// After Qt's headers: Xlib's macros (None, Bool, KeyPress…) would clash.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cstring>

namespace {

// Cyrillic letters have keysyms of their own, which the Ukrainian and
// Russian layouts use rather than Unicode ones: а–я in KOI8 order from
// 0x6c0, the Ukrainian and Belarusian letters below that.
KeySym cyrillicKeysym(char32_t lower)
{
    static constexpr char16_t koi8[] = u"юабцдефгхийклмнопярстужвьызшэщчъ";
    for (int i = 0; i < 32; ++i) {
        if (koi8[i] == lower)
            return 0x6c0 + i;
    }
    switch (lower) {
    case U'ё': return XK_Cyrillic_io;
    case U'є': return XK_Ukrainian_ie;
    case U'і': return XK_Ukrainian_i;
    case U'ї': return XK_Ukrainian_yi;
    case U'ґ': return XK_Ukrainian_ghe_with_upturn;
    case U'ў': return XK_Byelorussian_shortu;
    default: return NoSymbol;
    }
}

// A key that types a character: its keysyms, lower case first (XKeysymToKeycode
// looks through every level, so one case finds the key).
QList<KeySym> characterKeysyms(char32_t character)
{
    const char32_t lower = QChar::toLower(character);
    if (lower < 0x100)
        return {KeySym(lower)}; // Latin-1 keysyms are the code points
    QList<KeySym> keysyms;
    if (const KeySym cyrillic = cyrillicKeysym(lower))
        keysyms.append(cyrillic);
    keysyms.append(0x01000000 | lower);
    if (lower != character)
        keysyms.append(0x01000000 | character);
    return keysyms;
}

QList<KeySym> keypadKeysyms(int key)
{
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return {KeySym(XK_KP_0 + (key - Qt::Key_0))};
    switch (key) {
    case Qt::Key_Plus: return {XK_KP_Add};
    case Qt::Key_Minus: return {XK_KP_Subtract};
    case Qt::Key_Asterisk: return {XK_KP_Multiply};
    case Qt::Key_Slash: return {XK_KP_Divide};
    // The decimal key types a comma in some layouts.
    case Qt::Key_Period: return {XK_KP_Decimal, XK_KP_Separator};
    case Qt::Key_Comma: return {XK_KP_Separator, XK_KP_Decimal};
    case Qt::Key_Equal: return {XK_KP_Equal};
    case Qt::Key_Enter:
    case Qt::Key_Return: return {XK_KP_Enter};
    // With Num Lock off the digits move the cursor.
    case Qt::Key_Home: return {XK_KP_Home};
    case Qt::Key_End: return {XK_KP_End};
    case Qt::Key_Left: return {XK_KP_Left};
    case Qt::Key_Up: return {XK_KP_Up};
    case Qt::Key_Right: return {XK_KP_Right};
    case Qt::Key_Down: return {XK_KP_Down};
    case Qt::Key_PageUp: return {XK_KP_Prior};
    case Qt::Key_PageDown: return {XK_KP_Next};
    case Qt::Key_Insert: return {XK_KP_Insert};
    case Qt::Key_Delete: return {XK_KP_Delete};
    case Qt::Key_Clear: return {XK_KP_Begin};
    default: return {};
    }
}

// The keysyms a Qt key stands for; a modifier key stands for both sides.
// None for a combination with modifiers: one key is watched, not a chord.
QList<KeySym> keysymsFor(int qtKey)
{
    const uint modifiers = uint(qtKey) & uint(Qt::KeyboardModifierMask);
    const int key = int(uint(qtKey) & ~uint(Qt::KeyboardModifierMask));
    if (modifiers & ~uint(Qt::KeypadModifier))
        return {};
    if (modifiers & Qt::KeypadModifier) {
        if (QList<KeySym> keypad = keypadKeysyms(key); !keypad.isEmpty())
            return keypad;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return {KeySym(XK_a + (key - Qt::Key_A))};
    if (key >= Qt::Key_Space && key < 0x01000000)
        return characterKeysyms(char32_t(key));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return {KeySym(XK_F1 + (key - Qt::Key_F1))};
    switch (key) {
    case Qt::Key_Escape: return {XK_Escape};
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return {XK_Tab};
    case Qt::Key_Backspace: return {XK_BackSpace};
    case Qt::Key_Return: return {XK_Return};
    case Qt::Key_Enter: return {XK_KP_Enter};
    case Qt::Key_Insert: return {XK_Insert};
    case Qt::Key_Delete: return {XK_Delete};
    case Qt::Key_Pause: return {XK_Pause};
    case Qt::Key_Print: return {XK_Print};
    case Qt::Key_SysReq: return {XK_Sys_Req};
    case Qt::Key_Clear: return {XK_Clear};
    case Qt::Key_Home: return {XK_Home};
    case Qt::Key_End: return {XK_End};
    case Qt::Key_Left: return {XK_Left};
    case Qt::Key_Up: return {XK_Up};
    case Qt::Key_Right: return {XK_Right};
    case Qt::Key_Down: return {XK_Down};
    case Qt::Key_PageUp: return {XK_Prior};
    case Qt::Key_PageDown: return {XK_Next};
    case Qt::Key_Shift: return {XK_Shift_L, XK_Shift_R};
    case Qt::Key_Control: return {XK_Control_L, XK_Control_R};
    // Qt reports the Super keys as Meta. Not Meta_L: pc layouts put it on
    // the Alt key's second level, so it would find the Alt key.
    case Qt::Key_Meta: return {XK_Super_L, XK_Super_R};
    case Qt::Key_Super_L: return {XK_Super_L};
    case Qt::Key_Super_R: return {XK_Super_R};
    case Qt::Key_Hyper_L: return {XK_Hyper_L};
    case Qt::Key_Hyper_R: return {XK_Hyper_R};
    case Qt::Key_Alt: return {XK_Alt_L, XK_Alt_R};
    case Qt::Key_AltGr: return {XK_ISO_Level3_Shift};
    case Qt::Key_CapsLock: return {XK_Caps_Lock};
    case Qt::Key_NumLock: return {XK_Num_Lock};
    case Qt::Key_ScrollLock: return {XK_Scroll_Lock};
    case Qt::Key_Menu: return {XK_Menu};
    case Qt::Key_Help: return {XK_Help};
    default: return {};
    }
}

// The XKB name of the key's place on the keyboard, for keys that layouts
// often leave without their keysym: the key left of 1 (a Ukrainian layout
// alone has no grave) and F13–F24 (which xkeyboard-config gives XF86
// launcher keysyms).
QByteArray positionName(int qtKey)
{
    if (qtKey == Qt::Key_QuoteLeft)
        return "TLDE";
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return QByteArray("FK") + QByteArray::number(qtKey - Qt::Key_F1 + 1).rightJustified(2, '0');
    return {};
}

int keycodeNamed(Display *display, const QByteArray &name)
{
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!keyboard)
        return 0;
    int found = 0;
    if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && !found; ++code) {
            if (std::strncmp(keyboard->names->keys[code].name, name.constData(), XkbKeyNameLength) == 0)
                found = code;
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
}

} // namespace

X11HeldKeys::X11HeldKeys(QObject *parent)
    : HeldKeys(parent)
{
    m_display = XOpenDisplay(nullptr);
    int firstEvent = 0;
    int firstError = 0;
    // 2.1 and later get raw events also while another client grabs the
    // keyboard (an open menu, a game); 2.0 only while nobody does.
    int major = 2;
    int minor = 2;
    if (m_display && XQueryExtension(m_display, "XInputExtension", &m_xiOpcode, &firstEvent, &firstError)
        && XIQueryVersion(m_display, &major, &minor) == Success && major >= 2) {
        unsigned char bits[XIMaskLen(XI_RawKeyRelease)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        // Master devices: one event per key change, whichever keyboard (or
        // XTEST) it came from. All devices would bring each one twice, from
        // the keyboard and again from its master, and add floating ones,
        // which type into no window.
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        for (int screen = 0; screen < ScreenCount(m_display); ++screen)
            XISelectEvents(m_display, RootWindow(m_display, screen), &mask, 1);
        // Layout changes, to find the watched key again. Xlib's own cache
        // follows them only once it is told (XkbRefreshKeyboardMapping).
        int xkbOpcode = 0;
        int xkbError = 0;
        int xkbMajor = XkbMajorVersion;
        int xkbMinor = XkbMinorVersion;
        if (XkbQueryExtension(m_display, &xkbOpcode, &m_xkbEvent, &xkbError, &xkbMajor, &xkbMinor)) {
            const unsigned int changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
            XkbSelectEvents(m_display, XkbUseCoreKbd, changes, changes);
        } else {
            m_xkbEvent = -1;
        }
        XSync(m_display, False);
        m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &X11HeldKeys::readEvents);
    } else if (m_display) {
        XCloseDisplay(m_display);
        m_display = nullptr;
    }
    m_problem = m_notifier ? QString() : windowOnlyProblem();
}

X11HeldKeys::~X11HeldKeys()
{
    delete m_notifier;
    if (m_display)
        XCloseDisplay(m_display);
}

void X11HeldKeys::watch(int qtKey)
{
    if (!setWatched(qtKey))
        return;
    m_keycodes.clear();
    m_down.clear();
    if (!m_display)
        return;
    mapWatchedKey();
    // Looking up the keyboard may have read events into Xlib's queue, where
    // the socket notifier does not see them.
    if (XEventsQueued(m_display, QueuedAlready) > 0)
        QMetaObject::invokeMethod(this, &X11HeldKeys::readEvents, Qt::QueuedConnection);
}

void X11HeldKeys::mapWatchedKey()
{
    QList<int> keycodes;
    const int key = watchedKey();
    for (KeySym keysym : keysymsFor(key)) {
        const int code = XKeysymToKeycode(m_display, keysym);
        if (code != 0 && !keycodes.contains(code))
            keycodes.append(code);
    }
    if (keycodes.isEmpty()) {
        if (const QByteArray name = positionName(key); !name.isEmpty()) {
            if (const int code = keycodeNamed(m_display, name))
                keycodes.append(code);
        }
    }
    if (keycodes != m_keycodes) {
        // A new layout may have moved the key: what was held counts as let go.
        m_keycodes = keycodes;
        m_down.clear();
        setHeld(false);
    }
    setProblem(key != 0 && keycodes.isEmpty() ? QStringLiteral("Цю клавішу не вдається відстежувати. Вибери іншу.")
                                              : QString());
}

void X11HeldKeys::setProblem(const QString &problem)
{
    if (problem == m_problem)
        return;
    m_problem = problem;
    emit problemChanged();
}

void X11HeldKeys::readEvents()
{
    while (m_display && XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == m_xkbEvent) {
            auto *xkb = reinterpret_cast<XkbEvent *>(&event);
            if (xkb->any.xkb_type == XkbMapNotify)
                XkbRefreshKeyboardMapping(&xkb->map);
            if (xkb->any.xkb_type == XkbMapNotify || xkb->any.xkb_type == XkbNewKeyboardNotify)
                mapWatchedKey();
            continue;
        }
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingKeyboard)
                mapWatchedKey();
            continue;
        }
        XGenericEventCookie *cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_xiOpcode || !XGetEventData(m_display, cookie))
            continue;
        const int type = cookie->evtype;
        const int keycode = static_cast<const XIRawEvent *>(cookie->data)->detail;
        XFreeEventData(m_display, cookie);
        if (type == XI_RawKeyPress || type == XI_RawKeyRelease)
            keyEvent(keycode, type == XI_RawKeyPress);
    }
}

void X11HeldKeys::keyEvent(int keycode, bool pressed)
{
    if (!m_keycodes.contains(keycode))
        return;
    // Raw events have no autorepeat, but a doubled press or release (two
    // keyboards, XTEST clients) must not change anything.
    if (pressed && !m_down.contains(keycode))
        m_down.append(keycode);
    else if (!pressed)
        m_down.removeOne(keycode);
    setHeld(!m_down.isEmpty());
}
