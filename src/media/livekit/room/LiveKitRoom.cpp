#include "room/LiveKitRoom.h"

#include "rtc/ElementCheck.h"
#include "rtc/GstUtil.h"
#include "rtc/PeerConnection.h"
#include "video/VideoReceive.h"
#include "room/RoomShared.h"
#include "signal/SignalClient.h"

#include "api/Failures.h"
#include "platform/screens/ScreenCapture.h"

#include <QRandomGenerator>
#include <QCoroTimer>

using namespace std::chrono_literals;

namespace media::lk {

namespace {

// LiveKit's own limits: an offer is answered within seconds; the server
// gives up on a silent subscriber connection after about 15 s.
constexpr auto answerTimeout = 15s;
constexpr auto mediaConnectTimeout = 15s;
// ICE may come back by itself from "disconnected"; "failed" is final.
constexpr auto disconnectedGrace = 5s;

QString soundLostText()
{
    return QStringLiteral("Звукові пристрої перестали працювати, звук у дзвінку відновлюється.");
}

TrackSource sourceOf(livekit::TrackSource source)
{
    switch (source) {
    case livekit::MICROPHONE:
        return TrackSource::Microphone;
    case livekit::CAMERA:
        return TrackSource::Camera;
    case livekit::SCREEN_SHARE:
        return TrackSource::ScreenShare;
    case livekit::SCREEN_SHARE_AUDIO:
        return TrackSource::ScreenShareAudio;
    default:
        return TrackSource::Unknown;
    }
}

} // namespace

LiveKitRoom::LiveKitRoom(RoomOptions options, Settings settings, QObject *parent)
    : MediaRoom(parent), m_options(std::move(options)), m_settings(std::move(settings))
{
    m_inputId = m_options.microphone.deviceId ? m_options.microphone.deviceId : m_settings.inputId;
    m_outputId = m_options.audioOutput.deviceId ? m_options.audioOutput.deviceId : m_settings.outputId;
    m_disconnectGrace.setSingleShot(true);
    m_disconnectGrace.setInterval(disconnectedGrace);
    connect(&m_disconnectGrace, &QTimer::timeout, this,
            [this] { connectionLost(QStringLiteral("media connection stayed disconnected")); });
    connect(&m_heard, &HeardSpeakers::heardChanged, this, &LiveKitRoom::onHeardChanged);
    m_video.send = [this](const livekit::SignalRequest &request) {
        if (m_signal)
            m_signal->send(request);
    };
}

LiveKitRoom::~LiveKitRoom()
{
    // Gone without a goodbye: nothing is reported on the way out.
    blockSignals(true);
    if (m_signal)
        m_signal->close();
    endSession();
    dropMicrophone(false);
    dropCamera(false);
    dropScreen();
    dropFeed(false);
    m_audio.reset();
    m_pipeline.reset();
}

QList<Participant *> LiveKitRoom::remoteParticipants() const
{
    return {m_remotes.begin(), m_remotes.end()};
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

    m_signal = std::make_unique<SignalClient>();
    connect(m_signal.get(), &SignalClient::message, this, &LiveKitRoom::onSignal);
    connect(m_signal.get(), &SignalClient::lost, this,
            [this] { connectionLost(QStringLiteral("signalling connection lost")); });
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
    const IceConfig ice = iceConfig(joined);
    m_subscriber = std::make_unique<PeerConnection>(PeerConnection::Role::Subscriber, m_pipeline->element(), ice);
    m_publisher = std::make_unique<PeerConnection>(PeerConnection::Role::Publisher, m_pipeline->element(), ice);
    m_subscriber->receivedVideoCodecs = videoCodecPreferences();
    m_subscriber->onIncomingPad = [this](GstPad *pad, const QString &mid, bool audio) { onIncomingPad(pad, mid, audio); };
    m_subscriber->onPadRemoved = [this](GstPad *pad) { onPadRemoved(pad); };
    for (PeerConnection *peer : {m_subscriber.get(), m_publisher.get()}) {
        const auto target = peer == m_subscriber.get() ? livekit::SUBSCRIBER : livekit::PUBLISHER;
        connect(peer, &PeerConnection::localCandidate, this,
                [this, target](const IceCandidate &candidate) { sendCandidate(candidate, target); });
        connect(peer, &PeerConnection::stateChanged, this, [this, peer] { onPeerState(peer); });
    }

    const livekit::ParticipantInfo &me = joined.participant();
    if (!m_local)
        m_local = new LkLocalParticipant(this, QString::fromStdString(me.identity()), this);
    m_local->setName(QString::fromStdString(me.name()));
    applyRoster(m_roster.reset(joined));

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
    connect(m_audio.get(), &RoomAudio::heard, this, &LiveKitRoom::onHeard);
}

void LiveKitRoom::onPipelineError(const QStringList &owners, const QString &detail)
{
    // A camera or screen that fails ends its own stream, not the call.
    if (const QString sender = VideoSender::senderIn(owners); !sender.isEmpty())
        onVideoFailed(sender, detail);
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
    if (m_pipeline)
        m_pipeline->disconnect(this);
    if (m_audio)
        m_audio->disconnect(this);
    m_pipelineBroken = true;
    connectionLost(QStringLiteral("audio pipeline: ") + detail, notice);
}

void LiveKitRoom::endSession()
{
    ++m_session;
    m_disconnectGrace.stop();
    m_subscriberUp.fail(ConnectionFailure(closedText()));
    if (m_publisherAnswer)
        m_publisherAnswer->fail(ConnectionFailure(closedText()));
    m_publisherAnswer.reset();
    for (auto pending : std::as_const(m_pendingTracks))
        pending.fail(ConnectionFailure(closedText()));
    m_pendingTracks.clear();
    m_offers.clear();
    m_answering = false;
    m_subscriberAnswered = false;
    m_publisherOffered = false;
    m_heldSubscriberCandidates.clear();
    m_heldPublisherCandidates.clear();
    m_negotiating = false;
    m_renegotiate = false;
    m_midTracks.clear();

    if (m_signal) {
        const QString refreshed = m_signal->refreshedToken();
        if (!refreshed.isEmpty())
            m_token = refreshed;
        m_signal->disconnect(this);
        m_signal->close();
        // May be inside one of its own signals' callers further up.
        m_signal.release()->deleteLater();
    }

    applyRoster(m_roster.clear());
    m_heard.clear();
    m_video.clear();
    for (auto it = m_incoming.begin(); it != m_incoming.end(); ++it) {
        if (m_audio)
            m_audio->removeRemoteAudio(it->audio);
    }
    m_incoming.clear();
    // The sending connection goes before what feeds it: until its encryption
    // is up, webrtcbin holds the threads of everything we send, and only
    // stopping the connection lets them go. Stopping a feed first would wait
    // for its thread for good.
    m_publisher.reset();
    dropMicrophone(true);
    dropCamera(true);
    releaseScreen();
    dropFeed(true);
    m_subscriber.reset();
}

QCoro::Task<> LiveKitRoom::disconnectFromServer()
{
    if (m_state == ConnectionState::Disconnected)
        co_return;
    if (m_signal)
        m_signal->leave();
    endSession();
    dropMicrophone(false);
    dropCamera(false);
    dropScreen();
    dropFeed(false);
    m_disconnectReason.clear();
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
        if (m_publisherAnswer)
            m_publisherAnswer->fail(ConnectionFailure(closedText()));
        break;
    case ConnectionState::Connected:
        // Not from inside the callback that noticed: the reconnect tears
        // down what called us.
        setState(ConnectionState::Reconnecting);
        emitEvent(RoomEvent::Kind::Reconnecting, nullptr, nullptr, nullptr, notice);
        QMetaObject::invokeMethod(this, [this, reason] { reconnect(reason); }, Qt::QueuedConnection);
        break;
    case ConnectionState::Disconnected:
        break;
    }
}

