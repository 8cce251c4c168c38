#pragma once

#include "session/Session.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QString>

// The sidebar's rooms: group rooms and direct chats in the server's order,
// with the icon, the selection and the voice marker worked out here. A new
// room list resets the model; anything else only changes rows, so a row
// keeps its focus and hover while messages arrive.
class RoomListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        RoomIdRole = Qt::UserRole + 1,
        NameRole,
        IconRole,
        SelectedRole,
        VoiceRole,
        UnreadRole,       // unread messages of other people
        MentionsRole,     // of which mention the user
        BadgeRole,        // the count as shown: "", "1".."99", "99+"
        DescriptionRole,  // the row's accessible description
        LevelRole,        // notification setting: "all", "mentions" or "none"
    };

    // Glyphs of the bundled Material Icons font.
    static inline const QString kDirectIcon = QStringLiteral("\ue897");  // lock
    static inline const QString kStreamsIcon = QStringLiteral("\ue639"); // live_tv
    static inline const QString kGamingIcon = QStringLiteral("\uea28");  // sports_esports
    static inline const QString kRoomIcon = QStringLiteral("\ue9ef");    // tag

    using QAbstractListModel::QAbstractListModel;

    static QString iconFor(const RoomRecord &room);
    static QString badgeText(int count);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // selectedId: the session's roomId; voiceId: the room of this client's
    // voice call. Empty means none.
    // unread: the counts; none counts nothing.
    void update(const QList<RoomRecord> &rooms, const QString &selectedId, const QString &voiceId,
                const UnreadTracker *unread = nullptr);

private:
    struct Row {
        QString id;
        QString name;
        QString icon;
        bool selected = false;
        bool voice = false;
        UnreadTracker::Counts counts;
        UnreadTracker::Level level = UnreadTracker::Level::Mentions;
        bool operator==(const Row &) const = default;
    };
    QList<Row> m_rows;
};
