/*
 * Turns the session's room records into sidebar rows and keeps the views up to date. update()
 * computes a complete new set of rows, then compares it with the current one by room id. The same
 * ids in the same order lead to a dataChanged for each row that differs, while any other list
 * resets the model. data() reads the stored rows and works out the badge and description texts
 * from their counts on demand.
 */
#include "RoomListModel.h"

#include "ShownName.h"

#include <algorithm>

QString RoomListModel::iconFor(const RoomRecord &room)
{
    // A direct chat is a direct chat whatever its id.
    if (room.value(QStringLiteral("kind")).toString() == QLatin1String("direct"))
        return kDirectIcon;
    // Known ids choose a special icon, and any other id, including an empty one, gets the general
    // room icon.
    const QString id = room.value(QStringLiteral("id")).toString();
    if (id == QLatin1String("streams"))
        return kStreamsIcon;
    if (id == QLatin1String("gaming"))
        return kGamingIcon;
    return kRoomIcon;
}

QString RoomListModel::badgeText(int count)
{
    // Zero or less gives an empty text, 99 gives "99", and 100 gives "99+".
    if (count <= 0)
        return {};
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

int RoomListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RoomListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case RoomIdRole: return row.id;
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case IconRole: return row.icon;
    case SelectedRole: return row.selected;
    case VoiceRole: return row.voice;
    case UnreadRole: return row.counts.unread;
    case MentionsRole: return row.counts.mentions;
    // Mentions show instead of the plain count.
    case BadgeRole: return badgeText(row.counts.mentions > 0 ? row.counts.mentions : row.counts.unread);
    // Returns an empty string rather than an invalid value, so the role remains text when nothing
    // is unread. With 150 unread and 2 mentions the badge reads "2", while this text gives both
    // numbers, as "99+" and "2".
    case DescriptionRole:
        if (row.counts.unread <= 0)
            return QString();
        return row.counts.mentions > 0
            ? QStringLiteral("Непрочитаних: %1, згадок: %2").arg(badgeText(row.counts.unread), badgeText(row.counts.mentions))
            : QStringLiteral("Непрочитаних: %1").arg(badgeText(row.counts.unread));
    case LevelRole: return UnreadTracker::levelName(row.level);
    default: return {};
    }
}

QHash<int, QByteArray> RoomListModel::roleNames() const
{
    return {
        {RoomIdRole, "roomId"},
        {NameRole, "name"},
        {IconRole, "glyph"},
        {SelectedRole, "selected"},
        {VoiceRole, "voice"},
        {UnreadRole, "unread"},
        {MentionsRole, "mentions"},
        {BadgeRole, "badge"},
        {DescriptionRole, "description"},
        {LevelRole, "level"},
    };
}

void RoomListModel::update(const QList<RoomRecord> &rooms, const QString &selectedId, const QString &voiceId,
                           const UnreadTracker *unread)
{
    QList<Row> next;
    next.reserve(rooms.size());
    // The first row with the selected id is the selected one, as for the title.
    bool selectionTaken = false;
    for (const RoomRecord &room : rooms) {
        Row row;
        row.id = room.value(QStringLiteral("id")).toString();
        row.name = ShownName::plain(room.value(QStringLiteral("name")).toString());
        row.icon = iconFor(room);
        // An empty selectedId must not match a record without an id, hence the explicit check; the
        // voice marker below has the same guard.
        row.selected = !selectionTaken && !selectedId.isEmpty() && row.id == selectedId;
        selectionTaken = selectionTaken || row.selected;
        row.voice = !voiceId.isEmpty() && row.id == voiceId;
        // Without a tracker the row keeps its default counts and level, so such an update also
        // replaces counts shown earlier.
        if (unread) {
            row.counts = unread->counts(row.id);
            row.level = unread->level(row.id);
        }
        next.append(std::move(row));
    }

    // Sizes are compared first because std::equal is given no end for m_rows and would read past
    // it if that list were shorter. Order counts too: the same rooms in a new order are a reset.
    const bool sameRooms = next.size() == m_rows.size()
        && std::equal(next.begin(), next.end(), m_rows.begin(), [](const Row &a, const Row &b) { return a.id == b.id; });
    if (!sameRooms) {
        beginResetModel();
        m_rows = std::move(next);
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < next.size(); ++i) {
        // Row's defaulted comparison covers all its fields, so a renamed room or a changed count
        // is noticed, and an unchanged row sends no signal.
        if (next[i] == m_rows[i])
            continue;
        m_rows[i] = next[i];
        // No roles are named, which tells views that any role of this row may have changed.
        emit dataChanged(index(int(i)), index(int(i)));
    }
}
