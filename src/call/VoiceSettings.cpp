/*
 * Keeps push-to-talk and each person's volume and mute in the device state file. Push-to-talk is
 * read once, at construction, and then served from members, while a person's entry is read from
 * the file at each call. Setters ignore a value that changes nothing; otherwise they write first
 * and then emit changed.
 */
#include "VoiceSettings.h"

#include "local/DeviceStateFile.h"

#include <QJsonObject>

namespace {

const QString kVoice = QStringLiteral("voice");
const QString kPushToTalk = QStringLiteral("pushToTalk");
const QString kPeople = QStringLiteral("people");

} // namespace

VoiceSettings::VoiceSettings(DeviceStateFile *file, QObject *parent)
    : QObject(parent), m_file(file), m_key(defaultPushToTalkKey())
{
    // With a file of its own standing in, the rest of the class needs no separate path for the
    // null case.
    if (!m_file) {
        m_own = std::make_unique<DeviceStateFile>(QString());
        m_file = m_own.get();
    }
    const QJsonObject ptt = m_file->value({kVoice, kPushToTalk}).toObject();
    m_pushToTalk = ptt.value(QStringLiteral("on")).toBool(false);
    // A missing key reads as 0, which leaves the default set in the initialiser.
    const int key = ptt.value(QStringLiteral("key")).toInt(0);
    if (key > 0)
        m_key = key;
}

VoiceSettings::~VoiceSettings() = default;

int VoiceSettings::defaultPushToTalkKey()
{
    return Qt::Key_QuoteLeft;
}

void VoiceSettings::setPushToTalk(bool on)
{
    if (on == m_pushToTalk)
        return;
    m_pushToTalk = on;
    savePushToTalk();
}

void VoiceSettings::setPushToTalkKey(int qtKey)
{
    if (qtKey <= 0 || qtKey == m_key)
        return;
    m_key = qtKey;
    savePushToTalk();
}

void VoiceSettings::savePushToTalk()
{
    if (m_file)
        m_file->setValue({kVoice, kPushToTalk}, QJsonObject{{"on", m_pushToTalk}, {"key", m_key}});
    emit changed();
}

VoiceSettings::Person VoiceSettings::person(const QString &server, const QString &identity) const
{
    Person person;
    if (!m_file || server.isEmpty() || identity.isEmpty())
        return person;
    const QJsonObject stored = m_file->value({kVoice, kPeople, server, identity}).toObject();
    const double volume = stored.value(QStringLiteral("volume")).toDouble(1.0);
    // An out-of-range stored volume falls back to 1.0 and is not clamped: 2.5 reads as 1.0,
    // whereas setPerson turns 2.5 into 2.0.
    if (volume >= 0 && volume <= kMostVolume) // NaN fails both
        person.volume = volume;
    person.muted = stored.value(QStringLiteral("muted")).toBool(false);
    return person;
}

void VoiceSettings::setPerson(const QString &server, const QString &identity, Person person)
{
    if (server.isEmpty() || identity.isEmpty())
        return;
    person.volume = qBound(0.0, person.volume, kMostVolume);
    // Compared after clamping, so asking for 3.0 when 2.0 is stored writes nothing and emits
    // nothing.
    if (person == this->person(server, identity))
        return;
    if (m_file)
        m_file->setValue({kVoice, kPeople, server, identity},
                         QJsonObject{{"volume", person.volume}, {"muted", person.muted}});
    emit changed();
}
