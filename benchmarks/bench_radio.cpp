// Radio figures on loopback. The development server runs as its own process
// with a real LiveKit server; its radio player plays a live tone stream
// (tests/livekit/radio_streams.py). Run it like the voice tests:
//   tests/livekit/isolated.sh build/benchmarks/bench_radio [seconds per CPU figure, default 20]
// Prints:
// - the time from "Додати в чергу" (the radio panel's add, with the link
//   typed into its field) to the stream's first sound at our output, while
//   we are in the room's call through the LiveKit engine; the item is stopped
//   after each run, so every add starts from silence with no player in the
//   room. With it when the add's request was answered and when the panel
//   showed "ПІДГОТОВКА" and "В ЕФІРІ" (the player's "loading", read with
//   the answer, and "playing", announced by the server's "music" event).
// - the development server's CPU with 0, 1, 2 and 3 rooms playing, the
//   cost of one more room, and where it goes by thread.
#include "DevServerProcess.h"
#include "Hearing.h"
#include "room/LiveKitEngine.h"
#include "LiveKitRig.h"
#include "ProcessCpu.h"
#include "RadioStreams.h"
#include "Sound.h"

#include "FakeCredentialStore.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include "call/AudioPreferences.h"
#include "call/Call.h"
#include "session/Session.h"
#include "ui/HomePageState.h"
#include "ui/MusicPanelState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kToneHz = 587;
const QString kRoom = QStringLiteral("general");
const QStringList kRooms{QStringLiteral("general"), QStringLiteral("streams"), QStringLiteral("gaming")};

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench_radio: %s\n", qPrintable(why));
    std::exit(1);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '));
}

void check(std::exception_ptr failure, const QString &what)
{
    if (failure)
        die(what + QStringLiteral(": ") + failureTextOf(failure));
}

bool musicInCall(const Call &call)
{
    if (!call.room())
        return false;
    const auto others = call.room()->remoteParticipants();
    return std::any_of(others.begin(), others.end(),
                       [](media::Participant *p) { return p->identity() == QStringLiteral("music:") + kRoom; });
}

// Milliseconds from the add to each thing that followed it; -1 for what
// never came.
struct AddRun {
    double answered = -1; // the add's request (and the state read after it) answered
    double loading = -1;  // the panel first showed "ПІДГОТОВКА"
    double playing = -1;  // the panel first showed "В ЕФІРІ"
    double sound = -1;    // the first sound at our output
};

AddRun addAndListen(MusicPanelState &panel, rig::Recording &output, const QString &link)
{
    AddRun run;
    const double start = rig::monotonicNow();
    const auto since = [&] { return (rig::monotonicNow() - start) * 1000; };
    bool sawBusy = false;
    const QMetaObject::Connection watch = QObject::connect(&panel, &MusicPanelState::changed, [&] {
        sawBusy = sawBusy || panel.busy();
        if (sawBusy && !panel.busy() && run.answered < 0)
            run.answered = since();
        if (panel.status() == QStringLiteral("ПІДГОТОВКА") && run.loading < 0)
            run.loading = since();
        if (panel.status() == QStringLiteral("В ЕФІРІ") && run.playing < 0)
            run.playing = since();
    });
    panel.setLink(link);
    panel.add(); // what "Додати в чергу" runs
    // Digital silence until the music arrives: the first loud sample is it.
    if (const auto heard = output.onset(start, 0.03, 40.0))
        run.sound = (*heard - start) * 1000;
    if (!QTest::qWaitFor([&] { return run.playing >= 0; }, 20000))
        std::printf("a run never showed \"В ЕФІРІ\"\n");
    QObject::disconnect(watch);
    if (!panel.error().isEmpty())
        die(QStringLiteral("the panel says: ") + panel.error());
    rig::ToneLevel level;
    if (run.sound >= 0 && !rig::soundBecomes(output, kToneHz, level, rig::toneIsThere, 10000))
        die(QStringLiteral("what came was not the stream's tone: ") + level.describe());
    return run;
}

