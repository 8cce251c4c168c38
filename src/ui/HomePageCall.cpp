// The home screen's voice side: what the call bar shows and the actions it
// starts. Every action goes through `media`, so they run one at a time and a
// failure becomes a notice.
#include "HomePageState.h"

#include "ShownName.h"
#include "api/Failures.h"
#include "media/MediaRoom.h"

namespace {

// A missing call and a call without a room both count as Disconnected, so a caller that must tell
// them from a lost connection checks inCall() first.
media::ConnectionState stateOf(const Call *call)
{
    return call && call->room() ? call->room()->connectionState() : media::ConnectionState::Disconnected;
}

} // namespace

// The call object can exist without a room, so the pointer alone doesn't mean that the user is in
// a call.
bool HomePageState::inCall() const
{
    return m_call && m_call->room();
}

// Narrower than inCall(): while the room is reconnecting, inCall() stays true and this is false.
bool HomePageState::callLive() const
{
    return inCall() && stateOf(m_call) == media::ConnectionState::Connected;
}

QString HomePageState::callChip() const
{
    if (!inCall())
        return {};
    switch (stateOf(m_call)) {
    case media::ConnectionState::Connected: {
        // A room without a name and one with an empty name end up with the same general word.
        const QString name = m_call->roomName().value_or(QString());
        return (name.isEmpty() ? QStringLiteral("Кімната") : ShownName::isolated(name)) + QStringLiteral(" · голос");
    }
    case media::ConnectionState::Disconnected:
        return QStringLiteral("Зв’язок втрачено");
    case media::ConnectionState::Connecting:
    case media::ConnectionState::Reconnecting:
        break;
    }
    return QStringLiteral("Відновлення з’єднання…");
}

bool HomePageState::joinShown() const
{
    const std::optional<QString> selected = m_session ? m_session->roomId() : std::nullopt;
    // With room A selected, the button hides once the call's room is A and returns when room B is
    // selected. Having no call at all also shows it.
    return selected && (!m_call || m_call->roomId() != selected);
}

QString HomePageState::joinLabel() const
{
    return m_call && m_call->joining() ? QStringLiteral("З’єднання…") : QStringLiteral("Приєднатися до голосу");
}

bool HomePageState::joinEnabled() const
{
    return !_mediaBusy && !(m_call && m_call->joining());
}

bool HomePageState::leaveEnabled() const
{
    return joinEnabled();
}

void HomePageState::joinSelected()
{
    if (!m_session || !m_call || !m_session->roomId())
        return;
    // The pointers are checked again inside, since the action may start after the session or the
    // call has gone.
    media([session = m_session, call = m_call]() -> QCoro::Task<> {
        // The room is read when the action starts, not when it was shown.
        if (!session || !call)
            co_return;
        const std::optional<QString> id = session->roomId(); // a copy: the session may change meanwhile
        if (!id)
            co_return;
        // Stays empty when the room isn't in the list or its name isn't a string, and both cases
        // end in the error below; an empty string still counts as a name.
        std::optional<QString> name;
        for (const RoomRecord &record : session->rooms()) {
            if (record.value(QStringLiteral("id")).toString() == *id) {
                if (record.value(QStringLiteral("name")).isString())
                    name = record.value(QStringLiteral("name")).toString();
                break;
            }
        }
        if (!name)
            throw DataError(QStringLiteral("Кімнату не знайдено. Онови список кімнат."));
        co_await call->join(session->api(), *id, *name);
    });
}

// Shared path for the call's actions that take no argument; it does nothing when there is no call,
// either now or when the action starts.
void HomePageState::callAction(QCoro::Task<> (Call::*operation)())
{
    if (m_call)
        media([call = m_call, operation]() -> QCoro::Task<> {
            if (call)
                co_await (call.data()->*operation)();
        });
}

void HomePageState::leaveCall()
{
    callAction(&Call::leave);
}

void HomePageState::toggleMicrophone()
{
    callAction(&Call::toggleMicrophone);
}

void HomePageState::toggleDeafen()
{
    callAction(&Call::toggleDeafen);
}

void HomePageState::toggleCamera()
{
    callAction(&Call::toggleCamera);
}

void HomePageState::shareScreen(QObject *window)
{
    // Takes its own path because it carries an argument. The window is held weakly, so one closed
    // before the action starts arrives as null instead of a dangling pointer.
    if (m_call)
        media([call = m_call, window = QPointer<QObject>(window)]() -> QCoro::Task<> {
            if (call)
                co_await call->shareScreen(window);
        });
}
