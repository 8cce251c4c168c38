#pragma once

#include "api/ChatMessage.h"

#include <QAbstractListModel>

// The selected room's messages as a list model. `sync` turns each new state
// of the session's list into precise row signals: a page of older messages is
// an insert at the top, a catch-up an insert at the end, a replaced message a
// change of its row; only an unrelated list is a reset.
class MessageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        SeqRole = Qt::UserRole + 1,
        IdRole,
        DisplayNameRole,
        BodyRole,
        CreatedAtRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void sync(const QList<ChatMessage> &messages);
    const QList<ChatMessage> &messages() const { return m_messages; }

private:
    QList<ChatMessage> m_messages;
};
