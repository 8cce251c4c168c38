/*
 * Publishes a captured screen or window as a video track of the room. Switching on checks the room
 * and the source, then opens a capture and builds the sending branch on top of it; the overrides
 * here supply those steps to the base class. Capture, branch and format are shared state: the
 * format follows the capture's size, and the branch is torn down before the capture that feeds it.
 * A share can also end from outside, when its source goes away or its branch fails.
 */
#include "room/ScreenPublication.h"

#include "room/LiveKitObjects.h"
#include "room/RoomShared.h"
#include "rtc/RoomPipeline.h"
#include "rtc/SignalSession.h"
#include "video/LocalVideoTrack.h"

#include "api/Failures.h"
#include "platform/screens/ScreenCapture.h"
#include "platform/screens/ScreenSources.h"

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
    // Limits only lower the rate. A value under 1 is ignored, since the cast would turn 0.5 into 0
    // frames; 12.9 becomes 12.
    if (capture.maxFrameRate >= 1)
        format.frameRate = qMin(format.frameRate, int(capture.maxFrameRate));
    // The room's limit comes on top of the capture's, and a zero or negative field means no limit.
    // A maxBitrate of 2,000,000 replaces the 3,000,000 above, while 5,000,000 changes nothing.
    if (const auto &limit = options.videoPublish.screenShareEncoding) {
        if (limit->maxFrameRate > 0)
            format.frameRate = qMin(format.frameRate, limit->maxFrameRate);
        if (limit->maxBitrate > 0)
            format.bitrate = qMin(format.bitrate, limit->maxBitrate);
    }
    return format;
}

} // namespace

ScreenPublication::ScreenPublication(RoomContext &room, std::shared_ptr<ScreenSources> screens)
    : LocalPublication(room, TrackSource::ScreenShare, TrackKind::Video), m_screens(std::move(screens))
{
}

ScreenPublication::~ScreenPublication() = default;

QCoro::Task<> ScreenPublication::setEnabled(bool enabled, ScreenShareCaptureOptions options)
{
    // Both checks come before the on/off choice, so switching off also throws while disconnected
    // or during another switch.
    if (!m_room.isConnected())
        throw StateError(notConnectedText());
    if (isBusy())
        throw StateError(busyText());
    if (!enabled) {
        // With nothing shared, switching off does nothing and causes no renegotiation.
        if (publication() || m_branch) {
            drop(false);
            co_await m_room.signalling()->negotiatePublisher();
        }
        co_return;
    }
    // A running share keeps its source: new options are ignored until it has been switched off.
    if (publication())
        co_return;
    // Stored before publishing because prepare() and capture() read the source from here.
    m_options = options;
    co_await publish(false);
}

void ScreenPublication::prepare()
{
    // capture() dereferences sourceId without a test of its own and relies on this one.
    if (!m_options.sourceId || m_options.sourceId->isEmpty())
        throw StateError(noSourceText());
    if (!m_screens)
        m_screens = std::shared_ptr<ScreenSources>(ScreenSources::forThisDesktop());
}

QCoro::Task<> ScreenPublication::open(bool)
{
    // The capture has to exist first: its output size sets the format, and its element feeds the
    // branch.
    co_await capture();
    m_format = screenFormat(m_room.options(), m_options, m_capture->outputSize());
    const quint32 ssrc = newSsrc();
    GstPad *sender = addSender(true, QStringLiteral("quillmere"), ssrc);
    VideoEncodeSettings encode;
    encode.bitrate = m_format.bitrate;
    encode.screenContent = true;
    m_branch = std::make_unique<VideoSender>(m_room.pipeline()->element(), m_capture->element(), m_format, encode,
                                             ssrc, sender);
    Pending<> started;
    started.timeoutAfter(firstFrameTimeout, [] { return StateError(startFailedText()); });
    // Connected before the source starts, so that an early first frame is not missed. The lambda's
    // copy settles the same wait that is awaited below, and the timeout fails it if no frame
    // comes.
    connect(m_branch.get(), &VideoSender::sourceStarted, this, [started]() mutable { started.resolve(); });
    if (!m_branch->startSource())
        throw StateError(startFailedText());
    co_await started;
}

