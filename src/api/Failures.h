#pragma once

#include <QString>
#include <exception>
#include <string>

// Every failure the program can show carries a ready text. Callers tell the
// kinds apart by type (sign-in wording, restore rules); the text is what a
// screen shows when it has nothing more specific to say.
class Failure : public std::exception {
public:
    explicit Failure(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// The server answered with a status outside 200–299, or with a body that is
// not JSON.
class ApiException : public Failure {
public:
    ApiException(int statusCode, QString message) : Failure(std::move(message)), m_statusCode(statusCode) {}
    int statusCode() const noexcept { return m_statusCode; }

private:
    int m_statusCode;
};

// No complete answer within the request's time limit.
class TimeoutFailure : public Failure {
public:
    TimeoutFailure() : Failure(QStringLiteral("Сервер не відповів вчасно.")) {}
};

// The TLS handshake failed (untrusted or expired certificate, wrong host).
class TlsFailure : public Failure {
public:
    using Failure::Failure;
};

// The connection could not be made or was lost: refused, unreachable host,
// closed client, aborted exchange.
class ConnectionFailure : public Failure {
public:
    using Failure::Failure;
};

// A text that should have been an address or JSON could not be read as one.
class FormatError : public Failure {
public:
    using Failure::Failure;
};

// Well-formed data of the wrong shape: a member missing or of another type.
class DataError : public Failure {
public:
    using Failure::Failure;
};

// An operation that cannot run in the current state (a missing device, a
// failed storage write); the message is a ready sentence for the user.
class StateError : public Failure {
public:
    using Failure::Failure;
};

// Text for any failure that reached a screen: our own failures carry their
// message, anything else shows what its facility says.
inline QString failureText(const std::exception &e)
{
    if (auto f = dynamic_cast<const Failure *>(&e))
        return f->message();
    return QString::fromUtf8(e.what());
}
