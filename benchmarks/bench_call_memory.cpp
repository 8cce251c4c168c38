// Resident memory of the whole app over calls: at the home screen, in a
// call, and after each of a number of joins and leaves (30 unless told) made
// with the call bar's own buttons. A real LiveKit server carries the media;
// LiveKit's Python SDK is the other person and speaks all the while, and so
// does the app's microphone. Run it like the voice tests:
//   tests/livekit/isolated.sh build/benchmarks/bench_call_memory [cycles] [--trim] [--rapid]
// The app runs as a process of its own (this program again, "--app"), so its
// memory is its own. Besides resident memory (and its anonymous and
// file-backed parts) it reports glibc's heap: what is handed out and not yet
// freed ("heap used"; growth there is real) and what is freed but kept by the
// allocator ("heap free"; growth there is the allocator holding on). Live
// QObjects are counted, and live GStreamer elements when GStreamer's leaks
// tracer is on (GST_TRACERS='leaks(filters=GstElement)'); what grows is
// named by class. At the end the app is made to give its free heap back
// (malloc_trim), which shows how much of its memory the allocator only
// keeps; with --trim that is done after every leave as well. With --rapid
// each join follows the last leave at once, without waiting for the left
// room to be gone (the figures "after leave" are then taken mid-teardown).
#include "AppProcess.h"
#include "LiveKitRig.h"
#include "ResidentMemory.h"
#include "Sound.h"

#include "CallServer.h"
#include "DevServer.h"
#include "TestTls.h"

#include "call/Call.h"
#include "media/MediaRoom.h"
#include "ui/HomePageState.h"
#include "ui/QuillmereState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QGuiApplication>
#include <QMap>
#include <QMutex>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <gst/gst.h>

#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>
#include <numeric>
#include <stdexcept>

using namespace std::chrono_literals;

// Live QObjects are counted through the hooks Qt keeps for its object
// inspectors (QHooks::AddQObject and RemoveQObject, stable since Qt 5.4).
extern quintptr Q_CORE_EXPORT qtHookData[];

