// What a two-person call's sound costs at least, with nothing of the app
// around it, so that the app's CPU figure (bench_voice) can be read against
// it. Each row is measured in a process of its own for 30 s, on a
// PulseAudio with null devices; as in bench_voice, two copies talk over UDP
// loopback, each with a tone of its own in its microphone, and the first
// one is measured:
//   - the GStreamer elements the app's sound goes through, with its
//     settings and its own voice-processing bin (FloorPipeline: capture,
//     voice processing, Opus, the jitter buffer, decoding, the echo
//     canceller's probe, the output), without webrtcbin, SRTP, the data
//     channels or the UI;
//   - GStreamer's PulseAudio elements alone, with the app's periods;
//   - the same devices and the same voice work done in PulseAudio's own
//     callbacks on one client thread, without GStreamer (DirectVoice), with
//     Opus at the app's complexity and at 5.
//   build/benchmarks/bench_audio_floor [seconds per row]
#include "DirectVoice.h"
#include "FloorPipeline.h"
#include "LiveKitRig.h"
#include "ProcessCpu.h"
#include "ReferenceWork.h"
#include "Sound.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// One side of a call: its devices and where its packets go.
struct Side {
    QString microphone, speakers;
    quint16 receivePort, sendPort;
};

QStringList gstreamerCall(const Side &side)
{
    return {QStringLiteral("--gstreamer"), side.microphone, side.speakers, QString::number(side.receivePort),
            QString::number(side.sendPort)};
}

QStringList gstreamerDevices(const Side &side)
{
    return QStringList{QStringLiteral("-q")}
        + QStringLiteral("pulsesrc device=%1 latency-time=5000 ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
                         "fakesink sync=false audiotestsrc is-live=true wave=silence samplesperbuffer=480 ! "
                         "audio/x-raw,format=S16LE,rate=48000,channels=2 ! "
                         "pulsesink device=%2 sync=false buffer-time=30000 latency-time=10000")
              .arg(side.microphone, side.speakers)
              .split(u' ', Qt::SkipEmptyParts);
}

QStringList direct(const Side &side, const char *work, int complexity)
{
    return {QStringLiteral("--direct"), QString::fromLatin1(work), QString::number(complexity), side.microphone,
            side.speakers, QString::number(side.receivePort), QString::number(side.sendPort)};
}

quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

struct Row {
    const char *what;
    QString program;
    std::function<QStringList(const Side &)> arguments;
    bool withPeer; // a second copy on the other devices, which it talks to
};

void measure(const Row &row, int seconds)
{
    const quint16 ours = freePort(), theirs = freePort();
    QProcess process, peer;
    for (QProcess *p : {&process, &peer}) {
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
    }
    process.start(row.program, row.arguments({QStringLiteral("mic"), QStringLiteral("speakers"), ours, theirs}));
    if (row.withPeer)
        peer.start(row.program, row.arguments({QStringLiteral("mic2"), QStringLiteral("headset"), theirs, ours}));
    if (!process.waitForStarted(5000) || (row.withPeer && !peer.waitForStarted(5000))) {
        std::printf("%-58s did not start: %s\n", row.what, qPrintable(process.errorString()));
        return;
    }
    // Past the start: devices opened, buffers filled, the tones flowing.
    QTest::qWait(4000);
    const qint64 pid = process.processId();
    const double cpuBefore = processCpuSeconds(pid);
    const qint64 switchesBefore = contextSwitchesOf(pid);
    QElapsedTimer clock;
    clock.start();
    QList<double> reference;
    {
        ReferenceTiming timing;
        QTest::qWait(seconds * 1000);
        reference = timing.seconds();
    }
    const double elapsed = clock.nsecsElapsed() / 1e9;
    const double cpu = processCpuSeconds(pid) - cpuBefore;
    const qint64 switches = contextSwitchesOf(pid) - switchesBefore;
    const bool ran = process.state() == QProcess::Running && cpuBefore >= 0;
    for (QProcess *p : {&process, &peer}) {
        p->kill();
        p->waitForFinished(5000);
    }
    if (!ran) {
        std::printf("%-58s stopped early (exit code %d)\n", row.what, process.exitCode());
        return;
    }
    std::sort(reference.begin(), reference.end());
    const double referenceSeconds = reference.isEmpty() ? 0 : reference.at(reference.size() / 2);
    std::printf("%-58s %5.2f %% of one core, %5.0f context switches a second, %5.1f times the reference work\n",
                row.what, cpu / elapsed * 100, switches / elapsed,
                referenceSeconds > 0 ? cpu / elapsed * 60 / referenceSeconds : 0.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 6 && qstrcmp(argv[1], "--gstreamer") == 0)
        return runFloorPipeline(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                quint16(atoi(argv[4])), quint16(atoi(argv[5])));
    if (argc >= 2 && qstrcmp(argv[1], "--direct") == 0) {
        if (argc < 8)
            return 2;
        DirectVoiceOptions options;
        options.voiceWork = qstrcmp(argv[2], "devices") != 0;
        options.opusComplexity = atoi(argv[3]);
        options.microphone = argv[4];
        options.speakers = argv[5];
        options.receivePort = static_cast<unsigned short>(atoi(argv[6]));
        options.sendPort = static_cast<unsigned short>(atoi(argv[7]));
        return runDirectVoice(options);
    }
    QCoreApplication app(argc, argv);
    const int seconds = argc >= 2 ? qMax(5, atoi(argv[1])) : 30;

    rig::PulseAudio pulse;
    rig::TonePlayer mouth(QStringLiteral("micfeed"), 880);
    rig::TonePlayer otherMouth(QStringLiteral("micfeed2"), 660);
    const QString self = QCoreApplication::applicationFilePath();
    const QString gstLaunch = QStringLiteral("gst-launch-1.0");
    const QList<Row> rows = {
        {"GStreamer: the app's sound elements, no network stack", self, gstreamerCall, true},
        {"GStreamer: the two devices alone", gstLaunch, gstreamerDevices, false},
        {"PulseAudio callbacks: the two devices alone", self, [](const Side &s) { return direct(s, "devices", 10); },
         false},
        {"PulseAudio callbacks: the app's voice work in them", self, [](const Side &s) { return direct(s, "voice", 10); },
         true},
        {"PulseAudio callbacks: the same, Opus at complexity 5", self,
         [](const Side &s) { return direct(s, "voice", 5); }, true},
    };
    std::printf("the least a two-person call's sound costs here, %d s each:\n", seconds);
    for (const Row &row : rows)
        measure(row, seconds);
    return 0;
}
