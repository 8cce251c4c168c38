// Voice figures on loopback, through the same path as the app: Call joins
// through the development server, a real LiveKit server carries the media,
// LiveKit's Python SDK is the other person. Run it like the voice tests:
//   tests/livekit/isolated.sh build/benchmarks/bench_voice
// Prints the time from Call.join to connected, resident memory around
// calls, mouth-to-ear delay both ways (tone bursts; PulseAudio's own
// buffering included) and the CPU this process uses during a minute of
// two-way sound.
#include "LiveKitEngine.h"
#include "LiveKitRig.h"
#include "ResidentMemory.h"
#include "Sound.h"

#include "DevServer.h"
#include "FakeCredentialStore.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include "api/Api.h"
#include "call/Call.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        const int rounds = 7;
        const TestTls tls = TestTls::make();
        rig::PulseAudio pulse;
        rig::LiveKitServer livekit;
        livekit.start();
        devserver::DevServer server;
        server.addRoom("general", QStringLiteral("Загальна"));
        const QString me = server.addUser("taras", "password-1234", QStringLiteral("Тарас"));
        server.setLiveKit({livekit.url(), rig::LiveKitServer::apiKey, rig::LiveKitServer::apiSecret});
        if (!server.listen(tls.cert, tls.key))
            die("the development server did not start");
        rig::Peer peer;
        peer.join(livekit.url(), livekit.token("olena", "general"), 440, 20);
        peer.send({{"cmd", "silence"}});

        FakeCredentialStore store;
        store.entries.insert(AudioPreferences::kStorageKey,
                             AudioPreferences({"mic"}, {"speakers"}, 1.0, 1.0, true, true, true).toJsonText());
        media::LiveKitEngine engine;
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
        for (int i = 0; i < rounds; ++i) {
            peer.send({{"cmd", "onset"}, {"identity", me}, {"freq", 880}, {"timeout", 3}});
            QTest::qWait(100);
            const double start = rig::monotonicNow();
            std::optional<QJsonObject> onset;
            {
                rig::TonePlayer mouth("micfeed", 880);
                onset = peer.waitFor("onset", 5s);
            }
            if (onset && onset->value("at").isDouble())
                toPeer.push_back((onset->value("at").toDouble() - start) * 1000);
            else
                std::printf("a burst of ours was not heard\n");
            QTest::qWait(1200);
        }
        std::printf("mouth to ear, peer to us: median %.0f ms over %zu bursts\n", median(toUs), toUs.size());
        std::printf("mouth to ear, us to peer: median %.0f ms over %zu bursts\n", median(toPeer), toPeer.size());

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