QCoro::Task<> LiveKitRoom::reconnect(QString)
{
    QPointer<LiveKitRoom> self(this);
    const bool hadMicrophone = m_microphone.publication;
    const bool microphoneMuted = hadMicrophone && m_microphone.publication->isMuted();
    const AudioCaptureOptions microphoneOptions = m_microphone.options;
    const bool hadCamera = m_camera.publication;
    const bool cameraMuted = hadCamera && m_camera.publication->isMuted();
    const std::optional<ScreenShareCaptureOptions> screen =
        m_screen.publication ? std::optional(m_screen.options) : std::nullopt;
    const std::optional<AudioFeed> feed = m_feed.spec;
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
        if (hadMicrophone) {
            try {
                co_await publishMicrophone(microphoneOptions, microphoneMuted);
            } catch (...) {
                // The call goes on without it; the button shows it off.
                if (!self)
                    co_return;
                dropMicrophone(false);
            }
            if (!self || m_state != ConnectionState::Reconnecting)
                co_return;
        }
        if (hadCamera) {
            try {
                co_await publishCamera(cameraMuted);
            } catch (...) {
                if (!self)
                    co_return;
                dropCamera(false);
            }
            if (!self || m_state != ConnectionState::Reconnecting)
                co_return;
        }
        if (screen && m_screen.publication) {
            try {
                co_await publishScreen(*screen);
            } catch (...) {
                if (!self)
                    co_return;
                // The window may have closed meanwhile: the call goes on
                // without the share, and the user is told.
                if (m_screen.publication)
                    dropScreen(QStringLiteral("Трансляцію екрана зупинено: після відновлення зв’язку її не вдалося продовжити."));
            }
            if (!self || m_state != ConnectionState::Reconnecting)
                co_return;
        }
        if (feed) {
            try {
                co_await publishFeed(*feed);
            } catch (...) {
                if (!self)
                    co_return;
                dropFeed(false);
            }
            if (!self || m_state != ConnectionState::Reconnecting)
                co_return;
        }
        setState(ConnectionState::Connected);
        emitEvent(RoomEvent::Kind::Reconnected);
        co_return;
    }
    dropMicrophone(false);
    dropCamera(false);
    dropScreen();
    dropFeed(false);
    m_disconnectReason = lastFailure.isEmpty() ? QStringLiteral("Зв’язок із сервером голосового зв’язку втрачено.")
                                               : lastFailure;
    setState(ConnectionState::Disconnected);
    emitEvent(RoomEvent::Kind::Disconnected);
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

