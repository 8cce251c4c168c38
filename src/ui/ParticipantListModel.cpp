/*
 * Mirrors a media room's participants into list rows and tells views the smallest change it can.
 * The room's signals lead to sync(), which compares the rows with wanted() and removes, moves or
 * inserts single rows. A participant's own signal leads to refresh(), which rebuilds that row with
 * rowFor() and reports just the roles that differ. Rows are found by the participant's address, so
 * one whose object is already destroyed can still be located and removed. The video total is
 * recounted after these changes and announced when it differs.
 */
#include "ParticipantListModel.h"
#include "ShownName.h"

#include "call/Call.h"
#include "media/MediaRoom.h"

using media::Participant;

ParticipantListModel::ParticipantListModel(bool withRadioPlayer, QObject *parent)
    : QAbstractListModel(parent), m_withRadioPlayer(withRadioPlayer)
{
}

QString ParticipantListModel::labelOf(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("Учасник") : name;
}

void ParticipantListModel::setRoom(media::MediaRoom *room)
{
    // A null room is not enough to return early: when the followed room is destroyed, m_room has
    // already become null by the time setRoom(nullptr) runs, yet its rows still have to be
    // cleared.
    if (m_room == room && (room || m_rows.isEmpty()))
        return;
    // The old room's destroyed handler calls setRoom(nullptr). Left connected, it would empty the
    // list of the new room when the old one is deleted later.
    for (const auto &connection : std::as_const(m_roomConnections))
        disconnect(connection);
    m_roomConnections.clear();
    const qsizetype before = m_rows.size();
    beginResetModel();
    // Participants may outlive their rows, so both their changed and destroyed connections to this
    // model are cut before the rows go.
    for (const Row &row : std::as_const(m_rows))
        if (row.participant)
            row.participant->disconnect(this);
    m_rows.clear();
    m_room = room;
    // The reset ends before sync() runs, because sync() announces its own row insertions and those
    // must not be nested inside a reset.
    endResetModel();
    if (room) {
        // Joins and leaves come as events; the local participant appears with
        // a change of the room's own state.
        m_roomConnections << connect(room, &media::MediaRoom::event, this, &ParticipantListModel::sync)
                          << connect(room, &media::MediaRoom::changed, this, &ParticipantListModel::sync)
                          << connect(room, &QObject::destroyed, this, [this] { setRoom(nullptr); });
        sync();
    }
    if (before != m_rows.size())
        emit countChanged();
    countVideos();
}

// Builds the target order that sync() works towards: no nulls and no duplicates, and an empty list
// without a room. The contains() check also covers the local participant, should the room list it
// among the remote ones.
QList<Participant *> ParticipantListModel::wanted() const
{
    QList<Participant *> list;
    if (!m_room)
        return list;
    if (Participant *local = m_room->localParticipant())
        list.append(local);
    for (Participant *remote : m_room->remoteParticipants()) {
        // One row each, even if the room were to list someone twice.
        if (remote && !list.contains(remote)
            && (m_withRadioPlayer || !remote->identity().startsWith(Call::radioIdentityPrefix())))
            list.append(remote);
    }
    return list;
}

// Takes a fresh snapshot of a participant. The name is made displayable here, so the comparison in
// refresh() is between names in their shown form.
ParticipantListModel::Row ParticipantListModel::rowFor(Participant *participant)
{
    Row row;
    row.key = participant;
    row.participant = participant;
    row.identity = participant->identity();
    row.name = ShownName::plain(participant->name());
    row.speaking = participant->isSpeaking();
    row.microphone = participant->isMicrophoneEnabled();
    row.local = participant->isLocal();
    for (media::TrackPublication *publication : participant->publications()) {
        media::MediaTrack *track = publication->track();
        if (publication->kind() == media::TrackKind::Video && track && track->kind() == media::TrackKind::Video
            && !publication->isMuted()) {
            // Both lists grow together, so the same index in videos and videoTracks belongs to one
            // publication; data() relies on this.
            row.videos.append(publication);
            row.videoTracks.append(track);
        }
    }
    return row;
}

qsizetype ParticipantListModel::indexOf(const QObject *key) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].key == key)
            return i;
    }
    return -1;
}

// The row must be a valid index. Disconnecting matters when the participant lives on: if the same
// object were inserted again later, its signals would otherwise be handled twice.
void ParticipantListModel::removeRow(qsizetype row)
{
    beginRemoveRows({}, int(row), int(row));
    if (m_rows[row].participant)
        m_rows[row].participant->disconnect(this);
    m_rows.removeAt(row);
    endRemoveRows();
}

