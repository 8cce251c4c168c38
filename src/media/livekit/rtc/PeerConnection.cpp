#include "rtc/PeerConnection.h"

#include "rtc/GstUtil.h"
#include "signal/Pending.h"

#include "api/Failures.h"

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>

using namespace std::chrono_literals;

namespace media::lk {

using Reply = PeerConnection::Reply;

namespace {

constexpr auto promiseTimeout = 10s;

QString closedText()
{
    return QStringLiteral("З’єднання з сервером голосового зв’язку закрито.");
}

struct StructureFree {
    void operator()(GstStructure *s) const
    {
        if (s)
            gst_structure_free(s);
    }
};

// A webrtcbin action that answers through a GstPromise, awaited on the UI
// thread. The promise is answered on webrtcbin's own thread, where waiting
// for it would deadlock (it runs the very task that answers).
class PromiseCall {
public:
    PromiseCall()
    {
        auto *pending = new Pending<Reply>(m_pending);
        m_promise = gst_promise_new_with_change_func(
            [](GstPromise *promise, gpointer data) {
                Pending<Reply> pending = *static_cast<Pending<Reply> *>(data);
                const GstStructure *reply = gst_promise_get_reply(promise);
                Reply copy(reply ? gst_structure_copy(reply) : nullptr, StructureFree());
                // Already settled when this runs, so this does not block.
                const bool replied = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [pending, copy, replied]() mutable {
                        if (replied)
                            pending.resolve(copy);
                        else
                            pending.fail(ConnectionFailure(closedText()));
                    },
                    Qt::QueuedConnection);
            },
            pending, [](gpointer data) { delete static_cast<Pending<Reply> *>(data); });
        m_pending.timeoutAfter(promiseTimeout,
                               [] { return ConnectionFailure(QStringLiteral("Мультимедійний рушій не відповів вчасно.")); });
    }
    ~PromiseCall() { gst_promise_unref(m_promise); }
    GstPromise *promise() const { return m_promise; }
    Pending<Reply> pending() const { return m_pending; }

private:
    GstPromise *m_promise = nullptr;
    Pending<Reply> m_pending;
};

void throwIfError(const Reply &reply)
{
    GError *error = nullptr;
    if (reply && gst_structure_has_field(reply.get(), "error")) {
        gst_structure_get(reply.get(), "error", G_TYPE_ERROR, &error, nullptr);
        const QString detail = error ? qstr(error->message) : QString();
        if (error)
            g_error_free(error);
        throw ConnectionFailure(QStringLiteral("Не вдалося узгодити медіаз’єднання: %1").arg(detail));
    }
}

QString sdpText(const GstWebRTCSessionDescription *description)
{
    gchar *text = gst_sdp_message_as_text(description->sdp);
    const QString sdp = qstr(text);
    g_free(text);
    return sdp;
}

PeerConnection::State mapState(GstWebRTCPeerConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return PeerConnection::State::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return PeerConnection::State::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return PeerConnection::State::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return PeerConnection::State::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return PeerConnection::State::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
    default:
        return PeerConnection::State::Closed;
    }
}

// libnice would also ask the router for port mappings over UPnP: slow,
// noisy, and not something a chat client should do to a home network.
// LiveKit's server is reachable without them.
void turnOffUpnp(GstElement *webrtc)
{
    GObject *iceAgent = nullptr;
    g_object_get(webrtc, "ice-agent", &iceAgent, nullptr);
    if (iceAgent) {
        GObject *nice = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(iceAgent), "agent"))
            g_object_get(iceAgent, "agent", &nice, nullptr);
        if (nice && g_object_class_find_property(G_OBJECT_GET_CLASS(nice), "upnp"))
            g_object_set(nice, "upnp", FALSE, nullptr);
        if (nice)
            g_object_unref(nice);
        g_object_unref(iceAgent);
    }
}

