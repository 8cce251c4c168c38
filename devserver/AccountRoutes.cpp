/*
 * Registers the account endpoints, each a thin handler over the shared Accounts store. Register
 * and login both end in signedIn, which answers with a new bearer token beside the user's record,
 * while the routes that require auth work from the user and token already on the call. The
 * handlers keep ctx by reference, so it has to outlive the router.
 */
#include "ApiError.h"
#include "JsonBody.h"
#include "Routes.h"

namespace devserver {

namespace {

HttpResponse signedIn(Context &ctx, const User &user)
{
    // Every sign-in adds another token and leaves earlier ones valid, so one user can hold several
    // at once.
    return HttpResponse::json(QJsonObject{{"token", ctx.accounts.issueToken(user.id)}, {"user", user.toJson()}});
}

} // namespace

void addAccountRoutes(Router &router, Context &ctx)
{
    router.add("POST", "/v1/register", Router::Auth::None, [&ctx](const Call &call) {
        const QJsonObject body = json::object(call.request.body);
        const QString username = json::text(body, "username");
        const QString password = json::text(body, "password");
        const QString code = json::text(body, "registration_code");
        // A missing display name becomes an empty string, which create then replaces with the user
        // name.
        const QString displayName = json::optionalText(body, "display_name").value_or(QString());
        return signedIn(ctx, ctx.accounts.registerWithCode(username, password, code, displayName));
    });

    router.add("POST", "/v1/login", Router::Auth::None, [&ctx](const Call &call) {
        const QJsonObject body = json::object(call.request.body);
        const QString username = json::text(body, "username");
        const QString password = json::text(body, "password");
        return signedIn(ctx, ctx.accounts.verify(username, password));
    });

    router.add("GET", "/v1/me", Router::Auth::Required, [](const Call &call) {
        return HttpResponse::json(call.user->toJson());
    });

    router.add("POST", "/v1/logout", Router::Auth::Required, [&ctx](const Call &call) {
        ctx.accounts.revokeToken(call.token);
        // The stream opened with this token ends with it.
        ctx.events->closeToken(Accounts::tokenKey(call.token));
        return HttpResponse::noContent();
    });
}

} // namespace devserver
