#pragma once

#include "HeldKeys.h"

#include <QList>

class QSocketNotifier;
struct _XDisplay;

// The held key on an X11 desktop, whoever has the focus: XInput 2 raw key
// events, selected on every root window over a connection of our own (Qt's
// belongs to its xcb plugin and announces its own XInput version). Nothing
// is grabbed, so the focused program still gets the key. Without XInput 2
// only the window's own key events count (problem() says so).
class X11HeldKeys final : public HeldKeys {
    Q_OBJECT
public:
    explicit X11HeldKeys(QObject *parent = nullptr);
    ~X11HeldKeys() override;

    void watch(int qtKey) override;
    bool seesOtherWindows() const override { return m_notifier != nullptr; }
    QString problem() const override { return m_problem; }

private:
    void readEvents();
    void keyEvent(int keycode, bool pressed);
    // The watched key's keycodes on this keyboard, again after the keyboard
    // mapping changed.
    void mapWatchedKey();
    void setProblem(const QString &problem);

    _XDisplay *m_display = nullptr;
    int m_xiOpcode = 0;
    int m_xkbEvent = -1;
    QSocketNotifier *m_notifier = nullptr;
    QList<int> m_keycodes;
    // Those of m_keycodes now down (both Shift keys for Qt::Key_Shift).
    QList<int> m_down;
    QString m_problem;
};
