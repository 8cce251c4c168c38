// The development server's radio player, whole: links queued over HTTPS are
// fetched from a local HTTP radio server, decoded, and published into a real
// LiveKit room as "music:<room id>", where LiveKit's Python SDK listens.
#include "DevClient.h"
#include "Hearing.h"
#include "LiveKitRig.h"
#include "RadioStreams.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonArray>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>

namespace {

constexpr int kDoHz = 523;
constexpr int kMiHz = 659;
const QString kMusic = QStringLiteral("music:general");

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

class TestRadioPlayer : public QObject {
    Q_OBJECT

    std::unique_ptr<rig::RadioStreams> m_streams;
    QString m_base; // http://127.0.0.1:<port>
    std::unique_ptr<rig::LiveKitServer> m_livekit;
    std::unique_ptr<DevFixture> m_f;
    std::unique_ptr<rig::Peer> m_peer;
    QString m_token;
    QList<QJsonObject> m_states; // every state the server announced, in order
    devserver::RadioPlayerSettings m_settings;
    int m_nonce = 0;

    QJsonObject state() const { return m_f->server.radioState("general"); }
    QJsonObject current() const { return state().value("current").toObject(); }
    void enqueue(const QString &link)
    {
        const Reply r = m_f->http().post("/v1/rooms/general/music",
                                         {{"url", link}, {"nonce", QString::number(++m_nonce)}}, m_token);
        QVERIFY2(r.status == 200, r.body.constData());
    }
    void control(const QJsonObject &body)
    {
        const Reply r = m_f->http().post("/v1/rooms/general/music/control", body, m_token);
        QVERIFY2(r.status == 200, r.body.constData());
    }
    // The statuses announced for the item with `id`, in order, repeats merged.
    QStringList statusesOf(const QString &id) const
    {
        QStringList statuses;
        for (const QJsonObject &s : m_states) {
            const QString status = s.value("status").toString();
            if (s.value("current").toObject().value("id").toString() == id
                && (statuses.isEmpty() || statuses.last() != status))
                statuses.append(status);
        }
        return statuses;
    }
    bool hears(int hz, QJsonObject &heard)
    {
        return rig::peerHearsUntil(*m_peer, kMusic, hz, heard, rig::clearlyHeard);
    }

    // Mi goes on air first, so that Do is heard replacing it: `link` plays
    // the Do tone, stays current and reports no error.
    void playsInPlaceOfMi(const QString &link)
    {
        enqueue(m_base + "/icy/mi-10s.mp3");
        control({{"action", "skip"}});
        QJsonObject heard;
        QVERIFY2(hears(kMiHz, heard), rig::describe(heard).constData());

        enqueue(link);
        control({{"action", "skip"}});
        QCOMPARE(current().value("url").toString(), link);
        QVERIFY2(hears(kDoHz, heard), rig::describe(heard).constData());
        QCOMPARE(current().value("url").toString(), link);
        QVERIFY2(state().value("error").isNull(), qPrintable(state().value("error").toString()));
    }

private slots:
    void initTestCase()
    {
        RIG(m_streams = std::make_unique<rig::RadioStreams>());
        // Do: a minute of Ogg/Vorbis with its title in a Vorbis comment.
        RIG(m_streams->encode("do-60s.ogg",
                              QStringLiteral("audiotestsrc freq=%2 samplesperbuffer=4410 num-buffers=600 "
                                             "! audio/x-raw,rate=44100,channels=2 ! audioconvert "
                                             "! taginject tags=\"title=\\\"Тон до\\\"\" ! vorbisenc quality=0.3 "
                                             "! oggmux ! filesink location=%1")
                                  .arg(QStringLiteral("%1"), QString::number(kDoHz))));
        // Mi: ten seconds of CBR MP3 without tags, looped as live radio.
        RIG(m_streams->encodeMp3Tone("mi-10s.mp3", kMiHz, 10));
        // Do again, as an HLS playlist of MPEG-TS segments.
        RIG(m_streams->encodeHlsTone("do-hls.m3u8", kDoHz, 20));
        // Not audio at all: a web page where a stream should be.
        RIG(m_streams->writeFile("page.html", "<!DOCTYPE html><html><head><title>Радіо</title></head><body>"
                                                  + QByteArray(4000, 'x') + "</body></html>\n"));
        RIG(m_streams->start());
        m_base = m_streams->base();

        m_livekit = std::make_unique<rig::LiveKitServer>();
        RIG(m_livekit->start());
        m_f = std::make_unique<DevFixture>();
        QVERIFY(m_f->listening());
        m_f->server.setLiveKit({m_livekit->url(), rig::LiveKitServer::apiKey, rig::LiveKitServer::apiSecret});
        // A stalled stream is noticed, and tried again, within seconds.
        m_settings.limits.stallMs = 3000;
        m_settings.limits.reconnectTries = 2;
        m_settings.limits.reconnectDelayMs = 200;
        QVERIFY(m_f->server.startRadioPlayer(m_settings));
        connect(&m_f->server, &devserver::DevServer::radioChanged, this, [this](const QString &roomId) {
            if (roomId == u"general")
                m_states.append(state());
        });
        m_token = m_f->http().login("iryna", "demo-password-3");
        RIG(m_peer = std::make_unique<rig::Peer>());
        RIG(m_peer->join(m_livekit->url(), m_livekit->token("olena", "general", "Олена")));
    }

