#pragma once

#include "signal/SignalProtocol.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>

#include <functional>
#include <memory>
#include <variant>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstStructure GstStructure;
typedef void (*GCallback)(void);

namespace media::lk {

template<typename T>
class Pending;

// One webrtcbin: LiveKit's subscriber connection (the server offers, we
// answer) or its publisher connection (we offer). Every webrtcbin callback
// is carried over to the UI thread before anything of ours is touched.
class PeerConnection : public QObject {
    Q_OBJECT
public:
    enum class Role { Publisher, Subscriber };
    enum class State { New, Connecting, Connected, Disconnected, Failed, Closed };
    Q_ENUM(State)

    // Adds a webrtcbin to `pipeline` and starts it.
    PeerConnection(Role role, GstElement *pipeline, const IceConfig &ice, QObject *parent = nullptr);
    // Stops the webrtcbin and takes it out of the pipeline.
    ~PeerConnection() override;

    Role role() const { return m_role; }
    State state() const { return m_state; }

    // Subscriber: our answer to the server's offer (set as our description).
    QCoro::Task<QString> answer(QString offerSdp);
    // Publisher: an offer for what has been added so far, and its answer.
    QCoro::Task<QString> offer();
    QCoro::Task<> acceptAnswer(QString answerSdp);

    void addRemoteCandidate(const IceCandidate &candidate);

    // Publisher: a send-only audio transceiver for an Opus stream from a
    // payloader with `ssrc`. Returns the webrtcbin sink pad (not yet linked)
    // and the track's client id, which LiveKit matches with our AddTrack.
    struct Sender {
        GstPad *pad = nullptr; // owned by webrtcbin
        QString cid;
    };
    Sender addAudioSender(quint32 ssrc, const QString &streamId);
    // The same for a VP8 stream (PT 96), with retransmission on request.
    Sender addVideoSender(quint32 ssrc, const QString &streamId);
    void removeSender(GstPad *pad);

    // Subscriber: a remote stream began on the transceiver with `mid`. The
    // pad is held (no data flows) until the handler returns, so it can be
    // linked without racing the first packets.
    std::function<void(GstPad *pad, const QString &mid, bool audio)> onIncomingPad;
    std::function<void(GstPad *pad)> onPadRemoved;
    // Subscriber: the video codecs we can decode, as webrtcbin codec
    // preferences (best first); set before the first offer is answered.
    QByteArray receivedVideoCodecs;

signals:
    void localCandidate(const media::lk::IceCandidate &candidate);
    void stateChanged(media::lk::PeerConnection::State state);

private:
public:
    using Reply = std::shared_ptr<GstStructure>; // a promise's answer

private:
    struct Callbacks;
    // The constructor's steps: webrtcbin's settings, then its signals (the
    // last three for a subscriber only).
    void configureWebrtc(const IceConfig &ice);
    void connectSignal(const char *signal, GCallback callback);
    void connectCandidatesAndState();
    void connectCodecPreferences();
    void connectIncomingPads();
    void connectDataChannels();
    QCoro::Task<> setDescription(bool local, int sdpType, QString sdp);
    // Creates our offer or answer and makes it the local description.
    QCoro::Task<QString> createLocalDescription(bool answer);
    // Fails `pending` if we go away before webrtcbin answers.
    void await(const Pending<Reply> &pending);
    void updateState();
    void rememberMids(const QString &sdp);
    // Drops what reaches `pad` until the connection is up (see the .cpp).
    void holdUntilConnected(GstPad *pad);
    void letSendersThrough();

    Role m_role;
    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
    QList<unsigned long> m_handlers; // signal handler ids
    State m_state = State::New;
    std::shared_ptr<std::atomic<bool>> m_sending = std::make_shared<std::atomic<bool>>(false);
    QStringList m_localMids;
    QList<void *> m_channels; // data channels the server opened, kept alive
    QList<std::function<bool(bool abandon)>> m_awaited;
};

} // namespace media::lk

Q_DECLARE_METATYPE(media::lk::IceCandidate)
