#pragma once

#include <QList>

struct _XDisplay;

// Another program on the same X server: a plain window of its own, mapped
// and given the focus, and the XTEST keyboard typing into it. Keys still
// down when it goes are let go.
class OtherClient {
public:
    OtherClient();
    ~OtherClient();
    OtherClient(const OtherClient &) = delete;
    OtherClient &operator=(const OtherClient &) = delete;

    bool isOpen() const { return m_display != nullptr; }
    bool hasFocus() const;

    // The key that types `keysym` on this keyboard, 0 when none does.
    int keycode(unsigned long keysym) const;
    // The key at a place on the keyboard, by its XKB name ("FK13").
    int keycodeAt(const char *xkbName) const;
    // Each returns once the server has handled it.
    void press(int keycode);
    void release(int keycode);
    // A round trip: whatever the server sent any client before the last
    // request is on its way by the time this returns.
    void sync();
    // A keycode that types nothing on this keyboard.
    int unusedKeycode() const;
    // Gives `keycode` one keysym (0: none), as a layout change would.
    void setKeysym(int keycode, unsigned long keysym);

private:
    _XDisplay *m_display = nullptr;
    unsigned long m_window = 0;
    QList<int> m_down;
};
