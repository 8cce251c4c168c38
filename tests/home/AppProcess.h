#pragma once

// The whole application (screens, session, call, real media engine) in a
// process of its own, started by a program that runs the servers, so that
// each copy's CPU, memory and window are its own. The parent starts its own
// program again (AppProcess), with the copy's sign-in in the environment,
// writes command lines to its input and reads the lines it prints; the copy
// opens the real window (AppWindow) and reads those lines (CommandReader).

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QRect>
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <optional>

class HomePageState;
class QQmlApplicationEngine;
class QQuickItem;
class QQuickWindow;
class QuillmereState;

// What a copy is given, through the environment.
struct AppSettings {
    QString caFile;   // the development server's CA certificate (PEM)
    QString entry;    // the stored sign-in: {"server": …, "token": …}
    QString input;    // audio devices
    QString output;
    QString camera;   // a camera id; empty: the first camera listed

    QProcessEnvironment environment(QProcessEnvironment base) const;
    static AppSettings fromEnvironment();
};

// Parent side: one copy and the lines it prints.
class AppProcess {
public:
    AppProcess(const QString &program, const QStringList &arguments, const QProcessEnvironment &env);
    // Asks the copy to quit, and kills it if it does not.
    ~AppProcess();

    void send(const QByteArray &line);
    // The words of the next printed line that `match` accepts (earlier
    // lines are dropped); none when the copy ends or the time is up.
    std::optional<QList<QByteArray>> next(const std::function<bool(const QList<QByteArray> &)> &match, int timeoutMs);
    // The next line whose first word is `word`.
    std::optional<QList<QByteArray>> next(const QByteArray &word, int timeoutMs);
    bool running() const { return m_process.state() != QProcess::NotRunning; }

private:
    QProcess m_process;
    QByteArray m_output;
};

// Child side: the real window of the app, signed in from AppSettings, with
// the real media engine and our own screen-source dialog.
class AppWindow {
public:
    // Call before the QGuiApplication is made.
    static void registerPlugins();

    // Loads the window, at `geometry` when given. Ends the process with a
    // message when it does not load.
    explicit AppWindow(std::optional<QRect> geometry = std::nullopt);
    ~AppWindow();

    QuillmereState &state() const { return *m_state; }
    QQuickWindow *window() const { return m_window; }
    HomePageState *home() const;
    // True once the home screen shows the room's chat.
    bool waitForHome(int timeoutMs) const;

    // The visible items of that object name, popups included; items inside
    // QML layouts have no QObject parent, so the item tree is walked.
    QList<QQuickItem *> items(const QString &name) const;
    QQuickItem *item(const QString &name) const { return items(name).value(0); }
    void click(QQuickItem *target) const;

private:
    std::unique_ptr<QuillmereState> m_state;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

// Child side: calls `handle` with the words of each line read from standard
// input, one at a time (input waits while a line is handled, so a handler may
// run an event loop); at the end of input, with {"quit"}.
class CommandReader : public QObject {
public:
    using Handler = std::function<void(const QList<QByteArray> &words)>;
    explicit CommandReader(Handler handle, QObject *parent = nullptr);

private:
    void readAvailable();

    Handler m_handle;
    QSocketNotifier m_input;
    QByteArray m_pending;
};

// Child side: one line to the parent.
void sayToParent(const QByteArray &line);
[[noreturn]] void failInChild(const QString &why);