void useIceServers(GstElement *webrtc, const IceConfig &ice)
{
    if (!ice.stunServer.isEmpty())
        g_object_set(webrtc, "stun-server", ice.stunServer.toUtf8().constData(), nullptr);
    for (const QString &turn : ice.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
    }
    if (ice.relayOnly)
        g_object_set(webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
}

} // namespace

// What webrtcbin's signal handlers see: only a guard, checked on the UI thread.
struct PeerConnection::Callbacks {
    QPointer<PeerConnection> guard;
};

PeerConnection::PeerConnection(Role role, GstElement *pipeline, const IceConfig &ice, QObject *parent)
    : QObject(parent), m_role(role), m_pipeline(pipeline)
{
    static std::atomic<int> counter{0};
    const QByteArray name = (role == Role::Publisher ? QByteArrayLiteral("publisher") : QByteArrayLiteral("subscriber"))
        + QByteArray::number(counter++);
    m_webrtc = makeElement("webrtcbin", name.constData());
    if (!m_webrtc)
        throw StateError(QStringLiteral("Бракує компонента GStreamer «webrtcbin»."));

    configureWebrtc(ice);
    connectCandidatesAndState();
    if (role == Role::Subscriber) {
        connectCodecPreferences();
        connectIncomingPads();
        connectDataChannels();
    }
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc); // the pipeline takes the floating ref
    gst_object_ref(m_webrtc);
    gst_element_sync_state_with_parent(m_webrtc);
}

void PeerConnection::configureWebrtc(const IceConfig &ice)
{
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    // Jitter buffers start at 20 ms. The video ones stay there (a picture's
    // packets come in bursts); the room's playout tuner moves the audio ones
    // to what the network needs, from one 10 ms packet up.
    g_object_set(m_webrtc, "latency", guint(20), nullptr);
    turnOffUpnp(m_webrtc);
    useIceServers(m_webrtc, ice);
}

// Each handler gets its own guard, freed by GLib once the handler is
// disconnected and no longer running.
void PeerConnection::connectSignal(const char *signal, GCallback callback)
{
    m_handlers.append(g_signal_connect_data(
        m_webrtc, signal, callback, new Callbacks{this},
        [](gpointer data, GClosure *) { delete static_cast<Callbacks *>(data); }, GConnectFlags(0)));
}

void PeerConnection::connectCandidatesAndState()
{
    connectSignal(
        "on-ice-candidate",
        G_CALLBACK(+[](GstElement *, guint mline, gchar *candidate, gpointer data) {
            const QString text = qstr(candidate);
            onUiThread(static_cast<Callbacks *>(data)->guard, [guard = static_cast<Callbacks *>(data)->guard, mline, text]() {
                const QString mid = mline < uint(guard->m_localMids.size()) ? guard->m_localMids.at(int(mline)) : QString();
                emit guard->localCandidate(IceCandidate{text, mid, int(mline)});
            });
        }));

    connectSignal(
        "notify::connection-state",
        G_CALLBACK(+[](GstElement *, GParamSpec *, gpointer data) {
            onUiThread(static_cast<Callbacks *>(data)->guard,
                       [guard = static_cast<Callbacks *>(data)->guard]() { guard->updateState(); });
        }));
}

void PeerConnection::connectCodecPreferences()
{
    // Without preferences 1.22 answers each m-line with only the first
    // codec offered, which for LiveKit audio is RED (with a broken fmtp).
    connectSignal(
        "on-new-transceiver",
        G_CALLBACK(+[](GstElement *, GstWebRTCRTPTransceiver *transceiver, gpointer data) {
            // Posted before set-remote-description's own reply, so this
            // runs before the answer is created.
            auto held = std::shared_ptr<GstWebRTCRTPTransceiver>(
                static_cast<GstWebRTCRTPTransceiver *>(gst_object_ref(transceiver)), GstObjectUnref());
            onUiThread(static_cast<Callbacks *>(data)->guard, [held, guard = static_cast<Callbacks *>(data)->guard]() {
                GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
                g_object_get(held.get(), "kind", &kind, nullptr);
                const QByteArray preferred = kind == GST_WEBRTC_KIND_VIDEO
                    ? guard->receivedVideoCodecs
                    : QByteArray("application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000");
                GstCaps *caps = gst_caps_from_string(preferred.constData());
                g_object_set(held.get(), "codec-preferences", caps, nullptr);
                gst_caps_unref(caps);
            });
        }));
}