namespace {

// ---- the app's side

constexpr int kAddQObject = 3;
constexpr int kRemoveQObject = 4;

// Every live QObject, so that what grows can be named by class.
struct LiveObjects {
    QMutex lock;
    QSet<QObject *> objects;
};
LiveObjects &live()
{
    static LiveObjects *all = new LiveObjects; // never destroyed: objects outlive statics
    return *all;
}

void countObjects()
{
    qtHookData[kAddQObject] = reinterpret_cast<quintptr>(+[](QObject *o) {
        QMutexLocker locker(&live().lock);
        live().objects.insert(o);
    });
    // Dropped at the start of ~QObject, under the same lock the census
    // reads class names with, so no object's memory goes while it is read.
    qtHookData[kRemoveQObject] = reinterpret_cast<quintptr>(+[](QObject *o) {
        QMutexLocker locker(&live().lock);
        live().objects.remove(o);
    });
}

using Census = QMap<QByteArray, int>;

Census objectCensus()
{
    Census census;
    QMutexLocker locker(&live().lock);
    for (QObject *o : std::as_const(live().objects))
        ++census[o->metaObject()->className()];
    return census;
}

// GStreamer's leaks tracer when it is on, tracking from GStreamer's start.
// Its "get-live-objects" is not used: in 1.22 it hands over references it
// never took, so the objects it lists are freed under their owners.
GstTracer *leaksTracer()
{
    static GstTracer *tracer = [] {
        GstTracer *found = nullptr;
        if (qEnvironmentVariableIsEmpty("GST_TRACERS") || !gst_init_check(nullptr, nullptr, nullptr))
            return found;
        GList *tracers = gst_tracing_get_active_tracers();
        for (GList *t = tracers; t; t = t->next)
            if (!found && g_strcmp0(G_OBJECT_TYPE_NAME(t->data), "GstLeaksTracer") == 0)
                found = GST_TRACER(gst_object_ref(t->data));
        g_list_free_full(tracers, gst_object_unref);
        if (found)
            g_signal_emit_by_name(found, "activity-start-tracking");
        return found;
    }();
    return tracer;
}

// Live GStreamer elements by type (as far as the tracer's filter lets
// them through), or nothing without the leaks tracer.
std::optional<Census> elementCensus()
{
    static QHash<QByteArray, QByteArray> live; // address, type
    GstTracer *tracer = leaksTracer();
    if (!tracer)
        return std::nullopt;
    GstStructure *checkpoint = nullptr;
    g_signal_emit_by_name(tracer, "activity-get-checkpoint", &checkpoint);
    if (!checkpoint)
        return std::nullopt;
    // Objects created and destroyed since the last checkpoint; an object
    // that came and went meanwhile is in both lists, and an address may be
    // reused, so each address's count is what decides.
    QHash<QByteArray, int> change;
    QHash<QByteArray, QByteArray> createdType;
    auto each = [&](const char *field, int step) {
        const GValue *list = gst_structure_get_value(checkpoint, field);
        for (guint i = 0; list && i < gst_value_list_get_size(list); ++i) {
            const GstStructure *entry = gst_value_get_structure(gst_value_list_get_value(list, i));
            const QByteArray address = gst_structure_get_string(entry, "address");
            change[address] += step;
            if (step > 0)
                createdType[address] = gst_structure_get_string(entry, "type-name");
        }
    };
    each("objects-removed-list", -1);
    each("objects-created-list", +1);
    for (auto it = change.cbegin(); it != change.cend(); ++it) {
        if ((live.contains(it.key()) ? 1 : 0) + it.value() > 0)
            live[it.key()] = createdType.value(it.key(), live.value(it.key()));
        else
            live.remove(it.key());
    }
    gst_structure_free(checkpoint);
    Census census;
    for (const QByteArray &type : std::as_const(live))
        ++census[type];
    return census;
}

int total(const Census &census)
{
    return std::accumulate(census.begin(), census.end(), 0);
}

// "Class:+n" for each count that changed since `before`.
QByteArray changes(const Census &before, const Census &after)
{
    QByteArray text;
    QSet<QByteArray> names(before.keyBegin(), before.keyEnd());
    names.unite(QSet<QByteArray>(after.keyBegin(), after.keyEnd()));
    for (const QByteArray &name : names) {
        const int change = after.value(name) - before.value(name);
        if (change != 0)
            text += ' ' + name + ':' + (change > 0 ? "+" : "") + QByteArray::number(change);
    }
    return text;
}

// One moment's figures, as the app prints them and the benchmark reads them.
struct Sample {
    double rss = -1, anon = -1, file = -1; // MiB
    double heapUsed = -1, heapFree = -1;   // MiB
    double objects = -1, elements = -1;    // elements: -1 when not counted
    static constexpr int kFields = 7;