QCoro::Task<> ScreenPublication::capture()
{
    // This object may be destroyed or the room's session may change while the capture is opening.
    // The guard, the session number and the shared pointer are therefore taken as locals, and no
    // member is touched after the wait until both have been checked.
    QPointer<ScreenPublication> self(this);
    const quint64 session = m_room.session();
    std::shared_ptr<ScreenSources> screens = m_screens;
    std::unique_ptr<ScreenCapture> capture = co_await screens->capture(*m_options.sourceId);
    if (!self || session != m_room.session())
        throw ConnectionFailure(closedText());
    // A source that ended before the signal is connected below would otherwise go unnoticed.
    if (capture->isEnded())
        throw StateError(lostText());
    m_capture = std::move(capture);
    // Queued: the capture is not destroyed inside its own signal.
    connect(m_capture.get(), &ScreenCapture::ended, this,
            [this, capture = m_capture.get()](const QString &notice) {
                if (m_capture.get() == capture) // not an earlier share's
                    ended(notice);
            },
            Qt::QueuedConnection);
}

void ScreenPublication::ended(const QString &notice)
{
    drop(false, notice);
    if (m_room.isConnected())
        m_room.signalling()->negotiatePublisher();
}

void ScreenPublication::describe(livekit::AddTrackRequest &add, bool) const
{
    add.set_name("screen");
    add.set_type(livekit::VIDEO);
    add.set_source(livekit::SCREEN_SHARE);
    describeVideo(add, m_format);
}

QString ScreenPublication::unconfirmedText() const
{
    return QStringLiteral("Сервер голосового зв’язку не підтвердив трансляцію екрана.");
}

QString ScreenPublication::refusedText() const
{
    return QStringLiteral("Сервер голосового зв’язку не дозволив трансляцію екрана.");
}

QString ScreenPublication::republishFailedText() const
{
    return QStringLiteral("Трансляцію екрана зупинено: після відновлення зв’язку її не вдалося продовжити.");
}

// A fresh share may not have its publication yet, so only the branch is required; a republished
// one needs both.
void ScreenPublication::checkOpen(bool fresh) const
{
    // The source ended meanwhile, and the share with it (already reported).
    if (!m_branch || (!fresh && !publication()))
        throw StateError(lostText());
}

MediaTrack *ScreenPublication::makeTrack(LkPublication *publication)
{
    return new LkLocalVideoTrack(publication);
}

void ScreenPublication::opened()
{
    // The cast relies on makeTrack() creating nothing but LkLocalVideoTrack.
    linkPreview(m_branch.get(), static_cast<LkLocalVideoTrack *>(track()));
}

void ScreenPublication::publishFailed(bool fresh)
{
    if (!fresh) {
        drop(true); // the reconnect decides about the publication
        return;
    }
    // Read before drop(), so that the answer does not depend on what drop() leaves behind.
    const bool announced = publication();
    drop(false);
    if (announced && m_room.isConnected())
        m_room.signalling()->negotiatePublisher();
}

void ScreenPublication::closeBranch()
{
    // The branch goes first because it uses the capture's element.
    m_branch.reset();
    if (m_capture) {
        // An ended() call already queued can still arrive after this, which is why its handler
        // compares the capture pointer.
        m_capture->disconnect(this);
        m_capture.release()->deleteLater(); // we may be inside its signal
    }
}

bool ScreenPublication::failed(const QString &sender)
{
    // Without a branch, or with another sender's name, the failure is left for the caller to place
    // elsewhere.
    if (!m_branch || m_branch->name() != sender)
        return false;
    if (isBusy()) {
        drop(false); // the switch under way fails with its own text
        return true;
    }
    drop(false, lostText());
    if (m_room.isConnected())
        m_room.signalling()->negotiatePublisher();
    return true;
}

} // namespace media::lk
