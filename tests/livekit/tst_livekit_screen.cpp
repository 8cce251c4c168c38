// Our screen share through a real LiveKit server, from a real X server
// (Xvfb): a red-and-blue window of another process is shared, and LiveKit's
// Python SDK reports what arrives.
#include "HangGuard.h"
#include "room/LiveKitEngine.h"
#include "LiveKitRig.h"
#include "NetworkCut.h"

#include "TaskRunner.h"
#include "TestWindow.h"

#include "api/Failures.h"
#include "platform/screens/ScreenSources.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace media;
using namespace std::chrono_literals;

namespace {

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool near(const QJsonArray &colour, int r, int g, int b)
{
    return qAbs(colour.at(0).toInt() - r) < 40 && qAbs(colour.at(1).toInt() - g) < 40
        && qAbs(colour.at(2).toInt() - b) < 40;
}

TrackPublication *screenOf(MediaRoom &room)
{
    return room.localParticipant() ? room.localParticipant()->publication(TrackSource::ScreenShare) : nullptr;
}

} // namespace

class TestLiveKitScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<rig::PulseAudio> m_pulse;
    std::unique_ptr<rig::LiveKitServer> m_livekit;
    std::unique_ptr<rig::Peer> m_peer;
    std::shared_ptr<ScreenSources> m_sources;
    std::unique_ptr<LiveKitEngine> m_engine;
    int m_rooms = 0;

    QJsonObject peerEvent(const QString &name, const QString &identity)
    {
        for (;;) {
            const QJsonObject e = m_peer->waitFor(name, std::chrono::seconds(30));
            if (e.value("identity").toString() == identity)
                return e;
        }
    }

    // The window's source once its picture is on the screen.
    QString windowSource(const QString &title)
    {
        QString id;
        (void)QTest::qWaitFor(
            [&] {
                for (const DesktopSource &s : m_sources->list()) {
                    if (s.name != title)
                        continue;
                    const QImage picture = m_sources->thumbnails({s}, 320).value(s.id);
                    if (!picture.isNull() && isRed(picture.pixel(40, 40)) && isBlue(picture.pixel(280, 40)))
                        id = s.id;
                }
                return !id.isEmpty();
            },
            20000);
        return id;
    }

    std::pair<std::unique_ptr<MediaRoom>, QString> connectedRoom()
    {
        const QString identity = QStringLiteral("screen%1").arg(++m_rooms);
        std::unique_ptr<MediaRoom> room = m_engine->createRoom({});
        const std::exception_ptr failure =
            runTask(room->connectToServer(m_livekit->url(), m_livekit->token(identity, "general")));
        if (failure) {
            qWarning().noquote() << "connect failed:" << failureTextOf(failure);
            return {};
        }
        return {std::move(room), identity};
    }

    static std::exception_ptr share(MediaRoom &room, bool on, const QString &id = {})
    {
        ScreenShareCaptureOptions options;
        options.sourceId = id;
        return runTask(room.localParticipant()->setScreenShareEnabled(on, on ? std::optional(options) : std::nullopt));
    }

