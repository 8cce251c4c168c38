// Records what a real LiveKit server sends one client as fuzz seeds, while
// LiveKit's Python SDK comes, publishes a tone, mutes, republishes and goes:
//   tests/livekit/isolated.sh record_signal_seeds <fuzz/corpus>
// Each frame is the server's message serialised again as it was received.
#include "LiveKitRig.h"
#include "SignalClient.h"
#include "SignalProtocol.h"
#include "TaskRunner.h"

#include "../SignalFrames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace media::lk;

namespace {

QDir g_root;

void save(const QString &target, const QString &name, const QByteArray &bytes)
{
    g_root.mkpath(target);
    QFile file(g_root.filePath(target + u'/' + name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
}

QByteArray bytesOf(const google::protobuf::MessageLite &message)
{
    const std::string bytes = message.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

struct Session {
    SignalClient client;
    QList<livekit::SignalResponse> messages;

    void join(rig::LiveKitServer &server, const QString &room)
    {
        QObject::connect(&client, &SignalClient::message, &client,
                         [this](const livekit::SignalResponse &r) { messages.append(r); });
        const auto joined = runTask(client.join(signalUrl(server.url(), {}), server.token("me", room)));
        if (!joined.ok())
            qFatal("join failed");
        livekit::SignalResponse first;
        *first.mutable_join() = *joined.value;
        messages.append(first);
        client.release();
    }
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
    save("fuzz_signal_roster", name + ".bin", joinFrames(session.frames()));
    int candidates = 0;
    for (const auto &m : session.messages) {
        if (m.has_join())
            save("fuzz_ice_servers", name + "-join.bin", bytesOf(m.join()));
        if (m.has_offer())
            save("fuzz_track_ids", name + "-offer.sdp", QByteArray::fromStdString(m.offer().sdp()));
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

    try {
        rig::LiveKitServer server;
        server.start();

        {
            // We are there first; the peer comes, publishes, mutes, republishes, goes.
            Session session;
            session.join(server, "seed-a");
            rig::Peer peer;
            peer.join(server.url(), server.token("olena", "seed-a", QStringLiteral("Олена")), 440);
            session.waitFor(livekit::SignalResponse::kOffer);
            peer.send({{"cmd", "mute"}, {"muted", true}});
            peer.send({{"cmd", "mute"}, {"muted", false}});
            peer.send({{"cmd", "unpublish"}});
            peer.send({{"cmd", "publish"}});
            session.waitFor(livekit::SignalResponse::kUpdate, 5);
            peer.leave();
            QTest::qWaitFor([&] {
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
            session.waitFor(livekit::SignalResponse::kOffer);
            QTest::qWaitFor([&] { return session.saw(livekit::SignalResponse::kSpeakersChanged); }, 5000);
            peer.leave();
            QTest::qWait(1000);
            saveParts("peer-already-there", session);
            session.client.leave();
        }
    } catch (const std::exception &e) {
        qFatal("%s", e.what());
    }
    return 0;
}
