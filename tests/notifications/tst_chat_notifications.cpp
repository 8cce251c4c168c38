// The whole app's notifications against dbusmock's notification daemon on a
// private session bus (with-notification-bus.sh): which messages notify,
// what the bubble says, a click that opens the room, the window's title and
// its request for attention. A second account posts through the
// development server.

#include "HomeApp.h"
#include "MockNotificationDaemon.h"
#include "platform/notifications/DBusNotifier.h"
#include "ui/ChatAlerts.h"

#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuillmerePlugin)

using namespace notifybus;

class TestChatNotifications : public QObject {
    Q_OBJECT

    TestTls m_tls = TestTls::make();
    std::unique_ptr<MockNotificationDaemon> m_daemon;
    std::unique_ptr<HomeApp> m_app;
    QString m_olena, m_taras, m_direct;

    devserver::DevServer &server() { return *m_app->server; }
    UnreadTracker *unread() const { return m_app->session()->unread(); }
    ChatAlerts *alerts() const { return m_app->state->alerts(); }

    // Olena signed in, looking at "general"; the other rooms looked at.
    void open()
    {
        m_app = std::make_unique<HomeApp>();
        auto &s = m_app->seedTwoRooms(m_olena, m_taras);
        m_direct = s.directRoom(m_olena, m_taras);
        QVERIFY(s.listen(m_tls.cert, m_tls.key));
        QuillmereState::DeviceParts device;
        device.notifier = std::make_unique<DBusNotifier>(QDBusConnection::sessionBus());
        QVERIFY(m_app->open(m_tls, QStringLiteral("olena"), QSize(1000, 700), {}, std::move(device)));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->session()->eventsConnected() && unread()->scanDone(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->window->isActive(), 10000);
    }

    // Another window takes the focus, as when the user switches away.
    std::unique_ptr<QWindow> goAway()
    {
        auto other = std::make_unique<QWindow>();
        other->resize(100, 100);
        other->show();
        other->requestActivate();
        if (!QTest::qWaitFor([&] { return !m_app->window->isActive() && !alerts()->windowActive(); }, 10000))
            qWarning("the app's window stayed active");
        return other;
    }

    // Notifies the room posts in a direct chat bring while the window is
    // away: each one that reached the daemon, once this one has.
    QList<NotifyCall> notifiesUpTo(const QString &marker)
    {
        (void)QTest::qWaitFor([&] {
            const auto all = m_daemon->notifies();
            return !all.isEmpty() && all.last().body.endsWith(marker);
        }, 20000);
        return m_daemon->notifies();
    }

private slots:
    void initTestCase() { HomeApp::prepareStyle(); }
    void init()
    {
        m_daemon = std::make_unique<MockNotificationDaemon>();
        QVERIFY(m_daemon->waitUntilServing());
    }
    void cleanup()
    {
        m_app.reset();
        m_daemon.reset();
    }

    void mentionElsewhereNotifiesAndItsClickOpensTheRoom()
    {
        open();
        QSignalSpy attention(alerts(), &ChatAlerts::attentionWanted);
        server().postMessage("streams", m_taras, QStringLiteral("@olena глянь <b>це</b>"));
        QVERIFY(m_daemon->waitForNotifies(1));
        const NotifyCall bubble = m_daemon->notifies().first();
        QCOMPARE(bubble.appName, QStringLiteral("Quillmere"));
        QCOMPARE(bubble.summary, QStringLiteral("Стріми"));
        // dbusmock's service reads markup: the text is escaped for it.
        QCOMPARE(bubble.body, QStringLiteral("Тарас: @olena глянь &lt;b&gt;це&lt;/b&gt;"));
        QTRY_COMPARE(m_app->window->title(), QStringLiteral("(1) Quillmere"));
        // The window is active and shows another room: no flashing.
        QCOMPARE(attention.size(), 0);

        // More of that room within moments updates the same bubble.
        server().postMessage("streams", m_taras, QStringLiteral("Олена, ти тут?"));
        QVERIFY(m_daemon->waitForNotifies(2));
        QVERIFY(m_daemon->notifies().last().replacesId != 0);
        QTRY_COMPARE(m_app->window->title(), QStringLiteral("(2) Quillmere"));

        // The click: the window comes up with the room.
        QVERIFY(m_daemon->emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                                     {QVariant::fromValue(m_daemon->notifies().last().replacesId),
                                      QStringLiteral("default")}));
        QTRY_COMPARE(m_app->session()->roomIdText(), QStringLiteral("streams"));
        // Shown at the bottom of an active window: read, the bubble taken down.
        QTRY_COMPARE_WITH_TIMEOUT(unread()->counts("streams").unread, 0, 10000);
        QTRY_COMPARE(m_app->window->title(), QStringLiteral("Quillmere"));

