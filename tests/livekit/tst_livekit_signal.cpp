// The signalling connection against a real LiveKit server, with LiveKit's
// Python SDK as the other participant: join, see the peer come and go, keep
// alive, leave, refusals, and a server that dies under us. Hostile servers
// are scripted: a redirect of the refusal check, an oversized message.
#include "LiveKitRig.h"
#include "NetworkCut.h"
#include "ScriptedHttpsServer.h"
#include "signal/SignalClient.h"
#include "signal/SignalProtocol.h"
#include "HoldsFor.h"
#include "TaskRunner.h"
#include "TestTls.h"
#include "Jwt.h"

#include "api/Failures.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace media::lk;
using namespace std::chrono_literals;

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
    TestTls m_tls;

    QUrl url() const { return signalUrl(m_server->url(), {}); }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<rig::LiveKitServer>();
        RIG(m_server->start());
        // The scripted servers' certificates are trusted like a real server's.
        m_tls = TestTls::make();
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificate(m_tls.ca);
        QSslConfiguration::setDefaultConfiguration(ssl);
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
        // What comes off the wire, whether delivered or held. The join
        // starts at once and has made its socket by the time it waits.
        auto joining = client.join(url(), m_server->token("me", "room-b"));
        auto *socket = client.findChild<QWebSocket *>();
        QVERIFY(socket);
        QList<livekit::SignalResponse::MessageCase> wire;
        connect(socket, &QWebSocket::binaryMessageReceived, this, [&wire](const QByteArray &frame) {
            const auto response = decode(frame);
            wire.append(response ? response->message_case() : livekit::SignalResponse::MESSAGE_NOT_SET);
        });
        const auto joined = runTask(std::move(joining));
        QVERIFY(joined.ok());
        QCOMPARE(joined.value->other_participants_size(), 1);
        QCOMPARE(joined.value->other_participants(0).identity(), "olena");
        QCOMPARE(wire.value(0), livekit::SignalResponse::kJoin);

        // The first offer follows the JoinResponse; it and whatever came
        // with it are held until whoever joined is ready for them, then
        // delivered in order.
        QTRY_VERIFY_WITH_TIMEOUT(wire.contains(livekit::SignalResponse::kOffer), 10000);
        QVERIFY(recorder.messages.isEmpty());
        client.release();
        QList<livekit::SignalResponse::MessageCase> delivered, expected;
        for (const auto &message : std::as_const(recorder.messages))
            delivered.append(message.message_case());
        // Token refreshes and pongs are the client's own business.
        for (const auto kind : wire.mid(1)) {
            if (kind != livekit::SignalResponse::kRefreshToken && kind != livekit::SignalResponse::kPong
                && kind != livekit::SignalResponse::kPongResp)
                expected.append(kind);
        }
        QCOMPARE(delivered, expected);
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

    // The token goes out with the upgrade request: in clear only to this
    // machine's loopback, never to another address, not even one of ours.
    void plainSignallingStaysOnLoopback()
    {
        const QHostAddress other(qEnvironmentVariable("QUILLMERE_MEDIA_IP"));
        if (other.isNull())
            QSKIP("needs an address besides loopback (run through isolated.sh)");
        QTcpServer listener;
        QVERIFY(listener.listen(other, 0));
        int connections = 0;
        connect(&listener, &QTcpServer::newConnection, &listener, [&] {
            ++connections;
            listener.nextPendingConnection()->close();
        });
        SignalClient client;
        const QUrl address(QStringLiteral("ws://%1:%2/rtc").arg(other.toString()).arg(listener.serverPort()));
        const std::exception_ptr failure = runTask(client.join(address, m_server->token("me", "room-f"))).failure;
        QCOMPARE(failureTextOf(failure),
                 "Сервер видав незахищену адресу голосового зв’язку, тому з’єднання не встановлено.");
        QCOMPARE(connections, 0);
    }

    // The refusal is explained by GET /rtc/validate with the token: a
    // redirect to another origin must not take the token along.
    void validateFollowsSameOriginRedirectsOnly_data()
    {
        QTest::addColumn<bool>("sameOrigin");
        QTest::addColumn<QString>("text");
        QTest::newRow("same origin") << true << "Сервер голосового зв’язку не знайшов цієї кімнати.";
        QTest::newRow("another origin") << false << "Сервер голосового зв’язку відмовив у з’єднанні (код 307).";
    }
    void validateFollowsSameOriginRedirectsOnly()
    {
        QFETCH(bool, sameOrigin);
        QFETCH(QString, text);
        using Response = ScriptedHttpsServer::Response;
        ScriptedHttpsServer server(m_tls);
        ScriptedHttpsServer elsewhere(m_tls);
        const QByteArray moved = sameOrigin ? QByteArray("/moved/validate")
                                            : "https://127.0.0.1:" + QByteArray::number(elsewhere.port()) + "/moved/validate";
        server.setHandler([&](const ScriptedHttpsServer::Request &request) {
            if (request.target.startsWith("/rtc/validate"))
                return Response{.status = 307, .headers = {{"Location", moved}}};
            if (request.target.startsWith("/moved/validate"))
                return Response{.status = 404};
            return Response{.status = 401}; // the upgrade
        });
        elsewhere.setHandler([](const ScriptedHttpsServer::Request &) { return Response{.status = 404}; });

        SignalClient client;
        const QString token = m_server->token("me", "room-g");
        const std::exception_ptr failure = runTask(client.join(signalUrl(server.baseUrl(), {}), token)).failure;
        QCOMPARE(failureTextOf(failure), text);
        QVERIFY(elsewhere.requests().isEmpty());
        if (sameOrigin) {
            QCOMPARE(server.requests().last().target.left(15), "/moved/validate");
            QCOMPARE(server.requests().last().headers.value("authorization"), "Bearer " + token.toUtf8());
        }
    }

    // A message far beyond anything LiveKit sends is refused as it arrives,
    // not collected in memory.
    void oversizedMessageIsRefused_data()
    {
        QTest::addColumn<bool>("afterJoin");
        QTest::newRow("instead of the join") << false;
        QTest::newRow("after the join") << true;
    }
    void oversizedMessageIsRefused()
    {
        QFETCH(bool, afterJoin);
        QWebSocketServer server(QStringLiteral("oversized"), QWebSocketServer::NonSecureMode);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QPointer<QWebSocket> peer;
        connect(&server, &QWebSocketServer::newConnection, &server, [&] {
            peer = server.nextPendingConnection();
            if (afterJoin) {
                livekit::SignalResponse joined;
                joined.mutable_join()->mutable_participant()->set_identity("me");
                const std::string frame = joined.SerializeAsString();
                peer->sendBinaryMessage(QByteArray(frame.data(), qsizetype(frame.size())));
            } else {
                peer->sendBinaryMessage(QByteArray(SignalClient::maxMessageSize + 1, '\x08'));
            }
        });

        SignalClient client;
        QSignalSpy lost(&client, &SignalClient::lost);
        const auto joined = runTask(client.join(signalUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort()), {}),
                                                m_server->token("me", "room-h")));
        if (!afterJoin) {
            QCOMPARE(failureTextOf(joined.failure), "Сервер голосового зв’язку надіслав завелике повідомлення.");
            QVERIFY(!client.isOpen());
            return;
        }
        QVERIFY(joined.ok());
        client.release();
        QVERIFY(peer);
        peer->sendBinaryMessage(QByteArray(SignalClient::maxMessageSize + 1, '\x08'));
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 20000);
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
        // Reported once: no second report follows.
        QVERIFY(holdsFor([&] { return lost.size() == 1; }, 1000ms));
    }
};

QTEST_GUILESS_MAIN(TestLiveKitSignal)
#include "tst_livekit_signal.moc"
