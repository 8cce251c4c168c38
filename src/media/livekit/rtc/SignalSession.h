#pragma once

#include "signal/Pending.h"
#include "signal/SignalProtocol.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

namespace media::lk {

class PeerConnection;
class SignalClient;

// One session's signalling: the WebSocket to the server and the exchange
// that sets up the two connections over it. The server offers the
// subscriber connection and we answer, strictly in order; we offer the
// publisher connection whenever what we send changes, once at a time.
// Candidates are held until our description has gone out, and an AddTrack
// waits here for the server's word. A session that ends fails whatever
// waits; a new session gets a new object.
class SignalSession : public QObject {
    Q_OBJECT
public:
    explicit SignalSession(QObject *parent = nullptr);
    ~SignalSession() override;

    // Throws like SignalClient::join.
    QCoro::Task<livekit::JoinResponse> join(QUrl url, QString token);
    // The session's connections; their candidates go to the server from now on.
    void setPeers(PeerConnection *subscriber, PeerConnection *publisher);
    // Delivers what came after the join (the first offer is among it).
    void release();

    void send(const livekit::SignalRequest &request);
    // Sends `request` (an AddTrack) and returns the server's track. Throws
    // StateError with `unconfirmed` when the server does not answer in time,
    // with `refused` when it says no.
    QCoro::Task<livekit::TrackInfo> addTrack(livekit::SignalRequest request, QString unconfirmed, QString refused);
    // Offers the publisher connection what is added now. A call while one
    // runs makes it go round again, and returns at once.
    QCoro::Task<> negotiatePublisher();

    // Fails the publisher's wait for an answer (the attempt under way
    // fails), without ending the session.
    void interrupt();
    // Fails whatever waits and closes the connection, telling the server we
    // leave when `leaving`.
    void end(bool leaving = false);
    QString refreshedToken() const;

signals:
    // What the session does not handle itself, in arrival order.
    void message(const livekit::SignalResponse &response);
    // The server's offer for the subscriber, just before it is answered.
    void subscriberOffer(const livekit::SessionDescription &offer);
    // The signalling connection went, or an offer could not be answered.
    void lost(const QString &reason);

private:
    void onMessage(const livekit::SignalResponse &response);
    QCoro::Task<> answerOffers();
    void sendCandidate(const IceCandidate &candidate, livekit::SignalTarget target);

    struct AwaitedTrack {
        Pending<livekit::TrackInfo> pending;
        QString refused;
    };

    std::unique_ptr<SignalClient> m_client;
    PeerConnection *m_subscriber = nullptr;
    PeerConnection *m_publisher = nullptr;
    bool m_ended = false;
    QString m_refreshedToken; // kept once the client is gone

    QList<livekit::SessionDescription> m_offers;
    bool m_answering = false;
    bool m_subscriberAnswered = false;
    QList<IceCandidate> m_heldSubscriberCandidates;
    bool m_publisherOffered = false;
    QList<IceCandidate> m_heldPublisherCandidates;
    bool m_negotiating = false;
    bool m_renegotiate = false;
    quint32 m_offerId = 0;
    std::optional<Pending<QString>> m_publisherAnswer;
    QHash<QString, AwaitedTrack> m_awaitedTracks; // by cid
};

} // namespace media::lk
