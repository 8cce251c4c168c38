/*
 * Drives the sign-in form in its real window with synthetic clicks and keys, and checks its texts,
 * focus order, layout, busy state and error display. open() builds a new store, state, engine and
 * window and waits for the form; tests then act on items found by objectName or directly on
 * m_form. Connection failures come from a port nobody listens on, timeouts from a scripted server
 * that never answers. The raw pointers to store, window and form are borrowed and end with the
 * state and engine, which cleanup() destroys after each test.
 */
#include "session/Session.h"
#include "ui/LoginPageState.h"
#include "ui/QuillmereState.h"

#include "FakeCredentialStore.h"
#include "HoldsFor.h"
#include "ScriptedHttpsServer.h"
#include "TestTls.h"

#include <QAccessible>
#include <QDir>
#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTcpServer>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

using namespace std::chrono_literals;

namespace {

// Compared whole with what the form shows, so a change to the application's wording has to be
// repeated here.
const QString kConnectionText = QStringLiteral("Не вдалося підключитися. Перевір адресу сервера та інтернет-з’єднання.");
const QString kTimeoutText = QStringLiteral("Сервер довго не відповідає. Спробуй ще раз.");
const QString kPassword = QStringLiteral("correct horse battery");

// TextInput.echoMode values.
constexpr int kNormalEcho = 0;
constexpr int kPasswordEcho = 2;

// Listens on a free port only to learn its number. The probe closes on return, so connecting to
// the address is refused at once instead of running into a timeout.
QString closedPortAddress()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("https://localhost:%1").arg(probe.serverPort());
}

} // namespace