void PeerConnection::connectIncomingPads()
{
    connectSignal(
        "pad-added",
        G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer data) {
            if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
                return;
            // Hold the stream until the UI thread has linked the pad; an
            // unlinked pad would stop it for good.
            const gulong probe = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, nullptr, nullptr, nullptr);
            auto held = std::shared_ptr<GstPad>(static_cast<GstPad *>(gst_object_ref(pad)), GstObjectUnref());
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard = static_cast<Callbacks *>(data)->guard, held, probe]() {
                    if (guard && guard->onIncomingPad) {
                        QString mid;
                        GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
                        GstWebRTCRTPTransceiver *transceiver = nullptr;
                        g_object_get(held.get(), "transceiver", &transceiver, nullptr);
                        if (transceiver) {
                            gchar *text = nullptr;
                            g_object_get(transceiver, "mid", &text, "kind", &kind, nullptr);
                            mid = qstr(text);
                            g_free(text);
                            gst_object_unref(transceiver);
                        }
                        guard->onIncomingPad(held.get(), mid, kind == GST_WEBRTC_KIND_AUDIO);
                    }
                    gst_pad_remove_probe(held.get(), probe);
                },
                Qt::QueuedConnection);
        }));

    connectSignal(
        "pad-removed",
        G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer data) {
            if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
                return;
            auto held = std::shared_ptr<GstPad>(static_cast<GstPad *>(gst_object_ref(pad)), GstObjectUnref());
            onUiThread(static_cast<Callbacks *>(data)->guard, [guard = static_cast<Callbacks *>(data)->guard, held]() {
                if (guard->onPadRemoved)
                    guard->onPadRemoved(held.get());
            });
        }));
}

void PeerConnection::connectDataChannels()
{
    // The server's data channels must open, or it calls the connection
    // failed; we only keep them alive.
    connectSignal(
        "on-data-channel",
        G_CALLBACK(+[](GstElement *, GObject *channel, gpointer data) {
            g_object_ref(channel);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard = static_cast<Callbacks *>(data)->guard, channel]() {
                    if (guard)
                        guard->m_channels.append(channel);
                    else
                        g_object_unref(channel);
                },
                Qt::QueuedConnection);
        }));
}

PeerConnection::~PeerConnection()
{
    for (const auto &awaited : std::as_const(m_awaited))
        awaited(true);
    for (gulong handler : std::as_const(m_handlers))
        g_signal_handler_disconnect(m_webrtc, handler);
    gst_element_set_state(m_webrtc, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline), m_webrtc);
    gst_object_unref(m_webrtc);
    for (void *channel : std::as_const(m_channels))
        g_object_unref(channel);
}

void PeerConnection::await(const Pending<Reply> &pending)
{
    m_awaited.removeIf([](const auto &awaited) { return awaited(false); });
    m_awaited.append([pending](bool abandon) mutable {
        if (abandon)
            pending.fail(ConnectionFailure(closedText()));
        return pending.isSettled();
    });
}

QCoro::Task<> PeerConnection::setDescription(bool local, int sdpType, QString sdp)
{
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message);
    if (!message)
        throw ConnectionFailure(QStringLiteral("Сервер голосового зв’язку надіслав неправильний опис з’єднання."));
    GstWebRTCSessionDescription *description
        = gst_webrtc_session_description_new(GstWebRTCSDPType(sdpType), message); // takes the message
    PromiseCall call;
    Pending<Reply> pending = call.pending();
    await(pending);
    g_signal_emit_by_name(m_webrtc, local ? "set-local-description" : "set-remote-description", description,
                          call.promise());
    gst_webrtc_session_description_free(description);
    const Reply reply = co_await pending;
    throwIfError(reply);
}

