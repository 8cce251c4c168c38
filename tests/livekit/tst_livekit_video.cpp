// Received video through a real LiveKit server: LiveKit's Python SDK in the
// room sends a camera picture, left half one colour and right half another,
// and plays a tone; we check what reaches a view's QVideoSink, that a track
// nobody looks at is neither sent nor decoded, and that video we cannot
// decode leaves the call (and its sound) alone.
#include "room/LiveKitEngine.h"
#include "LiveKitRig.h"
#include "room/LiveKitRoom.h"
#include "video/RemoteVideoTrack.h"
#include "Hearing.h"
#include "HoldsFor.h"
#include "Sound.h"
#include "TaskRunner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QImage>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>

using namespace media;
using namespace std::chrono_literals;
using namespace rig;

namespace {

constexpr int peerHz = 440;

struct Colours {
    QColor left, right;
};

QJsonArray rgb(const QColor &c)
{
    return {c.red(), c.green(), c.blue()};
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colours in the middle of each half of the picture in `sink`.
std::optional<Colours> coloursIn(const QVideoSink &sink)
{
    const QImage image = sink.videoFrame().toImage();
    if (image.isNull())
        return std::nullopt;
    const int y = image.height() / 2;
    return Colours{image.pixelColor(image.width() / 4, y), image.pixelColor(image.width() * 3 / 4, y)};
}

// VP8 at a modest bitrate is close to the sent colour, not exact.
bool shows(const QVideoSink &sink, const Colours &want, int tolerance = 12)
{
    const auto seen = coloursIn(sink);
    return seen && near(seen->left, want.left, tolerance) && near(seen->right, want.right, tolerance);
}

QByteArray describe(const QVideoSink &sink)
{
    const auto seen = coloursIn(sink);
    if (!seen)
        return "no picture";
    return QStringLiteral("%1x%2, left %3, right %4")
        .arg(sink.videoFrame().width())
        .arg(sink.videoFrame().height())
        .arg(seen->left.name(), seen->right.name())
        .toUtf8();
}

// Waits until `value` has stayed the same for `quiet`; false when it is
// still changing after `timeoutMs`.
template<typename Value>
bool settles(Value value, std::chrono::milliseconds quiet, int timeoutMs = 15000)
{
    auto last = value();
    QElapsedTimer still;
    still.start();
    return QTest::qWaitFor(
        [&] {
            const auto now = value();
            if (now != last) {
                last = now;
                still.restart();
            }
            return still.elapsed() >= quiet.count();
        },
        timeoutMs);
}

Participant *participant(MediaRoom &room, const QString &identity)
{
    for (Participant *p : room.remoteParticipants()) {
        if (p->identity() == identity)
            return p;
    }
    return nullptr;
}

lk::LkRemoteVideoTrack *camera(MediaRoom &room, const QString &identity)
{
    Participant *p = participant(room, identity);
    TrackPublication *publication = p ? p->publication(TrackSource::Camera) : nullptr;
    return publication ? qobject_cast<lk::LkRemoteVideoTrack *>(publication->track()) : nullptr;
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

const Colours redBlue{QColor(255, 0, 0), QColor(0, 0, 255)};

} // namespace

class TestLiveKitVideo : public QObject {
    Q_OBJECT

    std::unique_ptr<rig::PulseAudio> m_pulse;
    std::unique_ptr<rig::LiveKitServer> m_server;
    std::unique_ptr<rig::Peer> m_peer;
    std::unique_ptr<LiveKitEngine> m_engine;

    std::unique_ptr<MediaRoom> connectedRoom(const QString &identity)
    {
        std::unique_ptr<MediaRoom> room = m_engine->createRoom(RoomOptions());
        const std::exception_ptr failure = runTask(room->connectToServer(m_server->url(), m_server->token(identity, "video")));
        if (failure)
            qWarning().noquote() << "connect failed:" << failureTextOf(failure);
        return failure ? nullptr : std::move(room);
    }

    void publish(const QString &codec, const Colours &colours)
    {
        m_peer->send({{"cmd", "video_publish"},
                      {"codec", codec},
                      {"width", 320},
                      {"height", 240},
                      {"fps", 15},
                      {"left", rgb(colours.left)},
                      {"right", rgb(colours.right)}});
        const QJsonObject published = m_peer->waitFor("video_published");
        if (published.value("sid").toString().isEmpty())
            throw std::runtime_error(QJsonDocument(published).toJson().toStdString());
    }

    void unpublish()
    {
        m_peer->send({{"cmd", "video_unpublish"}});
        RIG(m_peer->waitFor("video_unpublished"));
    }

private slots:
    void initTestCase()
    {
        RIG(m_pulse = std::make_unique<rig::PulseAudio>());
        m_server = std::make_unique<rig::LiveKitServer>();
        RIG(m_server->start());
        RIG(m_peer = std::make_unique<rig::Peer>());
        RIG(m_peer->join(m_server->url(), m_server->token("olena", "video", "Олена"), peerHz));
        m_engine = std::make_unique<LiveKitEngine>();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() && m_server)
            qInfo().noquote() << "server log:\n" << m_server->logTail();
        // A test that stopped half-way may have left her camera on.
        if (m_peer)
            RIG(unpublish());
    }

    // The picture that reaches a view is the one she sends; nothing is sent
    // or decoded while no view shows it, and it comes back when one does.
    void showsHerCameraOnlyWhileAViewShowsIt()
    {
        RIG(publish("vp8", redBlue));
        auto room = connectedRoom("me");
        QVERIFY(room);
        QTRY_VERIFY_WITH_TIMEOUT(camera(*room, "olena"), 15000);
        // The same track object throughout; checked after every wait (a
        // reconnect would replace it).
        QPointer<lk::LkRemoteVideoTrack> track = camera(*room, "olena");
        auto packets = [&] { return track ? track->receivedPackets() : 0; };

        // Subscribed, but nobody looks: the server is told to hold it back.
        QVERIFY2(settles(packets, 1500ms), "the stream kept coming");
        QVERIFY(track);
        QCOMPARE(track->decodedFrames(), 0u);

        QVideoSink sink;
        const qint64 before = residentKiB();
        track->attachVideoSink(&sink, QSize(320, 240));
        QVERIFY2(QTest::qWaitFor([&] { return shows(sink, redBlue); }, 15000), describe(sink).constData());
        QCOMPARE(sink.videoFrame().size(), QSize(320, 240));
        qInfo("resident memory with her camera shown: %lld KiB more", residentKiB() - before);

        // Hidden: decoding stops at once, and the server stops sending.
        QVERIFY(track);
        track->detachVideoSink(&sink);
        const quint64 decoded = track->decodedFrames();
        QVERIFY2(settles(packets, 1500ms), "the stream kept coming");
        QVERIFY(track);
        QVERIFY2(track->decodedFrames() <= decoded + 2, "decoding went on"); // one may have been under way

        // Shown again: pictures come back.
        QSignalSpy pictures(&sink, &QVideoSink::videoFrameChanged);
        track->attachVideoSink(&sink, QSize(160, 120));
        QVERIFY(pictures.wait(15000));
        QVERIFY2(QTest::qWaitFor([&] { return shows(sink, redBlue); }, 15000), describe(sink).constData());
        QTRY_VERIFY_WITH_TIMEOUT(track && track->decodedFrames() > decoded + 5, 15000);

        // A view that goes away without detaching counts as hidden.
        auto passing = std::make_unique<QVideoSink>();
        track->attachVideoSink(passing.get(), QSize(640, 480));
        track->detachVideoSink(&sink);
        QVERIFY(track->isWanted());
        passing.reset();
        QVERIFY(!track->isWanted());
        QVERIFY2(settles(packets, 1500ms), "the stream kept coming");

        RIG(unpublish());
        QTRY_VERIFY_WITH_TIMEOUT(!camera(*room, "olena"), 15000);
    }

    // A figure, not a check: how long a change of colour in her camera
    // takes to reach our view.
    void colourChangeDelay()
    {
        RIG(publish("vp8", redBlue));
        auto room = connectedRoom("me");
        QVERIFY(room);
        QTRY_VERIFY_WITH_TIMEOUT(camera(*room, "olena"), 15000);
        QVideoSink sink;
        camera(*room, "olena")->attachVideoSink(&sink, QSize(320, 240));
        QVERIFY2(QTest::qWaitFor([&] { return shows(sink, redBlue); }, 15000), describe(sink).constData());

        const QList<Colours> steps{{Qt::green, Qt::yellow}, {QColor(255, 0, 0), QColor(0, 0, 255)}};
        QList<double> delays;
        for (int i = 0; i < 6; ++i) {
            const Colours want = steps.at(i % 2);
            double seenAt = 0;
            auto connection = connect(&sink, &QVideoSink::videoFrameChanged, this, [&] {
                if (!seenAt && shows(sink, want, 40))
                    seenAt = monotonicNow();
            });
            m_peer->send({{"cmd", "video_colours"}, {"left", rgb(want.left)}, {"right", rgb(want.right)}});
            const QJsonObject changed = m_peer->waitFor("video_colours");
            QVERIFY2(QTest::qWaitFor([&] { return seenAt > 0; }, 10000), describe(sink).constData());
            disconnect(connection);
            delays.append((seenAt - changed.value("at").toDouble()) * 1000);
        }
        std::sort(delays.begin(), delays.end());
        qInfo("colour change to our view: median %.0f ms, min %.0f ms, max %.0f ms", delays.at(delays.size() / 2),
              delays.first(), delays.last());
        QVERIFY(delays.last() < 5000);
    }

    // A codec we do not decode: no picture, no crash, no reconnect, and her
    // voice goes on.
    void undecodableVideoLeavesTheCallAlone()
    {
        rig::Recording speakers("speakers");
        auto room = connectedRoom("me");
        QVERIFY(room);
        QSignalSpy events(room.get(), &MediaRoom::event);
        rig::ToneLevel level;
        QVERIFY2(soundBecomes(speakers, peerHz, level, toneIsThere), qPrintable(level.describe()));

        RIG(publish("vp9", redBlue));
        QTRY_VERIFY_WITH_TIMEOUT(participant(*room, "olena") && participant(*room, "olena")->publication(TrackSource::Camera),
                                 15000);
        QVideoSink sink;
        // Whether or not a track object comes, it gives no picture.
        (void)QTest::qWaitFor([&] { return camera(*room, "olena") != nullptr; }, 5000);
        if (lk::LkRemoteVideoTrack *track = camera(*room, "olena"))
            track->attachVideoSink(&sink, QSize(320, 240));
        QVERIFY(holdsFor([&] { return !sink.videoFrame().isValid(); }, 3s));

        QCOMPARE(room->connectionState(), ConnectionState::Connected);
        for (const QList<QVariant> &e : std::as_const(events))
            QVERIFY(e.first().value<RoomEvent>().kind != RoomEvent::Kind::Reconnecting);
        // Her voice plays whole again. A busy machine may still break it up
        // for a moment here (CI once heard 20 short holes in these two
        // seconds); a stream that stopped or stays broken never passes.
        QVERIFY2(soundBecomes(
                     speakers, peerHz, level, [](const rig::ToneLevel &l) { return toneIsThere(l) && l.holes <= 5; },
                     15000, 2.0),
                 qPrintable(level.describe()));
    }
};

QTEST_MAIN(TestLiveKitVideo)
#include "tst_livekit_video.moc"
