/*
 * Keeps the sign-in form's values, decides when a field's message may appear, and passes one
 * submission at a time to the session. The text setters funnel through setText, which marks the
 * field as checked. The message getters combine that mark with the form's mode, and submit turns
 * the marks on so that the same getters serve as its final validation. _login then awaits the
 * session and writes the outcome back, provided this object still exists.
 */
#include "LoginPageState.h"

#include "SignInChecks.h"
#include "session/Session.h"
#include "session/SignInFailureText.h"

LoginPageState::LoginPageState(QObject *parent)
    : QObject(parent), m_server(QStringLiteral(QUILLMERE_DEFAULT_SERVER))
{
}

void LoginPageState::setSession(Session *session)
{
    if (m_session == session)
        return;
    // Drop the old link first, or a replaced session would keep triggering changed here. On the
    // first call the connection is still empty and disconnecting it does nothing.
    disconnect(m_sessionConnection);
    m_session = session;
    // The error line follows session.error.
    if (session)
        m_sessionConnection = connect(session, &Session::changed, this, &LoginPageState::changed);
    emit changed();
}

bool LoginPageState::setText(QString &field, bool &checked, const QString &text)
{
    // Writing back the same text is not an edit: a field that merely echoes the default server
    // stays unchecked.
    if (field == text)
        return false;
    field = text;
    checked = true;
    emit changed();
    return true;
}

void LoginPageState::setServer(const QString &text)
{
    setText(m_server, m_serverChecked, text);
}

void LoginPageState::setUsername(const QString &text)
{
    setText(m_username, m_usernameChecked, text);
}

void LoginPageState::setPassword(const QString &text)
{
    setText(m_password, m_passwordChecked, text);
}

void LoginPageState::setInviteCode(const QString &text)
{
    setText(m_inviteCode, m_inviteCodeChecked, text);
}

void LoginPageState::setDisplayName(const QString &text)
{
    setText(m_displayName, m_displayNameChecked, text);
}

void LoginPageState::setShowPassword(bool show)
{
    if (m_showPassword == show)
        return;
    m_showPassword = show;
    emit changed();
}

QString LoginPageState::errorLine() const
{
    if (m_error)
        return *m_error;
    return m_session ? m_session->errorText() : QString();
}

QString LoginPageState::serverError() const
{
    // Until changeServer has opened the field, this stays empty, so submit does not check an
    // unopened server row.
    return m_editServer && m_serverChecked ? SignInChecks::server(m_server) : QString();
}

QString LoginPageState::usernameError() const
{
    return m_usernameChecked ? SignInChecks::username(m_username) : QString();
}

QString LoginPageState::displayNameError() const
{
    return m_register && m_displayNameChecked ? SignInChecks::displayName(m_displayName) : QString();
}

QString LoginPageState::passwordError() const
{
    return m_passwordChecked ? SignInChecks::password(m_password) : QString();
}

QString LoginPageState::inviteCodeError() const
{
    return m_register && m_inviteCodeChecked ? SignInChecks::inviteCode(m_inviteCode) : QString();
}

void LoginPageState::submit()
{
    if (m_busy || !m_session)
        return;

    m_serverChecked = m_usernameChecked = m_passwordChecked = true;
    if (m_register)
        m_displayNameChecked = m_inviteCodeChecked = true;
    // The marks must be set before this, since an unchecked field reports no message. Hidden
    // fields report none either, so a bad invite code left from registration cannot block a plain
    // sign-in.
    const bool valid = serverError().isEmpty() && usernameError().isEmpty() && displayNameError().isEmpty()
        && passwordError().isEmpty() && inviteCodeError().isEmpty();
    if (!valid) {
        emit changed();
        return;
    }

    // Set before _login is called, because that coroutine may run to its end at once and clear the
    // flag itself.
    m_busy = true;
    m_error.reset();
    emit changed();

    std::optional<QString> displayName;
    std::optional<QString> inviteCode;
    if (m_register) {
        // A blank name is passed as absent: "  " gives no value, " Ann " gives "Ann".
        if (const QString name = m_displayName.trimmed(); !name.isEmpty())
            displayName = name;
        inviteCode = m_inviteCode.trimmed();
    }
    // login trims the server text itself.
    _login(m_server, m_username.trimmed(), m_password, displayName, inviteCode);
}

QCoro::Task<> LoginPageState::_login(QString server, QString username, QString password,
                                     std::optional<QString> displayName, std::optional<QString> inviteCode)
{
    QPointer<LoginPageState> self(this);
    QPointer<Session> session = m_session;
    std::exception_ptr failure;
    try {
        co_await session->login(std::move(server), std::move(username), std::move(password),
                                std::move(displayName), std::move(inviteCode));
    } catch (...) {
        // Held in a local until `self` has been tested, as members may be gone after the await.
        failure = std::current_exception();
    }
    // Normally the home screen has replaced this one by now.
    if (!self)
        co_return;
    if (failure) {
        m_error = signInFailureText(failure);
    } else {
        // Emptied by us, not by the user: no "too short" under them.
        m_password.clear();
        m_inviteCode.clear();
        m_passwordChecked = m_inviteCodeChecked = false;
    }
    m_busy = false;
    emit changed();
}

void LoginPageState::toggleMode()
{
    if (m_busy)
        return;
    // Texts and marks survive the switch, so an edited invite code shows its message again on
    // return to registration.
    m_register = !m_register;
    m_error.reset();
    emit changed();
}

void LoginPageState::changeServer()
{
    if (m_busy || m_editServer)
        return;
    m_editServer = true;
    emit changed();
}