QCoro::Task<QString> PeerConnection::answer(QString offerSdp)
{
    QPointer<PeerConnection> self(this);
    co_await setDescription(false, GST_WEBRTC_SDP_TYPE_OFFER, offerSdp);
    if (!self)
        throw ConnectionFailure(closedText());
    co_return co_await createLocalDescription(true);
}

QCoro::Task<QString> PeerConnection::offer()
{
    return createLocalDescription(false);
}

QCoro::Task<QString> PeerConnection::createLocalDescription(bool answer)
{
    QPointer<PeerConnection> self(this);
    PromiseCall call;
    Pending<Reply> pending = call.pending();
    await(pending);
    g_signal_emit_by_name(m_webrtc, answer ? "create-answer" : "create-offer", nullptr, call.promise());
    const Reply reply = co_await pending;
    if (!self)
        throw ConnectionFailure(closedText());
    throwIfError(reply);
    GstWebRTCSessionDescription *description = nullptr;
    gst_structure_get(reply.get(), answer ? "answer" : "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                      nullptr);
    if (!description)
        throw ConnectionFailure(QStringLiteral("Не вдалося узгодити медіаз’єднання."));
    const QString sdp = sdpText(description);
    gst_webrtc_session_description_free(description);

    co_await setDescription(true, answer ? GST_WEBRTC_SDP_TYPE_ANSWER : GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    if (!self)
        throw ConnectionFailure(closedText());
    rememberMids(sdp);
    co_return sdp;
}

QCoro::Task<> PeerConnection::acceptAnswer(QString answerSdp)
{
    co_await setDescription(false, GST_WEBRTC_SDP_TYPE_ANSWER, answerSdp);
}

void PeerConnection::addRemoteCandidate(const IceCandidate &candidate)
{
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(candidate.sdpMLineIndex),
                          candidate.candidate.toUtf8().constData());
}

PeerConnection::Sender PeerConnection::addAudioSender(quint32 ssrc, const QString &streamId)
{
    GstPad *pad = gst_element_request_pad_simple(m_webrtc, "sink_%u");
    if (!pad)
        throw StateError(QStringLiteral("Не вдалося додати аудіопотік до з’єднання."));
    g_object_set(pad, "msid", streamId.toUtf8().constData(), nullptr);

    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    // Payload, SSRC and fmtp in the preferences make the offer carry them
    // (an offer made before caps are known leaves the m-line out). The
    // extmap makes the payloader send RFC 6464 audio levels, from which
    // LiveKit decides who is speaking.
    const QByteArray preferences = QByteArrayLiteral(
                                       "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,"
                                       "encoding-params=(string)2,payload=111,minptime=(string)10,"
                                       "useinbandfec=(string)1,ssrc=(uint)")
        + QByteArray::number(ssrc)
        + QByteArrayLiteral(",extmap-1=(string)<\"\",\"urn:ietf:params:rtp-hdrext:ssrc-audio-level\",\"vad=on\">");
    GstCaps *caps = gst_caps_from_string(preferences.constData());
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences", caps,
                 nullptr);
    gst_caps_unref(caps);
    // webrtcbin 1.22 writes the transceiver's object name as the SDP track
    // id and it cannot be renamed, so it is what LiveKit knows us by.
    Sender sender{pad, qstr(GST_OBJECT_NAME(transceiver))};
    gst_object_unref(transceiver);
    holdUntilConnected(pad);
    gst_object_unref(pad); // webrtcbin keeps its request pad
    return sender;
}

