#pragma once

#include <QObject>
#include <QString>

// Whether one chosen key is held down, for push-to-talk: also while another
// program has the focus, where the platform lets us see that (XInput 2 raw
// events on X11, raw input on Windows). The key is never taken from the
// program that has the focus. Press and release come on the UI thread,
// each once per change (repeats and doubled releases are dropped).
//
// A key is a Qt::Key; a keypad key has Qt::KeypadModifier or-ed in, as
// QKeyEvent::keyCombination() gives it without the other modifiers.
class HeldKeys : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Watches `qtKey` from now on, in place of any earlier key; 0 watches
    // none. A key held when the watch changes counts as released; watching
    // the same key again changes nothing.
    virtual void watch(int qtKey) = 0;
    // Whether keys are seen while another window has the focus. When not,
    // only the window's own key events (see pressedInWindow) count.
    virtual bool seesOtherWindows() const = 0;
    // Why the watch does not work, in a sentence for the user; empty when it
    // does. It changes on watch() and when the keyboard's layout changes
    // (problemChanged).
    virtual QString problem() const { return {}; }

    // The window's own key events, for platforms (and moments) where the
    // listener sees none: the owner passes them on.
    void pressedInWindow(int qtKey) { if (qtKey != 0 && qtKey == m_key) setHeld(true); }
    void releasedInWindow(int qtKey) { if (qtKey != 0 && qtKey == m_key) setHeld(false); }

    int watchedKey() const { return m_key; }
    bool isHeld() const { return m_held; }

signals:
    void heldChanged(bool held);
    void problemChanged();

protected:
    // The problem where only the window's own key events are seen.
    static QString windowOnlyProblem() { return QStringLiteral("Клавіша діє лише у вікні Quillmere"); }

    // False when `qtKey` is already the one watched (nothing changes then).
    bool setWatched(int qtKey)
    {
        if (qtKey == m_key)
            return false;
        setHeld(false);
        m_key = qtKey;
        return true;
    }
    void setHeld(bool held)
    {
        if (held == m_held)
            return;
        m_held = held;
        emit heldChanged(held);
    }

private:
    int m_key = 0;
    bool m_held = false;
};

// Where nothing outside the window is seen (a Wayland session without the
// global-shortcuts portal, tests): only the window's own key events count.
class WindowOnlyHeldKeys final : public HeldKeys {
    Q_OBJECT
public:
    using HeldKeys::HeldKeys;
    void watch(int qtKey) override { setWatched(qtKey); }
    bool seesOtherWindows() const override { return false; }
    QString problem() const override { return windowOnlyProblem(); }
};
