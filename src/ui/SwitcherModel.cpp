/*
 * Feeds a quick switcher that searches the session's rooms and people and opens the chosen one.
 * collect() builds the full list of entries with folded search keys, and filter() copies the
 * matching ones into the visible rows. start() shows what the session already knows, then loads
 * the users and collects again. The highlighted row is kept within the visible rows, and
 * activate() hands the chosen entry to the home page.
 */
#include "SwitcherModel.h"

#include "RoomListModel.h"
#include "ShownName.h"

void SwitcherModel::setHome(HomePageState *home)
{
    if (m_home == home)
        return;
    m_home = home;
    emit homeChanged();
    // Also runs when home becomes null, which empties the list.
    collect();
}

void SwitcherModel::setQuery(const QString &query)
{
    if (m_query == query)
        return;
    m_query = query;
    emit queryChanged();
    filter(true);
}

void SwitcherModel::setCurrent(int row)
{
    // With 5 rows, a request for 7 gives 4. With no rows the upper bound would be -1, so it is
    // raised to 0, and the highlight is 0 for an empty list.
    row = std::clamp(row, 0, std::max(0, int(m_rows.size()) - 1));
    if (m_current == row)
        return;
    m_current = row;
    emit currentChanged();
}

int SwitcherModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SwitcherModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry &e = m_rows.at(index.row());
    switch (role) {
    case KindRole: return e.person ? QStringLiteral("person") : QStringLiteral("room");
    case TargetRole: return e.id;
    case Qt::DisplayRole:
    case LabelRole: return e.label;
    case DetailRole: return e.detail;
    case GlyphRole: return e.glyph;
    default: return {};
    }
}

QHash<int, QByteArray> SwitcherModel::roleNames() const
{
    return {
        {KindRole, "kind"}, {TargetRole, "target"}, {LabelRole, "label"}, {DetailRole, "detail"}, {GlyphRole, "glyph"},
    };
}

// Makes a text comparable regardless of case and accents: "É" decomposes to "E" plus a combining
// accent, the accent is dropped and the rest becomes "e". Letters such as "й" lose their mark as
// well and match "и". Query and keys must both pass through here to be comparable.
QString SwitcherModel::fold(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const auto category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        out.append(c);
    }
    return out.toCaseFolded();
}

void SwitcherModel::start()
{
    collect();
    if (m_home && m_home->session())
        _loadPeople();
}

QCoro::Task<> SwitcherModel::_loadPeople()
{
    // The model may be destroyed while the users load, so it is reached through a guarded pointer
    // after the wait.
    QPointer<SwitcherModel> self(this);
    Session *session = m_home->session();
    co_await m_home->guard([session] { return session->loadUsers(); });
    if (self)
        self->collect();
}

// Everything that may match, from the session as it is now.
void SwitcherModel::collect()
{
    m_all.clear();
    Session *session = m_home ? m_home->session() : nullptr;
    if (session) {
        for (const RoomRecord &room : session->rooms()) {
            Entry e;
            e.id = room.value(QStringLiteral("id")).toString();
            // An entry without an id could not be opened, so it is not offered; people are treated
            // the same way below.
            if (e.id.isEmpty())
                continue;
            e.label = ShownName::plain(room.value(QStringLiteral("name")).toString());
            e.glyph = RoomListModel::iconFor(room);
            e.key = fold(e.label);
            m_all.append(e);
        }
        for (const UserRecord &user : session->users()) {
            Entry e;
            e.person = true;
            e.id = user.value(QStringLiteral("id")).toString();
            if (e.id.isEmpty())
                continue;
            e.label = ShownName::plain(user.value(QStringLiteral("display_name")).toString());
            const QString username = user.value(QStringLiteral("username")).toString();
            e.detail = QStringLiteral("@") + ShownName::isolated(username);
            e.glyph = kPersonIcon;
            // The line break keeps the two names apart: with "Ann" and "bob", typing "nb" does not
            // match across the boundary.
            e.key = fold(e.label) + QLatin1Char('\n') + fold(username);
            m_all.append(e);
        }
    }
    // People arrive after the rooms: the highlight stays where it was.
    filter(false);
}

void SwitcherModel::filter(bool fromTop)
{
    // An empty or blank query folds to an empty needle, which every key contains, so all entries
    // are listed.
    const QString needle = fold(m_query.trimmed());
    QList<Entry> rows;
    for (const Entry &e : std::as_const(m_all))
        if (e.key.contains(needle))
            rows.append(e);
    const int oldCount = int(m_rows.size());
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (oldCount != m_rows.size())
        emit countChanged();
    // A new query puts the highlight on the first match. Otherwise the row number is kept, not the
    // entry, and cut to the new size: row 4 becomes 2 when 3 rows remain.
    const int current = fromTop ? 0 : std::clamp(m_current, 0, std::max(0, int(m_rows.size()) - 1));
    if (m_current != current) {
        m_current = current;
        emit currentChanged();
    }
}

// Stops at both ends instead of wrapping round, because setCurrent() clamps the sum.
void SwitcherModel::move(int delta)
{
    setCurrent(m_current + delta);
}

// Returns false without a home page or for a row outside the list, such as the highlight 0 of an
// empty result.
bool SwitcherModel::activate(int row)
{
    if (!m_home || row < 0 || row >= m_rows.size())
        return false;
    // Taken by copy, so the id stays valid even if opening the target causes the rows to be
    // rebuilt.
    const Entry e = m_rows.at(row);
    if (e.person) {
        m_home->openDirect(e.id);
        m_home->setTab(1);
    } else {
        m_home->openRoom(e.id);
    }
    return true;
}
