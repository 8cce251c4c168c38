#include "VoiceControlsState.h"

#include "call/Call.h"
#include "call/VoiceSettings.h"
#include "platform/keys/HeldKeys.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>

namespace {

QString windowOnlyText()
{
    return QStringLiteral("Клавіша діє лише у вікні Quillmere");
}

} // namespace

VoiceControlsState::VoiceControlsState(VoiceSettings *voice, HeldKeys *keys, Call *call, QObject *parent)
    : QObject(parent), m_voice(voice), m_keys(keys), m_call(call)
{
    if (m_voice)
        connect(m_voice, &VoiceSettings::changed, this, &VoiceControlsState::changed);
    if (m_call)
        connect(m_call, &Call::changed, this, &VoiceControlsState::changed);
    // Sees every key of the program's windows before any item does.
    if (qApp)
        qApp->installEventFilter(this);
}

VoiceControlsState::~VoiceControlsState()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool VoiceControlsState::pushToTalk() const
{
    return m_voice && m_voice->pushToTalk();
}

void VoiceControlsState::setPushToTalk(bool on)
{
    if (m_voice)
        m_voice->setPushToTalk(on);
}

QString VoiceControlsState::keyNameOf(int qtKey)
{
    if (qtKey == Qt::Key_QuoteLeft)
        return QStringLiteral("`");
    if (qtKey == Qt::Key_Space)
        return QStringLiteral("Пробіл");
    const QString name = QKeySequence(qtKey).toString(QKeySequence::NativeText);
    return name.isEmpty() ? QStringLiteral("Клавіша %1").arg(qtKey) : name;
}

QString VoiceControlsState::keyName() const
{
    return m_voice ? keyNameOf(m_voice->pushToTalkKey()) : QString();
}

QString VoiceControlsState::keyProblem() const
{
    if (!m_keys)
        return windowOnlyText();
    const QString problem = m_keys->problem();
    if (!problem.isEmpty())
        return problem;
    return m_keys->seesOtherWindows() ? QString() : windowOnlyText();
}

void VoiceControlsState::chooseKey()
{
    if (m_choosing)
        return;
    m_choosing = true;
    emit changed();
}

void VoiceControlsState::cancelChoosing()
{
    if (!m_choosing)
        return;
    m_choosing = false;
    emit changed();
}

double VoiceControlsState::personVolume(const QString &identity) const
{
    if (!m_voice || !m_call)
        return 1.0;
    return m_voice->person(m_call->server(), identity).volume;
}

bool VoiceControlsState::personMuted(const QString &identity) const
{
    if (!m_voice || !m_call)
        return false;
    return m_voice->person(m_call->server(), identity).muted;
}

void VoiceControlsState::setPersonVolume(const QString &identity, double volume)
{
    if (!m_voice || !m_call)
        return;
    VoiceSettings::Person person = m_voice->person(m_call->server(), identity);
    person.volume = volume;
    m_voice->setPerson(m_call->server(), identity, person);
}

void VoiceControlsState::setPersonMuted(const QString &identity, bool muted)
{
    if (!m_voice || !m_call)
        return;
    VoiceSettings::Person person = m_voice->person(m_call->server(), identity);
    person.muted = muted;
    m_voice->setPerson(m_call->server(), identity, person);
}

bool VoiceControlsState::eventFilter(QObject *watched, QEvent *event)
{
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && takeKeyEvent(event))
        return true;
    return QObject::eventFilter(watched, event);
}

bool VoiceControlsState::takeKeyEvent(QEvent *event)
{
    auto *key = static_cast<QKeyEvent *>(event);
    // A key event reaches the filter once for the window and again for the
    // item with the focus: only the window's counts.
    if (!key->spontaneous())
        return false;
    if (m_choosing) {
        if (event->type() != QEvent::KeyPress || key->isAutoRepeat())
            return true;
        m_choosing = false;
        if (key->key() != Qt::Key_Escape && key->key() != 0 && key->key() != Qt::Key_unknown && m_voice)
            m_voice->setPushToTalkKey(key->key());
        emit changed();
        return true;
    }
    if (!pushToTalk() || !m_voice || key->key() != m_voice->pushToTalkKey())
        return false;
    if (!key->isAutoRepeat() && m_keys) {
        if (event->type() == QEvent::KeyPress)
            m_keys->pressedInWindow(key->key());
        else
            m_keys->releasedInWindow(key->key());
    }
    return true; // never typed while it is the microphone's
}
