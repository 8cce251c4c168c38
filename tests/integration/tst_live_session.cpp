/*
 * Signs Session objects in to a development server running in the same process and checks what
 * they show after messages, pushed events, server faults, room switches and sign-outs. Each test
 * gets a fresh server from init(), signs in through signIn() or by hand, then provokes one way of
 * delivery by posting, broadcasting a raw frame or setting a fault. The outcome is read both from
 * the session's state and from the server's record of requests. Signing in with the default
 * timings leaves both timers an hour away, so a test that needs a refresh tick or a reconnect has
 * to shorten that delay itself. A fault or a refusal of events that should touch the sign-in must
 * be set before it.
 */
#include "DevServer.h"
#include "api/Failures.h"
#include "session/MessageListModel.h"
#include "session/Session.h"

#include "FakeCredentialStore.h"
#include "HoldsFor.h"
#include "TaskRunner.h"
#include "TestTls.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;
using devserver::Fault;

// Waits are bounded for a loaded two-core machine running the sanitizer
// build, where a sign-in and an event stream's start take seconds.
constexpr int kWaitMs = 20000;

// Sessions against the development server over real HTTPS and WSS.
class TestLiveSession : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    // Lives for one test: init() makes it and cleanup() destroys it, so rooms, messages, faults
    // and request counts never carry over.
    std::unique_ptr<devserver::DevServer> m_server;
    // The ids that addUser() returned, not the user names: postMessage() takes one as the sender
    // and openDirect() as the other person.
    QString m_olena, m_taras;
    // Each store sits behind its own pointer, so the object handed to a Session keeps its address
    // when a second sign-in in the same test grows the vector.
    std::vector<std::unique_ptr<FakeCredentialStore>> m_stores;

    // A signed-in session; timings default to slow so that only the path a
    // test switches on delivers anything.
    std::unique_ptr<Session> signIn(const QString &username, SessionTimings timings = slowTimings())
    {
        // The store is kept by the test class and not by the caller: the vector is emptied only in
        // cleanup(), after the sessions local to the test function are gone.
        m_stores.push_back(std::make_unique<FakeCredentialStore>());
        auto session = std::make_unique<Session>(*m_stores.back(), ApiOptions{20s, {m_tls.ca}}, timings);
        // runTask() hands the failure back as an exception pointer, null on success. That is why
        // tests write QVERIFY(!runTask(...)) for a call that must succeed.
        auto failure = runTask(session->login(m_server->baseUrl().toString(), username,
                                              QStringLiteral("password-1234"), std::nullopt, std::nullopt));
        // QVERIFY cannot be used here, since it returns without a value and this function has to
        // return a session. A failed sign-in therefore ends the whole test program, not just the
        // current test.
        if (failure)
            qFatal("sign-in failed: %s", qPrintable(signInText(failure)));
        return session;
    }

    // Turns a stored exception into text by throwing it again and catching it by its base class.
    // The pointer must not be null, which signIn() checks first; something not derived from
    // std::exception would pass through.
    static QString signInText(std::exception_ptr failure)
    {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            return failureText(e);
        }
    }

    // An hour is far beyond the 20 s that kWaitMs allows, so neither timer fires while a test
    // waits. The other fields, if a test reads them, keep their defaults.
    static SessionTimings slowTimings()
    {
        SessionTimings timings;
        timings.refreshInterval = 1h;
        timings.reconnectDelay = 1h;
        return timings;
    }

    // Texts in the order the session holds them, so comparing the list checks order, number and
    // content at once.
    static QStringList bodies(const Session &session)
    {
        QStringList list;
        for (const auto &message : session.messages())
            list << message.body;
        return list;
    }

    // Numbering starts at 1, so in a room that was empty the text "m1" is the oldest message and
    // "m" followed by count the newest. The paging test relies on this to recognise the start of
    // the history.
    void postMany(const QString &room, int count)
    {
        for (int i = 1; i <= count; ++i)
            m_server->postMessage(room, m_taras, QStringLiteral("m%1").arg(i));
    }

