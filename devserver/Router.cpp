/*
 * Tries routes in the order they were added and runs the first whose pattern and method both
 * match. For routes that need sign-in, the bearer token is resolved to a user before the handler
 * is called. An ApiError from either step becomes the response; other exceptions reach the caller.
 */
#include "Router.h"

#include "ApiError.h"

namespace devserver {

void Router::add(const QByteArray &method, const QString &pattern, Auth auth, Handler handler)
{
    m_routes.append(Route{method, QRegularExpression(QRegularExpression::anchoredPattern(pattern)), auth,
                          std::move(handler)});
}

QString Router::bearerToken(const HttpRequest &request)
{
    const QByteArray value = request.header("authorization").trimmed();
    // A bare "Bearer" is six characters after trimming and gives an empty token; "Bearer abc"
    // gives "abc".
    if (value.size() <= 7 || value.left(7).compare("bearer ", Qt::CaseInsensitive) != 0)
        return {};
    return QString::fromLatin1(value.mid(7).trimmed());
}

HttpResponse Router::dispatch(const HttpRequest &request, const Accounts &accounts) const
{
    bool pathKnown = false;
    for (const Route &route : m_routes) {
        const auto match = route.pattern.match(request.path);
        if (!match.hasMatch())
            continue;
        // Lets a later route still match the method; if none does, the answer is 405, not 404.
        pathKnown = true;
        if (route.method != request.method)
            continue;

        Call call{request, match.capturedTexts().mid(1), nullptr, {}};
        try {
            if (route.auth == Auth::Required) {
                call.token = bearerToken(request);
                if (call.token.isEmpty())
                    throw ApiError{401, QStringLiteral("Потрібна авторизація")};
                call.user = accounts.userForToken(call.token);
                if (!call.user)
                    throw ApiError{401, QStringLiteral("Сеанс недійсний. Увійди ще раз.")};
            }
            return route.handler(call);
        } catch (const ApiError &e) {
            return HttpResponse::error(e.status, e.message);
        }
    }
    if (pathKnown)
        return HttpResponse::error(405, QStringLiteral("Метод не підтримується"));
    return HttpResponse::error(404, QStringLiteral("Не знайдено"));
}

} // namespace devserver
