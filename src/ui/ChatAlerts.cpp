#include "ChatAlerts.h"

#include "ShownName.h"
#include "platform/notifications/Notifier.h"
#include "session/Session.h"

#include <QTextBoundaryFinder>

ChatAlerts::ChatAlerts(Session *session, Notifier *notifier, QObject *parent)
    : QObject(parent), m_session(session), m_notifier(notifier)
{
    UnreadTracker *unread = session->unread();
    connect(unread, &UnreadTracker::arrived, this, &ChatAlerts::onArrived);
    connect(unread, &UnreadTracker::changed, this, &ChatAlerts::onUnreadChanged);
    if (notifier)
        connect(notifier, &Notifier::activated, this, [this](const QString &roomId) {
            m_shown.remove(roomId);
            emit roomRequested(roomId);
        });
}

void ChatAlerts::setWindowActive(bool active)
{
    if (m_windowActive == active)
        return;
    m_windowActive = active;
    emit changed();
}

void ChatAlerts::setChatShown(bool shown)
{
    if (m_chatShown == shown)
        return;
    m_chatShown = shown;
    emit changed();
}

QString ChatAlerts::windowTitle() const
{
    const QString name = QStringLiteral("Quillmere");
    return m_notifying > 0 ? QStringLiteral("(%1) %2").arg(m_notifying).arg(name) : name;
}

QString ChatAlerts::bodyOf(const QString &displayName, const QString &text)
{
    // One line in a bubble; cut between user-perceived characters.
    QString body = text.simplified();
    if (body.size() > kBodyLimit) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, body);
        int count = 0;
        qsizetype cut = 0;
        while (count < kBodyLimit && finder.toNextBoundary() != -1) {
            cut = finder.position();
            ++count;
        }
        if (cut < body.size())
            body = body.left(cut) + QChar(0x2026);
    }
    return ShownName::plain(displayName) + QStringLiteral(": ") + body;
}

QString ChatAlerts::roomName(const QString &roomId) const
{
    for (const RoomRecord &room : m_session->rooms())
        if (room.value(QStringLiteral("id")).toString() == roomId)
            return ShownName::plain(room.value(QStringLiteral("name")).toString());
    return QStringLiteral("Quillmere");
}

bool ChatAlerts::notifies(const QString &roomId, const ChatMessage &message) const
{
    const UnreadTracker *unread = m_session->unread();
    if (unread->isOwn(message))
        return false;
    switch (unread->level(roomId)) {
    case UnreadTracker::Level::All: return true;
    case UnreadTracker::Level::Mentions: return unread->mentions(roomId, message);
    case UnreadTracker::Level::Silent: return false;
    }
    return false;
}

void ChatAlerts::onArrived(const QString &roomId, const QList<ChatMessage> &messages)
{
    if (!m_session)
        return;
    // The room the user is looking at tells them itself.
    if (m_windowActive && m_chatShown && m_session->roomId() == roomId)
        return;
    const ChatMessage *latest = nullptr;
    for (const ChatMessage &m : messages)
        if (notifies(roomId, m))
            latest = &m;
    if (!latest)
        return;
    const bool direct = m_session->unread()->isDirect(roomId);
    const QString title = direct ? ShownName::plain(latest->displayName) : roomName(roomId);
    // One bubble per room: a burst of messages updates it instead of stacking.
    if (m_notifier)
        m_notifier->show(roomId, title, bodyOf(latest->displayName, latest->body));
    m_shown.insert(roomId, true);
    if (!m_windowActive)
        emit attentionWanted();
}

void ChatAlerts::onUnreadChanged()
{
    if (!m_session)
        return;
    const int notifying = m_session->unread()->notifyingUnread();
    // A room read since its bubble came has nothing left to tell.
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (m_session->unread()->counts(it.key()).unread == 0) {
            if (m_notifier)
                m_notifier->close(it.key());
            it = m_shown.erase(it);
        } else {
            ++it;
        }
    }
    if (notifying != m_notifying) {
        m_notifying = notifying;
        emit changed();
    }
}
