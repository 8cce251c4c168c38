/*
 * Registers the voice join route, which answers with the LiveKit address and a token made for the
 * signed-in user and the requested room.
 */
#include "ApiError.h"
#include "Jwt.h"
#include "Routes.h"

namespace devserver {

void addVoiceRoutes(Router &router, Context &ctx)
{
    router.add("POST", "/v1/rooms/([^/]+)/join", Router::Auth::Required, [&ctx](const Call &call) {
        // Checked before the LiveKit settings, so an unknown or foreign room gives 404 or 403 even
        // without voice.
        const Room &room = ctx.rooms.roomFor(call.args.at(0), call.user->id);
        if (!ctx.liveKit.isValid())
            throw ApiError{503, QStringLiteral("Голосові кімнати не налаштовані на цьому сервері")};
        const QByteArray token = jwt::liveKitToken(jwt::LiveKitGrant{
            ctx.liveKit.apiKey,
            ctx.liveKit.apiSecret,
            call.user->id,
            call.user->displayName,
            room.id,
            ctx.now(),
        });
        return HttpResponse::json(QJsonObject{{"url", ctx.liveKit.url}, {"token", QString::fromLatin1(token)}});
    });
}

} // namespace devserver
