/*
 * Drives the home page state, the chat and room list models and the chat formatting end to end,
 * with a real session talking over TLS to a development server in the same process. Tests that
 * need a signed-in user begin with start(), which builds server, session, call and page state in
 * that order; cleanup() takes them down in reverse. From there a test calls the page state as a
 * view would, lets the event loop run through the QTRY macros, and compares what the page, the
 * session and the server's request counters say. Server faults delay or refuse chosen requests, so
 * the states in between can be observed. Calls use a fake media engine, and the tests of plain
 * formats, widths and rows need no server.
 */
#include "DevServer.h"
#include "FakeCredentialStore.h"
#include "FakeMediaRoom.h"
#include "TaskRunner.h"
#include "TestTls.h"
#include "api/Failures.h"
#include "call/Call.h"
#include "session/MessageListModel.h"
#include "session/Session.h"
#include "ui/ChatFormat.h"
#include "ui/ChatRowsModel.h"
#include "ui/HomePageState.h"
#include "ui/RoomListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <qcorotimer.h>

#include <ctime>

using namespace std::chrono_literals;
using devserver::Fault;

namespace {

// Pairs the room id of a row with one role's value, so a whole column can be compared in a single
// check. The role is looked up by the name that views use; a name the model does not publish
// yields role 0, which is Qt::DisplayRole, and not an error.
QList<QPair<QString, QVariant>> rowsOf(const QAbstractItemModel &model, QByteArray roleName)
{
    const int role = model.roleNames().key(roleName);
    QList<QPair<QString, QVariant>> rows;
    for (int i = 0; i < model.rowCount(); ++i)
        rows.append({model.index(i, 0).data(RoomListModel::RoomIdRole).toString(), model.index(i, 0).data(role)});
    return rows;
}

// Keeps row order, so comparing the list checks both the content and the order of the rows.
QList<qint64> seqsOf(const ChatRowsModel &rows)
{
    QList<qint64> seqs;
    for (int i = 0; i < rows.rowCount(); ++i)
        seqs.append(rows.index(i, 0).data(ChatRowsModel::SeqRole).toLongLong());
    return seqs;
}

// Derives the whole message from seq: message(4) has id "id-4", time 1700000004 and body "m4". Two
// calls with the same seq therefore describe the same message, which the merge test uses for an
// edit. An empty body is replaced by the default, so this helper cannot make a message without
// text.
ChatMessage message(qint64 seq, const QString &name = QStringLiteral("Олена"), const QString &body = {})
{
    return ChatMessage{seq, 1700000000 + seq, QStringLiteral("id-%1").arg(seq), name,
                       body.isEmpty() ? QStringLiteral("m%1").arg(seq) : body};
}

// Glyphs of the bundled Material Icons font.
const QString kPadlock = QStringLiteral("\ue897");        // lock
const QString kLiveTv = QStringLiteral("\ue639");         // live_tv
const QString kGameController = QStringLiteral("\uea28"); // sports_esports
const QString kTag = QStringLiteral("\ue9ef");            // tag

} // namespace

