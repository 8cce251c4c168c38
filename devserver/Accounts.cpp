/*
 * Holds users, invitation codes and tokens in memory only, so they vanish with the object. Users
 * sit in a deque that only grows, and the indexes by id and by lower-cased name store positions in
 * it. Refused input leaves as an ApiError with a status and a message, while a failed OpenSSL call
 * or a token request for an unknown id throws a standard exception.
 */
#include "Accounts.h"

#include "ApiError.h"
#include "JsonBody.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUuid>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace devserver {

namespace {

// Low for a server that only ever holds throw-away accounts, so that tests
// creating many users stay fast; still a real salted key-stretching hash.
constexpr int kPbkdf2Iterations = 20000;
constexpr int kHashBytes = 32;

QByteArray randomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    // The buffer starts uninitialised, so a failure has to throw; returning it would pass leftover
    // memory off as random bytes.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), n) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

// The same password and salt give the same 32 bytes, which is what lets verify recompute and
// compare.
QByteArray hashPassword(const QString &password, const QByteArray &salt)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(kHashBytes, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                          kPbkdf2Iterations, EVP_sha256(), kHashBytes,
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

void checkUsername(const QString &username)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{3,32}$"));
    if (!re.match(username).hasMatch())
        throw ApiError{400, QStringLiteral("Логін має містити від 3 до 32 символів: латинські літери, цифри, «_» або «-»")};
}

// The minimum counts code points but the maximum counts UTF-8 bytes: 128 Cyrillic letters take 256
// bytes and pass, 129 are refused.
void checkPassword(const QString &password)
{
    if (json::codePoints(password) < 12)
        throw ApiError{400, QStringLiteral("Пароль має містити щонайменше 12 символів")};
    if (password.toUtf8().size() > 256)
        throw ApiError{400, QStringLiteral("Пароль задовгий")};
}

QString cleanDisplayName(const QString &displayName, const QString &username)
{
    const QString trimmed = displayName.trimmed();
    if (trimmed.isEmpty())
        return username;
    if (json::codePoints(trimmed) > 64)
        throw ApiError{400, QStringLiteral("Ім’я задовге (не більше 64 символів)")};
    return trimmed;
}

} // namespace

QJsonObject User::toJson() const
{
    return QJsonObject{{"id", id}, {"username", username}, {"display_name", displayName}};
}

const User &Accounts::create(const QString &username, const QString &password, const QString &displayName)
{
    checkUsername(username);
    checkPassword(password);
    const QString name = cleanDisplayName(displayName, username);
    // Compared in lower case, so "Olena" is refused once "olena" exists, though the record keeps
    // the spelling as typed.
    if (m_byName.contains(username.toLower()))
        throw ApiError{409, QStringLiteral("Цей логін уже зайнятий")};

    User user;
    user.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    user.username = username;
    user.displayName = name;
    user.salt = randomBytes(16);
    user.passwordHash = hashPassword(password, user.salt);
    // Everything that can refuse the input has run by now, so a rejected creation leaves no trace.
    // The index is taken after the push: the fourth user gets 3.
    m_users.push_back(user);
    const auto index = qsizetype(m_users.size()) - 1;
    m_byId.insert(user.id, index);
    m_byName.insert(username.toLower(), index);
    return m_users.back();
}

const User &Accounts::registerWithCode(const QString &username, const QString &password,
                                       const QString &code, const QString &displayName)
{
    // Checked before the name and password, so a bad code answers 403 whatever else is wrong.
    if (!m_codes.contains(code))
        throw ApiError{403, QStringLiteral("Код запрошення недійсний")};
    const User &user = create(username, password, displayName);
    // Used up only by a registration that went through.
    m_codes.remove(code);
    return user;
}

const User &Accounts::verify(const QString &username, const QString &password) const
{
    static const QByteArray dummySalt(16, '\0');
    const User *user = findByUsername(username);
    // Hash even for an unknown name so that timing does not tell which names exist.
    const QByteArray hash = hashPassword(password, user ? user->salt : dummySalt);
    // The missing user is tested first because the comparison dereferences it. Both failures give
    // the same 401, and CRYPTO_memcmp takes the same time wherever the hashes differ.
    if (!user || CRYPTO_memcmp(hash.constData(), user->passwordHash.constData(), kHashBytes) != 0)
        throw ApiError{401, QStringLiteral("Невірний логін або пароль")};
    return *user;
}

void Accounts::addInvitationCode(const QString &code)
{
    m_codes.insert(code);
}

QString Accounts::issueToken(const QString &userId)
{
    if (!m_byId.contains(userId))
        throw std::invalid_argument("unknown user");
    // 32 random bytes become 64 hex characters. Only the token's hash is stored, so this return
    // value is the one chance to hand it out.
    const QString token = QString::fromLatin1(randomBytes(32).toHex());
    m_tokens.insert(tokenKey(token), userId);
    return token;
}

QByteArray Accounts::tokenKey(const QString &token)
{
    // No salt here: the key must come out the same each time to serve for lookup.
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

// Null for an unknown or revoked token. No age is checked, so a token works until revokeToken
// removes it.
const User *Accounts::userForToken(const QString &token) const
{
    const auto it = m_tokens.constFind(tokenKey(token));
    return it == m_tokens.cend() ? nullptr : find(it.value());
}

void Accounts::revokeToken(const QString &token)
{
    // Removing a token that is not there does nothing, so revoking twice is harmless.
    m_tokens.remove(tokenKey(token));
}

const User *Accounts::find(const QString &id) const
{
    const auto it = m_byId.constFind(id);
    return it == m_byId.cend() ? nullptr : &m_users.at(it.value());
}

const User *Accounts::findByUsername(const QString &username) const
{
    const auto it = m_byName.constFind(username.toLower());
    return it == m_byName.cend() ? nullptr : &m_users.at(it.value());
}

// The pointers stay valid as more users are created, but the list itself is a snapshot and does
// not gain them.
QList<const User *> Accounts::all() const
{
    QList<const User *> out;
    for (const User &u : m_users)
        out.append(&u);
    return out;
}

QStringList Accounts::ids() const
{
    QStringList out;
    for (const User &u : m_users)
        out.append(u.id);
    return out;
}

} // namespace devserver
