#include "room/LiveKitRoom.h"

#include "audio/RoomAudio.h"
#include "room/LiveKitObjects.h"
#include "rtc/ElementCheck.h"
#include "rtc/PeerConnection.h"
#include "rtc/RoomPipeline.h"
#include "rtc/SessionTexts.h"
#include "rtc/SignalSession.h"
#include "video/VideoReceive.h"
#include "video/VideoSend.h"

#include "api/Failures.h"

#include <QCoroTimer>

using namespace std::chrono_literals;

namespace media::lk {

namespace {

// LiveKit's own limit: the server gives up on a silent subscriber
// connection after about 15 s.
constexpr auto mediaConnectTimeout = 15s;
// ICE may come back by itself from "disconnected"; "failed" is final.
constexpr auto disconnectedGrace = 5s;

QString soundLostText()
{
    return QStringLiteral("Звукові пристрої перестали працювати, звук у дзвінку відновлюється.");
}

} // namespace

LiveKitRoom::LiveKitRoom(RoomOptions options, Settings settings, QObject *parent)
    : MediaRoom(parent), m_options(std::move(options)), m_settings(std::move(settings)), m_incoming(*this)
{
    m_outputId = m_options.audioOutput.deviceId ? m_options.audioOutput.deviceId : m_settings.outputId;
    RoomContext &context = *this;
    m_microphone = std::make_unique<MicrophonePublication>(
        context, m_options.microphone.deviceId ? m_options.microphone.deviceId : m_settings.inputId);
    m_camera = std::make_unique<CameraPublication>(context, m_settings.cameraId);
    m_screen = std::make_unique<ScreenPublication>(context, m_settings.screens);
    m_feed = std::make_unique<FeedPublication>(context);
    connect(m_microphone.get(), &MicrophonePublication::captureOpening, this, &LiveKitRoom::microphoneCaptureOpening);
    connect(m_microphone.get(), &MicrophonePublication::captureChanged, this, &LiveKitRoom::microphoneCaptureChanged);
    m_disconnectGrace.setSingleShot(true);
    m_disconnectGrace.setInterval(disconnectedGrace);
    connect(&m_disconnectGrace, &QTimer::timeout, this,
            [this] { connectionLost(QStringLiteral("media connection stayed disconnected")); });
    m_incoming.video().send = [this](const livekit::SignalRequest &request) {
        if (m_signal)
            m_signal->send(request);
    };
}

LiveKitRoom::~LiveKitRoom()
{
    // Gone without a goodbye: nothing is reported on the way out.
    blockSignals(true);
    endSession();
    dropPublications();
    m_audio.reset();
    m_pipeline.reset();
}

LocalParticipant *LiveKitRoom::localParticipant() const
{
    return m_local;
}

QList<Participant *> LiveKitRoom::remoteParticipants() const
{
    return m_incoming.participants();
}

QList<LocalPublication *> LiveKitRoom::publications() const
{
    return {m_microphone.get(), m_camera.get(), m_screen.get(), m_feed.get()};
}

void LiveKitRoom::dropPublications()
{
    for (LocalPublication *publication : publications())
        publication->drop(false);
}

// ---- Connection ------------------------------------------------------------------

QCoro::Task<> LiveKitRoom::connectToServer(QString url, QString token)
{
    QPointer<LiveKitRoom> self(this);
    if (m_disposed || m_state != ConnectionState::Disconnected)
        throw StateError(QStringLiteral("Ця голосова кімната вже використовується."));
    // A missing element must fail here, not as a hang halfway through.
    requireElements(m_settings.requiredElements);

    m_disconnectReason.clear();
    setState(ConnectionState::Connecting);
    std::exception_ptr failure;
    try {
        co_await startSession(url, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw ConnectionFailure(closedText());
    if (!failure && m_state != ConnectionState::Connecting)
        failure = std::make_exception_ptr(ConnectionFailure(closedText())); // left meanwhile
    if (failure) {
        if (m_state == ConnectionState::Connecting) {
            endSession();
            setState(ConnectionState::Disconnected);
        }
        std::rethrow_exception(failure);
    }
    setState(ConnectionState::Connected);
}

QCoro::Task<> LiveKitRoom::startSession(QString url, QString token)
{
    QPointer<LiveKitRoom> self(this);
    const quint64 session = m_session;
    auto stale = [&] { return !self || session != m_session; };
    m_url = url;
    m_token = token;

    JoinOptions join;
    join.autoSubscribe = m_settings.autoSubscribe;
    join.adaptiveStream = false; // no video yet; audio is never adapted
    join.clientVersion = m_settings.clientVersion;
    const QUrl address = signalUrl(url, join);

    m_signal = std::make_unique<SignalSession>();
    connect(m_signal.get(), &SignalSession::message, this, &LiveKitRoom::onSignal);
    connect(m_signal.get(), &SignalSession::lost, this, [this](const QString &reason) { connectionLost(reason); });
    connect(m_signal.get(), &SignalSession::subscriberOffer, &m_incoming, &IncomingTracks::offered);
    const livekit::JoinResponse joined = co_await m_signal->join(address, token);
    if (stale())
        throw ConnectionFailure(closedText());
    m_serverVersion = QString::fromStdString(joined.server_info().version());

    if (m_pipelineBroken) {
        m_audio.reset();
        m_pipeline.reset();
        m_pipelineBroken = false;
    }
    if (!m_pipeline)
        makePipeline();
    makePeers(joined);

    const livekit::ParticipantInfo &me = joined.participant();
    if (!m_local)
        m_local = new LkLocalParticipant(this, QString::fromStdString(me.identity()), this);
    m_local->setName(QString::fromStdString(me.name()));
    m_incoming.join(joined);

    m_subscriberUp = Pending<>();
    m_subscriberUp.timeoutAfter(mediaConnectTimeout, [] {
        return ConnectionFailure(QStringLiteral("Не вдалося встановити медіаз’єднання із сервером голосового зв’язку."));
    });
    // A token without subscribe rights makes the publisher the primary
    // connection; we have nothing to offer until the microphone is on.
    if (!joined.subscriber_primary())
        m_subscriberUp.resolve();
    Pending<> up = m_subscriberUp;
    m_signal->release(); // the first offer is among these
    co_await up;
    if (stale())
        throw ConnectionFailure(closedText());
}

void LiveKitRoom::makePeers(const livekit::JoinResponse &joined)
{
    const IceConfig ice = iceConfig(joined);
    m_subscriber = std::make_unique<PeerConnection>(PeerConnection::Role::Subscriber, m_pipeline->element(), ice);
    m_publisher = std::make_unique<PeerConnection>(PeerConnection::Role::Publisher, m_pipeline->element(), ice);
    m_subscriber->receivedVideoCodecs = videoCodecPreferences();
    m_subscriber->onIncomingPad = [this](GstPad *pad, const QString &mid, bool audio) {
        m_incoming.addStream(pad, mid, audio);
    };
    m_subscriber->onPadRemoved = [this](GstPad *pad) { m_incoming.removeStream(pad); };
    for (PeerConnection *peer : {m_subscriber.get(), m_publisher.get()})
        connect(peer, &PeerConnection::stateChanged, this, [this, peer] { onPeerState(peer); });
    m_signal->setPeers(m_subscriber.get(), m_publisher.get());
}

void LiveKitRoom::makePipeline()
{
    // Rebuilding after a failure, the sound server may still be on its way
    // back: wait for its devices (the attempt fails and is retried) rather
    // than settle for another backend.
    const bool rebuilding = m_state == ConnectionState::Reconnecting;
    auto pipeline = std::make_unique<RoomPipeline>();
    try {
        m_audio = std::make_unique<RoomAudio>(*pipeline, m_outputId, rebuilding);
    } catch (const StateError &) {
        // The chosen output may be the device that went away. The call goes
        // on through the system's default rather than ending.
        if (!rebuilding || !m_outputId)
            throw;
        m_audio = std::make_unique<RoomAudio>(*pipeline, std::nullopt, true);
        m_outputId.reset();
    }
    m_pipeline = std::move(pipeline);
    if (m_settings.traceOnsets)
        m_audio->traceOnsets();
    connect(m_pipeline.get(), &RoomPipeline::error, this, &LiveKitRoom::onPipelineError);
    connect(m_audio.get(), &RoomAudio::heard, &m_incoming, &IncomingTracks::heard);
    connect(m_audio.get(), &RoomAudio::microphoneChecked, this, &LiveKitRoom::microphoneChecked);
}

void LiveKitRoom::onPipelineError(const QStringList &owners, const QString &detail)
{
    // A camera or screen that fails ends its own stream, not the call.
    if (const QString sender = VideoSender::senderIn(owners); !sender.isEmpty())
        onVideoFailed(sender);
    else if (isCheckElement(owners)) // the settings page's check ends, the call goes on
        m_microphone->setCheck(std::nullopt);
    else if (RoomAudio::isSoundDevice(owners))
        onPipelineFailed(detail, soundLostText());
    else
        onPipelineFailed(detail);
}

void LiveKitRoom::onPipelineFailed(const QString &detail, const QString &notice)
{
    // A device element that fails (unplugged, or the sound server went away)
    // stops its part of the pipeline for good, and a stopped output stalls
    // the mixer behind it. The reconnect builds a new pipeline; further
    // errors of this one no longer matter.
    m_pipeline->disconnect(this);
    m_audio->disconnect(&m_incoming);
    m_pipelineBroken = true;
    connectionLost(QStringLiteral("audio pipeline: ") + detail, notice);
}

void LiveKitRoom::onVideoFailed(const QString &sender)
{
    if (!m_screen->failed(sender))
        m_camera->failed(sender);
}

void LiveKitRoom::endSession(bool leaving)
{
    ++m_session;
    m_disconnectGrace.stop();
    m_subscriberUp.fail(ConnectionFailure(closedText()));
    if (m_signal) {
        m_signal->disconnect(this);
        m_signal->disconnect(&m_incoming);
        m_signal->end(leaving);
        const QString refreshed = m_signal->refreshedToken();
        if (!refreshed.isEmpty())
            m_token = refreshed;
        // May be inside one of its own signals' callers further up.
        m_signal.release()->deleteLater();
    }
    m_incoming.clear();
    // The sending connection goes before what feeds it: until its encryption
    // is up, webrtcbin holds the threads of everything we send, and only
    // stopping the connection lets them go. Stopping a feed first would wait
    // for its thread for good.
    m_publisher.reset();
    for (LocalPublication *publication : publications())
        publication->drop(true);
    m_subscriber.reset();
}

QCoro::Task<> LiveKitRoom::disconnectFromServer()
{
    if (m_state == ConnectionState::Disconnected)
        co_return;
    endSession(true);
    closeRoom({});
}

void LiveKitRoom::closeRoom(const QString &reason)
{
    dropPublications();
    m_disconnectReason = reason;
    setState(ConnectionState::Disconnected);
    emitEvent(RoomEvent::Kind::Disconnected);
}

QCoro::Task<> LiveKitRoom::dispose()
{
    QPointer<LiveKitRoom> self(this);
    co_await disconnectFromServer();
    if (!self)
        co_return;
    m_audio.reset();
    m_pipeline.reset();
    m_disposed = true;
}

void LiveKitRoom::connectionLost(const QString &reason, const QString &notice)
{
    Q_UNUSED(reason) // kept for a debugger; the product logs nothing
    switch (m_state) {
    case ConnectionState::Connecting:
    case ConnectionState::Reconnecting:
        // The attempt under way fails and decides what comes next.
        m_subscriberUp.fail(ConnectionFailure(closedText()));
        if (m_signal)
            m_signal->interrupt();
        break;
    case ConnectionState::Connected:
        // Not from inside the callback that noticed: the reconnect tears
        // down what called us.
        setState(ConnectionState::Reconnecting);
        emitEvent(RoomEvent::Kind::Reconnecting, nullptr, nullptr, nullptr, notice);
        QMetaObject::invokeMethod(this, [this] { reconnect(); }, Qt::QueuedConnection);
        break;
    case ConnectionState::Disconnected:
        break;
    }
}

QCoro::Task<> LiveKitRoom::reconnect()
{
    QPointer<LiveKitRoom> self(this);
    QList<std::pair<LocalPublication *, bool>> wanted; // and whether muted
    for (LocalPublication *publication : publications()) {
        if (publication->wantsRepublish())
            wanted.append({publication, publication->isMuted()});
    }
    endSession();
    QString lastFailure;

    for (int attempt = 0;; ++attempt) {
        const auto delay = reconnectDelay(attempt);
        if (!delay)
            break;
        co_await QCoro::sleepFor(*delay);
        if (!self || m_state != ConnectionState::Reconnecting)
            co_return; // left meanwhile
        bool up = false;
        try {
            co_await startSession(m_url, m_token);
            up = true;
            lastFailure.clear();
        } catch (const StateError &e) {
            lastFailure = failureText(e); // our own side, such as no output device
        } catch (...) {
            lastFailure.clear();
        }
        if (!self || m_state != ConnectionState::Reconnecting)
            co_return;
        if (!up) {
            endSession();
            continue;
        }
        if (!co_await republish(wanted))
            co_return;
        setState(ConnectionState::Connected);
        emitEvent(RoomEvent::Kind::Reconnected);
        co_return;
    }
    closeRoom(lastFailure.isEmpty() ? QStringLiteral("Зв’язок із сервером голосового зв’язку втрачено.") : lastFailure);
}

QCoro::Task<bool> LiveKitRoom::republish(QList<std::pair<LocalPublication *, bool>> wanted)
{
    QPointer<LiveKitRoom> self(this);
    for (const auto &[publication, muted] : wanted) {
        if (!publication->wantsRepublish())
            continue; // ended meanwhile
        try {
            co_await publication->republish(muted);
        } catch (...) {
            // The call goes on without it: its button shows it off, and
            // a share that ends tells the user.
            if (!self)
                co_return false;
            publication->drop(false, publication->republishFailedText());
        }
        if (!self || m_state != ConnectionState::Reconnecting)
            co_return false;
    }
    co_return true;
}

void LiveKitRoom::leaveByServer(const livekit::LeaveRequest &leave)
{
    if (leave.action() != livekit::LeaveRequest::DISCONNECT) {
        connectionLost(QStringLiteral("server asked to reconnect"));
        return;
    }
    if (m_state == ConnectionState::Disconnected)
        return;
    if (m_state == ConnectionState::Connecting) {
        m_subscriberUp.fail(ConnectionFailure(leaveReasonText(leave.reason())));
        return;
    }
    endSession();
    closeRoom(leaveReasonText(leave.reason()));
}

void LiveKitRoom::setState(ConnectionState state)
{
    if (state == m_state)
        return;
    m_state = state;
    emitEvent(RoomEvent::Kind::ConnectionStateChanged);
    emit changed();
}

void LiveKitRoom::emitEvent(RoomEvent::Kind kind, Participant *participant, TrackPublication *publication,
                            MediaTrack *track, const QString &notice)
{
    RoomEvent e;
    e.notice = notice;
    e.kind = kind;
    e.participant = participant;
    e.publication = publication;
    e.track = track;
    emit event(e);
}

// ---- What the signalling session leaves to the room ---------------------------------

void LiveKitRoom::onSignal(const livekit::SignalResponse &response)
{
    switch (response.message_case()) {
    case livekit::SignalResponse::kUpdate:
        m_incoming.apply(response.update());
        break;
    case livekit::SignalResponse::kSpeakersChanged:
        m_incoming.apply(response.speakers_changed());
        break;
    case livekit::SignalResponse::kLeave: {
        const livekit::LeaveRequest leave = response.leave();
        QMetaObject::invokeMethod(this, [this, leave] { leaveByServer(leave); }, Qt::QueuedConnection);
        break;
    }
    case livekit::SignalResponse::kMute: {
        const QString sid = QString::fromStdString(response.mute().sid());
        for (LocalPublication *publication : publications()) {
            if (publication->applyServerMute(sid, response.mute().muted()))
                break;
        }
        break;
    }
    case livekit::SignalResponse::kSubscribedQualityUpdate:
        m_camera->applySubscribedQuality(response.subscribed_quality_update());
        break;
    case livekit::SignalResponse::kTrackUnpublished: {
        const QString sid = QString::fromStdString(response.track_unpublished().track_sid());
        for (LocalPublication *publication : publications())
            publication->applyServerUnpublish(sid);
        break;
    }
    default:
        break;
    }
}

void LiveKitRoom::onPeerState(PeerConnection *peer)
{
    switch (peer->state()) {
    case PeerConnection::State::Connected:
        if (peer == m_subscriber.get())
            m_subscriberUp.resolve();
        if ((!m_subscriber || m_subscriber->state() != PeerConnection::State::Disconnected)
            && (!m_publisher || m_publisher->state() != PeerConnection::State::Disconnected))
            m_disconnectGrace.stop();
        break;
    case PeerConnection::State::Disconnected:
        if (!m_disconnectGrace.isActive())
            m_disconnectGrace.start();
        break;
    case PeerConnection::State::Failed:
        connectionLost(QStringLiteral("media connection failed"));
        break;
    default:
        break;
    }
}

// ---- Devices and figures ------------------------------------------------------------

QCoro::Task<> LiveKitRoom::setAudioInput(AudioDevice device)
{
    m_microphone->setInput(device.id);
    co_return;
}

QCoro::Task<> LiveKitRoom::setAudioOutput(AudioDevice device)
{
    if (m_audio)
        m_audio->setOutputDevice(device.id);
    m_outputId = device.id;
    co_return;
}

const OnsetTrace *LiveKitRoom::onsets() const
{
    return m_audio ? m_audio->onsets() : nullptr;
}

QList<QPair<QString, double>> LiveKitRoom::latencyBudget() const
{
    return m_audio ? m_audio->latencyBudget(m_microphone->branch()) : QList<QPair<QString, double>>{};
}

std::optional<PlayoutTuner::Reading> LiveKitRoom::playout() const
{
    if (!m_audio)
        return std::nullopt;
    return m_audio->playout();
}

} // namespace media::lk