// ---- Signalling -------------------------------------------------------------------

void LiveKitRoom::onSignal(const livekit::SignalResponse &response)
{
    switch (response.message_case()) {
    case livekit::SignalResponse::kOffer:
        m_offers.append(response.offer());
        if (!m_answering)
            answerOffers();
        break;
    case livekit::SignalResponse::kAnswer:
        if (m_publisherAnswer)
            m_publisherAnswer->resolve(QString::fromStdString(response.answer().sdp()));
        break;
    case livekit::SignalResponse::kTrickle: {
        const auto candidate = parseCandidateInit(QString::fromStdString(response.trickle().candidateinit()));
        PeerConnection *peer =
            response.trickle().target() == livekit::SUBSCRIBER ? m_subscriber.get() : m_publisher.get();
        if (candidate && peer)
            peer->addRemoteCandidate(*candidate);
        break;
    }
    case livekit::SignalResponse::kUpdate:
        for (const livekit::ParticipantInfo &info : response.update().participants()) {
            if (m_local && QString::fromStdString(info.identity()) == m_local->identity()
                && info.sid() == m_roster.local().sid.toStdString())
                m_local->setName(QString::fromStdString(info.name()));
        }
        applyRoster(m_roster.apply(response.update()));
        break;
    case livekit::SignalResponse::kTrackPublished: {
        const QString cid = QString::fromStdString(response.track_published().cid());
        if (m_pendingTracks.contains(cid))
            m_pendingTracks.take(cid).resolve(response.track_published().track());
        break;
    }
    case livekit::SignalResponse::kLeave: {
        const livekit::LeaveRequest leave = response.leave();
        QMetaObject::invokeMethod(
            this,
            [this, leave] {
                if (leave.action() != livekit::LeaveRequest::DISCONNECT) {
                    connectionLost(QStringLiteral("server asked to reconnect"));
                    return;
                }
                if (m_state == ConnectionState::Disconnected)
                    return;
                const bool connecting = m_state == ConnectionState::Connecting;
                if (connecting) {
                    m_subscriberUp.fail(ConnectionFailure(leaveReasonText(leave.reason())));
                    return;
                }
                endSession();
                dropMicrophone(false);
                dropCamera(false);
                dropScreen();
                m_disconnectReason = leaveReasonText(leave.reason());
                setState(ConnectionState::Disconnected);
                emitEvent(RoomEvent::Kind::Disconnected);
            },
            Qt::QueuedConnection);
        break;
    }
    case livekit::SignalResponse::kMute:
        applyServerMute(QString::fromStdString(response.mute().sid()), response.mute().muted());
        break;
    case livekit::SignalResponse::kSpeakersChanged:
        applyRoster(m_roster.apply(response.speakers_changed()));
        break;
    case livekit::SignalResponse::kSubscribedQualityUpdate:
        applySubscribedQuality(response.subscribed_quality_update());
        break;
    case livekit::SignalResponse::kTrackUnpublished:
        if (m_screen.publication
            && m_screen.publication->sid() == QString::fromStdString(response.track_unpublished().track_sid())) {
            dropScreen();
            negotiatePublisher();
        }
        if (m_camera.publication
            && m_camera.publication->sid() == QString::fromStdString(response.track_unpublished().track_sid())) {
            dropCamera(false);
            negotiatePublisher();
            emit changed();
        }
        if (m_microphone.publication
            && m_microphone.publication->sid() == QString::fromStdString(response.track_unpublished().track_sid())) {
            dropMicrophone(false);
            negotiatePublisher();
            emit changed();
        }
        break;
    case livekit::SignalResponse::kRequestResponse: {
        const livekit::RequestResponse &answer = response.request_response();
        if (answer.reason() != livekit::RequestResponse::OK && answer.has_add_track()) {
            const QString cid = QString::fromStdString(answer.add_track().cid());
            if (m_pendingTracks.contains(cid))
                m_pendingTracks.take(cid).fail(
                    StateError(cid == m_camera.cid
                                   ? QStringLiteral("Сервер голосового зв’язку не дозволив увімкнути камеру.")
                                   : QStringLiteral("Сервер голосового зв’язку не дозволив увімкнути мікрофон.")));
        }
        break;
    }
    default:
        break;
    }
}