void printAddTimes(const std::vector<AddRun> &runs)
{
    std::vector<double> sounds;
    std::printf("\"Додати в чергу\" to the first sound at our output, ms (answered / ПІДГОТОВКА / В ЕФІРІ / sound):\n");
    for (size_t i = 0; i < runs.size(); ++i) {
        const AddRun &r = runs[i];
        std::printf("  run %zu: %6.0f / %6.0f / %6.0f / %6.0f\n", i + 1, r.answered, r.loading, r.playing, r.sound);
        if (r.sound >= 0)
            sounds.push_back(r.sound);
    }
    std::vector<double> answered, playing, playingToSound;
    for (const AddRun &r : runs) {
        answered.push_back(r.answered);
        playing.push_back(r.playing);
        if (r.sound >= 0 && r.playing >= 0)
            playingToSound.push_back(r.sound - r.playing);
    }
    if (sounds.empty())
        die(QStringLiteral("no run was heard"));
    std::printf("add to first sound: median %.0f ms, max %.0f ms over %zu runs (%zu not heard); "
                "median answered %.0f ms, median \"В ЕФІРІ\" %.0f ms, median \"В ЕФІРІ\" to sound %+.0f ms "
                "(load average %s)\n",
                median(sounds), *std::max_element(sounds.begin(), sounds.end()), sounds.size(),
                runs.size() - sounds.size(), median(answered), median(playing), median(playingToSound),
                qPrintable(loadAverage()));
}

// The radio's state of `room` as the server has it.
QJsonObject radioState(Api &api, const QString &room)
{
    const auto state = runTask(api.request(QStringLiteral("/v1/rooms/%1/music").arg(room)));
    if (!state.ok())
        die(QStringLiteral("cannot read the radio of ") + room + QStringLiteral(": ") + failureTextOf(state.failure));
    return state.value->toObject();
}

void queueAndWaitPlaying(Api &api, const QString &room, const QString &link)
{
    OrderedJson body;
    body.add(QStringLiteral("url"), link).add(QStringLiteral("nonce"), QUuid::createUuid().toString());
    const auto queued = runTask(api.request(QStringLiteral("/v1/rooms/%1/music").arg(room), QStringLiteral("POST"), body));
    if (!queued.ok())
        die(QStringLiteral("cannot queue in ") + room + QStringLiteral(": ") + failureTextOf(queued.failure));
    const bool plays = QTest::qWaitFor(
        [&] { return radioState(api, room).value(QStringLiteral("status")) == QStringLiteral("playing"); }, 30000);
    if (!plays)
        die(QStringLiteral("the radio of ") + room + QStringLiteral(" never played"));
}

// Percent of one core the process used over `seconds`; `threads` gets the
// same by kind of thread.
double cpuShare(qint64 pid, int seconds, QHash<QString, double> &threads)
{
    const double before = processCpuSeconds(pid);
    const QHash<QString, double> threadsBefore = threadCpuSeconds(pid);
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(seconds * 1000);
    const double after = processCpuSeconds(pid);
    const double elapsed = double(wall.elapsed()) / 1000.0;
    if (before < 0 || after < 0)
        die(QStringLiteral("cannot read the development server's CPU"));
    threads = threadCpuSeconds(pid);
    for (auto it = threads.begin(); it != threads.end(); ++it)
        it.value() = (it.value() - threadsBefore.value(it.key())) / elapsed * 100.0;
    return (after - before) / elapsed * 100.0;
}

