#pragma once

#include "Notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QStringList>

#include <optional>

class QDBusMessage;

// Bubbles of the freedesktop notification service (org.freedesktop.Notifications)
// on a bus. Every call is asynchronous and none may start the service: with
// no owner of the name nothing is sent to it, and a service that comes later
// is picked up from NameOwnerChanged.
class DBusNotifier final : public Notifier {
    Q_OBJECT
public:
    explicit DBusNotifier(QDBusConnection bus, QObject *parent = nullptr);

    void show(const QString &key, const QString &title, const QString &body) override;
    void close(const QString &key) override;

private slots:
    void ownerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);
    void actionInvoked(uint id, const QString &action, const QDBusMessage &message);
    void notificationClosed(uint id, uint reason, const QDBusMessage &message);
    void activationToken(uint id, const QString &token, const QDBusMessage &message);

private:
    struct Text {
        QString title;
        QString body;
    };
    // One key's bubble: the service's id for it, and what waits to be sent.
    struct Bubble {
        uint id = 0;
        bool sending = false;          // a Notify waits for its answer (and the id)
        std::optional<Text> next;      // sent once the service's capabilities and the id are known
        bool closeWhenSent = false;
    };

    enum class Service { Unknown, Absent, Present };

    void setOwner(const QString &owner);
    void send(const QString &key);
    void closeNow(QHash<QString, Bubble>::iterator bubble);
    QString keyOf(uint id, const QDBusMessage &message) const;

    QDBusConnection m_bus;
    Service m_service = Service::Unknown;
    QString m_owner; // unique name of the service: only its signals count
    // Answers that belong to an earlier owner of the name are dropped.
    quint64 m_generation = 0;
    bool m_capabilitiesKnown = false;
    bool m_bodyMarkup = false;
    QHash<QString, Bubble> m_bubbles;
    QStringList m_waiting; // keys shown before the capabilities came, in order
    QHash<uint, QString> m_keys;
};