QCoro::Task<> LiveKitRoom::answerOffers()
{
    // The server sends its next offer only after our answer, but we answer
    // strictly in order all the same.
    QPointer<LiveKitRoom> self(this);
    const quint64 session = m_session;
    m_answering = true;
    while (!m_offers.isEmpty()) {
        const livekit::SessionDescription offer = m_offers.takeFirst();
        m_midTracks = trackIdsByMid(offer);
        attachOfferedVideo();
        QString answer;
        bool failed = false;
        try {
            answer = co_await m_subscriber->answer(QString::fromStdString(offer.sdp()));
        } catch (...) {
            failed = true;
        }
        if (!self || session != m_session)
            co_return;
        if (failed) {
            m_answering = false;
            connectionLost(QStringLiteral("could not answer the subscriber offer"));
            co_return;
        }
        livekit::SignalRequest request;
        request.mutable_answer()->set_type("answer");
        request.mutable_answer()->set_sdp(answer.toStdString());
        request.mutable_answer()->set_id(offer.id());
        m_signal->send(request);
        if (!m_subscriberAnswered) {
            m_subscriberAnswered = true;
            for (const IceCandidate &candidate : std::exchange(m_heldSubscriberCandidates, {}))
                sendCandidate(candidate, livekit::SUBSCRIBER);
        }
    }
    m_answering = false;
}

QCoro::Task<> LiveKitRoom::negotiatePublisher()
{
    if (m_negotiating) {
        m_renegotiate = true; // the running negotiation goes round again
        co_return;
    }
    QPointer<LiveKitRoom> self(this);
    const quint64 session = m_session;
    auto stale = [&] { return !self || session != m_session; };
    m_negotiating = true;
    std::exception_ptr failure;
    try {
        do {
            m_renegotiate = false;
            const QString offer = co_await m_publisher->offer();
            if (stale())
                throw ConnectionFailure(closedText());
            Pending<QString> answer;
            answer.timeoutAfter(answerTimeout, [] {
                return ConnectionFailure(QStringLiteral("Сервер голосового зв’язку не відповів вчасно."));
            });
            m_publisherAnswer = answer;
            livekit::SignalRequest request;
            request.mutable_offer()->set_type("offer");
            request.mutable_offer()->set_sdp(offer.toStdString());
            request.mutable_offer()->set_id(++m_offerId);
            m_signal->send(request);
            if (!m_publisherOffered) {
                m_publisherOffered = true;
                for (const IceCandidate &candidate : std::exchange(m_heldPublisherCandidates, {}))
                    sendCandidate(candidate, livekit::PUBLISHER);
            }
            const QString sdp = co_await answer;
            if (stale())
                throw ConnectionFailure(closedText());
            m_publisherAnswer.reset();
            co_await m_publisher->acceptAnswer(sdp);
            if (stale())
                throw ConnectionFailure(closedText());
        } while (m_renegotiate);
    } catch (...) {
        failure = std::current_exception();
    }
    if (stale())
        std::rethrow_exception(failure ? failure : std::make_exception_ptr(ConnectionFailure(closedText())));
    m_negotiating = false;
    if (failure)
        std::rethrow_exception(failure);
}

