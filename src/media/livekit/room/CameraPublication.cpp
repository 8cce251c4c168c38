/*
 * Publishes the local camera as one VP8 video track and keeps the device, the mute state and the
 * encoder flow in step. setEnabled publishes on first use and afterwards only mutes or unmutes,
 * stopping or restarting the camera inside the same VideoSender branch. open builds that branch
 * and start waits for its sourceStarted signal through m_started, which an error or a close can
 * fail instead. updateFlow combines publication, mute and the server's subscription news into the
 * branch's pause state, so it follows a change to any of them.
 */
#include "room/CameraPublication.h"

#include "room/LiveKitObjects.h"
#include "room/RoomShared.h"
#include "rtc/ElementCheck.h"
#include "rtc/RoomPipeline.h"
#include "rtc/SignalSession.h"
#include "video/Cameras.h"
#include "video/LocalVideoTrack.h"

#include "api/Failures.h"

namespace media::lk {

namespace {

QString cameraFailedText()
{
    return QStringLiteral("Не вдалося увімкнути камеру: вона зайнята іншою програмою або від’єднана.");
}

QString cameraLostText()
{
    return QStringLiteral("Камера перестала працювати, трансляцію з камери зупинено.");
}

// The room's capture format, with LiveKit's 720p preset where it says
// nothing, and the publishing limits applied.
VideoFormat cameraFormat(const RoomOptions &options)
{
    VideoFormat format = options.camera.format;
    // One missing dimension replaces both, so 1920x0 becomes 1280x720 rather than a mixed shape.
    if (format.width <= 0 || format.height <= 0) {
        format.width = 1280;
        format.height = 720;
    }
    if (format.frameRate <= 0)
        format.frameRate = 30;
    if (format.bitrate <= 0)
        format.bitrate = 1'700'000;
    // Limits only lower a value, and a limit of zero or less counts as none: 60 fps with a maximum
    // of 30 gives 30, while 15 fps stays 15.
    if (const auto &limit = options.videoPublish.cameraEncoding) {
        if (limit->maxFrameRate > 0)
            format.frameRate = qMin(format.frameRate, limit->maxFrameRate);
        if (limit->maxBitrate > 0)
            format.bitrate = qMin(format.bitrate, limit->maxBitrate);
    }
    return format;
}

} // namespace

CameraPublication::CameraPublication(RoomContext &room, std::optional<QString> cameraId)
    : LocalPublication(room, TrackSource::Camera, TrackKind::Video), m_cameraId(std::move(cameraId))
{
}

QCoro::Task<> CameraPublication::setEnabled(bool enabled)
{
    QPointer<CameraPublication> self(this);
    if (!m_room.isConnected())
        throw StateError(notConnectedText());
    const QPointer<LkPublication> publication = this->publication();
    if (!publication) {
        if (enabled)
            co_await publish(false);
        co_return;
    }
    const bool muted = !enabled;
    if (publication->isMuted() == muted)
        co_return;
    if (!muted) {
        co_await start(); // throws with the publication still muted
        // The wait may outlast this object or its publication. `self` is tested first because the
        // second test reads a member.
        if (!self || this->publication() != publication)
            throw StateError(closedText());
    } else if (m_branch) {
        m_branch->stopSource(); // the camera's light goes out
    }
    // The mute change precedes updateFlow, which reads isMuted to decide whether the branch is
    // paused.
    sendMute(muted);
    updateFlow();
    m_room.emitEvent(muted ? RoomEvent::Kind::TrackMuted : RoomEvent::Kind::TrackUnmuted, m_room.local(),
                     publication, publication->track());
    m_room.emitChanged();
}

// False also while the camera runs but nobody watches, since updateFlow pauses the branch then.
bool CameraPublication::isSending() const
{
    return m_branch && m_branch->isSourceRunning() && !m_branch->isPaused();
}

std::pair<quint64, quint64> CameraPublication::frames() const
{
    if (!m_branch)
        return {0, 0};
    return {m_branch->framesCaptured(), m_branch->framesEncoded()};
}

void CameraPublication::prepare()
{
    const QStringList missing = missingElements(
        {"videoconvert", "videoscale", "videorate", "capsfilter", "queue", "valve", "vp8enc", "rtpvp8pay"});
    if (!missing.isEmpty())
        throw StateError(QStringLiteral("Камера недоступна: бракує компонентів GStreamer (%1).")
                             .arg(missing.join(QStringLiteral(", "))));
}

QCoro::Task<> CameraPublication::open(bool muted)
{
    QPointer<CameraPublication> self(this);
    m_format = cameraFormat(m_room.options());
    // The device set in the room's options wins over the one given to the constructor.
    GstElement *source = cameraElement(m_room.options().camera.deviceId ? m_room.options().camera.deviceId : m_cameraId,
                                       m_format);
    // The sender pad and the encoding branch get the same SSRC, so both must take it from here.
    const quint32 ssrc = newSsrc();
    GstPad *sender = addSender(true, QStringLiteral("quillmere"), ssrc);
    VideoEncodeSettings encode;
    encode.bitrate = m_format.bitrate;
    m_branch = std::make_unique<VideoSender>(m_room.pipeline()->element(), source, m_format, encode, ssrc, sender);
    connect(m_branch.get(), &VideoSender::sourceStarted, this, [this] {
        if (m_started)
            std::exchange(m_started, std::nullopt)->resolve();
    });
    // Assumed watched until applySubscribedQuality says otherwise.
    m_watched = true;
    // Opened muted, the branch exists but the device stays off until setEnabled starts it.
    if (!muted)
        co_await start();
}

QCoro::Task<> CameraPublication::start()
{
    QPointer<CameraPublication> self(this);
    if (!m_branch)
        throw StateError(cameraFailedText());
    Pending<> started;
    started.timeoutAfter(firstFrameTimeout, [] { return StateError(cameraFailedText()); });
    // Set before startSource, because the sourceStarted handler resolves only what it finds here.
    // The copy shares its state with `started`, which is awaited below.
    m_started = started;
    if (!m_branch->startSource()) {
        m_started.reset();
        throw StateError(cameraFailedText());
    }
    try {
        co_await started;
    } catch (...) {
        // Released again, so that a busy camera can be tried once more.
        if (self) {
            // Left set, it would make failed() take a later device error for a failed start and
            // skip dropping the publication.
            m_started.reset();
            if (m_branch)
                m_branch->stopSource();
        }
        throw;
    }
}

// Reads m_format, which open fills in, so open has to come first.
void CameraPublication::describe(livekit::AddTrackRequest &add, bool muted) const
{
    add.set_name("camera");
    add.set_type(livekit::VIDEO);
    add.set_source(livekit::CAMERA);
    add.set_muted(muted);
    describeVideo(add, m_format);
}

QString CameraPublication::unconfirmedText() const
{
    return QStringLiteral("Сервер голосового зв’язку не підтвердив увімкнення камери.");
}

QString CameraPublication::refusedText() const
{
    return QStringLiteral("Сервер голосового зв’язку не дозволив увімкнути камеру.");
}

MediaTrack *CameraPublication::makeTrack(LkPublication *publication)
{
    return new LkLocalVideoTrack(publication);
}

void CameraPublication::opened()
{
    // The cast relies on makeTrack creating an LkLocalVideoTrack.
    linkPreview(m_branch.get(), static_cast<LkLocalVideoTrack *>(track()));
    updateFlow();
}

void CameraPublication::closeBranch()
{
    // A start still waiting is failed rather than left to its timeout. Its catch block checks
    // m_branch, which may be gone by then.
    if (m_started)
        std::exchange(m_started, std::nullopt)->fail(ConnectionFailure(closedText()));
    m_branch.reset();
}

// Stops the device but keeps the branch, unlike closeBranch.
void CameraPublication::silence()
{
    if (m_branch)
        m_branch->stopSource();
}

// Returns true when the error belonged to this camera's branch and was dealt with here.
bool CameraPublication::failed(const QString &sender)
{
    if (!m_branch || m_branch->name() != sender)
        return false; // not ours, or a branch already gone
    if (m_started) {
        // Starting: the switch that is waiting fails with a clear text.
        std::exchange(m_started, std::nullopt)->fail(StateError(cameraFailedText()));
        return true;
    }
    // Unplugged or taken mid-call: the camera ends with a notice, the call
    // goes on. The camera button shows it off, and switching it on again
    // opens the device afresh.
    drop(false, cameraLostText());
    // With the camera dropped, what we publish has changed, so the publisher is negotiated again.
    if (m_room.isConnected())
        m_room.signalling()->negotiatePublisher();
    return true;
}

void CameraPublication::applySubscribedQuality(const livekit::SubscribedQualityUpdate &update)
{
    if (!publication() || publication()->sid() != QString::fromStdString(update.track_sid()))
        return;
    // One layer: anything enabled for our codec means somebody watches.
    bool watched = false;
    // Kept apart from `watched`: VP8 listed with every quality off means nobody watches, and the
    // codec-less list must not override that. An update naming only other codecs falls back to
    // that list, and if it is empty the branch pauses.
    bool named = false;
    for (const livekit::SubscribedCodec &codec : update.subscribed_codecs()) {
        if (QString::fromStdString(codec.codec()).compare(QLatin1String("vp8"), Qt::CaseInsensitive) != 0)
            continue;
        named = true;
        for (const livekit::SubscribedQuality &quality : codec.qualities())
            watched = watched || quality.enabled();
    }
    if (!named) { // an older server: only the codec-less list
        for (const livekit::SubscribedQuality &quality : update.subscribed_qualities())
            watched = watched || quality.enabled();
    }
    m_watched = watched;
    updateFlow();
}

// Pauses the encoder flow only; the device itself is started and stopped elsewhere.
void CameraPublication::updateFlow()
{
    if (m_branch)
        m_branch->setPaused(!publication() || isMuted() || !m_watched);
}

} // namespace media::lk
