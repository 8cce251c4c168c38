/*
 * Works out from the home state, the pane's height and the media switch whether the video area
 * fits, and keeps the row model pointed at the messages of the home's current session.
 */
#include "ChatPaneState.h"

#include "ChatRowsModel.h"
#include "HomePageState.h"

ChatPaneState::ChatPaneState(QObject *parent) : QObject(parent), m_rows(new ChatRowsModel(this))
{
    // The empty state comes and goes with the rows.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_rows, signal, this, &ChatPaneState::changed);
    connect(m_rows, &QAbstractItemModel::modelReset, this, &ChatPaneState::changed);
}

void ChatPaneState::setHome(HomePageState *home)
{
    if (m_home == home)
        return;
    disconnect(m_homeConnection);
    m_home = home;
    auto syncSource = [this] {
        Session *session = m_home ? m_home->session() : nullptr;
        // The rows switch before the signal goes out, so listeners already find the new source.
        m_rows->setSource(session ? session->messageModel() : nullptr);
        emit changed();
    };
    if (home)
        m_homeConnection = connect(home, &HomePageState::changed, this, syncSource);
    // The home may already hold a session, so sync once now; without a home this empties the rows.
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