private slots:
    void initTestCase()
    {
        RIG(m_pulse = std::make_unique<rig::PulseAudio>());
        m_livekit = std::make_unique<rig::LiveKitServer>();
        RIG(m_livekit->start());
        RIG(m_peer = std::make_unique<rig::Peer>());
        RIG(m_peer->join(m_livekit->url(), m_livekit->token("olena", "general", "Олена"), 0));
        m_sources = ScreenSources::forThisDesktop();
        LiveKitEngine::Settings settings;
        settings.screenSources = m_sources;
        m_engine = std::make_unique<LiveKitEngine>(settings);
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() && m_livekit)
            qInfo().noquote() << "LiveKit server log:\n" << m_livekit->logTail();
    }

    // The peer gets a screen-share track with the window's picture at its
    // own size and no more than 15 frames a second; switched off, it is
    // unpublished.
    void sharesAWindow()
    {
        TestWindow window(QStringLiteral("Спільне вікно"));
        QVERIFY(window.started());
        const QString id = windowSource(window.title());
        QVERIFY(!id.isEmpty());
        auto [room, identity] = connectedRoom();
        QVERIFY(room);

        const std::exception_ptr on = share(*room, true, id);
        QVERIFY2(!on, qPrintable(failureTextOf(on)));
        QVERIFY(screenOf(*room));
        QJsonObject subscribed;
        RIG(subscribed = peerEvent("track_subscribed", identity));
        QCOMPARE(subscribed.value("source").toString(), QStringLiteral("SOURCE_SCREENSHARE"));
        QCOMPARE(subscribed.value("kind").toString(), QStringLiteral("KIND_VIDEO"));

        const QJsonArray points{QJsonArray{40, 100}, QJsonArray{280, 100}};
        QJsonObject seen;
        for (int attempt = 0; attempt < 5 && seen.value("frames").toInt() < 10; ++attempt) {
            m_peer->send({{"cmd", "video"}, {"identity", identity}, {"seconds", 3}, {"points", points}});
            RIG(seen = m_peer->waitFor("video", std::chrono::seconds(30)));
        }
        qInfo().noquote() << compact(seen);
        QCOMPARE(seen.value("width").toInt(), TestWindow::kGeometry.width());
        QCOMPARE(seen.value("height").toInt(), TestWindow::kGeometry.height());
        QVERIFY2(seen.value("fps").toDouble() > 3 && seen.value("fps").toDouble() <= 16, qPrintable(compact(seen)));
        const QJsonArray colours = seen.value("colours").toArray();
        QVERIFY2(near(colours.at(0).toArray(), 255, 0, 0), qPrintable(compact(seen)));
        QVERIFY2(near(colours.at(1).toArray(), 0, 0, 255), qPrintable(compact(seen)));

        const std::exception_ptr off = share(*room, false);
        QVERIFY2(!off, qPrintable(failureTextOf(off)));
        QVERIFY(!screenOf(*room));
        QJsonObject unpublished;
        RIG(unpublished = peerEvent("track_unpublished", identity));
        QCOMPARE(unpublished.value("sid"), subscribed.value("sid"));
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    // The shared window closes: the share ends with a sentence for the user,
    // the peer sees it unpublished, and the call stays connected.
    // A token that may not share the screen: the server's refusal comes
    // back at once with its own sentence, and the call goes on.
    void refusedShareSaysSo()
    {
        TestWindow window(QStringLiteral("Заборонене вікно"));
        QVERIFY(window.started());
        const QString id = windowSource(window.title());
        QVERIFY(!id.isEmpty());
        std::unique_ptr<MediaRoom> room = m_engine->createRoom({});
        const QString token = m_livekit->token(QStringLiteral("noshare"), "general", {}, {"microphone", "camera"});
        QVERIFY(!runTask(room->connectToServer(m_livekit->url(), token)));

        QElapsedTimer clock;
        clock.start();
        const std::exception_ptr refused = share(*room, true, id);
        QCOMPARE(failureTextOf(refused), QStringLiteral("Сервер голосового зв’язку не дозволив трансляцію екрана."));
        QVERIFY2(clock.elapsed() < 8000, "the refusal was not waited out");
        QVERIFY(!screenOf(*room));
        QCOMPARE(room->connectionState(), ConnectionState::Connected);
        // Asked again, the same answer rather than "busy": nothing of the
        // first attempt stayed behind.
        QCOMPARE(failureTextOf(share(*room, true, id)), QStringLiteral("Сервер голосового зв’язку не дозволив трансляцію екрана."));
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    void closedWindowEndsTheShare()
    {
        TestWindow window(QStringLiteral("Вікно, що закриється"));
        QVERIFY(window.started());
        const QString id = windowSource(window.title());
        QVERIFY(!id.isEmpty());
        auto [room, identity] = connectedRoom();
        QVERIFY(room);
        QStringList notices;
        QList<RoomEvent::Kind> kinds;
        connect(room.get(), &MediaRoom::event, this, [&](const RoomEvent &e) {
            kinds.append(e.kind);
            if (e.kind == RoomEvent::Kind::LocalTrackUnpublished)
                notices.append(e.notice);
        });

        const std::exception_ptr on = share(*room, true, id);
        QVERIFY2(!on, qPrintable(failureTextOf(on)));
        QJsonObject subscribed;
        RIG(subscribed = peerEvent("track_subscribed", identity));

        window.close();
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 20000);
        qInfo().noquote() << "notice:" << notices.first();
        QVERIFY2(notices.first() == QStringLiteral("Вікно, яке транслювалося, закрито.")
                     || notices.first().startsWith(QStringLiteral("Трансляцію екрана зупинено")),
                 qPrintable(notices.first()));
        QVERIFY(!screenOf(*room));
        QJsonObject unpublished;
        RIG(unpublished = peerEvent("track_unpublished", identity));
        QCOMPARE(unpublished.value("sid"), subscribed.value("sid"));
        QCOMPARE(room->connectionState(), ConnectionState::Connected);
        QVERIFY(!kinds.contains(RoomEvent::Kind::Reconnecting));
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    // A network that lets the signalling through and not the media: the
    // share is announced, but its sending connection never comes up, and
    // meanwhile webrtcbin holds the encoder's thread. Stopping the share
    // must still end at once rather than wait for that connection for good.
    void stopsWhileItsConnectionIsNotUp()
    {
        TestWindow window(QStringLiteral("Вікно без мережі"));
        QVERIFY(window.started());
        const QString id = windowSource(window.title());
        QVERIFY(!id.isEmpty());
        auto [room, identity] = connectedRoom();
        QVERIFY(room);
        rig::NetworkCut cut;
        RIG(cut.start(m_livekit->port()));
        const std::exception_ptr on = share(*room, true, id);
        QVERIFY2(!on, qPrintable(failureTextOf(on)));
        // Nothing outside shows when the first frame reaches the held
        // transport; had it not yet, this passes without the fault, never
        // failing wrongly.
        QTest::qWait(1500);
        {
            rig::HangGuard guard(60s, "stopping a share whose connection was not up");
            QElapsedTimer stopping;
            stopping.start();
            const std::exception_ptr off = share(*room, false);
            QVERIFY2(!off, qPrintable(failureTextOf(off)));
            QVERIFY2(stopping.elapsed() < 5000, qPrintable(QString::number(stopping.elapsed())));
        }
        QVERIFY(!screenOf(*room));
        cut.stop();
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    // The server dies and comes back mid-share: the reconnect captures the
    // window again under the same publication, and the peer gets its
    // picture without anybody sharing anew. Last: the peer reconnects too.
    void shareComesBackAfterAReconnect()
    {
        TestWindow window(QStringLiteral("Вікно через обрив"));
        QVERIFY(window.started());
        const QString id = windowSource(window.title());
        QVERIFY(!id.isEmpty());
        auto [room, identity] = connectedRoom();
        QVERIFY(room);
        const std::exception_ptr on = share(*room, true, id);
        QVERIFY2(!on, qPrintable(failureTextOf(on)));
        TrackPublication *publication = screenOf(*room);
        QVERIFY(publication);
        QJsonObject before;
        RIG(before = peerEvent("track_subscribed", identity));
        QStringList notices;
        connect(room.get(), &MediaRoom::event, this, [&](const RoomEvent &e) {
            if (!e.notice.isEmpty())
                notices.append(e.notice);
        });

        m_livekit->kill();
        QTRY_COMPARE_WITH_TIMEOUT(room->connectionState(), ConnectionState::Reconnecting, 20000);
        QCOMPARE(screenOf(*room), publication); // the button stays on meanwhile
        RIG(m_livekit->start());
        QTRY_COMPARE_WITH_TIMEOUT(room->connectionState(), ConnectionState::Connected, 60000);
        QCOMPARE(screenOf(*room), publication);
        QVERIFY2(notices.isEmpty(), qPrintable(notices.join(" | ")));

        QJsonObject after;
        RIG(after = peerEvent("track_subscribed", identity));
        QCOMPARE(after.value("source").toString(), QStringLiteral("SOURCE_SCREENSHARE"));
        QVERIFY(after.value("sid") != before.value("sid"));
        const QJsonArray points{QJsonArray{40, 100}, QJsonArray{280, 100}};
        QJsonObject seen;
        for (int attempt = 0; attempt < 5 && seen.value("frames").toInt() < 10; ++attempt) {
            m_peer->send({{"cmd", "video"}, {"identity", identity}, {"seconds", 3}, {"points", points}});
            RIG(seen = m_peer->waitFor("video", std::chrono::seconds(30)));
        }
        QVERIFY2(seen.value("frames").toInt() >= 10, qPrintable(compact(seen)));
        QVERIFY2(near(seen.value("colours").toArray().at(0).toArray(), 255, 0, 0), qPrintable(compact(seen)));
        QVERIFY(!runTask(room->disconnectFromServer()));
    }
};

QTEST_MAIN(TestLiveKitScreen)
#include "tst_livekit_screen.moc"
