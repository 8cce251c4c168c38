#pragma once

#include <QObject>
#include <QTimer>

// When the microphone may send with push-to-talk: while the key is held and
// for a moment after it is let go, so the last syllable is not cut, and only
// while the microphone is switched on. The owner reports the key and the
// switch; `openChanged` says when the sound should start or stop.
class PushToTalk : public QObject {
    Q_OBJECT
public:
    static constexpr int kReleaseDelayMs = 200;

    explicit PushToTalk(QObject *parent = nullptr);

    void setHeld(bool held);
    // The microphone switch: off, a held key sends nothing.
    void setArmed(bool armed);
    bool isOpen() const { return m_open; }

signals:
    void openChanged(bool open);

private:
    void update();

    bool m_held = false;
    bool m_armed = false;
    bool m_open = false;
    QTimer m_release;
};
