// Message answers of the server as the session reads them, and the message
// list model fed with what was read: after every merge its rows must be
// mergeMessages(held, page), and its change signals must add up
// (QAbstractItemModelTester aborts otherwise). Messages with equal seq have
// no fixed order between them (the server never sends two), so they are
// compared as a set.
#include "FuzzCheck.h"

#include "api/Api.h"
#include "api/ChatMessage.h"
#include "api/Failures.h"
#include "session/MessageListModel.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>

namespace {

// An answer is a page of messages (a room's latest, an older page, a
// catch-up) or one message (the answer to a sent one). A list of pages
// plays a sequence of answers: the first opens the room, the others merge.
QList<QList<ChatMessage>> pagesOf(const QJsonValue &body)
{
    if (body.isObject()) {
        const QList<ChatMessage> sent{ChatMessage::fromJson(body)};
        return {{}, sent, sent};
    }
    const QJsonArray array = body.toArray();
    const bool sequence = !array.isEmpty() && std::all_of(array.begin(), array.end(), [](const QJsonValue &v) {
        return v.isArray();
    });
    if (sequence) {
        QList<QList<ChatMessage>> pages;
        for (const QJsonValue &page : array)
            pages.append(messagesFromJson(page));
        return pages;
    }
    const QList<ChatMessage> page = messagesFromJson(body);
    const qsizetype half = page.size() / 2;
    return {page.mid(0, half), page.mid(half), page};
}

// The list with each run of equal seqs in a fixed order.
QList<ChatMessage> tiesSorted(QList<ChatMessage> list)
{
    for (qsizetype start = 0; start < list.size();) {
        qsizetype end = start + 1;
        while (end < list.size() && list[end].seq == list[start].seq)
            ++end;
        std::sort(list.begin() + start, list.begin() + end, [](const ChatMessage &a, const ChatMessage &b) {
            return std::tie(a.id, a.displayName, a.body, a.createdAt) < std::tie(b.id, b.displayName, b.body, b.createdAt);
        });
        start = end;
    }
    return list;
}

void checkRows(const MessageListModel &model, const QList<ChatMessage> &expected)
{
    FUZZ_CHECK(tiesSorted(model.messages()) == tiesSorted(expected), "the model's list after a merge equals mergeMessages");
    FUZZ_CHECK(model.rowCount() == expected.size(), "one row per message");
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        const ChatMessage &m = model.messages()[row];
        FUZZ_CHECK(model.data(index, MessageListModel::SeqRole).toLongLong() == m.seq, "row seq");
        FUZZ_CHECK(model.data(index, MessageListModel::IdRole).toString() == m.id, "row id");
        FUZZ_CHECK(model.data(index, MessageListModel::BodyRole).toString() == m.body, "row body");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QList<QList<ChatMessage>> pages;
    try {
        pages = pagesOf(decodeJsonBody(fuzzBytes(data, size)));
    } catch (const FormatError &) {
        return 0;
    } catch (const DataError &) {
        return 0;
    }

    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.reset(pages.first());
    FUZZ_CHECK(model.messages() == pages.first(), "a reset keeps the page as it came");
    checkRows(model, pages.first());
    for (qsizetype i = 1; i < pages.size(); ++i) {
        const QList<ChatMessage> expected = mergeMessages(model.messages(), pages[i]);
        model.merge(pages[i]);
        checkRows(model, expected);
    }
    return 0;
}
