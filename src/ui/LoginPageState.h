#pragma once

#include "session/Session.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// State of the sign-in screen: the form's texts and flags, the field checks
// and the submission. A new one is made each time the screen is shown, so
// after a sign-out the form starts from its defaults again.
class LoginPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Session *session READ session WRITE setSession NOTIFY changed)

    Q_PROPERTY(QString server READ server WRITE setServer NOTIFY changed)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString inviteCode READ inviteCode WRITE setInviteCode NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY changed)
    Q_PROPERTY(bool register READ registerMode NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool showPassword READ showPassword WRITE setShowPassword NOTIFY changed)
    Q_PROPERTY(bool editServer READ editServer NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

    // What the error line shows: this screen's own failure, else the
    // session's (a failed start-up restore).
    Q_PROPERTY(QString errorLine READ errorLine NOTIFY changed)

    // Messages under the fields; empty while a field is fine, hidden or not
    // yet edited.
    Q_PROPERTY(QString serverError READ serverError NOTIFY changed)
    Q_PROPERTY(QString usernameError READ usernameError NOTIFY changed)
    Q_PROPERTY(QString displayNameError READ displayNameError NOTIFY changed)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY changed)
    Q_PROPERTY(QString inviteCodeError READ inviteCodeError NOTIFY changed)

public:
    explicit LoginPageState(QObject *parent = nullptr);

    Session *session() const { return m_session; }
    void setSession(Session *session);

    QString server() const { return m_server; }
    QString username() const { return m_username; }
    QString password() const { return m_password; }
    QString inviteCode() const { return m_inviteCode; }
    QString displayName() const { return m_displayName; }
    void setServer(const QString &text);
    void setUsername(const QString &text);
    void setPassword(const QString &text);
    void setInviteCode(const QString &text);
    void setDisplayName(const QString &text);

    bool registerMode() const { return m_register; }
    bool busy() const { return m_busy; }
    bool showPassword() const { return m_showPassword; }
    void setShowPassword(bool show);
    bool editServer() const { return m_editServer; }
    QString error() const { return m_error.value_or(QString()); }
    QString errorLine() const;

    QString serverError() const;
    QString usernameError() const;
    QString displayNameError() const;
    QString passwordError() const;
    QString inviteCodeError() const;

    // Checks every shown field and, when all pass, signs in or registers.
    // Does nothing while a submission is running.
    Q_INVOKABLE void submit();
    // Sign-in ⇄ registration; clears this screen's own error.
    Q_INVOKABLE void toggleMode();
    // Turns the server row into a field, for the life of the screen.
    Q_INVOKABLE void changeServer();

signals:
    void changed();

private:
    QCoro::Task<> _login(QString server, QString username, QString password,
                         std::optional<QString> displayName, std::optional<QString> inviteCode);
    bool setText(QString &field, bool &checked, const QString &text);

    QPointer<Session> m_session;
    QMetaObject::Connection m_sessionConnection;

    QString m_server;
    QString m_username;
    QString m_password;
    QString m_inviteCode;
    QString m_displayName;
    bool m_register = false;
    bool m_busy = false;
    bool m_showPassword = false;
    bool m_editServer = false;
    std::optional<QString> m_error;

    // A field is checked once the user has edited it, and every shown field
    // once a submission has been tried.
    bool m_serverChecked = false;
    bool m_usernameChecked = false;
    bool m_passwordChecked = false;
    bool m_inviteCodeChecked = false;
    bool m_displayNameChecked = false;
};