void LiveKitRoom::sendCandidate(const IceCandidate &candidate, livekit::SignalTarget target)
{
    // Held until our description has gone out, so the server never sees a
    // candidate for a description it does not have yet.
    if (target == livekit::SUBSCRIBER && !m_subscriberAnswered) {
        m_heldSubscriberCandidates.append(candidate);
        return;
    }
    if (target == livekit::PUBLISHER && !m_publisherOffered) {
        m_heldPublisherCandidates.append(candidate);
        return;
    }
    if (!m_signal)
        return;
    livekit::SignalRequest request;
    request.mutable_trickle()->set_candidateinit(candidateInitJson(candidate).toStdString());
    request.mutable_trickle()->set_target(target);
    m_signal->send(request);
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

// ---- Participants and received tracks ---------------------------------------------

LkRemoteParticipant *LiveKitRoom::remote(const QString &identity) const
{
    for (LkRemoteParticipant *p : m_remotes) {
        if (p->identity() == identity)
            return p;
    }
    return nullptr;
}

void LiveKitRoom::applyRoster(const QList<RosterEvent> &events)
{
    bool speakers = false;
    for (const RosterEvent &e : events) {
        const ParticipantState *state = m_roster.remote(e.identity);
        LkRemoteParticipant *participant = remote(e.identity);
        switch (e.kind) {
        case RosterEvent::Kind::Joined:
            participant = new LkRemoteParticipant(e.identity, this);
            participant->setName(state ? state->name : QString());
            m_remotes.append(participant);
            emitEvent(RoomEvent::Kind::ParticipantConnected, participant);
            break;
        case RosterEvent::Kind::Left:
            if (participant) {
                m_remotes.removeOne(participant);
                emitEvent(RoomEvent::Kind::ParticipantDisconnected, participant);
                participant->deleteLater();
            }
            break;
        case RosterEvent::Kind::NameChanged:
            if (participant && state) {
                participant->setName(state->name);
                emitEvent(RoomEvent::Kind::ParticipantNameChanged, participant);
            }
            break;
        case RosterEvent::Kind::TrackPublished:
            if (participant && state) {
                // Not there when a later change in the same update took it away.
                const RemoteTrackState *track = state->track(e.trackSid);
                if (!track || participant->publicationBySid(e.trackSid))
                    break;
                auto *publication = new LkPublication(e.trackSid, sourceOf(track->source),
                                                      track->type == livekit::VIDEO ? TrackKind::Video : TrackKind::Audio,
                                                      track->muted, participant);
                participant->addPublication(publication);
                emitEvent(RoomEvent::Kind::TrackPublished, participant, publication);
                attachTrack(participant, publication);
            }
            break;
        case RosterEvent::Kind::TrackUnpublished:
            if (participant) {
                if (LkPublication *publication = participant->publicationBySid(e.trackSid)) {
                    detachTrack(publication);
                    participant->removePublication(publication);
                    emitEvent(RoomEvent::Kind::TrackUnpublished, participant, publication);
                    publication->deleteLater();
                }
            }
            break;
        case RosterEvent::Kind::TrackMuted:
        case RosterEvent::Kind::TrackUnmuted:
            if (participant) {
                if (LkPublication *publication = participant->publicationBySid(e.trackSid)) {
                    const bool muted = e.kind == RosterEvent::Kind::TrackMuted;
                    publication->setMuted(muted);
                    emitEvent(muted ? RoomEvent::Kind::TrackMuted : RoomEvent::Kind::TrackUnmuted, participant,
                              publication, publication->track());
                }
            }
            break;
        case RosterEvent::Kind::SpeakingChanged:
            speakers = true;
            if (m_local && e.identity == m_local->identity())
                m_local->setSpeaking(m_roster.local().speaking);
            else if (participant && state)
                participant->setServerSpeaking(state->speaking);
            break;
        }
    }
    if (speakers)
        emitEvent(RoomEvent::Kind::ActiveSpeakersChanged);
    if (!events.isEmpty())
        emit changed();
}

void LiveKitRoom::onIncomingPad(GstPad *pad, const QString &mid, bool audio)
{
    if (!m_audio)
        return;
    Incoming incoming;
    incoming.trackSid = m_midTracks.value(mid);
    try {
        incoming.audio = audio ? m_audio->addRemoteAudio(pad) : nullptr;
    } catch (const std::exception &) {
        incoming.audio = nullptr;
    }
    if (!audio)
        incoming.video = m_video.addStream(pad, incoming.trackSid, m_pipeline->element());
    // Whatever we do not play is still consumed (video in a codec we
    // cannot decode, say): an unlinked pad would stop webrtcbin's stream.
    if (!incoming.audio && !incoming.video)
        incoming.audio = m_audio->discard(pad);
    m_incoming.insert(pad, incoming);

    if (const ParticipantState *publisher = m_roster.publisherOf(incoming.trackSid)) {
        if (LkRemoteParticipant *participant = remote(publisher->identity)) {
            if (LkPublication *publication = participant->publicationBySid(incoming.trackSid))
                attachTrack(participant, publication);
        }
    }
}

void LiveKitRoom::onHeard(quint64 audioId, double rmsDb)
{
    for (const Incoming &incoming : std::as_const(m_incoming)) {
        if (RoomAudio::idOf(incoming.audio) != audioId)
            continue;
        if (const ParticipantState *publisher = m_roster.publisherOf(incoming.trackSid))
            m_heard.level(publisher->identity, rmsDb);
        return;
    }
}

void LiveKitRoom::onHeardChanged(const QString &identity, bool speaking)
{
    LkRemoteParticipant *participant = remote(identity);
    if (participant && participant->setHeardSpeaking(speaking)) {
        emitEvent(RoomEvent::Kind::ActiveSpeakersChanged);
        emit changed();
    }
}

void LiveKitRoom::onPadRemoved(GstPad *pad)
{
    const auto it = m_incoming.find(pad);
    if (it == m_incoming.end())
        return;
    const Incoming incoming = *it;
    m_incoming.erase(it);
    // A video track stays with its publication; only this stream ends.
    if (incoming.video) {
        m_video.removeStream(pad);
        return;
    }
    for (LkRemoteParticipant *participant : std::as_const(m_remotes)) {
        if (LkPublication *publication = participant->publicationBySid(incoming.trackSid))
            detachTrack(publication);
    }
    m_audio->removeRemoteAudio(incoming.audio);
}

void LiveKitRoom::attachTrack(LkRemoteParticipant *participant, LkPublication *publication)
{
    if (publication->track())
        return;
    MediaTrack *track = nullptr;
    if (publication->kind() == TrackKind::Video) {
        // Subscribed once the server offers it to us. Its stream starts
        // only later, and only once a view asks for it.
        const auto offered = std::find(m_midTracks.cbegin(), m_midTracks.cend(), publication->sid());
        if (offered == m_midTracks.cend())
            return;
        track = m_video.makeTrack(publication->sid(), publication);
    } else {
        bool playing = false;
        for (const Incoming &incoming : std::as_const(m_incoming)) {
            if (incoming.trackSid == publication->sid() && m_audio->isPlayable(incoming.audio))
                playing = true;
        }
        if (!playing)
            return;
        track = new LkRemoteAudioTrack(this, publication->sid(), publication);
    }
    publication->setTrack(track);
    emitEvent(RoomEvent::Kind::TrackSubscribed, participant, publication, track);
    emit changed();
}

void LiveKitRoom::attachOfferedVideo()
{
    for (LkRemoteParticipant *participant : std::as_const(m_remotes)) {
        for (TrackPublication *publication : participant->publications()) {
            if (publication->kind() == TrackKind::Video)
                attachTrack(participant, static_cast<LkPublication *>(publication));
        }
    }
}

void LiveKitRoom::detachTrack(LkPublication *publication)
{
    MediaTrack *track = publication->track();
    if (!track)
        return;
    publication->setTrack(nullptr);
    emitEvent(RoomEvent::Kind::TrackUnsubscribed, qobject_cast<Participant *>(publication->parent()), publication, track);
    track->deleteLater();
    emit changed();
}

void LiveKitRoom::applyRemoteAudio(const QString &trackSid, double volume, bool enabled)
{
    for (const Incoming &incoming : std::as_const(m_incoming)) {
        if (incoming.trackSid == trackSid && m_audio->isPlayable(incoming.audio)) {
            m_audio->setVolume(incoming.audio, volume);
            m_audio->setMuted(incoming.audio, !enabled);
        }
    }
}

// ---- Devices --------------------------------------------------------------------------

QCoro::Task<> LiveKitRoom::setAudioInput(AudioDevice device)
{
    m_inputId = device.id;
    if (m_microphone.branch && m_microphone.options.deviceId != device.id) {
        AudioCaptureOptions options = m_microphone.options;
        options.deviceId = device.id;
        co_await restartMicrophone(options);
    }
}

QCoro::Task<> LiveKitRoom::setAudioOutput(AudioDevice device)
{
    if (m_audio)
        m_audio->setOutputDevice(device.id);
    m_outputId = device.id;
    co_return;
}

// ---- The microphone ---------------------------------------------------------------

CaptureSettings LiveKitRoom::captureSettings(const AudioCaptureOptions &options) const
{
    CaptureSettings capture;
    capture.deviceId = options.deviceId ? options.deviceId : m_inputId;
    capture.noiseSuppression = options.noiseSuppression;
    capture.echoCancellation = options.echoCancellation;
    capture.autoGainControl = options.autoGainControl;
    capture.highPassFilter = options.highPassFilter;
    return capture;
}

QCoro::Task<> LiveKitRoom::setMicrophone(bool enabled, std::optional<AudioCaptureOptions> options)
{
    if (m_state != ConnectionState::Connected)
        throw StateError(notConnectedText());
    if (LkPublication *publication = m_microphone.publication) {
        const bool muted = !enabled;
        if (m_microphone.branch)
            m_audio->setMuted(m_microphone.branch, muted);
        if (publication->isMuted() != muted) {
            livekit::SignalRequest request;
            request.mutable_mute()->set_sid(publication->sid().toStdString());
            request.mutable_mute()->set_muted(muted);
            m_signal->send(request);
            publication->setMuted(muted);
            emitEvent(muted ? RoomEvent::Kind::TrackMuted : RoomEvent::Kind::TrackUnmuted, m_local, publication,
                      publication->track());
            emit changed();
        }
        co_return;
    }
    if (!enabled)
        co_return;
    co_await publishMicrophone(options.value_or(m_options.microphone), false);
}

QCoro::Task<> LiveKitRoom::publishMicrophone(AudioCaptureOptions options, bool muted)
{
    QPointer<LiveKitRoom> self(this);
    const quint64 session = m_session;
    auto stale = [&] { return !self || session != m_session; };

    const quint32 ssrc = QRandomGenerator::global()->bounded(1u, 0xffffffffu);
    const PeerConnection::Sender sender = m_publisher->addAudioSender(ssrc, QStringLiteral("quillmere"));
    EncodeSettings encode;
    encode.bitrate = m_options.audioPublish.maxBitrate > 0 ? qMin(m_options.audioPublish.maxBitrate, 64000) : 32000;
    encode.dtx = m_options.audioPublish.dtx;
    try {
        m_microphone.branch = m_audio->addMicrophone(captureSettings(options), encode, ssrc, sender.pad);
    } catch (...) {
        m_publisher->removeSender(sender.pad);
        throw;
    }
    m_microphone.sender = sender.pad;
    m_microphone.options = options;
    m_audio->setMuted(m_microphone.branch, muted);
    m_audio->setVolume(m_microphone.branch, m_microphone.volume);
    const bool fresh = !m_microphone.publication;

    std::exception_ptr failure;
    try {
        livekit::SignalRequest request;
        livekit::AddTrackRequest *add = request.mutable_add_track();
        add->set_cid(sender.cid.toStdString());
        add->set_name("microphone");
        add->set_type(livekit::AUDIO);
        add->set_source(livekit::MICROPHONE);
        add->set_muted(muted);
        // We send plain Opus; LiveKit must not expect RED from us.
        add->set_disable_red(true);
        if (!encode.dtx)
            add->add_audio_features(livekit::TF_NO_DTX);
        if (options.echoCancellation)
            add->add_audio_features(livekit::TF_ECHO_CANCELLATION);
        if (options.noiseSuppression)
            add->add_audio_features(livekit::TF_NOISE_SUPPRESSION);
        if (options.autoGainControl)
            add->add_audio_features(livekit::TF_AUTO_GAIN_CONTROL);
        Pending<livekit::TrackInfo> published;
        published.timeoutAfter(trackPublishedTimeout, [] {
            return StateError(QStringLiteral("Сервер голосового зв’язку не підтвердив увімкнення мікрофона."));
        });
        m_pendingTracks.insert(sender.cid, published);
        m_signal->send(request);
        const livekit::TrackInfo info = co_await published;
        if (stale())
            throw ConnectionFailure(closedText());

        const QString sid = QString::fromStdString(info.sid());
        if (fresh) {
            auto *publication = new LkPublication(sid, TrackSource::Microphone, TrackKind::Audio, muted, m_local);
            auto *track = new LkLocalAudioTrack(this, publication);
            publication->setTrack(track);
            m_microphone.publication = publication;
            m_microphone.track = track;
            m_local->addPublication(publication);
        } else {
            m_microphone.publication->setSid(sid);
            m_microphone.publication->setMuted(muted);
        }
        co_await negotiatePublisher();
        if (stale())
            throw ConnectionFailure(closedText());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!stale())
            dropMicrophone(!fresh);
        std::rethrow_exception(failure);
    }
    emitEvent(RoomEvent::Kind::LocalTrackPublished, m_local, m_microphone.publication, m_microphone.track);
    emit changed();
}

