#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <deque>

namespace devserver {

struct User {
    QString id;
    QString username;
    QString displayName;
    QByteArray salt;
    QByteArray passwordHash;

    QJsonObject toJson() const; // the record clients see: id, username, display_name
};

// Users, password checks, bearer tokens and invitation codes.
class Accounts {
public:
    // Throws ApiError for an invalid or taken user name or a password outside the rules.
    const User &create(const QString &username, const QString &password, const QString &displayName);
    // Like create, but only with an unused invitation code, which it then uses up.
    const User &registerWithCode(const QString &username, const QString &password,
                                 const QString &code, const QString &displayName);
    // Throws ApiError(401) unless the pair matches.
    const User &verify(const QString &username, const QString &password) const;

    void addInvitationCode(const QString &code);

    QString issueToken(const QString &userId);
    const User *userForToken(const QString &token) const;
    void revokeToken(const QString &token);
    // A stable fingerprint of a token, so that other parts can refer to one without keeping it.
    static QByteArray tokenKey(const QString &token);

    const User *find(const QString &id) const;
    const User *findByUsername(const QString &username) const;
    QList<const User *> all() const; // in creation order
    QStringList ids() const;

private:
    std::deque<User> m_users; // stable addresses: callers keep pointers
    QHash<QString, qsizetype> m_byId;
    QHash<QString, qsizetype> m_byName; // lower-cased user name
    QSet<QString> m_codes;
    QHash<QByteArray, QString> m_tokens; // token key -> user id
};

} // namespace devserver
