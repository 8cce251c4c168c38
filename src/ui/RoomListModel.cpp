/*
 * Works out the room rows in full on each update() and then decides how to publish them. If the
 * ids are the same in the same order, only the rows that differ are replaced and signalled;
 * otherwise the whole model is reset. Views read the finished rows through data().
 */
#include "RoomListModel.h"

#include "ShownName.h"

#include <algorithm>

QString RoomListModel::iconFor(const RoomRecord &room)
{
    // A direct chat is a direct chat whatever its id.
    if (room.value(QStringLiteral("kind")).toString() == QLatin1String("direct"))
        return kDirectIcon;
    const QString id = room.value(QStringLiteral("id")).toString();
    if (id == QLatin1String("streams"))
        return kStreamsIcon;
    if (id == QLatin1String("gaming"))
        return kGamingIcon;
    // Any other id ends here, as does a missing one, which reads as an empty string.
    return kRoomIcon;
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
    };
}

void RoomListModel::update(const QList<RoomRecord> &rooms, const QString &selectedId, const QString &voiceId)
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
        // If two rooms share the selected id, only the first is marked. The emptiness test keeps a
        // room without an id from matching when nothing is selected.
        row.selected = !selectionTaken && !selectedId.isEmpty() && row.id == selectedId;
        selectionTaken = selectionTaken || row.selected;
        row.voice = !voiceId.isEmpty() && row.id == voiceId;
        next.append(std::move(row));
    }

    // The sizes are compared first because std::equal reads as many of the old rows as there are
    // new ones. Order counts: a, b becoming b, a is a reset.
    const bool sameRooms = next.size() == m_rows.size()
        && std::equal(next.begin(), next.end(), m_rows.begin(), [](const Row &a, const Row &b) { return a.id == b.id; });
    if (!sameRooms) {
        beginResetModel();
        m_rows = std::move(next);
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < next.size(); ++i) {
        // Row's equality covers every field, so a renamed room is caught as well as a moved
        // selection. No roles are named in the signal, which means any may have changed.
        if (next[i] == m_rows[i])
            continue;
        m_rows[i] = next[i];
        emit dataChanged(index(int(i)), index(int(i)));
    }
}
