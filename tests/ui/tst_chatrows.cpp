#include "session/MessageListModel.h"
#include "ui/ChatLinks.h"
#include "ui/ChatRowsModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

ChatMessage message(qint64 seq, const QString &body = {})
{
    ChatMessage m;
    m.seq = seq;
    m.createdAt = 1700000000 + seq;
    m.id = QStringLiteral("id-%1").arg(seq);
    m.displayName = QStringLiteral("Олена");
    m.body = body.isEmpty() ? QStringLiteral("m%1").arg(seq) : body;
    return m;
}

// The rows (newest first) that show the "new" line.
QList<int> dividerRows(const ChatRowsModel &rows)
{
    QList<int> marked;
    for (int i = 0; i < rows.rowCount(); ++i)
        if (rows.index(i, 0).data(ChatRowsModel::NewDividerRole).toBool())
            marked.append(i);
    return marked;
}

// The rows each dataChanged of the spy named, for the divider role alone.
QList<int> dividerChanges(QSignalSpy &spy)
{
    QList<int> changed;
    for (const QList<QVariant> &args : std::as_const(spy)) {
        const QModelIndex first = args.at(0).toModelIndex(), last = args.at(1).toModelIndex();
        if (args.at(2).value<QList<int>>() != QList<int>{ChatRowsModel::NewDividerRole})
            return {-1};
        for (int row = first.row(); row <= last.row(); ++row)
            changed.append(row);
    }
    spy.clear();
    return changed;
}

} // namespace

// The rows' own roles: the body with its links, and the mark of the first
// new message as rows come and go around it.
class TestChatRows : public QObject {
    Q_OBJECT

private slots:
    void dividerFollowsItsMessage()
    {
        MessageListModel source;
        ChatRowsModel rows;
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        rows.setSource(&source);
        source.reset({message(3), message(4), message(5)});
        QCOMPARE(dividerRows(rows), QList<int>{});

        QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);
        rows.setDividerSeq(4);
        QCOMPARE(dividerChanges(changes), QList<int>{1});
        QCOMPARE(dividerRows(rows), QList<int>{1});
        rows.setDividerSeq(4);
        QCOMPARE(changes.size(), 0);

        // An older page below and a new message above: the same message
        // keeps the line, at its new row.
        source.merge({message(1), message(2)});
        QCOMPARE(dividerRows(rows), QList<int>{1});
        source.merge({message(6)});
        QCOMPARE(dividerRows(rows), QList<int>{2});
        changes.clear();

        // Moved: the old row and the new one are told.
        rows.setDividerSeq(2);
        QCOMPARE(dividerChanges(changes), (QList<int>{2, 4}));
        QCOMPARE(dividerRows(rows), QList<int>{4});

        // A message not held yet gets the line when it comes, whether new
        // or in an older page.
        rows.setDividerSeq(8);
        QCOMPARE(dividerChanges(changes), QList<int>{4});
        QCOMPARE(dividerRows(rows), QList<int>{});
        source.merge({message(7), message(8), message(9)});
        QCOMPARE(dividerRows(rows), QList<int>{1});
        rows.setDividerSeq(-5);
        source.merge({message(-5), message(0)});
        QCOMPARE(dividerRows(rows), QList<int>{10});

        // A message that moves to another seq leaves the line behind.
        rows.setDividerSeq(6);
        ChatMessage moved = message(10);
        moved.id = QStringLiteral("id-6");
        source.merge({moved});
        QCOMPARE(dividerRows(rows), QList<int>{});

        rows.setDividerSeq(9);
        changes.clear();
        rows.setDividerSeq(0);
        QCOMPARE(dividerChanges(changes), QList<int>{1});
        QCOMPARE(dividerRows(rows), QList<int>{});

        // A new list keeps the seq: the same message in it is marked.
        rows.setDividerSeq(3);
        source.reset({message(2), message(3)});
        QCOMPARE(dividerRows(rows), QList<int>{0});
    }

    void bodyHtmlFollowsTheBody()
    {
        MessageListModel source;
        ChatRowsModel rows;
        rows.setSource(&source);
        source.reset({message(1, QStringLiteral("<b>див.</b> https://example.com/x."))});
        const QModelIndex row = rows.index(0, 0);
        QCOMPARE(row.data(ChatRowsModel::BodyRole).toString(), QStringLiteral("<b>див.</b> https://example.com/x."));
        QCOMPARE(row.data(ChatRowsModel::BodyHtmlRole).toString(),
                 ChatLinks::toHtml(QStringLiteral("<b>див.</b> https://example.com/x.")));
        QCOMPARE(rows.roleNames().value(ChatRowsModel::BodyHtmlRole), QByteArray("bodyHtml"));
        QCOMPARE(rows.roleNames().value(ChatRowsModel::NewDividerRole), QByteArray("newDivider"));

        QSignalSpy changes(&rows, &QAbstractItemModel::dataChanged);
        source.merge({message(1, QStringLiteral("виправлено: http://example.org/"))});
        QCOMPARE(changes.size(), 1);
        // Every role, or named with the body.
        const auto roles = changes.first().at(2).value<QList<int>>();
        QVERIFY(roles.isEmpty() || roles.contains(ChatRowsModel::BodyHtmlRole));
        QCOMPARE(row.data(ChatRowsModel::BodyHtmlRole).toString(),
                 ChatLinks::toHtml(QStringLiteral("виправлено: http://example.org/")));
    }
};

QTEST_GUILESS_MAIN(TestChatRows)
#include "tst_chatrows.moc"
