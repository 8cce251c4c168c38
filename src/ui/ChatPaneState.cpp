#include "ChatPaneState.h"

#include "ChatRowsModel.h"
#include "HomePageState.h"

#include <QTimer>

namespace {

// The pane that last told the tracker the room is being read. A pane that
// goes away (another arrangement, a narrow window's other destination) is
// replaced before it is deleted: only the one that said so may take it back.
QPointer<ChatPaneState> reader;

} // namespace

ChatPaneState::ChatPaneState(QObject *parent) : QObject(parent), m_rows(new ChatRowsModel(this))
{
    // The empty state comes and goes with the rows, and so does the count
    // of the messages that came while the list was scrolled up.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_rows, signal, this, [this] {
            recount();
            syncReading();
            emit changed();
        });
    // A room's rows are replaced twice when it is chosen: emptied, then its
    // first page.
    connect(m_rows, &QAbstractItemModel::modelAboutToBeReset, this, &ChatPaneState::followSession);
    connect(m_rows, &QAbstractItemModel::modelReset, this, &ChatPaneState::rowsReset);
}

ChatPaneState::~ChatPaneState()
{
    UnreadTracker *t = tracker();
    if (t && reader == this && t->reading())
        t->setReading(false);
}

Session *ChatPaneState::session() const
{
    return m_home ? m_home->session() : nullptr;
}

UnreadTracker *ChatPaneState::tracker() const
{
    Session *s = session();
    return s ? s->unread() : nullptr;
}

void ChatPaneState::setHome(HomePageState *home)
{
    if (m_home == home)
        return;
    disconnect(m_homeConnection);
    m_home = home;
    auto syncSource = [this] {
        Session *session = this->session();
        m_rows->setSource(session ? session->messageModel() : nullptr);
        followSession();
        syncDivider();
        syncReading();
        emit changed();
    };
    if (home)
        m_homeConnection = connect(home, &HomePageState::changed, this, syncSource);
    syncSource();
}

void ChatPaneState::setShowMedia(bool show)
{
    if (m_showMedia == show)
        return;
    m_showMedia = show;
    emit changed();
}

void ChatPaneState::setAvailableHeight(qreal height)
{
    if (m_height == height)
        return;
    m_height = height;
    emit changed();
}

bool ChatPaneState::videoArea() const
{
    // The height must exceed the minimum: 510 hides the area, 511 allows it.
    return m_showMedia && m_height > kVideoMinPaneHeight && m_home && m_home->bottomInset() == 0;
}

bool ChatPaneState::hasMessages() const
{
    return m_rows->rowCount() > 0;
}

qint64 ChatPaneState::seqAt(int row) const
{
    return m_rows->index(row).data(ChatRowsModel::SeqRole).toLongLong();
}

QString ChatPaneState::newText() const
{
    return QStringLiteral("Нові повідомлення: %1").arg(m_newCount);
}

// Notices another room choice of the session: the list starts at the bottom
// of the new room, or where that room was left. Also runs as the rows are
// about to be replaced, so it must not touch them.
void ChatPaneState::followSession()
{
    if (m_tracker != tracker()) {
        disconnect(m_trackerConnection);
        m_tracker = tracker();
        if (m_tracker)
            m_trackerConnection = connect(m_tracker, &UnreadTracker::changed, this, [this] {
                syncDivider();
                syncReading();
            });
    }
    Session *s = session();
    const qint64 selection = s ? s->selection() : -1;
    const QString roomId = s ? s->roomIdText() : QString();
    if (selection == m_selection && roomId == m_roomId)
        return;
    const bool chosen = m_selection >= 0 && selection != m_selection && !roomId.isEmpty();
    m_selection = selection;
    m_roomId = roomId;
    m_pinned = true;
    m_atTop = false;
    m_baseline = 0;
    m_newCount = 0;
    m_restorePending = m_home && m_home->chatPlaces().contains(roomId);
    m_restorePages = 0;
    emit changed();
    if (chosen)
        emit composerWanted();
}