PeerConnection::Sender PeerConnection::addVideoSender(quint32 ssrc, const QString &streamId)
{
    GstPad *pad = gst_element_request_pad_simple(m_webrtc, "sink_%u");
    if (!pad)
        throw StateError(QStringLiteral("Не вдалося додати відеопотік до з’єднання."));
    g_object_set(pad, "msid", streamId.toUtf8().constData(), nullptr);
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    // As for audio: the offer carries payload and SSRC only from here.
    const QByteArray preferences =
        QByteArrayLiteral("application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96,ssrc=(uint)")
        + QByteArray::number(ssrc);
    GstCaps *caps = gst_caps_from_string(preferences.constData());
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences", caps,
                 "do-nack", TRUE, nullptr);
    gst_caps_unref(caps);
    Sender sender{pad, qstr(GST_OBJECT_NAME(transceiver))};
    gst_object_unref(transceiver);
    holdUntilConnected(pad);
    gst_object_unref(pad);
    return sender;
}

// Nothing is sent before the connection is up. Until its encryption is up,
// webrtcbin's transport holds the thread of whatever is sent, and only
// stopping the whole connection lets that thread go: meanwhile the branch
// that feeds it (a camera, a shared screen, the microphone) could not be
// stopped, and turning it off would wait for good. What is dropped instead
// could not have gone anywhere yet.
void PeerConnection::holdUntilConnected(GstPad *pad)
{
    if (m_sending->load())
        return;
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad *, GstPadProbeInfo *, gpointer data) {
            const auto &sending = *static_cast<std::shared_ptr<std::atomic<bool>> *>(data);
            return sending->load() ? GST_PAD_PROBE_REMOVE : GST_PAD_PROBE_DROP;
        },
        new std::shared_ptr<std::atomic<bool>>(m_sending),
        [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<bool>> *>(data); });
}

void PeerConnection::letSendersThrough()
{
    if (m_sending->exchange(true))
        return;
    // The first pictures were dropped: a key frame lets receivers start now
    // rather than at their next request for one.
    gst_element_foreach_sink_pad(
        m_webrtc,
        [](GstElement *, GstPad *pad, gpointer) -> gboolean {
            GstWebRTCRTPTransceiver *transceiver = nullptr;
            g_object_get(pad, "transceiver", &transceiver, nullptr);
            GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
            if (transceiver) {
                g_object_get(transceiver, "kind", &kind, nullptr);
                gst_object_unref(transceiver);
            }
            if (kind == GST_WEBRTC_KIND_VIDEO)
                gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
            return TRUE;
        },
        nullptr);
}

void PeerConnection::removeSender(GstPad *pad)
{
    // Flushing turns away what the branch feeding this pad still pushes
    // until that branch is stopped. (It does not reach a thread held inside
    // the transport; none is, see holdUntilConnected.) The flush stops at
    // this pad: inside, the streams share one bundled transport, and a
    // flush that reached it would stall every sender added later.
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_FLUSH, [](GstPad *, GstPadProbeInfo *, gpointer) { return GST_PAD_PROBE_DROP; },
        nullptr, nullptr);
    gst_pad_send_event(pad, gst_event_new_flush_start());
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
        gst_object_unref(transceiver);
    }
    gst_element_release_request_pad(m_webrtc, pad);
}

void PeerConnection::updateState()
{
    GstWebRTCPeerConnectionState raw = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(m_webrtc, "connection-state", &raw, nullptr);
    const State state = mapState(raw);
    if (state == m_state)
        return;
    if (state == State::Connected)
        letSendersThrough();
    m_state = state;
    emit stateChanged(state);
}

void PeerConnection::rememberMids(const QString &sdp)
{
    m_localMids.clear();
    for (const QString &line : sdp.split(u'\n')) {
        if (line.startsWith(QStringLiteral("a=mid:")))
            m_localMids.append(line.mid(6).trimmed());
    }
}

} // namespace media::lk
