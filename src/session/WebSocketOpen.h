#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <chrono>
#include <coroutine>
#include <memory>

// Opens `socket` and resumes with whether it connected within `limit`.
// Unlike QCoro's open(), it also resumes (with false) when the socket is
// destroyed meanwhile, as when its owner goes away: the waiting coroutine
// then ends instead of staying suspended for ever with its frame leaked.
// A socket owned as a QObject child is destroyed after its owner's
// QPointers have cleared, so the coroutine sees its owner gone.
class WebSocketOpen {
public:
    WebSocketOpen(QWebSocket *socket, QNetworkRequest request, std::chrono::milliseconds limit)
        : m_socket(socket), m_request(std::move(request)), m_limit(limit)
    {
    }

    bool await_ready() const noexcept { return !m_socket; }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        // Outlives no outcome: the first one resumes the coroutine once.
        auto *watch = new QObject;
        auto finished = std::make_shared<bool>(false);
        auto finish = [this, watch, finished, waiting](bool opened) {
            if (*finished)
                return;
            *finished = true;
            m_opened = opened;
            watch->deleteLater();
            waiting.resume();
        };
        QWebSocket *socket = m_socket;
        QObject::connect(socket, &QWebSocket::connected, watch, [finish] { finish(true); });
        QObject::connect(socket, &QWebSocket::disconnected, watch, [finish] { finish(false); });
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), watch,
                         [finish] { finish(false); });
        QObject::connect(socket, &QObject::destroyed, watch, [finish] { finish(false); });
        QTimer::singleShot(m_limit, watch, [finish] { finish(false); });
        socket->open(m_request);
    }

    bool await_resume() const noexcept { return m_opened; }

private:
    QPointer<QWebSocket> m_socket;
    QNetworkRequest m_request;
    std::chrono::milliseconds m_limit;
    bool m_opened = false;
};