void ChatPaneState::rowsReset()
{
    followSession();
    recount();
    // The view lays the new rows out first.
    if (m_restorePending && hasMessages())
        QTimer::singleShot(0, this, &ChatPaneState::restorePlace);
    // The session says the room has loaded once this change is over.
    QTimer::singleShot(0, this, &ChatPaneState::syncReading);
    syncDivider();
    syncReading();
    emit changed();
}

void ChatPaneState::restorePlace()
{
    Session *s = session();
    if (!m_restorePending || !hasMessages() || !s || s->roomIdText() != m_roomId || !m_home)
        return;
    const HomePageState::ChatPlace place = m_home->chatPlaces().value(m_roomId);
    // Rows go from the newest down: the first one not newer than the
    // remembered message stands in for it.
    const int count = m_rows->rowCount();
    int row = 0;
    while (row < count && seqAt(row) > place.seq)
        ++row;
    if (row == count) {
        // Further back than the rows held: fetch older pages, up to a few.
        if (s->hasOlder() && m_restorePages < kRestorePages) {
            ++m_restorePages;
            loadOlder();
            return;
        }
        row = count - 1;
    }
    m_restorePending = false;
    m_baseline = place.baseline;
    m_restoring = true;
    emit placeRestored(row, row == count - 1 && seqAt(row) > place.seq ? 0 : place.below);
    m_restoring = false;
    recount();
    syncReading();
    emit changed();
}

void ChatPaneState::keepPlace(int row, qreal below)
{
    if (m_restorePending || m_pinned || !m_home || m_roomId.isEmpty() || row < 0 || row >= m_rows->rowCount())
        return;
    m_home->chatPlaces().insert(m_roomId, {seqAt(row), below, m_baseline});
}

void ChatPaneState::setPinned(bool pinned)
{
    if (m_pinned == pinned)
        return;
    m_pinned = pinned;
    if (pinned) {
        if (m_home && !m_restorePending)
            m_home->chatPlaces().remove(m_roomId);
    } else if (!m_restoring) {
        m_baseline = seqAt(0);
    }
    recount();
    syncReading();
    emit changed();
}

void ChatPaneState::setAtTop(bool atTop)
{
    if (m_atTop == atTop)
        return;
    m_atTop = atTop;
    emit changed();
    Session *s = session();
    // A list resting at the bottom shows its top only while it is laid out
    // (or when all of it fits): that is no reach of the top.
    if (atTop && !m_pinned && s && s->hasOlder() && !s->loadingRoom() && hasMessages() && !m_restorePending)
        loadOlder();
}

void ChatPaneState::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    syncReading();
    emit changed();
}

void ChatPaneState::recount()
{
    int count = 0;
    if (!m_pinned) {
        const int rows = m_rows->rowCount();
        while (count < rows && seqAt(count) > m_baseline)
            ++count;
    }
    m_newCount = count;
}

void ChatPaneState::loadOlder()
{
    if (m_loadingOlder || !session() || !hasMessages())
        return;
    _loadOlder();
}

QCoro::Task<> ChatPaneState::_loadOlder()
{
    QPointer<ChatPaneState> self(this);
    Session *s = session();
    m_loadingOlder = true;
    emit changed();
    co_await m_home->guard([s] { return s->loadOlder(); });
    if (!self)
        co_return;
    m_loadingOlder = false;
    emit changed();
    if (m_restorePending)
        QTimer::singleShot(0, this, &ChatPaneState::restorePlace);
}

// The tracker reads the room while its newest message is in view: the list
// at its bottom, in the active window, with the room's first page shown.
void ChatPaneState::syncReading()
{
    UnreadTracker *t = tracker();
    Session *s = session();
    if (!t || !s)
        return;
    const bool want = m_active && m_pinned && !m_restorePending && s->roomId() && s->roomIdText() == m_roomId
                      && !s->loadingRoom() && hasMessages();
    if (want) {
        reader = this;
        if (!t->reading())
            t->setReading(true);
    } else if (t->reading() && (reader == this || !reader)) {
        t->setReading(false);
    }
}

void ChatPaneState::syncDivider()
{
    UnreadTracker *t = tracker();
    Session *s = session();
    const bool shown = t && s && !m_roomId.isEmpty() && s->roomIdText() == m_roomId;
    m_rows->setDividerSeq(shown ? t->firstUnreadSeq(m_roomId) : 0);
}
