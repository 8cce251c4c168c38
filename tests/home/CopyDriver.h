#pragma once

// What the programs that run copies of the app (AppProcess) share: on the
// copy's side, the commands every scenario has ("join", "shot") and the loop
// that reads them; on the parent's side, sending one and waiting for its
// answer. A copy answers "done <command> …" or "failed <command> <why>".

#include "AppProcess.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class Call;
class HomePageState;
class QQuickItem;

namespace devserver {
class DevServer;
}

// True when the item and everything above it have finished fading and
// scaling in (popups open with a transition).
bool settled(const QQuickItem *item);

// Copy side: runs one command line; throws std::runtime_error with the reason.
class CopyDriver {
public:
    explicit CopyDriver(AppWindow &app);
    virtual ~CopyDriver() = default;

    // The answer's words after "done <command>" (each with a leading space).
    //   join        opens "Загальна" and joins its voice channel
    //   shot <png>  saves the window
    virtual QByteArray run(const QList<QByteArray> &words);

protected:
    AppWindow &app() const { return m_app; }
    HomePageState &home() const;
    Call &call() const;

    // Throws `what` (with the last notice the home screen showed) unless
    // `condition` holds within `ms`.
    void waitFor(const std::function<bool()> &condition, int ms, const char *what);
    // Clicks the item until `done` holds: a click during an opening
    // transition may be lost.
    void clickUntil(const QString &name, const std::function<bool(QQuickItem *)> &done, const char *what);

    QByteArray join();
    QByteArray shot(const QString &path);

private:
    AppWindow &m_app;
    QString m_notice;
};

// Copy side: the whole process ("<program> --app <x> <y>"): the window at
// (x, y) with `size`, "home" once it shows the chat, then a command per input
// line until "quit", which leaves the call.
int serveCommands(int argc, char *argv[], QSize size,
                  const std::function<std::unique_ptr<CopyDriver>(AppWindow &)> &makeDriver);

// Parent side: sends a command and waits for its answer, printing it; throws
// when it failed or none came. Returns the answer's words.
QList<QByteArray> runCommand(AppProcess &copy, const char *who, const QByteArray &line, int timeoutMs = 300000);

// Parent side: a copy's stored sign-in for that user of the server.
QString signInEntry(devserver::DevServer &server, const QString &username);
