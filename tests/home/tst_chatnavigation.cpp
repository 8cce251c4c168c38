#include "HoldsFor.h"
#include "HomeApp.h"
#include "ui/ChatPaneState.h"

#include <QWheelEvent>
#include <QWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <cmath>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

using devserver::Fault;

// The chat's scrolling (the way back to the newest message, older pages at
// the top, each room's place), reading a room, and the keyboard: the
// composer, "Перейти до…" and the room shortcuts. The whole app against the
// development server on the offscreen platform, driven by real input events.
class TestChatNavigation : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    std::unique_ptr<HomeApp> m_app;
    QString m_olena, m_taras, m_zoe;
    quint64 m_wheelTime = 0;

    // Rooms "general" (with `messages` messages "m1".. from Taras),
    // "streams" (three) and "cafe"; Olena, Taras and Zoë.
    devserver::DevServer &server(int messages = 3)
    {
        m_app = std::make_unique<HomeApp>();
        auto &s = m_app->seedTwoRooms(m_olena, m_taras);
        s.addRoom("cafe", QStringLiteral("Кав'ярня Café"));
        m_zoe = s.addUser("zoe", "password-1234", QStringLiteral("Zoë"));
        for (int i = 1; i <= messages; ++i)
            s.postMessage("general", m_taras, QStringLiteral("m%1").arg(i));
        for (int i = 1; i <= 3; ++i)
            s.postMessage("streams", m_taras, QStringLiteral("s%1").arg(i));
        return s;
    }

    // Signed in and settled: the first page shown, the event stream open.
    bool open(QSize size)
    {
        if (!m_app->server->listen(m_tls.cert, m_tls.key) || !m_app->open(m_tls, QStringLiteral("olena"), size))
            return false;
        return QTest::qWaitFor([&] { return loaded("general") && !session()->messages().isEmpty(); }, 10000)
            && QTest::qWaitFor([&] { return session()->eventsConnected() && !session()->catchingUp(); }, 10000);
    }

    // The room's first page is in, and in the chat's rows.
    bool loaded(const QString &room) const
    {
        return session()->roomIdText() == room && !session()->loadingRoom() && chat()
            && chat()->rows()->rowCount() == session()->messages().size();
    }

    QQuickItem *item(const char *name) const { return m_app->item(QString::fromLatin1(name)); }
    bool shown(const char *name) const { return item(name) != nullptr; }
    QString textOf(const char *name) const
    {
        auto found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("<not shown>");
    }
    bool tap(const QString &name)
    {
        QQuickItem *target = nullptr;
        (void)QTest::qWaitFor([&] { return (target = m_app->item(name)) != nullptr; }, 2000);
        if (!target)
            qWarning("nothing shown named %s", qPrintable(name));
        else
            m_app->click(target);
        return target != nullptr;
    }
    HomePageState *home() const { return m_app->home(); }
    Session *session() const { return m_app->session(); }
    UnreadTracker *tracker() const { return session()->unread(); }
    ChatPaneState *chat() const
    {
        QQuickItem *pane = item("chatPane");
        return pane ? pane->findChild<ChatPaneState *>() : nullptr;
    }
    QQuickItem *list() const { return item("messageList"); }
    bool composerFocused() const
    {
        QQuickItem *composer = item("composer");
        return composer && composer->hasActiveFocus();
    }


    bool inView(const QString &body) const
    {
        QQuickItem *row = m_app->messageRow(body);
        return row && HomeApp::sceneRect(list()).contains(HomeApp::sceneRect(row));
    }
    // The row across the middle of the list.
    QQuickItem *middleRow() const
    {
        const qreal middle = HomeApp::sceneRect(list()).center().y();
        const auto rows = list()->property("contentItem").value<QQuickItem *>()->childItems();
        for (QQuickItem *row : rows) {
            const QRectF r = HomeApp::sceneRect(row);
            if (row->isVisible() && !row->property("body").toString().isEmpty() && r.top() <= middle
                && r.bottom() > middle)
                return row;
        }
        return nullptr;
    }

    // Turns the mouse wheel over the list, `notches` up (negative: down),
    // and waits until the list has stopped.
    [[nodiscard]] bool wheel(int notches)
    {
        QQuickItem *target = list();
        const QPointF at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QWheelEvent event(at, m_app->window->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // Flickable works out the speed from the time since the last turn.
        m_wheelTime += 1000;
        event.setTimestamp(m_wheelTime);
        QCoreApplication::sendEvent(m_app->window, &event);
        return QTest::qWaitFor([&] { return !target->property("moving").toBool(); }, 5000)
            && QQuickTest::qWaitForPolish(m_app->window, 5000);
    }
    // Wheels up until the list shows its top end.
    [[nodiscard]] bool wheelToTop()
    {
        for (int i = 0; i < 200 && !chat()->atTop(); ++i)
            if (!wheel(10))
                return false;
        return chat()->atTop();
    }

    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, m_app->window, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }

    QString post(const QString &room, const QString &body)
    {
        return m_app->server->postMessage(room, m_taras, body);
    }

    // Chooses a room the way the window's arrangement offers it.
    [[nodiscard]] bool choose(const QString &room)
    {
        if (!home()->wide() && !tap(QStringLiteral("nav-0")))
            return false;
        return tap("room-" + room) && QTest::qWaitFor([&] { return loaded(room); }, 10000);
    }

    QObject *switcher() const { return m_app->window->findChild<QObject *>(QStringLiteral("quickSwitcher")); }
    bool switcherOpen() const { return switcher() && switcher()->property("opened").toBool(); }
    bool switcherGone() const { return !switcher() || !switcher()->property("visible").toBool(); }

