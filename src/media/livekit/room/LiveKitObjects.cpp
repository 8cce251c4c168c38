/*
 * Passes calls on tracks and on the local participant to the room, and turns new state into
 * changed() signals. State flows outward: a publication that gets a new mute flag or track emits
 * changed(), and the participant holding it relays that as its own. Calls flow inward through a
 * guarded room pointer that is tested first. Once the room object is destroyed, the local
 * participant's operations and the local track's restart() throw StateError, while volume,
 * enabling and reading the capture options quietly do without it.
 */
#include "room/LiveKitObjects.h"

#include "room/LiveKitRoom.h"

#include "api/Failures.h"

namespace media::lk {

namespace {

QString roomGoneText()
{
    // Thrown when the guarded pointer is null, so only after the room object is destroyed; a room
    // that is merely disconnected still gets the call.
    return QStringLiteral("Голосову кімнату вже закрито.");
}

} // namespace

// ---- LkPublication --------------------------------------------------------------------

LkPublication::LkPublication(QString sid, TrackSource source, TrackKind kind, bool muted, QObject *parent)
    : TrackPublication(parent), m_sid(std::move(sid)), m_source(source), m_kind(kind), m_muted(muted)
{
}

void LkPublication::setMuted(bool muted)
{
    if (muted == m_muted)
        return;
    m_muted = muted;
    emit changed();
}

// Null is accepted and clears the track. Clear it before deleting the track: the guarded pointer
// turns null by itself on deletion, after which setTrack(nullptr) finds no difference and emits
// nothing.
void LkPublication::setTrack(MediaTrack *track)
{
    if (track == m_track)
        return;
    m_track = track;
    emit changed();
}

// ---- LkRemoteAudioTrack -------------------------------------------------------------------

LkRemoteAudioTrack::LkRemoteAudioTrack(LiveKitRoom *room, QString trackSid, QObject *parent)
    : MediaTrack(parent), m_room(room), m_trackSid(std::move(trackSid))
{
}

QCoro::Task<> LkRemoteAudioTrack::setVolume(double volume)
{
    // So 3.0 is kept as 2.0 and -1 as 0. The value is stored even when the room is gone, and no
    // changed() follows.
    m_volume = qBound(0.0, volume, 2.0); // above 1 amplified, the mix limited
    if (m_room)
        m_room->applyRemoteAudio(m_trackSid, m_volume, m_enabled);
    co_return;
}

void LkRemoteAudioTrack::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    // The volume goes along unchanged, so a track at 1.5 that is turned off and on again comes
    // back at 1.5.
    if (m_room)
        m_room->applyRemoteAudio(m_trackSid, m_volume, m_enabled);
    emit changed();
}

QCoro::Task<> LkRemoteAudioTrack::restart(AudioCaptureOptions)
{
    throw StateError(QStringLiteral("Чужий звук не можна перезапустити."));
    // Never reached, but it makes the function a coroutine: the exception is kept in the task and
    // surfaces when the caller awaits it, not at the call itself.
    co_return;
}

// ---- LkLocalAudioTrack ----------------------------------------------------------------------

LkLocalAudioTrack::LkLocalAudioTrack(LiveKitRoom *room, QObject *parent) : MediaTrack(parent), m_room(room) {}

QCoro::Task<> LkLocalAudioTrack::setVolume(double volume)
{
    // Neither clamped nor remembered here, unlike the remote track's volume; with no room the
    // value is dropped.
    if (m_room)
        m_room->setMicrophoneVolume(volume);
    co_return;
}

std::optional<AudioCaptureOptions> LkLocalAudioTrack::captureOptions() const
{
    return m_room ? m_room->microphoneCapture() : std::nullopt;
}

QCoro::Task<> LkLocalAudioTrack::restart(AudioCaptureOptions options)
{
    if (!m_room)
        throw StateError(roomGoneText());
    m_room->restartMicrophone(std::move(options));
    co_return;
}

// ---- Participants ---------------------------------------------------------------------------

