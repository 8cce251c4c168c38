// The home screen's keyboard: moving between rooms and typing into the
// composer from anywhere.
#include "HomePageState.h"

#include "RoomListModel.h"

void HomePageState::stepRoom(int delta, bool unreadOnly)
{
    if (!m_session || delta == 0)
        return;
    const int count = m_rooms->rowCount();
    if (count == 0)
        return;
    auto idAt = [this](int row) { return m_rooms->index(row).data(RoomListModel::RoomIdRole).toString(); };
    const QString selected = m_session->roomIdText();
    int from = -1;
    for (int row = 0; row < count && from < 0; ++row)
        if (idAt(row) == selected)
            from = row;
    // Without a selected room, the first step lands on the first or the
    // last row.
    if (from < 0)
        from = delta > 0 ? -1 : count;
    const int step = delta > 0 ? 1 : -1;
    int row = from;
    for (int taken = 0, moved = 0; moved < count; ++moved) {
        row = ((row + step) % count + count) % count;
        const QString id = idAt(row);
        if (id == selected)
            return; // went all the way round
        if (unreadOnly && m_session->unread()->counts(id).unread == 0)
            continue;
        if (++taken == std::abs(delta)) {
            openRoom(id);
            return;
        }
    }
}

bool HomePageState::typeToCompose(const QString &text, int modifiers)
{
    // Ctrl or Alt alone make shortcuts; both together are AltGr on Windows.
    const bool ctrl = modifiers & Qt::ControlModifier, alt = modifiers & Qt::AltModifier;
    if ((modifiers & Qt::MetaModifier) || ctrl != alt)
        return false;
    // Space and Enter act on the control that has the keyboard.
    if (text.isEmpty() || text.trimmed().isEmpty())
        return false;
    for (const QChar c : text)
        if (!c.isPrint())
            return false;
    if (!roomSelected() || !(wide() || _tab == 1))
        return false;
    emit composerTyped(text);
    return true;
}
