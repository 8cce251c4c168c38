#include "DBusNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

#include <utility>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kBus = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");

const QString kDefaultAction = QStringLiteral("default");
// Offered as the default action's label: xfce4-notifyd draws the default
// action as this button and closes the bubble on a plain click.
const QString kOpenLabel = QStringLiteral("Відкрити");

// The longest a service that stopped answering holds a key's next bubble back.
constexpr int kCallTimeoutMs = 10000;

QDBusMessage serviceCall(const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    // The bus must not start a service for us: a service file whose daemon
    // cannot run (dunst without a display) fails again on every call.
    call.setAutoStartService(false);
    return call;
}

// D-Bus strings end at a NUL, which would cut the rest of the text off.
QString busText(QString text)
{
    text.remove(QChar(u'\0'));
    return text;
}

template<typename Reply, typename Done>
void whenAnswered(QObject *owner, const QDBusPendingCall &call, Done done)
{
    auto *watcher = new QDBusPendingCallWatcher(call, owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                     [done = std::move(done)](QDBusPendingCallWatcher *finished) {
                         finished->deleteLater();
                         done(Reply(*finished));
                     });
}

} // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, QObject *parent) : Notifier(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected()) {
        m_service = Service::Absent;
        return;
    }
    m_bus.connect(kBus, kBusPath, kBus, QStringLiteral("NameOwnerChanged"), {kService}, QString(), this,
                  SLOT(ownerChanged(QString, QString, QString)));
    // Subscribed without the service's name: naming it makes QtDBus look its
    // owner up with a blocking call. The sender is checked against the owner.
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString, QDBusMessage)));
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint, QDBusMessage)));
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActivationToken"), this,
                  SLOT(activationToken(uint, QString, QDBusMessage)));

    // Like NameHasOwner it never starts the service, and it names the owner.
    QDBusMessage lookup = QDBusMessage::createMethodCall(kBus, kBusPath, kBus, QStringLiteral("GetNameOwner"));
    lookup << kService;
    whenAnswered<QDBusPendingReply<QString>>(this, m_bus.asyncCall(lookup, kCallTimeoutMs),
                                             [this](const QDBusPendingReply<QString> &reply) {
                                                 // A NameOwnerChanged before this answer told the owner already.
                                                 if (m_service == Service::Unknown)
                                                     setOwner(reply.isError() ? QString() : reply.value());
                                             });
}

void DBusNotifier::show(const QString &key, const QString &title, const QString &body)
{
    if (m_service == Service::Absent)
        return;
    Bubble &bubble = m_bubbles[key];
    bubble.next = Text{title, body};
    bubble.closeWhenSent = false;
    if (!m_capabilitiesKnown) {
        if (!m_waiting.contains(key))
            m_waiting.append(key);
        return;
    }
    send(key);
}

void DBusNotifier::close(const QString &key)
{
    auto bubble = m_bubbles.find(key);
    if (bubble == m_bubbles.end())
        return;
    bubble->next.reset();
    if (bubble->sending) {
        bubble->closeWhenSent = true;
        return;
    }
    closeNow(bubble);
}

void DBusNotifier::closeNow(QHash<QString, Bubble>::iterator bubble)
{
    if (bubble->id != 0) {
        QDBusMessage call = serviceCall(QStringLiteral("CloseNotification"));
        call << bubble->id;
        m_bus.asyncCall(call, kCallTimeoutMs);
        m_keys.remove(bubble->id);
    }
    m_waiting.removeOne(bubble.key());
    m_bubbles.erase(bubble);
}

