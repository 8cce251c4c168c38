// Voice through a real LiveKit server: LiveKit's Python SDK in the room
// plays a 440 Hz tone and listens to us; our microphone is fed 880 Hz
// through PulseAudio; what we play is recorded from PulseAudio's null sinks.
#include "room/LiveKitEngine.h"
#include "LiveKitRig.h"
#include "room/LiveKitRoom.h"
#include "audio/RoomAudio.h"
#include "rtc/RoomPipeline.h"
#include "HangGuard.h"
#include "Hearing.h"
#include "Sound.h"
#include "Stutter.h"
#include "TaskRunner.h"
#include "Jwt.h"
#include "NetworkCut.h"

#include "api/Failures.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gst/gst.h>

using namespace media;
using namespace std::chrono_literals;
using namespace rig;

namespace {

constexpr int peerHz = 440;
constexpr int ourHz = 880;

RoomOptions voiceOptions(const QString &input = QStringLiteral("mic"))
{
    RoomOptions options;
    options.microphone.deviceId = input;
    options.audioPublish.maxBitrate = 64000;
    options.audioPublish.dtx = true;
    options.audioPublish.red = true;
    return options;
}

// Every event a room reports, for assertions on what was said.
struct Events {
    QList<RoomEvent> all;
    explicit Events(MediaRoom &room)
    {
        QObject::connect(&room, &MediaRoom::event, &room, [this](const RoomEvent &e) { all.append(e); });
    }
    int count(RoomEvent::Kind kind) const
    {
        return int(std::count_if(all.begin(), all.end(), [&](const RoomEvent &e) { return e.kind == kind; }));
    }
};

Participant *participant(MediaRoom &room, const QString &identity)
{
    for (Participant *p : room.remoteParticipants()) {
        if (p->identity() == identity)
            return p;
    }
    return nullptr;
}

MediaTrack *subscribedMicrophone(MediaRoom &room, const QString &identity)
{
    Participant *p = participant(room, identity);
    TrackPublication *publication = p ? p->publication(TrackSource::Microphone) : nullptr;
    return publication ? publication->track() : nullptr;
}

// The longest time the UI thread went without running its event loop while
// this was alive.
class StallMeter {
public:
    StallMeter()
    {
        m_since.start();
        QObject::connect(&m_tick, &QTimer::timeout, &m_tick, [this] { lap(); });
        m_tick.start(20);
    }
    qint64 longestMs()
    {
        lap();
        return m_longest;
    }

private:
    void lap() { m_longest = std::max(m_longest, m_since.restart()); }
    QTimer m_tick;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

} // namespace

class TestLiveKitVoice : public QObject {
    Q_OBJECT

    std::unique_ptr<rig::PulseAudio> m_pulse;
    std::unique_ptr<rig::LiveKitServer> m_server;
    std::unique_ptr<rig::Peer> m_peer;
    std::unique_ptr<LiveKitEngine> m_engine;

    std::unique_ptr<MediaRoom> connectedRoom(const QString &identity, RoomOptions options = voiceOptions())
    {
        std::unique_ptr<MediaRoom> room = m_engine->createRoom(std::move(options));
        const std::exception_ptr failure = runTask(room->connectToServer(m_server->url(), m_server->token(identity, "voice")));
        if (failure)
            qWarning().noquote() << "connect failed:" << failureTextOf(failure);
        return failure ? nullptr : std::move(room);
    }

private slots:
    void initTestCase()
    {
        RIG(m_pulse = std::make_unique<rig::PulseAudio>());
        m_server = std::make_unique<rig::LiveKitServer>();
        RIG(m_server->start());
        RIG(m_peer = std::make_unique<rig::Peer>());
        RIG(m_peer->join(m_server->url(), m_server->token("olena", "voice", "Олена"), peerHz));
        m_engine = std::make_unique<LiveKitEngine>();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() && m_server)
            qInfo().noquote() << "server log:\n" << m_server->logTail();
        if (QTest::currentTestFailed() && m_peer) {
            // Silence on both sides may be the peer's own connection going.
            for (const QJsonObject &event : m_peer->events()) {
                const QString kind = event.value("event").toString();
                if (kind == u"connection" || kind == u"room_disconnected")
                    qInfo().noquote() << "peer:" << QJsonDocument(event).toJson(QJsonDocument::Compact)
                                      << "now" << rig::monotonicNow();
            }
        }
        // A test that stopped half-way may have left the peer quiet, or the
        // server or the sound server down: the next test needs them.
        rig::NetworkCut::undo();
        if (m_pulse)
            m_pulse->thaw();
        if (m_pulse && !m_pulse->isRunning())
            RIG(m_pulse->start());
        if (m_server && !m_server->isRunning())
            RIG(m_server->start());
        if (m_peer)
            m_peer->send({{"cmd", "tone"}});
    }

