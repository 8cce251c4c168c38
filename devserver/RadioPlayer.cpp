/*
 * Keeps one station object per room in step with the radio state it is given. A change is only
 * noted at first and handled in a later event loop pass, where sync() reads the current item and
 * creates, updates or deletes the station. The station's signals travel the other way, into the
 * radio state, and are announced when the state reports a change.
 */
#include "RadioPlayer.h"

#include "Radio.h"
#include "RadioStation.h"

namespace devserver {

RadioPlayer::RadioPlayer(Radio &radio, LiveKitConfig liveKit, RadioPlayerSettings settings,
                         std::function<void(const QString &)> changed, QObject *parent)
    : QObject(parent), m_radio(radio), m_liveKit(std::move(liveKit)), m_settings(std::move(settings)),
      m_changed(std::move(changed))
{
}

RadioPlayer::~RadioPlayer()
{
    // The stations' signal handlers use this object's members, and ~QObject would get to the child
    // stations only after those are gone.
    qDeleteAll(m_stations);
}

void RadioPlayer::roomChanged(const QString &roomId)
{
    // Several changes before the queued sync() collapse into one pass, which reads the state as it
    // is by then.
    if (m_pending.contains(roomId))
        return;
    m_pending.insert(roomId);
    QMetaObject::invokeMethod(this, [this, roomId] { sync(roomId); }, Qt::QueuedConnection);
}

void RadioPlayer::restart()
{
    qDeleteAll(std::exchange(m_stations, {}));
    for (const QString &roomId : m_radio.roomsOnAir()) {
        // What was on air starts over; the old station's report is gone.
        if (const auto item = m_radio.current(roomId))
            m_radio.setStatus(roomId, item->id, QStringLiteral("loading"));
        roomChanged(roomId);
    }
}

void RadioPlayer::sync(const QString &roomId)
{
    // Cleared first, so that a change reported while this runs queues another pass instead of
    // being dropped.
    m_pending.remove(roomId);
    const std::optional<RadioItem> item = m_radio.current(roomId);
    RadioStation *station = m_stations.value(roomId);
    if (!item) {
        if (station) {
            m_stations.remove(roomId);
            delete station;
        }
        return;
    }
    if (!station) {
        station = new RadioStation(roomId, m_liveKit, m_settings, this);
        m_stations.insert(roomId, station);
        connect(station, &RadioStation::statusChanged, this, [this, roomId](const QString &id, const QString &status) {
            if (m_radio.setStatus(roomId, id, status))
                m_changed(roomId);
        });
        connect(station, &RadioStation::titleFound, this, [this, roomId](const QString &id, const QString &title) {
            if (m_radio.setTitle(roomId, id, title))
                m_changed(roomId);
        });
        connect(station, &RadioStation::finished, this, [this, roomId](const QString &id, const QString &error) {
            if (m_radio.finish(roomId, id, error))
                m_changed(roomId);
        });
    }
    station->show(OnAir{*item, m_radio.isPaused(roomId), m_radio.volume(roomId)});
}

} // namespace devserver
