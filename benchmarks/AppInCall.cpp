/*
 * Takes the app through a fixed opening, first the home screen and then the call, and after that
 * does what the parent's command lines ask. The opening and the commands work on the same Call and
 * Session from the window's state, and the command reader is made only after the first join, so a
 * command starts from a call already set up.
 */
#include "AppInCall.h"

#include "AppProcess.h"
#include "ResidentMemory.h"
#include "TaskRunner.h"

#include "call/Call.h"
#include "session/Session.h"
#include "ui/QuillmereState.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

// User and system time of the whole process, all threads together, since it started; only the
// difference between two readings means anything. 2 s and 1 s with 300000 and 400000 microseconds
// give 3.7.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The microphone is toggled only once the join has finished without a failure.
void joinWithMicrophone(Call &call, Session &session)
{
    if (const auto failure = runTask(call.join(session.api(), QStringLiteral("general"), QStringLiteral("Загальна"))))
        failInChild(failureTextOf(failure));
    if (const auto failure = runTask(call.toggleMicrophone()))
        failInChild(failureTextOf(failure));
}

} // namespace

int runAppInCall(int argc, char *argv[])
{
    AppWindow::registerPlugins();
    QGuiApplication app(argc, argv);
    AppWindow appWindow;
    QQuickWindow *window = appWindow.window();
    QuillmereState &state = appWindow.state();
    Session &session = *state.session();
    if (!appWindow.waitForHome(30000))
        failInChild(QStringLiteral("the home screen never showed the chat"));
    // Settled: pictures decoded, the first frames drawn.
    QTest::qWait(2000);
    sayToParent("home " + QByteArray::number(residentMiB(), 'f', 1));

    Call &call = *state.call();
    joinWithMicrophone(call, session);
    QTest::qWait(3000);
    sayToParent("call " + QByteArray::number(residentMiB(), 'f', 1));

    CommandReader commands([&](const QList<QByteArray> &words) {
        if (words.value(0) == "cpu") {
            const double before = cpuSeconds();
            QElapsedTimer wall;
            wall.start();
            // A plain event loop: QTest::qWait would wake every few
            // milliseconds and count as the app's own work.
            int frames = 0;
            const auto counting = QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] { ++frames; });
            QEventLoop idle;
            QTimer::singleShot(int(words.value(1).toDouble() * 1000), &idle, &QEventLoop::quit);
            idle.exec();
            // Divides by the time measured, as the timer may fire late: 0.3 CPU seconds over 2000
            // ms give 15. Several busy threads can take it past 100.
            const double share = (cpuSeconds() - before) / (wall.elapsed() / 1000.0) * 100.0;
            // The slot writes to the local frames, and its context, app, outlives this block, so
            // the connection must end here.
            QObject::disconnect(counting);
            sayToParent("cpu " + QByteArray::number(share, 'f', 2) + ' ' + QByteArray::number(frames));
        } else if (words.value(0) == "cycles") {
            const int cycles = words.value(1).toInt();
            double first = -1;
            for (int i = 0; i < cycles; ++i) {
                runTask(call.leave());
                joinWithMicrophone(call, session);
                // The baseline is read after the first rejoin, so ten cycles show the growth of
                // the nine that follow. With no cycles it stays -1.
                if (i == 0) {
                    QTest::qWait(1000);
                    first = residentMiB();
                }
            }
            QTest::qWait(1000);
            sayToParent("cycled " + QByteArray::number(first, 'f', 1) + ' ' + QByteArray::number(residentMiB(), 'f', 1));
        } else if (words.value(0) == "quit") {
            runTask(call.leave());
            app.quit();
        }
    });
    return app.exec();
}