// The sign-in screen as the application shows it: the root view with an
// empty (or failing) stored sign-in, on the offscreen platform.
class TestLoginPage : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    FakeCredentialStore *m_store = nullptr;
    std::unique_ptr<QuillmereState> m_state;
    // Declared after m_state, so the engine and its QML objects are also destroyed first when the
    // test object itself goes away.
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
    LoginPageState *m_form = nullptr;

    // Returns false when loading, activation or the wait for the form fails, so callers wrap it in
    // QVERIFY. A non-empty storedServer seeds a saved sign-in, which makes the state try a restore
    // first. To open twice in one test, call cleanup() in between: assigning m_state would
    // otherwise destroy the old state under a live engine.
    bool open(const QString &storedServer = {}, QSize size = {400, 800})
    {
        auto store = std::make_unique<FakeCredentialStore>();
        m_store = store.get();
        if (!storedServer.isEmpty())
            m_store->entries.insert(QStringLiteral("session"),
                                    QStringLiteral("{\"server\":\"%1\",\"token\":\"t0\"}").arg(storedServer));
        // The one-second limit lets a hanging server produce the timeout text well within the five
        // seconds that busyFormIgnoresInput waits for it.
        m_state = std::make_unique<QuillmereState>(std::move(store), ApiOptions{1s, {m_tls.ca}});
        QuillmereState::setInstance(m_state.get());

        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        m_engine->load(QUrl(QStringLiteral("qrc:/Quillmere/qml/Quillmere.qml")));
        if (m_engine->rootObjects().isEmpty())
            return false;
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        m_window->resize(size);
        // Synthetic keys go to the window's focused item, and hasActiveFocus is true only in an
        // active window, so open() does not go on without activation.
        m_window->requestActivate();
        if (!QTest::qWaitForWindowActive(m_window))
            return false;
        // The root view shows the sign-in screen once the stored sign-in has been tried.
        return QTest::qWaitFor([&] { return (m_form = m_window->findChild<LoginPageState *>()) != nullptr; }, 5000);
    }

    // Items inside QML layouts have no QObject parent, so walk the item tree.
    static QQuickItem *findItem(QQuickItem *root, const QString &name)
    {
        // Depth first, the parent before its children, so the first match wins when a name occurs
        // twice. Hidden items are found too.
        if (root->objectName() == name)
            return root;
        for (QQuickItem *child : root->childItems()) {
            if (auto found = findItem(child, name))
                return found;
        }
        return nullptr;
    }

    // A missing name aborts the whole run through qFatal, so callers use the result without a null
    // check. This fits items that must exist even while hidden.
    QQuickItem *item(const char *name) const
    {
        auto found = findItem(m_window->contentItem(), QString::fromLatin1(name));
        if (!found)
            qFatal("no item %s", name);
        return found;
    }

    static QString textOf(QQuickItem *item) { return item->property("text").toString(); }
    static QString noteOf(QQuickItem *field)
    {
        // A missing note and a hidden one both give an empty string, so tests express "no note
        // shown" by comparing with an empty text.
        auto note = findItem(field, QStringLiteral("note"));
        return note && note->isVisible() ? textOf(note) : QString();
    }

    void click(QQuickItem *target)
    {
        // Sends a real mouse event to the middle of the item in window coordinates. It therefore
        // has to lie inside the window, and a disabled control does not react as it would to a
        // direct signal call.
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centre);
    }

    // Tabs to the control and returns the tooltip that appears. (The offscreen
    // platform turns hover off.) Attached tooltips share one instance, owned
    // by the engine.
    QString toolTipOf(QQuickItem *target)
    {
        // The Tab reason matters: Qt Quick Controls treat focus gained by keyboard as visual
        // focus, unlike focus set from code without a reason. The target keeps the focus
        // afterwards, which later key events will follow.
        target->forceActiveFocus(Qt::TabFocusReason);
        QObject *shown = nullptr;
        (void)QTest::qWaitFor([&] {
            // Searches from the engine because the shared tooltip is not part of the window's item
            // tree. The result is empty if none becomes visible within three seconds.
            for (QObject *tip : m_engine->findChildren<QObject *>()) {
                if (tip->inherits("QQuickToolTip") && tip->property("visible").toBool())
                    shown = tip;
            }
            return shown != nullptr;
        }, 3000);
        return shown ? shown->property("text").toString() : QString();
    }

    // QTest has no keyClicks for windows; Cyrillic needs the text of each key.
    void type(const QString &text)
    {
        // Sends one UTF-16 unit per event, which is a whole character for the Latin and Cyrillic
        // texts used here. The text lands in whichever item has the focus and replaces a
        // selection.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, m_window, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    void enter() { QTest::keyClick(m_window, Qt::Key_Return); }

    static QRectF sceneRect(QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

private slots:
    void initTestCase()
    {
        // The style has to be chosen before any QML that uses Qt Quick Controls is loaded, so it
        // is set once here, ahead of the first open().
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QFontDatabase::addApplicationFont(QStringLiteral(":/Quillmere/fonts/MaterialIcons-Regular.ttf"));
    }

    void cleanup()
    {
        // The engine goes before the state, so no QML object is left bound to a state that has
        // been destroyed.
        m_engine.reset();
        m_state.reset();
        m_window = nullptr;
        m_form = nullptr;
    }

    void textsInBothModes_data()
    {
        QTest::addColumn<bool>("registration");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("submit");
        QTest::addColumn<QString>("modeSwitch");
        QTest::addColumn<QString>("passwordNote");

        // An empty passwordNote means that no visible note is expected, which is what noteOf
        // reports as an empty string.
        QTest::newRow("sign-in") << false << "Твоя команда. Твій сервер." << "Увійти" << "Реєстрація за запрошенням" << "";
        QTest::newRow("registration") << true << "Створити свій акаунт" << "Створити акаунт" << "Уже є акаунт"
                                      << "Від 12 символів";
    }

    void textsInBothModes()
    {
        QFETCH(bool, registration);
        QFETCH(QString, subtitle);
        QFETCH(QString, submit);
        QFETCH(QString, modeSwitch);
        QFETCH(QString, passwordNote);
        QVERIFY(open());

        // A new form starts in sign-in mode, so a single click reaches registration.
        if (registration)
            click(item("login-mode"));
        QCOMPARE(m_form->registerMode(), registration);

        QCOMPARE(textOf(item("login-title")), QStringLiteral("Quillmere"));
        QCOMPARE(textOf(item("login-subtitle")), subtitle);
        QCOMPARE(textOf(item("login-submit")), submit);
        QCOMPARE(textOf(item("login-mode")), modeSwitch);
        // The text property stays the same however the label is drawn, so a style that capitalises
        // button labels would only be noticed through the font.
        for (const char *button : {"login-submit", "login-mode"})
            QCOMPARE(item(button)->property("font").value<QFont>().capitalization(), QFont::MixedCase);

        QCOMPARE(textOf(item("login-server-text")), QStringLiteral(QUILLMERE_DEFAULT_SERVER));
        QCOMPARE(toolTipOf(item("login-server-edit")), QStringLiteral("Змінити сервер"));
        QVERIFY(!item("login-server")->isVisible());

        QCOMPARE(item("login-name")->property("label").toString(), QStringLiteral("Логін"));
        QCOMPARE(item("login-password")->property("label").toString(), QStringLiteral("Пароль"));
        QCOMPARE(noteOf(item("login-password")), passwordNote);

        // Both fields exist in either mode and are only hidden for sign-in; if they were left out
        // of the item tree, item() would abort here.
        auto displayName = item("login-display-name");
        auto invite = item("login-invite");
        QCOMPARE(displayName->isVisible(), registration);
        QCOMPARE(invite->isVisible(), registration);
        QCOMPARE(displayName->property("label").toString(), QStringLiteral("Ім’я в чаті · необов’язково"));
        QCOMPARE(invite->property("label").toString(), QStringLiteral("Код запрошення"));
        QCOMPARE(noteOf(invite), registration ? QStringLiteral("Код надає власник сервера") : QString());

        // The password shows and hides; the invitation code never shows.
        auto password = item("login-password");
        auto eye = item("login-password-toggle");
        QCOMPARE(password->property("echoMode").toInt(), kPasswordEcho);
        QCOMPARE(toolTipOf(eye), QStringLiteral("Показати пароль"));
        click(eye);
        QCOMPARE(password->property("echoMode").toInt(), kNormalEcho);
        QCOMPARE(toolTipOf(eye), QStringLiteral("Приховати пароль"));
        QCOMPARE(invite->property("echoMode").toInt(), kPasswordEcho);

        // The row becomes the address field for good.
        click(item("login-server-edit"));
        QVERIFY(!item("login-server-row")->isVisible());
        auto server = item("login-server");
        QVERIFY(server->isVisible());
        QVERIFY(server->hasActiveFocus());
        QCOMPARE(server->property("label").toString(), QStringLiteral("HTTPS-адреса сервера"));
        QCOMPARE(textOf(server), QStringLiteral(QUILLMERE_DEFAULT_SERVER));
        // Switching modes must not fold the address field back into the row.
        click(item("login-mode"));
        QVERIFY(server->isVisible());
    }

    void enterMovesThenSubmits_data()
    {
        QTest::addColumn<bool>("registration");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QString>("submitText");

        QTest::newRow("sign-in") << false << QStringList{"login-server", "login-name", "login-password"} << "Увійти";
        QTest::newRow("registration")
            << true << QStringList{"login-server", "login-name", "login-display-name", "login-password", "login-invite"}
            << "Створити акаунт";
    }

    // Enter walks the fields in order; only the last one submits.
    void enterMovesThenSubmits()
    {
        QFETCH(bool, registration);
        QFETCH(QStringList, order);
        QFETCH(QString, submitText);
        QVERIFY(open());
        if (registration)
            click(item("login-mode"));

        click(item("login-server-edit"));
        // The address field opens filled with the default server, so its text is selected and the
        // first typed character replaces it.
        QTest::keySequence(m_window, QKeySequence::SelectAll);
        // The address is made once and kept in the table, so the text typed and the text compared
        // are the same port.
        const QHash<QString, QString> input{
            {"login-server", closedPortAddress()},
            {"login-name", "olena"},
            {"login-display-name", "Олена"},
            {"login-password", kPassword},
            {"login-invite", "INVITE-1"},
        };
        for (const QString &name : order) {
            auto field = item(name.toLatin1().constData());
            // Apart from the first field, which the edit click focused, the focus can only have
            // come from Enter in the previous one.
            QVERIFY2(field->hasActiveFocus(), qPrintable(name));
            type(input.value(name));
            QCOMPARE(textOf(field), input.value(name));
            // Checked before each Enter: no error and no running request show that the earlier
            // ones only moved the focus.
            QVERIFY(m_form->errorLine().isEmpty());
            QVERIFY(!m_form->busy());
            enter();
        }
        // Had the password field submitted in registration mode, the empty
        // invitation code would have been refused; the last Enter submits.
        QTRY_COMPARE(textOf(item("login-error-text")), kConnectionText);
        // The failed attempt has to leave the form ready for another try: the button back to its
        // normal text and enabled, the password still filled in.
        QCOMPARE(textOf(item("login-submit")), submitText);
        QVERIFY(item("login-submit")->isEnabled());
        QCOMPARE(textOf(item("login-password")), kPassword);
    }

    // Tab visits the form's controls top to bottom.
    void tabOrder()
    {
        QVERIFY(open());
        // Registration mode shows the two extra fields, so the longer Tab chain is covered.
        m_form->toggleMode();
        item("login-server-edit")->forceActiveFocus(Qt::TabFocusReason);
        QStringList visited{m_window->activeFocusItem()->objectName()};
        // The starting control plus seven Tabs gives the eight names compared below.
        for (int i = 0; i < 7; ++i) {
            QTest::keyClick(m_window, Qt::Key_Tab);
            visited << m_window->activeFocusItem()->objectName();
        }
        QCOMPARE(visited, (QStringList{"login-server-edit", "login-name", "login-display-name", "login-password",
                                       "login-password-toggle", "login-invite", "login-submit", "login-mode"}));
    }

    void busyFormIgnoresInput()
    {
        ScriptedHttpsServer server(m_tls);
        server.setHandler([](const ScriptedHttpsServer::Request &) {
            ScriptedHttpsServer::Response response;
            // The request is received but stays unanswered, so the form remains busy until the
            // client's own time limit ends it.
            response.hang = true;
            return response;
        });
        QVERIFY(open());
        m_form->changeServer();
        m_form->setServer(server.baseUrl());
        m_form->setUsername(QStringLiteral("olena"));
        m_form->setPassword(kPassword);
        item("login-password")->forceActiveFocus();

        enter();
        // Checked without a retry, so the form has to become busy while handling the key press,
        // not when the request goes out. Otherwise a quick second Enter could submit again.
        QVERIFY(m_form->busy());
        auto submit = item("login-submit");
        QCOMPARE(textOf(submit), QStringLiteral("З’єднання…"));
        for (const char *name : {"login-submit", "login-mode", "login-server", "login-name", "login-password"})
            QVERIFY2(!item(name)->isEnabled(), name);

        enter();
        click(submit);
        // The request reaches the server through the event loop, so its arrival is awaited first;
        // only then can the next check show that the count stays at one.
        QTRY_COMPARE(server.requests().size(), 1);
        // Neither the second Enter nor the click sends another request.
        QVERIFY(holdsFor([&] { return server.requests().size() == 1; }, 500ms));

        // Once the request times out, the button text and the controls disabled above have to come
        // back.
        QTRY_COMPARE_WITH_TIMEOUT(textOf(item("login-error-text")), kTimeoutText, 5000);
        QCOMPARE(textOf(submit), QStringLiteral("Увійти"));
        for (const char *name : {"login-submit", "login-mode", "login-server", "login-name", "login-password"})
            QVERIFY2(item(name)->isEnabled(), name);
    }

    void nameFieldsLayout_data()
    {
        QTest::addColumn<bool>("registration");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sideBySide");
        QTest::addColumn<int>("columnWidth");

        // The widths 479 and 480 sit on either side of the switch to two columns. The expected
        // column is the window less 40, but at most 440: 479 gives 439, 400 gives 360, and 1200
        // stays at 440.
        QTest::newRow("registration, 479") << true << 479 << false << 439;
        QTest::newRow("registration, 480") << true << 480 << true << 440;
        QTest::newRow("registration, 1200") << true << 1200 << true << 440;
        QTest::newRow("registration, 400") << true << 400 << false << 360;
        // Wide enough for two columns, but sign-in has no display name, so the name field takes
        // the full width.
        QTest::newRow("sign-in, 1200") << false << 1200 << false << 440;
    }

    void nameFieldsLayout()
    {
        QFETCH(bool, registration);
        QFETCH(int, width);
        QFETCH(bool, sideBySide);
        QFETCH(int, columnWidth);
        QVERIFY(open({}, {width, 800}));
        if (registration)
            m_form->toggleMode();
        // A resize may reach the window only after some events, and Qt Quick layouts place their
        // items during polish. Geometry read before both steps could still belong to the old size.
        QTRY_COMPARE(m_window->width(), width);
        QVERIFY(QQuickTest::qWaitForPolish(m_window));

        auto name = item("login-name");
        auto displayName = item("login-display-name");
        auto password = item("login-password");
        // The column: at most 440 wide, centred, fields stretched to it.
        QCOMPARE(sceneRect(password).width(), qreal(columnWidth));
        // Equal margins on both sides: (1200 - 440) / 2 = 380 for the widest window, (479 - 439) /
        // 2 = 20 for the narrow one.
        QCOMPARE(sceneRect(password).x(), qreal(width - columnWidth) / 2);
        QCOMPARE(sceneRect(name).x(), sceneRect(password).x());

        const QRectF n = sceneRect(name);
        // Side by side, two equal fields and a gap of 12 fill the column exactly: in 440 each is
        // (440 - 12) / 2 = 214 wide.
        if (sideBySide) {
            const QRectF d = sceneRect(displayName);
            QCOMPARE(d.y(), n.y());
            QCOMPARE(d.width(), n.width());
            QCOMPARE(d.x() - n.right(), 12.0);
            QCOMPARE(d.right(), sceneRect(password).right());
        } else {
            QCOMPARE(n.width(), qreal(columnWidth));
            // In sign-in mode the display name is hidden, so its position means nothing and is not
            // checked.
            if (registration) {
                const QRectF d = sceneRect(displayName);
                QCOMPARE(d.x(), n.x());
                QCOMPARE(d.width(), n.width());
                QVERIFY(d.y() > n.bottom());
                QVERIFY(sceneRect(password).y() > d.bottom());
            }
        }
    }

    // A failed start-up restore shows on the form, as plain text, and stays
    // through mode switches; the screen's own failure replaces it.
    void restoreFailureOnTheForm()
    {
        // The saved sign-in points at a closed port, so the restore fails with the connection text
        // and the form opens with that reason.
        QVERIFY(open(closedPortAddress()));
        auto line = item("login-error-text");
        const QString restoreText = QStringLiteral("Не вдалося відновити вхід. ") + kConnectionText;
        QTRY_COMPARE(textOf(line), restoreText);
        QVERIFY(line->isVisible());
        // The line can carry a message sent by a server, so it must not be interpreted as markup.
        QCOMPARE(line->property("textFormat").toInt(), int(Qt::PlainText));
        // Screen readers get it as an alert carrying the text.
        QAccessibleInterface *alert = QAccessible::queryAccessibleInterface(item("login-error"));
        QVERIFY(alert);
        QCOMPARE(alert->role(), QAccessible::AlertMessage);
        QCOMPARE(alert->text(QAccessible::Name), restoreText);

        click(item("login-mode"));
        QCOMPARE(textOf(line), restoreText);
        click(item("login-mode"));
        QCOMPARE(textOf(line), restoreText);
    }

    // The application's own notice (a credential store's failure, say)
    // shows outside text as plain text like every other text.
    void appNoticeIsPlainText()
    {
        QVERIFY(open());
        const QString markup = QStringLiteral("<img src=\"https://example.invalid/x.png\"><b>bold</b>");
        // Raises the signal directly, so the notice is tested without having to provoke a real
        // failure.
        emit m_state->notice(markup);
        QObject *notice = nullptr;
        for (QObject *candidate : m_window->findChildren<QObject *>(QStringLiteral("notice")))
            notice = candidate;
        QVERIFY(notice);
        QTRY_VERIFY(notice->property("visible").toBool());
        auto content = notice->property("contentItem").value<QQuickItem *>();
        QVERIFY(content);
        QCOMPARE(textOf(content), markup);
        // The text property returns the same string in any format, so the comparison above cannot
        // tell whether the tags are rendered; this check does.
        QCOMPARE(content->property("textFormat").toInt(), int(Qt::PlainText));
    }

    // Renders the screen for a person to look at; runs only when asked:
    // QUILLMERE_SHOTS=<dir> QT_QPA_PLATFORM=xcb xvfb-run -a tst_loginpage screenshots
    void screenshots()
    {
        const QString dir = qEnvironmentVariable("QUILLMERE_SHOTS");
        if (dir.isEmpty())
            QSKIP("set QUILLMERE_SHOTS to a folder to render the screen");
        QDir().mkpath(dir);

        // A QVERIFY that fails in here returns from the lambda only: the test is marked as failed,
        // but the remaining pictures are still taken.
        const auto shoot = [&](const QString &name) {
            QTest::qWait(300); // label and ripple animations
            QVERIFY(m_window->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
        };
        for (const QSize size : {QSize(400, 800), QSize(1200, 800)}) {
            const QString tag = QString::number(size.width());
            QVERIFY(open({}, size));
            shoot(QStringLiteral("signin-") + tag);

            click(item("login-mode"));
            click(item("login-server-edit"));
            click(item("login-name"));
            type(QStringLiteral("ол"));
            click(item("login-password"));
            type(QStringLiteral("short"));
            click(item("login-password-toggle"));
            shoot(QStringLiteral("register-editing-") + tag);

            // The setters replace what was typed above, where more typing would only add to it.
            m_form->setUsername(QStringLiteral("olena"));
            m_form->setServer(closedPortAddress());
            click(item("login-submit"));
            m_form->setPassword(kPassword);
            m_form->setInviteCode(QStringLiteral("INVITE-1"));
            click(item("login-submit"));
            QTRY_VERIFY(!m_form->errorLine().isEmpty());
            shoot(QStringLiteral("register-failed-") + tag);
            // Qt Test calls cleanup() by itself only after the whole function, so it is called by
            // hand before each new open().
            cleanup();
        }
        QVERIFY(open(closedPortAddress(), {400, 560}));
        QTRY_VERIFY(!m_form->errorLine().isEmpty());
        shoot(QStringLiteral("signin-restore-failed-short"));
        cleanup();

        // Too short for the form: the field taking the keyboard scrolls into view.
        QVERIFY(open({}, {400, 480}));
        m_form->toggleMode();
        QVERIFY(QQuickTest::qWaitForPolish(m_window));
        item("login-invite")->forceActiveFocus();
        shoot(QStringLiteral("register-short-scrolled"));
        cleanup();

        ScriptedHttpsServer server(m_tls);
        server.setHandler([](const ScriptedHttpsServer::Request &) {
            ScriptedHttpsServer::Response response;
            response.hang = true;
            return response;
        });
        QVERIFY(open({}, {400, 800}));
        m_form->changeServer();
        m_form->setServer(server.baseUrl());
        m_form->setUsername(QStringLiteral("olena"));
        m_form->setPassword(kPassword);
        m_form->submit();
        // shoot() waits 300 ms, well under the one-second request limit, so the picture shows the
        // form while it is still busy.
        shoot(QStringLiteral("signin-busy"));
    }
};

QTEST_MAIN(TestLoginPage)
#include "tst_loginpage.moc"
