// The signalling connection against a real LiveKit server, with LiveKit's
// Python SDK as the other participant: join, see the peer come and go, keep
// alive, leave, refusals, and a server that dies under us.
#include "LiveKitRig.h"
#include "NetworkCut.h"
#include "SignalClient.h"
#include "SignalProtocol.h"
#include "TaskRunner.h"
#include "Jwt.h"

#include "api/Failures.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace media::lk;

namespace {

struct Recorder {
    QList<livekit::SignalResponse> messages;
    void attach(SignalClient &client)
    {
        QObject::connect(&client, &SignalClient::message, &client,
                         [this](const livekit::SignalResponse &r) { messages.append(r); });
    }
    // The participant's state in the latest update that mentions it.
    std::optional<livekit::ParticipantInfo::State> stateOf(const std::string &identity) const
    {
        std::optional<livekit::ParticipantInfo::State> state;
        for (const auto &m : messages) {
            if (m.message_case() != livekit::SignalResponse::kUpdate)
                continue;
            for (const auto &p : m.update().participants()) {
                if (p.identity() == identity)
                    state = p.state();
            }
        }
        return state;
    }
    bool has(livekit::SignalResponse::MessageCase kind) const
    {
        return std::any_of(messages.begin(), messages.end(), [&](const auto &m) { return m.message_case() == kind; });
    }
};

} // namespace

class TestLiveKitSignal : public QObject {
    Q_OBJECT

    std::unique_ptr<rig::LiveKitServer> m_server;