    void missingElementFailsTheJoinByName()
    {
        LiveKitEngine::Settings settings;
        settings.requiredElements = QStringList{"webrtcbin", "quillmerenosuchelement"};
        LiveKitEngine engine(settings);
        std::unique_ptr<MediaRoom> room = engine.createRoom(voiceOptions());
        QElapsedTimer clock;
        clock.start();
        const std::exception_ptr failure = runTask(room->connectToServer(m_server->url(), m_server->token("me", "voice")));
        QVERIFY(failure);
        QVERIFY2(failureTextOf(failure).contains("quillmerenosuchelement"), qPrintable(failureTextOf(failure)));
        QVERIFY(!failureTextOf(failure).contains("webrtcbin"));
        QVERIFY(clock.elapsed() < 2000);
        QCOMPARE(room->connectionState(), ConnectionState::Disconnected);
        QVERIFY(!room->localParticipant());
    }

    void devicesFromTheDeviceMonitor()
    {
        const auto inputs = runTask(m_engine->audioInputs());
        const auto outputs = runTask(m_engine->audioOutputs());
        QVERIFY(inputs.ok() && outputs.ok());
        QStringList inputIds, outputIds;
        for (const AudioDevice &d : *inputs.value) {
            inputIds.append(d.id);
            QCOMPARE(d.kind, AudioDeviceKind::Input);
        }
        for (const AudioDevice &d : *outputs.value) {
            outputIds.append(d.id);
            QCOMPARE(d.kind, AudioDeviceKind::Output);
        }
        // Monitors of outputs are no microphones.
        inputIds.sort();
        QCOMPARE(inputIds, (QStringList{"mic", "mic2"}));
        QCOMPARE(std::find_if(inputs.value->begin(), inputs.value->end(), [](const AudioDevice &d) { return d.id == "mic"; })->label,
                 "Microphone");
        QVERIFY(outputIds.contains("speakers") && outputIds.contains("headset"));

        QVERIFY(!runTask(m_engine->selectAudioOutput({"headset", "Headset", AudioDeviceKind::Output, {}})));
        const std::exception_ptr missing = runTask(m_engine->selectAudioInput({"gone", "", AudioDeviceKind::Input, {}}));
        QVERIFY(missing);
        QCOMPARE(failureTextOf(missing), "Обраний мікрофон недоступний. Вибери інший пристрій.");
        // Back to the default for the other tests.
        m_engine = std::make_unique<LiveKitEngine>();
    }

    // A room's pipeline goes away with it: nothing it posted while running
    // (state changes, latency) may keep it alive.
    void pipelineIsReleased()
    {
        bool released = false;
        {
            lk::RoomPipeline pipeline;
            lk::RoomAudio audio(pipeline, std::nullopt);
            QTest::qWait(300);
            g_object_weak_ref(
                G_OBJECT(pipeline.element()), [](gpointer data, GObject *) { *static_cast<bool *>(data) = true; },
                &released);
        }
        QVERIFY(released);
    }

