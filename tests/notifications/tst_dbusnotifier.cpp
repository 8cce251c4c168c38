// DBusNotifier against a notification service on a private session bus
// (with-notification-bus.sh): dbusmock's notification daemon, which records
// every call and emits the service's signals when told to, so clicks and
// dismissals happen on cue. The bus also has a service file for the name
// whose program only records that it was started: nothing here may start it.

#include "platform/notifications/DBusNotifier.h"
#include "platform/notifications/DesktopNotifier.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "MockNotificationDaemon.h"

using namespace notifybus;

class TestDBusNotifier : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run through with-notification-bus.sh");
        QVERIFY(!serviceOwned());
        QGuiApplication::setDesktopFileName(QStringLiteral("quillmere.desktop"));
    }

    void cleanupTestCase()
    {
        QVERIFY2(!QFile::exists(qEnvironmentVariable("QUILLMERE_NOTIFICATION_STARTS")),
                 "the bus was made to start the notification service");
    }

    void notifyCarriesTheTextAsPlainText_data()
    {
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("shownBody");

        const QString markup = QStringLiteral("<b>Привіт</b> & \"ти\" <a href=\"x\">тут</a>");
        // dbusmock's own list: body-markup among others.
        QTest::newRow("service with markup") << QString() << QStringLiteral("Оля <i>")
                                            << markup
                                            << QStringLiteral("&lt;b&gt;Привіт&lt;/b&gt; &amp; &quot;ти&quot; "
                                                              "&lt;a href=&quot;x&quot;&gt;тут&lt;/a&gt;");
        QTest::newRow("service without markup") << QStringLiteral("body actions") << QStringLiteral("Оля <i>")
                                               << markup << markup;
        QTest::newRow("a NUL does not cut the text off")
            << QStringLiteral("body") << QStringLiteral("Оля") << QStringLiteral("до") + QChar(u'\0') + QStringLiteral("після")
            << QStringLiteral("допісля");
    }

    void notifyCarriesTheTextAsPlainText()
    {
        QFETCH(QString, capabilities);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, shownBody);

        MockNotificationDaemon daemon(capabilities);
        QVERIFY(daemon.waitUntilServing());
        DBusNotifier notifier(QDBusConnection::sessionBus());
        notifier.show(QStringLiteral("room-1"), title, body);

        QVERIFY(daemon.waitForNotifies(1));
        const NotifyCall call = daemon.notifies().constFirst();
        QCOMPARE(call.appName, QStringLiteral("Quillmere"));
        QCOMPARE(call.replacesId, 0u);
        QCOMPARE(call.icon, QString());
        QCOMPARE(call.summary, title);
        QCOMPARE(call.body, shownBody);
        QCOMPARE(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Відкрити")}));
        QCOMPARE(call.hints.value(QStringLiteral("category")).toString(), QStringLiteral("im.received"));
        QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("quillmere"));
        QCOMPARE(call.timeout, -1);
    }

    // One bubble per key: a key's next text replaces its bubble, also when
    // it comes before the service answered with the bubble's id.
    void aKeyKeepsOneBubble()
    {
        MockNotificationDaemon daemon;
        QVERIFY(daemon.waitUntilServing());
        DBusNotifier notifier(QDBusConnection::sessionBus());
        // Shown as soon as it knows how, not before the capabilities came.
        QVERIFY(QTest::qWaitFor([&] { return !daemon.calls(QStringLiteral("GetCapabilities")).isEmpty(); }, 10000));
        QVERIFY(settle());

        notifier.show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("1"));
        notifier.show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("2"));
        notifier.show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("3"));
        QVERIFY(daemon.waitForNotifies(2));
        notifier.show(QStringLiteral("room-b"), QStringLiteral("B"), QStringLiteral("1"));
        QVERIFY(daemon.waitForNotifies(3));
        notifier.show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("4"));
        QVERIFY(daemon.waitForNotifies(4));

        const QList<NotifyCall> calls = daemon.notifies();
        QCOMPARE(calls.size(), 4);
        // Texts that came while an answer was awaited: only the latest goes.
        QCOMPARE(calls[0].body, QStringLiteral("1"));
        QCOMPARE(calls[0].replacesId, 0u);
        QCOMPARE(calls[1].body, QStringLiteral("3"));
        QCOMPARE(calls[1].replacesId, 1u);
        QCOMPARE(calls[2].summary, QStringLiteral("B"));
        QCOMPARE(calls[2].replacesId, 0u);
        QCOMPARE(calls[3].body, QStringLiteral("4"));
        QCOMPARE(calls[3].replacesId, 1u);
    }

    void aClickActivatesTheKey_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("on the bubble") << QStringLiteral("default");
        QTest::newRow("reported by its label") << QStringLiteral("Відкрити");
    }

    void aClickActivatesTheKey()
    {
        QFETCH(QString, action);
        qunsetenv("XDG_ACTIVATION_TOKEN");
        MockNotificationDaemon daemon;
        QVERIFY(daemon.waitUntilServing());
        DBusNotifier notifier(QDBusConnection::sessionBus());
        QStringList activated;
        QByteArray tokenWhenActivated;
        connect(&notifier, &Notifier::activated, this, [&](const QString &key) {
            activated.append(key);
            tokenWhenActivated = qgetenv("XDG_ACTIVATION_TOKEN");
        });
        notifier.show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("1"));
        QVERIFY(daemon.waitForNotifies(1));
        notifier.show(QStringLiteral("room-b"), QStringLiteral("B"), QStringLiteral("1"));
        QVERIFY(daemon.waitForNotifies(2));
        QVERIFY(settle());

        QVERIFY(daemon.emitSignal(QStringLiteral("ActivationToken"), QStringLiteral("us"),
                                  {2u, QStringLiteral("token-2")}));
        QVERIFY(daemon.emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {2u, action}));
        QCOMPARE(activated, QStringList{QStringLiteral("room-b")});
        QCOMPARE(tokenWhenActivated, QByteArray("token-2"));
    }

    // Signals that are not a click on one of ours are let pass.
    void otherSignalsActivateNothing()
    {
        MockNotificationDaemon daemon;
        QVERIFY(daemon.waitUntilServing());
        DBusNotifier notifier(QDBusConnection::sessionBus());
        QSignalSpy activated(&notifier, &Notifier::activated);
        notifier.show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("1"));
        QVERIFY(daemon.waitForNotifies(1));
        QVERIFY(settle());

        // Another application's bubble, and an action we never offered.
        QVERIFY(daemon.emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {77u, QStringLiteral("default")}));
        QVERIFY(daemon.emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {1u, QStringLiteral("reply")}));
        // The same signal from a connection that is not the service.
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
        QDBusMessage forged = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
        forged << 1u << QStringLiteral("default");
        QVERIFY(other.send(forged));
        QVERIFY(settle(other)); // the forged signal is on its way to us before the service's next one
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
        QCOMPARE(activated.count(), 0);

        // What the service does say still counts, after all of that.
        QVERIFY(daemon.emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {1u, QStringLiteral("default")}));
        QCOMPARE(activated.count(), 1);
    }

    void closeTakesTheBubbleDown()
    {
        MockNotificationDaemon daemon;
        QVERIFY(daemon.waitUntilServing());
        DBusNotifier notifier(QDBusConnection::sessionBus());
        QSignalSpy activated(&notifier, &Notifier::activated);
        const auto closedIds = [&] {
            QList<uint> ids;
            for (const QVariantList &a : daemon.calls(QStringLiteral("CloseNotification")))
                ids.append(a.value(0).toUInt());
            return ids;
        };

        notifier.show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("1"));
        QVERIFY(daemon.waitForNotifies(1));
        QVERIFY(settle());
        notifier.close(QStringLiteral("room-a"));
        notifier.close(QStringLiteral("room-never-shown"));
        // Closed before the service said which bubble it is.
        notifier.show(QStringLiteral("room-b"), QStringLiteral("B"), QStringLiteral("1"));
        notifier.close(QStringLiteral("room-b"));
        QVERIFY(QTest::qWaitFor([&] { return closedIds().size() >= 2; }, 10000));
        QCOMPARE(closedIds(), (QList<uint>{1u, 2u}));

        // A closed key starts a new bubble, and a click on the old one is stale.
        QVERIFY(settle());
        notifier.show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("2"));
        QVERIFY(daemon.waitForNotifies(3));
        QCOMPARE(daemon.notifies().at(2).replacesId, 0u);
        QVERIFY(daemon.emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {1u, QStringLiteral("default")}));
        QCOMPARE(activated.count(), 0);
    }

    // Dismissed by the user: the key's next text is a new bubble.
    void aDismissedBubbleIsForgotten()
    {
        MockNotificationDaemon daemon;
        QVERIFY(daemon.waitUntilServing());
        DBusNotifier notifier(QDBusConnection::sessionBus());
        notifier.show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("1"));
        QVERIFY(daemon.waitForNotifies(1));
        QVERIFY(settle());
        QVERIFY(daemon.emitSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {1u, 2u}));
        notifier.show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("2"));
        QVERIFY(daemon.waitForNotifies(2));
        QCOMPARE(daemon.notifies().at(1).replacesId, 0u);
        QVERIFY(daemon.calls(QStringLiteral("CloseNotification")).isEmpty());
    }

    // Without a service nothing at all goes to its name, however often
    // show() is called, and the calls return at once.
    void withoutAServiceNothingIsSent()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QProcess monitor;
        monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        monitor.start(QStringLiteral("dbus-monitor"),
                      {QStringLiteral("--session"), QStringLiteral("--profile"),
                       QStringLiteral("sender='%1'").arg(bus.baseService())});
        QByteArray seen;
        const auto saw = [&](const QByteArray &text) {
            seen += monitor.readAllStandardOutput();
            return seen.contains(text);
        };
        // The bus tells a new monitor that it lost its own name.
        QVERIFY(QTest::qWaitFor([&] { return saw("\tNameLost"); }, 20000));

        QElapsedTimer timer;
        timer.start();
        DBusNotifier notifier(bus);
        QSignalSpy activated(&notifier, &Notifier::activated);
        for (int i = 0; i < 50; ++i)
            notifier.show(QStringLiteral("room-%1").arg(i % 5), QStringLiteral("Оля"), QStringLiteral("текст"));
        notifier.close(QStringLiteral("room-1"));
        QVERIFY(settle()); // it has heard there is no service
        for (int i = 0; i < 50; ++i)
            notifier.show(QStringLiteral("room-%1").arg(i % 5), QStringLiteral("Оля"), QStringLiteral("текст"));
        notifier.close(QStringLiteral("room-2"));
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));

        QVERIFY(settle()); // the monitor has all it sent before this ping
        QVERIFY(QTest::qWaitFor([&] { return saw("\tPing"); }, 10000));
        monitor.terminate();
        monitor.waitForFinished(10000);
        for (const QByteArray &line : seen.split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            QVERIFY2(fields.value(4) != kService.toUtf8(), line.constData());
        }
        QCOMPARE(activated.count(), 0);
    }

    // The service may come and go; bubbles of one that went are not replaced,
    // and what was shown while there was none is not shown later.
    void followsTheServiceComingAndGoing()
    {
        DBusNotifier notifier(QDBusConnection::sessionBus());
        QVERIFY(settle());
        notifier.show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("unseen"));

        auto daemon = std::make_unique<MockNotificationDaemon>();
        QVERIFY(daemon->waitUntilServing());
        notifier.show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("1"));
        QVERIFY(daemon->waitForNotifies(1));
        QVERIFY(settle());
        QCOMPARE(daemon->notifies().constFirst().body, QStringLiteral("1"));

        QVERIFY(daemon->stop());
        notifier.show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("while gone"));

        daemon = std::make_unique<MockNotificationDaemon>();
        QVERIFY(daemon->waitUntilServing());
        notifier.show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("2"));
        QVERIFY(daemon->waitForNotifies(1));
        QVERIFY(settle());
        const QList<NotifyCall> calls = daemon->notifies();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].body, QStringLiteral("2"));
        QCOMPARE(calls[0].replacesId, 0u);
    }

    void withoutABusNothingHappens()
    {
        QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                             QStringLiteral("no-bus"));
        QVERIFY(!none.isConnected());
        DBusNotifier notifier(none);
        notifier.show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("1"));
        notifier.close(QStringLiteral("room-a"));
        QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
    }

    void theDesktopNotifierHereIsTheBusOne()
    {
        MockNotificationDaemon daemon;
        QVERIFY(daemon.waitUntilServing());
        std::unique_ptr<Notifier> notifier = makeDesktopNotifier();
        QVERIFY(qobject_cast<DBusNotifier *>(notifier.get()));
        notifier->show(QStringLiteral("room-a"), QStringLiteral("A"), QStringLiteral("1"));
        QVERIFY(daemon.waitForNotifies(1));
    }
};

QTEST_MAIN(TestDBusNotifier)
#include "tst_dbusnotifier.moc"
