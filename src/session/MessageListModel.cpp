/*
 * Holds chat messages as rows and turns each merged page into signals for the rows it changes.
 * rebuildIndex() decides whether the list is sorted with unique ids, and its verdict, m_ordered,
 * picks the way merge() works: by lookups in m_seqById on an ordered list, or else once through
 * mergeMessages() and syncTo(), followed by a new index. Code that changes the list must keep
 * m_seqById in step and stay within the model's begin and end calls.
 */
#include "MessageListModel.h"

#include <algorithm>

namespace {

bool bySeq(const ChatMessage &a, const ChatMessage &b)
{
    return a.seq < b.seq;
}

} // namespace

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a message, which has no children.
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

void MessageListModel::reset(QList<ChatMessage> messages)
{
    // Avoids a reset signal, which makes views drop their selection and scroll position, when
    // nothing changes.
    if (messages.isEmpty() && m_messages.isEmpty())
        return;
    beginResetModel();
    m_messages = std::move(messages);
    rebuildIndex();
    endResetModel();
}

// Equal seqs under different ids still count as ordered. Seqs 3, 1 or a repeated id do not: the
// map is then emptied and the next merge() takes the plain way.
void MessageListModel::rebuildIndex()
{
    m_seqById.clear();
    m_seqById.reserve(m_messages.size());
    m_ordered = std::is_sorted(m_messages.begin(), m_messages.end(), bySeq);
    for (const auto &message : m_messages) {
        if (!m_ordered)
            break;
        if (m_seqById.contains(message.id))
            m_ordered = false;
        m_seqById.insert(message.id, message.seq);
    }
    if (!m_ordered)
        m_seqById.clear();
}

// Binary search finds the first message with this seq, then the id is looked for among its equals.
// The list must be sorted; -1 means that the pair is not held.
qsizetype MessageListModel::rowOf(const QString &id, qint64 seq) const
{
    auto it = std::lower_bound(m_messages.begin(), m_messages.end(), seq,
                               [](const ChatMessage &m, qint64 s) { return m.seq < s; });
    for (; it != m_messages.end() && it->seq == seq; ++it)
        if (it->id == id)
            return it - m_messages.begin();
    return -1;
}

void MessageListModel::merge(const QList<ChatMessage> &page)
{
    // An empty page still goes on when the list is unordered, since that merge is what sorts it.
    if (page.isEmpty() && m_ordered)
        return;
    if (!m_ordered) {
        // A first page that came unsorted or with repeated ids: merge the
        // plain way once; the result is ordered from then on.
        syncTo(mergeMessages(m_messages, page));
        rebuildIndex();
        return;
    }

    // Later elements of the page win over earlier ones with the same id.
    QHash<QString, qsizetype> lastInPage;
    // insert() overwrites, so ids a, b, a leave a at 2 and b at 1, and the loop below skips
    // element 0.
    for (qsizetype i = 0; i < page.size(); ++i)
        lastInPage.insert(page[i].id, i);

    QList<ChatMessage> added;
    for (qsizetype i = 0; i < page.size(); ++i) {
        const ChatMessage &message = page[i];
        if (lastInPage.value(message.id) != i)
            continue;
        auto held = m_seqById.constFind(message.id);
        if (held == m_seqById.constEnd()) {
            added.append(message);
            continue;
        }
        // An id in m_seqById is also in the list under that seq, so a row is found as long as the
        // two agree.
        const qsizetype row = rowOf(message.id, *held);
        if (*held == message.seq) {
            if (!(m_messages[row] == message)) {
                m_messages[row] = message;
                emit dataChanged(index(int(row)), index(int(row)));
            }
            continue;
        }
        // Its seq moved: take the row out and put it in again where it belongs.
        beginRemoveRows({}, int(row), int(row));
        m_messages.removeAt(row);
        endRemoveRows();
        // Put back with its new seq when the message is inserted below.
        m_seqById.remove(message.id);
        added.append(message);
    }
    if (added.isEmpty())
        return;

    // Stable, so new messages with equal seq keep the page's order.
    std::stable_sort(added.begin(), added.end(), bySeq);
    // Each run of new messages that falls into the same gap is one insert.
    qsizetype offset = 0;
    for (qsizetype start = 0; start < added.size();) {
        // Held seqs 1, 2, 6 and new ones 3, 4, 8: the first gap is row 2, where 3 and 4 go in as
        // one run before 6. The search then resumes at row 4 and puts 8 at row 5, the end. A new
        // message goes after a held one of equal seq.
        const qsizetype gap = std::upper_bound(m_messages.begin() + offset, m_messages.end(), added[start].seq,
                                               [](qint64 s, const ChatMessage &m) { return s < m.seq; })
            - m_messages.begin();
        qsizetype end = start + 1;
        while (end < added.size() && (gap == m_messages.size() || added[end].seq < m_messages[gap].seq))
            ++end;
        beginInsertRows({}, int(gap), int(gap + (end - start) - 1));
        // Opens the whole run with blanks first, so the rows behind it move only once.
        m_messages.insert(gap, end - start, ChatMessage());
        for (qsizetype k = start; k < end; ++k) {
            m_messages[gap + (k - start)] = added[k];
            m_seqById.insert(added[k].id, added[k].seq);
        }
        endInsertRows();
        offset = gap + (end - start);
        start = end;
    }
}

// Leaves m_seqById alone, so the caller has to rebuild the index afterwards.
void MessageListModel::syncTo(const QList<ChatMessage> &next)
{
    // The old list must be a subsequence of the new one; then each run of new
    // ids is one insert. Anything else is a reset.
    qsizetype matched = 0;
    // Walks both lists once. Held a, c against a, b, c matches both and allows inserts; held c, a
    // matches only c and leads to a reset.
    for (qsizetype a = 0, b = 0; a < m_messages.size() && b < next.size(); ++b) {
        if (m_messages[a].id == next[b].id) {
            ++a;
            ++matched;
        }
    }
    if (m_messages.isEmpty() || matched != m_messages.size()) {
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
                emit dataChanged(index(int(i)), index(int(i)));
            }
            ++i;
            ++j;
            continue;
        }
        qsizetype runEnd = j;
        // The run ends at the next held id. With held a, c and next a, b, c it is just b, inserted
        // at row 1.
        while (runEnd < next.size() && !(i < m_messages.size() && m_messages[i].id == next[runEnd].id))
            ++runEnd;
        beginInsertRows({}, int(i), int(i + (runEnd - j) - 1));
        m_messages.insert(i, runEnd - j, ChatMessage());
        for (qsizetype k = j; k < runEnd; ++k)
            m_messages[i + (k - j)] = next[k];
        endInsertRows();
        // Steps over the inserted rows, so i points at the same held message as before.
        i += runEnd - j;
        j = runEnd;
    }
}
