#pragma once

#include "HeldKeys.h"

#include <QList>

// The held key on Windows, whoever has the focus: raw input from every
// keyboard (RegisterRawInputDevices with RIDEV_INPUTSINK) to a message-only
// window of our own, read from WM_INPUT. Raw input only watches: the
// focused program still gets the key. Written against Microsoft's
// documentation and not yet tried on Windows.
class WinHeldKeys final : public HeldKeys {
    Q_OBJECT
public:
    explicit WinHeldKeys(QObject *parent = nullptr);
    ~WinHeldKeys() override;

    void watch(int qtKey) override;
    bool seesOtherWindows() const override { return m_registered; }
    QString problem() const override { return m_problem; }

    // One way the watched key shows in a raw keyboard event: by its legacy
    // virtual-key code, or (keypad keys, whose virtual key follows Num Lock)
    // by its scan code. `prefixed`: the E0 prefix must be there (1), must
    // not (0), either (-1); it tells Home from the keypad's 7 and the like.
    struct Match {
        unsigned short virtualKey = 0;
        unsigned short scanCode = 0;
        int prefixed = -1;
        bool operator==(const Match &) const = default;
    };

    // For the window procedure.
    void rawKey(unsigned short virtualKey, unsigned short scanCode, bool prefixed, bool released);

private:
    void *m_window = nullptr;
    bool m_registered = false;
    QList<Match> m_matches;
    // Those of m_matches now down (both Shift keys for Qt::Key_Shift).
    QList<int> m_down;
    QString m_problem;
};
