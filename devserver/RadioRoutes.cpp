/*
 * Registers the HTTP routes of a room's radio: reading its state, queueing a URL and sending a
 * control action. Each handler first looks up the room for the calling user, which throws if the
 * room is unknown or closed to them, and answers with the state as it is afterwards.
 */
#include "ApiError.h"
#include "JsonBody.h"
#include "Routes.h"

namespace devserver {

void addRadioRoutes(Router &router, Context &ctx)
{
    router.add("GET", "/v1/rooms/([^/]+)/music", Router::Auth::Required, [&ctx](const Call &call) {
        const Room &room = ctx.rooms.roomFor(call.args.at(0), call.user->id);
        return HttpResponse::json(ctx.radio.state(room.id));
    });

    router.add("POST", "/v1/rooms/([^/]+)/music", Router::Auth::Required, [&ctx](const Call &call) {
        const Room &room = ctx.rooms.roomFor(call.args.at(0), call.user->id);
        const QJsonObject body = json::object(call.request.body);
        const QString url = json::text(body, "url");
        const QString nonce = json::text(body, "nonce");
        if (nonce.isEmpty() || nonce.size() > 128)
            throw ApiError{400, QStringLiteral("Поле «nonce» має містити від 1 до 128 символів")};
        // The change is announced only if enqueue() returns true; the caller gets the state either
        // way.
        if (ctx.radio.enqueue(room.id, url, nonce, call.user->id, call.user->displayName))
            ctx.radioChanged(room);
        return HttpResponse::json(ctx.radio.state(room.id));
    });

    router.add("POST", "/v1/rooms/([^/]+)/music/control", Router::Auth::Required, [&ctx](const Call &call) {
        const Room &room = ctx.rooms.roomFor(call.args.at(0), call.user->id);
        const QJsonObject body = json::object(call.request.body);
        const QString action = json::text(body, "action");
        // Stays empty for other actions, so their requests need no volume field.
        std::optional<qint64> volume;
        if (action == u"volume")
            volume = json::integer(body, "volume");
        if (ctx.radio.control(room.id, action, volume))
            ctx.radioChanged(room);
        return HttpResponse::json(ctx.radio.state(room.id));
    });
}

} // namespace devserver
