#include "HoldsFor.h"
#include "HomeApp.h"
#include "session/MessageListModel.h"

#include <QInputMethodEvent>
#include <QRegularExpression>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

// A statically linked QML plugin must be referenced from code, or the linker may drop it and the
// QML engine then fails to find the module.
Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

using devserver::Fault;

// The home screen as the application shows it, signed in to the development
// server, on the offscreen platform.
class TestHomePage : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    // Holds the application together with its server. It is null until a test builds it, so the
    // helpers below that go through it need server() or an equivalent setup first.
    std::unique_ptr<HomeApp> m_app;
    // The ids that addUser() returned, not the login names. They serve as message authors and form
    // item names such as "person-" followed by the id.
    QString m_olena, m_taras;

    // Rooms "general" (with `messages` messages from Taras) and "streams";
    // Olena and Taras.
    devserver::DevServer &server(int messages = 3)
    {
        m_app = std::make_unique<HomeApp>();
        auto &s = m_app->seedTwoRooms(m_olena, m_taras);
        for (int i = 1; i <= messages; ++i)
            s.postMessage("general", m_taras, QStringLiteral("m%1").arg(i));
        return s;
    }

    bool open(QSize size)
    {
        // The server has to accept connections before the application opens, because opening it
        // includes signing in as olena.
        if (!m_app->server->listen(m_tls.cert, m_tls.key))
            return false;
        return m_app->open(m_tls, QStringLiteral("olena"), size);
    }

    QQuickItem *item(const char *name) const { return m_app->item(QString::fromLatin1(name)); }
    QString textOf(const char *name) const
    {
        // A missing item gives a marker instead of an empty string, so a comparison with an empty
        // text cannot pass just because the item is absent.
        auto found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("<not shown>");
    }
    bool shown(const char *name) const { return item(name) != nullptr; }
    bool shown(const QString &name) const { return m_app->item(name) != nullptr; }
    // Clicks the shown item of that name; false when there is none.
    bool tap(const QString &name)
    {
        // Lists make their rows at the next frame.
        QQuickItem *target = nullptr;
        (void)QTest::qWaitFor([&] { return (target = m_app->item(name)) != nullptr; }, 2000);
        // The wait above gives up after 2 seconds without failing the test itself. The warning
        // names the missing item, since the caller's QVERIFY would report no more than a false
        // tap().
        if (!target)
            qWarning("nothing shown named %s", qPrintable(name));
        else
            m_app->click(target);
        return target != nullptr;
    }
    HomePageState *home() const { return m_app->home(); }
    Session *session() const { return m_app->session(); }


    void type(const QString &text)
    {
        // The text travels in the event itself, so letters need no matching key code and Cyrillic
        // works like Latin. The events go to the window, which passes them to the item with active
        // focus, so the composer must have focus before this is called.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, m_app->window, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }

    int posts(const QString &room) const
    {
        // Counts requests that reached the server, including refused ones. Messages put in with
        // postMessage() do not count: the revoked session test starts with three of those and
        // still expects a count of 1 after one attempt to send.
        return m_app->server->requestCount("POST", "/v1/rooms/" + room + "/messages");
    }

private slots:
    void initTestCase() { HomeApp::prepareStyle(); }
    // Qt Test calls this after each test function and each data row, also after a failure, so no
    // server state or window carries over to the next.
    void cleanup() { m_app.reset(); }

    void arrangementFollowsTheWidth_data()
    {
        // The rows sit on both sides of the two limits: 849 and 850 for the wide arrangement, 1179
        // and 1180 for the extra wide one.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<bool>("extraWide");
        QTest::newRow("849") << 849 << false << false;
        QTest::newRow("850") << 850 << true << false;
        QTest::newRow("1179") << 1179 << true << false;
        QTest::newRow("1180") << 1180 << true << true;
    }

    void arrangementFollowsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        QFETCH(bool, extraWide);
        server();
        // From the widest arrangement, so space once taken must be given back.
        QVERIFY(open({1400, 800}));
        QVERIFY(m_app->resize(width, 800));

        QCOMPARE(shown("navigationBar"), !wide);
        QCOMPARE(shown("titleBar"), !wide);
        QCOMPARE(shown("header"), wide);
        QCOMPARE(shown("sidebar"), wide);
        QCOMPARE(shown("inspector"), extraWide);
        // The radio button stands in for the inspector: it is there from 850 to 1179 and goes once
        // the inspector has room.
        QCOMPARE(shown("home-radio"), wide && !extraWide);
        QCOMPARE(textOf("home-title"), QStringLiteral("Загальна"));

        QQuickItem *chat = item("chatPane");
        QVERIFY(chat);
        if (wide) {
            QCOMPARE(item("sidebar")->width(), 236.0);
            // The chat gets what the side columns leave. At 850 that is 850 - 236 = 614, and at
            // 1180 it is 1180 - 236 - 331 = 613. The 331 is the inspector's 330 and one pixel
            // more.
            QCOMPARE(chat->width(), width - 236.0 - (extraWide ? 331 : 0));
        }
        if (extraWide)
            QCOMPARE(item("inspector")->width(), 330.0);
        if (!wide)
            QCOMPARE(item("navigationBar")->height(), 68.0);
    }

    void narrowDestinations()
    {
        server();
        QVERIFY(open({700, 800}));
        // The chat comes first.
        QCOMPARE(home()->tab(), 1);
        QVERIFY(shown("chatPane"));
        QVERIFY(shown("callBar"));
        QCOMPARE(textOf("home-title"), QStringLiteral("Загальна"));

        QVERIFY(tap("nav-0"));
        QCOMPARE(textOf("home-title"), QStringLiteral("Твоя гавань"));
        QVERIFY(shown("sidebar"));
        QVERIFY(!shown("callBar"));

        // A room choice shows its chat.
        QVERIFY(tap("room-streams"));
        QCOMPARE(home()->tab(), 1);
        QVERIFY(shown("chatPane"));
        // The tab changes at once, but the title follows the chosen room and may come later, so it
        // is awaited.
        QTRY_COMPARE(textOf("home-title"), QStringLiteral("Стріми"));

        // A person choice does not.
        QVERIFY(tap("nav-0"));
        QVERIFY(tap("sidebar-people"));
        QTRY_VERIFY(shown("person-" + m_taras));
        QVERIFY(tap("person-" + m_taras));
        // The dialog takes clicks until it has faded out.
        QObject *dialog = m_app->window->findChild<QObject *>("peopleDialog");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // The direct room is asked for after the choice, and its id is then what the session must
        // arrive at.
        const QString direct = m_app->server->directRoom(m_olena, m_taras);
        QTRY_COMPARE(session()->roomIdText(), direct);
        // Checked after the session has reached the direct room, so a late jump to the chat tab
        // caused by the room change would be noticed.
        QCOMPARE(home()->tab(), 0);
        QVERIFY(shown("sidebar"));
                QTRY_VERIFY(shown("room-" + direct));
        QTRY_VERIFY(m_app->item("room-" + direct)->property("selected").toBool());

        // A window made wide and narrow again comes back where it was.
        QVERIFY(m_app->resize(1000, 800));
        QVERIFY(shown("header"));
        QVERIFY(m_app->resize(700, 800));
        QVERIFY(shown("sidebar"));
        // The title belongs to the destination, not to the open room: the direct room is still
        // selected, yet the sidebar's title shows.
        QCOMPARE(textOf("home-title"), QStringLiteral("Твоя гавань"));

        QVERIFY(tap("nav-2"));
        QCOMPARE(home()->tab(), 2);
        QVERIFY(shown("voiceStage"));
        QVERIFY(shown("callBar"));
        QVERIFY(tap("nav-3"));
        QVERIFY(shown("musicPanel"));
        QCOMPARE(home()->tab(), 3);
    }

    void composerKeys()
    {
        server();
        QVERIFY(open({1000, 800}));
        QQuickItem *composer = item("composer");
        // type() sends to whatever has focus, so typing before the composer has it would lose the
        // first letters.
        QTRY_VERIFY(composer->hasActiveFocus());

        type(QStringLiteral("Привіт"));
        QTest::keyClick(m_app->window, Qt::Key_Return);
        QTRY_COMPARE(session()->messages().last().body, QStringLiteral("Привіт"));
        QTRY_COMPARE(composer->property("text").toString(), QString());

        // Shift+Enter and the keypad's Enter make lines.
        type("a");
        QTest::keyClick(m_app->window, Qt::Key_Return, Qt::ShiftModifier);
        type("b");
        // The keypad's key is Key_Enter, a different code from the Key_Return used above, so it
        // needs its own check.
        QTest::keyClick(m_app->window, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(composer->property("text").toString(), QStringLiteral("a\nb\n"));
        // The text in the item and the text kept in the home state must agree, as sending and
        // drafts depend on the latter.
        QCOMPARE(home()->composer(), QStringLiteral("a\nb\n"));

        // While the input method composes, Enter is its own.
        QInputMethodEvent composing(QStringLiteral("жо"), {});
        QCoreApplication::sendEvent(composer, &composing);
        QCOMPARE(composer->property("preeditText").toString(), QStringLiteral("жо"));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(composer, &enter);
        // The one post is the first message of this test. That no second one follows can be seen
        // just by waiting, hence the half second during which the count must hold.
        QVERIFY(holdsFor([&] { return posts("general") == 1; }, 500ms));

        // An event made without arguments carries no preedit text, so it ends the composition
        // while the commit string puts in the finished word.
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("жовтень"));
        QCoreApplication::sendEvent(composer, &commit);
        const QString typed = composer->property("text").toString();
        // Both ends are checked and the middle is left open, so the test does not settle whether
        // the Enter during composition added anything there.
        QVERIFY(typed.startsWith(QStringLiteral("a\nb\n")) && typed.endsWith(QStringLiteral("жовтень")));
        QTest::keyClick(m_app->window, Qt::Key_Return);
        // The same key that was the input method's a moment ago sends again once the composition
        // is over.
        QTRY_COMPARE(posts("general"), 2);
        QTRY_COMPARE(composer->property("text").toString(), QString());
    }

    // Tab goes through the controls from the sidebar to the composer, and
    // the composer passes it on instead of typing it.
    void tabOrder()
    {
        server();
        QVERIFY(open({1000, 800}));
        QTRY_VERIFY(item("composer")->hasActiveFocus());
        type("x");
        item("sidebar-people")->forceActiveFocus(Qt::TabFocusReason);
        QStringList visited;
        // There are ten stops, and the eleventh entry must be the first again, which shows that
        // the chain closes into a ring.
        for (int i = 0; i < 11; ++i) {
            visited << m_app->window->activeFocusItem()->objectName();
            QTest::keyClick(m_app->window, Qt::Key_Tab);
        }
        QCOMPARE(visited, (QStringList{"sidebar-people", "room-general", "room-streams", "home-logout", "home-radio",
                                       "home-people", "composer", "send", "callBar-audioSettings", "callBar-join",
                                       "sidebar-people"}));
        // Focus passed through the composer on the way round. A Tab typed there would have been
        // added to the "x".
        QCOMPARE(home()->composer(), QStringLiteral("x"));

        item("send")->forceActiveFocus(Qt::TabFocusReason);
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so the test sends it that
        // way.
        QTest::keyClick(m_app->window, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(item("composer")->hasActiveFocus());
        QTest::keyClick(m_app->window, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(item("home-people")->hasActiveFocus());
        QCOMPARE(home()->composer(), QStringLiteral("x"));
    }

    void messagesGrowUpwards()
    {
        server(150);
        QVERIFY(open({1000, 800}));
        QTRY_COMPARE(session()->messages().size(), 100);
        QVERIFY(session()->hasOlder());
        QQuickItem *list = item("messageList");

        // At rest at the bottom, a new message shows as it arrives.
        QTRY_VERIFY(session()->eventsConnected());
        m_app->server->postMessage("general", m_taras, QStringLiteral("щойно"));
        QTRY_VERIFY(m_app->messageRow(QStringLiteral("щойно")));
        QVERIFY(HomeApp::sceneRect(list).contains(HomeApp::sceneRect(m_app->messageRow(QStringLiteral("щойно")))));

        // The composer growing shrinks the list; it still rests at the bottom.
        const qreal tall = HomeApp::sceneRect(list).height();
        home()->setComposer(QStringLiteral("1\n2\n3\n4\n5"));
        QTRY_VERIFY(HomeApp::sceneRect(list).height() < tall - 40);
        m_app->server->postMessage("general", m_taras, QStringLiteral("і ще одне"));
        QTRY_VERIFY(m_app->messageRow(QStringLiteral("і ще одне")));
        QTRY_VERIFY(HomeApp::sceneRect(list).contains(HomeApp::sceneRect(m_app->messageRow(QStringLiteral("і ще одне")))));
        home()->setComposer(QString());

        // The button sits above the oldest message. Reaching the top also
        // asks for the older page by itself: its answer is held back a moment,
        // so what is in view is measured before either answer lands.
        m_app->server->setFault("GET", "/v1/rooms/general/messages", Fault::delayed(1500));
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(shown("olderButton"));
        QTRY_VERIFY(m_app->messageRow("m51"));
        QQuickItem *older = item("olderButton");
        QVERIFY(HomeApp::sceneRect(older).bottom() <= HomeApp::sceneRect(m_app->messageRow("m51")).top());
        QCOMPARE(older->property("text").toString(), QStringLiteral("Попередні повідомлення"));

        // The older page lands above without moving what is in view.
        const qreal before = HomeApp::sceneRect(m_app->messageRow("m51")).top();
        m_app->click(older);
        QTRY_COMPARE(session()->messages().size(), 152);
        QTRY_VERIFY(!shown("olderButton"));
        QVERIFY(QQuickTest::qWaitForPolish(m_app->window));
        QVERIFY(m_app->messageRow("m51"));
        QCOMPARE(HomeApp::sceneRect(m_app->messageRow("m51")).top(), before);
    }

    void outsideTextIsShownAsItIs()
    {
        const QString markup = QStringLiteral("<img src=\"https://example.invalid/x.png\"><b>bold</b>");
        auto &s = server(0);
        s.addRoom("tagged", QStringLiteral("<b>Кімната</b>"));
        const QString html = s.addUser("html", "password-1234", QStringLiteral("<i>Хтось</i>"));
        s.postMessage("general", html, markup);
        QVERIFY(open({1000, 800}));
        QTRY_VERIFY(m_app->messageRow(markup));
        QCOMPARE(m_app->messageRow(markup)->property("initial").toString(), QStringLiteral("<"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{1,2}\\.\\d{1,2} \\d\\d:\\d\\d$"))
                    .match(HomeApp::anyItem(m_app->messageRow(markup), "message-time")->property("text").toString())
                    .hasMatch());

        // Every text that carries markup from outside is plain.
        QStringList seen;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *i) {
            const QString text = i->property("text").toString();
            if (i->isVisible() && i->objectName() == QLatin1String("message-body")) {
                // A body is rich text only for its links (ChatLinks): it
                // must still show what was written.
                QString shownText;
                QMetaObject::invokeMethod(i, "getText", Q_RETURN_ARG(QString, shownText), Q_ARG(int, 0),
                                          Q_ARG(int, i->property("length").toInt()));
                seen << shownText;
            } else if (i->isVisible() && text.contains('<') && i->metaObject()->indexOfProperty("textFormat") >= 0) {
                QVERIFY2(i->property("textFormat").toInt() == 0, qPrintable(text)); // PlainText
                seen << text;
            }
            for (QQuickItem *child : i->childItems())
                walk(child);
        };

        // The session's failure in the error line, over the messages. (After
        // the catch-up that follows connecting, which would take the event.)
        QTRY_VERIFY(session()->eventsConnected() && !session()->catchingUp());
        s.setFault("GET", "/v1/rooms/general/messages", Fault::answering(500, R"({"error":"<u>збій</u>"})"));
        s.postMessage("general", m_taras, QStringLiteral("news"));
        QTRY_COMPARE(textOf("chat-error-text"), QStringLiteral("<u>збій</u>"));
        walk(m_app->window->contentItem());

        // A failure's text in the notice, and the people dialog.
        s.clearFaults();
        s.setFault("GET", "/v1/rooms/streams/messages", Fault::answering(500, R"({"error":"<s>ой</s>"})"));
        QVERIFY(tap("room-streams"));
        QTRY_COMPARE(textOf("notice-text"), QStringLiteral("<s>ой</s>"));
        QVERIFY(tap("home-people"));
        QTRY_VERIFY(shown("person-" + html));
        walk(m_app->window->contentItem());

        for (const QString &expected : {markup, QStringLiteral("<i>Хтось</i>"), QStringLiteral("<b>Кімната</b>"),
                                        QStringLiteral("<u>збій</u>"), QStringLiteral("<s>ой</s>"),
                                        QStringLiteral("\u2068<i>Хтось</i>\u2069 · @\u2068html\u2069")})
            QVERIFY2(seen.contains(expected), qPrintable(expected));
    }

    // A notice shows at the foot of the window above the voice controls, so
    // a voice failure never hides them, and over the full-window audio
    // settings page.
    void noticeLeavesTheVoiceControlsFree_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 420;
        QTest::newRow("wide") << 1000;
    }
    void noticeLeavesTheVoiceControlsFree()
    {
        QFETCH(int, width);
        server();
        QVERIFY(open({width, 800}));
        // Voice is refused here (no media engine): a failure's notice.
        home()->joinSelected();
        QTRY_VERIFY(shown("notice-text"));
        QQuickItem *notice = item("home-notice");
        QQuickItem *join = item("callBar-join");
        QVERIFY(notice && join);
        QVERIFY2(HomeApp::sceneRect(notice).bottom() <= HomeApp::sceneRect(join).top(),
                 qPrintable(QStringLiteral("notice %1, join button at %2")
                                .arg(HomeApp::sceneRect(notice).bottom())
                                .arg(HomeApp::sceneRect(join).top())));
        // Right above them, at the foot.
        QVERIFY(HomeApp::sceneRect(join).top() - HomeApp::sceneRect(notice).bottom() < 60);

        home()->audioSettings();
        QTRY_VERIFY(shown("audioSettings-back"));
        emit home()->notice(QStringLiteral("Не вдалося зберегти налаштування."));
        QTRY_VERIFY(shown("notice-text"));
        // Drawn after everything the page puts on screen, so nothing covers it.
        // The page is a popup: the notice sits in the same overlay, above it.
        QQuickItem *overlay = notice->parentItem();
        QVERIFY(overlay && overlay->inherits("QQuickOverlay"));
        for (QQuickItem *sibling : overlay->childItems())
            if (sibling != notice && sibling->isVisible())
                QVERIFY(sibling->z() < notice->z());
        QVERIFY(HomeApp::sceneRect(notice).bottom() <= m_app->window->height());
    }

    // The server ends the session (an administrator revoked the token):
    // every request is refused with 401. The user is told, stays where they
    // are, and loses nothing they wrote; signing out leads back to sign-in.
    void revokedSessionKeepsWhatWasWritten()
    {
        auto &s = server();
        QVERIFY(open({1000, 800}));
        QTRY_VERIFY(item("composer")->hasActiveFocus());
        QTRY_VERIFY(session()->eventsConnected() && !session()->catchingUp());
        QVERIFY(tap("room-streams"));
        QTRY_COMPARE(session()->roomId(), std::optional<QString>("streams"));
        item("composer")->forceActiveFocus();
        type(QStringLiteral("чернетка"));
        QVERIFY(tap("room-general"));
        // The room must have finished loading before the token is revoked, or the three messages
        // that are to stay on screen might not be there yet.
        QTRY_VERIFY(session()->roomId() == "general" && !session()->loadingRoom());
        QCOMPARE(session()->messages().size(), 3);
        item("composer")->forceActiveFocus();
        type(QStringLiteral("ще не надіслано"));

        const QString revoked = QStringLiteral("Сеанс недійсний. Увійди ще раз.");
        // Takes the application's own token from its API object, so exactly this session is ended
        // on the server.
        s.revokeToken(*session()->api()->token());
        QTRY_VERIFY_WITH_TIMEOUT(!session()->eventsConnected(), 10000);

        // The next refresh meets the refusal: the chat says why, above the
        // messages it already shows.
        QTRY_COMPARE_WITH_TIMEOUT(textOf("chat-error-text"), revoked, 30000);
        // The home state still exists, so the refusal has not thrown the user back to the sign-in
        // view.
        QVERIFY(m_app->home());
        QCOMPARE(session()->messages().size(), 3);
        QCOMPARE(textOf("composer"), QStringLiteral("ще не надіслано"));

        // Sending is refused: the notice says why and the text stays for
        // another try.
        QVERIFY(tap("send"));
        QTRY_COMPARE(textOf("notice-text"), revoked);
        // Sending must come to an end and free the button again, otherwise the kept text could not
        // be sent another time.
        QTRY_VERIFY(!session()->sending() && item("send")->isEnabled());
        QCOMPARE(textOf("composer"), QStringLiteral("ще не надіслано"));
        QCOMPARE(session()->messages().size(), 3);
        // The refused attempt is counted once, so the application did not quietly repeat it.
        QCOMPARE(posts("general"), 1);

        // Moving between rooms keeps each room's draft.
        QVERIFY(tap("room-streams"));
        QTRY_COMPARE(textOf("composer"), QStringLiteral("чернетка"));
        QVERIFY(tap("room-general"));
        QTRY_COMPARE(textOf("composer"), QStringLiteral("ще не надіслано"));
        // The draft of the other room stays in the map while "general" is open.
        QCOMPARE(home()->draftMap().value("streams"), QStringLiteral("чернетка"));

        // The stored sign-in stays until the user signs out, which works
        // although the server refuses that too.
        QVERIFY(m_app->store->entries.contains(Session::kSessionKey));
        QVERIFY(tap("home-logout"));
        // The server still refuses requests at this point, so sign-out has to finish without its
        // consent, and is given 25 seconds for that.
        QTRY_VERIFY_WITH_TIMEOUT(shown("signInView"), 25000);
        QVERIFY(!session()->signedIn());
        QVERIFY(!m_app->store->entries.contains(Session::kSessionKey));
    }

    void videoAreaNeedsMoreThan510Pixels_data()
    {
        // One pixel decides: a chat pane of 510 has no video area and one of 511 has. The narrow
        // row uses 600, well above the limit, to show that height alone is not enough there.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("paneHeight");
        QTest::addColumn<bool>("videoArea");
        QTest::newRow("wide, 510") << 1000 << 510 << false;
        QTest::newRow("wide, 511") << 1000 << 511 << true;
        QTest::newRow("narrow, never") << 700 << 600 << false;
    }

    void videoAreaNeedsMoreThan510Pixels()
    {
        QFETCH(int, width);
        QFETCH(int, paneHeight);
        QFETCH(bool, videoArea);
        server();
        QVERIFY(open({width, 800}));
        const qreal overhead = 800 - item("chatPane")->height();
        QVERIFY(m_app->resize(width, int(paneHeight + overhead)));
        QCOMPARE(item("chatPane")->height(), qreal(paneHeight));
        QQuickItem *area = HomeApp::anyItem(item("chatPane"), "videoArea");
        QCOMPARE(area->isVisible(), videoArea);
        QVERIFY(area->height() <= 310);
    }

    void radioSheet()
    {
        server();
        QVERIFY(open({1000, 800}));
        // Made when first opened.
        QVERIFY(!m_app->window->findChild<QObject *>("radioSheet"));
        QVERIFY(tap("home-radio"));
        QObject *sheet = m_app->window->findChild<QObject *>("radioSheet");
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        // A height of 720 leaves 80 of the window's 800 free, so the tap at 30 below falls outside
        // the sheet and the drag starting at 200 falls on it.
        QCOMPARE(sheet->property("height").toReal(), 720.0);
        QVERIFY(shown("musicPanel"));

        // A tap above it closes it.
        QTest::mouseClick(m_app->window, Qt::LeftButton, {}, QPoint(500, 30));
        QTRY_VERIFY(!sheet->property("visible").toBool());

        // So does a drag downwards.
        QVERIFY(tap("home-radio"));
        // The pointer found earlier is used again, so the second opening must show the same sheet
        // object and not a new one.
        QTRY_VERIFY(sheet->property("opened").toBool());
        QPoint at(500, 200);
        QTest::mousePress(m_app->window, Qt::LeftButton, {}, at);
        // Twelve steps of 40 take the pointer from 200 down to 680, still inside the window.
        // Moving in steps with a pause lets the sheet follow it as a drag.
        for (int i = 0; i < 12; ++i) {
            at.ry() += 40;
            QTest::mouseMove(m_app->window, at, 10);
        }
        QTest::mouseRelease(m_app->window, Qt::LeftButton, {}, at);
        QTRY_VERIFY(!sheet->property("visible").toBool());
    }

    void withoutARoom_data()
    {
        QTest::addColumn<bool>("anyRoom");
        QTest::newRow("no rooms on the server") << false;
        QTest::newRow("a room without messages") << true;
    }

    void withoutARoom()
    {
        QFETCH(bool, anyRoom);
        // Builds the setup by hand because server() would add two rooms, and this test needs none
        // or a single empty one.
        m_app = std::make_unique<HomeApp>();
        m_app->server = std::make_unique<devserver::DevServer>();
        m_app->server->addUser("olena", "password-1234", QStringLiteral("Олена"));
        if (anyRoom)
            m_app->server->addRoom("quiet", QStringLiteral("Тиха"));
        QVERIFY(open({1000, 800}));

        // With no room to name, the title falls back to a fixed text.
        QCOMPARE(textOf("home-title"), anyRoom ? QStringLiteral("Тиха") : QStringLiteral("Quillmere"));
        QVERIFY(shown("chat-empty"));
        QVERIFY(!shown("messageList"));
        QCOMPARE(item("composer")->isEnabled(), anyRoom);
        // The send button stays enabled even without a room, so pressing it has to be harmless:
        // with nothing written, no post may go out.
        QVERIFY(item("send")->isEnabled());
        QVERIFY(tap("send"));
        QVERIFY(holdsFor([&] { return posts("quiet") == 0; }, 500ms));
    }
};

// Supplies main() and runs the private slots as tests, except for the setup, cleanup and data
// functions. The include after it is needed because a class with Q_OBJECT in a source file has its
// meta-object code generated into that .moc file.
QTEST_MAIN(TestHomePage)
#include "tst_homepage.moc"
