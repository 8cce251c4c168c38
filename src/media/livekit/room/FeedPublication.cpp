/*
 * Publishes sound from a caller-made GStreamer source as an audio track of the room. A feed waits
 * in m_opening until open() builds its branch and then settles in m_feed, where describe() reads
 * its name and a reconnect finds it again. So prepare() has to run before open(), and open()
 * before describe().
 */
#include "room/FeedPublication.h"

#include "audio/AudioFeed.h"
#include "rtc/RoomPipeline.h"
#include "rtc/SessionTexts.h"

#include "api/Failures.h"

namespace media::lk {

FeedPublication::FeedPublication(RoomContext &room) : LocalPublication(room, TrackSource::Unknown, TrackKind::Audio)
{
}

QCoro::Task<> FeedPublication::publish(FeedSource feed)
{
    m_opening = std::move(feed);
    co_await LocalPublication::publish(false);
}

void FeedPublication::prepare()
{
    if (!m_room.publisher() || !m_room.signalling() || !m_room.pipeline())
        throw StateError(notConnectedText());
    if (m_branch)
        throw StateError(QStringLiteral("Аудіопотік уже надсилається."));
    if (!m_opening)
        m_opening = m_feed; // a reconnect publishes it again
}

QCoro::Task<> FeedPublication::open(bool)
{
    // Emptied here, so that a later prepare() without a new feed falls back to m_feed.
    const FeedSource feed = *std::exchange(m_opening, std::nullopt);
    GstElement *source = feed.makeSource ? feed.makeSource() : nullptr;
    if (!source)
        throw StateError(QStringLiteral("Не вдалося підготувати аудіопотік для надсилання."));
    const quint32 ssrc = newSsrc();
    GstPad *sender = addSender(false, QStringLiteral("quillmere-feed"), ssrc);
    m_branch = addFeedBranch(m_room.pipeline()->element(), source, FeedEncoding{feed.bitrate}, ssrc, sender);
    // Set only once the branch stands: a feed whose source could not be made does not replace the
    // one a reconnect publishes.
    m_feed = feed;
    setVolume(m_volume);
    co_return;
}

void FeedPublication::describe(livekit::AddTrackRequest &add, bool) const
{
    add.set_name(m_feed->name.toStdString());
    add.set_type(livekit::AUDIO);
    // Not MICROPHONE: that would count the music as someone speaking.
    add.set_source(livekit::UNKNOWN);
    add.set_disable_red(true);
    // Stereo makes the server offer subscribers sprop-stereo.
    add.add_audio_features(livekit::TF_STEREO);
    add.add_audio_features(livekit::TF_NO_DTX);
}

QString FeedPublication::unconfirmedText() const
{
    return QStringLiteral("Сервер голосового зв’язку не підтвердив аудіопотік.");
}

QString FeedPublication::refusedText() const
{
    return QStringLiteral("Сервер голосового зв’язку не дозволив надсилати аудіопотік.");
}

void FeedPublication::setVolume(double volume)
{
    // Kept even without a branch, because open() applies it to the next one; 1.7 is stored as 1.0.
    m_volume = qBound(0.0, volume, 1.0);
    if (m_branch)
        setFeedVolume(m_branch, m_volume);
}

void FeedPublication::closeBranch()
{
    // The pointer is cleared even when the pipeline is already gone, or prepare() would refuse the
    // next publication.
    if (m_branch && m_room.pipeline())
        removeFeedBranch(m_room.pipeline()->element(), m_branch);
    m_branch = nullptr;
}

} // namespace media::lk
