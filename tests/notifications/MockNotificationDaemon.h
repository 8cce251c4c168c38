#pragma once

// dbusmock's notification daemon on the test's private session bus
// (with-notification-bus.sh), and waiting on the bus.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QTest>

namespace notifybus {

inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
inline const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
inline const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");

// Waits for the answer to a call and for all the bus sent this connection
// before it to be handled: the answer comes after those messages, and the
// watcher's finished() after the events they posted. (isFinished() would
// not do: it turns true on QtDBus's own thread, before those events ran.)
inline bool answered(const QDBusPendingCall &call)
{
    QDBusPendingCallWatcher watcher(call);
    bool finished = false;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { finished = true; });
    return QTest::qWaitFor([&] { return finished; }, 10000) && !watcher.isError();
}

inline bool settle(QDBusConnection bus = QDBusConnection::sessionBus())
{
    return answered(bus.asyncCall(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"))));
}

inline bool serviceOwned()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value();
}

inline QVariant fromBus(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("a{sv}"))
            return qdbus_cast<QVariantMap>(argument);
        if (argument.currentSignature() == QLatin1String("as"))
            return qdbus_cast<QStringList>(argument);
    }
    return value;
}

// One Notify as the service received it.
struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
};

// dbusmock's notification_daemon template as a process of its own.
class MockNotificationDaemon {
public:
    explicit MockNotificationDaemon(const QString &capabilities = QString())
    {
        QStringList arguments{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                              QStringLiteral("notification_daemon")};
        if (!capabilities.isNull())
            arguments << QStringLiteral("-p") << QStringLiteral("{\"capabilities\": \"%1\"}").arg(capabilities);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(qEnvironmentVariable("QUILLMERE_DBUSMOCK_PYTHON", QStringLiteral("python3")), arguments);
    }
    ~MockNotificationDaemon() { stop(); }

    // Once it owns the name and the notifier has heard so.
    bool waitUntilServing()
    {
        return QTest::qWaitFor([] { return serviceOwned(); }, 20000) && settle();
    }

    bool stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(10000);
        }
        return QTest::qWaitFor([] { return !serviceOwned(); }, 10000) && settle();
    }

    // The arguments of each call of the method, oldest first.
    QList<QVariantList> calls(const QString &method) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kMock, QStringLiteral("GetMethodCalls"));
        call << method;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        QList<QVariantList> result;
        if (reply.type() != QDBusMessage::ReplyMessage)
            return result;
        const auto list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 timestamp = 0;
            QVariantList arguments;
            list.beginStructure();
            list >> timestamp >> arguments;
            list.endStructure();
            for (QVariant &argument : arguments)
                argument = fromBus(argument);
            result.append(arguments);
        }
        list.endArray();
        return result;
    }

    QList<NotifyCall> notifies() const
    {
        QList<NotifyCall> result;
        for (const QVariantList &a : calls(QStringLiteral("Notify"))) {
            if (a.size() == 8)
                result.append({a[0].toString(), a[1].toUInt(), a[2].toString(), a[3].toString(), a[4].toString(),
                               a[5].toStringList(), a[6].toMap(), a[7].toInt()});
        }
        return result;
    }

    bool waitForNotifies(qsizetype count) const
    {
        return QTest::qWaitFor([&] { return notifies().size() >= count; }, 10000);
    }

    // The service emits a signal, as on a click or a dismissal; returns once
    // the notifier has handled it.
    bool emitSignal(const QString &name, const QString &signature, const QVariantList &arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kMock, QStringLiteral("EmitSignal"));
        call << QString() << name << signature << QVariant::fromValue(arguments);
        // It sends the signal before it answers.
        return answered(QDBusConnection::sessionBus().asyncCall(call));
    }

private:
    QProcess m_process;
};

} // namespace notifybus
