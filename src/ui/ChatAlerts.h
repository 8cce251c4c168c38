#pragma once

#include "api/ChatMessage.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class Notifier;
class Session;

// What reaches the user outside the room on screen: a desktop notification
// for a message that mentions them or is in a direct chat (as each room's
// setting says), the window's title with the count of such unread messages,
// and the taskbar's attention while the window is in the background. The
// user's own messages never notify.
class ChatAlerts : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // The window is the active one.
    Q_PROPERTY(bool windowActive READ windowActive WRITE setWindowActive NOTIFY changed)
    // The chat pane is on screen (narrow windows may show another region).
    Q_PROPERTY(bool chatShown READ chatShown WRITE setChatShown NOTIFY changed)
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY changed)

public:
    static constexpr int kBodyLimit = 200;

    // `notifier` stays the caller's and must outlive this object.
    ChatAlerts(Session *session, Notifier *notifier, QObject *parent = nullptr);

    bool windowActive() const { return m_windowActive; }
    void setWindowActive(bool active);
    bool chatShown() const { return m_chatShown; }
    void setChatShown(bool shown);
    QString windowTitle() const;

    // The body of a notification: "<name>: <text>", the text cut to
    // kBodyLimit characters.
    static QString bodyOf(const QString &displayName, const QString &text);

signals:
    void changed();
    // The window should ask for the user's attention (the taskbar flashes).
    void attentionWanted();
    // A notification was clicked: raise the window and show this room.
    void roomRequested(const QString &roomId);

private:
    void onArrived(const QString &roomId, const QList<ChatMessage> &messages);
    void onUnreadChanged();
    bool notifies(const QString &roomId, const ChatMessage &message) const;
    QString roomName(const QString &roomId) const;

    QPointer<Session> m_session;
    QPointer<Notifier> m_notifier;
    bool m_windowActive = false;
    bool m_chatShown = true;
    int m_notifying = 0;
    // Rooms with a bubble on screen.
    QHash<QString, bool> m_shown;
};
