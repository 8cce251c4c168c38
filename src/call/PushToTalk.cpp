#include "PushToTalk.h"

PushToTalk::PushToTalk(QObject *parent) : QObject(parent)
{
    m_release.setSingleShot(true);
    m_release.setInterval(kReleaseDelayMs);
    connect(&m_release, &QTimer::timeout, this, &PushToTalk::update);
}

void PushToTalk::setHeld(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    // Only sound that was going out is held open a moment longer.
    if (held)
        m_release.stop();
    else if (m_open)
        m_release.start();
    update();
}

void PushToTalk::setArmed(bool armed)
{
    if (armed == m_armed)
        return;
    m_armed = armed;
    if (!armed)
        m_release.stop(); // switched off: silent at once
    update();
}

void PushToTalk::update()
{
    const bool open = m_armed && (m_held || m_release.isActive());
    if (open == m_open)
        return;
    m_open = open;
    emit openChanged(open);
}
