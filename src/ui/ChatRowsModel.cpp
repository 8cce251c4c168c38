/*
 * Mirrors the session's message list without copying any message: data() turns each row around and
 * reads the answer from the source, while the handlers connected in setSource repeat the source's
 * changes over mirrored ranges. Both rest on m_count, which changes only between a begin call and
 * its end call, so rowCount() and the row mapping match what views have been told. The divider is
 * kept here as a seq rather than a row, so inserts and removals need not move it.
 */
#include "ChatRowsModel.h"

#include "ChatFormat.h"
#include "ChatLinks.h"
#include "ShownName.h"
#include "session/MessageListModel.h"

// The session's roles pass through under the same numbers.
static_assert(int(ChatRowsModel::SeqRole) == int(MessageListModel::SeqRole));
// dataChanged passes the source's role numbers on as they are, so a mismatch here would make views
// refresh the wrong role.
static_assert(int(ChatRowsModel::MessageIdRole) == int(MessageListModel::IdRole));
static_assert(int(ChatRowsModel::DisplayNameRole) == int(MessageListModel::DisplayNameRole));
static_assert(int(ChatRowsModel::BodyRole) == int(MessageListModel::BodyRole));
static_assert(int(ChatRowsModel::CreatedAtRole) == int(MessageListModel::CreatedAtRole));

void ChatRowsModel::setSource(MessageListModel *source)
{
    if (m_source == source)
        return;
    beginResetModel();
    // Without this the former source would go on changing m_count and announcing rows that are no
    // longer shown.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    m_count = source ? source->rowCount() : 0;
    endResetModel();
    if (!source)
        return;

    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::modelReset, this, [this] {
        m_count = m_source->rowCount();
        endResetModel();
    });
    // A layout change has no row mapping we could follow: start over.
    connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::layoutChanged, this, [this] {
        m_count = m_source->rowCount();
        endResetModel();
    });
    connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex &, int first, int last) {
        // Source rows first..last land after the old rows from `first` on,
        // which puts them right above those rows here.
        const int at = m_count - first;
        // With 10 rows held, an older page at source rows 0..2 gives at = 10 and is announced as
        // 10..12; a new message at source row 10 gives at = 0.
        beginInsertRows({}, at, at + (last - first));
    });
    connect(source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        // The count grows before endInsertRows(), because that call notifies views, which then ask
        // for rowCount() and the new rows.
        m_count += last - first + 1;
        endInsertRows();
    });
    connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex &, int first, int last) {
        // Mirroring swaps the ends: with 10 rows, removing source rows 0..2 becomes 7..9 here.
        // m_count must still be the old count at this point.
        beginRemoveRows({}, toSourceRow(last), toSourceRow(first));
    });
    connect(source, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        m_count -= last - first + 1;
        endRemoveRows();
    });
    connect(source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                // Rows shown as derived roles change with their sources.
                QList<int> ours = roles;
                if (roles.contains(DisplayNameRole))
                    ours.append(InitialRole);
                if (roles.contains(CreatedAtRole))
                    ours.append(TimeRole);
                if (roles.contains(BodyRole))
                    ours << BodyHtmlRole << LinkedRole;
                if (roles.contains(SeqRole))
                    ours.append(NewDividerRole);
                // The source's bottom row is the upper one here, so the corners trade places. An
                // empty role list means that everything changed and has to stay empty.
                emit dataChanged(index(toSourceRow(bottomRight.row())), index(toSourceRow(topLeft.row())),
                                 roles.isEmpty() ? QList<int>() : ours);
            });
}

// The new seq is stored before either announcement, so a view that reads again at once sees the
// line gone from the old row and present on the new one.
void ChatRowsModel::setDividerSeq(qint64 seq)
{
    if (seq == m_dividerSeq)
        return;
    const qint64 old = m_dividerSeq;
    m_dividerSeq = seq;
    announceDivider(old);
    announceDivider(seq);
}

// Looks the seq up among the present rows and announces nothing when it isn't there; data()
// compares seqs on each read, so a row that arrives later needs no announcement.
void ChatRowsModel::announceDivider(qint64 seq)
{
    if (seq == 0 || !m_source)
        return;
    for (int row = 0; row < m_count; ++row) {
        const QModelIndex at = index(row);
        if (at.data(SeqRole).toLongLong() == seq)
            emit dataChanged(at, at, {NewDividerRole});
    }
}

int ChatRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

QVariant ChatRowsModel::data(const QModelIndex &index, int role) const
{
    if (!m_source || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QModelIndex source = m_source->index(toSourceRow(index.row()));
    switch (role) {
    case InitialRole:
        // Taken from the same plain form of the name that DisplayNameRole returns, so the letter
        // agrees with the name shown.
        return ChatFormat::avatarLetter(ShownName::plain(source.data(MessageListModel::DisplayNameRole).toString()));
    case TimeRole:
        return ChatFormat::messageTime(source.data(MessageListModel::CreatedAtRole).toLongLong());
    case SeqRole: return source.data(MessageListModel::SeqRole);
    case MessageIdRole: return source.data(MessageListModel::IdRole);
    case DisplayNameRole: return ShownName::plain(source.data(MessageListModel::DisplayNameRole).toString());
    case Qt::DisplayRole:
    case BodyRole: return source.data(MessageListModel::BodyRole);
    case CreatedAtRole: return source.data(MessageListModel::CreatedAtRole);
    case BodyHtmlRole: {
        // Only a body with links is shown as HTML.
        const QString body = source.data(MessageListModel::BodyRole).toString();
        // An empty string tells the view that there is no HTML form and BodyRole is the text to
        // show; LinkedRole makes the same test, so the two agree.
        return ChatLinks::find(body).isEmpty() ? QString() : ChatLinks::toHtml(body);
    }
    case LinkedRole: return !ChatLinks::find(source.data(MessageListModel::BodyRole).toString()).isEmpty();
    case NewDividerRole:
        // The zero check keeps a message whose seq reads as 0 from being marked while no divider
        // is set.
        return m_dividerSeq != 0 && source.data(MessageListModel::SeqRole).toLongLong() == m_dividerSeq;
    default: return {};
    }
}

QHash<int, QByteArray> ChatRowsModel::roleNames() const
{
    return {
        {SeqRole, "seq"},
        {MessageIdRole, "messageId"},
        {DisplayNameRole, "displayName"},
        {BodyRole, "body"},
        {CreatedAtRole, "createdAt"},
        {InitialRole, "initial"},
        {TimeRole, "time"},
        {BodyHtmlRole, "bodyHtml"},
        {NewDividerRole, "newDivider"},
        {LinkedRole, "linked"},
    };
}
