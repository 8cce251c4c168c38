#pragma once

#include "ChatRowsModel.h"
#include "HomePageState.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <QCoroTask>


// What the chat pane works out from its place: whether the video area fits
// above the messages, and the messages as rows of a list that grows upwards.
// It also keeps what the list's scrolling means: how many messages came while
// the user looked further up, each room's place while others are visited,
// the older page asked for at the top, and whether the room counts as read.
class ChatPaneState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(HomePageState *home READ home WRITE setHome NOTIFY changed)
    Q_PROPERTY(bool showMedia READ showMedia WRITE setShowMedia NOTIFY changed)
    Q_PROPERTY(qreal availableHeight READ availableHeight WRITE setAvailableHeight NOTIFY changed)
    Q_PROPERTY(bool videoArea READ videoArea NOTIFY changed)
    Q_PROPERTY(qreal videoMaxHeight READ videoMaxHeight CONSTANT)
    Q_PROPERTY(bool hasMessages READ hasMessages NOTIFY changed)
    Q_PROPERTY(ChatRowsModel *rows READ rows CONSTANT)

    // Written by the view: the list rests at its bottom (the newest message
    // in view), it has reached its top end, and the pane is shown in the
    // active window.
    Q_PROPERTY(bool pinned READ pinned WRITE setPinned NOTIFY changed)
    Q_PROPERTY(bool atTop READ atTop WRITE setAtTop NOTIFY changed)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY changed)
    // Messages that came after the newest one shown when the list left the
    // bottom; the pill says so, and the smaller button offers the way back
    // when none came.
    Q_PROPERTY(int newCount READ newCount NOTIFY changed)
    Q_PROPERTY(QString newText READ newText NOTIFY changed)
    Q_PROPERTY(bool pillShown READ pillShown NOTIFY changed)
    Q_PROPERTY(bool latestShown READ latestShown NOTIFY changed)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY changed)

public:
    // The video area needs more than this much height of the pane.
    static constexpr qreal kVideoMinPaneHeight = 510;
    static constexpr qreal kVideoMaxHeight = 310;
    // Pages of older messages asked for to bring a remembered place back.
    static constexpr int kRestorePages = 5;

    explicit ChatPaneState(QObject *parent = nullptr);
    ~ChatPaneState() override;

    HomePageState *home() const { return m_home; }
    void setHome(HomePageState *home);
    bool showMedia() const { return m_showMedia; }
    void setShowMedia(bool show);
    qreal availableHeight() const { return m_height; }
    void setAvailableHeight(qreal height);

    bool videoArea() const;
    qreal videoMaxHeight() const { return kVideoMaxHeight; }
    bool hasMessages() const;
    ChatRowsModel *rows() const { return m_rows; }

    bool pinned() const { return m_pinned; }
    void setPinned(bool pinned);
    bool atTop() const { return m_atTop; }
    void setAtTop(bool atTop);
    bool active() const { return m_active; }
    void setActive(bool active);
    int newCount() const { return m_newCount; }
    QString newText() const;
    bool pillShown() const { return !m_pinned && hasMessages() && m_newCount > 0; }
    bool latestShown() const { return !m_pinned && hasMessages() && m_newCount == 0; }
    bool loadingOlder() const { return m_loadingOlder; }

    // The older page, unless one is on its way.
    Q_INVOKABLE void loadOlder();
    // Where the list scrolled up stands: the row at its bottom edge (-1 for
    // none) and how far that row reaches below the edge.
    Q_INVOKABLE void keepPlace(int row, qreal below);

signals:
    void changed();
    // A room's rows are back: put `row` with its bottom `below` pixels under
    // the list's bottom edge.
    void placeRestored(int row, qreal below);
    // A room was chosen: the keyboard goes to the composer.
    void composerWanted();

private:
    Session *session() const;
    UnreadTracker *tracker() const;
    qint64 seqAt(int row) const;
    void followSession();
    void rowsReset();
    void restorePlace();
    void recount();
    void syncReading();
    void syncDivider();
    QCoro::Task<> _loadOlder();

    QPointer<HomePageState> m_home;
    QMetaObject::Connection m_homeConnection;
    QPointer<UnreadTracker> m_tracker;
    QMetaObject::Connection m_trackerConnection;
    bool m_showMedia = true;
    qreal m_height = 0;
    ChatRowsModel *m_rows;

    bool m_pinned = true;
    bool m_atTop = false;
    bool m_active = false;
    bool m_loadingOlder = false;
    int m_newCount = 0;
    qint64 m_baseline = 0;

    // The room whose rows the list holds, and the session's choice it
    // belongs to.
    QString m_roomId;
    qint64 m_selection = -1;
    // A remembered place waits for its room's rows; while it is put back
    // the list's leaving the bottom keeps the remembered baseline.
    bool m_restorePending = false;
    bool m_restoring = false;
    int m_restorePages = 0;
};
