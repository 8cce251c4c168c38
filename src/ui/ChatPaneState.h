#pragma once

#include "ChatRowsModel.h"
#include "HomePageState.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>


// What the chat pane works out from its place: whether the video area fits
// above the messages, and the messages as rows of a list that grows upwards.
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

public:
    // The video area needs more than this much height of the pane.
    static constexpr qreal kVideoMinPaneHeight = 510;
    static constexpr qreal kVideoMaxHeight = 310;

    explicit ChatPaneState(QObject *parent = nullptr);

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

signals:
    void changed();

private:
    QPointer<HomePageState> m_home;
    QMetaObject::Connection m_homeConnection;
    bool m_showMedia = true;
    qreal m_height = 0;
    ChatRowsModel *m_rows;
};