// Where the CPU of `rooms` rooms playing goes, the busiest kinds first.
void printThreads(const QHash<QString, double> &threads, int rooms)
{
    QList<std::pair<double, QString>> sorted;
    for (auto it = threads.begin(); it != threads.end(); ++it)
        sorted.append({it.value(), it.key()});
    std::sort(sorted.rbegin(), sorted.rend());
    std::printf("  by thread with %d rooms playing (%% of one core in all; per room):\n", rooms);
    for (const auto &[share, name] : sorted) {
        if (share < 0.05)
            break;
        std::printf("  %6.2f %6.2f  %s\n", share, share / rooms, qPrintable(name));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int rounds = 7;
    try {
        const TestTls tls = TestTls::make();
        rig::RadioStreams streams;
        streams.encodeMp3Tone(QStringLiteral("re-10s.mp3"), kToneHz, 10);
        streams.start();
        const QString link = streams.base() + QStringLiteral("/live/re-10s.mp3");
        rig::PulseAudio pulse;
        rig::LiveKitServer livekit;
        livekit.start();
        DevServerProcess dev(QStringLiteral(QUILLMERE_DEVSERVER), tls, livekit.url(), rig::LiveKitServer::apiKey,
                             rig::LiveKitServer::apiSecret);

        FakeCredentialStore store;
        store.entries.insert(AudioPreferences::kStorageKey,
                             AudioPreferences({"mic"}, {"headset"}, 1.0, 1.0, true, true, true).toJsonText());
        Session session(store, ApiOptions{20s, {tls.ca}});
        check(runTask(session.login(dev.baseUrl().toString(), "taras", "demo-password-2", {}, {})), "sign-in");
        media::LiveKitEngine engine;
        Call call(store, engine);
        HomePageState home;
        home.setSession(&session);
        home.setCall(&call);
        MusicPanelState panel;
        panel.setHome(&home);
        if (!QTest::qWaitFor([&] { return session.eventsConnected() && home.roomSelected(); }, 20000))
            die(QStringLiteral("the home screen did not come up"));
        if (session.roomId() != kRoom) {
            home.openRoom(kRoom);
            if (!QTest::qWaitFor([&] { return session.roomId() == kRoom && !session.loadingRoom(); }, 20000))
                die(QStringLiteral("the room did not open"));
        }
        rig::Recording output(QStringLiteral("headset"));
        home.joinSelected();
        if (!QTest::qWaitFor([&] { return call.connected() && !home.mediaBusy(); }, 30000))
            die(QStringLiteral("the call did not connect"));

        std::vector<AddRun> runs;
        for (int i = 0; i < rounds; ++i) {
            // From scratch: silence here, no player in the room.
            rig::ToneLevel level;
            if (!rig::soundBecomes(output, kToneHz, level, rig::isQuiet, 30000)
                || !QTest::qWaitFor([&] { return !musicInCall(call); }, 30000))
                die(QStringLiteral("the music did not go after a stop"));
            QTest::qWait(1000);
            runs.push_back(addAndListen(panel, output, link));
            panel.stop();
            if (!QTest::qWaitFor([&] { return !panel.busy() && panel.status() == QStringLiteral("ТИША В ЕФІРІ"); },
                                 30000))
                die(QStringLiteral("the radio did not stop"));
        }
        printAddTimes(runs);
        std::fflush(stdout);
        check(runTask(call.leave()), "leaving the call");

        // ---- the development server's CPU, its player in 0..3 rooms
        Api &api = *session.api();
        std::vector<double> shares;
        for (int rooms = 0; rooms <= int(kRooms.size()); ++rooms) {
            if (rooms > 0)
                queueAndWaitPlaying(api, kRooms.at(rooms - 1), link);
            QTest::qWait(3000); // the joins' own work done
            const QString loadBefore = loadAverage();
            QHash<QString, double> threads;
            shares.push_back(cpuShare(dev.pid(), seconds, threads));
            std::printf("development server CPU with %d room(s) playing: %5.1f %% of one core over %d s "
                        "(load average %s before, %s after)\n",
                        rooms, shares.back(), seconds, qPrintable(loadBefore), qPrintable(loadAverage()));
            if (rooms == int(kRooms.size()))
                printThreads(threads, rooms);
            std::fflush(stdout);
        }
        // Least squares over the rooms: the cost of one more room playing.
        const double n = double(shares.size());
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t x = 0; x < shares.size(); ++x) {
            sx += double(x);
            sy += shares[x];
            sxx += double(x * x);
            sxy += double(x) * shares[x];
        }
        std::printf("per room playing: %.2f %% of one core (least-squares slope over 0..%zu rooms; steps",
                    (n * sxy - sx * sy) / (n * sxx - sx * sx), shares.size() - 1);
        for (size_t i = 1; i < shares.size(); ++i)
            std::printf(" %+.2f", shares[i] - shares[i - 1]);
        std::printf(")\n");
        for (const QString &room : kRooms)
            runTask(api.request(QStringLiteral("/v1/rooms/%1/music/control").arg(room), QStringLiteral("POST"),
                                OrderedJson().add(QStringLiteral("action"), QStringLiteral("stop"))));
        if (!dev.isRunning())
            die(QStringLiteral("the development server went away"));
        check(runTask(session.logout()), "sign-out");
    } catch (const std::exception &e) {
        die(QString::fromUtf8(e.what()));
    }
    return 0;
}
