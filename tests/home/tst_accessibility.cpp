#include "FakeMediaRoom.h"
#include "HomeApp.h"
#include "ui/LoginPageState.h"

#include <QAccessible>
#include <QMetaEnum>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

namespace {

// Roles of what a user acts on: these must tell a screen reader what they are.
bool interactive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::Dial:
    case QAccessible::PageTab:
    case QAccessible::ListItem:
    case QAccessible::MenuItem:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Link:
        return true;
    default:
        return false;
    }
}

// What a screen reader announces as it opens (a dialog, a sheet): it must
// say what opened.
bool announced(QAccessible::Role role)
{
    return role == QAccessible::Dialog;
}

// A glyph of the icon font (private use area) is what an icon button's text
// holds; a screen reader can say nothing sensible for it.
bool named(const QString &name)
{
    return std::any_of(name.cbegin(), name.cend(),
                       [](QChar c) { return !c.isSpace() && c.category() != QChar::Other_PrivateUse; });
}

// Qt gives a password edit no name at all (QQuickAccessibleAttached::name()
// is empty while passwordEdit is set), so there the description must carry
// the field's label.
QString spokenName(QAccessibleInterface *node)
{
    if (node->role() == QAccessible::EditableText && node->state().passwordEdit)
        return node->text(QAccessible::Description);
    return node->text(QAccessible::Name);
}

// What is wrong with the name a control gives, or nothing. The name is the
// field's visible label, the button's or the tab's visible text, or (for an
// icon) what the control does.
QString nameFault(QAccessibleInterface *node)
{
    const QString name = spokenName(node);
    if (!named(name))
        return QStringLiteral("no name");
    QObject *object = node->object();
    if (!object)
        return {};
    const QString label = object->property("label").toString();
    if (!label.isEmpty() && !name.startsWith(label))
        return QStringLiteral("named \"%1\", not by its label").arg(name);
    const QString text = object->property("text").toString();
    if (node->role() != QAccessible::EditableText && named(text) && name != text)
        return QStringLiteral("named \"%1\", not by its text").arg(name);
    return {};
}

QString describe(QAccessibleInterface *node)
{
    const QString role = QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(node->role()));
    QObject *object = node->object();
    if (!object)
        return role;
    QString className = QString::fromLatin1(object->metaObject()->className());
    className = className.left(className.indexOf(QLatin1String("_QMLTYPE_")));
    QString text = object->property("text").toString();
    if (!named(text))
        text.clear();
    return QStringLiteral("%1 %2 \"%3\" text \"%4\"").arg(role, className, object->objectName(), text);
}

// Everything on screen in the window's accessibility tree, as a screen reader
// walks it; hidden parts (another arrangement's, a closed popup) are skipped.
void collectFaults(QAccessibleInterface *node, QStringList &faults)
{
    if (!node || !node->isValid() || node->state().invisible)
        return;
    if (interactive(node->role()) || announced(node->role())) {
        const QString fault = nameFault(node);
        if (!fault.isEmpty())
            faults.append(describe(node) + QStringLiteral(": ") + fault);
    }
    for (int i = 0; i < node->childCount(); ++i)
        collectFaults(node->child(i), faults);
}

} // namespace

