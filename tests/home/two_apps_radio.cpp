// Two copies of the whole app hearing the room's shared radio together:
// olena and taras join "Загальна", each playing to a PulseAudio output of
// their own; olena types the README's example link into the radio panel and
// presses "Додати в чергу"; both outputs carry its 523 Hz tone and both
// panels show its title. Taras presses "Вимкнути лише для мене": his output
// goes quiet while olena's keeps the tone, and "Увімкнути музику для мене"
// brings it back. Saves
// PNGs of both windows with the radio panel "В ЕФІРІ". Not a test, but it
// ends with a message and exit status 1 when any check fails. Run it through
// scripts/two-apps-radio.sh (a network namespace, a LiveKit server, Xvfb);
// PNGs go to the directory given as the first argument, else
// $QUILLMERE_SCREENSHOTS_DIR, else /tmp/two-apps-radio.
//
// The stream is served by scripts/serve-radio-example.sh itself, on the
// port the README names (8090): the namespace is this program's alone.
//
// Each copy is this program again ("--app <x> <y>"), driven by lines on its
// input ("join", "shot <png>", "quit" as in CopyDriver, and RadioCopy's).
#include "CopyDriver.h"
#include "Hearing.h"
#include "LiveKitRig.h"
#include "RadioCopy.h"
#include "Sound.h"

#include "DevServer.h"
#include "TestTls.h"

#include <QDir>
#include <QCoreApplication>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace {

constexpr QSize kWindowSize{1300, 820};
constexpr int kDoHz = 523;
constexpr int kMiHz = 659;
const QByteArray kLink = "http://127.0.0.1:8090/do.ogg";
const QByteArray kOnAir = "В ЕФІРІ";
const QByteArray kTitle = "Тон до"; // the stream's own, from its Vorbis comment
const QByteArray kMuteLabel = "Вимкнути лише для мене";
const QByteArray kUnmuteLabel = "Увімкнути музику для мене";

// The README's example streams, served by its own command until destroyed.
class ExampleStreams {
public:
    ExampleStreams()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/bin/sh"), {QStringLiteral(QUILLMERE_RADIO_EXAMPLE)});
        QTcpSocket probe;
        const bool listening = QTest::qWaitFor([&] {
            if (m_process.state() == QProcess::NotRunning)
                return true;
            probe.abort();
            probe.connectToHost(QStringLiteral("127.0.0.1"), 8090);
            return probe.waitForConnected(200);
        }, 120000);
        if (!listening || m_process.state() == QProcess::NotRunning)
            throw std::runtime_error("scripts/serve-radio-example.sh did not start serving on 127.0.0.1:8090");
        std::printf("serving with scripts/serve-radio-example.sh on 127.0.0.1:8090\n");
    }
    ~ExampleStreams()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

QString dbfs(double rms)
{
    return QString::number(rms > 0 ? 20 * std::log10(rms) : -200.0, 'f', 1);
}

void check(bool ok, const QString &what)
{
    if (!ok)
        throw std::runtime_error(what.toStdString());
}

// The 523 Hz tone on `output`, and not the other example's 659 Hz.
void expectDo(rig::Recording &output, const char *who)
{
    rig::ToneLevel doLevel;
    rig::ToneLevel miLevel;
    const bool heard = QTest::qWaitFor([&] {
        const std::vector<float> samples = output.next(0.5);
        doLevel = rig::analyse(samples, kDoHz);
        miLevel = rig::analyse(samples, kMiHz);
        return rig::toneIsThere(doLevel) && !rig::toneIsThere(miLevel);
    }, 30000);
    check(heard, QStringLiteral("%1 does not hear the 523 Hz tone: at 523 Hz %2; at 659 Hz %3")
                     .arg(QLatin1String(who), doLevel.describe(), miLevel.describe()));
    std::printf("%s hears 523 Hz: RMS %.4f (%s dBFS), 523 Hz %.1f dB over its neighbours, 659 Hz %.1f dB\n", who,
                doLevel.rms, qPrintable(dbfs(doLevel.rms)), doLevel.contrast(), miLevel.contrast());
}

