#pragma once

#include <QString>
#include <QUrl>

// The example shown when a typed address is refused.
inline constexpr auto kServerAddressExample = "https://chat.example.com";

// Checks a typed or stored server address and returns it normalised:
// https, a host, an optional port, empty path, no user info/query/fragment.
// Throws FormatError.
QUrl parseServer(const QString &text);

// The stored form of a normalised address: no trailing "/".
QString serverText(const QUrl &server);
