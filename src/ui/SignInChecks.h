#pragma once

#include <QString>

// Checks of the sign-in form's fields. Each returns the message to show under
// the field, or an empty text when the value is acceptable.
namespace SignInChecks {

QString server(const QString &text);
QString username(const QString &text);
QString displayName(const QString &text);
QString password(const QString &text);
QString inviteCode(const QString &text);

} // namespace SignInChecks
