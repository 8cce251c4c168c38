#pragma once

#include "api/Api.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QCoroTask>

#include <memory>
#include <optional>

class CredentialStore;
class QTimer;
class QWebSocket;

// A room, a user or a radio state exactly as the server sent it.
using RoomRecord = QJsonObject;
using UserRecord = QJsonObject;

// Everything the program knows about the signed-in server. One per run.
// Screens read its properties and call its operations; after every change it
// emits `changed`.
class Session : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool restored READ restored NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QVariantMap user READ userMap NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(QVariantList rooms READ roomList NOTIFY changed)
    Q_PROPERTY(QString roomId READ roomIdText NOTIFY changed)

public:
    explicit Session(CredentialStore &store, ApiOptions apiOptions = {}, QObject *parent = nullptr);
    ~Session() override;

    // Key of the stored sign-in in the credential store.
    static inline const QString kSessionKey = QStringLiteral("session");

    QCoro::Task<> restore();
    QCoro::Task<> login(QString server, QString username, QString password,
                        std::optional<QString> displayName, std::optional<QString> invitationCode);
    QCoro::Task<> logout();
    void dispose();

    QCoro::Task<> refreshRooms();

    // State, as the screens and tests read it.
    const std::shared_ptr<Api> &api() const { return m_api; }
    const std::optional<UserRecord> &user() const { return m_user; }
    const QList<RoomRecord> &rooms() const { return m_rooms; }
    const std::optional<QString> &roomId() const { return m_roomId; }
    const std::optional<QString> &error() const { return m_error; }
    bool restored() const { return m_restored; }
    bool signedIn() const { return m_user.has_value(); }
    qint64 generation() const { return m_generation; }
    bool isDisposed() const { return m_disposed; }

    QVariantMap userMap() const;
    QString errorText() const { return m_error.value_or(QString()); }
    QVariantList roomList() const;
    QString roomIdText() const { return m_roomId.value_or(QString()); }

signals:
    void changed();

private:
    void notify();
    QCoro::Task<> _start();
    void stopLive();
    void closeApi();

    CredentialStore &m_store;
    ApiOptions m_apiOptions;

    std::shared_ptr<Api> m_api;
    std::optional<UserRecord> m_user;
    QList<RoomRecord> m_rooms;
    std::optional<QString> m_roomId;
    std::optional<QString> m_error;
    bool m_restored = false;
    qint64 m_generation = 0;
    bool m_disposed = false;

    QPointer<QWebSocket> _socket;
    QPointer<QTimer> _refreshTimer;
    QPointer<QTimer> _reconnectTimer;
};