void DBusNotifier::send(const QString &key)
{
    auto bubble = m_bubbles.find(key);
    if (bubble == m_bubbles.end() || bubble->sending || !bubble->next)
        return;
    const Text text = *std::exchange(bubble->next, std::nullopt);

    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    QString desktopEntry = QGuiApplication::desktopFileName();
    if (desktopEntry.endsWith(QLatin1String(".desktop")))
        desktopEntry.chop(8);
    if (!desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), desktopEntry);

    // The summary is plain text by the protocol; the body is markup only
    // where the service says so, and then the text is escaped into it.
    QString body = busText(text.body);
    if (m_bodyMarkup)
        body = body.toHtmlEscaped();

    QDBusMessage call = serviceCall(QStringLiteral("Notify"));
    call << QStringLiteral("Quillmere") << bubble->id << QString() << busText(text.title) << body
         << QStringList{kDefaultAction, kOpenLabel} << hints << -1;
    bubble->sending = true;
    const quint64 generation = m_generation;
    whenAnswered<QDBusPendingReply<uint>>(this, m_bus.asyncCall(call, kCallTimeoutMs),
                                          [this, key, generation](const QDBusPendingReply<uint> &reply) {
        if (generation != m_generation)
            return;
        auto bubble = m_bubbles.find(key);
        if (bubble == m_bubbles.end())
            return;
        bubble->sending = false;
        const uint id = reply.isError() ? 0 : reply.value();
        if (id != 0 && id != bubble->id) {
            m_keys.remove(bubble->id);
            // A service that hands out an id again has closed its earlier bubble.
            const QString previous = m_keys.take(id);
            if (!previous.isEmpty() && m_bubbles.contains(previous))
                m_bubbles[previous].id = 0;
            bubble->id = id;
            m_keys.insert(id, key);
        }
        if (bubble->closeWhenSent) {
            bubble->closeWhenSent = false;
            closeNow(bubble);
        } else if (bubble->next) {
            send(key);
        } else if (bubble->id == 0) {
            m_bubbles.erase(bubble);
        }
    });
}

void DBusNotifier::setOwner(const QString &owner)
{
    const bool first = m_service == Service::Unknown;
    if (!first && owner == m_owner)
        return;
    ++m_generation;
    m_owner = owner;
    m_capabilitiesKnown = false;
    m_bodyMarkup = false;
    m_keys.clear();
    // Bubbles went with the service that showed them; only texts shown
    // before the first answer wait for the service found now.
    if (!first || owner.isEmpty()) {
        m_bubbles.clear();
        m_waiting.clear();
    }
    if (owner.isEmpty()) {
        m_service = Service::Absent;
        return;
    }
    m_service = Service::Present;

    const quint64 generation = m_generation;
    whenAnswered<QDBusPendingReply<QStringList>>(
        this, m_bus.asyncCall(serviceCall(QStringLiteral("GetCapabilities")), kCallTimeoutMs),
        [this, generation](const QDBusPendingReply<QStringList> &reply) {
            if (generation != m_generation)
                return;
            // Without an answer the body goes as plain text, the protocol's default.
            m_capabilitiesKnown = true;
            m_bodyMarkup = !reply.isError() && reply.value().contains(QLatin1String("body-markup"));
            const QStringList waiting = std::exchange(m_waiting, {});
            for (const QString &key : waiting)
                send(key);
        });
}

void DBusNotifier::ownerChanged(const QString &name, const QString &, const QString &newOwner)
{
    if (name == kService)
        setOwner(newOwner);
}

QString DBusNotifier::keyOf(uint id, const QDBusMessage &message) const
{
    if (m_owner.isEmpty() || message.service() != m_owner)
        return QString();
    return m_keys.value(id);
}

void DBusNotifier::actionInvoked(uint id, const QString &action, const QDBusMessage &message)
{
    const QString key = keyOf(id, message);
    // The one action offered opens the key's room; its label is taken as
    // well as its key, for a service that sends back the text it drew.
    if (!key.isEmpty() && (action == kDefaultAction || action == kOpenLabel))
        emit activated(key);
}

void DBusNotifier::notificationClosed(uint id, uint, const QDBusMessage &message)
{
    const QString key = keyOf(id, message);
    if (key.isEmpty())
        return;
    m_keys.remove(id);
    auto bubble = m_bubbles.find(key);
    if (bubble == m_bubbles.end() || bubble->id != id)
        return;
    bubble->id = 0;
    if (!bubble->sending && !bubble->next)
        m_bubbles.erase(bubble);
}

void DBusNotifier::activationToken(uint id, const QString &token, const QDBusMessage &message)
{
    // Sent just before ActionInvoked; a Wayland compositor lets the window
    // that hands this token on take the focus.
    if (!keyOf(id, message).isEmpty() && !token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}