    void cleanupTestCase()
    {
        m_peer.reset();
        m_f.reset();
        m_livekit.reset();
        m_streams.reset();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            qInfo().noquote() << "radio state:" << QJsonDocument(state()).toJson(QJsonDocument::Compact);
            if (m_livekit)
                qInfo().noquote() << "LiveKit server log:\n" << m_livekit->logTail();
        }
    }

    void queuedStreamPlaysWithItsTitle()
    {
        const double queued = rig::monotonicNow();
        enqueue(m_base + "/file/do-60s.ogg");
        const QString id = current().value("id").toString();
        QVERIFY(!id.isEmpty());
        m_peer->send({{"cmd", "onset"}, {"identity", kMusic}, {"freq", kDoHz}, {"timeout", 30}});
        QJsonObject onset;
        RIG(onset = m_peer->waitFor("onset", std::chrono::seconds(40)));
        QVERIFY2(!onset.value("at").isNull(), "the listener never heard the tone start");
        qInfo() << "queued to first sound at the listener:" << int((onset.value("at").toDouble() - queued) * 1000)
                << "ms";

        QTRY_COMPARE_WITH_TIMEOUT(state().value("status").toString(), QStringLiteral("playing"), 20000);
        QCOMPARE(statusesOf(id), (QStringList{"loading", "playing"}));
        QTRY_COMPARE_WITH_TIMEOUT(current().value("title").toString(), QStringLiteral("Тон до"), 10000);
        QVERIFY(state().value("error").isNull());

        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QJsonObject heard;
        QVERIFY2(hears(kDoHz, heard), rig::describe(heard).constData());
        // Measured while it plays (the test's own share is small beside it).
        QVERIFY(QTest::qWaitFor([&] { return wall.elapsed() > 3000; }, 10000));
        qInfo() << "player CPU while one room plays:"
                << QString::number(100 * (cpuSeconds() - cpuBefore) / (wall.elapsed() / 1000.0), 'f', 1)
                << "% of one core";
    }

    void volumeLowersTheLevel()
    {
        QJsonObject loud;
        QVERIFY2(hears(kDoHz, loud), rig::describe(loud).constData());
        control({{"action", "volume"}, {"volume", 30}});
        // A cubic curve: half the volume is an eighth of the amplitude.
        QJsonObject quiet;
        const bool lower = rig::peerHearsUntil(*m_peer, kMusic, kDoHz, quiet, [&](const QJsonObject &h) {
            return h.value("rms").toDouble() < loud.value("rms").toDouble() * 0.3
                && h.value("tone_db").toDouble() - h.value("neighbour_db").toDouble() > 20;
        });
        QVERIFY2(lower, (rig::describe(loud) + " then " + rig::describe(quiet)).constData());
        control({{"action", "volume"}, {"volume", 60}});
        QVERIFY2(hears(kDoHz, loud), rig::describe(loud).constData());
    }

    void pauseSilencesAndResumePlaysOn()
    {
        control({{"action", "pause"}});
        QJsonObject heard;
        const bool silent = rig::peerHearsUntil(*m_peer, kMusic, kDoHz, heard, [](const QJsonObject &h) {
            return h.value("samples").toInt() > 0 && h.value("rms").toDouble() < 0.003;
        });
        QVERIFY2(silent, rig::describe(heard).constData());
        QVERIFY(state().value("paused").toBool());

        control({{"action", "resume"}});
        QVERIFY2(hears(kDoHz, heard), rig::describe(heard).constData());
        // "playing" follows the sound by up to a check period of the player.
        QTRY_COMPARE_WITH_TIMEOUT(state().value("status").toString(), QStringLiteral("playing"), 10000);
    }

