#pragma once

#include "api/ChatMessage.h"

#include <QAbstractListModel>
#include <QHash>

// The selected room's messages, in ascending seq, as a list model. `merge`
// gives the same list as mergeMessages(held, page) but touches only the rows
// that change: a page of older messages is one insert at the top, a
// catch-up one insert at the end, a replaced message a change of its row.
// Messages with equal seq (which the server never sends) may end up in
// another order among themselves than mergeMessages puts them.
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

    const QList<ChatMessage> &messages() const { return m_messages; }

    // Replaces the whole list, as it stands (a first page keeps the server's
    // order).
    void reset(QList<ChatMessage> messages);
    // Merges a page by id and keeps the list sorted by seq.
    void merge(const QList<ChatMessage> &page);

private:
    void rebuildIndex();
    void syncTo(const QList<ChatMessage> &next);
    qsizetype rowOf(const QString &id, qint64 seq) const;

    QList<ChatMessage> m_messages;
    // seq of every held id; valid while the list is sorted and its ids unique.
    QHash<QString, qint64> m_seqById;
    bool m_ordered = true;
};
