/*
 * Answers questions about push-to-talk and each person's volume straight from VoiceSettings,
 * HeldKeys and Call, without keeping copies; its one state of its own is whether a key is being
 * chosen. The change signals of those three objects are passed on as a single `changed`. An event
 * filter on the whole application sends window key events down one of two paths: to the choice of
 * a new key, or to HeldKeys as presses and releases of the current one. Any of the three objects
 * may be null, so each use checks first.
 */
#include "VoiceControlsState.h"

#include "call/Call.h"
#include "call/VoiceSettings.h"
#include "platform/keys/DesktopHeldKeys.h"
#include "platform/keys/HeldKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>

namespace {

QString windowOnlyText()
{
    return QStringLiteral("Клавіша діє лише у вікні Quillmere");
}

// A key as HeldKeys names it: a keypad key keeps its modifier, so that it is
// told from the main row's.
int heldKeyOf(const QKeyEvent *key)
{
    // Just the keypad bit is kept of the modifiers: Qt::Key_5 stays 0x35 on the main row and
    // becomes 0x20000035 on the keypad, while holding Ctrl adds nothing.
    return key->key() | int(key->modifiers() & Qt::KeypadModifier);
}

} // namespace

VoiceControlsState::VoiceControlsState(VoiceSettings *voice, HeldKeys *keys, Call *call, QObject *parent)
    : QObject(parent), m_voice(voice), m_keys(keys), m_call(call)
{
    if (m_voice)
        connect(m_voice, &VoiceSettings::changed, this, &VoiceControlsState::changed);
    if (m_call)
        connect(m_call, &Call::changed, this, &VoiceControlsState::changed);
    if (m_keys)
        connect(m_keys, &HeldKeys::problemChanged, this, &VoiceControlsState::changed);
    // Sees every key of the program's windows before any item does.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

VoiceControlsState::~VoiceControlsState()
{
    // At exit the application object may be gone before this one, and instance() is then null.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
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

QString VoiceControlsState::keyName() const
{
    return m_voice ? ::keyName(m_voice->pushToTalkKey()) : QString();
}

QString VoiceControlsState::keyProblem() const
{
    if (!m_keys)
        return windowOnlyText();
    // A problem that HeldKeys reports comes before the general window-only text, which is the
    // answer when there is no better explanation.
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
    // The entry is read whole and written back with one field changed, so that setting the volume
    // keeps the person's mute.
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
        // Releases and repeats are swallowed without ending the choice, so a key already held when
        // the choice began is not taken.
        if (event->type() != QEvent::KeyPress || key->isAutoRepeat())
            return true;
        // Ended before the key is stored, so that anything told of the new key during that call
        // already finds choosingKey false.
        m_choosing = false;
        // Escape and keys Qt cannot name end the choice too, but leave the old key in place.
        if (key->key() != Qt::Key_Escape && key->key() != 0 && key->key() != Qt::Key_unknown && m_voice)
            m_voice->setPushToTalkKey(heldKeyOf(key));
        emit changed();
        return true;
    }
    if (!pushToTalk() || !m_voice || heldKeyOf(key) != m_voice->pushToTalkKey())
        return false;
    // Repeats of a held key are swallowed below but not passed on: HeldKeys gets one press and one
    // release however long the key is held.
    if (!key->isAutoRepeat() && m_keys) {
        if (event->type() == QEvent::KeyPress)
            m_keys->pressedInWindow(heldKeyOf(key));
        else
            m_keys->releasedInWindow(heldKeyOf(key));
    }
    return true; // never typed while it is the microphone's
}
