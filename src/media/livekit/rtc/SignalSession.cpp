/*
 * Turns the server's signalling messages into the set-up of two peer connections, and their
 * answers, offers and candidates into requests. Incoming messages all enter through one switch,
 * which queues offers for a coroutine that answers them, or completes a result on which another
 * coroutine is suspended; what it doesn't recognise is emitted onward. The coroutines share the
 * `m_ended` flag and check it after each suspension, because the session can end or be destroyed
 * while they wait. Peers must be set before messages are released, since an offer is answered only
 * when a subscriber exists.
 */
#include "rtc/SignalSession.h"

#include "rtc/PeerConnection.h"
#include "rtc/SessionTexts.h"
#include "signal/SignalClient.h"

#include "api/Failures.h"

using namespace std::chrono_literals;

namespace media::lk {

namespace {

// LiveKit's own limit: an offer is answered within seconds.
constexpr auto answerTimeout = 15s;
// LiveKit confirms an AddTrack at once; this is long enough for a busy
// server.
constexpr auto trackPublishedTimeout = 10s;

} // namespace

SignalSession::SignalSession(QObject *parent) : QObject(parent), m_client(std::make_unique<SignalClient>())
{
    connect(m_client.get(), &SignalClient::message, this, &SignalSession::onMessage);
    connect(m_client.get(), &SignalClient::lost, this,
            [this] { emit lost(QStringLiteral("signalling connection lost")); });
}

// Ends without a leave message; after an earlier `end()` this does nothing.
SignalSession::~SignalSession()
{
    end();
}

QCoro::Task<livekit::JoinResponse> SignalSession::join(QUrl url, QString token)
{
    return m_client->join(std::move(url), std::move(token));
}

// The peers are kept as plain pointers and not owned. Each connection's lambda captures its own
// target by value, so a candidate carries the right target whichever peer emits it.
void SignalSession::setPeers(PeerConnection *subscriber, PeerConnection *publisher)
{
    m_subscriber = subscriber;
    m_publisher = publisher;
    for (PeerConnection *peer : {subscriber, publisher}) {
        const auto target = peer == subscriber ? livekit::SUBSCRIBER : livekit::PUBLISHER;
        connect(peer, &PeerConnection::localCandidate, this,
                [this, target](const IceCandidate &candidate) { sendCandidate(candidate, target); });
    }
}

void SignalSession::release()
{
    if (!m_ended)
        m_client->release();
}

void SignalSession::send(const livekit::SignalRequest &request)
{
    if (!m_ended)
        m_client->send(request);
}

// `end()` gives the client up and leaves `m_client` null, so from then on the copy taken there is
// returned.
QString SignalSession::refreshedToken() const
{
    return m_client ? m_client->refreshedToken() : m_refreshedToken;
}

// Failing the result makes the `co_await` in `negotiatePublisher()` throw, and that coroutine then
// clears its own running flag. With no offer made yet there is nothing to fail.
void SignalSession::interrupt()
{
    if (m_publisherAnswer)
        m_publisherAnswer->fail(ConnectionFailure(closedText()));
}

void SignalSession::end(bool leaving)
{
    if (m_ended)
        return;
    // Set before any wait is failed, so code resumed by a failure already finds the session ended
    // and `send()` does nothing.
    m_ended = true;
    interrupt();
    m_publisherAnswer.reset();
    for (AwaitedTrack &awaited : m_awaitedTracks)
        awaited.pending.fail(ConnectionFailure(closedText()));
    m_awaitedTracks.clear();
    m_offers.clear();
    // Must be read while the client still exists; it is released below.
    m_refreshedToken = m_client->refreshedToken();
    // Cut off first, so that leaving or closing can't come back to us as `lost` or as another
    // message.
    m_client->disconnect(this);
    if (leaving)
        m_client->leave();
    else
        m_client->close();
    // May be inside one of its own signals' callers further up.
    m_client.release()->deleteLater();
}

// The wait ends in one of four ways: `onMessage()` resolves it with the track, fails it with
// `refused`, the timeout fails it with `unconfirmed`, or `end()` fails it as closed.
QCoro::Task<livekit::TrackInfo> SignalSession::addTrack(livekit::SignalRequest request, QString unconfirmed,
                                                        QString refused)
{
    const QString cid = QString::fromStdString(request.add_track().cid());
    Pending<livekit::TrackInfo> published;
    published.timeoutAfter(trackPublishedTimeout, [unconfirmed] { return StateError(unconfirmed); });
    if (m_ended)
        throw ConnectionFailure(closedText());
    // Registered before the request goes out, so the reply finds its entry by cid.
    m_awaitedTracks.insert(cid, AwaitedTrack{published, refused});
    m_client->send(request);
    co_return co_await published;
}

void SignalSession::onMessage(const livekit::SignalResponse &response)
{
    switch (response.message_case()) {
    case livekit::SignalResponse::kOffer:
        // If the loop is already running, it picks this offer up after the current one; otherwise
        // it is started here and not awaited.
        m_offers.append(response.offer());
        if (!m_answering)
            answerOffers();
        break;
    case livekit::SignalResponse::kAnswer:
        // An answer that comes before any offer of ours is dropped.
        if (m_publisherAnswer)
            m_publisherAnswer->resolve(QString::fromStdString(response.answer().sdp()));
        break;
    case livekit::SignalResponse::kTrickle: {
        const auto candidate = parseCandidateInit(QString::fromStdString(response.trickle().candidateinit()));
        PeerConnection *peer = response.trickle().target() == livekit::SUBSCRIBER ? m_subscriber : m_publisher;
        if (candidate && peer)
            peer->addRemoteCandidate(*candidate);
        break;
    }
    case livekit::SignalResponse::kTrackPublished: {
        const QString cid = QString::fromStdString(response.track_published().cid());
        // Taking the entry out means a second message for the same cid, or one for an unknown cid,
        // has no effect.
        if (m_awaitedTracks.contains(cid))
            m_awaitedTracks.take(cid).pending.resolve(response.track_published().track());
        break;
    }
    case livekit::SignalResponse::kRequestResponse: {
        const livekit::RequestResponse &answer = response.request_response();
        // Only a refused AddTrack matters here. Other request responses stop at this case and are
        // not emitted through `message`.
        if (answer.reason() != livekit::RequestResponse::OK && answer.has_add_track()) {
            const QString cid = QString::fromStdString(answer.add_track().cid());
            if (m_awaitedTracks.contains(cid)) {
                AwaitedTrack awaited = m_awaitedTracks.take(cid);
                awaited.pending.fail(StateError(awaited.refused));
            }
        }
        break;
    }
    default:
        emit message(response);
        break;
    }
}

QCoro::Task<> SignalSession::answerOffers()
{
    // The server sends its next offer only after our answer, but we answer
    // strictly in order all the same.
    QPointer<SignalSession> self(this);
    m_answering = true;
    // Without a subscriber the offers stay queued, and the loop is next tried when another offer
    // arrives.
    while (!m_offers.isEmpty() && m_subscriber) {
        const livekit::SessionDescription offer = m_offers.takeFirst();
        emit subscriberOffer(offer);
        // A handler of `subscriberOffer` may have ended or deleted the session. `self` is tested
        // first because `m_ended` can't be read once the object is gone.
        if (!self || m_ended)
            co_return;
        QString answer;
        bool failed = false;
        try {
            answer = co_await m_subscriber->answer(QString::fromStdString(offer.sdp()));
        } catch (...) {
            failed = true;
        }
        if (!self || m_ended)
            co_return;
        if (failed) {
            // Cleared before the signal, since a handler of `lost` may delete this object.
            m_answering = false;
            emit lost(QStringLiteral("could not answer the subscriber offer"));
            co_return;
        }
        livekit::SignalRequest request;
        request.mutable_answer()->set_type("answer");
        request.mutable_answer()->set_sdp(answer.toStdString());
        request.mutable_answer()->set_id(offer.id());
        send(request);
        if (!m_subscriberAnswered) {
            // Set before the held candidates are passed on, or `sendCandidate()` would put them
            // back on the list.
            m_subscriberAnswered = true;
            for (const IceCandidate &candidate : std::exchange(m_heldSubscriberCandidates, {}))
                sendCandidate(candidate, livekit::SUBSCRIBER);
        }
    }
    m_answering = false;
}

// Calls made during a round collapse into one more round: if two arrive while offer 1 awaits its
// answer, both return at once and a single offer 2 covers them. Their return therefore doesn't
// mean their change has been negotiated.
QCoro::Task<> SignalSession::negotiatePublisher()
{
    if (m_negotiating) {
        m_renegotiate = true; // the running negotiation goes round again
        co_return;
    }
    QPointer<SignalSession> self(this);
    auto stale = [&] { return !self || m_ended; };
    if (stale() || !m_publisher)
        throw ConnectionFailure(closedText());
    m_negotiating = true;
    std::exception_ptr failure;
    try {
        do {
            // Cleared before the offer is created, so a change made at any later point in this
            // round still causes another.
            m_renegotiate = false;
            const QString offer = co_await m_publisher->offer();
            if (stale())
                throw ConnectionFailure(closedText());
            Pending<QString> answer;
            answer.timeoutAfter(answerTimeout, [] {
                return ConnectionFailure(QStringLiteral("Сервер голосового зв’язку не відповів вчасно."));
            });
            // Stored before sending, so that `onMessage()`, `interrupt()` and `end()` can reach
            // the wait.
            m_publisherAnswer = answer;
            livekit::SignalRequest request;
            request.mutable_offer()->set_type("offer");
            request.mutable_offer()->set_sdp(offer.toStdString());
            request.mutable_offer()->set_id(++m_offerId);
            send(request);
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
        // Kept rather than rethrown here, so the running flag can be cleared first on success and
        // failure alike.
        failure = std::current_exception();
    }
    // When the session is gone or ended, the exception leaves without any member being written.
    if (stale())
        std::rethrow_exception(failure ? failure : std::make_exception_ptr(ConnectionFailure(closedText())));
    m_negotiating = false;
    if (failure)
        std::rethrow_exception(failure);
}

// Candidates can appear while `answer()` or `offer()` is still running, before its text is sent.
// Each target has its own flag and list, so a finished publisher offer doesn't let subscriber
// candidates out; once a flag is set, it stays set for later rounds.
void SignalSession::sendCandidate(const IceCandidate &candidate, livekit::SignalTarget target)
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
    livekit::SignalRequest request;
    request.mutable_trickle()->set_candidateinit(candidateInitJson(candidate).toStdString());
    request.mutable_trickle()->set_target(target);
    send(request);
}

} // namespace media::lk
