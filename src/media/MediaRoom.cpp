/*
 * Answers questions about a participant's tracks by scanning the list that the engine's subclass
 * returns from publications(), so nothing is cached here and each call sees the current list. The
 * QObject lists serve the Q_PROPERTY declarations.
 */
#include "MediaRoom.h"

namespace media {

TrackPublication *Participant::publication(TrackSource source) const
{
    for (TrackPublication *publication : publications()) {
        if (publication->source() == source)
            return publication;
    }
    return nullptr;
}

QList<TrackPublication *> Participant::audioPublications() const
{
    QList<TrackPublication *> audio;
    for (TrackPublication *publication : publications()) {
        if (publication->kind() == TrackKind::Audio)
            audio.append(publication);
    }
    return audio;
}

bool Participant::isMicrophoneEnabled() const
{
    // With no microphone publication the pointer is null and the result is false, the same as for
    // a muted one.
    const TrackPublication *microphone = publication(TrackSource::Microphone);
    return microphone && !microphone->isMuted();
}

QList<QObject *> Participant::publicationObjects() const
{
    const QList<TrackPublication *> list = publications();
    // QList<TrackPublication *> does not convert to QList<QObject *>, so the pointers are copied
    // one by one; the objects stay the participant's.
    return {list.begin(), list.end()};
}

QList<QObject *> MediaRoom::remoteParticipantObjects() const
{
    const QList<Participant *> list = remoteParticipants();
    return {list.begin(), list.end()};
}

} // namespace media
