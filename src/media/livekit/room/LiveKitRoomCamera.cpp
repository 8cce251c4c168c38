// The camera of a LiveKitRoom: captured, encoded as one VP8 layer and
// published like the microphone (AddTrack, then the publisher's offer).
// Switched off it stays published but muted, with the device released; the
// encoder rests while the server says nobody watches.
#include "room/LiveKitRoom.h"

#include "video/Cameras.h"
#include "rtc/ElementCheck.h"
#include "video/LocalVideoTrack.h"
#include "rtc/PeerConnection.h"
#include "room/RoomShared.h"
#include "signal/SignalClient.h"

#include "api/Failures.h"

#include <QRandomGenerator>

using namespace std::chrono_literals;

namespace media::lk {

namespace {

// One text for every way a start can fail: no branch, a source that refuses to start, no first
// frame in time, or a pipeline error during the wait.
QString cameraFailedText()
{
    return QStringLiteral("Не вдалося увімкнути камеру: вона зайнята іншою програмою або від’єднана.");
}

// Goes out as the notice of LocalTrackUnpublished when a camera that was already running fails.
QString cameraLostText()
{
    return QStringLiteral("Камера перестала працювати, трансляцію з камери зупинено.");
}

// Runs before a sender or branch exists, so a missing GStreamer element ends the attempt with
// nothing to undo, and the error names the missing ones.
void requireVideoElements()
{
    const QStringList missing = missingElements(
        {"videoconvert", "videoscale", "videorate", "capsfilter", "queue", "valve", "vp8enc", "rtpvp8pay"});
    if (!missing.isEmpty())
        throw StateError(QStringLiteral("Камера недоступна: бракує компонентів GStreamer (%1).")
                             .arg(missing.join(QStringLiteral(", "))));
}

// The room's capture format, with LiveKit's 720p preset where it says
// nothing, and the publishing limits applied.
VideoFormat cameraFormat(const RoomOptions &options)
{
    VideoFormat format = options.camera.format;
    // The two sides are replaced together: 1920x0 becomes 1280x720, not 1920x720, so the picture's
    // shape is never mixed from two sources.
    if (format.width <= 0 || format.height <= 0) {
        format.width = 1280;
        format.height = 720;
    }
    if (format.frameRate <= 0)
        format.frameRate = 30;
    if (format.bitrate <= 0)
        format.bitrate = 1'700'000;
    // The limits come after the defaults, so they cap those too, and they only ever lower a value:
    // with 30 fps a limit of 15 gives 15, a limit of 60 leaves 30, and a limit of 0 or less counts
    // as none.
    if (const auto &limit = options.videoPublish.cameraEncoding) {
        if (limit->maxFrameRate > 0)
            format.frameRate = qMin(format.frameRate, limit->maxFrameRate);
        if (limit->maxBitrate > 0)
            format.bitrate = qMin(format.bitrate, limit->maxBitrate);
    }
    return format;
}

} // namespace

// Only the first switch-on publishes. After that the publication stays, and a switch starts or
// stops the device and changes the muted flag, with no new offer. Switching off a camera that was
// never published does nothing.
QCoro::Task<> LiveKitRoom::setCamera(bool enabled)
{
    QPointer<LiveKitRoom> self(this);
    if (m_state != ConnectionState::Connected)
        throw StateError(notConnectedText());
    const QPointer<LkPublication> publication = m_camera.publication;
    if (!publication) {
        if (enabled)
            co_await publishCamera(false);
        co_return;
    }
    const bool muted = !enabled;
    if (publication->isMuted() == muted)
        co_return;
    if (!muted) {
        co_await startCamera(); // throws with the publication still muted
        if (!self || m_camera.publication != publication)
            throw StateError(closedText());
    } else if (m_camera.branch) {
        m_camera.branch->stopSource(); // the camera's light goes out
    }
    sendMute(publication, muted);
    // Has to follow sendMute: it reads the publication's muted flag, and would otherwise set the
    // encoder by the old state.
    updateCameraFlow();
    emitEvent(muted ? RoomEvent::Kind::TrackMuted : RoomEvent::Kind::TrackUnmuted, m_local, publication,
              publication->track());
    emit changed();
}

// False also for a camera that is switched on and running while its branch is paused because
// nobody watches.
bool LiveKitRoom::isCameraSending() const
{
    return m_camera.branch && m_camera.branch->isSourceRunning() && !m_camera.branch->isPaused();
}

std::pair<quint64, quint64> LiveKitRoom::cameraFrames() const
{
    if (!m_camera.branch)
        return {0, 0};
    return {m_camera.branch->framesCaptured(), m_camera.branch->framesEncoded()};
}

// Builds the sender and branch, waits for a first frame, announces the track, and makes the offer
// only once the server has confirmed it. With a publication left from before, that object is
// reused under its new sid; otherwise one is created.
QCoro::Task<> LiveKitRoom::publishCamera(bool muted)
{
    QPointer<LiveKitRoom> self(this);
    const quint64 session = m_session;
    // Asked after each co_await, since the room may be deleted or its session ended meanwhile.
    // `self` is tested first because m_session belongs to the room and cannot be read once that is
    // gone.
    auto stale = [&] { return !self || session != m_session; };

    requireVideoElements();
    const VideoFormat format = cameraFormat(m_options);
    GstElement *source = cameraElement(m_options.camera.deviceId ? m_options.camera.deviceId : m_settings.cameraId,
                                       format);
    // The upper bound is exclusive, so the result is 1 to 0xfffffffe and never 0. The sender and
    // the branch must get the same number, or the packets would not match what the offer
    // announces.
    const quint32 ssrc = QRandomGenerator::global()->bounded(1u, 0xffffffffu);
    const PeerConnection::Sender sender = m_publisher->addVideoSender(ssrc, QStringLiteral("quillmere"));
    VideoEncodeSettings encode;
    encode.bitrate = format.bitrate;
    try {
        m_camera.branch = std::make_unique<VideoSender>(m_pipeline->element(), source, format, encode, ssrc, sender.pad);
    } catch (...) {
        // m_camera.sender is not set yet, so dropCamera could not find this pad; it has to be
        // given back here.
        m_publisher->removeSender(sender.pad);
        throw;
    }
    connect(m_camera.branch.get(), &VideoSender::sourceStarted, this, [this] {
        // The exchange empties the field before resolving, so a later sourceStarted finds nothing
        // to resolve, and code resumed by the wait does not see a finished one.
        if (m_camera.started)
            std::exchange(m_camera.started, std::nullopt)->resolve();
    });
    m_camera.sender = sender.pad;
    m_camera.cid = sender.cid;
    // Taken as watched until the server reports otherwise; a fresh camera would else stay paused
    // until the first quality update.
    m_camera.watched = true;
    const bool fresh = !m_camera.publication;

    std::exception_ptr failure;
    try {
        // The first frame comes before AddTrack, so the server is not told of a camera that cannot
        // be opened. Published muted, the device stays closed.
        if (!muted) {
            co_await startCamera();
            if (stale())
                throw ConnectionFailure(closedText());
        }
        livekit::SignalRequest request;
        livekit::AddTrackRequest *add = request.mutable_add_track();
        add->set_cid(sender.cid.toStdString());
        add->set_name("camera");
        add->set_type(livekit::VIDEO);
        add->set_source(livekit::CAMERA);
        add->set_muted(muted);
        add->set_width(uint32_t(format.width));
        add->set_height(uint32_t(format.height));
        // One layer: webrtcbin 1.22 cannot send simulcast.
        livekit::VideoLayer *layer = add->add_layers();
        layer->set_quality(livekit::HIGH);
        layer->set_width(uint32_t(format.width));
        layer->set_height(uint32_t(format.height));
        layer->set_bitrate(uint32_t(format.bitrate));
        Pending<livekit::TrackInfo> published;
        published.timeoutAfter(trackPublishedTimeout, [] {
            return StateError(QStringLiteral("Сервер голосового зв’язку не підтвердив увімкнення камери."));
        });
        // Registered under the cid the request carries, and before it is sent, so that the answer
        // finds its waiter.
        m_pendingTracks.insert(sender.cid, published);
        m_signal->send(request);
        const livekit::TrackInfo info = co_await published;
        if (stale())
            throw ConnectionFailure(closedText());

        const QString sid = QString::fromStdString(info.sid());
        if (fresh) {
            auto *publication = new LkPublication(sid, TrackSource::Camera, TrackKind::Video, muted, m_local);
            auto *track = new LkLocalVideoTrack(publication);
            publication->setTrack(track);
            m_camera.publication = publication;
            m_camera.track = track;
            m_local->addPublication(publication);
        } else {
            // The server gives a new sid for the new AddTrack. The publication object stays the
            // same, so whoever holds it keeps a valid one.
            m_camera.publication->setSid(sid);
            m_camera.publication->setMuted(muted);
        }
        linkPreview(m_camera.branch.get(), m_camera.track);
        // Only now, with the publication set: updateCameraFlow treats a missing publication as
        // muted and would pause the branch.
        updateCameraFlow();
        co_await negotiatePublisher();
        if (stale())
            throw ConnectionFailure(closedText());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A stale attempt must not clean up, as m_camera may by then belong to a newer session or
        // the room be gone. Otherwise a publication that existed before is kept, and one made here
        // is withdrawn.
        if (!stale())
            dropCamera(!fresh);
        std::rethrow_exception(failure);
    }
    emitEvent(RoomEvent::Kind::LocalTrackPublished, m_local, m_camera.publication, m_camera.track);
    emit changed();
}

// Opens the device and returns once a first frame has come. On a throw the source is stopped but
// the branch stays, so the next switch-on can use it again.
QCoro::Task<> LiveKitRoom::startCamera()
{
    QPointer<LiveKitRoom> self(this);
    if (!m_camera.branch)
        throw StateError(cameraFailedText());
    Pending<> started;
    started.timeoutAfter(firstFrameTimeout, [] { return StateError(cameraFailedText()); });
    // Set before startSource, so that a frame or an error arriving at once finds the wait. The
    // copy and the local stand for the same wait: one is resolved or failed elsewhere, the other
    // awaited here.
    m_camera.started = started;
    if (!m_camera.branch->startSource()) {
        m_camera.started.reset();
        throw StateError(cameraFailedText());
    }
    try {
        co_await started;
    } catch (...) {
        // Released again, so that a busy camera can be tried once more.
        if (self) {
            m_camera.started.reset();
            if (m_camera.branch)
                m_camera.branch->stopSource();
        }
        throw;
    }
}

// Takes the sending side down in any case. With `keepPublication` the publication and its track
// survive without a branch, ready for publishCamera to fill again; without it they are withdrawn
// and the event carries the notice.
void LiveKitRoom::dropCamera(bool keepPublication, const QString &notice)
{
    // The branch that would report the first frame is about to go, so a waiting start is failed
    // now rather than left to its timeout.
    if (m_camera.started)
        std::exchange(m_camera.started, std::nullopt)->fail(ConnectionFailure(closedText()));
    // webrtcbin's side first, as for the microphone.
    if (m_camera.sender && m_publisher)
        m_publisher->removeSender(m_camera.sender);
    m_camera.sender = nullptr;
    m_camera.cid.clear();
    m_camera.branch.reset();
    if (keepPublication || !m_camera.publication)
        return;
    LkPublication *publication = m_camera.publication;
    MediaTrack *track = m_camera.track;
    // Cleared before the event, so that a handler asking the room finds no camera any more. The
    // locals still carry the objects to it, and deleteLater keeps them alive until control is back
    // in the event loop.
    m_camera.publication = nullptr;
    m_camera.track = nullptr;
    if (m_local)
        m_local->removePublication(publication);
    emitEvent(RoomEvent::Kind::LocalTrackUnpublished, m_local, publication, track, notice);
    publication->deleteLater();
    emit changed();
}

// The local flag changes even without a signalling session; only the message to the server is left
// out then.
void LiveKitRoom::sendMute(LkPublication *publication, bool muted)
{
    livekit::SignalRequest request;
    request.mutable_mute()->set_sid(publication->sid().toStdString());
    request.mutable_mute()->set_muted(muted);
    if (m_signal)
        m_signal->send(request);
    publication->setMuted(muted);
}

// Finds the owner of a failed branch by its name: the screen share is asked first, then the
// camera, and a name that fits neither is ignored.
void LiveKitRoom::onVideoFailed(const QString &sender, const QString &detail)
{
    Q_UNUSED(detail) // kept for a debugger; the product logs nothing
    if (onScreenFailed(sender))
        return;
    if (!m_camera.branch || m_camera.branch->name() != sender)
        return; // a branch already gone
    // No dropCamera here: the failed wait throws out of startCamera, which stops the source, and
    // its caller decides what becomes of the publication.
    if (m_camera.started) {
        // Starting: the switch that is waiting fails with a clear text.
        std::exchange(m_camera.started, std::nullopt)->fail(StateError(cameraFailedText()));
        return;
    }
    // Unplugged or taken mid-call: the camera ends with a notice, the call
    // goes on. The camera button shows it off, and switching it on again
    // opens the device afresh.
    dropCamera(false, cameraLostText());
    if (m_state == ConnectionState::Connected)
        negotiatePublisher();
}

// Any enabled quality counts: vp8 with HIGH off and LOW on still means watched. If vp8 is listed
// with everything off, the camera rests and the codec-less list is not consulted; that list
// decides only when vp8 is not named at all.
void LiveKitRoom::applySubscribedQuality(const livekit::SubscribedQualityUpdate &update)
{
    if (!m_camera.publication || m_camera.publication->sid() != QString::fromStdString(update.track_sid()))
        return;
    // One layer: anything enabled for our codec means somebody watches.
    bool watched = false;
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
    m_camera.watched = watched;
    updateCameraFlow();
}

// The result says whether the sid is the camera's, not whether something changed: it is true even
// when the state already matched.
bool LiveKitRoom::applyServerCameraMute(const QString &trackSid, bool muted)
{
    LkPublication *publication = m_camera.publication;
    if (!publication || publication->sid() != trackSid)
        return false;
    if (publication->isMuted() == muted)
        return true;
    if (!muted) {
        // Only the user opens the camera: put the server's record right.
        sendMute(publication, true);
        return true;
    }
    if (m_camera.branch)
        m_camera.branch->stopSource();
    sendMute(publication, true); // the server expects the change confirmed
    updateCameraFlow();
    emitEvent(RoomEvent::Kind::TrackMuted, m_local, publication, publication->track());
    emit changed();
    return true;
}

// Frames go from branch to track, demand from track to branch. Both connections end with the
// branch, so a new branch must be linked again to a track that outlived the old one.
void LiveKitRoom::linkPreview(VideoSender *branch, LkLocalVideoTrack *track)
{
    if (!branch || !track)
        return;
    connect(branch, &VideoSender::previewFrame, track, &LkLocalVideoTrack::present);
    connect(track, &LkLocalVideoTrack::demandChanged, branch,
            [branch, track = QPointer(track)] { branch->setPreviewing(track && track->isWanted()); });
    // A track that is already wanted sends no demandChanged for a new branch, so the present state
    // is passed on once by hand.
    branch->setPreviewing(track->isWanted());
}

// The one place that decides whether the encoder runs: only for a published, unmuted and watched
// camera. It has to be called after a change to any of these.
void LiveKitRoom::updateCameraFlow()
{
    if (!m_camera.branch)
        return;
    const bool muted = !m_camera.publication || m_camera.publication->isMuted();
    m_camera.branch->setPaused(muted || !m_camera.watched);
}

} // namespace media::lk
