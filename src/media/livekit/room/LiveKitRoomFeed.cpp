// LiveKitRoom's audio feed: a track from a source of the caller's, sent as
// music rather than speech.
#include "room/LiveKitRoom.h"

#include "rtc/GstUtil.h"
#include "rtc/PeerConnection.h"
#include "signal/SignalClient.h"

#include "api/Failures.h"

#include <QRandomGenerator>

using namespace std::chrono_literals;

namespace media::lk {

// Sends one feed at a time, in the camera's order: sender and branch, AddTrack, the server's
// confirmation, then the offer. There is no wait for a first frame.
QCoro::Task<> LiveKitRoom::publishFeed(AudioFeed feed)
{
    QPointer<LiveKitRoom> self(this);
    const quint64 session = m_session;
    auto stale = [&] { return !self || session != m_session; };
    if (!m_publisher || !m_signal || !m_pipeline)
        throw StateError(QStringLiteral("Немає з’єднання з голосовою кімнатою."));
    // Tests the branch, not the publication: after dropFeed(true) the publication is still there,
    // and the feed may be published again under it.
    if (m_feed.branch)
        throw StateError(QStringLiteral("Аудіопотік уже надсилається."));
    // The source comes from a function, so each publish can ask for an element of its own. A
    // missing function and a null result end alike, before a sender is made.
    GstElement *source = feed.makeSource ? feed.makeSource() : nullptr;
    if (!source)
        throw StateError(QStringLiteral("Не вдалося підготувати аудіопотік для надсилання."));

    const quint32 ssrc = QRandomGenerator::global()->bounded(1u, 0xffffffffu);
    const PeerConnection::Sender sender = m_publisher->addAudioSender(ssrc, QStringLiteral("quillmere-feed"));
    try {
        m_feed.branch = addFeedBranch(m_pipeline->element(), source, FeedEncoding{feed.bitrate}, ssrc, sender.pad);
    } catch (...) {
        // m_feed.sender is still unset, so dropFeed would not remove this pad.
        m_publisher->removeSender(sender.pad);
        throw;
    }
    m_feed.sender = sender.pad;
    // Survives dropFeed(true), so that what was fed is still known when only the sending side has
    // gone.
    m_feed.spec = feed;
    // A new branch knows nothing of a volume set earlier, perhaps before the feed existed, so the
    // remembered one is applied.
    setFeedVolume(m_feed.volume);

    std::exception_ptr failure;
    try {
        livekit::SignalRequest request;
        livekit::AddTrackRequest *add = request.mutable_add_track();
        add->set_cid(sender.cid.toStdString());
        add->set_name(feed.name.toStdString());
        add->set_type(livekit::AUDIO);
        // Not MICROPHONE: that would count the music as someone speaking.
        add->set_source(livekit::UNKNOWN);
        add->set_disable_red(true);
        // Stereo makes the server offer subscribers sprop-stereo.
        add->add_audio_features(livekit::TF_STEREO);
        // DTX pauses sending during silence, which suits speech; quiet passages of music are to be
        // sent like the rest.
        add->add_audio_features(livekit::TF_NO_DTX);
        Pending<livekit::TrackInfo> published;
        published.timeoutAfter(10s, [] {
            return StateError(QStringLiteral("Сервер голосового зв’язку не підтвердив аудіопотік."));
        });
        m_pendingTracks.insert(sender.cid, published);
        m_signal->send(request);
        const livekit::TrackInfo info = co_await published;
        if (stale())
            throw ConnectionFailure(QStringLiteral("З’єднання з голосовою кімнатою закрито."));
        const QString sid = QString::fromStdString(info.sid());
        if (!m_feed.publication) {
            m_feed.publication = new LkPublication(sid, TrackSource::Unknown, TrackKind::Audio, false, m_local);
            m_local->addPublication(m_feed.publication);
        } else {
            m_feed.publication->setSid(sid);
        }
        co_await negotiatePublisher();
        if (stale())
            throw ConnectionFailure(QStringLiteral("З’єднання з голосовою кімнатою закрито."));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Ends the feed entirely, including a publication from before this attempt, but only while
        // the session is still the one it began in.
        if (!stale())
            dropFeed(false);
        std::rethrow_exception(failure);
    }
    emitEvent(RoomEvent::Kind::LocalTrackPublished, m_local, m_feed.publication, nullptr);
    emit changed();
}

// Clamped, so 1.5 is kept as 1.0 and -0.2 as 0.0. Without a branch the value is only remembered,
// for publishFeed to apply.
void LiveKitRoom::setFeedVolume(double volume)
{
    m_feed.volume = qBound(0.0, volume, 1.0);
    // Qualified because the plain name would find this method instead of the free function.
    if (m_feed.branch)
        media::lk::setFeedVolume(m_feed.branch, m_feed.volume);
}

// With `keepPublication` only the sender and branch go, while the spec and publication stay. The
// volume is kept either way.
void LiveKitRoom::dropFeed(bool keepPublication)
{
    // webrtcbin's side first, as for the microphone.
    if (m_feed.sender && m_publisher)
        m_publisher->removeSender(m_feed.sender);
    m_feed.sender = nullptr;
    if (m_feed.branch && m_pipeline)
        removeFeedBranch(m_pipeline->element(), m_feed.branch);
    // publishFeed refuses to start while this is set.
    m_feed.branch = nullptr;
    if (keepPublication)
        return;
    m_feed.spec.reset();
    if (LkPublication *publication = m_feed.publication) {
        // Cleared before the event, as for the camera, with deletion deferred so that handlers can
        // still use the publication.
        m_feed.publication = nullptr;
        if (m_local)
            m_local->removePublication(publication);
        emitEvent(RoomEvent::Kind::LocalTrackUnpublished, m_local, publication, nullptr);
        publication->deleteLater();
        emit changed();
    }
}

} // namespace media::lk
