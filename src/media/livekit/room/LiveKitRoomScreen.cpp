// The screen share of a LiveKitRoom: a screen or window capture encoded as
// one VP8 layer and published under SCREEN_SHARE. Switched off it is
// unpublished; a source that goes away ends the share with a notice, and the
// call goes on. A reconnect captures the same source again under the same
// publication.
//
// A shared X11 window that is minimised (unmapped) does not end the share:
// ximagesrc gets BadMatch, which Qt's X error handler swallows, and goes on
// sending the last picture until the window is shown again, so the others
// see it frozen meanwhile. Only a destroyed window ends it (X11WindowWatch).
#include "room/LiveKitRoom.h"

#include "video/LocalVideoTrack.h"
#include "rtc/PeerConnection.h"
#include "room/RoomShared.h"
#include "signal/SignalClient.h"

#include "api/Failures.h"
#include "platform/screens/ScreenCapture.h"
#include "platform/screens/ScreenSources.h"

#include <QRandomGenerator>

using namespace std::chrono_literals;

namespace media::lk {

namespace {

QString busyText()
{
    return QStringLiteral("Трансляція екрана вже вмикається або вимикається. Зачекай мить.");
}

QString noSourceText()
{
    return QStringLiteral("Не вибрано екран чи вікно для трансляції.");
}

QString startFailedText()
{
    return QStringLiteral("Не вдалося почати трансляцію екрана.");
}

QString lostText()
{
    return QStringLiteral("Трансляцію екрана зупинено: джерело зображення більше недоступне.");
}

// LiveKit's screen-share preset (15 fps, 3 Mbit/s) under the room's limit;
// the capture never gives more than 15 frames per second.
VideoFormat screenFormat(const RoomOptions &options, const ScreenShareCaptureOptions &capture, QSize size)
{
    VideoFormat format;
    format.width = size.width();
    format.height = size.height();
    format.frameRate = ScreenCapture::kFramesPerSecond;
    format.bitrate = 3'000'000;
    if (capture.maxFrameRate >= 1)
        format.frameRate = qMin(format.frameRate, int(capture.maxFrameRate));
    if (const auto &limit = options.videoPublish.screenShareEncoding) {
        if (limit->maxFrameRate > 0)
            format.frameRate = qMin(format.frameRate, limit->maxFrameRate);
        if (limit->maxBitrate > 0)
            format.bitrate = qMin(format.bitrate, limit->maxBitrate);
    }
    return format;
}

} // namespace

QCoro::Task<> LiveKitRoom::setScreenShare(bool enabled, std::optional<ScreenShareCaptureOptions> options)
{
    if (m_state != ConnectionState::Connected)
        throw StateError(QStringLiteral("Немає з’єднання з голосовою кімнатою."));
    if (m_screen.busy)
        throw StateError(busyText());
    if (!enabled) {
        if (m_screen.publication || m_screen.branch) {
            dropScreen();
            co_await negotiatePublisher();
        }
        co_return;
    }
    if (m_screen.publication)
        co_return;
    co_await publishScreen(options.value_or(m_options.screenShare));
}

QCoro::Task<> LiveKitRoom::publishScreen(ScreenShareCaptureOptions options)
{
    QPointer<LiveKitRoom> self(this);
    const quint64 session = m_session;
    auto stale = [&] { return !self || session != m_session; };
    if (!options.sourceId || options.sourceId->isEmpty())
        throw StateError(noSourceText());
    if (!m_settings.screens)
        m_settings.screens = std::shared_ptr<ScreenSources>(ScreenSources::forThisDesktop());

    // Not fresh: a reconnect publishes the share it had again.
    const bool fresh = !m_screen.publication;
    m_screen.options = options;
    m_screen.busy = true;
    std::exception_ptr failure;
    try {
        std::shared_ptr<ScreenSources> screens = m_settings.screens;
        std::unique_ptr<ScreenCapture> capture = co_await screens->capture(*options.sourceId);
        if (stale())
            throw ConnectionFailure(closedText());
        if (capture->isEnded())
            throw StateError(lostText());
        m_screen.capture = std::move(capture);
        // Queued: the capture is not destroyed inside its own signal.
        connect(m_screen.capture.get(), &ScreenCapture::ended, this,
                [this, capture = m_screen.capture.get()](const QString &notice) {
                    if (m_screen.capture.get() != capture) // an earlier share's
                        return;
                    dropScreen(notice);
                    if (m_state == ConnectionState::Connected)
                        negotiatePublisher();
                },
                Qt::QueuedConnection);

        const VideoFormat format = screenFormat(m_options, options, m_screen.capture->outputSize());
        const quint32 ssrc = QRandomGenerator::global()->bounded(1u, 0xffffffffu);
        const PeerConnection::Sender sender = m_publisher->addVideoSender(ssrc, QStringLiteral("quillmere"));
        VideoEncodeSettings encode;
        encode.bitrate = format.bitrate;
        encode.screenContent = true;
        try {
            m_screen.branch = std::make_unique<VideoSender>(m_pipeline->element(), m_screen.capture->element(),
                                                            format, encode, ssrc, sender.pad);
        } catch (...) {
            m_publisher->removeSender(sender.pad);
            throw;
        }
        m_screen.sender = sender.pad;

        Pending<> started;
        started.timeoutAfter(firstFrameTimeout, [] { return StateError(startFailedText()); });
        connect(m_screen.branch.get(), &VideoSender::sourceStarted, this, [started]() mutable { started.resolve(); });
        if (!m_screen.branch->startSource())
            throw StateError(startFailedText());
        co_await started;
        if (stale())
            throw ConnectionFailure(closedText());

        livekit::SignalRequest request;
        livekit::AddTrackRequest *add = request.mutable_add_track();
        add->set_cid(sender.cid.toStdString());
        add->set_name("screen");
        add->set_type(livekit::VIDEO);
        add->set_source(livekit::SCREEN_SHARE);
        add->set_width(uint32_t(format.width));
        add->set_height(uint32_t(format.height));
        livekit::VideoLayer *layer = add->add_layers(); // one layer, as for the camera
        layer->set_quality(livekit::HIGH);
        layer->set_width(uint32_t(format.width));
        layer->set_height(uint32_t(format.height));
        layer->set_bitrate(uint32_t(format.bitrate));
        Pending<livekit::TrackInfo> published;
        published.timeoutAfter(trackPublishedTimeout, [] {
            return StateError(QStringLiteral("Сервер голосового зв’язку не підтвердив трансляцію екрана."));
        });
        m_pendingTracks.insert(sender.cid, published);
        m_signal->send(request);
        const livekit::TrackInfo info = co_await published;
        if (stale())
            throw ConnectionFailure(closedText());
        if (!m_screen.branch) // the source ended meanwhile
            throw StateError(lostText());

        const QString sid = QString::fromStdString(info.sid());
        if (fresh) {
            auto *publication = new LkPublication(sid, TrackSource::ScreenShare, TrackKind::Video, false, m_local);
            auto *track = new LkLocalVideoTrack(publication);
            publication->setTrack(track);
            m_screen.publication = publication;
            m_screen.track = track;
            m_local->addPublication(publication);
        } else if (m_screen.publication) {
            m_screen.publication->setSid(sid);
        } else {
            throw StateError(lostText()); // ended meanwhile; already reported
        }
        linkPreview(m_screen.branch.get(), m_screen.track);
        co_await negotiatePublisher();
        if (stale())
            throw ConnectionFailure(closedText());
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        m_screen.busy = false;
    if (failure) {
        if (!stale() && !fresh) {
            releaseScreen(); // the reconnect decides about the publication
        } else if (!stale()) {
            const bool announced = bool(m_screen.publication);
            dropScreen();
            if (announced && m_state == ConnectionState::Connected)
                negotiatePublisher();
        }
        std::rethrow_exception(failure);
    }
    if (!m_screen.publication)
        co_return; // ended while negotiating; already reported
    emitEvent(RoomEvent::Kind::LocalTrackPublished, m_local, m_screen.publication, m_screen.track);
    emit changed();
}

void LiveKitRoom::releaseScreen()
{
    // webrtcbin's side first, as for the microphone.
    if (m_screen.sender && m_publisher)
        m_publisher->removeSender(m_screen.sender);
    m_screen.sender = nullptr;
    m_screen.branch.reset();
    if (m_screen.capture) {
        m_screen.capture->disconnect(this);
        m_screen.capture.release()->deleteLater(); // we may be inside its signal
    }
}

void LiveKitRoom::dropScreen(const QString &notice)
{
    releaseScreen();
    LkPublication *publication = m_screen.publication;
    MediaTrack *track = m_screen.track;
    m_screen.publication = nullptr;
    m_screen.track = nullptr;
    if (!publication)
        return;
    if (m_local)
        m_local->removePublication(publication);
    emitEvent(RoomEvent::Kind::LocalTrackUnpublished, m_local, publication, track, notice);
    publication->deleteLater();
    emit changed();
}

bool LiveKitRoom::onScreenFailed(const QString &sender)
{
    if (!m_screen.branch || m_screen.branch->name() != sender)
        return false;
    if (m_screen.busy) {
        dropScreen(); // the switch under way fails with its own text
        return true;
    }
    dropScreen(lostText());
    if (m_state == ConnectionState::Connected)
        negotiatePublisher();
    return true;
}

} // namespace media::lk
