#include "MessageListModel.h"


int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ChatMessage &message = m_messages.at(index.row());
    switch (role) {
    case SeqRole: return message.seq;
    case IdRole: return message.id;
    case DisplayNameRole: return message.displayName;
    case Qt::DisplayRole:
    case BodyRole: return message.body;
    case CreatedAtRole: return message.createdAt;
    default: return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {
        {SeqRole, "seq"},
        {IdRole, "messageId"},
        {DisplayNameRole, "displayName"},
        {BodyRole, "body"},
        {CreatedAtRole, "createdAt"},
    };
}

void MessageListModel::sync(const QList<ChatMessage> &next)
{
    if (next.isEmpty() || m_messages.isEmpty()) {
        if (next.isEmpty() && m_messages.isEmpty())
            return;
        beginResetModel();
        m_messages = next;
        endResetModel();
        return;
    }

    // The usual changes only add rows (merges never remove): walk both lists
    // and turn each run of new ids into one insert. Anything else resets.
    bool plain = next.size() >= m_messages.size();
    // The old list must be a subsequence of the new one, in the same order.
    if (plain) {
        qsizetype matched = 0;
        for (qsizetype a = 0, b = 0; a < m_messages.size() && b < next.size(); ++b) {
            if (m_messages[a].id == next[b].id) {
                ++a;
                ++matched;
            }
        }
        plain = matched == m_messages.size();
    }
    if (!plain) {
        beginResetModel();
        m_messages = next;
        endResetModel();
        return;
    }

    qsizetype i = 0, j = 0;
    while (j < next.size()) {
        if (i < m_messages.size() && m_messages[i].id == next[j].id) {
            if (!(m_messages[i] == next[j])) {
                m_messages[i] = next[j];
                const QModelIndex changed = index(int(i));
                emit dataChanged(changed, changed);
            }
            ++i;
            ++j;
            continue;
        }
        qsizetype runEnd = j;
        while (runEnd < next.size() && !(i < m_messages.size() && m_messages[i].id == next[runEnd].id))
            ++runEnd;
        beginInsertRows({}, int(i), int(i + (runEnd - j) - 1));
        m_messages.insert(i, runEnd - j, ChatMessage());
        for (qsizetype k = j; k < runEnd; ++k)
            m_messages[i + (k - j)] = next[k];
        endInsertRows();
        i += runEnd - j;
        j = runEnd;
    }
}
