/*
 * Turns address text into one canonical QUrl, so that equal servers compare and store alike.
 */
#include "ServerAddress.h"

#include "Failures.h"

QUrl parseServer(const QString &text)
{
    const QString trimmed = text.trimmed();
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() && !trimmed.isEmpty())
        throw FormatError(url.errorString().isEmpty() ? QStringLiteral("Некоректна адреса") : url.errorString());

    const bool accepted = url.scheme() == QLatin1String("https") && !url.host().isEmpty()
        && url.userInfo().isEmpty() && !trimmed.contains(QLatin1Char('@')) && !url.hasQuery()
        && !url.hasFragment() && (url.path().isEmpty() || url.path() == QLatin1String("/"));
    if (!accepted)
        throw FormatError(QStringLiteral("Адреса сервера: ") + QLatin1String(kServerAddressExample));

    url.setPath(QString());
    if (url.port() == 443)
        url.setPort(-1);
    // QUrl lower-cases scheme and host on parsing; this keeps the rest canonical.
    return url.adjusted(QUrl::NormalizePathSegments);
}

QString serverText(const QUrl &server)
{
    return server.toString(QUrl::StripTrailingSlash);
}
