// Not yet tried on Windows: written from Microsoft's documentation of raw
// input (RegisterRawInputDevices, WM_INPUT, GetRawInputData, RAWKEYBOARD)
// and of VkKeyScanExW.
#include "WinHeldKeys.h"

#include <QChar>
#include <QVarLengthArray>

#include <windows.h>

namespace {

constexpr wchar_t windowClass[] = L"QuillmereHeldKeys";

using Match = WinHeldKeys::Match;

Match byKey(unsigned short virtualKey, int prefixed = -1)
{
    return Match{virtualKey, 0, prefixed};
}

Match byScan(unsigned short scanCode, bool prefixed = false)
{
    return Match{0, scanCode, prefixed ? 1 : 0};
}

// The keypad by its scan codes (set 1), the same with Num Lock on or off.
QList<Match> keypadMatches(int key)
{
    static constexpr unsigned short digits[] = {0x52, 0x4f, 0x50, 0x51, 0x4b, 0x4c, 0x4d, 0x47, 0x48, 0x49};
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return {byScan(digits[key - Qt::Key_0])};
    switch (key) {
    case Qt::Key_Plus: return {byScan(0x4e)};
    case Qt::Key_Minus: return {byScan(0x4a)};
    case Qt::Key_Asterisk: return {byScan(0x37)};
    case Qt::Key_Slash: return {byScan(0x35, true)};
    case Qt::Key_Period:
    case Qt::Key_Comma:
    case Qt::Key_Delete: return {byScan(0x53)};
    case Qt::Key_Enter:
    case Qt::Key_Return: return {byScan(0x1c, true)};
    case Qt::Key_Home: return {byScan(0x47)};
    case Qt::Key_End: return {byScan(0x4f)};
    case Qt::Key_Left: return {byScan(0x4b)};
    case Qt::Key_Up: return {byScan(0x48)};
    case Qt::Key_Right: return {byScan(0x4d)};
    case Qt::Key_Down: return {byScan(0x50)};
    case Qt::Key_PageUp: return {byScan(0x49)};
    case Qt::Key_PageDown: return {byScan(0x51)};
    case Qt::Key_Insert: return {byScan(0x52)};
    case Qt::Key_Clear: return {byScan(0x4c)};
    default: return {};
    }
}

// The virtual key that types `character` in one of the installed layouts,
// the current one first (the key left of 1 is VK_OEM_3 in the US layout
// and may be another in others); 0 when none has it.
unsigned short virtualKeyTyping(char32_t character)
{
    if (character > 0xffff)
        return 0;
    QVarLengthArray<HKL, 8> layouts;
    layouts.append(GetKeyboardLayout(0));
    const int count = GetKeyboardLayoutList(0, nullptr);
    if (count > 0) {
        QVarLengthArray<HKL, 8> installed(count);
        const int got = GetKeyboardLayoutList(count, installed.data());
        for (int i = 0; i < got; ++i) {
            if (!layouts.contains(installed[i]))
                layouts.append(installed[i]);
        }
    }
    const char32_t lower = QChar::toLower(character);
    for (HKL layout : layouts) {
        for (char32_t c : {lower, character}) {
            const SHORT found = VkKeyScanExW(wchar_t(c), layout);
            if (found != -1 && LOBYTE(found) != 0)
                return LOBYTE(found);
        }
    }
    return 0;
}

// One key is watched, not a chord: a key with modifiers other than the
// keypad's has no match.
QList<Match> matchesFor(int qtKey)
{
    const uint modifiers = uint(qtKey) & uint(Qt::KeyboardModifierMask);
    const int key = int(uint(qtKey) & ~uint(Qt::KeyboardModifierMask));
    if (modifiers & ~uint(Qt::KeypadModifier))
        return {};
    if (modifiers & Qt::KeypadModifier) {
        if (QList<Match> keypad = keypadMatches(key); !keypad.isEmpty())
            return keypad;
    }
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return {byKey(static_cast<unsigned short>(key))};
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return {byKey(static_cast<unsigned short>(VK_F1 + (key - Qt::Key_F1)))};
    switch (key) {
    case Qt::Key_Space: return {byKey(VK_SPACE)};
    case Qt::Key_Escape: return {byKey(VK_ESCAPE)};
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return {byKey(VK_TAB)};
    case Qt::Key_Backspace: return {byKey(VK_BACK)};
    case Qt::Key_Return: return {byKey(VK_RETURN, 0)};
    case Qt::Key_Enter: return {byKey(VK_RETURN, 1)};
    // The keys of the block between the letters and the keypad carry E0;
    // the keypad's keys with the same virtual keys do not.
    case Qt::Key_Insert: return {byKey(VK_INSERT, 1)};
    case Qt::Key_Delete: return {byKey(VK_DELETE, 1)};
    case Qt::Key_Home: return {byKey(VK_HOME, 1)};
    case Qt::Key_End: return {byKey(VK_END, 1)};
    case Qt::Key_PageUp: return {byKey(VK_PRIOR, 1)};
    case Qt::Key_PageDown: return {byKey(VK_NEXT, 1)};
    case Qt::Key_Left: return {byKey(VK_LEFT, 1)};
    case Qt::Key_Up: return {byKey(VK_UP, 1)};
    case Qt::Key_Right: return {byKey(VK_RIGHT, 1)};
    case Qt::Key_Down: return {byKey(VK_DOWN, 1)};
    case Qt::Key_Pause: return {byKey(VK_PAUSE)};
    case Qt::Key_Print: return {byKey(VK_SNAPSHOT)};
    // Raw input names both sides of a modifier by the one virtual key.
    case Qt::Key_Shift: return {byKey(VK_SHIFT)};
    case Qt::Key_Control: return {byKey(VK_CONTROL)};
    case Qt::Key_Alt: return {byKey(VK_MENU)};
    case Qt::Key_AltGr: return {byKey(VK_MENU, 1)};
    // Qt names the Windows keys Meta.
    case Qt::Key_Meta: return {byKey(VK_LWIN), byKey(VK_RWIN)};
    case Qt::Key_Super_L: return {byKey(VK_LWIN)};
    case Qt::Key_Super_R: return {byKey(VK_RWIN)};
    case Qt::Key_Menu: return {byKey(VK_APPS)};
    case Qt::Key_CapsLock: return {byKey(VK_CAPITAL)};
    case Qt::Key_NumLock: return {byKey(VK_NUMLOCK)};
    case Qt::Key_ScrollLock: return {byKey(VK_SCROLL)};
    default: break;
    }
    if (key >= Qt::Key_Space && key < 0x01000000) {
        if (const unsigned short virtualKey = virtualKeyTyping(char32_t(key)))
            return {byKey(virtualKey)};
        // The default push-to-talk key: the key left of 1, wherever the
        // layout has no backquote.
        if (key == Qt::Key_QuoteLeft)
            return {byKey(VK_OEM_3)};
    }
    return {};
}

LRESULT CALLBACK heldKeysWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INPUT) {
        auto *keys = reinterpret_cast<WinHeldKeys *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        RAWINPUT input{};
        UINT size = sizeof input;
        if (keys
            && GetRawInputData(reinterpret_cast<HRAWINPUT>(lParam), RID_INPUT, &input, &size, sizeof(RAWINPUTHEADER))
                   != UINT(-1)
            && input.header.dwType == RIM_TYPEKEYBOARD) {
            const RAWKEYBOARD &keyboard = input.data.keyboard;
            // 0xff: the fake Shift presses and other parts of escaped
            // sequences, no key of their own.
            if (keyboard.MakeCode != KEYBOARD_OVERRUN_MAKE_CODE && keyboard.VKey < 0xff)
                keys->rawKey(keyboard.VKey, keyboard.MakeCode, (keyboard.Flags & RI_KEY_E0) != 0,
                             (keyboard.Flags & RI_KEY_BREAK) != 0);
        }
        // The system cleans up after WM_INPUT in DefWindowProc.
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

WinHeldKeys::WinHeldKeys(QObject *parent)
    : HeldKeys(parent)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClassInfo{};
    windowClassInfo.cbSize = sizeof windowClassInfo;
    windowClassInfo.lpfnWndProc = heldKeysWindowProc;
    windowClassInfo.hInstance = instance;
    windowClassInfo.lpszClassName = windowClass;
    RegisterClassExW(&windowClassInfo); // fails harmlessly when already registered
    // A message-only window: never shown, and Qt's event loop dispatches its
    // messages like any other window's on this thread.
    HWND window = CreateWindowExW(0, windowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (window) {
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        m_window = window;
        // Generic desktop page, keyboard usage. One window per process gets
        // a device class's raw input: nothing else in Quillmere registers
        // keyboards.
        RAWINPUTDEVICE device{};
        device.usUsagePage = 0x01;
        device.usUsage = 0x06;
        device.dwFlags = RIDEV_INPUTSINK;
        device.hwndTarget = window;
        m_registered = RegisterRawInputDevices(&device, 1, sizeof device) != FALSE;
    }
    m_problem = m_registered ? QString() : windowOnlyProblem();
}

WinHeldKeys::~WinHeldKeys()
{
    if (m_registered) {
        RAWINPUTDEVICE device{};
        device.usUsagePage = 0x01;
        device.usUsage = 0x06;
        device.dwFlags = RIDEV_REMOVE;
        device.hwndTarget = nullptr;
        RegisterRawInputDevices(&device, 1, sizeof device);
    }
    if (m_window) {
        SetWindowLongPtrW(static_cast<HWND>(m_window), GWLP_USERDATA, 0);
        DestroyWindow(static_cast<HWND>(m_window));
    }
}

void WinHeldKeys::watch(int qtKey)
{
    if (!setWatched(qtKey))
        return;
    m_down.clear();
    m_matches = qtKey != 0 ? matchesFor(qtKey) : QList<Match>();
    QString problem;
    if (!m_registered)
        problem = windowOnlyProblem();
    else if (qtKey != 0 && m_matches.isEmpty())
        problem = QStringLiteral("Цю клавішу не вдається відстежувати. Вибери іншу.");
    if (problem != m_problem) {
        m_problem = problem;
        emit problemChanged();
    }
}

void WinHeldKeys::rawKey(unsigned short virtualKey, unsigned short scanCode, bool prefixed, bool released)
{
    bool watched = false;
    for (const Match &match : m_matches) {
        const bool key = match.virtualKey != 0 ? match.virtualKey == virtualKey : match.scanCode == scanCode;
        if (key && (match.prefixed < 0 || match.prefixed == int(prefixed)))
            watched = true;
    }
    if (!watched)
        return;
    // The physical key, so the two Shift keys (one virtual key) count apart.
    const int physical = scanCode | (prefixed ? 0xe000 : 0);
    // Raw input repeats the press while a key is held; a press already
    // counted, or a release of a key not down, changes nothing.
    if (!released && !m_down.contains(physical))
        m_down.append(physical);
    else if (released)
        m_down.removeOne(physical);
    setHeld(!m_down.isEmpty());
}
