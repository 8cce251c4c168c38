/*
 * Checks the message parser, the merging of message lists, the list model and the functions that
 * read the music state, all on values in memory without a server. Hand-written cases first pin
 * down what mergeMessages does; it then serves as the yardstick for the model, which is fed random
 * pages and must end with the same messages. The model is judged by its signals as well as its
 * content, since a view relies on exact row ranges.
 */
#include "api/ChatMessage.h"
#include "api/Failures.h"
#include "session/MessageListModel.h"
#include "session/MusicReading.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The body falls back to the id, so two calls with the same seq and id give equal messages, and a
// message with an empty body cannot be made here. The time and the name are fixed.
ChatMessage message(qint64 seq, const QString &id, const QString &body = {})
{
    return ChatMessage{seq, 1700000000, id, QStringLiteral("Олена"), body.isEmpty() ? id : body};
}

// Both ends are included: range(201, 300) gives 100 messages. When from is greater than to the
// list is empty.
QList<ChatMessage> range(qint64 from, qint64 to)
{
    QList<ChatMessage> list;
    for (qint64 seq = from; seq <= to; ++seq)
        list.append(message(seq, QStringLiteral("id%1").arg(seq)));
    return list;
}

QStringList ids(const QList<ChatMessage> &list)
{
    QStringList out;
    for (const auto &m : list)
        out << m.id;
    return out;
}

// A complete record. The refusal tests below start from it and spoil one member at a time, so a
// refusal can only come from that member.
const char *kValid = "{\"seq\":9007199254740993,\"id\":\"m1\",\"room_id\":\"general\",\"sender_id\":\"u1\","
                     "\"display_name\":\"Олена\",\"body\":\"Привіт\",\"created_at\":1767225900}";

} // namespace

class TestMessages : public QObject {
    Q_OBJECT

private slots:
    void fromJsonKeepsSixtyFourBitValuesExactly()
    {
        const auto m = ChatMessage::fromJson(QJsonDocument::fromJson(kValid).object());
        QCOMPARE(m.seq, Q_INT64_C(9007199254740993)); // 2^53 + 1: lost by a double
        QCOMPARE(m.id, QStringLiteral("m1"));
        QCOMPARE(m.displayName, QStringLiteral("Олена"));
        QCOMPARE(m.body, QStringLiteral("Привіт"));
        QCOMPARE(m.createdAt, Q_INT64_C(1767225900));
    }

