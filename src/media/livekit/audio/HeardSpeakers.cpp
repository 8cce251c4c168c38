/*
 * Turns loudness reports into speaking and quiet signals: a loud report renews a person's
 * deadline, and a 100 ms timer, which runs only while someone is held, removes those whose
 * deadline has passed.
 */
#include "audio/HeardSpeakers.h"

using namespace std::chrono_literals;

namespace media::lk {

HeardSpeakers::HeardSpeakers(QObject *parent)
    : QObject(parent)
{
    m_expiry.setInterval(100ms);
    connect(&m_expiry, &QTimer::timeout, this, &HeardSpeakers::expire);
}

void HeardSpeakers::level(const QString &identity, double rmsDb)
{
    // Written as a negation so that NaN is turned away too.
    if (identity.isEmpty() || !(rmsDb >= speakingLevel))
        return;
    const bool known = m_until.contains(identity);
    m_until.insert(identity, QDeadlineTimer(hold));
    if (!m_expiry.isActive())
        m_expiry.start();
    if (!known)
        emit heardChanged(identity, true);
}

void HeardSpeakers::clear()
{
    m_until.clear();
    m_expiry.stop();
}

void HeardSpeakers::expire()
{
    QStringList quiet;
    for (auto it = m_until.cbegin(); it != m_until.cend(); ++it) {
        if (it->hasExpired())
            quiet.append(it.key());
    }
    for (const QString &identity : std::as_const(quiet))
        m_until.remove(identity);
    if (m_until.isEmpty())
        m_expiry.stop();
    // Emitted after the map is settled, so a slot may call level() or clear() without upsetting a
    // loop over it.
    for (const QString &identity : std::as_const(quiet))
        emit heardChanged(identity, false);
}

} // namespace media::lk