LkRemoteParticipant::LkRemoteParticipant(QString identity, QObject *parent)
    : Participant(parent), m_identity(std::move(identity))
{
}

QList<TrackPublication *> LkRemoteParticipant::publications() const
{
    return {m_publications.begin(), m_publications.end()};
}

void LkRemoteParticipant::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit changed();
}

bool LkRemoteParticipant::setServerSpeaking(bool speaking)
{
    return setSpeakingFlag(m_serverSpeaking, speaking);
}

bool LkRemoteParticipant::setHeardSpeaking(bool speaking)
{
    return setSpeakingFlag(m_heardSpeaking, speaking);
}

// The flag must be one of the two members isSpeaking() reads, since the result is compared before
// and after writing it. If the server flag is already true and the heard flag turns true,
// isSpeaking() stays true: the flag is stored, but nothing is emitted and false is returned.
bool LkRemoteParticipant::setSpeakingFlag(bool &flag, bool speaking)
{
    const bool before = isSpeaking();
    flag = speaking;
    if (isSpeaking() == before)
        return false;
    emit changed();
    return true;
}

LkPublication *LkRemoteParticipant::publicationBySid(const QString &sid) const
{
    for (LkPublication *publication : m_publications) {
        if (publication->sid() == sid)
            return publication;
    }
    return nullptr;
}

// Expects a publication that is not in the list yet: duplicates aren't checked, and a second
// connection would emit changed() twice for one change.
void LkRemoteParticipant::addPublication(LkPublication *publication)
{
    m_publications.append(publication);
    connect(publication, &TrackPublication::changed, this, &Participant::changed);
    emit changed();
}

void LkRemoteParticipant::removePublication(LkPublication *publication)
{
    // Ends the relay set up in addPublication(), so later changes of the publication no longer
    // show as this participant's. The object itself is not deleted here.
    publication->disconnect(this);
    m_publications.removeOne(publication);
    emit changed();
}

LkLocalParticipant::LkLocalParticipant(LiveKitRoom *room, QString identity, QObject *parent)
    : LocalParticipant(parent), m_room(room), m_identity(std::move(identity))
{
}

QList<TrackPublication *> LkLocalParticipant::publications() const
{
    return {m_publications.begin(), m_publications.end()};
}

QCoro::Task<> LkLocalParticipant::setMicrophoneEnabled(bool enabled, std::optional<AudioCaptureOptions> options)
{
    if (!m_room)
        throw StateError(roomGoneText());
    // A failure inside the room reaches the caller through this await, and no member is touched
    // after it.
    co_await m_room->setMicrophone(enabled, std::move(options));
}

QCoro::Task<> LkLocalParticipant::prepareMicrophone(std::optional<AudioCaptureOptions> options)
{
    if (!m_room)
        throw StateError(roomGoneText());
    co_await m_room->prepareMicrophone(std::move(options));
}

QCoro::Task<> LkLocalParticipant::setCameraEnabled(bool enabled)
{
    if (!m_room)
        throw StateError(roomGoneText());
    co_await m_room->setCamera(enabled);
}

QCoro::Task<> LkLocalParticipant::setScreenShareEnabled(bool enabled, std::optional<ScreenShareCaptureOptions> options)
{
    if (!m_room)
        throw StateError(roomGoneText());
    co_await m_room->setScreenShare(enabled, std::move(options));
}

// The room calls this on each join, reconnects included, while it keeps the same participant
// object; an unchanged name therefore stays silent.
void LkLocalParticipant::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit changed();
}

void LkLocalParticipant::setSpeaking(bool speaking)
{
    if (speaking == m_speaking)
        return;
    m_speaking = speaking;
    emit changed();
}

void LkLocalParticipant::addPublication(LkPublication *publication)
{
    m_publications.append(publication);
    connect(publication, &TrackPublication::changed, this, &Participant::changed);
    emit changed();
}

void LkLocalParticipant::removePublication(LkPublication *publication)
{
    publication->disconnect(this);
    m_publications.removeOne(publication);
    emit changed();
}

} // namespace media::lk