private slots:
    void initTestCase() { HomeApp::prepareStyle(); }
    void cleanup() { m_app.reset(); }

    // Scrolled up, the way back to the newest message: the pill counts
    // what came meanwhile, the smaller button shows when nothing did.
    void wayBackToTheNewest_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1000;
        QTest::newRow("narrow") << 420;
    }

    void wayBackToTheNewest()
    {
        QFETCH(int, width);
        server(150);
        QVERIFY(open({width, 800}));
        QVERIFY(chat()->pinned());
        QVERIFY(!shown("newMessagesPill") && !shown("latestButton"));

        QVERIFY(wheel(3));
        QVERIFY(!chat()->pinned());
        QVERIFY(shown("latestButton"));
        QCOMPARE(textOf("latestButton"), QStringLiteral("До останніх"));
        QVERIFY(!shown("newMessagesPill"));
        QVERIFY(tap("latestButton"));
        QTRY_VERIFY(chat()->pinned());
        QTRY_VERIFY(inView("m150"));
        QVERIFY(!shown("latestButton"));

        // Messages that come while the list is scrolled up are counted and
        // leave what is in view where it is.
        QVERIFY(wheel(3));
        QQuickItem *middle = middleRow();
        QVERIFY(middle);
        const QString middleBody = middle->property("body").toString();
        const qreal middleTop = HomeApp::sceneRect(middle).top();
        for (const char *body : {"n1", "n2", "n3"})
            post("general", QString::fromLatin1(body));
        QTRY_COMPARE(textOf("newMessagesPill"), QStringLiteral("Нові повідомлення: 3"));
        QVERIFY(!shown("latestButton"));
        QVERIFY(QQuickTest::qWaitForPolish(m_app->window));
        QCOMPARE(HomeApp::sceneRect(m_app->messageRow(middleBody)).top(), middleTop);
        QVERIFY(!inView("n3"));
        // A click on it leaves the keyboard in the composer.
        QVERIFY(composerFocused());
        QVERIFY(tap("newMessagesPill"));
        QTRY_VERIFY(chat()->pinned());
        QTRY_VERIFY(inView("n3"));
        QVERIFY(!shown("newMessagesPill") && !shown("latestButton"));
        QVERIFY(composerFocused());

        // Escape in the composer does the same.
        QVERIFY(wheel(3));
        post("general", QStringLiteral("n4"));
        QTRY_COMPARE(textOf("newMessagesPill"), QStringLiteral("Нові повідомлення: 1"));
        QTest::keyClick(m_app->window, Qt::Key_Escape);
        QTRY_VERIFY(chat()->pinned());
        QTRY_VERIFY(inView("n4"));
        QVERIFY(!shown("newMessagesPill") && !shown("latestButton"));

        // At the bottom, a new message shows as it arrives.
        post("general", QStringLiteral("n5"));
        QTRY_VERIFY(inView("n5"));
        QVERIFY(!shown("newMessagesPill") && !shown("latestButton"));
    }

    // Reaching the top asks for the older page once, and the rows in view
    // stay where they are on screen when it lands above them.
    void olderPageAtTheTop()
    {
        auto &s = server(250);
        QVERIFY(open({1000, 800}));
        QCOMPARE(session()->messages().size(), 100);
        int older = 0;
        connect(&s, &devserver::DevServer::requestReceived, this, [&](const QString &method, const QString &path) {
            if (path == u"/v1/rooms/general/messages" && s.lastRequest(method, path).query.startsWith("before="))
                ++older;
        });
        // Slow answers, so the list reaches the top again while one is out.
        s.setFault("GET", "/v1/rooms/general/messages", Fault::delayed(4000));

        // The oldest row's place at the moment the top came into view.
        qreal before = NAN;
        connect(chat(), &ChatPaneState::changed, this, [&] {
            if (chat()->atTop() && std::isnan(before) && m_app->messageRow("m151"))
                before = HomeApp::sceneRect(m_app->messageRow("m151")).top();
        });
        QVERIFY(wheelToTop());
        QVERIFY(!std::isnan(before));
        QTRY_COMPARE(older, 1);
        QVERIFY(chat()->loadingOlder());
        // Down and up again while it is out: no second request.
        QVERIFY(wheel(-2));
        QVERIFY(!chat()->atTop());
        QVERIFY(wheelToTop());
        QVERIFY(chat()->loadingOlder());
        QTRY_COMPARE(session()->messages().size(), 200);
        QVERIFY(QQuickTest::qWaitForPolish(m_app->window));
        QVERIFY(m_app->messageRow("m151"));
        QCOMPARE(HomeApp::sceneRect(m_app->messageRow("m151")).top(), before);
        QCOMPARE(older, 1);
        QVERIFY(!chat()->atTop());

        // The next reach of the top brings the last page; after it there is
        // nothing more to ask for.
        QVERIFY(wheelToTop());
        QTRY_COMPARE(session()->messages().size(), 250);
        QCOMPARE(older, 2);
        QVERIFY(!session()->hasOlder());
        QVERIFY(wheelToTop());
        QVERIFY(holdsFor([&] { return older == 2; }, 800ms));
        // The button stays for the keyboard while there are older pages.
        QVERIFY(!shown("olderButton"));
    }

    // Each room comes back where it was left while others were visited:
    // scrolled up at the same message, or at the bottom.
    void placesSurviveVisits_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1000;
        QTest::newRow("narrow") << 700;
    }

    void placesSurviveVisits()
    {
        QFETCH(int, width);
        server(150);
        QVERIFY(open({width, 800}));

        QVERIFY(wheel(4));
        QVERIFY(!chat()->pinned());
        QQuickItem *middle = middleRow();
        QVERIFY(middle);
        const QString body = middle->property("body").toString();
        const qreal top = HomeApp::sceneRect(middle).top();

        QVERIFY(choose("streams"));
        QTRY_VERIFY(inView("s3"));
        QVERIFY(chat()->pinned());
        // Came while the room was away: counted as new on return.
        post("general", QStringLiteral("away"));
        post("streams", QStringLiteral("s4"));
        QTRY_VERIFY(inView("s4"));

        QVERIFY(choose("general"));
        QTRY_VERIFY(m_app->messageRow(body) && std::abs(HomeApp::sceneRect(m_app->messageRow(body)).top() - top) < 1);
        QVERIFY(!chat()->pinned());
        QTRY_COMPARE(textOf("newMessagesPill"), QStringLiteral("Нові повідомлення: 1"));

        // Left at the bottom, a room comes back at the bottom, with what
        // came meanwhile.
        QVERIFY(choose("streams"));
        QVERIFY(chat()->pinned());
        post("streams", QStringLiteral("s5"));
        QVERIFY(choose("cafe"));
        QVERIFY(choose("streams"));
        QTRY_VERIFY(inView("s5"));
        QVERIFY(chat()->pinned());
        QVERIFY(!shown("newMessagesPill") && !shown("latestButton"));

        // Back at the bottom of a room forgets its place.
        QVERIFY(choose("general"));
        QTRY_VERIFY(!chat()->pinned());
        QVERIFY(tap("newMessagesPill"));
        QTRY_VERIFY(chat()->pinned());
        QVERIFY(choose("streams"));
        QVERIFY(choose("general"));
        QTRY_VERIFY(inView("away"));
        QVERIFY(chat()->pinned());
    }

    // After a room is chosen the composer has the keyboard; a printable key
    // no control takes goes there too.
    void composerTakesTheKeyboard()
    {
        server();
        QVERIFY(open({1000, 800}));
        QTRY_VERIFY(composerFocused());

        QVERIFY(tap("room-streams"));
        QTRY_VERIFY(loaded("streams"));
        QTRY_VERIFY(composerFocused());

        // The keyboard on a room row: letters end up in the composer, at
        // its cursor.
        home()->setComposer(QStringLiteral("!"));
        item("composer")->setProperty("cursorPosition", 0);
        QQuickItem *row = item("room-general");
        row->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(row->hasActiveFocus());
        type(QStringLiteral("hi привіт"));
        QTRY_VERIFY(composerFocused());
        QCOMPARE(home()->composer(), QStringLiteral("hi привіт!"));
        QCOMPARE(session()->roomIdText(), QStringLiteral("streams"));

        // Keys that are not text, or make shortcuts, are left alone.
        row->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_app->window, Qt::Key_B, Qt::ControlModifier);
        QTest::keyClick(m_app->window, Qt::Key_X, Qt::AltModifier);
        QTest::keyClick(m_app->window, Qt::Key_F1);
        QVERIFY(row->hasActiveFocus());
        QCOMPARE(home()->composer(), QStringLiteral("hi привіт!"));

        // A message row that has the keyboard (after a click in its text)
        // takes no text either.
        QQuickItem *body = HomeApp::findItem(m_app->messageRow("s1"), QStringLiteral("message-body"));
        QVERIFY(body);
        m_app->click(body);
        QTRY_VERIFY(!composerFocused());
        type(QStringLiteral("ok"));
        QTRY_VERIFY(composerFocused());
        QVERIFY(home()->composer().contains(QStringLiteral("ok")));
    }

    // Ctrl+K: what is typed picks the match Enter opens; Up and Down move
    // the highlight; Escape closes it without a choice.
    void quickSwitcher_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("down");
        QTest::addColumn<QString>("room"); // a room id, or "@user" for the direct chat
        QTest::newRow("a room, any case") << QStringLiteral("СТРІ") << 0 << QStringLiteral("streams");
        QTest::newRow("accents ignored") << QStringLiteral("cafe") << 0 << QStringLiteral("cafe");
        QTest::newRow("a person") << QStringLiteral("zoe") << 0 << QStringLiteral("@zoe");
        QTest::newRow("a person by user name") << QStringLiteral("TARAS") << 0 << QStringLiteral("@taras");
        QTest::newRow("all, the third") << QString() << 2 << QStringLiteral("cafe");
        QTest::newRow("down stops at the end") << QStringLiteral("заг") << 3 << QStringLiteral("general");
    }

    void quickSwitcher()
    {
        QFETCH(QString, query);
        QFETCH(int, down);
        QFETCH(QString, room);
        server();
        QVERIFY(open({1000, 800}));
        QVERIFY(choose("streams"));
        QTRY_VERIFY(composerFocused());

        QTest::keyClick(m_app->window, Qt::Key_K, Qt::ControlModifier);
        QTRY_VERIFY(switcherOpen());
        QQuickItem *field = item("switcher-field");
        QVERIFY(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Кімната або людина"));
        type(query);
        QCOMPARE(field->property("text").toString(), query);
        // People come in once their list has loaded.
        QTRY_VERIFY(shown("switch-person-" + m_zoe.toUtf8()) || !query.isEmpty());
        for (int i = 0; i < down; ++i)
            QTest::keyClick(m_app->window, Qt::Key_Down);
        QTest::keyClick(m_app->window, Qt::Key_Return);

        const QString expected = room.startsWith('@')
            ? m_app->server->directRoom(m_olena, m_app->server->userId(room.mid(1)))
            : room;
        QTRY_VERIFY(switcherGone());
        QTRY_VERIFY(loaded(expected));
        QTRY_VERIFY(composerFocused());
        QCOMPARE(home()->composer(), QString());

        // Up from the last match, and Escape: nothing is chosen.
        QTest::keyClick(m_app->window, Qt::Key_K, Qt::ControlModifier);
        QTRY_VERIFY(switcherOpen());
        QCOMPARE(item("switcher-field")->property("text").toString(), QString());
        type(QStringLiteral("а"));
        QTest::keyClick(m_app->window, Qt::Key_Up);
        QTest::keyClick(m_app->window, Qt::Key_Escape);
        QTRY_VERIFY(switcherGone());
        QVERIFY(holdsFor([&] { return session()->roomIdText() == expected; }, 300ms));
        QTRY_VERIFY(composerFocused());
    }

    // Alt+Up and Alt+Down go through the rooms in the sidebar's order, round
    // at the ends; with Shift only to rooms with unread messages.
    void roomShortcuts()
    {
        server();
        QVERIFY(open({1000, 800}));
        QTRY_VERIFY(composerFocused());
        type(QStringLiteral("чернетка"));

        const QList<QPair<Qt::Key, QString>> steps = {
            {Qt::Key_Down, "streams"}, {Qt::Key_Down, "cafe"}, {Qt::Key_Down, "general"},
            {Qt::Key_Up, "cafe"},      {Qt::Key_Up, "streams"},
        };
        for (const auto &[key, room] : steps) {
            QTest::keyClick(m_app->window, key, Qt::AltModifier);
            QTRY_COMPARE(session()->roomIdText(), room);
            QTRY_VERIFY(!session()->loadingRoom());
            QTRY_VERIFY(composerFocused());
        }
        QCOMPARE(home()->draftMap().value("general"), QStringLiteral("чернетка"));

        // Unread: general, then cafe too.
        post("general", QStringLiteral("unread"));
        QTRY_VERIFY(tracker()->counts("general").unread > 0);
        QTest::keyClick(m_app->window, Qt::Key_Down, Qt::AltModifier | Qt::ShiftModifier);
        QTRY_COMPARE(session()->roomIdText(), QStringLiteral("general"));
        QTRY_VERIFY(!session()->loadingRoom());
        QTRY_COMPARE(home()->composer(), QStringLiteral("чернетка"));
        QTRY_COMPARE(tracker()->counts("general").unread, 0);
        post("cafe", QStringLiteral("unread"));
        QTRY_VERIFY(tracker()->counts("cafe").unread > 0);
        QTest::keyClick(m_app->window, Qt::Key_Up, Qt::AltModifier | Qt::ShiftModifier);
        QTRY_COMPARE(session()->roomIdText(), QStringLiteral("cafe"));
        QTRY_COMPARE(tracker()->counts("cafe").unread, 0);
        QTRY_VERIFY(composerFocused());

        // Nothing unread: it stays.
        QTest::keyClick(m_app->window, Qt::Key_Down, Qt::AltModifier | Qt::ShiftModifier);
        QVERIFY(holdsFor([&] { return session()->roomIdText() == "cafe"; }, 300ms));
    }

    // A room is read while its newest message is in view in the active
    // window: not while the list is scrolled up, nor while another window
    // is active. The "new" line sits above the first message that came
    // unread, until the room is left.
    void readingNeedsTheBottomInAnActiveWindow()
    {
        server(150);
        QVERIFY(open({1000, 800}));
        QTRY_VERIFY(m_app->window->isActive());

        post("general", QStringLiteral("seen"));
        QTRY_VERIFY(inView("seen"));
        QTRY_COMPARE(tracker()->readSeq("general"), session()->messages().last().seq);
        QCOMPARE(tracker()->counts("general").unread, 0);
        QCOMPARE(chat()->rows()->dividerSeq(), 0);

        QVERIFY(wheel(3));
        post("general", QStringLiteral("later"));
        QTRY_COMPARE(session()->messages().last().body, QStringLiteral("later"));
        const qint64 later = session()->messages().last().seq;
        QVERIFY(holdsFor([&] { return tracker()->counts("general").unread == 1; }, 500ms));
        QCOMPARE(chat()->rows()->dividerSeq(), later);
        QVERIFY(tap("newMessagesPill"));
        QTRY_COMPARE(tracker()->counts("general").unread, 0);
        QCOMPARE(tracker()->readSeq("general"), later);
        // The line stays while the room is shown.
        QCOMPARE(chat()->rows()->dividerSeq(), later);

        // Another window has the keyboard.
        QWindow other;
        other.resize(200, 200);
        other.show();
        other.requestActivate();
        QTRY_VERIFY(!m_app->window->isActive());
        post("general", QStringLiteral("unseen"));
        QTRY_COMPARE(session()->messages().last().body, QStringLiteral("unseen"));
        QVERIFY(holdsFor([&] { return tracker()->counts("general").unread == 1; }, 500ms));
        m_app->window->requestActivate();
        QTRY_VERIFY(m_app->window->isActive());
        QTRY_COMPARE(tracker()->counts("general").unread, 0);

        // Left and chosen again, the room has no line.
        QVERIFY(choose("streams"));
        QVERIFY(choose("general"));
        QCOMPARE(chat()->rows()->dividerSeq(), 0);
    }
};

QTEST_MAIN(TestChatNavigation)
#include "tst_chatnavigation.moc"