private slots:
    // Qt Test calls this before each test function, and again for each row of a data-driven one.
    // "general" is added first because sign-in selects the first room, and most tests act on that
    // room without selecting it.
    void init()
    {
        m_server = std::make_unique<devserver::DevServer>();
        m_server->addRoom("general", QStringLiteral("Загальна"));
        m_server->addRoom("streams", QStringLiteral("Стріми"));
        m_olena = m_server->addUser("olena", "password-1234", QStringLiteral("Олена"));
        m_taras = m_server->addUser("taras", "password-1234", QStringLiteral("Тарас"));
        QVERIFY(m_server->listen(m_tls.cert, m_tls.key));
    }
    // Qt Test calls this after each test function or data row, also when a check failed. Sessions
    // are locals of the test function, so they are already destroyed here.
    void cleanup()
    {
        m_server.reset();
        m_stores.clear();
        // A session the test let go aborted its requests; the coroutines that
        // waited on them resume from events the aborts posted, which the
        // replies' own deferred deletion would drop if it came first. Deliver
        // them before deleting, so that nothing of this test (such as its
        // client with a copy of the system's CA list) is alive at exit.
        for (int round = 0; round < 5; ++round) {
            // One pass may not be enough: a resumed coroutine can post more events or ask for more
            // deletions, which the next round picks up. Five is a fixed bound, not a wait until
            // the queue is empty.
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The room, its loaded state and the radio are checked with no wait, so they must be in place
    // when login() finishes. Only the event stream may come up later, hence the single polling
    // check.
    void signInSelectsFirstRoomAndOpensEvents()
    {
        auto session = signIn("olena");
        QCOMPARE(session->rooms().size(), 2);
        QCOMPARE(session->roomId(), std::optional<QString>("general"));
        QVERIFY(!session->loadingRoom());
        QVERIFY(session->music().contains("volume"));
        QTRY_VERIFY_WITH_TIMEOUT(session->eventsConnected(), kWaitMs);
        // The stream's request has to carry the same token the session's API client holds at this
        // moment.
        QCOMPARE(m_server->lastRequest("GET", "/v1/events").header("authorization"),
                 "Bearer " + session->api()->token()->toUtf8());
    }

    void messagesTravelLiveBetweenTwoSessions()
    {
        auto olena = signIn("olena");
        auto taras = signIn("taras");
        // Watches the model's signals and contents during the test and reports any inconsistency,
        // such as rows changed without notice, as a test failure.
        QAbstractItemModelTester tester(taras->messageModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTRY_VERIFY_WITH_TIMEOUT(olena->eventsConnected() && taras->eventsConnected(), kWaitMs);

        // The spaces around the text must be gone from what is stored and shown. The sender's own
        // list is compared without waiting, so send() has to add the message before it finishes.
        QVERIFY(!runTask(olena->send(QStringLiteral("  Привіт, Тарасе!  "))));
        QCOMPARE(bodies(*olena), QStringList{QStringLiteral("Привіт, Тарасе!")});
        // No periodic refresh runs: only the event stream can bring it.
        QTRY_COMPARE_WITH_TIMEOUT(bodies(*taras), QStringList{QStringLiteral("Привіт, Тарасе!")}, kWaitMs);
        // One row with the sender's sequence number shows that the event brought the message
        // exactly once and moved the cursor to it.
        QCOMPARE(taras->messageModel()->rowCount(), 1);
        QCOMPARE(taras->lastSeq(), olena->messages().last().seq);

        QVERIFY(!runTask(taras->send(QStringLiteral("Вітаю"))));
        QTRY_COMPARE_WITH_TIMEOUT(bodies(*olena).size(), 2, kWaitMs);
        QCOMPARE(bodies(*olena).last(), QStringLiteral("Вітаю"));
    }

    void refusedStreamFallsBackToPeriodicRefresh()
    {
        // Set before signing in, so that the first attempt at a stream is refused already. With
        // the reconnect delay still at an hour, only the 300 ms refresh can deliver anything.
        m_server->setRefuseEvents(true);
        SessionTimings timings = slowTimings();
        timings.refreshInterval = 300ms;
        auto olena = signIn("olena", timings);
        QVERIFY(!olena->eventsConnected());
        // The scan ends before anything is posted, so the one unread message expected in "streams"
        // below can only have been counted by a later tick.
        olena->unread()->scanAll();
        QTRY_VERIFY_WITH_TIMEOUT(olena->unread()->scanDone(), kWaitMs);
        m_server->postMessage("general", m_taras, QStringLiteral("через опитування"));
        m_server->postMessage("streams", m_taras, QStringLiteral("інша кімната"));
        QTRY_COMPARE_WITH_TIMEOUT(bodies(*olena), QStringList{QStringLiteral("через опитування")}, kWaitMs);
        // The other room is counted too, by the same ticks.
        QTRY_COMPARE_WITH_TIMEOUT(olena->unread()->counts(QStringLiteral("streams")).unread, 1, kWaitMs);
        // A refused stream is an ordinary state with a fallback, so it must not show as an error.
        QVERIFY(!olena->error());
    }

    void droppedStreamReconnectsAfterFiveSecondsAndCatchesUp()
    {
        auto olena = signIn("olena", [] {
            SessionTimings timings = slowTimings();
            timings.reconnectDelay = SessionTimings().reconnectDelay; // the product's 5 seconds
            return timings;
        }());
        QTRY_VERIFY_WITH_TIMEOUT(olena->eventsConnected(), kWaitMs);
        // Made after the first connection is up, so it counts reconnections only.
        QSignalSpy opened(m_server.get(), &devserver::DevServer::eventConnectionOpened);
        // The clock starts before the wait for the client to notice the drop, so the measured time
        // covers the whole delay. Five per cent off 5000 ms gives 4750, and the limit of 4700
        // leaves another 50 ms.
        QElapsedTimer sinceDrop;
        m_server->dropEventConnections();
        sinceDrop.start();
        QTRY_VERIFY_WITH_TIMEOUT(!olena->eventsConnected(), kWaitMs);
        // Missed while disconnected: only the catch-up after reconnecting brings it.
        m_server->postMessage("general", m_taras, QStringLiteral("поки тебе не було"));
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, kWaitMs);
        // Coarse timers may fire up to 5 % early.
        QVERIFY2(sinceDrop.elapsed() >= 4700, qPrintable(QString::number(sinceDrop.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(bodies(*olena), QStringList{QStringLiteral("поки тебе не було")}, kWaitMs);
    }

    void noReconnectAfterSignOut()
    {
        SessionTimings timings = slowTimings();
        timings.reconnectDelay = 100ms;
        auto olena = signIn("olena", timings);
        QTRY_VERIFY_WITH_TIMEOUT(olena->eventsConnected(), kWaitMs);
        // The first connection is already open, so this spy stays empty unless the session
        // connects again.
        QSignalSpy opened(m_server.get(), &devserver::DevServer::eventConnectionOpened);
        QVERIFY(!runTask(olena->logout()));
        // The server must first see the old connection close; otherwise the condition held below
        // would be false from its start.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->eventConnectionCount(), 0, kWaitMs);
        // Ten reconnect delays pass without a new connection.
        QVERIFY(holdsFor([&] { return opened.isEmpty() && m_server->eventConnectionCount() == 0; }, 1000ms));
    }

    // The three numbers are the GET requests that the frame alone should cause, for the room list,
    // the open room's messages and its radio. "general" is the open room, so events naming
    // "streams" cause none of them.
    void eventsChooseWhatToReload_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("rooms");
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("music");
        QTest::newRow("rooms") << QByteArray("{\"kind\":\"rooms\"}") << 1 << 0 << 0;
        QTest::newRow("rooms naming the room") << QByteArray("{\"kind\":\"rooms\",\"room_id\":\"general\"}") << 1 << 1 << 0;
        QTest::newRow("message here") << QByteArray("{\"kind\":\"message\",\"room_id\":\"general\"}") << 0 << 1 << 0;
        QTest::newRow("message elsewhere") << QByteArray("{\"kind\":\"message\",\"room_id\":\"streams\"}") << 0 << 0 << 0;
        // A radio event for the open room reloads its messages as well as the radio.
        QTest::newRow("music here") << QByteArray("{\"kind\":\"music\",\"room_id\":\"general\"}") << 0 << 1 << 1;
        QTest::newRow("music elsewhere") << QByteArray("{\"kind\":\"music\",\"room_id\":\"streams\"}") << 0 << 0 << 0;
        QTest::newRow("resync") << QByteArray("{\"kind\":\"resync\"}") << 1 << 1 << 1;
        // A room id that is not a string matches no room, and like the unknown kind below it is
        // passed over without an error, which the test checks at its end.
        QTest::newRow("room id as number") << QByteArray("{\"kind\":\"music\",\"room_id\":7}") << 0 << 0 << 0;
        QTest::newRow("unknown kind, no room") << QByteArray("{\"kind\":\"typing\"}") << 0 << 0 << 0;
    }
    void eventsChooseWhatToReload()
    {
        QFETCH(QByteArray, frame);
        QFETCH(int, rooms);
        QFETCH(int, messages);
        QFETCH(int, music);
        auto olena = signIn("olena");
        QTRY_VERIFY_WITH_TIMEOUT(olena->eventsConnected(), kWaitMs);
        // The catch-up that follows connecting makes requests of its own. They have to be over
        // before the counts are taken, or they would be charged to the frame.
        QTRY_VERIFY_WITH_TIMEOUT(!olena->catchingUp(), kWaitMs);
        auto counts = [&] {
            return QList<int>{m_server->requestCount("GET", "/v1/rooms"),
                              m_server->requestCount("GET", "/v1/rooms/general/messages"),
                              m_server->requestCount("GET", "/v1/rooms/general/music")};
        };
        const auto before = counts();
        m_server->broadcastEventFrame(frame);
        // A marker event after it, which reloads the messages once more: the
        // first frame has been handled once the marker's reload arrives.
        m_server->broadcastEventFrame("{\"kind\":\"message\",\"room_id\":\"general\"}");
        // The marker adds one message request in each row. "message elsewhere" thus expects 0, 1
        // and 0 more requests, "message here" 0, 2 and 0, and "resync" 1, 2 and 1.
        const QList<int> expected{before[0] + rooms, before[1] + messages + 1, before[2] + music};
        QTRY_COMPARE_WITH_TIMEOUT(counts(), expected, kWaitMs);
        // Requests still on their way would show up within this window.
        QVERIFY2(holdsFor([&] { return counts() == expected; }, 300ms),
                 qPrintable(QStringLiteral("rooms, messages, music: %1 %2 %3")
                                .arg(counts()[0] - before[0])
                                .arg(counts()[1] - before[1])
                                .arg(counts()[2] - before[2])));
        QVERIFY(!olena->error());
    }

    // An event that cannot be read must put up an error without closing the stream, and the next
    // good page must take the error away.
    void malformedEventsShowAnErrorAndTheStreamGoesOn()
    {
        auto olena = signIn("olena");
        QTRY_VERIFY_WITH_TIMEOUT(olena->eventsConnected(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->eventConnectionCount() >= 1, kWaitMs); // what a broadcast goes to
        // A page still loading (the catch-up after connecting) clears the
        // error as soon as it lands, maybe sooner than a poll: every text
        // shown is kept.
        QStringList shown;
        connect(olena.get(), &Session::changed, this, [&] {
            if (!olena->errorText().isEmpty())
                shown.append(olena->errorText());
        });
        // Three ways to be malformed: not JSON at all, JSON that is no object, and a frame that
        // would be a good event as text but arrives as binary.
        for (const auto &[frame, binary] : {std::pair{QByteArray("not json"), false}, std::pair{QByteArray("[1]"), false},
                                            std::pair{QByteArray("{\"kind\":\"rooms\"}"), true}}) {
            // All three frames give the same text, so without this the second and third waits
            // would pass on what the first one left behind.
            shown.clear();
            m_server->broadcastEventFrame(frame, binary);
            QTRY_VERIFY_WITH_TIMEOUT(shown.contains(QStringLiteral("Сервер надіслав подію у неочікуваному форматі.")), kWaitMs);
            // The next good page clears it.
            m_server->postMessage("general", m_taras, QString::fromUtf8(frame));
            QTRY_VERIFY_WITH_TIMEOUT(!olena->error(), kWaitMs);
        }
        // The reconnect delay is an hour here, so a stream closed by one of the frames would still
        // be down now.
        QVERIFY(olena->eventsConnected());
        // The page that cleared the last error may have been asked for
        // before the last message was posted: the stream brings it after.
        QTRY_COMPARE_WITH_TIMEOUT(olena->messages().size(), 3, kWaitMs);
    }

    // Events are a few hundred bytes; a huge one ends the connection with an
    // error instead of being held in memory, and the stream comes back.
    void oversizedEventIsRefused()
    {
        // The oversized event costs the connection, so the delay is cut to 200 ms to see the
        // stream return within the test.
        SessionTimings timings = slowTimings();
        timings.reconnectDelay = 200ms;
        auto olena = signIn("olena", timings);
        QTRY_VERIFY_WITH_TIMEOUT(olena->eventsConnected(), kWaitMs);
        QSignalSpy opened(m_server.get(), &devserver::DevServer::eventConnectionOpened);
        // The big frame is of kind "rooms", which would normally reload the room list. An
        // unchanged count after the error shows that it was dropped and not acted on.
        const int roomLoads = m_server->requestCount("GET", "/v1/rooms");
        // The error line holds until the stream is back and caught up, which
        // may be sooner than a poll of it: every text it showed is kept.
        QStringList shown;
        // The signal may fire many times while one error stands. Keeping each text once lets the
        // list be compared with exactly one entry.
        connect(olena.get(), &Session::changed, this, [&] {
            if (!olena->errorText().isEmpty() && !shown.contains(olena->errorText()))
                shown.append(olena->errorText());
        });
        m_server->broadcastEventFrame("{\"kind\":\"rooms\",\"padding\":\"" + QByteArray(1024 * 1024, 'x') + "\"}");
        QTRY_COMPARE_WITH_TIMEOUT(shown, QStringList{QStringLiteral("Сервер надіслав завелику подію.")}, kWaitMs);
        QCOMPARE(m_server->requestCount("GET", "/v1/rooms"), roomLoads);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(olena->eventsConnected(), kWaitMs);
    }

    void signOutDuringSignInLeavesNothingRunning()
    {
        SessionTimings timings = slowTimings();
        timings.refreshInterval = 100ms;
        timings.reconnectDelay = 100ms;
        // The session is built by hand because signIn() returns only after login() has ended, and
        // this test has to sign out in the middle of it.
        m_stores.push_back(std::make_unique<FakeCredentialStore>());
        Session session(*m_stores.back(), ApiOptions{20s, {m_tls.ca}}, timings);
        // The delay keeps the sign-in waiting for its first page of messages, which gives the
        // sign-out a point to cut in.
        m_server->setFault("GET", "/v1/rooms/general/messages", Fault::delayed(300));
        bool signedIn = false;
        // Session, address and flag are parameters and not captures: the lambda object is gone
        // after this statement while its coroutine is still suspended, and captures would go with
        // it. Parameters live in the coroutine's own frame. The interrupted login may throw or
        // return, so both ways lead to the flag.
        auto login = [](Session &s, QString url, bool &done) -> QCoro::Task<> {
            try {
                co_await s.login(url, "olena", "password-1234", std::nullopt, std::nullopt);
            } catch (...) {
            }
            done = true;
        }(session, m_server->baseUrl().toString(), signedIn);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount("GET", "/v1/rooms/general/messages"), 1, kWaitMs);
        QVERIFY(!runTask(session.logout()));
        QTRY_VERIFY_WITH_TIMEOUT(signedIn, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->eventConnectionCount(), 0, kWaitMs);
        // No refresh timer outlives the sign-out (it would run beside the
        // next sign-in's own), nor does one appear once the delayed answer
        // (300 ms) has come and several timer periods have passed.
        QVERIFY(holdsFor(
            [&] {
                // Looks for timers among the session's child objects. Of the 1000 ms, at most 300
                // pass before the delayed answer, which leaves about seven periods of 100 ms for a
                // stray timer to act.
                return session.findChildren<QTimer *>().isEmpty() && m_server->eventConnectionCount() == 0
                    && !session.signedIn();
            },
            1000ms));
    }

    // A full page of 100 is the only hint that older messages may exist. So 99 stored gives no
    // older ones, while exactly 100 still reports some although there are none.
    void pagesOfExactlyOneHundred_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("firstPage");
        QTest::addColumn<bool>("hasOlder");
        QTest::newRow("99") << 99 << 99 << false;
        QTest::newRow("100") << 100 << 100 << true;
        QTest::newRow("250") << 250 << 100 << true;
    }
    void pagesOfExactlyOneHundred()
    {
        QFETCH(int, stored);
        QFETCH(int, firstPage);
        QFETCH(bool, hasOlder);
        // Posted to "streams" because sign-in loads "general"; selecting the room is then the
        // first load of these messages.
        postMany("streams", stored);
        auto olena = signIn("olena");
        QAbstractItemModelTester tester(olena->messageModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(!runTask(olena->selectRoom("streams")));
        QCOMPARE(olena->messages().size(), firstPage);
        QCOMPARE(olena->hasOlder(), hasOlder);
        QCOMPARE(olena->lastSeq(), qint64(stored));

        // Page back until the start; every page lands at the top in order.
        QSignalSpy inserted(olena->messageModel(), &QAbstractItemModel::rowsInserted);
        // The 250 stored messages come as 100 at selection, then 100 and 50. With exactly 100
        // stored, one more load has to bring nothing and still clear the flag, or this loop would
        // not end. With 99 it does not run at all.
        while (olena->hasOlder())
            QVERIFY(!runTask(olena->loadOlder()));
        QCOMPARE(olena->messages().size(), stored);
        QCOMPARE(olena->messages().first().body, QStringLiteral("m1"));
        QVERIFY(std::is_sorted(olena->messages().begin(), olena->messages().end(),
                               [](const auto &a, const auto &b) { return a.seq < b.seq; }));
        // Argument 1 of rowsInserted is the first new row, so 0 means that the older page went in
        // above what was already shown.
        for (const auto &signal : inserted)
            QCOMPARE(signal.at(1).toInt(), 0);
    }

    void catchUpAsksAgainAfterAFullPage()
    {
        // Without the event stream nothing else catches up meanwhile: its own
        // catch-up on connecting would share the requests counted here.
        m_server->setRefuseEvents(true);
        // The room is still empty at sign-in, so all 230 messages posted next are left for the
        // catch-up.
        auto olena = signIn("olena");
        postMany("general", 230);
        const int before = m_server->requestCount("GET", "/v1/rooms/general/messages");
        QVERIFY(!runTask(olena->catchUp()));
        // A full page makes the session ask again from its new cursor. The page of 30 is short and
        // ends the catch-up without a fourth request.
        QCOMPARE(m_server->requestCount("GET", "/v1/rooms/general/messages") - before, 3); // 100 + 100 + 30
        QCOMPARE(olena->messages().size(), 230);
        QCOMPARE(olena->lastSeq(), 230);
        QVERIFY(!olena->catchingUp());
    }

    // A server that answers every cursor with the same full page would keep
    // the catch-up asking forever.
    void catchUpStopsWhenThePageDoesNotMoveOn()
    {
        auto olena = signIn("olena");
        QTRY_VERIFY_WITH_TIMEOUT(olena->eventsConnected() && !olena->catchingUp(), kWaitMs);
        // Builds a full page with sequence numbers 1 to 100. The first placeholder is the comma,
        // left out before the first element, and the second fills both the number and the id.
        QByteArray page = "[";
        for (int seq = 1; seq <= 100; ++seq)
            page += QStringLiteral("%1{\"seq\":%2,\"id\":\"m%2\",\"room_id\":\"general\",\"sender_id\":\"u\","
                                   "\"display_name\":\"A\",\"body\":\"b\",\"created_at\":1}")
                        .arg(seq > 1 ? QLatin1String(",") : QLatin1String()).arg(seq).toUtf8();
        page += "]";
        m_server->setFault("GET", "/v1/rooms/general/messages", Fault::answering(200, page));
        const int before = m_server->requestCount("GET", "/v1/rooms/general/messages");
        m_server->broadcastEventFrame("{\"kind\":\"message\",\"room_id\":\"general\"}");
        QTRY_COMPARE_WITH_TIMEOUT(olena->errorText(), QStringLiteral("Сервер повторно надіслав уже отримані повідомлення."), kWaitMs);
        QVERIFY(!olena->catchingUp());
        // The first answer moves the cursor from 0 to 100 and, being full, calls for another
        // request. The second one ends at 100 again, so the session stops with the error. The 100
        // messages stay, each held once.
        QCOMPARE(m_server->requestCount("GET", "/v1/rooms/general/messages") - before, 2);
        QCOMPARE(olena->messages().size(), 100);
        QCOMPARE(olena->lastSeq(), 100);
    }

    void newsDuringACatchUpIsFetchedWhenItEnds()
    {
        m_server->setRefuseEvents(true); // only the catch-up can bring it
        auto olena = signIn("olena");
        // Stored right after the server answered the running catch-up, before
        // the answer reaches the client; the news asks for a catch-up, which
        // finds one running.
        bool posted = false, secondReturned = false;
        // The queued connection runs this from the event loop, after the server has finished with
        // the request, and not in the middle of its handling.
        connect(m_server.get(), &devserver::DevServer::requestReceived, this, [&](const QString &method, const QString &path) {
            // The session asks for the same path again to fetch the news, so only the first
            // request may post and start the second catch-up.
            if (posted || method != "GET" || path != "/v1/rooms/general/messages")
                return;
            posted = true;
            m_server->postMessage("general", m_taras, QStringLiteral("пізня новина"));
            // The inner call must return at once, without an error, while the outer catch-up is
            // still going: catchingUp() being true right after it shows that.
            secondReturned = !runTask(olena->catchUp()) && olena->catchingUp();
        }, Qt::QueuedConnection);
        QVERIFY(!runTask(olena->catchUp()));
        QVERIFY(posted);
        QVERIFY(secondReturned);
        // No wait here: the outer catch-up has to make the extra request itself before it
        // finishes.
        QCOMPARE(bodies(*olena), QStringList{QStringLiteral("пізня новина")});
    }

    // The delays of 200 and 700 ms let the first room's answer arrive while the second is still
    // loading. At that point nothing may be shown and the loading state must stand, since it
    // belongs to the newer selection.
    void selectingBWhileALoadsDropsA()
    {
        postMany("general", 3);
        postMany("streams", 2);
        auto olena = signIn("olena");
        m_server->setFault("GET", "/v1/rooms/general/messages", Fault::delayed(200));
        m_server->setFault("GET", "/v1/rooms/streams/messages", Fault::delayed(700));
        bool aDone = false, bDone = false;
        auto selectA = [](Session &s, bool &done) -> QCoro::Task<> {
            try { co_await s.selectRoom("general"); } catch (...) {}
            done = true;
        }(*olena, aDone);
        auto selectB = [](Session &s, bool &done) -> QCoro::Task<> {
            try { co_await s.selectRoom("streams"); } catch (...) {}
            done = true;
        }(*olena, bDone);
        QTRY_VERIFY_WITH_TIMEOUT(aDone, kWaitMs);
        QVERIFY(olena->loadingRoom());
        QVERIFY(olena->messages().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(bDone, kWaitMs);
        QVERIFY(!olena->loadingRoom());
        // Both rooms use the texts "m1" and "m2", so it is the absence of "m3" that shows the
        // first room's page was dropped.
        QCOMPARE(bodies(*olena), (QStringList{"m1", "m2"}));
        QCOMPARE(olena->roomId(), std::optional<QString>("streams"));
    }

    void sendAfterRoomSwitchStaysInItsRoom()
    {
        auto olena = signIn("olena");
        m_server->setFault("POST", "/v1/rooms/general/messages", Fault::delayed(300));
        bool sent = false;
        auto sending = [](Session &s, bool &done) -> QCoro::Task<> {
            co_await s.send(QStringLiteral("до загальної"));
            done = true;
        }(*olena, sent);
        // A QCoro task runs up to its first suspension when it is called, so the state is already
        // set here without a turn of the event loop.
        QVERIFY(olena->sending());
        QVERIFY(!runTask(olena->selectRoom("streams")));
        QTRY_VERIFY_WITH_TIMEOUT(sent, kWaitMs);
        // The message was sent to "general", so its late answer must not add it to the room now
        // open, yet it still has to end the sending state and forget the nonce.
        QVERIFY(olena->messages().isEmpty());
        QVERIFY(!olena->sending());
        QVERIFY(!olena->pendingClientNonce());
    }

    void nonceIsKeptForRetriesOfTheSameText()
    {
        auto olena = signIn("olena");
        // Reads the nonce from the last body posted to "general"; posts to other rooms do not
        // change it.
        auto nonceSent = [&] {
            return QJsonDocument::fromJson(m_server->lastBody("POST", "/v1/rooms/general/messages"))
                .object().value("client_nonce").toString();
        };
        // The message is stored but the answer fails on its way back. (A
        // dropped connection is not used here: the HTTP client resends a
        // request once by itself when a reused connection closes.)
        m_server->setFault("POST", "/v1/rooms/general/messages", Fault::answering(502, "{}").afterEffect().limitedTo(1));
        // The one-time fault makes this send fail although the server kept the message, which is
        // the case where a retry could store it twice.
        QVERIFY(runTask(olena->send(QStringLiteral("раз"))));
        const QString first = nonceSent();
        QCOMPARE(first.size(), 36);
        QCOMPARE(first, first.toLower());
        // The spaces are no change of text: the comparison works on the trimmed message, so the
        // retry repeats the nonce and the server does not store a second copy.
        QVERIFY(!runTask(olena->send(QStringLiteral("  раз "))));
        QCOMPARE(nonceSent(), first);
        QCOMPARE(bodies(*olena), QStringList{QStringLiteral("раз")}); // stored once

        // A changed text after a failure takes a new nonce.
        m_server->setFault("POST", "/v1/rooms/general/messages", Fault::answering(500, "{}").limitedTo(1));
        QVERIFY(runTask(olena->send(QStringLiteral("два"))));
        const QString second = nonceSent();
        QVERIFY(!runTask(olena->send(QStringLiteral("два!"))));
        QVERIFY(nonceSent() != second);

        // So does the same text in another room.
        m_server->setFault("POST", "/v1/rooms/.*/messages", Fault::answering(500, "{}").limitedTo(1));
        // The pattern covers both rooms, but its single use is spent on this send to "general", so
        // the one to "streams" below succeeds.
        QVERIFY(runTask(olena->send(QStringLiteral("три"))));
        const QString third = nonceSent();
        QVERIFY(!runTask(olena->selectRoom("streams")));
        QVERIFY(!runTask(olena->send(QStringLiteral("три"))));
        const QString inStreams = QJsonDocument::fromJson(m_server->lastBody("POST", "/v1/rooms/streams/messages"))
                                      .object().value("client_nonce").toString();
        QVERIFY(inStreams != third);
    }

    void answersAfterSignOutOrNewSelectionAreDropped()
    {
        postMany("general", 2);
        auto olena = signIn("olena");
        // Posted after the first page was loaded, so the catch-up has something new to bring when
        // its delayed answer comes.
        m_server->postMessage("general", m_taras, "late");
        m_server->setFault("GET", "/v1/rooms/general/messages", Fault::delayed(300));
        m_server->setFault("GET", "/v1/rooms/general/music", Fault::delayed(300));
        bool caughtUp = false;
        // Sign-out cuts in while the catch-up waits. What the two calls do then, finish or throw,
        // does not matter here, only that they end and leave no data behind.
        auto pending = [](Session &s, bool &done) -> QCoro::Task<> {
            try { co_await s.catchUp(); co_await s.refreshMusic(); } catch (...) {}
            done = true;
        }(*olena, caughtUp);
        QVERIFY(!runTask(olena->logout()));
        QTRY_VERIFY_WITH_TIMEOUT(caughtUp, kWaitMs);
        QVERIFY(olena->messages().isEmpty());
        QVERIFY(olena->music().isEmpty());
        QVERIFY(!olena->catchingUp());
    }

    void badMessagesFailTheWholePage()
    {
        auto olena = signIn("olena");
        // The first message is valid and the second has a fraction as its sequence number. Neither
        // may be shown, because a page is taken whole or not at all.
        m_server->setFault("GET", "/v1/rooms/streams/messages", Fault::answering(200,
            "[{\"seq\":1,\"id\":\"a\",\"room_id\":\"streams\",\"sender_id\":\"u\",\"display_name\":\"A\",\"body\":\"ok\",\"created_at\":1},"
            "{\"seq\":2.5,\"id\":\"b\",\"room_id\":\"streams\",\"sender_id\":\"u\",\"display_name\":\"A\",\"body\":\"bad\",\"created_at\":1}]"));
        auto failure = runTask(olena->selectRoom("streams"));
        QVERIFY_THROWS_EXCEPTION(DataError, std::rethrow_exception(failure));
        QVERIFY(olena->messages().isEmpty());
        QVERIFY(!olena->loadingRoom());
    }

    void peopleAndDirectChats()
    {
        auto olena = signIn("olena");
        QVERIFY(!runTask(olena->loadUsers()));
        // Two users exist and one is listed: the person signed in is left out.
        QCOMPARE(olena->users().size(), 1);
        QCOMPARE(olena->users().first().value("username").toString(), QStringLiteral("taras"));

        // Opening a direct chat must also bring the new room into the list and select it, all
        // before the call finishes.
        QVERIFY(!runTask(olena->openDirect(m_taras)));
        const auto room = std::find_if(olena->rooms().begin(), olena->rooms().end(),
                                       [](const auto &r) { return r.value("kind").toString() == "direct"; });
        QVERIFY(room != olena->rooms().end());
        QCOMPARE(olena->roomId(), std::optional<QString>(room->value("id").toString()));
    }

    // Bodies are compared byte for byte, so the order of the keys counts, and "skip" must leave
    // the volume out. The radio state is read with no wait, so each call has to refresh it before
    // finishing.
    void radioRequestsAndReadBack()
    {
        auto olena = signIn("olena");
        QVERIFY(!runTask(olena->enqueueMusic("https://youtu.be/dQw4w9WgXcQ", "nonce-1")));
        QCOMPARE(m_server->lastBody("POST", "/v1/rooms/general/music"),
                 QByteArray("{\"url\":\"https://youtu.be/dQw4w9WgXcQ\",\"nonce\":\"nonce-1\"}"));
        QVERIFY(olena->music().value("current").isObject());

        QVERIFY(!runTask(olena->controlMusic("volume", 57)));
        QCOMPARE(m_server->lastBody("POST", "/v1/rooms/general/music/control"),
                 QByteArray("{\"action\":\"volume\",\"volume\":57}"));
        QCOMPARE(olena->music().value("volume").toInt(), 57);
        QVERIFY(!runTask(olena->controlMusic("skip")));
        QCOMPARE(m_server->lastBody("POST", "/v1/rooms/general/music/control"), QByteArray("{\"action\":\"skip\"}"));

        // A refusal is the server's own text.
        auto failure = runTask(olena->controlMusic("dance"));
        QVERIFY_THROWS_EXCEPTION(ApiException, std::rethrow_exception(failure));
    }

    void radioReadOfAnEarlierRoomIsDropped()
    {
        auto olena = signIn("olena");
        // The 400 ms answer for "general" arrives after "streams" was selected and before the 800
        // ms answer for the new room. In between the radio must be empty, neither kept from the
        // old room nor filled by its late answer.
        m_server->setFault("GET", "/v1/rooms/general/music", Fault::delayed(400));
        bool done = false;
        auto pending = [](Session &s, bool &done) -> QCoro::Task<> {
            try { co_await s.refreshMusic(); } catch (...) {}
            done = true;
        }(*olena, done);
        m_server->setFault("GET", "/v1/rooms/streams/music", Fault::delayed(800));
        bool selected = false;
        auto selecting = [](Session &s, bool &done) -> QCoro::Task<> {
            try { co_await s.selectRoom("streams"); } catch (...) {}
            done = true;
        }(*olena, selected);
        QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
        QVERIFY(olena->music().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(selected, kWaitMs);
        QVERIFY(!olena->music().isEmpty());
    }
};

// Gives the tests a QCoreApplication, so they need no display but still have the event loop that
// the network and the coroutines run on. The generated file is included after it because the class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLiveSession)
#include "tst_live_session.moc"