    void skipPutsTheNextStreamOnAirWithItsIcyTitle()
    {
        enqueue(m_base + "/icy/mi-10s.mp3?titles=" + QUrl::toPercentEncoding(QStringLiteral("Тон мі")));
        QCOMPARE(state().value("queue").toArray().size(), 1);
        control({{"action", "skip"}});
        const QString id = current().value("id").toString();
        QVERIFY(current().value("url").toString().contains("/icy/"));

        QJsonObject heard;
        QVERIFY2(hears(kMiHz, heard), rig::describe(heard).constData());
        QTRY_COMPARE_WITH_TIMEOUT(current().value("title").toString(), QStringLiteral("Тон мі"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(statusesOf(id), (QStringList{"loading", "playing"}), 10000);
    }

    void brokenLinksFailAndTheQueueMovesOn_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::newRow("404") << "/missing" << "HTTP 404";
        QTest::newRow("nothing listens") << "unreachable" << "Не вдалося з’єднатися";
        QTest::newRow("web page") << "/file/page.html" << "вебсторінка";
        QTest::newRow("youtube") << "youtube" << "YouTube";
    }

    void brokenLinksFailAndTheQueueMovesOn()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        QString link = m_base + path;
        if (path == u"unreachable")
            link = QStringLiteral("http://127.0.0.1:9/stream.mp3"); // discard port: refused
        else if (path == u"youtube")
            link = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
        enqueue(link);
        enqueue(m_base + "/file/do-60s.ogg");
        const qsizetype before = m_states.size();
        control({{"action", "skip"}});

        QTRY_VERIFY_WITH_TIMEOUT(state().value("error").toString().contains(error), 30000);
        // It was on air, with its kind, before it failed (a YouTube link
        // fails at once, so only the announcements show it).
        const auto onAir = std::find_if(m_states.cbegin() + before, m_states.cend(), [&](const QJsonObject &s) {
            return s.value("current").toObject().value("url").toString() == link;
        });
        QVERIFY(onAir != m_states.cend());
        QCOMPARE(onAir->value("current").toObject().value("kind").toString(),
                 path == u"youtube" ? QStringLiteral("youtube") : QStringLiteral("radio"));
        QCOMPARE(current().value("url").toString(), m_base + "/file/do-60s.ogg");
        // Heard only once it plays: the sound before may still be on its way.
        QTRY_COMPARE_WITH_TIMEOUT(state().value("status").toString(), QStringLiteral("playing"), 20000);
        QJsonObject heard;
        QVERIFY2(hears(kDoHz, heard), rig::describe(heard).constData());
    }

    // A live stream that stops sending without closing: the same link is
    // fetched again, a bounded number of times, before it counts as failed.
    void stalledStreamIsFetchedAgain_data()
    {
        QTest::addColumn<int>("stalls");
        QTest::newRow("comes back") << 1;
        QTest::newRow("never comes back") << 99;
    }

    void stalledStreamIsFetchedAgain()
    {
        QFETCH(int, stalls);
        const QString key = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        const QString link = m_base + QStringLiteral("/stall/mi-10s.mp3?after=1&times=%1&key=%2").arg(stalls).arg(key);
        enqueue(link);
        if (stalls > 1)
            enqueue(m_base + "/file/do-60s.ogg"); // what comes on air once it fails
        control({{"action", "skip"}});
        const QString id = current().value("id").toString();
        QCOMPARE(current().value("url").toString(), link);

        QJsonObject heard;
        if (stalls == 1) {
            // Loading again while it waits, then playing from a second connection.
            QTRY_COMPARE_WITH_TIMEOUT(statusesOf(id), (QStringList{"loading", "playing", "loading", "playing"}), 40000);
            int hits = 0;
            RIG(hits = m_streams->hits(key));
            QCOMPARE(hits, 2);
            QVERIFY2(hears(kMiHz, heard), rig::describe(heard).constData());
            QCOMPARE(current().value("id").toString(), id);
            QVERIFY(state().value("error").isNull());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(state().value("error").toString().contains(QStringLiteral("не відновився")), 60000);
            int hits = 0;
            RIG(hits = m_streams->hits(key));
            QCOMPARE(hits, 1 + m_settings.limits.reconnectTries);
            QCOMPARE(current().value("url").toString(), m_base + "/file/do-60s.ogg");
            QTRY_COMPARE_WITH_TIMEOUT(state().value("status").toString(), QStringLiteral("playing"), 20000);
            QVERIFY2(hears(kDoHz, heard), rig::describe(heard).constData());
        }
    }

