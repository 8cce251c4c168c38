// Two copies of the whole app as two people chatting: olena reads
// "Загальна" while taras writes to her elsewhere, through his own composer:
// a mention in "Стріми", a plain line there, and a direct message. Olena's
// sidebar marks both rooms, her title counts what notifies, and the desktop
// (dbusmock's notification daemon on a private session bus) gets a bubble
// for the mention and for the direct message; a click on the mention's
// bubble brings her window up with "Стріми". Saves PNGs of her window at
// each width. Not a test, but it ends with a message and exit status 1 when
// any check fails. Run it through scripts/two-apps-chat.sh (Xvfb and the
// private bus); PNGs go to the directory given as the first argument, else
// $QUILLMERE_SCREENSHOTS_DIR, else /tmp/two-apps-chat.
//
// Each copy is this program again ("--app <x> <y>"), driven by lines on its
// input ("shot <png>", "quit" as in CopyDriver, and ChatCopy's below).
#include "CopyDriver.h"
#include "DevServer.h"
#include "MockNotificationDaemon.h"
#include "TestTls.h"

#include "session/Session.h"
#include "session/UnreadTracker.h"
#include "ui/HomePageState.h"
#include "ui/QuillmereState.h"

#include <QCoreApplication>
#include <QDir>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <stdexcept>

namespace {

constexpr QSize kWindowSize{1300, 820};

// The chat's commands, on the copy's side.
//   say <room> <text…>   opens the room and sends the text from the composer
//   open <room>          opens the room
//   unread <room>        answers "<unread> <mentions>" of that room
//   title                answers the window's title
//   room                 answers the selected room
//   looked               waits until the other rooms have been looked at
//   width <px> [tab]     resizes the window (and picks a narrow destination)
class ChatCopy : public CopyDriver {
public:
    using CopyDriver::CopyDriver;