    QUrl url() const { return signalUrl(m_server->url(), {}); }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<rig::LiveKitServer>();
        RIG(m_server->start());
    }

    void cleanup()
    {
        rig::NetworkCut::undo();
        if (QTest::currentTestFailed() && m_server)
            qInfo().noquote() << "server log:\n" << m_server->logTail();
    }

    void joinSeesPeerComeAndGo()
    {
        SignalClient client;
        Recorder recorder;
        recorder.attach(client);
        const auto joined = runTask(client.join(url(), m_server->token("me", "room-a")));
        QVERIFY(joined.ok());
        const livekit::JoinResponse &join = *joined.value;
        QCOMPARE(join.participant().identity(), "me");
        QVERIFY(QString::fromStdString(join.participant().sid()).startsWith("PA_"));
        QCOMPARE(join.room().name(), "room-a");
        QCOMPARE(join.server_info().version(), "1.13.5");
        QVERIFY(join.subscriber_primary());
        QVERIFY(join.ping_interval() > 0 && join.ping_timeout() > join.ping_interval());
        QCOMPARE(join.other_participants_size(), 0);
        client.release();

        rig::Peer peer;
        RIG(peer.join(m_server->url(), m_server->token("olena", "room-a")));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.stateOf("olena").has_value(), 10000);
        QVERIFY(recorder.stateOf("olena") != livekit::ParticipantInfo::DISCONNECTED);
        // Subscriber-primary: the server opens the subscriber connection itself.
        QVERIFY(recorder.has(livekit::SignalResponse::kOffer));

        RIG(peer.leave());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.stateOf("olena"), livekit::ParticipantInfo::DISCONNECTED, 10000);

        // Kept alive by our pings, and handed a fresh token for reconnecting.
        QTRY_VERIFY_WITH_TIMEOUT(client.roundTripMs().has_value(), join.ping_interval() * 1000 + 3000);
        QVERIFY(*client.roundTripMs() < 1000);
        QVERIFY(!client.refreshedToken().isEmpty());
        QVERIFY(client.isOpen());
    }

    void messagesAfterJoinWaitForRelease()
    {
        rig::Peer peer;
        RIG(peer.join(m_server->url(), m_server->token("olena", "room-b")));

        SignalClient client;
        Recorder recorder;
        recorder.attach(client);
        const auto joined = runTask(client.join(url(), m_server->token("me", "room-b")));
        QVERIFY(joined.ok());
        QCOMPARE(joined.value->other_participants_size(), 1);
        QCOMPARE(joined.value->other_participants(0).identity(), "olena");

        // The first offer follows the JoinResponse at once; it is held until
        // whoever joined is ready for it.
        QTest::qWait(500);
        QVERIFY(recorder.messages.isEmpty());
        client.release();
        QCOMPARE(recorder.messages.value(0).message_case(), livekit::SignalResponse::kOffer);
    }

    void leaveIsSeenByThePeer()
    {
        rig::Peer peer;
        RIG(peer.join(m_server->url(), m_server->token("olena", "room-c")));
        SignalClient client;
        QVERIFY(runTask(client.join(url(), m_server->token("me", "room-c"))).ok());
        client.release();
        RIG(peer.waitFor("participant_connected"));

        QElapsedTimer clock;
        clock.start();
        client.leave();
        QJsonObject gone;
        RIG(gone = peer.waitFor("participant_disconnected", std::chrono::seconds(15)));
        QCOMPARE(gone.value("identity").toString(), "me");
        // The server notices a silent departure only after its participant
        // timeout (20 s and more); a loaded machine may take a few seconds
        // for the clean path, so the bound sits between the two.
        QVERIFY2(clock.elapsed() < 10000, "a clean leave is not noticed by a timeout");
        QVERIFY(!client.isOpen());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("goodToken");
        QTest::addColumn<QString>("text");
        QTest::newRow("token signed with another secret")
            << "ws://127.0.0.1:7880" << false << "Сервер голосового зв’язку не прийняв запрошення до кімнати.";
        QTest::newRow("nothing listening")
            << "ws://127.0.0.1:7990" << true << "Не вдалося з’єднатися із сервером голосового зв’язку.";
    }
    void refusals()
    {
        QFETCH(QString, address);
        QFETCH(bool, goodToken);
        QFETCH(QString, text);
        const QString token = goodToken ? m_server->token("me", "room-d")
                                        : QString::fromLatin1(devserver::jwt::liveKitToken(
                                              {rig::LiveKitServer::apiKey, "some-other-secret-of-enough-length", "me",
                                               "me", "room-d", QDateTime::currentSecsSinceEpoch()}));
        SignalClient client;
        QElapsedTimer clock;
        clock.start();
        const std::exception_ptr failure = runTask(client.join(signalUrl(address, {}), token)).failure;
        QVERIFY(failure);
        QCOMPARE(failureTextOf(failure), text);
        QVERIFY(clock.elapsed() < 8000);
        QVERIFY(!client.isOpen());
    }

    // The network goes away without a word (no reset, no close): an
    // unanswered ping gives it away well before the server's ping timeout,
    // so a call can say it is reconnecting while the outage lasts.
    void silentLinkIsReportedLostSoon()
    {
        SignalClient client;
        QSignalSpy lost(&client, &SignalClient::lost);
        const auto joined = runTask(client.join(url(), m_server->token("me", "room-f")));
        QVERIFY(joined.ok());
        client.release();
        QTRY_VERIFY_WITH_TIMEOUT(client.roundTripMs().has_value(), 10000);

        rig::NetworkCut cut;
        RIG(cut.start());
        QElapsedTimer clock;
        clock.start();
        const int interval = joined.value->ping_interval() * 1000;
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, interval + 5000);
        qInfo() << "lost after" << clock.elapsed() << "ms";
        QVERIFY(clock.elapsed() < joined.value->ping_timeout() * 1000);
        QVERIFY(!client.isOpen());
    }

    // Last: it takes the server down.
    void serverThatDiesIsReportedLost()
    {
        SignalClient client;
        QSignalSpy lost(&client, &SignalClient::lost);
        QVERIFY(runTask(client.join(url(), m_server->token("me", "room-e"))).ok());
        client.release();
        m_server->kill();
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 20000);
        QVERIFY(!client.isOpen());
        QTest::qWait(200);
        QCOMPARE(lost.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLiveKitSignal)
#include "tst_livekit_signal.moc"