// Every control a user can act on has a name for screen readers, on each
// screen, its dialogs and sheets, in each arrangement of the window.
class TestAccessibility : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    std::unique_ptr<HomeApp> m_app;
    // Each control without a fitting name, with the places where it was found.
    QMap<QString, QStringList> m_faults;

    bool open(int width)
    {
        m_app = std::make_unique<HomeApp>();
        m_app->server = std::make_unique<devserver::DevServer>();
        auto &s = *m_app->server;
        s.addRoom("general", QStringLiteral("Загальна"));
        s.addRoom("streams", QStringLiteral("Стріми"));
        s.addUser("olena", "password-1234", QStringLiteral("Олена"));
        const QString taras = s.addUser("taras", "password-1234", QStringLiteral("Тарас"));
        // More than a page, so "older messages" is offered too.
        for (int i = 1; i <= 101; ++i)
            s.postMessage("general", taras, QStringLiteral("m%1").arg(i));
        // The newest is a link, for the message menu's entries.
        s.postMessage("general", taras, kLinkMessage);
        s.setLiveKit({"wss://media.example.test", "devkey", "a-development-secret-of-32-bytes!"});
        if (!s.listen(m_tls.cert, m_tls.key))
            return false;
        return m_app->open(m_tls, QStringLiteral("olena"), {width, 800}, std::make_unique<FakeMediaEngine>());
    }

    // Walks what is on screen now; `where` names it in the failure.
    void walk(const QString &where)
    {
        // The offscreen platform has no screen reader to switch accessibility
        // on; controls made since the last call make their accessible parts
        // now. QAccessible::isActive() stays false there, so Qt names no
        // control from its text: what is checked is the name each declares.
        QAccessible::setActive(true);
        // Lists and layouts settle at the next frame.
        QSignalSpy frames(m_app->window, &QQuickWindow::frameSwapped);
        m_app->window->update();
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 10000);
        QStringList faults;
        collectFaults(QAccessible::queryAccessibleInterface(m_app->window), faults);
        for (const QString &fault : std::as_const(faults))
            m_faults[fault].append(where);
    }

    static QQuickItem *shownOfType(QQuickItem *root, const char *className)
    {
        if (!root->isVisible())
            return nullptr;
        if (root->inherits(className))
            return root;
        for (QQuickItem *child : root->childItems())
            if (auto found = shownOfType(child, className))
                return found;
        return nullptr;
    }

    QQuickItem *item(const char *name) const { return m_app->item(QString::fromLatin1(name)); }
    bool tap(const char *name)
    {
        QQuickItem *target = nullptr;
        (void)QTest::qWaitFor([&] { return (target = item(name)) != nullptr; }, 5000);
        if (target)
            m_app->click(target);
        return target != nullptr;
    }
    HomePageState *home() const { return m_app->home(); }
    Call *call() const { return m_app->state->call(); }
    bool idle() const { return QTest::qWaitFor([&] { return !home()->mediaBusy(); }, 10000); }

    static inline const QString kLinkMessage = QStringLiteral("https://example.com/mockup");

    QQuickItem *shownMessageBody(const QString &body) const
    {
        QQuickItem *list = item("messageList");
        if (!list)
            return nullptr;
        for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems())
            if (row->isVisible() && row->property("body").toString() == body)
                for (QQuickItem *child : row->findChildren<QQuickItem *>(QStringLiteral("message-body")))
                    return child;
        return nullptr;
    }

    // A message's menu, opened by a right click on its link.
    void messageMenu(const QString &where)
    {
        QQuickItem *body = nullptr;
        QTRY_VERIFY((body = shownMessageBody(kLinkMessage)) != nullptr);
        QTest::mouseClick(m_app->window, Qt::RightButton, {}, body->mapToScene({10, body->height() / 2}).toPoint());
        QTRY_VERIFY(item("message-copy-link"));
        walk(where + QStringLiteral(", message menu"));
        QTest::keyClick(m_app->window, Qt::Key_Escape);
        QTRY_VERIFY(!item("message-copy-text"));
    }

    // A room row's menu, opened by a right click, and what the row says of
    // its unread messages.
    void roomMenu(const QString &where)
    {
        if (!home()->wide())
            home()->setTab(0);
        // Posted once the room has been looked at: the first look reads
        // whatever is in a room already.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->session()->unread()->scanDone(), 10000);
        m_app->server->postMessage(QStringLiteral("streams"), m_app->server->userId(QStringLiteral("taras")),
                                   QStringLiteral("@olena глянь"));
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = item("room-streams")) != nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(QAccessible::queryAccessibleInterface(row)->text(QAccessible::Description),
                                  QStringLiteral("Непрочитаних: 1, згадок: 1"), 10000);
        QTest::mouseClick(m_app->window, Qt::RightButton, {}, row->mapToScene({20, row->height() / 2}).toPoint());
        QTRY_VERIFY(item("roomMenu-none"));
        walk(where + QStringLiteral(", room menu"));
        // Its choice is the room's setting.
        QVERIFY(tap("roomMenu-all"));
        QTRY_COMPARE(m_app->session()->unread()->level(QStringLiteral("streams")), UnreadTracker::Level::All);
        QTRY_VERIFY(!item("roomMenu-none"));
        home()->setTab(1);
    }

    // The chat scrolled up: the button back to the newest message, then the
    // pill once a message comes.
    void wayBackToNewest(const QString &where)
    {
        QQuickItem *list = nullptr;
        QTRY_VERIFY((list = item("messageList")) != nullptr);
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(item("latestButton"));
        walk(where + QStringLiteral(", scrolled up"));
        m_app->server->postMessage(QStringLiteral("general"), m_app->server->userId(QStringLiteral("taras")),
                                   QStringLiteral("ще одне"));
        QTRY_VERIFY_WITH_TIMEOUT(item("newMessagesPill"), 10000);
        walk(where + QStringLiteral(", new messages"));
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        QTRY_VERIFY(!item("newMessagesPill"));
    }

    // "Перейти до…" with rooms and people among its matches.
    void quickSwitcher(const QString &where)
    {
        QTest::keyClick(m_app->window, Qt::Key_K, Qt::ControlModifier);
        QObject *switcher = nullptr;
        QTRY_VERIFY((switcher = m_app->window->findChild<QObject *>(QStringLiteral("quickSwitcher"))) != nullptr);
        QTRY_VERIFY(switcher->property("opened").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(item(qPrintable("switch-person-" + m_app->server->userId(QStringLiteral("taras")))),
                                 10000);
        walk(where + QStringLiteral(", switcher"));
        QTest::keyClick(m_app->window, Qt::Key_Escape);
        QTRY_VERIFY(!switcher->property("visible").toBool());
    }

    void homeScreenAsShown(const QString &arrangement)
    {
        if (home()->wide()) {
            walk(arrangement);
            QQuickItem *tabs = shownOfType(m_app->window->contentItem(), "QQuickTabBar");
            if (tabs) {
                tabs->setProperty("currentIndex", 1);
                walk(arrangement + QStringLiteral(", participants"));
                tabs->setProperty("currentIndex", 0);
            }
            return;
        }
        for (int tab = 0; tab < 4; ++tab) {
            home()->setTab(tab);
            walk(arrangement + QStringLiteral(", destination %1").arg(tab));
        }
        home()->setTab(1);
    }

private slots:
    void initTestCase() { HomeApp::prepareStyle(); }
    void init() { m_faults.clear(); }
    void cleanup()
    {
        m_app.reset();
        QAccessible::setActive(false);
    }

    void everyControlIsNamed_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 700;
        QTest::newRow("wide") << 1000;
        QTest::newRow("extra-wide") << 1300;
    }

    void everyControlIsNamed()
    {
        QFETCH(int, width);
        QVERIFY(open(width));
        const QString arrangement = QString::fromLatin1(QTest::currentDataTag());
        QTRY_VERIFY_WITH_TIMEOUT(m_app->session()->hasOlder(), 10000);

        homeScreenAsShown(arrangement);
        messageMenu(arrangement);
        roomMenu(arrangement);
        wayBackToNewest(arrangement);
        quickSwitcher(arrangement);

        // The dialogs and sheets over it.
        home()->people();
        QTRY_VERIFY_WITH_TIMEOUT(item("people-list") != nullptr, 10000);
        walk(arrangement + QStringLiteral(", people dialog"));
        QObject *people = m_app->window->findChild<QObject *>(QStringLiteral("peopleDialog"));
        QMetaObject::invokeMethod(people, "close");
        QTRY_VERIFY(!people->property("visible").toBool());

        if (home()->wide() && !home()->extraWide()) {
            QVERIFY(tap("home-radio"));
            QObject *sheet = m_app->window->findChild<QObject *>(QStringLiteral("radioSheet"));
            QVERIFY(sheet);
            QTRY_VERIFY(sheet->property("opened").toBool());
            walk(arrangement + QStringLiteral(", radio sheet"));
            QMetaObject::invokeMethod(sheet, "close");
            QTRY_VERIFY(!sheet->property("visible").toBool());
        }

        // In a call, with its own controls.
        home()->joinSelected();
        QTRY_VERIFY_WITH_TIMEOUT(call()->connected(), 10000);
        QVERIFY(idle());
        homeScreenAsShown(arrangement + QStringLiteral(", in a call"));
        home()->toggleMicrophone();
        QTRY_VERIFY(call()->microphone());
        QVERIFY(idle());
        homeScreenAsShown(arrangement + QStringLiteral(", microphone on"));

        // The sign-in screen after signing out, in both of its modes.
        home()->leaveCall();
        QVERIFY(idle());
        home()->signOut();
        LoginPageState *form = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((form = m_app->window->findChild<LoginPageState *>()) != nullptr, 10000);
        walk(arrangement + QStringLiteral(", sign-in"));
        QVERIFY(tap("login-password-toggle"));
        QTRY_VERIFY(form->showPassword());
        QVERIFY(tap("login-server-edit"));
        QTRY_VERIFY(form->editServer());
        QVERIFY(tap("login-mode"));
        QTRY_VERIFY(form->registerMode());
        walk(arrangement + QStringLiteral(", registration"));

        // Test messages are cut short: the places go to the log.
        for (auto it = m_faults.cbegin(); it != m_faults.cend(); ++it)
            qWarning("%s, in: %s", qPrintable(it.key()), qPrintable(it.value().join(QStringLiteral("; "))));
        QVERIFY2(m_faults.isEmpty(), qPrintable(QStringLiteral("controls a screen reader cannot name:\n")
                                                + m_faults.keys().join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
