#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QUrl>
#include <QWebSocket>

#include "DevServer.h"
#include "TestTls.h"

#include <memory>

// A blocking HTTPS client for poking the development server from tests.
struct Reply {
    int status = 0; // 0 when no HTTP answer arrived
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool timedOut = false;
    qint64 elapsedMs = 0;

    QJsonValue json() const;
    QJsonObject object() const { return json().toObject(); }
    QJsonArray array() const { return json().toArray(); }
    QString errorText() const { return object().value("error").toString(); }
};

class DevClient {
public:
    DevClient(const QUrl &base, const QSslCertificate &ca);

    Reply request(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
                  const QString &token = {}, int timeoutMs = 10000);
    Reply get(const QString &path, const QString &token = {}) { return request("GET", path, {}, token); }
    Reply post(const QString &path, const QJsonObject &body, const QString &token = {});

    // Signs in and returns the token; fails the current test otherwise.
    QString login(const QString &username, const QString &password);

    QSslConfiguration tls() const { return m_tls; }
    QUrl base() const { return m_base; }

private:
    QUrl m_base;
    QSslConfiguration m_tls;
    std::unique_ptr<QNetworkAccessManager> m_nam;
};

// A WebSocket to /v1/events that records what it receives.
class EventClient {
public:
    EventClient(const DevClient &client, const QString &token);
    ~EventClient();

    bool waitConnected(int timeoutMs = 5000);
    bool waitDisconnected(int timeoutMs = 5000);
    // The next event not yet taken, waiting for it when needed; empty on timeout.
    QJsonObject next(int timeoutMs = 5000);
    // A check that nothing happens: true when no event arrives within the
    // window; one that does arrive is taken.
    bool nothingArrivesWithin(int windowMs);

    QWebSocket &socket() { return *m_socket; }
    bool everConnected() const { return m_connected; }

private:
    std::unique_ptr<QWebSocket> m_socket;
    QList<QJsonObject> m_events;
    bool m_connected = false;
};

// A listening development server with demo data and a client that trusts it.
struct DevFixture {
    devserver::DevServer server;
    std::unique_ptr<DevClient> client;

    static const TestTls &tls()
    {
        static const TestTls made = TestTls::make();
        return made;
    }

    explicit DevFixture(bool demo = true)
    {
        if (demo)
            server.seedDemoData();
        if (server.listen(tls().cert, tls().key))
            client = std::make_unique<DevClient>(server.baseUrl(), tls().ca);
    }
    bool listening() const { return client != nullptr; }
    DevClient &http() { return *client; }
};
