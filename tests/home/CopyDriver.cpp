/*
 * Turns command lines into actions in a running copy of the app and carries the answers back to
 * the parent. On the copy's side, serveCommands brings up the window and hands each line to a
 * driver's run, whose return value or exception becomes a "done" or "failed" line. On the parent's
 * side, runCommand sends a line and blocks until the answer with the same command word arrives.
 * The copy's waits keep the event loop turning, so the window goes on working while a command
 * runs.
 */
#include "CopyDriver.h"

#include "DevServer.h"
#include "TaskRunner.h"

#include "call/Call.h"
#include "session/Session.h"
#include "ui/HomePageState.h"
#include "ui/QuillmereState.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <cstdio>
#include <stdexcept>

bool settled(const QQuickItem *item)
{
    // Ancestors count because a transition may fade or scale a container while the item's own
    // values stay at 1: a parent at opacity 0.6 already gives false.
    for (; item; item = item->parentItem())
        if (item->opacity() != 1.0 || item->scale() != 1.0)
            return false;
    return true;
}

// ---- copy side

CopyDriver::CopyDriver(AppWindow &app) : m_app(app)
{
    QObject::connect(m_app.home(), &HomePageState::notice, m_app.window(),
                     [this](const QString &text) { m_notice = text; });
}

QByteArray CopyDriver::run(const QList<QByteArray> &words)
{
    const QByteArray command = words.value(0);
    if (command == "join")
        return join();
    if (command == "shot")
        return shot(QString::fromUtf8(words.value(1)));
    throw std::runtime_error("no such command");
}

HomePageState &CopyDriver::home() const
{
    return *m_app.home();
}

Call &CopyDriver::call() const
{
    return *m_app.state().call();
}

void CopyDriver::waitFor(const std::function<bool()> &condition, int ms, const char *what)
{
    if (!QTest::qWaitFor(condition, ms))
        throw std::runtime_error(std::string(what)
                                 + (m_notice.isEmpty() ? std::string() : " (" + m_notice.toStdString() + ")"));
}

void CopyDriver::clickUntil(const QString &name, const std::function<bool(QQuickItem *)> &done, const char *what)
{
    // The condition itself clicks, so each poll is one more attempt. `done` is tested first, so a
    // target already in the wanted state is not clicked. The item is looked up afresh each time,
    // as it may not exist yet.
    waitFor([&] {
        QQuickItem *target = m_app.item(name);
        if (!target || !settled(target))
            return false;
        if (done(target))
            return true;
        m_app.click(target);
        return false;
    }, 30000, what);
}

QByteArray CopyDriver::join()
{
    home().openRoom(QStringLiteral("general"));
    waitFor([&] { return !m_app.state().session()->loadingRoom(); }, 30000, "the room did not open");
    home().joinSelected();
    waitFor([&] { return call().connected() && !home().mediaBusy(); }, 90000, "the call did not connect");
    return {};
}

QByteArray CopyDriver::shot(const QString &path)
{
    // Lets pending layout work finish first; otherwise the grab could show items at their old
    // places.
    QQuickTest::qWaitForPolish(m_app.window(), 10000);
    const QImage image = m_app.window()->grabWindow();
    if (image.isNull() || !image.save(path))
        throw std::runtime_error("could not save " + path.toStdString());
    return {};
}

int serveCommands(int argc, char *argv[], QSize size,
                  const std::function<std::unique_ptr<CopyDriver>(AppWindow &)> &makeDriver)
{
    AppWindow::registerPlugins();
    QGuiApplication app(argc, argv);
    AppWindow window(QRect(QPoint(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt()), size));
    if (!QTest::qWaitForWindowExposed(window.window(), 30000) || !window.waitForHome(60000))
        failInChild(QStringLiteral("the home screen never showed the chat"));
    const std::unique_ptr<CopyDriver> driver = makeDriver(window);
    sayToParent("home");
    // Declared after the driver its handler uses, so it is destroyed before it.
    CommandReader commands([&](const QList<QByteArray> &words) {
        const QByteArray command = words.value(0);
        if (command == "quit") {
            runTask(window.state().call()->leave());
            app.quit();
            return;
        }
        try {
            // The answer is complete before anything is printed, so a throw yields only a "failed"
            // line, and the loop can serve the next command.
            sayToParent("done " + command + driver->run(words));
        } catch (const std::exception &e) {
            sayToParent("failed " + command + ' ' + QByteArray(e.what()));
        }
    });
    return app.exec();
}

// ---- parent side

QList<QByteArray> runCommand(AppProcess &copy, const char *who, const QByteArray &line, int timeoutMs)
{
    const QByteArray command = line.split(' ').value(0);
    copy.send(line);
    // For "shot /tmp/a.png" only a line starting "done shot" or "failed shot" ends the wait; other
    // output is skipped.
    const auto answer = copy.next(
        [&](const QList<QByteArray> &words) {
            return (words.value(0) == "done" || words.value(0) == "failed") && words.value(1) == command;
        },
        timeoutMs);
    if (!answer)
        throw std::runtime_error(std::string(who) + ": no answer to \"" + line.toStdString() + "\"");
    // The first two words are the verdict and the command: "failed join the call did not connect"
    // leaves "the call did not connect" as the reason.
    if (answer->value(0) == "failed")
        throw std::runtime_error(std::string(who) + ": \"" + line.toStdString() + "\" failed: "
                                 + answer->mid(2).join(' ').toStdString());
    std::printf("%s: %s %s\n", who, line.constData(), answer->mid(2).join(' ').constData());
    std::fflush(stdout);
    return answer->mid(2);
}

QString signInEntry(devserver::DevServer &server, const QString &username)
{
    return QStringLiteral("{\"server\":\"%1\",\"token\":\"%2\"}")
        .arg(server.baseUrl().toString(), server.issueToken(server.userId(username)));
}
