#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <QPointer>

#include "session/MessageListModel.h"


// The selected room's messages for a list that grows upwards: row 0 is the
// newest message. A page of older messages, an insert at the top of the
// session's model, arrives here as an append at the end, so the rows in view
// keep their place. Adds the avatar letter, the shown time, the body with its
// links and the mark of the first new message to the session's roles.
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
        BodyHtmlRole,
        NewDividerRole,
        LinkedRole, // the body holds a link: only then is it shown as rich text
    };

    using QAbstractListModel::QAbstractListModel;

    void setSource(MessageListModel *source);
    MessageListModel *source() const { return m_source; }

    // The message of this seq shows the "new messages" line above it
    // (`newDivider`); 0 shows none. Rows that come later with that seq are
    // marked too.
    void setDividerSeq(qint64 seq);
    qint64 dividerSeq() const { return m_dividerSeq; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    int toSourceRow(int row) const { return m_count - 1 - row; }
    void announceDivider(qint64 seq);

    QPointer<MessageListModel> m_source;
    // The source's row count as this model last announced it; the source
    // already holds its new rows when its "about to" signals arrive.
    int m_count = 0;
    qint64 m_dividerSeq = 0;
};
