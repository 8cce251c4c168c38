// Whether the received sound's jitter buffer adapts: we sit in a room with
// LiveKit's Python SDK playing a steady 440 Hz tone through a real LiveKit
// server and record our speakers. Run it like the voice tests:
//   tests/livekit/isolated.sh build/benchmarks/bench_jitter [options]
// Prints, once a second, the playout delay, the jitter the jitter buffers
// measured, the packets they dropped as late and the holes (5 ms or more of
// silence) in what we played: first on a quiet network, then while packets
// arrive unevenly, then until the delay is back where the quiet network
// had it.
//
// The kernel of the test machines has no netem, so the unevenness comes
// from pausing the LiveKit server (SIGSTOP) in random spells: what it
// forwards meanwhile waits in its socket and arrives in a burst, as on a
// network with jitter (rig::Stutter). The default spells give about 27 ms
// of jitter as the jitter buffers measure it (RFC 3550's estimate), with
// packets up to about 110 ms behind. Options:
//   --pause MIN-MAX  length of each pause, ms (default 60-140)
//   --run MIN-MAX    how long the server runs between pauses, ms (default 15-30)
//   --seconds N      how long the jitter lasts (default 15)
//   --seed N         the spells' random seed (default 1)
#include "room/LiveKitEngine.h"
#include "LiveKitRig.h"
#include "room/LiveKitRoom.h"
#include "audio/PlayoutDelay.h"
#include "Sound.h"
#include "Stutter.h"
#include "TaskRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int peerHz = 440;

[[noreturn]] void die(const std::string &why)
{
    std::fprintf(stderr, "bench_jitter: %s\n", why.c_str());
    std::exit(1);
}

// "MIN-MAX" as two numbers.
std::pair<int, int> range(const char *text)
{
    const QList<QByteArray> parts = QByteArray(text).split('-');
    bool ok1 = false, ok2 = false;
    const int low = parts.value(0).toInt(&ok1), high = parts.value(1).toInt(&ok2);
    if (parts.size() != 2 || !ok1 || !ok2 || low < 1 || high < low)
        die(std::string("not a range of milliseconds: ") + text);
    return {low, high};
}

struct Totals {
    int holes = 0;
    quint64 late = 0;
    quint64 lateAtMixer = 0;
    double mostQueuedMs = 0;
    double peakJitterMs = 0;
    int peakDelayMs = 0;
};

class Bench {
public:
    Bench(media::lk::LiveKitRoom &room, rig::Recording &speakers) : m_room(room), m_speakers(speakers)
    {
        m_clock.start();
    }

