// Two copies of the whole app on one X server in one voice call, with real
// media, showing the voice controls between them: olena talks with
// push-to-talk (the key pressed through XTEST while another program's
// window has the focus) and taras sees her speaking, taras turns olena up
// to 150 % in her row's menu, olena deafens and taras sees her microphone
// off. Saves PNGs of both windows at each step. Not a test; run it through
// scripts/two-apps-voice.sh. PNGs go to the directory given as the first
// argument, else $QUILLMERE_SCREENSHOTS_DIR, else /tmp/two-apps-voice.
//
// Each copy is this program again ("--app <x> <y>"), driven by lines on its
// input; besides "join" and "shot <png>":
//   ptt              push-to-talk on, with F9 as its key
//   mic              the microphone button
//   speaking <name> <0|1>
//                    waits until that person shows speaking, or not
//   muted <name>     waits until that person's microphone shows off
//   menu <name>      opens that person's row menu
//   volume <name> <percent>
//                    sets the person's own volume as the menu's slider does
//   deafen           the deafen button
//   quit             leaves the call and ends
#include "CopyDriver.h"
#include "LiveKitRig.h"
#include "OtherClient.h"
#include "Sound.h"

#include "DevServer.h"
#include "TestTls.h"

#include "call/Call.h"
#include "call/VoiceSettings.h"
#include "ui/HomePageState.h"
#include "ui/QuillmereState.h"
#include "ui/VoiceControlsState.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTemporaryFile>
#include <QTest>

#include <X11/keysym.h>

#include <cstdio>
#include <stdexcept>

namespace {

constexpr QSize kWindowSize{1300, 820};

class Copy : public CopyDriver {
public:
    using CopyDriver::CopyDriver;

    QByteArray run(const QList<QByteArray> &words) override
    {
        const QByteArray command = words.value(0);
        const QString name = QString::fromUtf8(words.value(1));
        if (command == "ptt")
            return pushToTalk();
        if (command == "mic")
            return microphone();
        if (command == "speaking")
            return speaking(name, words.value(2) == "1");
        if (command == "muted")
            return muted(name);
        if (command == "menu")
            return menu(name);
        if (command == "volume")
            return volume(name, words.value(2).toInt());
        if (command == "deafen")
            return deafen();
        if (command == "state")
            return QByteArray(" microphone ") + (call().microphone() ? "1" : "0") + " talking "
                + (call().talking() ? "1" : "0") + " ptt " + (call().pushToTalk() ? "1" : "0");
        return CopyDriver::run(words);
    }

private:
    media::Participant *person(const QString &name) const
    {
        if (!call().room())
            return nullptr;
        for (media::Participant *p : call().room()->remoteParticipants())
            if (p->name().startsWith(name)) // a first name is enough
                return p;
        return nullptr;
    }

    QByteArray pushToTalk()
    {
        app().state().voiceSettings()->setPushToTalkKey(Qt::Key_F9);
        app().state().voiceSettings()->setPushToTalk(true);
        waitFor([&] { return call().pushToTalk(); }, 5000, "push-to-talk did not come on");
        return {};
    }

    QByteArray microphone()
    {
        const bool before = call().microphone();
        clickUntil(QStringLiteral("callBar-microphone"), [&](QQuickItem *) { return call().microphone() != before; },
                   "the microphone button did nothing");
        return {};
    }

    QByteArray speaking(const QString &name, bool on)
    {
        waitFor([&] { return person(name) && person(name)->isSpeaking() == on; }, 30000,
                on ? "the person never showed speaking" : "the person still shows speaking");
        return {};
    }

    QByteArray muted(const QString &name)
    {
        waitFor([&] {
            media::Participant *p = person(name);
            const media::TrackPublication *microphone = p ? p->publication(media::TrackSource::Microphone) : nullptr;
            return microphone && microphone->isMuted();
        }, 30000, "the person's microphone never showed off");
        return {};
    }

    QByteArray menu(const QString &name)
    {
        media::Participant *p = person(name);
        if (!p)
            throw std::runtime_error("no such person in the call");
        clickUntil(QStringLiteral("inspector-tab-Учасники"),
                   [](QQuickItem *tab) { return tab->property("checked").toBool(); }, "the people tab did not open");
        QQuickItem *row = nullptr;
        waitFor([&] {
            row = app().item(QStringLiteral("participant-") + p->identity());
            return row && row->isVisible() && settled(row);
        }, 10000, "the person has no row in sight");
        for (QQuickItem *more : app().items(QStringLiteral("participant-more"))) {
            if (row->isAncestorOf(more)) {
                app().click(more);
                break;
            }
        }
        const bool open = QTest::qWaitFor([&] {
            QQuickItem *slider = app().item(QStringLiteral("personMenu-slider"));
            return slider && slider->isVisible() && settled(slider);
        }, 10000);
        return open ? QByteArray(" open") : QByteArray(" not open");
    }