// The home screen's state and actions against a signed-in session on the
// development server: drafts, sending, people, the runners, the key rules;
// and the models and formats the views show.
class TestHomeState : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    // QtTest runs the test functions on one object. The pointers are rebuilt by start(), but the
    // credential store and the fake media engine are plain members and live on from test to test.
    std::unique_ptr<devserver::DevServer> m_server;
    // User ids given out by the server, not login names. m_taras is empty when start() was called
    // without "taras".
    QString m_olena, m_taras;
    FakeCredentialStore m_store;
    std::unique_ptr<Session> m_session;
    FakeMediaEngine m_media;
    std::unique_ptr<Call> m_call;
    std::unique_ptr<HomePageState> m_home;

    // Olena signed in to a server with the rooms "general" and "streams" and
    // the given other people.
    void start(const QStringList &others = {QStringLiteral("taras")})
    {
        m_server = std::make_unique<devserver::DevServer>();
        m_server->addRoom("general", QStringLiteral("Загальна"));
        m_server->addRoom("streams", QStringLiteral("Стріми"));
        m_olena = m_server->addUser("olena", "password-1234", QStringLiteral("Олена"));
        for (const QString &name : others)
            m_server->addUser(name, "password-1234", name == "taras" ? QStringLiteral("Тарас") : name);
        m_taras = others.contains("taras") ? m_server->userId("taras") : QString();
        // Voice joins are answered; the media room itself is the fake engine's.
        m_server->setLiveKit({"wss://media.example.test", "devkey", "a-development-secret-of-32-bytes!"});
        QVERIFY(m_server->listen(m_tls.cert, m_tls.key));

        // With both timings at an hour, no periodic refresh or reconnect falls into a test. Tests
        // that count requests depend on this, and those that change the server's data must fetch
        // it themselves.
        SessionTimings quiet;
        quiet.refreshInterval = 1h;
        quiet.reconnectDelay = 1h;
        m_session = std::make_unique<Session>(m_store, ApiOptions{20s, {m_tls.ca}}, quiet);
        // runTask() runs the event loop until the task ends; here and below a result that tests as
        // false means success.
        QVERIFY(!runTask(m_session->login(m_server->baseUrl().toString(), "olena", "password-1234", std::nullopt,
                                          std::nullopt)));
        // The tests take for granted that signing in opens "general", so this is checked before
        // the page state exists.
        QCOMPARE(m_session->roomIdText(), QStringLiteral("general"));
        m_call = std::make_unique<Call>(m_store, m_media);
        m_home = std::make_unique<HomePageState>();
        // The page state gets raw pointers and owns neither object, which is why cleanup() has to
        // destroy it first.
        m_home->setSession(m_session.get());
        m_home->setCall(m_call.get());
    }

    // Joins through the Call directly and not through the page's joinSelected(), so a test can
    // have a join on its way without an action of the page being behind it.
    QCoro::Task<> join(QString room) { return m_call->join(m_session->api(), room, QStringLiteral("Кімната")); }

    int posts(const QString &room) const { return m_server->requestCount("POST", "/v1/rooms/" + room + "/messages"); }
    bool idle() const { return !m_session->sending() && !m_session->loadingRoom(); }

    void selectAndWait(const QString &room)
    {
        // QTRY_VERIFY tests its condition before it waits. The helper therefore relies on select()
        // having marked the room as loading by the time it returns; otherwise the wait would end
        // at once.
        m_home->select(room);
        QTRY_VERIFY(idle());
    }