    // One second of what we played, and the tuner's reading at its end;
    // printed as a line and added to `totals`.
    media::lk::PlayoutTuner::Reading second(const char *phase, Totals &totals)
    {
        const rig::ToneLevel level = m_speakers.levelNext(peerHz, 1.0);
        const auto reading = m_room.playout();
        if (!reading)
            die("the room left its session");
        const quint64 late = reading->latePackets - m_lateBefore;
        m_lateBefore = reading->latePackets;
        const quint64 lateAtMixer = reading->lateAtMixer - m_lateAtMixerBefore;
        m_lateAtMixerBefore = reading->lateAtMixer;
        totals.holes += level.holes;
        totals.late += late;
        totals.lateAtMixer += lateAtMixer;
        totals.mostQueuedMs = std::max(totals.mostQueuedMs, reading->mostQueuedMs);
        totals.peakJitterMs = std::max(totals.peakJitterMs, reading->jitterMs);
        totals.peakDelayMs = std::max(totals.peakDelayMs, reading->delayMs);
        std::printf("%6.1f  %-6s  %5d  %6.1f  %6.1f  %4llu  %5llu  %5d  %5.3f\n", double(m_clock.elapsed()) / 1000.0,
                    phase, reading->delayMs, reading->jitterMs, reading->mostQueuedMs,
                    static_cast<unsigned long long>(late), static_cast<unsigned long long>(lateAtMixer), level.holes,
                    level.rms);
        std::fflush(stdout);
        return *reading;
    }

private:
    media::lk::LiveKitRoom &m_room;
    rig::Recording &m_speakers;
    QElapsedTimer m_clock;
    quint64 m_lateBefore = 0;
    quint64 m_lateAtMixerBefore = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    rig::Stutter::Spells spells{60, 140, 15, 30};
    int jitterSeconds = 15;
    unsigned seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray option = argv[i];
        if (option == "--pause")
            std::tie(spells.pauseMinMs, spells.pauseMaxMs) = range(argv[i + 1]);
        else if (option == "--run")
            std::tie(spells.runMinMs, spells.runMaxMs) = range(argv[i + 1]);
        else if (option == "--seconds")
            jitterSeconds = std::max(1, atoi(argv[i + 1]));
        else if (option == "--seed")
            seed = unsigned(strtoul(argv[i + 1], nullptr, 10));
        else
            die("unknown option " + option.toStdString());
    }
    if (argc % 2 == 0)
        die("every option takes a value");

    try {
        rig::PulseAudio pulse;
        rig::LiveKitServer server;
        server.start();
        rig::Peer peer;
        peer.join(server.url(), server.token("olena", "jitter"), peerHz);

        media::LiveKitEngine engine;
        auto room = engine.createRoom({});
        auto *livekit = dynamic_cast<media::lk::LiveKitRoom *>(room.get());
        if (!livekit)
            die("the engine made no LiveKit room");
        rig::Recording speakers("speakers");
        if (const auto failure = runTask(room->connectToServer(server.url(), server.token("me", "jitter"))))
            die(failureTextOf(failure).toStdString());
        // Until the tone plays whole.
        if (!QTest::qWaitFor([&] { return speakers.levelNext(peerHz, 0.5).contrast() > 30; }, 30000))
            die("the peer's tone never played");
        QTest::qWait(2000);

        Bench bench(*livekit, speakers);
        const int floor = media::lk::PlayoutDelay::kFloorMs;
        std::printf("pauses of the server %d-%d ms, running %d-%d ms between, seed %u\n", spells.pauseMinMs,
                    spells.pauseMaxMs, spells.runMinMs, spells.runMaxMs, seed);
        // delay: the playout delay; jitter: the jitter buffers' estimate;
        // queued: the most a stream held; late: packets the jitter buffers
        // dropped as late, at mixer: sound that came after the mixer had
        // run out of it.
        std::printf("     s  phase   delay  jitter  queued  late  at mixer  holes  rms\n");

        Totals quiet;
        // Where the delay is to come back to: where the quiet network leaves
        // it (the floor, or a step above it on a busy machine).
        int quietDelay = 0;
        for (int i = 0; i < 8; ++i)
            quietDelay = bench.second("quiet", quiet).delayMs;

        Totals jittery;
        int pauses = 0;
        double paused = 0;
        {
            rig::Stutter stutter(server.processId(), spells, seed);
            for (int i = 0; i < jitterSeconds; ++i)
                bench.second("jitter", jittery);
            stutter.stop();
            pauses = stutter.pauses();
            paused = stutter.pausedShare();
        }

        Totals calm;
        QElapsedTimer sinceCalm;
        sinceCalm.start();
        qint64 backAtFloor = -1;
        while (sinceCalm.elapsed() < 120000) {
            if (bench.second("calm", calm).delayMs <= quietDelay) {
                backAtFloor = sinceCalm.elapsed();
                break;
            }
        }
        // A little longer at the floor: the sound there after the return.
        Totals after;
        for (int i = 0; backAtFloor >= 0 && i < 5; ++i)
            bench.second("floor", after);

        const auto summary = [](const Totals &t) {
            return QStringLiteral("delay up to %1 ms, jitter up to %2 ms, up to %3 ms queued in a stream, %4 late in the "
                                  "jitter buffers, %5 late at the mixer, %6 holes")
                .arg(t.peakDelayMs)
                .arg(t.peakJitterMs, 0, 'f', 1)
                .arg(t.mostQueuedMs, 0, 'f', 1)
                .arg(t.late)
                .arg(t.lateAtMixer)
                .arg(t.holes);
        };
        std::printf("\nquiet network (8 s; floor %d ms): %s\n", floor, qPrintable(summary(quiet)));
        std::printf("jittery (%d s, %d pauses, server paused %.0f %% of the time): %s\n", jitterSeconds, pauses,
                    paused * 100, qPrintable(summary(jittery)));
        if (backAtFloor >= 0)
            std::printf("calm again: back at the quiet network's %d ms after %.1f s; on the way %s; %d holes in the 5 s "
                        "after\n",
                        quietDelay, double(backAtFloor) / 1000.0, qPrintable(summary(calm)), after.holes);
        else
            std::printf("calm again: NOT back at the quiet network's %d ms after 120 s (delay %d ms)\n", quietDelay,
                        livekit->playout()->delayMs);
        QFile load(QStringLiteral("/proc/loadavg"));
        if (load.open(QIODevice::ReadOnly))
            std::printf("load average at the end: %s", load.readAll().constData());
        runTask(room->disconnectFromServer());
    } catch (const std::exception &e) {
        die(e.what());
    }
    return 0;
}