    // A server that ends a stream without a length: a station (ICY headers)
    // was cut off and is fetched again; anything else simply ended.
    void streamClosedByItsServer_data()
    {
        QTest::addColumn<bool>("station");
        QTest::newRow("station") << true;
        QTest::newRow("plain stream") << false;
    }

    void streamClosedByItsServer()
    {
        QFETCH(bool, station);
        const QString key = station ? QStringLiteral("closed-station") : QStringLiteral("closed-plain");
        const QString link = m_base
            + QStringLiteral("/stall/mi-10s.mp3?after=1&times=1&close=1&icy=%1&key=%2").arg(station ? 1 : 0).arg(key);
        enqueue(link);
        if (!station)
            enqueue(m_base + "/file/do-60s.ogg"); // what comes on air once it ends
        control({{"action", "skip"}});
        const QString id = current().value("id").toString();
        QCOMPARE(current().value("url").toString(), link);

        QJsonObject heard;
        int hits = 0;
        if (station) {
            QTRY_COMPARE_WITH_TIMEOUT(statusesOf(id), (QStringList{"loading", "playing", "loading", "playing"}), 40000);
            RIG(hits = m_streams->hits(key));
            QCOMPARE(hits, 2);
            QCOMPARE(current().value("id").toString(), id);
            QVERIFY2(hears(kMiHz, heard), rig::describe(heard).constData());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(current().value("url").toString(), m_base + "/file/do-60s.ogg", 40000);
            RIG(hits = m_streams->hits(key));
            QCOMPARE(hits, 1);
            QVERIFY(state().value("error").isNull());
        }
    }

    // A file from a server that ignores Range (Python's http.server, as in
    // scripts/serve-radio-example.sh): Ogg must not seek to find its length.
    void fileFromServerIgnoringRangePlays()
    {
        playsInPlaceOfMi(m_base + "/plain/do-60s.ogg");
        if (QTest::currentTestFailed())
            return;
        // "playing" follows the sound by up to a check period of the player.
        QTRY_COMPARE_WITH_TIMEOUT(state().value("status").toString(), QStringLiteral("playing"), 10000);
    }

    void hlsPlaylistPlays()
    {
        playsInPlaceOfMi(m_base + "/file/do-hls.m3u8");
    }

    void stopLeavesTheRoom()
    {
        control({{"action", "stop"}});
        QCOMPARE(state().value("status").toString(), QStringLiteral("idle"));
        QJsonObject gone;
        RIG(gone = m_peer->waitFor("participant_disconnected", std::chrono::seconds(20)));
        QCOMPARE(gone.value("identity").toString(), kMusic);
    }

    void youtubePlaysThroughTheResolver()
    {
        // The resolver gets the link as its own argument and prints a direct URL.
        const QString link = QStringLiteral("https://youtu.be/dQw4w9WgXcQ?t=1&x=$(false);'");
        const QString script = QStringLiteral("import sys\n"
                                              "if sys.argv[1:] != [%1]: sys.exit(3)\n"
                                              "print(%2)\n")
                                   .arg(QString::fromUtf8(QJsonDocument(QJsonArray{link}).toJson(QJsonDocument::Compact)).mid(1).chopped(1),
                                        QString::fromUtf8(QJsonDocument(QJsonArray{m_base + "/file/do-60s.ogg"})
                                                              .toJson(QJsonDocument::Compact))
                                            .mid(1)
                                            .chopped(1));
        devserver::RadioPlayerSettings settings = m_settings;
        settings.youtubeResolver = QStringLiteral("python3");
        settings.youtubeResolverArguments = {QStringLiteral("-c"), script};
        QVERIFY(m_f->server.startRadioPlayer(settings));
        enqueue(link);
        QCOMPARE(current().value("kind").toString(), QStringLiteral("youtube"));
        QTRY_COMPARE_WITH_TIMEOUT(state().value("status").toString(), QStringLiteral("playing"), 30000);
        QJsonObject heard;
        QVERIFY2(hears(kDoHz, heard), rig::describe(heard).constData());
        QVERIFY(state().value("error").isNull());
        control({{"action", "stop"}});
    }
};

QTEST_GUILESS_MAIN(TestRadioPlayer)
#include "tst_radio_player.moc"
