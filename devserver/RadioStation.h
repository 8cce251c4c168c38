#pragma once

#include "DevServer.h"
#include "Radio.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace media::lk {
class LiveKitRoom;
}

namespace devserver {

class RadioDecoder;

// What the radio of one room should be doing now.
struct OnAir {
    RadioItem item;
    bool paused = false;
    int volume = Radio::kDefaultVolume;
};

// The player of one room: joins the room's LiveKit room as "music:<room id>",
// publishes one music track for as long as something is on air, and decodes
// the item on air into it. Reports how playing goes; the queue itself is
// the caller's.
class RadioStation : public QObject {
    Q_OBJECT
public:
    RadioStation(QString roomId, LiveKitConfig liveKit, RadioPlayerSettings settings, QObject *parent = nullptr);
    ~RadioStation() override;

    static QString identityFor(const QString &roomId) { return QStringLiteral("music:") + roomId; }
    // Perceptual 0–100 to the linear gain of the published track.
    static double gainFor(int volume);

    // Brings playback in line with `onAir`.
    void show(const OnAir &onAir);
    // Leaves the LiveKit room.
    void leave();

signals:
    void statusChanged(const QString &itemId, const QString &status);
    void titleFound(const QString &itemId, const QString &title);
    // The item ended (`error` empty) or failed; the caller moves on.
    void finished(const QString &itemId, const QString &error);

private:
    QCoro::Task<> join();
    QCoro::Task<> startItem(RadioItem item);
    void stopItem();
    void onRoomChanged();
    void finish(const QString &itemId, const QString &error);

    QString m_roomId;
    LiveKitConfig m_liveKit;
    RadioPlayerSettings m_settings;
    QString m_channel;
    std::optional<OnAir> m_wanted;
    std::unique_ptr<media::lk::LiveKitRoom> m_room;
    bool m_joined = false; // connected, with the track published
    bool m_joining = false;
    QString m_playingId;    // the item the decoder is for (or being resolved)
    quint64 m_attempt = 0;  // raised whenever an item is let go
    QPointer<RadioDecoder> m_decoder;
};

} // namespace devserver
