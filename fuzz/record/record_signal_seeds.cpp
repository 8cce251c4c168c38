// Records what a real LiveKit server sends one client as fuzz seeds, while
// LiveKit's Python SDK comes, publishes a tone, mutes, republishes and goes:
//   tests/livekit/isolated.sh record_signal_seeds <fuzz/corpus>
// Each frame is the server's message serialised again as it was received.
#include "rtc/GstUtil.h"
#include "LiveKitRig.h"
#include "rtc/PeerConnection.h"
#include "signal/SignalClient.h"
#include "signal/SignalProtocol.h"
#include "TaskRunner.h"

#include "../SignalFrames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace media::lk;

namespace {

// Plays two scripted calls against a LiveKit server started by main and writes what the client
// received below this root, one folder per fuzz target. Session collects the messages and answers
// the server's offers, and the waits in main spin the event loop so that its handlers can run.
// After each scenario saveParts sorts the collected messages into files. A failed join, write or
// required wait ends the process through qFatal, while the two waits whose result is dropped only
// give messages time to arrive.
QDir g_root;

// Creates the target's folder when needed and truncates an existing file of the same name, so a
// repeated run replaces its seeds.
void save(const QString &target, const QString &name, const QByteArray &bytes)
{
    g_root.mkpath(target);
    QFile file(g_root.filePath(target + u'/' + name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
}

QByteArray bytesOf(const google::protobuf::MessageLite &message)
{
    // Serialised protobuf may contain zero bytes, so the size is passed along instead of relying
    // on a terminator.
    const std::string bytes = message.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// A subscriber connection that answers every offer, so that the server goes
// on to offer the peer's tracks.
QCoro::Task<> answerOffer(SignalClient *client, PeerConnection *subscriber, livekit::SessionDescription offer)
{
    // The coroutine can suspend here while the signal handler that started it returns. The offer
    // is therefore taken by value, as its id is still read below; the two pointers are not owned
    // and must outlive the wait.
    const QString answer = co_await subscriber->answer(QString::fromStdString(offer.sdp()));
    livekit::SignalRequest request;
    request.mutable_answer()->set_type("answer");
    request.mutable_answer()->set_sdp(answer.toStdString());
    request.mutable_answer()->set_id(offer.id());
    client->send(request);
}

// Members are destroyed in reverse order, so the subscriber goes before the pipeline it was built
// on, and the client goes last.
struct Session {
    SignalClient client;
    QList<livekit::SignalResponse> messages;
    GstPtr<GstElement> pipeline{gst_pipeline_new(nullptr)};
    std::unique_ptr<PeerConnection> subscriber;

    // Runs before any member is destroyed: GStreamer wants an element in the NULL state before its
    // last reference is dropped.
    ~Session() { gst_element_set_state(pipeline.get(), GST_STATE_NULL); }

    void join(rig::LiveKitServer &server, const QString &room)
    {
        QObject::connect(&client, &SignalClient::message, &client, [this](const livekit::SignalResponse &r) {
            messages.append(r);
            if (r.has_offer())
                answerOffer(&client, subscriber.get(), r.offer());
            // Only a subscriber connection exists here, so candidates for the other target are
            // recorded but not applied.
            if (r.has_trickle() && r.trickle().target() == livekit::SUBSCRIBER)
                if (const auto candidate = parseCandidateInit(QString::fromStdString(r.trickle().candidateinit())))
                    subscriber->addRemoteCandidate(*candidate);
        });
        const auto joined = runTask(client.join(signalUrl(server.url(), {}), server.token("me", room)));
        if (!joined.ok())
            qFatal("join failed");
        // The join answer is the result of client.join, so it is wrapped as a SignalResponse by
        // hand. It goes first in the list because the roster target fills its roster from that
        // frame.
        livekit::SignalResponse first;
        *first.mutable_join() = *joined.value;
        messages.append(first);
        subscriber = std::make_unique<PeerConnection>(PeerConnection::Role::Subscriber, pipeline.get(),
                                                      iceConfig(*joined.value));
        // Incoming media is dropped; only the signalling matters here.
        subscriber->onIncomingPad = [](GstPad *, const QString &, bool) {};
        QObject::connect(subscriber.get(), &PeerConnection::localCandidate, &client, [this](const IceCandidate &c) {
            livekit::SignalRequest request;
            request.mutable_trickle()->set_candidateinit(candidateInitJson(c).toStdString());
            request.mutable_trickle()->set_target(livekit::SUBSCRIBER);
            client.send(request);
        });
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        // Comes last because the message handler uses subscriber without a null check: the
        // connection and its callbacks have to be in place first.
        client.release();
    }
    // Counts everything collected since the join, not since the previous call, so waitFor(kUpdate,
    // 5) is met by five updates in total.
    bool saw(livekit::SignalResponse::MessageCase kind, int count = 1) const
    {
        return std::count_if(messages.begin(), messages.end(), [&](const auto &m) { return m.message_case() == kind; })
            >= count;
    }
    void waitFor(livekit::SignalResponse::MessageCase kind, int count = 1)
    {
        if (!QTest::qWaitFor([&] { return saw(kind, count); }, 20000))
            qFatal("no message of kind %d arrived", int(kind));
    }
    void waitForAudioOffer()
    {
        // Looks into the SDP instead of counting offers, because an offer need not contain an
        // audio section.
        const bool offered = QTest::qWaitFor([&] {
            return std::any_of(messages.begin(), messages.end(), [](const auto &m) {
                return m.has_offer() && m.offer().sdp().find("m=audio") != std::string::npos;
            });
        }, 20000);
        if (!offered)
            qFatal("the peer's audio was never offered");
    }
    QList<QByteArray> frames() const
    {
        QList<QByteArray> all;
        for (const auto &m : messages)
            all.append(bytesOf(m));
        return all;
    }
};

void saveParts(const QString &name, const Session &session)
{
    // joinFrames stores a two-byte length, so a message over 65535 bytes is cut to that size.
    save("fuzz_signal_roster", name + ".bin", joinFrames(session.frames()));
    int candidates = 0;
    for (const auto &m : session.messages) {
        if (m.has_join())
            save("fuzz_ice_servers", name + "-join.bin", bytesOf(m.join()));
        // The offer that carries the peer's audio.
        if (m.has_offer() && m.offer().sdp().find("m=audio") != std::string::npos)
            save("fuzz_track_ids", name + "-offer.sdp", QByteArray::fromStdString(m.offer().sdp()));
        // At most two candidates are kept, numbered by the post-increment:
        // peer-comes-and-goes-0.json, then peer-comes-and-goes-1.json. Join and offer files have
        // fixed names, so a later match overwrites an earlier one.
        if (m.has_trickle() && candidates < 2)
            save("fuzz_ice_candidate", QStringLiteral("%1-%2.json").arg(name).arg(candidates++),
                 QByteArray::fromStdString(m.trickle().candidateinit()));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        qFatal("usage: record_signal_seeds <corpus folder>");
    g_root = QDir(QString::fromLocal8Bit(argv[1]));
    if (!initGStreamer())
        qFatal("GStreamer did not start");

    try {
        rig::LiveKitServer server;
        server.start();

        {
            // We are there first; the peer comes, publishes, mutes, republishes, goes.
            Session session;
            session.join(server, "seed-a");
            rig::Peer peer;
            peer.join(server.url(), server.token("olena", "seed-a", QStringLiteral("Олена")), 440);
            session.waitForAudioOffer();
            peer.send({{"cmd", "mute"}, {"muted", true}});
            peer.send({{"cmd", "mute"}, {"muted", false}});
            peer.send({{"cmd", "unpublish"}});
            peer.send({{"cmd", "publish"}});
            session.waitFor(livekit::SignalResponse::kUpdate, 5);
            peer.leave();
            (void)QTest::qWaitFor([&] {
                // For a message of another kind update() returns an empty default, so the inner
                // loop simply finds no participants.
                for (const auto &m : session.messages)
                    for (const auto &p : m.update().participants())
                        if (p.state() == livekit::ParticipantInfo::DISCONNECTED)
                            return true;
                return false;
            }, 20000);
            saveParts("peer-comes-and-goes", session);
            session.client.leave();
        }
        {
            // The peer is there first, speaking.
            rig::Peer peer;
            peer.join(server.url(), server.token("taras", "seed-b", QStringLiteral("Тарас")), 440);
            Session session;
            session.join(server, "seed-b");
            session.waitForAudioOffer();
            (void)QTest::qWaitFor([&] { return session.saw(livekit::SignalResponse::kSpeakersChanged); }, 5000);
            peer.leave();
            // Keeps the event loop running for a second so that messages about the peer's
            // departure can still be recorded.
            QTest::qWait(1000);
            saveParts("peer-already-there", session);
            session.client.leave();
        }
    } catch (const std::exception &e) {
        // Unwinding has already destroyed the sessions, peers and server by now, whereas a direct
        // qFatal aborts without running their destructors.
        qFatal("%s", e.what());
    }
    return 0;
}
