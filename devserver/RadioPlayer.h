#pragma once

#include "DevServer.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>

namespace devserver {

class Radio;
class RadioStation;

// Keeps one RadioStation for every room with something on air, and writes
// what the stations report back into the radio's state.
class RadioPlayer : public QObject {
    Q_OBJECT
public:
    // `changed` announces a change the player made to a room's radio.
    RadioPlayer(Radio &radio, LiveKitConfig liveKit, RadioPlayerSettings settings,
                std::function<void(const QString &roomId)> changed, QObject *parent = nullptr);
    ~RadioPlayer() override;

    // The room's radio changed: its station follows, soon (never from
    // inside the caller, which may be a station's own report).
    void roomChanged(const QString &roomId);
    // Every station leaves; the rooms on air get new ones.
    void restart();

private:
    void sync(const QString &roomId);

    Radio &m_radio;
    LiveKitConfig m_liveKit;
    RadioPlayerSettings m_settings;
    std::function<void(const QString &)> m_changed;
    QHash<QString, RadioStation *> m_stations;
    QSet<QString> m_pending;
};

} // namespace devserver
