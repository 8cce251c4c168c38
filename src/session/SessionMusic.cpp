// The shared radio of the selected room.
#include "JsonShape.h"
#include "Session.h"

QCoro::Task<> Session::refreshMusic()
{
    QPointer<Session> self(this);
    const qint64 selection = m_selection;
    const qint64 generation = m_generation;
    const std::optional<QString> roomId = m_roomId;
    if (!roomId || !m_api)
        co_return;
    const QJsonValue answer = co_await m_api->request(roomPath(*roomId, QStringLiteral("/music")));
    const MusicState state = jsonshape::object(answer, "стан радіо");
    if (!self || selection != m_selection || generation != m_generation)
        co_return;
    m_music = state;
    notify();
}

QCoro::Task<> Session::enqueueMusic(QString url, QString nonce)
{
    QPointer<Session> self(this);
    if (!m_roomId)
        co_return;
    if (!m_api)
        throw StateError(QStringLiteral("Вхід не виконано."));
    OrderedJson body;
    body.add(QStringLiteral("url"), url).add(QStringLiteral("nonce"), nonce);
    co_await m_api->request(roomPath(*m_roomId, QStringLiteral("/music")), QStringLiteral("POST"), body);
    if (!self)
        co_return;
    co_await refreshMusic();
}

QCoro::Task<> Session::controlMusic(QString action, std::optional<int> volume)
{
    QPointer<Session> self(this);
    if (!m_roomId)
        co_return;
    if (!m_api)
        throw StateError(QStringLiteral("Вхід не виконано."));
    OrderedJson body;
    body.add(QStringLiteral("action"), action);
    if (volume)
        body.add(QStringLiteral("volume"), *volume);
    co_await m_api->request(roomPath(*m_roomId, QStringLiteral("/music/control")), QStringLiteral("POST"), body);
    if (!self)
        co_return;
    co_await refreshMusic();
}