// Half-second windows of one output, summed up.
struct Windows {
    std::vector<rig::ToneLevel> levels;

    void add(const rig::ToneLevel &level) { levels.push_back(level); }
    QString summary() const
    {
        std::vector<double> contrasts;
        double quietest = 1;
        double loudest = 0;
        int withHoles = 0;
        for (const rig::ToneLevel &level : levels) {
            contrasts.push_back(level.contrast());
            quietest = std::min(quietest, level.rms);
            loudest = std::max(loudest, level.rms);
            withHoles += level.holes > 0;
        }
        if (loudest == 0)
            return QStringLiteral("%1 windows of 0.5 s: digital silence").arg(levels.size());
        std::sort(contrasts.begin(), contrasts.end());
        return QStringLiteral("%1 windows of 0.5 s: RMS %2…%3 dBFS, 523 Hz %4 dB (median %5) over its neighbours, "
                              "%6 with a gap of 5 ms or more")
            .arg(levels.size())
            .arg(dbfs(quietest), dbfs(loudest))
            .arg(contrasts.front(), 0, 'f', 1)
            .arg(contrasts[contrasts.size() / 2], 0, 'f', 1)
            .arg(withHoles);
    }
};

// The tone carries on: clearly above its neighbours and at least half its
// usual level in every window (a dropout of a few ms under load still
// passes; the tone gone, or noise over it, does not).
bool carries(const rig::ToneLevel &level)
{
    return level.contrast() > 20 && level.rms > 0.02;
}

// Watches both outputs for `seconds` and throws unless each window is `good`
// for each. Returns the windows.
std::pair<Windows, Windows> watch(rig::Recording &olena, rig::Recording &taras, double seconds,
                                  const std::function<bool(const rig::ToneLevel &)> &olenaGood,
                                  const std::function<bool(const rig::ToneLevel &)> &tarasGood, const char *what)
{
    std::pair<Windows, Windows> seen;
    for (double t = 0; t < seconds; t += 0.5) {
        const rig::ToneLevel a = olena.levelNext(kDoHz, 0.5);
        const rig::ToneLevel b = taras.level(kDoHz, 0.5);
        seen.first.add(a);
        seen.second.add(b);
        check(olenaGood(a) && tarasGood(b), QStringLiteral("%1, after %2 s: olena %3; taras %4")
                                                .arg(QLatin1String(what))
                                                .arg(t)
                                                .arg(a.describe(), b.describe()));
    }
    return seen;
}

QByteArray joined(const QList<QByteArray> &words)
{
    return words.join(' ');
}