    void fromJsonRefusesMissingOrMistypedMembers_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // JSON text, or empty to leave the member out
        // room_id and sender_id are required too, although message() above builds a ChatMessage
        // without giving either.
        for (const char *key : {"seq", "id", "room_id", "sender_id", "display_name", "body", "created_at"})
            QTest::addRow("%s missing", key) << key << QString();
        QTest::newRow("seq as text") << "seq" << "\"5\"";
        QTest::newRow("seq fraction") << "seq" << "1.5";
        // This is 2^64, beyond both signed and unsigned 64-bit integers. It must be refused and
        // not rounded or clamped.
        QTest::newRow("seq beyond 64 bits") << "seq" << "18446744073709551616";
        QTest::newRow("seq null") << "seq" << "null";
        QTest::newRow("id as number") << "id" << "7";
        QTest::newRow("room_id as number") << "room_id" << "7";
        QTest::newRow("body null") << "body" << "null";
        QTest::newRow("display_name object") << "display_name" << "{}";
        QTest::newRow("created_at as text") << "created_at" << "\"1767225900\"";
        QTest::newRow("created_at bool") << "created_at" << "true";
    }
    void fromJsonRefusesMissingOrMistypedMembers()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QJsonObject object = QJsonDocument::fromJson(kValid).object();
        // The value is parsed inside an array because QJsonDocument takes only an object or an
        // array at the top level; a bare null or 7 would not parse.
        if (value.isEmpty())
            object.remove(key);
        else
            object.insert(key, QJsonDocument::fromJson("[" + value.toUtf8() + "]").array().first());
        QVERIFY_THROWS_EXCEPTION(DataError, ChatMessage::fromJson(object));
    }

    void aBadElementFailsTheWholeList()
    {
        // The second element has only a seq. The good first element is not returned on its own:
        // the call throws as a whole, as it does for an object in place of a list.
        const QByteArray list = QByteArray("[") + kValid + ",{\"seq\":2}]";
        QVERIFY_THROWS_EXCEPTION(DataError, messagesFromJson(QJsonDocument::fromJson(list).array()));
        QVERIFY_THROWS_EXCEPTION(DataError, messagesFromJson(QJsonDocument::fromJson(kValid).object()));
    }

    void mergeReplacesByIdAndSortsBySeq()
    {
        const QList<ChatMessage> held{message(1, "a"), message(2, "b"), message(4, "d")};
        // This page is itself out of order (3, 2, 5), so appending it would not do. "b" is in both
        // lists and must end up once, with the text of the page.
        const QList<ChatMessage> page{message(3, "c"), message(2, "b", "edited"), message(5, "e")};
        const auto merged = mergeMessages(held, page);
        QCOMPARE(ids(merged), (QStringList{"a", "b", "c", "d", "e"}));
        QCOMPARE(merged[1].body, QStringLiteral("edited")); // the later list wins
        // Merging with an empty list still sorts: 3, 2, 5 becomes 2, 3, 5.
        QCOMPARE(ids(mergeMessages(page, {})), (QStringList{"b", "c", "e"}));
        // Duplicates inside one list collapse too.
        QCOMPARE(ids(mergeMessages({message(1, "a"), message(1, "a")}, {})), QStringList{"a"});
    }

    void modelTurnsMergesIntoPreciseSignals()
    {
        MessageListModel model;
        // The tester listens to the model's signals and checks its row counts and indexes around
        // each change, reporting any mismatch as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        model.reset(range(201, 300));
        QCOMPARE(reset.size(), 1);

        // Catch-up: rows at the end.
        model.merge(range(301, 305));
        QCOMPARE(inserted.size(), 1);
        // Rows 0 to 99 hold 201 to 300, so the five new ones take rows 100 to 104.
        QCOMPARE(inserted.last().at(1).toInt(), 100);
        QCOMPARE(inserted.last().at(2).toInt(), 104);

        // Older page: rows at the top; nothing else moves.
        model.merge(range(101, 200));
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(inserted.last().at(1).toInt(), 0);
        QCOMPARE(inserted.last().at(2).toInt(), 99);

        // A replaced message changes its own row only; an equal copy nothing.
        model.merge({message(250, "id250", "edited"), message(251, "id251")});
        QCOMPARE(changed.size(), 1);
        // After the older page the first row holds 101, so message 250 is in row 250 - 101 = 149.
        // Message 251 equals the one held and must not be reported.
        QCOMPARE(changed.last().at(0).toModelIndex().row(), 149);
        QCOMPARE(model.data(model.index(149), MessageListModel::BodyRole).toString(), QStringLiteral("edited"));

        // New messages in two gaps at once: one insert per gap.
        auto gappy = range(1, 10);
        // The higher index goes first: index 7 is message 8, and index 2 is still message 3
        // afterwards. The other way round, index 7 would be message 9.
        gappy.removeAt(7);
        gappy.removeAt(2);
        model.reset(gappy);
        inserted.clear();
        model.merge({message(8, "id8"), message(3, "id3"), message(11, "id11")});
        // Messages 3 and 8 fill the two gaps and 11 goes to the end, which makes three separate
        // inserts.
        QCOMPARE(inserted.size(), 3);
        QCOMPARE(ids(model.messages()), ids(range(1, 11)));
        // Only the two explicit resets are counted, so none of the merges fell back to resetting
        // the model, which would cost a view its scroll position.
        QCOMPARE(reset.size(), 2);
    }

    void modelMergeMatchesMergeMessages()
    {
        // Random pages against the plain merge, including repeated ids, ids
        // whose seq moved, and first pages out of order.
        QRandomGenerator random(20261215);
        // The seed is fixed, so a round that fails will fail again on the next run.
        for (int round = 0; round < 200; ++round) {
            auto randomPage = [&](int size) {
                QList<ChatMessage> page;
                for (int i = 0; i < size; ++i) {
                    // Ids come from a pool of 60, so pages overlap often. In one case out of three
                    // the seq is drawn separately and the same id can appear at another place.
                    // With three possible bodies, both equal copies and edited messages turn up. A
                    // page may also be empty, as bounded() can return 0.
                    const int n = random.bounded(60);
                    page.append(message(random.bounded(3) == 0 ? random.bounded(60) : n,
                                        QStringLiteral("id%1").arg(n), QStringLiteral("v%1").arg(random.bounded(3))));
                }
                return page;
            };
            const auto first = randomPage(random.bounded(15));
            MessageListModel model;
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            model.reset(first);
            // The expected list starts unsorted and with duplicates, just as the model received
            // it. It is compared only after the first merge, which puts it in order.
            QList<ChatMessage> expected = first;
            for (int step = 0; step < 5; ++step) {
                const auto page = randomPage(random.bounded(12));
                model.merge(page);
                expected = mergeMessages(expected, page);
                // Equal seqs have no fixed order: compare as sets per seq.
                auto key = [](QList<ChatMessage> list) {
                    // The list is a copy, and sorting by seq and then id gives it one fixed order,
                    // because an id occurs only once after a merge.
                    std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
                        return std::tie(a.seq, a.id) < std::tie(b.seq, b.id);
                    });
                    QStringList out;
                    for (const auto &m : list)
                        out << QStringLiteral("%1:%2:%3").arg(m.seq).arg(m.id, m.body);
                    return out;
                };
                QCOMPARE(key(model.messages()), key(expected));
                // The comparison above sorts its own copies and would hide wrongly placed rows, so
                // the model's order is checked here. Neighbours with equal seq count as sorted.
                QVERIFY(std::is_sorted(model.messages().begin(), model.messages().end(),
                                       [](const auto &a, const auto &b) { return a.seq < b.seq; }));
            }
        }
    }

    void musicReadingRules_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<double>("volume");
        QTest::addColumn<int>("queued");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("onAir");
        QTest::newRow("empty") << QByteArray("{}") << 60.0 << 0 << false << false << false;
        // An explicit null reads like a missing member: the volume falls back to 60, the queue is
        // empty and nothing is on air.
        QTest::newRow("nulls") << QByteArray("{\"volume\":null,\"queue\":null,\"current\":null,\"paused\":null}")
                               << 60.0 << 0 << false << false << false;
        // The current piece has a null title and still counts as on air; it is enough that
        // "current" is an object.
        QTest::newRow("full") << QByteArray("{\"volume\":35,\"queue\":[{\"title\":\"a\"},{\"title\":\"b\"}],"
                                            "\"current\":{\"title\":null},\"paused\":true,\"status\":\"loading\"}")
                              << 35.0 << 2 << true << true << true;
        // Only a JSON true pauses. The text "true" is not converted, just as the volume "80"
        // further down falls back to 60.
        QTest::newRow("paused not bool") << QByteArray("{\"paused\":\"true\",\"status\":\"playing\"}")
                                         << 60.0 << 0 << false << false << false;
        // Held as sent: the panel shows 140 % and only its slider stops at 100.
        QTest::newRow("volume above range") << QByteArray("{\"volume\":140}") << 140.0 << 0 << false << false << false;
        QTest::newRow("volume fraction") << QByteArray("{\"volume\":57.5}") << 57.5 << 0 << false << false << false;
        QTest::newRow("volume text") << QByteArray("{\"volume\":\"80\"}") << 60.0 << 0 << false << false << false;
    }
    void musicReadingRules()
    {
        QFETCH(QByteArray, state);
        QFETCH(double, volume);
        QFETCH(int, queued);
        QFETCH(bool, paused);
        QFETCH(bool, loading);
        QFETCH(bool, onAir);
        const QJsonObject object = QJsonDocument::fromJson(state).object();
        QCOMPARE(music::volume(object), volume);
        QCOMPARE(music::queue(object).size(), queued);
        QCOMPARE(music::paused(object), paused);
        QCOMPARE(music::loading(object), loading);
        QCOMPARE(music::current(object).has_value(), onAir);
    }
};

QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