    void hearsThePeer()
    {
        rig::Recording speakers("speakers");
        auto room = connectedRoom("me");
        QVERIFY(room);
        QCOMPARE(room->connectionState(), ConnectionState::Connected);
        QVERIFY(participant(*room, "olena"));
        QCOMPARE(participant(*room, "olena")->name(), "Олена");
        QTRY_VERIFY_WITH_TIMEOUT(subscribedMicrophone(*room, "olena"), 10000);
        QVERIFY(subscribedMicrophone(*room, "olena")->isRemoteAudio());

        rig::ToneLevel level;
        QVERIFY2(soundBecomes(speakers, peerHz, level, toneIsThere), qPrintable(level.describe()));
        // The peer's tone is a sine of amplitude 0.3, so about 0.21 RMS, and
        // it must come through whole: a busy machine may cause a few short
        // holes now and then, playback out of step with the device causes
        // dozens in every two seconds.
        QVERIFY2(soundBecomes(
                     speakers, peerHz, level,
                     [](const rig::ToneLevel &l) {
                         return l.contrast() > 30 && l.rms > 0.17 && l.rms < 0.25 && l.holes <= 5;
                     },
                     15000, 2.0),
                 qPrintable(level.describe()));

        // She was talking before we came, when the server last announced
        // speakers: she shows as speaking all the same.
        QTRY_VERIFY_WITH_TIMEOUT(participant(*room, "olena")->isSpeaking(), 10000);
        // She talks in bursts, as people do: the flag follows her pauses.
        m_peer->send({{"cmd", "talk"}, {"on", 1.0}, {"off", 3.0}});
        RIG(m_peer->waitFor("talk"));
        QTRY_VERIFY_WITH_TIMEOUT(!participant(*room, "olena")->isSpeaking(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(participant(*room, "olena")->isSpeaking(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!participant(*room, "olena")->isSpeaking(), 15000);
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    // A server that never names speakers (as when its announcement came
    // before we joined): who speaks is still shown, from what we hear, and
    // ends with their pause.
    void speakingAsHeard()
    {
        rig::LiveKitServer quietServer(7890, QStringLiteral("audio:\n  active_level: 0\n"));
        RIG(quietServer.start());
        rig::Peer taras;
        RIG(taras.join(quietServer.url(), quietServer.token("taras", "voice"), peerHz));
        std::unique_ptr<MediaRoom> room = m_engine->createRoom(voiceOptions());
        QVERIFY(!runTask(room->connectToServer(quietServer.url(), quietServer.token("me", "voice"))));
        QTRY_VERIFY_WITH_TIMEOUT(subscribedMicrophone(*room, "taras"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(participant(*room, "taras")->isSpeaking(), 10000);
        taras.send({{"cmd", "silence"}});
        RIG(taras.waitFor("silence"));
        QTRY_VERIFY_WITH_TIMEOUT(!participant(*room, "taras")->isSpeaking(), 10000);
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    // The peer goes quiet (DTX: no packets at all) and speaks again: the
    // first words after each pause must be played, not dropped as late.
    void speechAfterAPause()
    {
        rig::Recording speakers("speakers");
        auto room = connectedRoom("me");
        QVERIFY(room);
        QTRY_VERIFY_WITH_TIMEOUT(subscribedMicrophone(*room, "olena"), 10000);
        // Sound plays before the first pause: a device that has just been
        // opened may take its time (the null sinks here take their first
        // sound 1.3-1.6 s after the output opens, longer on a busy machine),
        // and sound it did not take yet would count as lost after a pause.
        rig::ToneLevel level;
        QVERIFY2(soundBecomes(speakers, peerHz, level, toneIsThere), qPrintable(level.describe()));
        m_peer->send({{"cmd", "silence"}});
        RIG(m_peer->waitFor("silence"));
        for (const double pause : {1.5, 3.0, 5.0}) {
            QTest::qWait(int(pause * 1000)); // the pause itself, not a wait for something
            m_peer->send({{"cmd", "burst"}, {"seconds", 0.3}});
            double sent = 0;
            RIG(sent = m_peer->waitFor("burst").value("at").toDouble());
            std::optional<double> heard;
            RIG(heard = speakers.onset(sent, 0.05, 2.0));
            QVERIFY2(heard, qPrintable(QStringLiteral("nothing heard after a pause of %1 s").arg(pause)));
            // The peer's own send queue (200 ms) is part of this.
            QVERIFY2(*heard - sent < 0.7, qPrintable(QStringLiteral("heard %1 s late").arg(*heard - sent)));
        }
        m_peer->send({{"cmd", "tone"}});
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    // Packets that arrive unevenly (the server paused in short random
    // spells, which holds them back and lets them go in bursts): the
    // playout delay grows until the tone plays whole again, and comes back
    // down once they come evenly.
    void playoutDelayFollowsJitter()
    {
        rig::Recording speakers("speakers");
        auto room = connectedRoom("me");
        QVERIFY(room);
        auto *livekit = dynamic_cast<lk::LiveKitRoom *>(room.get());
        QVERIFY(livekit);
        QTRY_VERIFY_WITH_TIMEOUT(subscribedMicrophone(*room, "olena"), 10000);
        rig::ToneLevel level;
        QVERIFY2(soundBecomes(speakers, peerHz, level, toneIsThere), qPrintable(level.describe()));
        const auto delay = [&] { return livekit->playout().value_or(lk::PlayoutTuner::Reading{}).delayMs; };
        {
            std::optional<rig::Stutter> stutter;
            RIG(stutter.emplace(m_server->processId(), rig::Stutter::Spells{40, 90, 20, 40}));
            QTRY_VERIFY_WITH_TIMEOUT(delay() >= 60, 30000);
            // Bursts of sound with gaps between them, as the device got
            // them without the delay, leave holes every second.
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             try {
                                 level = speakers.levelNext(peerHz, 3.0);
                             } catch (const std::exception &) {
                                 return false;
                             }
                             return level.holes <= 2 && level.contrast() > 30;
                         },
                         60000),
                     qPrintable(level.describe() + QStringLiteral(", delay %1 ms").arg(delay())));
        }
        // Back where a quiet network keeps it: the 10 ms floor, or one step
        // above it while a busy machine delays the packets a little.
        QTRY_VERIFY_WITH_TIMEOUT(delay() <= 20, 90000);
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    void peerHearsUs()
    {
        rig::TonePlayer tone("micfeed", ourHz);
        auto room = connectedRoom("me");
        QVERIFY(room);
        Events events(*room);
        QVERIFY(!runTask(room->localParticipant()->setMicrophoneEnabled(true, std::nullopt)));
        QCOMPARE(events.count(RoomEvent::Kind::LocalTrackPublished), 1);
        TrackPublication *mine = room->localParticipant()->publication(TrackSource::Microphone);
        QVERIFY(mine && !mine->isMuted() && mine->track() && mine->track()->isLocalAudio());

        QJsonObject subscribed;
        RIG(subscribed = m_peer->waitFor("track_subscribed"));
        QCOMPARE(subscribed.value("identity").toString(), "me");
        QCOMPARE(subscribed.value("source").toString(), "SOURCE_MICROPHONE");
        QCOMPARE(subscribed.value("mime").toString(), "audio/opus");

        QJsonObject heard;
        QVERIFY2(peerHearsUntil(*m_peer, "me", ourHz, heard, clearlyHeard), describe(heard));
        QTRY_VERIFY_WITH_TIMEOUT(room->localParticipant()->isSpeaking(), 10000);

        // Muted: the publication stays, the peer sees it muted and hears nothing.
        QVERIFY(!runTask(room->localParticipant()->setMicrophoneEnabled(false, std::nullopt)));
        QCOMPARE(room->localParticipant()->publication(TrackSource::Microphone), mine);
        QVERIFY(mine->isMuted());
        RIG(m_peer->waitFor("track_muted"));
        auto silent = [](const QJsonObject &h) { return h.value("rms").toDouble() < 0.005; };
        QVERIFY2(peerHearsUntil(*m_peer, "me", ourHz, heard, silent), describe(heard));

        QVERIFY(!runTask(room->localParticipant()->setMicrophoneEnabled(true, std::nullopt)));
        QVERIFY(!mine->isMuted());
        RIG(m_peer->waitFor("track_unmuted"));
        QVERIFY2(peerHearsUntil(*m_peer, "me", ourHz, heard, clearlyHeard), describe(heard));
        QCOMPARE(events.count(RoomEvent::Kind::LocalTrackPublished), 1);

        QVERIFY(!runTask(room->disconnectFromServer()));
        QJsonObject gone;
        RIG(gone = m_peer->waitFor("participant_disconnected"));
        QCOMPARE(gone.value("identity").toString(), "me");
    }

    // The server may silence our microphone but never open it: asked to
    // unmute, we stay muted, and the server's view is put right again.
    void serverMayMuteButNeverUnmute()
    {
        rig::TonePlayer tone("micfeed", ourHz);
        auto room = connectedRoom("me");
        QVERIFY(room);
        QVERIFY(!runTask(room->localParticipant()->setMicrophoneEnabled(true, std::nullopt)));
        TrackPublication *mine = room->localParticipant()->publication(TrackSource::Microphone);
        QVERIFY(mine && !mine->isMuted());
        RIG(m_peer->waitFor("track_subscribed"));
        // Our one track as the server sees it.
        const auto serverTrack = [&] {
            const QJsonObject answer = m_server->roomService("ListParticipants", {{"room", "voice"}});
            for (const QJsonValue &p : answer.value("participants").toArray()) {
                if (p.toObject().value("identity").toString() == u"me")
                    return p.toObject().value("tracks").toArray().first().toObject();
            }
            return QJsonObject();
        };
        const auto serverSaysMuted = [&] { return serverTrack().value("muted").toBool(); };
        QString sid;
        RIG(sid = serverTrack().value("sid").toString());
        QVERIFY(!sid.isEmpty());
        const auto serverMute = [&](bool muted) {
            m_server->roomService("MutePublishedTrack", QJsonObject{{"room", "voice"}, {"identity", "me"},
                                                                    {"track_sid", sid}, {"muted", muted}});
        };

        // Muted by the user. The server marks the track unmuted as it asks
        // us to unmute; we answer that it stays muted.
        QVERIFY(!runTask(room->localParticipant()->setMicrophoneEnabled(false, std::nullopt)));
        RIG(QTRY_VERIFY_WITH_TIMEOUT(serverSaysMuted(), 10000));
        RIG(serverMute(false));
        RIG(QTRY_VERIFY_WITH_TIMEOUT(serverSaysMuted(), 10000));
        QVERIFY(mine->isMuted());
        QJsonObject heard;
        RIG(heard = m_peer->measure("me", ourHz, 1.0, 1.5));
        QVERIFY2(heard.value("rms").toDouble() < 0.005, qPrintable(QJsonDocument(heard).toJson(QJsonDocument::Compact)));

        // Only the user opens it again; the server may close it.
        QVERIFY(!runTask(room->localParticipant()->setMicrophoneEnabled(true, std::nullopt)));
        QVERIFY(!mine->isMuted());
        RIG(QTRY_VERIFY_WITH_TIMEOUT(!serverSaysMuted(), 10000));
        RIG(serverMute(true));
        QTRY_VERIFY_WITH_TIMEOUT(mine->isMuted(), 10000);
        RIG(heard = m_peer->measure("me", ourHz, 1.0, 1.5));
        QVERIFY2(heard.value("rms").toDouble() < 0.005, qPrintable(QJsonDocument(heard).toJson(QJsonDocument::Compact)));
        QVERIFY(!runTask(room->disconnectFromServer()));
        RIG(m_peer->waitFor("participant_disconnected"));
    }

    // Removed by the server: the room ends with the server's reason, and
    // everything we sent is unpublished, the fed source too.
    void removedByTheServer()
    {
        auto room = connectedRoom("removed");
        QVERIFY(room);
        auto *livekit = static_cast<lk::LiveKitRoom *>(room.get());
        QList<RoomEvent::Kind> kinds;
        connect(room.get(), &MediaRoom::event, this, [&](const RoomEvent &e) { kinds.append(e.kind); });
        QVERIFY(!runTask(room->localParticipant()->setMicrophoneEnabled(true, std::nullopt)));
        lk::LiveKitRoom::AudioFeed feed;
        feed.name = QStringLiteral("radio");
        feed.makeSource = [] {
            return gst_parse_bin_from_description(
                "audiotestsrc is-live=true wave=silence ! audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved",
                TRUE, nullptr);
        };
        const std::exception_ptr fed = runTask(livekit->publishFeed(feed));
        QVERIFY2(!fed, qPrintable(failureTextOf(fed)));
        QCOMPARE(room->localParticipant()->publications().size(), 2);

        RIG(m_server->roomService("RemoveParticipant", QJsonObject{{"room", "voice"}, {"identity", "removed"}}));
        QTRY_COMPARE_WITH_TIMEOUT(room->connectionState(), ConnectionState::Disconnected, 10000);
        QVERIFY(!livekit->disconnectReason().isEmpty());
        QVERIFY(room->localParticipant()->publications().isEmpty());
        QCOMPARE(kinds.count(RoomEvent::Kind::LocalTrackUnpublished), 2);
        QCOMPARE(kinds.count(RoomEvent::Kind::Disconnected), 1);
    }

    void outputDeviceAndTrackVolume()
    {
        rig::Recording speakers("speakers");
        rig::Recording headset("headset");
        auto room = connectedRoom("me");
        QVERIFY(room);
        QTRY_VERIFY_WITH_TIMEOUT(subscribedMicrophone(*room, "olena"), 10000);
        rig::ToneLevel level;
        QVERIFY2(soundBecomes(speakers, peerHz, level, toneIsThere), qPrintable(level.describe()));

        // The sound moves to the other device, whole, and leaves the first.
        QVERIFY(!runTask(room->setAudioOutput({"headset", "Headset", AudioDeviceKind::Output, {}})));
        rig::ToneLevel moved, left;
        QVERIFY2(soundBecomes(
                     headset, peerHz, moved, [](const rig::ToneLevel &l) { return toneIsThere(l) && l.holes <= 5; },
                     15000, 1.0),
                 qPrintable(moved.describe()));
        RIG(left = speakers.levelNext(peerHz, 0.5));
        QVERIFY2(isQuiet(left), qPrintable(left.describe()));

        // A quarter of the volume is a quarter of the amplitude.
        MediaTrack *track = subscribedMicrophone(*room, "olena");
        QVERIFY(!runTask(track->setVolume(0.25)));
        rig::ToneLevel quiet;
        auto quarter = [&](const rig::ToneLevel &l) { return l.rms / moved.rms > 0.2 && l.rms / moved.rms < 0.3; };
        QVERIFY2(soundBecomes(headset, peerHz, quiet, quarter), qPrintable(quiet.describe() + " against " + moved.describe()));

        // Disabled: received but not played.
        track->setEnabled(false);
        QVERIFY(!track->isEnabled());
        QVERIFY2(soundBecomes(headset, peerHz, quiet, isQuiet), qPrintable(quiet.describe()));
        track->setEnabled(true);
        QVERIFY2(soundBecomes(headset, peerHz, quiet, toneIsThere), qPrintable(quiet.describe()));

        // A device that is not there is refused and changes nothing.
        QVERIFY(runTask(room->setAudioOutput({"gone", "", AudioDeviceKind::Output, {}})));
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    void refusedToken()
    {
        std::unique_ptr<MediaRoom> room = m_engine->createRoom(voiceOptions());
        Events events(*room);
        const QString forged = QString::fromLatin1(devserver::jwt::liveKitToken(
            {rig::LiveKitServer::apiKey, "not-the-secret-but-long-enough-anyway", "me", "me", "voice",
             QDateTime::currentSecsSinceEpoch()}));
        const std::exception_ptr failure = runTask(room->connectToServer(m_server->url(), forged));
        QVERIFY(failure);
        QCOMPARE(failureTextOf(failure), "Сервер голосового зв’язку не прийняв запрошення до кімнати.");
        QCOMPARE(room->connectionState(), ConnectionState::Disconnected);
        QCOMPARE(events.count(RoomEvent::Kind::ConnectionStateChanged), 2); // connecting, then back
    }

    // The server dies and comes back: we reconnect in full and both
    // directions carry sound again.
    void serverRestartReconnects()
    {
        rig::TonePlayer tone("micfeed", ourHz);
        rig::Recording speakers("speakers");
        auto room = connectedRoom("me");
        QVERIFY(room);
        Events events(*room);
        QVERIFY(!runTask(room->localParticipant()->setMicrophoneEnabled(true, std::nullopt)));
        QTRY_VERIFY_WITH_TIMEOUT(subscribedMicrophone(*room, "olena"), 10000);

        m_server->kill();
        QTRY_COMPARE_WITH_TIMEOUT(room->connectionState(), ConnectionState::Reconnecting, 20000);
        QCOMPARE(events.count(RoomEvent::Kind::Reconnecting), 1);
        RIG(m_server->start());
        QTRY_COMPARE_WITH_TIMEOUT(room->connectionState(), ConnectionState::Connected, 60000);
        QCOMPARE(events.count(RoomEvent::Kind::Reconnected), 1);
        QCOMPARE(events.count(RoomEvent::Kind::Disconnected), 0);

        // Our microphone is published again, under the same publication.
        TrackPublication *mine = room->localParticipant()->publication(TrackSource::Microphone);
        QVERIFY(mine && !mine->isMuted());
        QTRY_VERIFY_WITH_TIMEOUT(subscribedMicrophone(*room, "olena"), 30000);
        rig::ToneLevel level;
        QVERIFY2(soundBecomes(speakers, peerHz, level, toneIsThere), qPrintable(level.describe()));
        QJsonObject heard;
        QVERIFY2(peerHearsUntil(*m_peer, "me", ourHz, heard, clearlyHeard), describe(heard));
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    // The media cannot get through while signalling can: our microphone is
    // published, but its connection never comes up, so webrtcbin holds the
    // capture's sound until its encryption starts. Leaving then must not wait
    // for that sound, nor for the connection that never comes.
    void leaveBeforeTheMicrophoneConnects()
    {
        rig::TonePlayer tone("micfeed", ourHz);
        auto room = connectedRoom("me");
        QVERIFY(room);
        {
            rig::NetworkCut cut;
            RIG(cut.start(m_server->port()));
            QVERIFY(!runTask(room->localParticipant()->setMicrophoneEnabled(true, std::nullopt)));
            // Nothing outside shows when the first captured sound reaches the
            // held transport; had it not yet, this passes without the fault,
            // never failing wrongly.
            QTest::qWait(1500);
            rig::HangGuard guard(60s, "leaving while the microphone's connection was not up");
            QElapsedTimer leaving;
            leaving.start();
            QVERIFY(!runTask(room->disconnectFromServer()));
            QVERIFY2(leaving.elapsed() < 10000, qPrintable(QString::number(leaving.elapsed())));
        }
        QCOMPARE(room->connectionState(), ConnectionState::Disconnected);
    }

    // The peer takes its microphone down and publishes a new one: the old
    // track goes quiet and away, the new one is subscribed and played.
    void peerPublishesAgain()
    {
        rig::Recording speakers("speakers");
        auto room = connectedRoom("me");
        QVERIFY(room);
        Events events(*room);
        QTRY_VERIFY_WITH_TIMEOUT(subscribedMicrophone(*room, "olena"), 10000);
        auto sidOf = [&] {
            return static_cast<lk::LkPublication *>(participant(*room, "olena")->publication(TrackSource::Microphone))->sid();
        };
        const QString firstSid = sidOf();

        m_peer->send({{"cmd", "unpublish"}});
        RIG(m_peer->waitFor("unpublished"));
        QTRY_VERIFY_WITH_TIMEOUT(!participant(*room, "olena")->publication(TrackSource::Microphone), 10000);
        QCOMPARE(events.count(RoomEvent::Kind::TrackUnpublished), 1);
        QCOMPARE(events.count(RoomEvent::Kind::TrackUnsubscribed), 1);
        rig::ToneLevel level;
        QVERIFY2(soundBecomes(speakers, peerHz, level, isQuiet), qPrintable(level.describe()));

        m_peer->send({{"cmd", "publish"}});
        QJsonObject published;
        RIG(published = m_peer->waitFor("published"));
        QTRY_VERIFY_WITH_TIMEOUT(subscribedMicrophone(*room, "olena"), 10000);
        QCOMPARE(sidOf(), published.value("sid").toString());
        QVERIFY(published.value("sid").toString() != firstSid);
        // The new track's sound may take a moment to start flowing through
        // the server; then it plays whole.
        QVERIFY2(soundBecomes(speakers, peerHz, level,
                              [](const rig::ToneLevel &l) { return l.contrast() > 30 && l.rms > 0.17 && l.holes <= 2; }),
                 qPrintable(level.describe()));
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    // The sound server crashes and comes back (as when a device goes away
    // on some systems): the room rebuilds its sound on a reconnect, and both
    // directions work again.
    void soundServerRestartRecovers()
    {
        auto room = connectedRoom("me");
        QVERIFY(room);
        Events events(*room);
        QVERIFY(!runTask(room->localParticipant()->setMicrophoneEnabled(true, std::nullopt)));
        QTRY_VERIFY_WITH_TIMEOUT(subscribedMicrophone(*room, "olena"), 10000);

        m_pulse->kill();
        QTRY_COMPARE_WITH_TIMEOUT(room->connectionState(), ConnectionState::Reconnecting, 10000);
        RIG(m_pulse->start());
        QTRY_COMPARE_WITH_TIMEOUT(room->connectionState(), ConnectionState::Connected, 60000);
        QCOMPARE(events.count(RoomEvent::Kind::Disconnected), 0);

        rig::TonePlayer tone("micfeed", ourHz);
        rig::Recording speakers("speakers");
        QTRY_VERIFY_WITH_TIMEOUT(subscribedMicrophone(*room, "olena"), 30000);
        rig::ToneLevel level;
        QVERIFY2(soundBecomes(speakers, peerHz, level, toneIsThere), qPrintable(level.describe()));
        TrackPublication *mine = room->localParticipant()->publication(TrackSource::Microphone);
        QVERIFY(mine && !mine->isMuted());
        QJsonObject heard;
        QVERIFY2(peerHearsUntil(*m_peer, "me", ourHz, heard, clearlyHeard), describe(heard));
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    // The sound server dies, or stops answering, in the middle of a call,
    // with sound flowing both ways. The app never waits for it: the call
    // goes on, says what happened when it can tell, and leaving is prompt.
    // Once the sound server is back, a new join carries sound both ways.
    void soundServerGoneThenLeave_data()
    {
        QTest::addColumn<bool>("frozen");
        QTest::newRow("killed") << false;
        QTest::newRow("frozen") << true;
    }
    void soundServerGoneThenLeave()
    {
        QFETCH(bool, frozen);
        {
            auto room = connectedRoom("me");
            QVERIFY(room);
            Events events(*room);
            QVERIFY(!runTask(room->localParticipant()->setMicrophoneEnabled(true, std::nullopt)));
            QTRY_VERIFY_WITH_TIMEOUT(subscribedMicrophone(*room, "olena"), 10000);
            RIG(m_peer->waitFor("track_subscribed"));

            StallMeter stalls;
            rig::HangGuard guard(60s, "the app after its sound server went away");
            if (frozen) {
                m_pulse->freeze();
                // A frozen server sends no error; a user notices the
                // silence after a moment and leaves.
                QTest::qWait(1500);
                QCOMPARE(room->connectionState(), ConnectionState::Connected);
            } else {
                m_pulse->kill();
                QTRY_COMPARE_WITH_TIMEOUT(room->connectionState(), ConnectionState::Reconnecting, 10000);
                QTRY_VERIFY_WITH_TIMEOUT(std::any_of(events.all.begin(), events.all.end(),
                                                     [](const RoomEvent &e) {
                                                         return e.kind == RoomEvent::Kind::Reconnecting
                                                             && e.notice
                                                             == "Звукові пристрої перестали працювати, звук у "
                                                                "дзвінку відновлюється.";
                                                     }),
                                         5000);
                // Attempts to rebuild the sound without a server fail, and
                // keep failing, without a hang.
                QTest::qWait(1500);
            }
            QElapsedTimer leaving;
            leaving.start();
            QVERIFY(!runTask(room->disconnectFromServer()));
            QVERIFY(!runTask(room->dispose()));
            room.reset();
            qInfo() << "left in" << leaving.elapsed() << "ms; the longest stall:" << stalls.longestMs() << "ms";
            QVERIFY2(leaving.elapsed() < 10000, qPrintable(QString::number(leaving.elapsed())));
            QVERIFY2(stalls.longestMs() < 10000, qPrintable(QString::number(stalls.longestMs())));
        }

        if (frozen)
            m_pulse->thaw();
        else
            RIG(m_pulse->start());
        rig::TonePlayer tone("micfeed", ourHz);
        rig::Recording speakers("speakers");
        auto room = connectedRoom("me");
        QVERIFY(room);
        QVERIFY(!runTask(room->localParticipant()->setMicrophoneEnabled(true, std::nullopt)));
        QTRY_VERIFY_WITH_TIMEOUT(subscribedMicrophone(*room, "olena"), 10000);
        rig::ToneLevel level;
        QVERIFY2(soundBecomes(speakers, peerHz, level, toneIsThere), qPrintable(level.describe()));
        QJsonObject heard;
        QVERIFY2(peerHearsUntil(*m_peer, "me", ourHz, heard, clearlyHeard), describe(heard));
        QVERIFY(!runTask(room->disconnectFromServer()));
    }

    // A sound server that has stopped answering before anything asks it:
    // the device lists and a join each give up within seconds, with a text
    // that says so (the device monitor alone waits for it a minute and
    // more), and work again once the server answers.
    void frozenSoundServerFailsPromptly()
    {
        const QString silent = QStringLiteral("Звукова система не відповідає. Перевір звук у системі й спробуй ще раз.");
        m_pulse->freeze();
        auto thaw = qScopeGuard([this] { m_pulse->thaw(); });
        StallMeter stalls;
        {
            rig::HangGuard guard(60s, "the app asking a frozen sound server");
            const Outcome<QList<media::AudioDevice>> listed = runTask(m_engine->audioOutputs());
            QCOMPARE(failureTextOf(listed.failure), silent);
            std::unique_ptr<MediaRoom> room = m_engine->createRoom(voiceOptions());
            QCOMPARE(failureTextOf(runTask(room->connectToServer(m_server->url(), m_server->token("me", "voice")))),
                     silent);
        }
        QVERIFY2(stalls.longestMs() < 8000, qPrintable(QString::number(stalls.longestMs())));
        thaw.dismiss();
        m_pulse->thaw();
        const Outcome<QList<media::AudioDevice>> listed = runTask(m_engine->audioOutputs());
        QVERIFY(listed.ok());
        QVERIFY(!listed.value->isEmpty());
    }

    // Last: the server stays down. We give up, say so, and neither hang nor crash.
    void serverGoneForGoodDisconnects()
    {
        auto room = connectedRoom("me");
        QVERIFY(room);
        Events events(*room);
        m_server->kill();
        QTRY_COMPARE_WITH_TIMEOUT(room->connectionState(), ConnectionState::Reconnecting, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(room->connectionState(), ConnectionState::Disconnected, 90000);
        QCOMPARE(events.count(RoomEvent::Kind::Disconnected), 1);
        QVERIFY(room->remoteParticipants().isEmpty());
        QCOMPARE(static_cast<lk::LiveKitRoom *>(room.get())->disconnectReason(),
                 "Зв’язок із сервером голосового зв’язку втрачено.");
        QVERIFY(!runTask(room->disconnectFromServer()));
        QVERIFY(!runTask(room->dispose()));
    }
};

QTEST_GUILESS_MAIN(TestLiveKitVoice)
#include "tst_livekit_voice.moc"
