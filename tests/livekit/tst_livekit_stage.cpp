// The whole application in a real call: the app joins a room of a real
// LiveKit server from its call bar, LiveKit's Python SDK is the other
// person. Her row in the participants list follows her talking, her muting
// and her leaving; her camera's picture reaches her video tile.
#include "room/LiveKitEngine.h"
#include "LiveKitRig.h"

#include "HomeApp.h"

#include <QImage>
#include <QJsonArray>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

class TestLiveKitStage : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    std::unique_ptr<rig::PulseAudio> m_pulse;
    std::unique_ptr<rig::LiveKitServer> m_livekit;
    std::unique_ptr<rig::Peer> m_peer;
    std::unique_ptr<HomeApp> m_app;

    void joinWithHer(bool camera)
    {
        m_app = std::make_unique<HomeApp>();
        m_app->server = std::make_unique<devserver::DevServer>();
        auto &server = *m_app->server;
        server.addRoom("general", QStringLiteral("Загальна"));
        server.addUser("taras", "password-1234", QStringLiteral("Тарас"));
        server.setLiveKit({m_livekit->url(), rig::LiveKitServer::apiKey, rig::LiveKitServer::apiSecret});
        QVERIFY(server.listen(m_tls.cert, m_tls.key));
        RIG(m_peer = std::make_unique<rig::Peer>());
        RIG(m_peer->join(m_livekit->url(), m_livekit->token("olena", "general", "Олена"), 440));
        if (camera) {
            m_peer->send({{"cmd", "video_publish"}, {"left", QJsonArray{255, 0, 0}}, {"right", QJsonArray{0, 0, 255}}});
            RIG(m_peer->waitFor("video_published"));
        }

        QVERIFY(m_app->open(m_tls, QStringLiteral("taras"), {1300, 800}, std::make_unique<media::LiveKitEngine>()));
        QQuickItem *join = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (join = m_app->item("callBar-join")) && join->isEnabled(); }, 10000));
        m_app->click(join);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->home()->callLive(), 20000);
    }

    QString statusOf(const QString &identity) const
    {
        QQuickItem *row = m_app->item("participant-" + identity);
        QQuickItem *status = row ? HomeApp::findItem(row, "participant-status") : nullptr;
        return status ? status->property("text").toString() : QStringLiteral("<not shown>");
    }

private slots:
    void initTestCase()
    {
        HomeApp::prepareStyle();
        RIG(m_pulse = std::make_unique<rig::PulseAudio>());
        m_livekit = std::make_unique<rig::LiveKitServer>();
        RIG(m_livekit->start());
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() && m_livekit)
            qInfo().noquote() << "LiveKit server log:\n" << m_livekit->logTail();
        m_app.reset();
        m_peer.reset();
    }

    void peerRowFollowsHerTalkMuteAndLeave()
    {
        joinWithHer(false);
        if (QTest::currentTestFailed())
            return;
        auto &server = *m_app->server;
        m_app->click(m_app->item(QStringLiteral("inspector-tab-Учасники")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->item("participants-title")->property("text").toString(), QStringLiteral("Загальна"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->item("participant-olena"), 10000);
        QCOMPARE(HomeApp::findItem(m_app->item("participant-olena"), "participant-name")->property("text").toString(),
                 QStringLiteral("Олена"));

        // She talks in bursts: "Говорить" while she does, "На зв’язку" in
        // her pauses.
        m_peer->send({{"cmd", "talk"}, {"on", 1.0}, {"off", 3.0}});
        RIG(m_peer->waitFor("talk"));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf("olena"), QStringLiteral("Говорить"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf("olena"), QStringLiteral("На зв’язку"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf("olena"), QStringLiteral("Говорить"), 15000);

        // She mutes.
        m_peer->send({{"cmd", "mute"}, {"muted", true}});
        RIG(m_peer->waitFor("muted"));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf("olena"), QStringLiteral("Мікрофон вимкнено"), 15000);

        // She leaves: her row goes, ours stays.
        RIG(m_peer->leave());
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->item("participant-olena"), 15000);
        QVERIFY(m_app->item("participant-" + server.userId("taras")));
    }

    // Her camera, left half red and right half blue, on her tile: the
    // picture that reaches the tile's view is hers, in her colours.
    void herCameraOnHerTile()
    {
        joinWithHer(true);
        if (QTest::currentTestFailed())
            return;
        QQuickItem *tile = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(tile = m_app->item("videoTile"), 15000);
        QQuickItem *view = HomeApp::findItem(tile, "videoTile-video");
        QVERIFY(view);
        auto *sink = view->property("videoSink").value<QVideoSink *>();
        QVERIFY(sink);
        auto colourAt = [&](double x) {
            const QImage image = sink->videoFrame().toImage();
            return image.isNull() ? QColor() : image.pixelColor(int(image.width() * x), image.height() / 2);
        };
        auto near = [](const QColor &a, const QColor &b) {
            return a.isValid() && std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12
                && std::abs(a.blue() - b.blue()) <= 12;
        };
        QVERIFY2(QTest::qWaitFor([&] { return near(colourAt(0.25), Qt::red) && near(colourAt(0.75), Qt::blue); }, 20000),
                 qPrintable(colourAt(0.25).name() + " " + colourAt(0.75).name()));
        QVERIFY(view->property("hasPicture").toBool());
        // Drawn by VideoOutput, or painted where the scene graph is software.
        QVERIFY(HomeApp::findItem(tile, "videoView-output") || HomeApp::findItem(tile, "videoView-painted"));
    }
};

QTEST_MAIN(TestLiveKitStage)
#include "tst_livekit_stage.moc"
