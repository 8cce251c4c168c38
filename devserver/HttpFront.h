#pragma once

#include "DevServer.h"

#include <QAbstractHttpServer>
#include <QJsonValue>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpSocket>

#include <functional>
#include <optional>

namespace devserver {

class Faults;

struct HttpResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json; charset=utf-8";

    static HttpResponse json(const QJsonValue &value, int status = 200);
    static HttpResponse error(int status, const QString &message);
    static HttpResponse noContent();
};

// The HTTPS front: turns each request into an HttpRequest for the handler,
// plays faults, writes the answers itself (so that it can also delay, drop or
// withhold them) and hands WebSocket upgrades over to Qt's WebSocket server.
class HttpFront : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;
    // For an upgrade request: a refusal to answer with, or none to accept it.
    using UpgradeCheck = std::function<std::optional<HttpResponse>(const HttpRequest &)>;
    using Observer = std::function<void(const HttpRequest &)>;

    HttpFront(Faults &faults, Handler handler, UpgradeCheck upgradeCheck, Observer observer,
              QObject *parent = nullptr);

    bool listen(const QSslConfiguration &tls, const QHostAddress &address, quint16 port);
    quint16 port() const;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void finish(const QPointer<QTcpSocket> &socket, const HttpRequest &request, const std::optional<Fault> &fault);
    HttpResponse handle(const HttpRequest &request);
    static void write(QTcpSocket *socket, const HttpResponse &response, bool close);

    Faults &m_faults;
    Handler m_handler;
    UpgradeCheck m_upgradeCheck;
    Observer m_observer;
    std::optional<HttpResponse> m_refusal; // set by handleRequest for missingHandler
    quint16 m_port = 0;
};

} // namespace devserver
