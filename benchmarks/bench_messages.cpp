// Message figures: live delivery latency between two sessions over the
// development server on loopback, and the cost of merging a page of 100
// into a room that already holds many messages.
#include "DevServer.h"
#include "FakeCredentialStore.h"
#include "TaskRunner.h"
#include "TestTls.h"
#include "api/ChatMessage.h"
#include "session/MessageListModel.h"
#include "session/Session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Nearest-rank percentile: rounds p * (n - 1) to an index in the sorted values, with no
// interpolation. For 300 samples, p 0.99 gives 296.01, so index 296, the 297th smallest; for 60
// samples, p 0.5 gives index 30, the upper of the two middle ones. No samples gives 0. The vector
// is a copy, so sorting leaves the caller's order alone.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

// Both ends are included: range(99901, 100000) makes 100 messages. Id, time and text all derive
// from seq, so ranges that don't overlap never share an id; seq 100001 ends its id in
// 000000100001.
QList<ChatMessage> range(qint64 from, qint64 to)
{
    QList<ChatMessage> list;
    list.reserve(to - from + 1);
    for (qint64 seq = from; seq <= to; ++seq)
        list.append(ChatMessage{seq, 1700000000 + seq, QStringLiteral("00000000-0000-4000-8000-%1").arg(seq, 12, 10, QChar('0')),
                                QStringLiteral("Олена"), QStringLiteral("Повідомлення номер %1").arg(seq)});
    return list;
}

void latency(int count)
{
    TestTls tls = TestTls::make();
    devserver::DevServer server;
    server.addRoom("general", QStringLiteral("Загальна"));
    server.addUser("olena", "password-1234", QStringLiteral("Олена"));
    server.addUser("taras", "password-1234", QStringLiteral("Тарас"));
    server.listen(tls.cert, tls.key);

    SessionTimings timings;
    timings.refreshInterval = 1h; // only the event stream delivers
    FakeCredentialStore storeA, storeB;
    Session a(storeA, ApiOptions{20s, {tls.ca}}, timings);
    Session b(storeB, ApiOptions{20s, {tls.ca}}, timings);
    const QString url = server.baseUrl().toString();
    if (runTask(a.login(url, "olena", "password-1234", std::nullopt, std::nullopt))
        || runTask(b.login(url, "taras", "password-1234", std::nullopt, std::nullopt))) {
        std::fprintf(stderr, "sign-in failed\n");
        return;
    }
    // Both event streams must be up before the first sample, or it would include connection time.
    while (!(a.eventsConnected() && b.eventsConnected()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        // The number makes each text unique within the run, so the previous round's message can't
        // pass for this one.
        const QString text = QStringLiteral("вимір %1").arg(i);
        QElapsedTimer clock;
        clock.start();
        bool arrived = false;
        QEventLoop loop;
        // Connected before the send, so an arrival signalled during the send itself is not missed.
        // The signal brings no message with it, so the handler looks at the last one held.
        auto connection = QObject::connect(&b, &Session::changed, &loop, [&] {
            if (!b.messages().isEmpty() && b.messages().last().body == text) {
                arrived = true;
                loop.quit();
            }
        });
        QMetaObject::Connection trace;
        // With tracing on, the printing happens while the clock runs and adds to the figures.
        if (qEnvironmentVariableIsSet("BENCH_TRACE"))
            trace = QObject::connect(&server, &devserver::DevServer::requestReceived, &loop, [&](const QString &m, const QString &p) {
                std::printf("  %.2f server got %s %s\n", clock.nsecsElapsed() / 1e6, qPrintable(m), qPrintable(p));
            });
        a.send(text);
        // Gives up after 10 s. The timer belongs to this round's loop and goes with it, so it
        // can't end a later round.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        // quit() on a loop that isn't running has no effect, so entering it after an early arrival
        // would wait out the whole timeout.
        if (!arrived)
            loop.exec();
        QObject::disconnect(connection);
        if (!arrived) {
            std::fprintf(stderr, "message %d did not arrive\n", i);
            return;
        }
        samples.push_back(clock.nsecsElapsed() / 1e6);
        if (qEnvironmentVariableIsSet("BENCH_TRACE"))
            std::printf("arrived %.2f, sending %d\n", clock.nsecsElapsed() / 1e6, int(a.sending()));
        // Let the sender's own send finish before the next one starts.
        while (a.sending())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    std::printf("send -> other session holds it (%d messages, loopback, in-process server): median %.2f ms, p99 %.2f ms\n",
                count, percentile(samples, 0.5), percentile(samples, 0.99));
}

// Times only the call to f; the median keeps a few slow runs from shifting the result.
template<typename F>
double medianMs(int repeats, F &&f)
{
    std::vector<double> samples;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer clock;
        clock.start();
        f();
        samples.push_back(clock.nsecsElapsed() / 1e6);
    }
    return percentile(samples, 0.5);
}

// The three ranges touch but don't overlap, so every merge adds 100 new messages. With 10000 held,
// the room is 100001 to 110000, newer starts at 110001 and older ends at 100000.
void merging(qint64 held)
{
    const auto room = range(100001, 100000 + held);
    const auto newer = range(100001 + held, 100100 + held);
    const auto older = range(99901, 100000);
    const int repeats = held > 50000 ? 15 : 60;

    // The volatile store keeps the compiler from dropping a merge whose result is otherwise
    // unused.
    const double appendMerge = medianMs(repeats, [&] { volatile auto n = mergeMessages(room, newer).size(); (void)n; });
    const double prependMerge = medianMs(repeats, [&] { volatile auto n = mergeMessages(room, older).size(); (void)n; });

    // The whole step the session takes: merge, then the model's row signals.
    // What the session does with a page: merge into the held model, with
    // the model's row signals.
    auto applyMs = [&](const QList<ChatMessage> &page) {
        std::vector<double> samples;
        for (int i = 0; i < repeats; ++i) {
            // A new model for every repeat, filled before the clock starts: after one merge the
            // page would already be held.
            MessageListModel model;
            model.reset(room);
            QElapsedTimer clock;
            clock.start();
            model.merge(page);
            samples.push_back(clock.nsecsElapsed() / 1e6);
        }
        return percentile(samples, 0.5);
    };
    const double appendApply = applyMs(newer);
    const double prependApply = applyMs(older);
    std::printf("room of %lld: mergeMessages +100 newer %.2f ms, +100 older %.2f ms; "
                "page applied to the held list model: newer %.3f ms, older %.3f ms\n",
                static_cast<long long>(held), appendMerge, prependMerge, appendApply, prependApply);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Text that isn't a number reads as 0 and is raised to 10, as is any smaller count.
    const int count = argc > 1 ? std::max(10, atoi(argv[1])) : 300;
    // Only the variable's presence counts: setting it to 0 skips the merge figures too.
    if (!qEnvironmentVariableIsSet("BENCH_SKIP_MERGE")) {
        merging(10000);
        merging(100000);
    }
    latency(count);
    return 0;
}