private slots:
    void initTestCase()
    {
        // Summer and winter time, without depending on the tz database.
        qputenv("TZ", "EET-2EEST,M3.5.0/3,M10.5.0/4");
        // Makes the C library take up the new TZ value. Offsets in this POSIX form count
        // westwards, so EET-2 means UTC+2. Summer time runs from the last Sunday of March at 03:00
        // to the last Sunday of October at 04:00, local time.
        tzset();
    }

    // Runs after each test function and each data row, failed ones included. The order matters:
    // the page state points to the call and the session, and the server has to outlast the session
    // that talks to it.
    void cleanup()
    {
        m_home.reset();
        m_call.reset();
        m_session.reset();
        m_server.reset();
    }

    void draftsFollowTheRoom()
    {
        start();
        m_home->setComposer(QStringLiteral("для загальної"));
        m_home->select("streams");
        // The draft moves before the room has loaded.
        QCOMPARE(m_home->composer(), QString());
        // The text left behind is stored under the id of the room it was typed in, while the
        // composer switches to the new room's draft, here still empty.
        QCOMPARE(m_home->draftMap().value("general"), QStringLiteral("для загальної"));
        QTRY_VERIFY(idle());

        m_home->setComposer(QStringLiteral("для стрімів"));
        selectAndWait("general");
        QCOMPARE(m_home->composer(), QStringLiteral("для загальної"));
        QCOMPARE(m_home->draftMap().value("streams"), QStringLiteral("для стрімів"));

        // The selected room again: its text stays, its messages load again.
        const int loads = m_server->requestCount("GET", "/v1/rooms/general/messages");
        // The draft last restored for this room was a different text. If selecting the same room
        // restored a draft again, the newer typing would be lost.
        m_home->setComposer(QStringLiteral("ще пишу"));
        selectAndWait("general");
        QCOMPARE(m_home->composer(), QStringLiteral("ще пишу"));
        QCOMPARE(m_server->requestCount("GET", "/v1/rooms/general/messages"), loads + 1);
    }

    // The first column says what the user does while the message is on its way; the other two give
    // the composer and the room expected once the send is over.
    void sendClearsOnlyTheTextItSent_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("composerAfter");
        QTest::addColumn<QString>("roomAfter");

        QTest::newRow("nothing changed") << "" << "" << "general";
        QTest::newRow("typed more") << "type" << QStringLiteral("Привіт, як справи?") << "general";
        QTest::newRow("moved to another room") << "move" << QStringLiteral("у стрімах") << "streams";
    }

    // A send is tied to the text and the room it started with. When the reply comes, the composer
    // may be emptied only if it still shows that text in that room; the stored draft of the room
    // has to go in any case.
    void sendClearsOnlyTheTextItSent()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, composerAfter);
        QFETCH(QString, roomAfter);
        start();
        // A draft of the room to send from, left there by a round trip.
        m_home->setComposer(QStringLiteral("Привіт"));
        selectAndWait("streams");
        selectAndWait("general");
        QCOMPARE(m_home->draftMap().value("general"), QStringLiteral("Привіт"));

        // Holding back the reply leaves time to type or change rooms during the send. The fault is
        // used up by one request.
        m_server->setFault("POST", "/v1/rooms/general/messages", Fault::delayed(300).limitedTo(1));
        m_home->send();
        QVERIFY(m_session->sending());
        // Not cleared while on its way.
        QCOMPARE(m_home->composer(), QStringLiteral("Привіт"));
        if (meanwhile == "type") {
            m_home->setComposer(QStringLiteral("Привіт, як справи?"));
        } else if (meanwhile == "move") {
            // Leaving the room during the send stores "Привіт" as a draft of "general" once more,
            // so success has to remove a draft written after the send began.
            m_home->select("streams");
            m_home->setComposer(QStringLiteral("у стрімах"));
        }
        QTRY_VERIFY(idle());

        QCOMPARE(m_home->composer(), composerAfter);
        QCOMPARE(m_session->roomIdText(), roomAfter);
        // A draft left here would bring the sent text back on the next visit to the room and
        // invite sending it twice.
        QVERIFY(!m_home->draftMap().contains("general"));
        QCOMPARE(posts("general"), 1);
        // The quotes are part of the match: the body must hold exactly "Привіт" as a JSON string,
        // so the longer text typed later would not pass.
        QVERIFY(m_server->lastBody("POST", "/v1/rooms/general/messages").contains("\"Привіт\""));
        // After a move the session holds the messages of "streams", and the message sent to
        // "general" must not turn up among them.
        const bool shownHere = !m_session->messages().isEmpty()
            && m_session->messages().last().body == QStringLiteral("Привіт");
        QCOMPARE(shownHere, roomAfter == "general");
    }

    void failedSendKeepsTheTextForARetry()
    {
        start();
        QSignalSpy notices(m_home.get(), &HomePageState::notice);
        // The error text in the reply is what the user gets to read. The fault covers one request,
        // so the second send below goes through.
        m_server->setFault("POST", "/v1/rooms/general/messages",
                           Fault::answering(503, R"({"error":"Сервер перевантажено"})").limitedTo(1));
        m_home->setComposer(QStringLiteral("Привіт"));
        m_home->send();
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("Сервер перевантажено"));
        QVERIFY(idle());
        QCOMPARE(m_home->composer(), QStringLiteral("Привіт"));

        m_home->send();
        // The composer empties only after the server has accepted the message, so this wait also
        // covers the request. The notice count staying at 1 shows that the retry reported nothing.
        QTRY_COMPARE(m_home->composer(), QString());
        QCOMPARE(notices.size(), 1);
        QCOMPARE(m_session->messages().last().body, QStringLiteral("Привіт"));
    }

    // The handled column is the return value of composerKey(): true means the key is used up and
    // the text field must not add a line, false leaves the key to the field. With empty or blank
    // text, Enter is handled although nothing is sent.
    void enterKey_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<bool>("composing");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("sent");

        const QString hi = QStringLiteral("Привіт");
        QTest::newRow("Enter sends") << hi << int(Qt::Key_Return) << 0 << false << false << true << 1;
        QTest::newRow("Ctrl+Enter sends") << hi << int(Qt::Key_Return) << int(Qt::ControlModifier) << false << false << true << 1;
        QTest::newRow("Shift+Enter makes a line") << hi << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << false << false << 0;
        QTest::newRow("keypad Enter is another key") << hi << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << false << false << 0;
        QTest::newRow("held Enter repeats") << hi << int(Qt::Key_Return) << 0 << true << false << false << 0;
        QTest::newRow("input method composing") << hi << int(Qt::Key_Return) << 0 << false << true << false << 0;
        QTest::newRow("another key") << hi << int(Qt::Key_A) << 0 << false << false << false << 0;
        QTest::newRow("empty: no send, no line") << "" << int(Qt::Key_Return) << 0 << false << false << true << 0;
        QTest::newRow("blank: no send, no line") << " \n\t \n" << int(Qt::Key_Return) << 0 << false << false << true << 0;
    }

    void enterKey()
    {
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(bool, composing);
        QFETCH(bool, handled);
        QFETCH(int, sent);
        start();
        m_home->setComposer(text);
        QCOMPARE(m_home->composerKey(key, modifiers, autoRepeat, composing), handled);
        // Sending is asynchronous, so a count of 0 means something only after any send that was
        // started has finished.
        QTRY_VERIFY(idle());
        QCOMPARE(posts("general"), sent);
        QCOMPARE(m_home->composer(), sent ? QString() : text);
    }

    // The limit counts characters as a reader sees them, not UTF-16 units. 4000 of the emoji are
    // 16000 units and 4000 accented letters are 8000, and both must be accepted in full.
    void composerTakesAtMost4000Characters_data()
    {
        QTest::addColumn<QString>("character");
        QTest::newRow("letter") << QStringLiteral("ж");
        // Four UTF-16 units, one character.
        QTest::newRow("emoji with skin tone") << QStringLiteral("👍🏽");
        QTest::newRow("letter with combining accent") << QStringLiteral("e\u0301");
    }

    void composerTakesAtMost4000Characters()
    {
        QFETCH(QString, character);
        HomePageState home;
        QSignalSpy changes(&home, &HomePageState::composerChanged);
        const QString full = character.repeated(4000);
        home.setComposer(full);
        QCOMPARE(home.composer(), full);

        // Refused, and the field is told to show the kept text again.
        changes.clear();
        // The 4001st character makes the whole new text be refused; it is not cut to fit.
        home.setComposer(full + character);
        QCOMPARE(home.composer(), full);
        QCOMPARE(changes.size(), 1);
    }

    void failuresBecomeNotices()
    {
        start();
        QSignalSpy notices(m_home.get(), &HomePageState::notice);
        // The room does not exist on the server, so the load fails. takeFirst() below empties the
        // spy, so the next wait counts from zero again.
        m_home->select("nowhere");
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.takeFirst().first().toString(), QStringLiteral("Кімнату не знайдено"));
        // A selected room the list does not hold has no title of its own.
        QCOMPARE(m_home->title(), QStringLiteral("Quillmere"));

        selectAndWait("general");
        QCOMPARE(m_home->title(), QStringLiteral("Загальна"));
        m_home->setComposer(QStringLiteral("не загублю"));
        // Opening a direct chat can fail after the request has gone out. Until it succeeds, the
        // selected room and the text in the composer must stay as they are.
        m_home->openDirect("no-such-user");
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.takeFirst().first().toString(), QStringLiteral("Користувача не знайдено"));
        QCOMPARE(m_home->composer(), QStringLiteral("не загублю"));
        QCOMPARE(m_home->draftMap().value("general"), QStringLiteral("не загублю"));
        QCOMPARE(m_session->roomIdText(), QStringLiteral("general"));
    }

    // media() is the guard around call actions: it raises mediaBusy before returning, does not
    // start another action while one runs, turns a thrown error into a notice and lowers the flag
    // on failure as well.
    void mediaRunsOneActionAtATime()
    {
        start();
        HomePageState &home = *m_home;
        int runs = 0;
        // The coroutine reaches runs through the lambda object and not through its own frame, so
        // the lambda must outlive the suspended run. The count rises before the first suspension,
        // so a started action is visible at once.
        HomePageState::Action slow = [&runs]() -> QCoro::Task<> {
            ++runs;
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(150);
            co_await qCoro(timer).waitForTimeout();
        };
        auto first = home.media(slow);
        QVERIFY(home.mediaBusy());
        QVERIFY(!home.signOutEnabled());
        auto second = home.media(slow);
        // Still 1: the second call returned without starting its action.
        QCOMPARE(runs, 1);
        QTRY_VERIFY(!home.mediaBusy());
        QVERIFY(home.signOutEnabled());

        QSignalSpy notices(&home, &HomePageState::notice);
        // The error is thrown after a suspension, so it surfaces when the event loop resumes the
        // action, long after media() has returned to its caller.
        auto failing = home.media([]() -> QCoro::Task<> {
            co_await QCoro::sleepFor(10ms);
            throw StateError(QStringLiteral("Мікрофон не знайдено."));
        });
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("Мікрофон не знайдено."));
        QVERIFY(!home.mediaBusy());
    }

    // Signing out leaves the call first and logs out second. The test takes it through a join
    // under way, a call that cannot be left, and a call that is left normally.
    void signOutLeavesTheCallFirst()
    {
        start();
        QSignalSpy notices(m_home.get(), &HomePageState::notice);
        // Not while a join is on its way.
        m_server->setFault("POST", "/v1/rooms/streams/join", Fault::delayed(300).limitedTo(1));
        auto joining = join("streams");
        QVERIFY(m_call->joining());
        QVERIFY(!m_home->signOutEnabled());
        // Has no effect while the join runs. The logout count is read only after the call has
        // connected, which shows that the request was dropped and not merely put off.
        m_home->signOut();
        QTRY_VERIFY(m_call->connected());
        QVERIFY(m_home->signOutEnabled());
        QCOMPARE(m_server->requestCount("POST", "/v1/logout"), 0);

        // A call that cannot be left keeps the user signed in.
        m_media.lastRoom()->disconnectFailure = QStringLiteral("Медіасервер не відповідає.");
        // Leaving fails, so the sequence stops before the logout request: the user gets one
        // notice, stays signed in and can try again.
        m_home->signOut();
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("Медіасервер не відповідає."));
        QVERIFY(!m_home->mediaBusy());
        QVERIFY(m_session->signedIn());
        QCOMPARE(m_server->requestCount("POST", "/v1/logout"), 0);

        // Busy, and so not pressable again, until signed out.
        QVERIFY(!runTask(join("general")));
        m_server->setFault("POST", "/v1/logout", Fault::delayed(200));
        // The slow logout reply makes the busy state observable after the call has been left.
        // mediaBusy has to cover both steps, not just the leaving.
        m_home->signOut();
        QVERIFY(m_home->mediaBusy());
        QVERIFY(!m_home->signOutEnabled());
        QTRY_VERIFY(!m_session->signedIn());
        QVERIFY(!m_call->room());
        QVERIFY(m_media.log.contains("room2 disconnect"));
        QCOMPARE(m_server->requestCount("POST", "/v1/logout"), 1);
        // Still the one notice from the failed attempt; the successful sign-out adds none.
        QCOMPARE(notices.size(), 1);
    }

    // The call bar through a call's life: join from the selected room, the
    // chip per connection state, switching rooms, a failed join.
    void callBarFollowsTheCall()
    {
        start();
        QSignalSpy notices(m_home.get(), &HomePageState::notice);
        HomePageState &home = *m_home;
        QVERIFY(!home.inCall());
        QVERIFY(home.joinShown());
        QCOMPARE(home.joinLabel(), QStringLiteral("Приєднатися до голосу"));

        // The delay keeps the join running while the label and the disabled buttons are checked.
        m_server->setFault("POST", "/v1/rooms/general/join", Fault::delayed(300).limitedTo(1));
        home.joinSelected();
        QVERIFY(home.mediaBusy());
        QCOMPARE(home.joinLabel(), QStringLiteral("З’єднання…"));
        QVERIFY(!home.joinEnabled() && !home.leaveEnabled());
        home.joinSelected(); // a second press while it runs does nothing
        QTRY_VERIFY(m_call->connected());
        // The call can be connected before the action that joined it has ended. An action begun
        // while mediaBusy is set is not started, so the steps of this test wait for the flag to
        // fall before the next one.
        QTRY_VERIFY(!home.mediaBusy());
        QCOMPARE(m_server->requestCount("POST", "/v1/rooms/general/join"), 1);
        QVERIFY(home.inCall() && home.callLive());
        // U+2068 and U+2069 isolate the room's name, so a name written right to left cannot
        // rearrange the text around it.
        QCOMPARE(home.callChip(), QStringLiteral("\u2068Загальна\u2069 · голос"));
        QVERIFY(!home.joinShown());

        QPointer<FakeMediaRoom> room = m_media.lastRoom();
        // While reconnecting, the call is not live but still exists, so leaving has to stay
        // possible.
        room->setState(media::ConnectionState::Reconnecting);
        QCOMPARE(home.callChip(), QStringLiteral("Відновлення з’єднання…"));
        QVERIFY(!home.callLive() && home.leaveEnabled());
        room->setState(media::ConnectionState::Connected);
        home.toggleMicrophone();
        QTRY_VERIFY(m_call->microphone());
        QTRY_VERIFY(!home.mediaBusy());

        // Another room selected: its join button leaves this call first.
        selectAndWait("streams");
        QVERIFY(home.joinShown());
        home.joinSelected();
        QTRY_COMPARE(m_call->roomId(), std::optional<QString>("streams"));
        QTRY_VERIFY(!home.mediaBusy());
        QVERIFY(m_media.log.contains("room1 disconnect"));
        QCOMPARE(home.callChip(), QStringLiteral("\u2068Стріми\u2069 · голос"));

        // The media server gives up: the chip says so and joining is offered.
        m_media.lastRoom()->drop();
        // A dropped call is not forgotten by itself. The chip goes on showing the loss, with both
        // joining and leaving offered, until leaveCall() clears it.
        QCOMPARE(home.callChip(), QStringLiteral("Зв’язок втрачено"));
        QVERIFY(home.joinShown() && home.leaveEnabled());
        home.leaveCall();
        QTRY_VERIFY(!home.inCall());
        QTRY_VERIFY(!home.mediaBusy());

        // A refused join: one notice, and the button is ready again.
        m_server->setFault("POST", "/v1/rooms/streams/join",
                           Fault::answering(503, "{\"error\":\"Голосові кімнати вимкнено.\"}").limitedTo(1));
        home.joinSelected();
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("Голосові кімнати вимкнено."));
        QTRY_VERIFY(!home.mediaBusy());
        QVERIFY(home.joinShown() && home.joinEnabled());
        QCOMPARE(home.joinLabel(), QStringLiteral("Приєднатися до голосу"));
    }

    void roomRowsShowSelectionAndTheCallsRoom()
    {
        start();
        RoomListModel &rooms = *m_home->rooms();
        // The tester checks the model's indexes and signals on each change and reports an
        // inconsistency as a test failure.
        QAbstractItemModelTester tester(&rooms, QAbstractItemModelTester::FailureReportingMode::QtTest);
        using Rows = QList<QPair<QString, QVariant>>;
        QCOMPARE(rowsOf(rooms, "selected"), (Rows{{"general", true}, {"streams", false}}));
        QCOMPARE(rowsOf(rooms, "voice"), (Rows{{"general", false}, {"streams", false}}));

        QVERIFY(!runTask(join("streams")));
        // Selection and voice are separate marks: the call is in "streams" while "general" stays
        // selected, so the two may sit on different rows.
        QCOMPARE(rowsOf(rooms, "voice"), (Rows{{"general", false}, {"streams", true}}));
        QCOMPARE(rowsOf(rooms, "selected"), (Rows{{"general", true}, {"streams", false}}));

        // Rows change in place while the list of rooms stays the same.
        QSignalSpy resets(&rooms, &QAbstractItemModel::modelReset);
        selectAndWait("streams");
        QCOMPARE(rowsOf(rooms, "selected"), (Rows{{"general", false}, {"streams", true}}));
        QVERIFY(!runTask(m_call->leave()));
        QCOMPARE(rowsOf(rooms, "voice"), (Rows{{"general", false}, {"streams", false}}));
        // A reset would make a view rebuild its rows and could lose its scroll position, so both
        // marks must be reported as data changes.
        QCOMPARE(resets.size(), 0);
    }

    // The kind is decided before the id: a direct chat has the padlock even when its id is
    // "streams" or "gaming". Other rooms go by an exact, case-sensitive id, and the rest get the
    // tag.
    void roomIcons_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("icon");

        QTest::newRow("group room") << "general" << "" << kTag;
        QTest::newRow("streams") << "streams" << "" << kLiveTv;
        QTest::newRow("gaming") << "gaming" << "group" << kGameController;
        QTest::newRow("direct") << "d-1-2" << "direct" << kPadlock;
        QTest::newRow("direct called streams") << "streams" << "direct" << kPadlock;
        QTest::newRow("direct called gaming") << "gaming" << "direct" << kPadlock;
        QTest::newRow("ids are exact") << "Streams" << "" << kTag;
    }

    void roomIcons()
    {
        QFETCH(QString, id);
        QFETCH(QString, kind);
        QFETCH(QString, icon);
        RoomRecord room{{"id", id}, {"name", "x"}};
        // An empty kind is left out of the record, so those rows test a room without the field and
        // not one with an empty value.
        if (!kind.isEmpty())
            room.insert("kind", kind);
        QCOMPARE(RoomListModel::iconFor(room), icon);
    }

    // Names from the server cannot start lines of their own or turn the
    // text after them around; the message body stays as written.
    void namesAreShownOnOneLineAndIsolated()
    {
        start();
        // The name holds a right-to-left override and a line break, and goes on like a second chat
        // line from somebody else. For display the override is removed and the break becomes the
        // visible sign ␤, which leaves a single line.
        const QString trick = QStringLiteral("Ева\u202E\n12:00 Тарас: привіт");
        const QString shown = QStringLiteral("Ева␤12:00 Тарас: привіт");
        const QString body = QStringLiteral("рядок\u202E\nдругий");
        m_server->addRoom("odd", trick);
        const QString eva = m_server->addUser("eva", "password-1234", trick);
        m_server->postMessage("general", eva, body);
        // The room, the user and the message were added behind the session's back, so the list and
        // the messages are fetched explicitly before checking them.
        QVERIFY(!runTask(m_session->refreshRooms()));
        QVERIFY(!runTask(m_session->catchUp()));

        ChatRowsModel rows;
        rows.setSource(m_session->messageModel());
        QCOMPARE(rows.index(0, 0).data(ChatRowsModel::DisplayNameRole).toString(), shown);
        QCOMPARE(rows.index(0, 0).data(ChatRowsModel::InitialRole).toString(), QStringLiteral("Е"));
        QCOMPARE(rows.index(0, 0).data(ChatRowsModel::BodyRole).toString(), body);
        QVERIFY(rowsOf(*m_home->rooms(), "name").contains(QPair<QString, QVariant>("odd", shown)));

        QSignalSpy ready(m_home.get(), &HomePageState::peopleReady);
        m_home->people();
        QTRY_COMPARE(ready.size(), 1);
        QVariantMap evaOption;
        for (const QVariant &option : m_home->peopleOptions())
            if (option.toMap().value("id") == eva)
                evaOption = option.toMap();
        // The label combines a display name and a login name. Each is isolated on its own, so
        // neither can change how the other is read.
        QCOMPARE(evaOption.value("label").toString(), QStringLiteral("\u2068") + shown + QStringLiteral("\u2069 · @\u2068eva\u2069"));

        selectAndWait("odd");
        QCOMPARE(m_home->title(), shown);
    }

    void peopleOffersEveryoneElseAndOpensTheDirectChat()
    {
        start({"taras", "iryna"});
        m_home->setTab(0);
        m_home->setComposer(QStringLiteral("чернетка"));
        QSignalSpy ready(m_home.get(), &HomePageState::peopleReady);
        m_home->people();
        QTRY_COMPARE(ready.size(), 1);
        // The signed-in user is missing from the options, and the comparison covers their order
        // too, here the order in which the users were added.
        QVariantList expected{
            QVariantMap{{"id", m_taras}, {"label", QStringLiteral("\u2068Тарас\u2069 · @\u2068taras\u2069")}},
            QVariantMap{{"id", m_server->userId("iryna")}, {"label", QStringLiteral("\u2068iryna\u2069 · @\u2068iryna\u2069")}},
        };
        QCOMPARE(m_home->peopleOptions(), expected);

        m_home->openDirect(m_taras);
        const QString direct = m_server->directRoom(m_olena, m_taras);
        QTRY_COMPARE(m_session->roomIdText(), direct);
        // The new room's (empty) draft once the direct chat is open.
        QTRY_COMPARE(m_home->composer(), QString());
        QCOMPARE(m_home->draftMap().value("general"), QStringLiteral("чернетка"));
        // openDirect() leaves the tab alone, unlike openRoom(), which switches to tab 1.
        QCOMPARE(m_home->tab(), 0);
        const RoomListModel &rooms = *m_home->rooms();
        // value(0) gives an invalid index when nothing matched, so a missing row fails the next
        // check and does not read past the end of the list.
        const QModelIndex row = rooms.match(rooms.index(0), RoomListModel::RoomIdRole, direct).value(0);
        QVERIFY(row.isValid());
        QVERIFY(row.data(RoomListModel::SelectedRole).toBool());
        QCOMPARE(row.data(RoomListModel::IconRole).toString(), kPadlock);
    }

    void peopleWithNobodyElse()
    {
        start({});
        QSignalSpy ready(m_home.get(), &HomePageState::peopleReady);
        m_home->people();
        // The signal comes even for an empty list, so a view waiting for it is not kept waiting.
        QTRY_COMPARE(ready.size(), 1);
        QVERIFY(m_home->peopleOptions().isEmpty());
    }

    void openingARoomShowsTheChat()
    {
        start();
        m_home->setTab(0);
        m_home->openRoom("streams");
        QCOMPARE(m_home->tab(), 1);
        // Read before the event loop has run, so the title must follow the selection at once and
        // not the loaded messages. On tab 0 the bar shows a fixed greeting in place of the room's
        // title.
        QCOMPARE(m_home->barTitle(), QStringLiteral("Стріми"));
        m_home->setTab(0);
        QCOMPARE(m_home->barTitle(), QStringLiteral("Твоя гавань"));
    }

    // Both limits are inclusive: 850 is already wide and 1180 extra wide, and an extra wide page
    // is wide as well. 849.5 shows that the width is not rounded first, since that would give 850.
    void arrangementBoundaries_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<bool>("extraWide");
        QTest::newRow("849") << 849.0 << false << false;
        QTest::newRow("849.5") << 849.5 << false << false;
        QTest::newRow("850") << 850.0 << true << false;
        QTest::newRow("1179") << 1179.0 << true << false;
        QTest::newRow("1180") << 1180.0 << true << true;
    }

    void arrangementBoundaries()
    {
        QFETCH(qreal, width);
        QFETCH(bool, wide);
        QFETCH(bool, extraWide);
        HomePageState home;
        home.setAvailableWidth(width);
        QCOMPARE(home.wide(), wide);
        QCOMPARE(home.extraWide(), extraWide);
    }

    // Day and month have no leading zero, hours and minutes do, and the year is left out.
    void messageTime_data()
    {
        QTest::addColumn<qint64>("createdAt");
        QTest::addColumn<QString>("shown");
        // Local time is UTC+2 in winter, UTC+3 in summer.
        QTest::newRow("5 March 9:07") << qint64(1709622420) << "5.3 09:07";
        QTest::newRow("31 December 23:05") << qint64(1704056700) << "31.12 23:05";
        // 1704060000 is 22:00 UTC on 31 December. Two hours on, it is midnight of 1 January, so
        // the date has to be taken from local time as well as the hour.
        QTest::newRow("midnight of 1 January") << qint64(1704060000) << "1.1 00:00";
        // 09:30 UTC on 15 July becomes 12:30, one hour more than the winter offset would give.
        QTest::newRow("summer time") << qint64(1721035800) << "15.7 12:30";
        QTest::newRow("old message, no year") << qint64(946728000) << "1.1 14:00";
    }

    void messageTime()
    {
        QFETCH(qint64, createdAt);
        QFETCH(QString, shown);
        QCOMPARE(ChatFormat::messageTime(createdAt), shown);
    }

    // The letter is the first character as a reader sees it, which may be several code points: the
    // flag is two, the Hangul syllable three. Cutting after one UTF-16 unit would split the emoji.
    // Case is not changed, and an empty name gives "?".
    void avatarLetter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("letter");
        QTest::newRow("Cyrillic") << QStringLiteral("Олена") << QStringLiteral("О");
        QTest::newRow("case kept") << QStringLiteral("ірина") << QStringLiteral("і");
        QTest::newRow("empty") << QString() << QStringLiteral("?");
        QTest::newRow("combining marks") << QStringLiteral("Y\u0306\u0301aroslav") << QStringLiteral("Y\u0306\u0301");
        QTest::newRow("emoji with skin tone") << QStringLiteral("👋🏽 Тарас") << QStringLiteral("👋🏽");
        QTest::newRow("emoji sequence") << QStringLiteral("👩‍💻 dev") << QStringLiteral("👩‍💻");
        QTest::newRow("flag") << QStringLiteral("🇺🇦Україна") << QStringLiteral("🇺🇦");
        QTest::newRow("Hangul syllable of jamo") << QStringLiteral("\u1100\u1161\u11A8") << QStringLiteral("\u1100\u1161\u11A8");
    }

    void avatarLetter()
    {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        QCOMPARE(ChatFormat::avatarLetter(name), letter);
    }

    void chatRowsAreNewestFirst()
    {
        MessageListModel source;
        ChatRowsModel rows;
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The source keeps messages oldest first and the rows turn that round: with n messages,
        // source row i is shown at row n-1-i. The source is attached while empty, so the rows have
        // to follow its signals from the start.
        rows.setSource(&source);
        source.reset({message(3), message(4), message(5)});
        QCOMPARE(seqsOf(rows), (QList<qint64>{5, 4, 3}));

        // An older page: the rows in view (from row 0) keep their numbers.
        QSignalSpy inserts(&rows, &QAbstractItemModel::rowsInserted);
        source.merge({message(1), message(2)});
        QCOMPARE(seqsOf(rows), (QList<qint64>{5, 4, 3, 2, 1}));
        // mid(1) drops the parent index and leaves the first and last new row. Two older messages
        // join three, so they take rows 3 and 4 at the end and nothing in view shifts.
        QCOMPARE(inserts.takeFirst().mid(1), (QVariantList{3, 4}));

        source.merge({message(6)});
        QCOMPARE(seqsOf(rows), (QList<qint64>{6, 5, 4, 3, 2, 1}));
        QCOMPARE(inserts.takeFirst().mid(1), (QVariantList{0, 0}));

        // A message whose seq moved leaves its row and comes back elsewhere.
        ChatMessage moved = message(7);
        // A message is known by its id, not its seq. "id-2" arriving with seq 7 loses its old
        // place between 3 and 1 and appears at the top, without leaving a duplicate.
        moved.id = QStringLiteral("id-2");
        source.merge({moved});
        QCOMPARE(seqsOf(rows), (QList<qint64>{7, 6, 5, 4, 3, 1}));

        QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);
        // Same id and seq with new content is an edit in place. The rows are 7, 6, 5, 4, 3, 1 at
        // this point, so seq 4 is row 3, and one change signal is expected for it.
        source.merge({message(4, QStringLiteral("Тарас"), QStringLiteral("виправлено"))});
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().at(0).toModelIndex().row(), 3);
        const QModelIndex edited = rows.index(3, 0);
        QCOMPARE(edited.data(ChatRowsModel::BodyRole).toString(), QStringLiteral("виправлено"));
        // The initial is derived from the name, so it has to follow the new name along with the
        // body.
        QCOMPARE(edited.data(ChatRowsModel::InitialRole).toString(), QStringLiteral("Т"));
        // 1700000004 is 14 November 2023, 22:13:24 UTC.
        QCOMPARE(edited.data(ChatRowsModel::TimeRole).toString(), QStringLiteral("15.11 00:13"));

        // Resetting to nothing must leave no rows behind from the earlier content.
        source.reset({});
        QCOMPARE(rows.rowCount(), 0);
    }
};

// Runs the tests on a QCoreApplication, so there is an event loop for the network and the timers
// but no display is needed. The .moc file has to be included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHomeState)
#include "tst_homestate.moc"
