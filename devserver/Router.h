#pragma once

#include "Accounts.h"
#include "HttpFront.h"

#include <QList>
#include <QRegularExpression>

#include <functional>

namespace devserver {

struct Call {
    const HttpRequest &request;
    QStringList args;        // captures of the route's pattern, in order
    const User *user = nullptr; // set for routes that need a signed-in user
    QString token;
};

// Method + path-pattern routing with bearer-token checks.
class Router {
public:
    using Handler = std::function<HttpResponse(const Call &)>;
    enum class Auth { None, Required };

    // `pattern` is matched against the whole path; each "([^/]+)" becomes an argument.
    void add(const QByteArray &method, const QString &pattern, Auth auth, Handler handler);

    // Throws nothing for refusals: ApiError turns into its error answer here.
    HttpResponse dispatch(const HttpRequest &request, const Accounts &accounts) const;

    static QString bearerToken(const HttpRequest &request);

private:
    struct Route {
        QByteArray method;
        QRegularExpression pattern;
        Auth auth;
        Handler handler;
    };
    QList<Route> m_routes;
};

} // namespace devserver
