/*
 * Takes one local track through its life. publish() has the source open its sender and branch,
 * asks the server for the track with AddTrack, records the confirmed publication and sends the
 * publisher's offer; drop() undoes that. What differs between sources is left to virtual calls
 * made at fixed points of this order. The object, the session or the publication may be gone after
 * a co_await, so publish() checks again before it goes on.
 */
#include "room/LocalPublication.h"

#include "room/LiveKitObjects.h"
#include "rtc/PeerConnection.h"
#include "rtc/SessionTexts.h"
#include "rtc/SignalSession.h"

#include "api/Failures.h"

#include <QRandomGenerator>

namespace media::lk {

LocalPublication::LocalPublication(RoomContext &room, TrackSource source, TrackKind kind)
    : m_room(room), m_source(source), m_kind(kind)
{
}

LocalPublication::~LocalPublication() = default;

bool LocalPublication::isMuted() const
{
    return m_publication && m_publication->isMuted();
}

quint32 LocalPublication::newSsrc()
{
    // The upper bound is exclusive, so the result lies between 1 and 0xfffffffe and is never zero.
    return QRandomGenerator::global()->bounded(1u, 0xffffffffu);
}

void LocalPublication::describeVideo(livekit::AddTrackRequest &add, const VideoFormat &format)
{
    add.set_width(uint32_t(format.width));
    add.set_height(uint32_t(format.height));
    livekit::VideoLayer *layer = add.add_layers();
    layer->set_quality(livekit::HIGH);
    layer->set_width(uint32_t(format.width));
    layer->set_height(uint32_t(format.height));
    layer->set_bitrate(uint32_t(format.bitrate));
}

GstPad *LocalPublication::addSender(bool video, const QString &streamId, quint32 ssrc)
{
    // The publisher is null between sessions. The throw comes before m_sender and m_cid are
    // touched, so both are set together or not at all.
    PeerConnection *publisher = m_room.publisher();
    if (!publisher)
        throw StateError(notConnectedText());
    const PeerConnection::Sender sender =
        video ? publisher->addVideoSender(ssrc, streamId) : publisher->addAudioSender(ssrc, streamId);
    m_sender = sender.pad;
    m_cid = sender.cid;
    return sender.pad;
}

void LocalPublication::removeSender()
{
    // Without a publisher the pad is only forgotten. Both fields are cleared either way, so a
    // second call does nothing.
    if (m_sender && m_room.publisher())
        m_room.publisher()->removeSender(m_sender);
    m_sender = nullptr;
    m_cid.clear();
}

QCoro::Task<> LocalPublication::publish(bool muted)
{
    QPointer<LocalPublication> self(this);
    const quint64 session = m_room.session();
    // `self` must be tested first: m_room is reached through this object, which may have been
    // deleted during a co_await.
    auto stale = [&] { return !self || session != m_room.session(); };
    prepare();

    // Not fresh: a reconnect publishes what it had again.
    const bool fresh = !m_publication;
    m_busy = true;
    std::exception_ptr failure;
    try {
        co_await open(muted);
        if (stale())
            throw ConnectionFailure(closedText());
        livekit::SignalRequest request;
        livekit::AddTrackRequest *add = request.mutable_add_track();
        add->set_cid(m_cid.toStdString());
        // Must follow open(), which settles what is reported here: the microphone's m_options and
        // m_encode describe the branch just opened.
        describe(*add, muted);
        SignalSession *signalling = m_room.signalling();
        if (!signalling)
            throw ConnectionFailure(closedText());
        const livekit::TrackInfo info = co_await signalling->addTrack(request, unconfirmedText(), refusedText());
        if (stale())
            throw ConnectionFailure(closedText());
        checkOpen(fresh);
        // Recorded before the offer, so a mute or unpublish from the server that names the new SID
        // finds its publication while negotiation is pending.
        adopt(QString::fromStdString(info.sid()), muted, fresh);
        opened();
        co_await m_room.signalling()->negotiatePublisher();
        if (stale())
            throw ConnectionFailure(closedText());
    } catch (...) {
        failure = std::current_exception();
    }
    // Success and failure both pass here, so the flag is down before publishFailed() runs or the
    // caller sees the exception.
    if (self)
        m_busy = false;
    if (failure) {
        if (!stale())
            publishFailed(fresh);
        std::rethrow_exception(failure);
    }
    if (!m_publication)
        co_return; // ended while negotiating; already reported
    // Also sent after a republish, not just for a fresh publication.
    m_room.emitEvent(RoomEvent::Kind::LocalTrackPublished, m_room.local(), m_publication, m_track);
    m_room.emitChanged();
}

void LocalPublication::checkOpen(bool fresh) const
{
    if (!fresh && !m_publication)
        throw StateError(closedText()); // taken away meanwhile
}

void LocalPublication::adopt(const QString &sid, bool muted, bool fresh)
{
    // A republish keeps its publication and track objects and takes only the new SID and mute
    // state, so the participant does not list it twice.
    if (!fresh) {
        m_publication->setSid(sid);
        m_publication->setMuted(muted);
        return;
    }
    auto *publication = new LkPublication(sid, m_source, m_kind, muted, m_room.local());
    m_track = makeTrack(publication);
    if (m_track)
        publication->setTrack(m_track);
    m_publication = publication;
    m_room.local()->addPublication(publication);
}

void LocalPublication::drop(bool keepPublication, const QString &notice)
{
    removeSender();
    closeBranch();
    // m_publication stays set here, which is what makes the next publish() count as not fresh.
    if (keepPublication)
        return;
    forget();
    if (!m_publication)
        return;
    // The members are cleared before the event, so a handler that asks publication() gets null,
    // while the event still carries both objects. deleteLater() keeps the publication alive until
    // the handlers have returned.
    LkPublication *publication = m_publication;
    MediaTrack *track = m_track;
    m_publication = nullptr;
    m_track = nullptr;
    if (LkLocalParticipant *local = m_room.local())
        local->removePublication(publication);
    m_room.emitEvent(RoomEvent::Kind::LocalTrackUnpublished, m_room.local(), publication, track, notice);
    publication->deleteLater();
    m_room.emitChanged();
}

void LocalPublication::sendMute(bool muted)
{
    if (!m_publication)
        return;
    livekit::SignalRequest request;
    request.mutable_mute()->set_sid(m_publication->sid().toStdString());
    request.mutable_mute()->set_muted(muted);
    if (SignalSession *signalling = m_room.signalling())
        signalling->send(request);
    m_publication->setMuted(muted);
}

bool LocalPublication::applyServerMute(const QString &trackSid, bool muted)
{
    if (!heedsServerMute() || !m_publication || m_publication->sid() != trackSid)
        return false;
    if (m_publication->isMuted() == muted)
        return true;
    if (!muted) {
        // The server may silence us but never open what the user closed. It
        // has marked the track unmuted already: put that right.
        sendMute(true);
        return true;
    }
    silence();
    // Also marks the publication muted, so muteChanged() and the event's handlers already see the
    // new state.
    sendMute(true); // the server expects the change confirmed
    muteChanged();
    m_room.emitEvent(RoomEvent::Kind::TrackMuted, m_room.local(), m_publication, m_publication->track());
    m_room.emitChanged();
    return true;
}

bool LocalPublication::applyServerUnpublish(const QString &trackSid)
{
    if (!endsWithServer() || !m_publication || m_publication->sid() != trackSid)
        return false;
    drop(false);
    if (m_room.signalling())
        m_room.signalling()->negotiatePublisher();
    m_room.emitChanged();
    return true;
}

} // namespace media::lk
