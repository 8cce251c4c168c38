/*
 * Registers the HTTP routes for rooms, their messages, direct conversations and the user list.
 * Handlers work on the data through the shared context and answer in JSON, while bad input leaves
 * as a thrown ApiError with a status and a text. Posting a message or opening a direct room also
 * sends an event, but only when something new was created, so a repeated request stays quiet.
 */
#include "ApiError.h"
#include "JsonBody.h"
#include "Routes.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrlQuery>

namespace devserver {

namespace {

// An absent parameter gives no value, which is not the same as 0. One that is present but empty or
// signed is refused.
std::optional<qint64> seqParam(const QUrlQuery &query, const QString &name)
{
    if (!query.hasQueryItem(name))
        return std::nullopt;
    // 18 digits stay below the qint64 maximum of about 9.2 * 10^18, so toLongLong() cannot
    // overflow.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    const QString value = query.queryItemValue(name);
    if (!digits.match(value).hasMatch())
        throw ApiError{400, QStringLiteral("Параметр «%1» має бути невід’ємним цілим числом").arg(name)};
    return value.toLongLong();
}

} // namespace

void addRoomRoutes(Router &router, Context &ctx)
{
    router.add("GET", "/v1/rooms", Router::Auth::Required, [&ctx](const Call &call) {
        QJsonArray list;
        // Used for direct rooms, which toJson() names after the other member.
        const auto nameOf = [&ctx](const QString &id) { return ctx.displayName(id); };
        for (const Room *room : ctx.rooms.visibleTo(call.user->id))
            list.append(ctx.rooms.toJson(*room, call.user->id, nameOf));
        return HttpResponse::json(list);
    });

    router.add("GET", "/v1/rooms/([^/]+)/messages", Router::Auth::Required, [&ctx](const Call &call) {
        const Room &room = ctx.rooms.roomFor(call.args.at(0), call.user->id);
        const QUrlQuery query(call.request.query);
        const auto after = seqParam(query, "after");
        const auto before = seqParam(query, "before");
        // page() would silently prefer `after`, so asking for both is refused.
        if (after && before)
            throw ApiError{400, QStringLiteral("Можна вказати лише один із параметрів «after» і «before»")};
        QJsonArray list;
        for (const Message &m : ctx.rooms.page(room, after, before))
            list.append(m.toJson());
        return HttpResponse::json(list);
    });

    router.add("POST", "/v1/rooms/([^/]+)/messages", Router::Auth::Required, [&ctx](const Call &call) {
        const Room &room = ctx.rooms.roomFor(call.args.at(0), call.user->id);
        const QJsonObject body = json::object(call.request.body);
        const QString text = json::text(body, "body");
        const QString nonce = json::text(body, "client_nonce");
        if (nonce.isEmpty() || nonce.size() > 128)
            throw ApiError{400, QStringLiteral("Поле «client_nonce» має містити від 1 до 128 символів")};
        // A repeated nonce returns the first message with `created` false: the client gets its
        // answer, and the room is not notified twice.
        const auto posted = ctx.rooms.post(room.id, call.user->id, call.user->displayName, text, nonce, ctx.now());
        if (posted.created)
            ctx.notifyRoom(room, QJsonObject{{"kind", "message"}, {"room_id", room.id}});
        return HttpResponse::json(posted.message.toJson());
    });

    router.add("POST", "/v1/direct/([^/]+)", Router::Auth::Required, [&ctx](const Call &call) {
        const QString otherId = call.args.at(0);
        if (!ctx.accounts.find(otherId))
            throw ApiError{404, QStringLiteral("Користувача не знайдено")};
        // A direct room needs two different members, as toJson() shows each of them the other one.
        if (otherId == call.user->id)
            throw ApiError{400, QStringLiteral("Не можна почати розмову із собою")};
        bool created = false;
        const Room &room = ctx.rooms.direct(call.user->id, otherId, &created);
        // The members are both users, so the event is addressed to the caller as well.
        if (created)
            ctx.events->send(room.members, QJsonObject{{"kind", "rooms"}});
        return HttpResponse::json(
            ctx.rooms.toJson(room, call.user->id, [&ctx](const QString &id) { return ctx.displayName(id); }));
    });

    router.add("GET", "/v1/users", Router::Auth::Required, [&ctx](const Call &) {
        QJsonArray list;
        for (const User *user : ctx.accounts.all())
            list.append(user->toJson());
        return HttpResponse::json(list);
    });
}

} // namespace devserver
