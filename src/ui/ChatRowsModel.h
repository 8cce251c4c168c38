#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <QPointer>

#include "session/MessageListModel.h"


// The selected room's messages for a list that grows upwards: row 0 is the
// newest message. A page of older messages, an insert at the top of the
// session's model, arrives here as an append at the end, so the rows in view
// keep their place. Adds the avatar letter and the shown time to the
// session's roles.
class ChatRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        SeqRole = Qt::UserRole + 1,
        MessageIdRole,
        DisplayNameRole,
        BodyRole,
        CreatedAtRole,
        InitialRole,
        TimeRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setSource(MessageListModel *source);
    MessageListModel *source() const { return m_source; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    int toSourceRow(int row) const { return m_count - 1 - row; }

    QPointer<MessageListModel> m_source;
    // The source's row count as this model last announced it; the source
    // already holds its new rows when its "about to" signals arrive.
    int m_count = 0;
};