    static Sample now()
    {
        const struct mallinfo2 heap = mallinfo2();
        constexpr double mib = 1024.0 * 1024.0;
        const std::optional<Census> elements = elementCensus();
        return {residentMiB(), statusMiB("RssAnon"), statusMiB("RssFile"), double(heap.uordblks + heap.hblkhd) / mib,
                double(heap.fordblks) / mib, double(total(objectCensus())), elements ? double(total(*elements)) : -1};
    }
    QByteArray text() const
    {
        QByteArray line;
        for (double figure : {rss, anon, file, heapUsed, heapFree, objects, elements})
            line += ' ' + QByteArray::number(figure, 'f', 2);
        return line;
    }
    static Sample read(const QList<double> &f, qsizetype at)
    {
        return {f.value(at), f.value(at + 1), f.value(at + 2), f.value(at + 3),
                f.value(at + 4), f.value(at + 5), f.value(at + 6, -1)};
    }
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class Caller {
public:
    explicit Caller(AppWindow &app) : m_app(app)
    {
        QObject::connect(home(), &HomePageState::notice, m_app.window(),
                         [this](const QString &text) { m_notice = text; });
    }

    // Joins with the call bar's button, turns the microphone on with its
    // own, waits for the other person's voice and for a while of talking;
    // then leaves with the bar's button and waits until the room is gone.
    // With `trim`, the free heap is given back after the leave and measured
    // again: the CPU share in the call (% of one core), then the figures in
    // the call, after the leave, after that trim.
    // With `rapid`, the next join follows the leave at once, as a user who
    // clicks straight back in.
    QByteArray cycle(bool trim, bool rapid)
    {
        clickUntil(QStringLiteral("callBar-join"), [&] { return call().connected() && !home()->mediaBusy(); },
                   "the call did not connect");
        clickUntil(QStringLiteral("callBar-microphone"), [&] { return call().microphone() && !home()->mediaBusy(); },
                   "the microphone did not turn on");
        waitFor([&] { return hearsPeer(); }, 30000, "the other person's voice never arrived");
        // A while of two-way sound; a plain event loop, as QTest::qWait
        // would wake every few milliseconds and count as the app's work.
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop talk;
        QTimer::singleShot(3000, &talk, &QEventLoop::quit);
        talk.exec();
        const double cpu = (cpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000.0) * 100.0;
        const Sample inCall = Sample::now();

        const QPointer<media::MediaRoom> room = call().room();
        clickUntil(QStringLiteral("callBar-leave"), [&] { return !home()->inCall() && !home()->mediaBusy(); },
                   "the call was not left");
        // The room is deleted later; then its threads end and the app
        // tidies up after it.
        if (!rapid) {
            waitFor([&] { return room.isNull(); }, 30000, "the left room was never deleted");
            QTest::qWait(2500);
        }
        QByteArray figures = ' ' + QByteArray::number(cpu, 'f', 2) + inCall.text() + Sample::now().text();
        if (trim) {
            malloc_trim(0);
            figures += Sample::now().text();
        }
        return figures;
    }

private:
    HomePageState *home() const { return m_app.home(); }
    Call &call() const { return *m_app.state().call(); }

    bool hearsPeer() const
    {
        if (!call().room())
            return false;
        for (media::Participant *p : call().room()->remoteParticipants()) {
            const media::TrackPublication *voice = p->publication(media::TrackSource::Microphone);
            if (voice && voice->track())
                return true;
        }
        return false;
    }

    void waitFor(const std::function<bool()> &condition, int ms, const char *what)
    {
        if (!QTest::qWaitFor(condition, ms))
            throw std::runtime_error(std::string(what)
                                     + (m_notice.isEmpty() ? std::string() : " (" + m_notice.toStdString() + ")"));
    }

    // A click while the bar is still busy with the last action is ignored,
    // so it is repeated, spaced out, until the action has taken.
    void clickUntil(const QString &name, const std::function<bool()> &done, const char *what)
    {
        QElapsedTimer lastClick;
        waitFor([&] {
            if (done())
                return true;
            QQuickItem *button = m_app.item(name);
            if (button && button->isEnabled() && (!lastClick.isValid() || lastClick.hasExpired(3000))) {
                m_app.click(button);
                lastClick.start();
            }
            return false;
        }, 90000, what);
    }

    AppWindow &m_app;
    QString m_notice;
};

int runApp(int argc, char *argv[])
{
    countObjects();
    AppWindow::registerPlugins();
    leaksTracer(); // before the first element
    QGuiApplication app(argc, argv);
    AppWindow window;
    if (!QTest::qWaitForWindowExposed(window.window(), 30000) || !window.waitForHome(60000))
        failInChild(QStringLiteral("the home screen never showed the chat"));
    // Settled: pictures decoded, the first frames drawn.
    QTest::qWait(2000);
    sayToParent("home" + Sample::now().text());

    Caller caller(window);
    // What is alive after the first leave, to name what grows after it.
    std::optional<Census> firstObjects;
    std::optional<Census> firstElements;
    CommandReader commands([&](const QList<QByteArray> &words) {
        const QByteArray command = words.value(0);
        try {
            if (command == "cycle") {
                const QByteArray figures = caller.cycle(words.contains("trim"), words.contains("rapid"));
                if (!firstObjects) {
                    firstObjects = objectCensus();
                    firstElements = elementCensus();
                }
                sayToParent("cycled" + figures);
            } else if (command == "changes") {
                sayToParent("objects" + changes(firstObjects.value_or(Census()), objectCensus()));
                const std::optional<Census> elements = elementCensus();
                sayToParent("elements" + (elements ? changes(firstElements.value_or(Census()), *elements) : " -"));
            } else if (command == "trim") {
                malloc_trim(0);
                sayToParent("trimmed" + Sample::now().text());
            } else if (command == "quit") {
                app.quit();
            }
        } catch (const std::exception &e) {
            failInChild(QString::fromUtf8(e.what()));
        }
    });
    return app.exec();
}

// ---- the benchmark's side

[[noreturn]] void die(const std::string &why)
{
    std::fprintf(stderr, "bench_call_memory: %s\n", why.c_str());
    std::exit(1);
}

// The figures of the app's next line that starts with `word`.
QList<double> figuresOf(AppProcess &app, const QByteArray &word, int timeoutMs)
{
    const std::optional<QList<QByteArray>> words = app.next(word, timeoutMs);
    if (!words)
        die("the app gave no \"" + word.toStdString() + "\"");
    QList<double> figures;
    for (qsizetype i = 1; i < words->size(); ++i)
        figures << words->at(i).toDouble();
    return figures;
}

// The rest of the app's next line that starts with `word`.
QByteArray restOf(AppProcess &app, const QByteArray &word)
{
    const std::optional<QList<QByteArray>> words = app.next(word, 60000);
    return words ? words->mid(1).join(' ') : QByteArray("?");
}

// Least-squares slope of y over x.
double slope(const std::vector<double> &x, const std::vector<double> &y)
{
    const double n = double(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

QByteArray count(double figure)
{
    return figure < 0 ? QByteArray("-") : QByteArray::number(figure, 'f', 0);
}

void printSample(const char *what, const Sample &s)
{
    std::printf("%s: %.1f MiB resident (%.1f anonymous, %.1f from files), heap %.2f MiB used and %.2f MiB free, "
                "%s QObjects, %s GStreamer elements\n",
                what, s.rss, s.anon, s.file, s.heapUsed, s.heapFree, count(s.objects).constData(),
                count(s.elements).constData());
}

int runBenchmark(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const bool trimEach = arguments.contains(QStringLiteral("--trim"));
    const bool rapid = arguments.contains(QStringLiteral("--rapid"));
    int cycles = 30;
    for (const QString &argument : arguments)
        if (argument.toInt() > 0)
            cycles = std::max(6, argument.toInt());
    constexpr int kFitFrom = 5; // the first cycles warm caches
    try {
        const TestTls tls = TestTls::make();
        rig::PulseAudio pulse;
        rig::LiveKitServer livekit;
        livekit.start();
        devserver::DevServer server;
        const QString me = seedCallServer(server, tls, livekit).taras;
        rig::Peer peer;
        peer.join(livekit.url(), livekit.token("olena", "general"), 440, 20);
        peer.send({{"cmd", "talk"}, {"on", 1.0}, {"off", 1.0}});
        rig::TonePlayer mouth("micfeed", 660);

        QTemporaryFile caFile;
        if (!caFile.open() || caFile.write(tls.ca.toPem()) <= 0 || !caFile.flush())
            die("cannot write the CA file");
        AppSettings settings;
        settings.caFile = caFile.fileName();
        settings.entry = QStringLiteral("{\"server\":\"%1\",\"token\":\"%2\"}")
                             .arg(server.baseUrl().toString(), server.issueToken(me));
        settings.input = QStringLiteral("mic");
        settings.output = QStringLiteral("speakers");
        QProcessEnvironment env = settings.environment(QProcessEnvironment::systemEnvironment());
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        AppProcess copy(QCoreApplication::applicationFilePath(), {QStringLiteral("--app")}, env);
        const Sample home = Sample::read(figuresOf(copy, "home", 90000), 0);
        printSample("at the home screen", home);
        std::printf("cycle  RSS after leave  RSS in call  heap used  heap free%s  QObjects  elements  (MiB)\n",
                    trimEach ? "  RSS trimmed" : "");
        std::fflush(stdout);
        std::vector<double> cpu, x, leftRss, callRss, heapUsed, heapFree, trimmedRss, objects, elements;
        Sample firstCall, lastLeft;
        for (int i = 1; i <= cycles; ++i) {
            copy.send(QByteArray("cycle") + (trimEach ? " trim" : "") + (rapid ? " rapid" : ""));
            const QList<double> f = figuresOf(copy, "cycled", 240000);
            if (f.size() < 1 + Sample::kFields * (trimEach ? 3 : 2))
                die("the app's figures were cut short");
            cpu.push_back(f[0]);
            const Sample inCall = Sample::read(f, 1);
            const Sample left = Sample::read(f, 1 + Sample::kFields);
            const Sample trimmed = Sample::read(f, 1 + 2 * Sample::kFields);
            std::printf("%5d  %15.1f  %11.1f  %9.2f  %9.2f", i, left.rss, inCall.rss, left.heapUsed, left.heapFree);
            if (trimEach)
                std::printf("  %11.1f", trimmed.rss);
            std::printf("  %8s  %8s\n", count(left.objects).constData(), count(left.elements).constData());
            std::fflush(stdout);
            if (i == 1)
                firstCall = inCall;
            lastLeft = left;
            if (i >= kFitFrom) {
                x.push_back(i);
                leftRss.push_back(left.rss);
                callRss.push_back(inCall.rss);
                heapUsed.push_back(left.heapUsed);
                heapFree.push_back(left.heapFree);
                trimmedRss.push_back(trimmed.rss);
                objects.push_back(left.objects);
                elements.push_back(left.elements);
            }
        }
        copy.send("changes");
        const QByteArray grownObjects = restOf(copy, "objects");
        const QByteArray grownElements = restOf(copy, "elements");
        copy.send("trim");
        const Sample trimmed = Sample::read(figuresOf(copy, "trimmed", 60000), 0);

        printSample("in the first call", firstCall);
        std::printf("in the first call against the home screen: %+.1f MiB resident, %+.1f MiB anonymous, %+.1f MiB "
                    "from files, %+.2f MiB heap used\n",
                    firstCall.rss - home.rss, firstCall.anon - home.anon, firstCall.file - home.file,
                    firstCall.heapUsed - home.heapUsed);
        std::printf("CPU of the app in the calls, two-way sound: %.1f %% of one core (mean of %zu stretches of 3 s)\n",
                    std::accumulate(cpu.begin(), cpu.end(), 0.0) / double(cpu.size()), cpu.size());
        printSample("after the last leave", lastLeft);
        printSample("after that, with the free heap given back (malloc_trim)", trimmed);
        std::printf("growth per cycle, least squares over cycles %d-%d: RSS after leave %+.3f MiB, RSS in call "
                    "%+.3f MiB, heap used %+.4f MiB, heap free %+.4f MiB",
                    kFitFrom, cycles, slope(x, leftRss), slope(x, callRss), slope(x, heapUsed), slope(x, heapFree));
        if (trimEach)
            std::printf(", RSS trimmed %+.3f MiB", slope(x, trimmedRss));
        std::printf(", QObjects %+.2f", slope(x, objects));
        if (elements.front() >= 0)
            std::printf(", elements %+.2f", slope(x, elements));
        std::printf("\n");
        std::printf("live QObjects by class, after the last leave against after the first: %s\n",
                    grownObjects.isEmpty() ? "no change" : grownObjects.constData());
        std::printf("live GStreamer elements by type, the same: %s\n",
                    grownElements.isEmpty() ? "no change" : grownElements.constData());
    } catch (const std::exception &e) {
        die(e.what());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--app") == 0)
        return runApp(argc, argv);
    return runBenchmark(argc, argv);
}