        // A bubble of a room the user then reads without it is taken down.
        server().postMessage("general", m_taras, QStringLiteral("@olena а тут?"));
        QVERIFY(m_daemon->waitForNotifies(3));
        QCOMPARE(m_daemon->notifies().last().summary, QStringLiteral("Загальна"));
        QVERIFY(m_daemon->calls(QStringLiteral("CloseNotification")).isEmpty());
        m_app->home()->openRoom(QStringLiteral("general"));
        QTRY_COMPARE_WITH_TIMEOUT(m_daemon->calls(QStringLiteral("CloseNotification")).size(), 1, 10000);
    }

    void whatNotifies_data()
    {
        QTest::addColumn<QString>("room");
        QTest::addColumn<QString>("level"); // the room's setting, "" for its default
        QTest::addColumn<bool>("own");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("notifies");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain message, group room") << "streams" << "" << false << "привіт усім" << false << "";
        QTest::newRow("mention, group room") << "streams" << "" << false << "@olena привіт" << true << "Стріми";
        QTest::newRow("mention in the room on screen, window away")
            << "general" << "" << false << "Олена!" << true << "Загальна";
        QTest::newRow("own mention") << "streams" << "" << true << "@olena це я" << false << "";
        QTest::newRow("all messages") << "streams" << "all" << false << "просто так" << true << "Стріми";
        QTest::newRow("no notifications") << "streams" << "none" << false << "@olena мовчки" << false << "";
        QTest::newRow("direct chat: the sender's name") << "direct" << "" << false << "просто так" << true << "Тарас";
        QTest::newRow("direct chat set to mentions: still every message")
            << "direct" << "mentions" << false << "ще раз" << true << "Тарас";
    }
    void whatNotifies()
    {
        QFETCH(QString, room);
        QFETCH(QString, level);
        QFETCH(bool, own);
        QFETCH(QString, body);
        QFETCH(bool, notifies);
        QFETCH(QString, title);
        open();
        if (room == QLatin1String("direct"))
            room = m_direct;
        if (!level.isEmpty())
            m_app->home()->setRoomLevel(room, level);
        auto away = goAway();
        QSignalSpy attention(alerts(), &ChatAlerts::attentionWanted);
        server().postMessage(room, own ? m_olena : m_taras, body);
        // A direct message that always notifies comes after it: once it is in,
        // whatever the first one did has been done.
        const QString marker = room == m_direct ? body : QStringLiteral("маркер");
        if (room != m_direct)
            server().postMessage(m_direct, m_taras, marker);
        const QList<NotifyCall> calls = notifiesUpTo(marker);
        QList<NotifyCall> ofRoom;
        for (const NotifyCall &c : calls)
            if (c.body.endsWith(body))
                ofRoom.append(c);
        QCOMPARE(ofRoom.size(), notifies ? 1 : 0);
        if (notifies) {
            QCOMPARE(ofRoom.first().summary, title);
            QCOMPARE(ofRoom.first().body, (own ? QStringLiteral("Олена: ") : QStringLiteral("Тарас: ")) + body);
            QVERIFY(!attention.isEmpty());
        }
        // Unread counts whatever the setting.
        if (!own)
            QTRY_VERIFY(unread()->counts(room).unread > 0);
    }

    void longTextIsCutInTheBubble()
    {
        open();
        const QString text = QString(250, QChar(u'я'));
        server().postMessage(m_direct, m_taras, text);
        QVERIFY(m_daemon->waitForNotifies(1));
        QCOMPARE(m_daemon->notifies().first().body,
                 QStringLiteral("Тарас: ") + QString(200, QChar(u'я')) + QChar(0x2026));
    }
};

QTEST_MAIN(TestChatNotifications)
#include "tst_chat_notifications.moc"
