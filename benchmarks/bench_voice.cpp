// Voice figures on loopback, through the same path as the app: Call joins
// through the development server, a real LiveKit server carries the media,
// LiveKit's Python SDK is the other person. Run it like the voice tests:
//   tests/livekit/isolated.sh build/benchmarks/bench_voice
// Prints the time from Call.join to connected, resident memory around
// calls, mouth-to-ear delay both ways (tone bursts; PulseAudio's own
// buffering included), and what the sound devices alone add (the
// microphone played straight into an output, no app). Then a second copy
// of the whole app joins as a process of its own: mouth-to-ear between the
// two apps both ways, each stage's share of it on this app's side (where
// sound starting after a pause was first seen loud along the way), the
// CPU of that app in a two-person call (no tone or recording of the
// benchmark in it, and also against a fixed reference work, as the machine's
// speed drifts), its memory in the call against its home screen, and
// over 30 leaves and joins. Last, the CPU this process
// uses during a minute of two-way sound.
// `bench_voice delay` stops after the delay figures.
#include "AppInCall.h"
#include "AppProcess.h"
#include "room/LiveKitEngine.h"
#include "room/LiveKitRoom.h"
#include "audio/OnsetTrace.h"
#include "ProcessingDelay.h"
#include "LiveKitRig.h"
#include "ReferenceWork.h"
#include "ResidentMemory.h"
#include "Sound.h"

#include "CallServer.h"
#include "DevServer.h"
#include "FakeCredentialStore.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include "api/Api.h"
#include "call/Call.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

