/*
 * Keeps a snapshot of what the stage shows and rebuilds it whenever the home state changes.
 * `update` hands the call's room to both participant lists, then compares a fresh `compute` with
 * the snapshot and emits `changed` on a difference.
 */
#include "VoiceStageState.h"

#include "media/MediaRoom.h"

VoiceStageState::VoiceStageState(QObject *parent)
    : QObject(parent), m_participants(new ParticipantListModel(false, this)),
      m_everyone(new ParticipantListModel(true, this))
{
    // With no home yet this still fills in the texts, so the getters have labels before setHome is
    // called.
    m_values = compute();
}

void VoiceStageState::setHome(HomePageState *home)
{
    if (m_home == home)
        return;
    // Otherwise the previous home would go on triggering updates.
    disconnect(m_homeConnection);
    m_home = home;
    if (home)
        m_homeConnection = connect(home, &HomePageState::changed, this, &VoiceStageState::update);
    emit homeChanged();
    update();
}

VoiceStageState::Values VoiceStageState::compute() const
{
    Values values;
    const Call *call = m_home ? m_home->call() : nullptr;
    values.hasRoom = call && call->room();
    values.buttonLabel = m_home && m_home->callLive() ? QStringLiteral("Транслювати екран")
                                                      : QStringLiteral("Приєднатися до голосу");
    values.buttonEnabled = m_home && !m_home->mediaBusy() && !(call && call->joining());
    const QString name = call ? call->roomName().value_or(QString()) : QString();
    values.participantsTitle = call && call->roomName() ? name : QStringLiteral("Ще не приєдналися");
    values.deafened = call && call->deafened();
    return values;
}

void VoiceStageState::update()
{
    const Call *call = m_home ? m_home->call() : nullptr;
    media::MediaRoom *room = call ? call->room() : nullptr;
    // Done before the comparison: a new room can replace the old one while the values stay equal.
    m_participants->setRoom(room);
    m_everyone->setRoom(room);
    Values next = compute();
    if (next == m_values)
        return;
    m_values = std::move(next);
    emit changed();
}

void VoiceStageState::pressButton(QObject *window)
{
    // Checked here too, since a caller may invoke this while the button is disabled.
    if (!m_home || !buttonEnabled())
        return;
    if (m_home->callLive())
        m_home->shareScreen(window);
    else
        m_home->joinSelected();
}