    QByteArray volume(const QString &name, int percent)
    {
        media::Participant *p = person(name);
        if (!p)
            throw std::runtime_error("no such person in the call");
        // What the menu's slider calls.
        app().state().voice()->setPersonVolume(p->identity(), percent / 100.0);
        waitFor([&] { return qAbs(app().state().voice()->personVolume(p->identity()) - percent / 100.0) < 0.01; },
                5000, "the volume did not reach the person's setting");
        return {};
    }

    QByteArray deafen()
    {
        const bool before = call().deafened();
        clickUntil(QStringLiteral("callBar-deafen"), [&](QQuickItem *) { return call().deafened() != before; },
                   "the deafen button did nothing");
        return {};
    }
};

void shoot(const QString &dir)
{
    const TestTls tls = TestTls::make();
    rig::PulseAudio pulse;
    rig::LiveKitServer livekit;
    livekit.start();
    devserver::DevServer server;
    server.seedDemoData();
    server.setLiveKit({livekit.url(), rig::LiveKitServer::apiKey, rig::LiveKitServer::apiSecret});
    if (!server.listen(tls.cert, tls.key))
        throw std::runtime_error("the development server did not start");

    QTemporaryFile caFile;
    if (!caFile.open() || caFile.write(tls.ca.toPem()) <= 0 || !caFile.flush())
        throw std::runtime_error("cannot write the CA file");
    const QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    const QProcessEnvironment olenaEnv =
        AppSettings{caFile.fileName(), signInEntry(server, QStringLiteral("olena")), QStringLiteral("mic"),
                    QStringLiteral("speakers"), {}}
            .environment(base);
    const QProcessEnvironment tarasEnv =
        AppSettings{caFile.fileName(), signInEntry(server, QStringLiteral("taras")), QStringLiteral("mic2"),
                    QStringLiteral("headset"), {}}
            .environment(base);
    const QString program = QCoreApplication::applicationFilePath();
    AppProcess olena(program, {QStringLiteral("--app"), QStringLiteral("0"), QStringLiteral("0")}, olenaEnv);
    AppProcess taras(program,
                     {QStringLiteral("--app"), QString::number(kWindowSize.width() + 20), QStringLiteral("0")},
                     tarasEnv);
    for (auto [copy, who] : {std::pair{&olena, "olena"}, std::pair{&taras, "taras"}})
        if (!copy->next("home", 120000))
            throw std::runtime_error(std::string(who) + ": the home screen did not come up");

    const auto png = [&](const QString &name) { return (dir + QLatin1Char('/') + name + QStringLiteral(".png")).toUtf8(); };
    QStringList shots;
    const auto shootBoth = [&](const QString &step) {
        for (auto [copy, who] : {std::pair{&olena, "olena"}, std::pair{&taras, "taras"}}) {
            const QString name = QString::fromLatin1(who) + QLatin1Char('-') + step;
            runCommand(*copy, who, "shot " + png(name));
            shots.append(name);
        }
    };

    // Olena's voice: a tone at her microphone all along.
    rig::TonePlayer voice("micfeed", 440);
    runCommand(olena, "olena", "ptt");
    runCommand(olena, "olena", "join");
    runCommand(taras, "taras", "join");
    runCommand(olena, "olena", "mic");
    // Another program has the focus while she holds the key.
    OtherClient other;
    if (!other.isOpen())
        throw std::runtime_error("no other X client");
    const int f9 = other.keycode(XK_F9);
    runCommand(olena, "olena", "state");
    shootBoth(QStringLiteral("ptt-key-up"));
    runCommand(taras, "taras", "speaking Олена 0");
    other.press(f9);
    runCommand(taras, "taras", "speaking Олена 1");
    shootBoth(QStringLiteral("ptt-key-down"));
    other.release(f9);
    runCommand(taras, "taras", "speaking Олена 0");

    runCommand(taras, "taras", "volume Олена 150");
    runCommand(taras, "taras", "menu Олена");
    runCommand(taras, "taras", "shot " + png(QStringLiteral("taras-person-menu")));
    shots.append(QStringLiteral("taras-person-menu"));

    runCommand(olena, "olena", "deafen");
    runCommand(taras, "taras", "muted Олена");
    shootBoth(QStringLiteral("deafened"));
    for (const QString &name : shots)
        std::printf("%s\n", png(name).constData());
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 3 && qstrcmp(argv[1], "--app") == 0)
        return serveCommands(argc, argv, kWindowSize, [](AppWindow &app) { return std::make_unique<Copy>(app); });
    QGuiApplication app(argc, argv);
    QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("QUILLMERE_SCREENSHOTS_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp/two-apps-voice");
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(dir));
        return 1;
    }
    try {
        shoot(QDir(dir).absolutePath());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "two_apps_voice: %s\n", e.what());
        return 1;
    }
    return 0;
}
