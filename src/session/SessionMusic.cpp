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
    // The radio belongs to one room: an answer for the previous selection would otherwise show
    // under the new room.
    if (!self || selection != m_selection || generation != m_generation)
        co_return;
    m_music = state;
    notify();
}

QCoro::Task<> Session::enqueueMusic(QString url, QString nonce)
{
    OrderedJson body;
    body.add(QStringLiteral("url"), url).add(QStringLiteral("nonce"), nonce);
    co_await postToRadio(QStringLiteral("/music"), std::move(body));
}

QCoro::Task<> Session::controlMusic(QString action, std::optional<int> volume)
{
    OrderedJson body;
    body.add(QStringLiteral("action"), action);
    if (volume)
        body.add(QStringLiteral("volume"), *volume);
    co_await postToRadio(QStringLiteral("/music/control"), std::move(body));
}

// The radio's state only ever comes from the server: every change is
// followed by a fresh read.
QCoro::Task<> Session::postToRadio(QString rest, OrderedJson body)
{
    // The wait below may outlive the session, so the follow-up read needs this check.
    QPointer<Session> self(this);
    // No room selected is a quiet no-op, while a missing connection is reported to the caller.
    if (!m_roomId)
        co_return;
    if (!m_api)
        throw StateError(QStringLiteral("Вхід не виконано."));
    co_await m_api->request(roomPath(*m_roomId, rest), QStringLiteral("POST"), std::move(body));
    if (!self)
        co_return;
    // Reads whichever room is selected now. If the user switched during the POST, the new room's
    // state is fetched, not that of the room the action went to.
    co_await refreshMusic();
}