void listen(const QString &dir)
{
    const TestTls tls = TestTls::make();
    rig::PulseAudio pulse;
    rig::LiveKitServer livekit;
    livekit.start();
    devserver::DevServer server;
    server.seedDemoData();
    server.setLiveKit({livekit.url(), rig::LiveKitServer::apiKey, rig::LiveKitServer::apiSecret});
    if (!server.startRadioPlayer() || !server.listen(tls.cert, tls.key))
        throw std::runtime_error("the development server or its radio did not start");
    const ExampleStreams streams;

    QTemporaryFile caFile;
    if (!caFile.open() || caFile.write(tls.ca.toPem()) <= 0 || !caFile.flush())
        throw std::runtime_error("cannot write the CA file");
    const QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    const auto environment = [&](const char *user, const char *input, const char *output) {
        return AppSettings{caFile.fileName(), signInEntry(server, QString::fromLatin1(user)), QString::fromLatin1(input),
                           QString::fromLatin1(output), {}}
            .environment(base);
    };
    const QString program = QCoreApplication::applicationFilePath();
    AppProcess olena(program, {QStringLiteral("--app"), QStringLiteral("0"), QStringLiteral("0")},
                     environment("olena", "mic", "speakers"));
    AppProcess taras(program,
                     {QStringLiteral("--app"), QString::number(kWindowSize.width() + 20), QStringLiteral("0")},
                     environment("taras", "mic2", "headset"));
    for (auto [copy, who] : {std::pair{&olena, "olena"}, std::pair{&taras, "taras"}})
        if (!copy->next("home", 120000))
            throw std::runtime_error(std::string(who) + ": the home screen did not come up");
    const auto png = [&](const char *name) { return (dir + QLatin1Char('/') + QLatin1String(name) + ".png").toUtf8(); };

    runCommand(olena, "olena", "join");
    runCommand(taras, "taras", "join");
    rig::Recording speakers(QStringLiteral("speakers")); // olena's output
    rig::Recording headset(QStringLiteral("headset"));   // taras's

    runCommand(olena, "olena", "radio-add " + kLink);
    runCommand(olena, "olena", "radio-status " + kOnAir);
    runCommand(taras, "taras", "radio-status " + kOnAir);
    expectDo(speakers, "olena");
    expectDo(headset, "taras");
    runCommand(olena, "olena", "radio-title " + kTitle);
    runCommand(taras, "taras", "radio-title " + kTitle);
    const auto both = watch(speakers, headset, 5, carries, carries, "the tone broke off");
    std::printf("both listening, olena: %s\n", qPrintable(both.first.summary()));
    std::printf("both listening, taras: %s\n", qPrintable(both.second.summary()));
    // Gaps in the same window for both point at the sender, not a listener.
    int together = 0;
    for (size_t i = 0; i < both.first.levels.size(); ++i)
        together += both.first.levels[i].holes > 0 && both.second.levels[i].holes > 0;
    std::printf("both listening: a gap in the same window for both in %d\n", together);
    runCommand(olena, "olena", "shot " + png("olena-radio-1300"));
    runCommand(taras, "taras", "shot " + png("taras-radio-1300"));

    // Muted for taras alone, and it stays so while olena hears it all along.
    check(joined(runCommand(taras, "taras", "radio-mute")) == kUnmuteLabel,
          QStringLiteral("the mute button does not offer \"%1\"").arg(QString::fromUtf8(kUnmuteLabel)));
    rig::ToneLevel quiet;
    check(rig::soundBecomes(headset, kDoHz, quiet, rig::isQuiet),
          QStringLiteral("taras still hears the radio after muting it: %1").arg(quiet.describe()));
    const auto muted = watch(speakers, headset, 4, carries, rig::isQuiet, "with the radio muted for taras only");
    std::printf("muted for taras, olena: %s\n", qPrintable(muted.first.summary()));
    std::printf("muted for taras, taras: %s\n", qPrintable(muted.second.summary()));
    runCommand(taras, "taras", "radio-status " + kOnAir);
    runCommand(taras, "taras", "shot " + png("taras-radio-muted-1300"));

    check(joined(runCommand(taras, "taras", "radio-mute")) == kMuteLabel,
          QStringLiteral("the mute button does not offer \"%1\" again").arg(QString::fromUtf8(kMuteLabel)));
    expectDo(headset, "taras");
    expectDo(speakers, "olena");
    runCommand(olena, "olena", "radio-status " + kOnAir);

    for (const char *name : {"olena-radio-1300", "taras-radio-1300", "taras-radio-muted-1300"})
        std::printf("%s\n", png(name).constData());
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 3 && qstrcmp(argv[1], "--app") == 0)
        return serveCommands(argc, argv, kWindowSize, [](AppWindow &app) { return std::make_unique<RadioCopy>(app); });
    QCoreApplication app(argc, argv);
    QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("QUILLMERE_SCREENSHOTS_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp/two-apps-radio");
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(dir));
        return 1;
    }
    try {
        listen(QDir(dir).absolutePath());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "two_apps_radio: FAILED: %s\n", e.what());
        return 1;
    }
    std::printf("two_apps_radio: all checks passed\n");
    return 0;
}