void LiveKitRoom::dropMicrophone(bool keepPublication)
{
    // webrtcbin's side first: it may be holding the encoder's thread (see
    // removeSender), which could not stop otherwise.
    if (m_microphone.sender && m_publisher)
        m_publisher->removeSender(m_microphone.sender);
    m_microphone.sender = nullptr;
    if (m_microphone.branch && m_audio)
        m_audio->removeMicrophone(m_microphone.branch);
    m_microphone.branch = nullptr;
    if (keepPublication || !m_microphone.publication)
        return;
    LkPublication *publication = m_microphone.publication;
    MediaTrack *track = m_microphone.track;
    m_microphone.publication = nullptr;
    m_microphone.track = nullptr;
    if (m_local)
        m_local->removePublication(publication);
    emitEvent(RoomEvent::Kind::LocalTrackUnpublished, m_local, publication, track);
    publication->deleteLater();
    emit changed();
}

void LiveKitRoom::applyServerMute(const QString &trackSid, bool muted)
{
    if (applyServerCameraMute(trackSid, muted))
        return;
    LkPublication *publication = m_microphone.publication;
    if (!publication || publication->sid() != trackSid || publication->isMuted() == muted)
        return;
    if (!muted) {
        // The server may silence us but never open a microphone the user
        // closed. It has marked the track unmuted already: put that right.
        livekit::SignalRequest request;
        request.mutable_mute()->set_sid(trackSid.toStdString());
        request.mutable_mute()->set_muted(true);
        m_signal->send(request);
        return;
    }
    if (m_microphone.branch)
        m_audio->setMuted(m_microphone.branch, muted);
    publication->setMuted(muted);
    // The server expects the change confirmed.
    livekit::SignalRequest request;
    request.mutable_mute()->set_sid(trackSid.toStdString());
    request.mutable_mute()->set_muted(muted);
    m_signal->send(request);
    emitEvent(muted ? RoomEvent::Kind::TrackMuted : RoomEvent::Kind::TrackUnmuted, m_local, publication, publication->track());
    emit changed();
}

void LiveKitRoom::setMicrophoneVolume(double volume)
{
    m_microphone.volume = qBound(0.0, volume, 1.0);
    if (m_microphone.branch)
        m_audio->setVolume(m_microphone.branch, m_microphone.volume);
}

std::optional<AudioCaptureOptions> LiveKitRoom::microphoneCapture() const
{
    if (!m_microphone.publication)
        return std::nullopt;
    return m_microphone.options;
}

QCoro::Task<> LiveKitRoom::restartMicrophone(AudioCaptureOptions options)
{
    if (m_microphone.branch)
        m_audio->restartMicrophone(m_microphone.branch, captureSettings(options));
    m_microphone.options = options;
    co_return;
}


const OnsetTrace *LiveKitRoom::onsets() const
{
    return m_audio ? m_audio->onsets() : nullptr;
}

QList<QPair<QString, double>> LiveKitRoom::latencyBudget() const
{
    return m_audio ? m_audio->latencyBudget(m_microphone.branch) : QList<QPair<QString, double>>{};
}

std::optional<PlayoutTuner::Reading> LiveKitRoom::playout() const
{
    if (!m_audio)
        return std::nullopt;
    return m_audio->playout();
}

} // namespace media::lk