[[noreturn]] void die(const std::string &why)
{
    std::fprintf(stderr, "bench_voice: %s\n", why.c_str());
    std::exit(1);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// The figures of the second app's next line starting with `word`.
QList<double> figuresOf(AppProcess &app, const QByteArray &word, int timeoutMs)
{
    const std::optional<QList<QByteArray>> words = app.next(word, timeoutMs);
    QList<double> figures;
    for (qsizetype i = 1; words && i < words->size(); ++i)
        figures << words->at(i).toDouble();
    if (figures.isEmpty())
        die("the second app gave no \"" + word.toStdString() + "\"");
    return figures;
}

// Tone bursts played into `mouth` (a microphone's feed), each timed from
// when it sounds at the feed's own monitor (so the tone player's buffering is
// left out) until it is heard at `ear` (an output's monitor); milliseconds.
// `each` sees every burst's times (CLOCK_MONOTONIC seconds) as it ends.
std::vector<double> mouthToEar(const QString &mouth, rig::Recording &ear, int bursts,
                               const std::function<void(double spoken, double heard)> &each = {})
{
    rig::Recording feed(mouth);
    std::vector<double> delays;
    for (int i = 0; i < bursts; ++i) {
        const double start = rig::monotonicNow();
        std::optional<double> spoken, heard;
        {
            rig::TonePlayer tone(mouth, 880);
            spoken = feed.onset(start, 0.05, 3.0);
            heard = ear.onset(start, 0.05, 3.0);
            QTest::qWait(200);
        }
        if (spoken && heard) {
            delays.push_back((*heard - *spoken) * 1000);
            if (each)
                each(*spoken, *heard);
        }
        else
            std::printf("a burst into %s was not heard\n", qPrintable(mouth));
        // Silence long enough for the voice processing to settle again.
        QTest::qWait(800);
    }
    return delays;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--app") == 0)
        return runAppInCall(argc, argv);
    // `bench_voice delay` stops after the delay figures (for trying settings).
    const bool delayOnly = argc > 1 && qstrcmp(argv[1], "delay") == 0;
    QCoreApplication app(argc, argv);
    try {
        const int rounds = 7;
        const TestTls tls = TestTls::make();
        rig::PulseAudio pulse;
        rig::LiveKitServer livekit;
        livekit.start();
        devserver::DevServer server;
        const CallServerUsers users = seedCallServer(server, tls, livekit);
        const QString &me = users.taras;
        const QString &other = users.marta;
        rig::Peer peer;
        peer.join(livekit.url(), livekit.token("olena", "general"), 440, 20);
        peer.send({{"cmd", "silence"}});

        FakeCredentialStore store;
        store.entries.insert(AudioPreferences::kStorageKey,
                             AudioPreferences({"mic"}, {"speakers"}, 1.0, 1.0, true, true, true).toJsonText());
        media::LiveKitEngine::Settings traced;
        traced.traceOnsets = true;
        media::LiveKitEngine engine(traced);
        Call call(store, engine);
        auto api = Api::create(server.baseUrl(), server.issueToken(me), ApiOptions{5s, {tls.ca}});

        std::vector<double> joins;
        const double beforeCalls = residentMiB();
        double afterFirstCall = -1, afterLastLeft = -1;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer clock;
            clock.start();
            if (const auto failure = runTask(call.join(api, "general", QStringLiteral("Загальна"))))
                die(failureTextOf(failure).toStdString());
            joins.push_back(double(clock.elapsed()));
            if (i + 1 < rounds) {
                runTask(call.leave());
                QTest::qWait(500);
                (i == 0 ? afterFirstCall : afterLastLeft) = residentMiB();
            }
        }
        std::printf("join (Call.join to connected): median %.0f ms, min %.0f ms, max %.0f ms over %d joins\n",
                    median(joins), *std::min_element(joins.begin(), joins.end()),
                    *std::max_element(joins.begin(), joins.end()), rounds);
        // Whether calls leave memory behind: after the first call has been
        // left, and while the last one runs.
        std::printf("resident memory: %.1f MiB before calls, %.1f MiB after the first call left, %.1f MiB after "
                    "call %d left, %.1f MiB in call %d\n",
                    beforeCalls, afterFirstCall, afterLastLeft, rounds - 1, residentMiB(), rounds);

        rig::Recording speakers("speakers");
        auto subscribed = [&] {
            for (media::Participant *p : call.room()->remoteParticipants()) {
                if (p->identity() == u"olena" && p->publication(media::TrackSource::Microphone)
                    && p->publication(media::TrackSource::Microphone)->track())
                    return true;
            }
            return false;
        };
        if (!QTest::qWaitFor(subscribed, 10000))
            die("the peer's track never arrived");
        QTest::qWait(1000);
        std::vector<double> toUs;
        for (int i = 0; i < rounds; ++i) {
            peer.send({{"cmd", "burst"}, {"seconds", 0.3}});
            const double sent = peer.waitFor("burst").value("at").toDouble();
            if (const auto heard = speakers.onset(sent, 0.05, 3.0))
                toUs.push_back((*heard - sent) * 1000);
            else
                std::printf("a burst from the peer was not heard\n");
            QTest::qWait(1200);
        }

        if (const auto failure = runTask(call.toggleMicrophone()))
            die(failureTextOf(failure).toStdString());
        peer.waitFor("track_subscribed");
        QTest::qWait(2000);
        std::vector<double> toPeer;
        rig::Recording micfeed("micfeed");
        for (int i = 0; i < rounds; ++i) {
            peer.send({{"cmd", "onset"}, {"identity", me}, {"freq", 880}, {"timeout", 3}});
            QTest::qWait(100);
            const double start = rig::monotonicNow();
            std::optional<QJsonObject> onset;
            std::optional<double> spoken;
            {
                rig::TonePlayer mouth("micfeed", 880);
                // From when the tone sounds at the microphone's feed: the
                // tone player's own buffering is not ours.
                spoken = micfeed.onset(start, 0.05, 3.0);
                onset = peer.waitFor("onset", 5s);
            }
            if (spoken && onset && onset->value("at").isDouble())
                toPeer.push_back((onset->value("at").toDouble() - *spoken) * 1000);
            else
                std::printf("a burst of ours was not heard\n");
            QTest::qWait(1200);
        }
        std::printf("mouth to ear, peer to us: median %.0f ms over %zu bursts\n", median(toUs), toUs.size());
        std::printf("mouth to ear, us to peer: median %.0f ms over %zu bursts\n", median(toPeer), toPeer.size());

        // What PulseAudio alone adds on the same way from the microphone's
        // feed to the other output: the floor under the app-to-app figure.
        {
            rig::Recording headset("headset");
            rig::Passthrough devices("mic", "headset");
            QTest::qWait(1000);
            const std::vector<double> floor = mouthToEar(QStringLiteral("micfeed"), headset, 11);
            std::printf("mouth to ear through the sound devices alone (no app): median %.0f ms, "
                        "95th percentile %.0f ms over %zu bursts\n",
                        median(floor), percentile(floor, 0.95), floor.size());
        }

        // ---- a second copy of the app, in a process of its own
        QTemporaryFile caFile;
        if (!caFile.open() || caFile.write(tls.ca.toPem()) <= 0 || !caFile.flush())
            die("cannot write the CA file");
        AppSettings settings;
        settings.caFile = caFile.fileName();
        settings.entry = QStringLiteral("{\"server\":\"%1\",\"token\":\"%2\"}")
                             .arg(server.baseUrl().toString(), server.issueToken(other));
        settings.input = QStringLiteral("mic2");
        settings.output = QStringLiteral("headset");
        QProcessEnvironment env = settings.environment(QProcessEnvironment::systemEnvironment());
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        {
            AppProcess second(QCoreApplication::applicationFilePath(), {QStringLiteral("--app")}, env);
            const double home = figuresOf(second, "home", 60000).value(0);
            const double inCall = figuresOf(second, "call", 60000).value(0);
            peer.send({{"cmd", "onset"}, {"identity", other}, {"freq", 880}, {"timeout", 20}});
            // Its microphone is on once the peer hears it.
            {
                rig::TonePlayer mouth("micfeed2", 880);
                const auto heard = peer.maybe("onset", 25s);
                if (!heard || !heard->value("at").isDouble())
                    die("the second app's microphone never reached the room");
            }
            QTest::qWait(1000);
            rig::Recording headset("headset");
            // Each stage on this app's side, per burst (ms): sending ours,
            // receiving the other's. A stage's start and end are where the
            // burst was first seen loud there, the first at the feed's
            // monitor and the last at the ear's.
            using Point = media::lk::OnsetTrace::Point;
            std::vector<std::vector<double>> sending(3), receiving(4);
            const auto stagesOf = [&call](std::vector<std::vector<double>> &into, std::vector<Point> points) {
                return [&into, points, &call](double spoken, double heard) {
                    auto *room = dynamic_cast<media::lk::LiveKitRoom *>(call.room());
                    const media::lk::OnsetTrace *trace = room ? room->onsets() : nullptr;
                    std::vector<double> at{spoken};
                    for (const Point point : points) {
                        const std::optional<double> seen = trace ? trace->firstAfter(point, spoken) : std::nullopt;
                        if (!seen || *seen > heard)
                            return;
                        at.push_back(*seen);
                    }
                    if (into.size() == points.size() + 1)
                        at.push_back(heard);
                    for (size_t i = 0; i < into.size(); ++i)
                        into[i].push_back((at[i + 1] - at[i]) * 1000);
                };
            };
            const std::vector<double> toOther = mouthToEar(QStringLiteral("micfeed"), headset, 21,
                                                           stagesOf(sending, {Point::Captured, Point::Processed, Point::Sent}));
            const std::vector<double> fromOther =
                mouthToEar(QStringLiteral("micfeed2"), speakers, 21,
                           stagesOf(receiving, {Point::Arrived, Point::Decoded, Point::Mixed}));
            std::printf("mouth to ear, app to app: median %.0f ms, 95th percentile %.0f ms over %zu bursts; "
                        "back: median %.0f ms, 95th percentile %.0f ms over %zu bursts\n",
                        median(toOther), percentile(toOther, 0.95), toOther.size(), median(fromOther),
                        percentile(fromOther, 0.95), fromOther.size());

            std::printf("measured on this app's side, sound starting after a pause, median ms of %zu and %zu bursts:\n"
                        "  %6.1f  our microphone's feed to the capture device's sound (PulseAudio's capture)\n"
                        "  %6.1f  on through voice processing (its echo canceller and noise suppressor hold speech "
                        "back)\n"
                        "  %6.1f  on to its first packet sent\n"
                        "  %6.1f  the other's feed to its first packet out of our jitter buffer (its capture, voice "
                        "processing and sending, the network and the media server)\n"
                        "  %6.1f  on until decoded loud (a burst's first packet carries little of it)\n"
                        "  %6.1f  on until the device asked for it, mixed\n"
                        "  %6.1f  on to the ear (the output device and PulseAudio)\n",
                        sending[0].size(), receiving[0].size(), median(sending[0]), median(sending[1]),
                        median(sending[2]), median(receiving[0]), median(receiving[1]), median(receiving[2]),
                        median(receiving[3]));
            // Inside a 10 ms block the stages above cannot tell this apart.
            {
                const media::lk::CaptureSettings asInCall{};
                media::lk::CaptureSettings echoOnly = asInCall, noiseOnly = asInCall;
                echoOnly.noiseSuppression = false;
                noiseOnly.echoCancellation = false;
                std::printf("voice processing's own delay, sample by sample outside the call: %.1f ms (with only "
                            "the echo canceller of the two %.1f ms, with only the noise suppressor %.1f ms)\n",
                            processingDelayMs(asInCall), processingDelayMs(echoOnly), processingDelayMs(noiseOnly));
            }
            if (auto *room = dynamic_cast<media::lk::LiveKitRoom *>(call.room())) {
                std::printf("where the delay goes on one app's side (sending, then receiving), ms:\n");
                double total = 0;
                for (const auto &[stage, ms] : room->latencyBudget()) {
                    std::printf("  %6.1f  %s\n", ms, qPrintable(stage));
                    total += ms;
                }
                std::printf("  %6.1f  in all; the rest of the measured delay is the network, the media server, "
                            "PulseAudio and the threads handing over\n", total);
                // Each late stretch raised the delay for some seconds: the
                // bursts in those seconds make the high percentiles.
                if (const auto playout = room->playout())
                    std::printf("received sound late at the mixer since this call began: %llu (packets late in the "
                                "jitter buffers: %llu)\n",
                                static_cast<unsigned long long>(playout->lateAtMixer),
                                static_cast<unsigned long long>(playout->latePackets));
            }

            if (delayOnly)
                return 0;
            // Both apps speak for a minute; the second one's CPU is the app's
            // own, with nothing of the benchmark in it.
            rig::TonePlayer mouth("micfeed", 880);
            rig::TonePlayer otherMouth("micfeed2", 660);
            QTest::qWait(3000);
            QList<double> otherCpu;
            double reference = 0;
            {
                ReferenceTiming timing;
                second.send("cpu 60");
                otherCpu = figuresOf(second, "cpu", 120000);
                reference = median({timing.seconds().cbegin(), timing.seconds().cend()});
            }
            std::printf("CPU of the second app in a two-person call, both speaking: %.2f %% of one core "
                        "(%.0f frames drawn in that minute)\n", otherCpu.value(0), otherCpu.value(1));
            std::printf("  the same against the machine's speed in that minute: %.1f times the reference work "
                        "(which took %.1f ms of CPU, median; compare this figure between runs)\n",
                        otherCpu.value(0) / 100 * 60 / reference, reference * 1000);
            std::printf("resident memory of the second app: %.1f MiB at the home screen, %.1f MiB in the call "
                        "(+%.1f MiB)\n", home, inCall, inCall - home);
            second.send("cycles 30");
            const QList<double> cycled = figuresOf(second, "cycled", 600000);
            std::printf("resident memory of the second app over 30 leaves and joins: %.1f MiB after the first, "
                        "%.1f MiB after the last\n", cycled.value(0), cycled.value(1));
        }

        // A minute of two-way sound.
        peer.send({{"cmd", "burst"}, {"seconds", 75}});
        rig::TonePlayer mouth("micfeed", 880);
        QTest::qWait(3000);
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(60000);
        const double share = (cpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000.0) * 100.0;
        std::printf("CPU of this process during 60 s of two-way sound: %.1f %% of one core "
                    "(the test's own recording and tone included)\n",
                    share);
        runTask(call.leave());
    } catch (const std::exception &e) {
        die(e.what());
    }
    return 0;
}