    QByteArray run(const QList<QByteArray> &words) override
    {
        const QByteArray command = words.value(0);
        Session &session = *app().state().session();
        if (command == "open" || command == "say") {
            const QString room = QString::fromUtf8(words.value(1));
            home().openRoom(room);
            waitFor([&] { return session.roomIdText() == room && !session.loadingRoom(); }, 30000,
                    "the room did not open");
            if (command == "open")
                return {};
            const QString text = QString::fromUtf8(words.mid(2).join(' '));
            home().setComposer(text);
            home().send();
            waitFor([&] { return !session.messages().isEmpty() && session.messages().last().body == text; }, 30000,
                    "the message was not sent");
            return {};
        }
        if (command == "unread") {
            const auto counts = session.unread()->counts(QString::fromUtf8(words.value(1)));
            return ' ' + QByteArray::number(counts.unread) + ' ' + QByteArray::number(counts.mentions);
        }
        if (command == "title")
            return ' ' + app().window()->title().toUtf8();
        if (command == "room")
            return ' ' + session.roomIdText().toUtf8();
        if (command == "looked") {
            waitFor([&] { return session.unread()->scanDone(); }, 30000, "the other rooms were not looked at");
            return {};
        }
        if (command == "width") {
            app().window()->resize(words.value(1).toInt(), kWindowSize.height());
            if (words.size() > 2)
                home().setTab(words.value(2).toInt());
            waitFor([&] { return app().window()->width() == words.value(1).toInt(); }, 10000, "no resize");
            QTest::qWait(300); // the layouts and the next frames
            return {};
        }
        return CopyDriver::run(words);
    }
};

void check(bool ok, const QString &what)
{
    if (!ok)
        throw std::runtime_error(what.toStdString());
}

QByteArray joined(const QList<QByteArray> &words)
{
    return words.join(' ');
}

void chat(const QString &dir)
{
    notifybus::MockNotificationDaemon daemon;
    check(daemon.waitUntilServing(), QStringLiteral("no notification daemon"));
    const TestTls tls = TestTls::make();
    devserver::DevServer server;
    server.seedDemoData();
    if (!server.listen(tls.cert, tls.key))
        throw std::runtime_error("the development server did not start");
    const QString direct = server.directRoom(server.userId("olena"), server.userId("taras"));

    QTemporaryFile caFile;
    if (!caFile.open() || caFile.write(tls.ca.toPem()) <= 0 || !caFile.flush())
        throw std::runtime_error("cannot write the CA file");
    // One state file for both, as two copies on one computer account share it.
    QTemporaryDir stateDir;
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert(QStringLiteral("QUILLMERE_APP_STATE"), stateDir.filePath(QStringLiteral("state.json")));
    const auto environment = [&](const char *user) {
        return AppSettings{caFile.fileName(), signInEntry(server, QString::fromLatin1(user)), {}, {}, {}}.environment(
            base);
    };
    const QString program = QCoreApplication::applicationFilePath();
    AppProcess olena(program, {QStringLiteral("--app"), QStringLiteral("0"), QStringLiteral("0")},
                     environment("olena"));
    for (auto [copy, who] : {std::pair{&olena, "olena"}})
        if (!copy->next("home", 120000))
            throw std::runtime_error(std::string(who) + ": the home screen did not come up");
    // Taras comes second: his window has the focus, olena's is behind.
    AppProcess taras(program, {QStringLiteral("--app"), QString::number(kWindowSize.width() + 20), QStringLiteral("0")},
                     environment("taras"));
    if (!taras.next("home", 120000))
        throw std::runtime_error("taras: the home screen did not come up");
    const auto png = [&](const QString &name) { return (dir + QLatin1Char('/') + name + ".png").toUtf8(); };

    runCommand(olena, "olena", "looked");
    runCommand(taras, "taras", "say streams @olena глянь трансляцію о восьмій");
    runCommand(taras, "taras", "say streams Починаємо без запізнень");
    runCommand(taras, "taras", "say " + direct.toUtf8() + " Привіт! Є хвилинка?");

    // Olena's sidebar and title, as they come.
    const bool marked = QTest::qWaitFor([&] {
        return joined(runCommand(olena, "olena", "unread streams")) == "2 1"
            && joined(runCommand(olena, "olena", "unread " + direct.toUtf8())) == "1 1";
    }, 30000);
    check(marked, QStringLiteral("olena's sidebar does not mark the rooms"));
    const QByteArray title = joined(runCommand(olena, "olena", "title"));
    check(title == "(2) Quillmere", QStringLiteral("olena's title: %1").arg(QString::fromUtf8(title)));

    // The desktop's bubbles: the mention and the direct message, not the plain line.
    check(daemon.waitForNotifies(2), QStringLiteral("no bubbles"));
    QTest::qWait(500); // a third one, if it came, would be here by now
    const QList<notifybus::NotifyCall> bubbles = daemon.notifies();
    for (const auto &b : bubbles)
        std::printf("bubble: %s — %s\n", qPrintable(b.summary), qPrintable(b.body));
    check(bubbles.size() == 2, QStringLiteral("%1 bubbles").arg(bubbles.size()));
    check(bubbles[0].summary == QStringLiteral("Стріми")
              && bubbles[0].body == QStringLiteral("Тарас Мельник: @olena глянь трансляцію о восьмій"),
          QStringLiteral("the mention's bubble"));
    check(bubbles[1].summary == QStringLiteral("Тарас Мельник")
              && bubbles[1].body == QStringLiteral("Тарас Мельник: Привіт! Є хвилинка?"),
          QStringLiteral("the direct message's bubble"));

    for (int width : {1300, 1000, 700}) {
        runCommand(olena, "olena", "width " + QByteArray::number(width));
        runCommand(olena, "olena", "shot " + png(QStringLiteral("olena-unread-%1").arg(width)));
    }
    runCommand(olena, "olena", "width 700 0");
    runCommand(olena, "olena", "shot " + png(QStringLiteral("olena-unread-700-rooms")));
    runCommand(olena, "olena", "width 1300 1");
    runCommand(taras, "taras", "shot " + png(QStringLiteral("taras-1300")));

    // The click on the mention's bubble.
    daemon.emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                      {QVariant::fromValue(uint(1)), QStringLiteral("default")});
    const bool opened = QTest::qWaitFor([&] { return joined(runCommand(olena, "olena", "room")) == "streams"; },
                                        30000);
    check(opened, QStringLiteral("the bubble's click did not open \"Стріми\""));
    runCommand(olena, "olena", "shot " + png(QStringLiteral("olena-after-click-1300")));
    std::printf("%s\n", png(QStringLiteral("olena-after-click-1300")).constData());
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 3 && qstrcmp(argv[1], "--app") == 0)
        return serveCommands(argc, argv, kWindowSize, [](AppWindow &app) { return std::make_unique<ChatCopy>(app); });
    QCoreApplication app(argc, argv);
    QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("QUILLMERE_SCREENSHOTS_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp/two-apps-chat");
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(dir));
        return 1;
    }
    try {
        chat(QDir(dir).absolutePath());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "two_apps_chat: FAILED: %s\n", e.what());
        return 1;
    }
    std::printf("two_apps_chat: all checks passed\n");
    return 0;
}