void ParticipantListModel::sync()
{
    const QList<Participant *> want = wanted();
    const qsizetype before = m_rows.size();
    // Walks backwards so that a removal does not shift the rows still to be checked. A row whose
    // participant is already gone is removed too, even if a new participant has been given the
    // same address.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        Participant *participant = m_rows[i].participant;
        if (!participant || !want.contains(participant))
            removeRow(i);
    }
    // Before step i, rows 0 to i-1 already match the wanted order, so a participant found
    // elsewhere can only be further down. With rows A, B, C and wanted C, A, B, step 0 moves row 2
    // to row 0, and the other two then match without a change.
    for (qsizetype i = 0; i < want.size(); ++i) {
        Participant *participant = want[i];
        if (i < m_rows.size() && m_rows[i].key == participant)
            continue;
        const qsizetype found = indexOf(participant);
        if (found > i) {
            // The destination is the row to insert before. As moves here go upwards, it equals the
            // final index i and needs no correction.
            beginMoveRows({}, int(found), int(found), {}, int(i));
            m_rows.move(found, i);
            endMoveRows();
            continue;
        }
        beginInsertRows({}, int(i), int(i));
        m_rows.insert(i, rowFor(participant));
        endInsertRows();
        // The handler passes the pointer as a lookup key, and refresh() reads the participant
        // through the row's guarded pointer instead.
        connect(participant, &Participant::changed, this, [this, participant] { refresh(participant); });
        // A participant deleted without a leave event (the room torn down).
        connect(participant, &QObject::destroyed, this, [this](QObject *gone) {
            // The object is nearly gone when destroyed arrives, so its address is compared and
            // nothing is called on it. The row's guarded pointer is null by now, which makes
            // removeRow() skip the disconnect.
            const qsizetype row = indexOf(gone);
            if (row >= 0) {
                removeRow(row);
                emit countChanged();
                countVideos();
            }
        });
    }
    // One join and one leave in the same pass leave the count equal, so no countChanged is sent
    // although rows were inserted and removed.
    if (before != m_rows.size())
        emit countChanged();
    countVideos();
}

void ParticipantListModel::refresh(const QObject *key)
{
    const qsizetype i = indexOf(key);
    if (i < 0 || !m_rows[i].participant)
        return;
    Row next = rowFor(m_rows[i].participant);
    Row &row = m_rows[i];
    QList<int> roles;
    if (next.name != row.name)
        roles << NameRole << LabelRole;
    if (next.speaking != row.speaking)
        roles << SpeakingRole;
    if (next.microphone != row.microphone)
        roles << MicrophoneRole;
    // Tracks are compared as well as publications, because a publication can stay the same while
    // its track is replaced.
    if (next.videos != row.videos || next.videoTracks != row.videoTracks)
        roles << VideosRole;
    if (roles.isEmpty())
        return;
    // The row is stored before dataChanged, since views may call data() from within the signal.
    row = std::move(next);
    const QModelIndex at = index(int(i));
    emit dataChanged(at, at, roles);
    if (roles.contains(VideosRole))
        countVideos();
}

void ParticipantListModel::countVideos()
{
    int count = 0;
    for (const Row &row : std::as_const(m_rows))
        count += int(row.videos.size());
    if (count == m_videoCount)
        return;
    m_videoCount = count;
    emit videoCountChanged();
}

int ParticipantListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ParticipantListModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid, foreign and out-of-range indexes, so the row access below stays within
    // m_rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case IdentityRole: return row.identity;
    case Qt::DisplayRole:
    case LabelRole: return labelOf(row.name);
    case NameRole: return row.name;
    case SpeakingRole: return row.speaking;
    case MicrophoneRole: return row.microphone;
    case LocalRole: return row.local;
    case PersonRole: return !row.local && !row.identity.startsWith(Call::radioIdentityPrefix());
    case VideosRole: {
        QVariantList videos;
        for (qsizetype i = 0; i < row.videos.size(); ++i) {
            // Either object may have been deleted since the snapshot, in which case the guarded
            // pointer is null and the entry is left out until the row is refreshed.
            const auto publication = qobject_cast<media::TrackPublication *>(row.videos[i].data());
            if (!publication || !row.videoTracks[i])
                continue;
            videos.append(QVariantMap{
                {QStringLiteral("publication"), QVariant::fromValue<QObject *>(publication)},
                {QStringLiteral("track"), QVariant::fromValue(row.videoTracks[i].data())},
                {QStringLiteral("screen"), publication->source() == media::TrackSource::ScreenShare},
                {QStringLiteral("mirrored"), row.local && publication->source() == media::TrackSource::Camera},
            });
        }
        return videos;
    }
    default: return {};
    }
}

QHash<int, QByteArray> ParticipantListModel::roleNames() const
{
    return {
        {IdentityRole, "identity"}, {NameRole, "name"},         {LabelRole, "label"},   {SpeakingRole, "speaking"},
        {MicrophoneRole, "microphone"}, {LocalRole, "local"}, {PersonRole, "person"}, {VideosRole, "videos"},
    };
}
