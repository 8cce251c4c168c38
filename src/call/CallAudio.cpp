/*
 * Puts an audio preferences record into effect on devices, microphone capture and track volumes,
 * and keeps the record in force. Saving and a newly connected room both go through apply, which
 * works in a fixed order: input device, output device, processing switches, microphone volume,
 * received volumes. Events of the media room run just the volume step they need. Received sound
 * has two separate controls: setVolume carries the level and setEnabled carries deafening and
 * mutes, so neither overwrites the other. The object, the room or a track can vanish during a
 * wait, so the coroutines hold guarded pointers and test them before going on.
 */
#include "CallAudio.h"
#include "VoiceSettings.h"

#include "api/Failures.h"
#include "platform/CredentialStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QCoroFuture>

using namespace media;

namespace {

// Copies of the pointers, so a list that changes while an apply waits does
// not move under it; entries that die meanwhile read as null.
template<typename T>
QList<QPointer<T>> guarded(const QList<T *> &list)
{
    return {list.begin(), list.end()};
}

} // namespace

// Binds to the caller's own QPointer instead of copying it, so a room joined or left later is seen
// here; that variable must outlive this object.
CallAudio::CallAudio(CredentialStore &store, MediaEngine &engine, const QPointer<MediaRoom> &room)
    : m_store(store), m_engine(engine), m_room(room)
{
}

// Only the device and three switches come from the record. The microphone volume is not part of a
// capture; applyMicrophoneVolume sets it on the track.
AudioCaptureOptions CallAudio::microphoneCapture(const AudioPreferences &preferences)
{
    AudioCaptureOptions capture;
    capture.deviceId = preferences.inputDevice();
    capture.noiseSuppression = preferences.noiseSuppression();
    capture.echoCancellation = preferences.echoCancellation();
    capture.autoGainControl = preferences.autoGainControl();
    capture.highPassFilter = false;
    capture.typingNoiseDetection = true;
    capture.echoCancellationMode = ProcessingMode::Automatic;
    capture.noiseSuppressionMode = ProcessingMode::Automatic;
    capture.autoGainControlMode = ProcessingMode::Automatic;
    capture.highPassFilterMode = ProcessingMode::Automatic;
    return capture;
}

// ---- The record in force -------------------------------------------------

QCoro::Task<> CallAudio::load()
{
    // The future is stored before the read starts, so a caller arriving during the read finds
    // m_load set and waits on it instead of reading again.
    if (!m_load) {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        m_load = promise->future();
        // The task and the promise are parameters, not captures: parameters live in the
        // coroutine's frame, while the closure is gone after this statement. read() swallows its
        // failures, so finish() is reached and waiting callers are released.
        [](QCoro::Task<> read, std::shared_ptr<QPromise<void>> done) -> QCoro::Task<> {
            co_await std::move(read);
            done->finish();
        }(read(), promise);
    }
    // A copy, so the wait does not depend on the member if this object is destroyed meanwhile.
    const QFuture<void> load = *m_load;
    co_await load;
}

QCoro::Task<> CallAudio::read()
{
    QPointer<CallAudio> self(this);
    bool failed = false;
    try {
        const std::optional<QString> stored = co_await m_store.read(AudioPreferences::kStorageKey);
        if (!self)
            co_return;
        // Nothing stored is no failure: the defaults stay and no notice appears. Unparsable text,
        // or JSON that is not an object, ends in the catch below with the preferences untouched.
        if (stored) {
            QJsonParseError parseError;
            const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &parseError);
            if (parseError.error != QJsonParseError::NoError || !doc.isObject())
                throw FormatError(kReadFailedNotice);
            m_preferences = AudioPreferences::fromJson(doc.object());
        }
    } catch (...) {
        failed = true;
    }
    if (failed && self)
        m_notice = kReadFailedNotice;
}

QCoro::Task<> CallAudio::save(AudioPreferences next)
{
    QPointer<CallAudio> self(this);
    // A round trip through JSON gives the record the same treatment by fromJson that a stored one
    // gets when it is read.
    const AudioPreferences normalised = AudioPreferences::fromJson(next.toJson());

    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and the rollback has to wait.
    std::exception_ptr applyFailure;
    try {
        co_await apply(normalised);
    } catch (...) {
        applyFailure = std::current_exception();
    }
    if (!self)
        co_return;
    // m_preferences still holds the previous record here. The failed apply may have stopped
    // halfway, for example with the input switched and the output missing, so the previous record
    // is applied again from the start. The caller gets the first failure either way; a failed
    // rollback only adds the notice.
    if (applyFailure) {
        bool restored = true;
        try {
            co_await apply(m_preferences);
        } catch (...) {
            restored = false;
        }
        if (!restored && self) {
            m_notice = kRestoreFailedNotice;
            emit changed();
        }
        std::rethrow_exception(applyFailure);
    }

    // In force before it is stored: a failed write below reports kStoreFailed but does not undo
    // the sound already applied.
    m_preferences = normalised;
    m_notice.reset();
    emit changed();

    bool stored = true;
    try {
        co_await m_store.write(AudioPreferences::kStorageKey, QString::fromUtf8(normalised.toJsonText()));
    } catch (...) {
        stored = false;
    }
    // No member is used after the write, so this needs no check that the object still exists.
    if (!stored)
        throw StateError(kStoreFailed);
}

QCoro::Task<> CallAudio::applyInForce()
{
    return apply(m_preferences);
}

// ---- Applying a record ---------------------------------------------------

QCoro::Task<> CallAudio::apply(AudioPreferences preferences)
{
    QPointer<CallAudio> self(this);
    if (preferences.inputDevice()) {
        co_await selectDevice(AudioDeviceKind::Input, *preferences.inputDevice(), kMissingMicrophone);
        if (!self)
            co_return;
    }
    if (preferences.outputDevice()) {
        co_await selectDevice(AudioDeviceKind::Output, *preferences.outputDevice(), kMissingOutput);
        if (!self)
            co_return;
    }
    co_await applyProcessing(preferences);
    if (!self)
        co_return;
    co_await applyMicrophoneVolume(preferences);
    if (!self)
        co_return;
    co_await applyRemoteVolumes(preferences);
}

QCoro::Task<> CallAudio::selectDevice(AudioDeviceKind kind, QString id, QString missingText)
{
    QPointer<CallAudio> self(this);
    // Plain if/else around each co_await: g++ 12 miscompiles a co_await
    // inside a conditional expression.
    const bool input = kind == AudioDeviceKind::Input;
    QList<AudioDevice> devices;
    if (input)
        devices = co_await m_engine.audioInputs();
    else
        devices = co_await m_engine.audioOutputs();
    if (!self)
        co_return;
    // A stored id may name a device that is no longer present, so it is looked up in a fresh list;
    // missingText becomes the error's text.
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const AudioDevice &d) { return d.id == id; });
    if (found == devices.end())
        throw StateError(missingText);
    const AudioDevice device = *found;
    // The room is tested only now, after the list has arrived, so the choice goes to the room held
    // at this moment, or to the engine when there is none.
    if (m_room && input)
        co_await m_room->setAudioInput(device);
    else if (m_room)
        co_await m_room->setAudioOutput(device);
    else if (input)
        co_await m_engine.selectAudioInput(device);
    else
        co_await m_engine.selectAudioOutput(device);
}

QCoro::Task<> CallAudio::applyProcessing(AudioPreferences preferences)
{
    QPointer<CallAudio> self(this);
    // Only a live microphone whose switches differ gets a new capture; it
    // keeps its device and its publication.
    QList<QPointer<TrackPublication>> local;
    if (m_room && m_room->localParticipant())
        local = guarded(m_room->localParticipant()->audioPublications());
    for (const QPointer<TrackPublication> &publication : local) {
        if (!self)
            co_return;
        if (!publication || publication->source() != TrackSource::Microphone || publication->isMuted())
            continue;
        MediaTrack *track = publication->track();
        if (!track || !track->isLocalAudio())
            continue;
        const std::optional<AudioCaptureOptions> current = track->captureOptions();
        // Equal switches skip the restart. A track that reports no options cannot be compared, so
        // it is restarted.
        if (current && current->noiseSuppression == preferences.noiseSuppression()
            && current->echoCancellation == preferences.echoCancellation()
            && current->autoGainControl == preferences.autoGainControl())
            continue;
        AudioCaptureOptions capture = microphoneCapture(preferences);
        // microphoneCapture filled in the record's device; the one the track already captures from
        // replaces it, so a changed switch does not move the microphone.
        capture.deviceId = current ? current->deviceId : std::nullopt;
        co_await track->restart(capture);
    }
}

QCoro::Task<> CallAudio::applyMicrophoneVolume(std::optional<AudioPreferences> preferences)
{
    QPointer<CallAudio> self(this);
    // Without an argument the record in force counts. During a save apply must pass its own, since
    // m_preferences is still the previous one.
    const AudioPreferences p = preferences.value_or(m_preferences);
    if (!m_room || !m_room->localParticipant())
        co_return;
    QList<QPointer<MediaTrack>> tracks;
    for (TrackPublication *publication : m_room->localParticipant()->audioPublications()) {
        if (publication->track() && publication->source() == TrackSource::Microphone)
            tracks.append(publication->track());
    }
    for (const QPointer<MediaTrack> &track : tracks) {
        if (!self)
            co_return;
        if (track)
            co_await track->setVolume(p.microphoneVolume());
    }
}

QCoro::Task<> CallAudio::applyRemoteVolumes(AudioPreferences preferences)
{
    QPointer<CallAudio> self(this);
    // Tracks are collected before the first wait, as participants and publications may change
    // during it. One that dies meanwhile reads as null and is skipped by applyRemoteVolume.
    QList<QPointer<MediaTrack>> remote;
    if (m_room) {
        for (Participant *participant : m_room->remoteParticipants()) {
            for (TrackPublication *publication : participant->audioPublications()) {
                if (publication->track() && publication->track()->isRemoteAudio())
                    remote.append(publication->track());
            }
        }
    }
    for (const QPointer<MediaTrack> &track : remote) {
        if (!self)
            co_return;
        co_await applyRemoteVolume(track, preferences);
    }
}

namespace {

// The person a received track belongs to: its publication's participant.
QString identityOf(const MediaTrack *track)
{
    // Climbs the QObject parents until a Participant turns up. With none the identity is empty,
    // which is not the radio and reads as a person with default settings.
    for (QObject *o = track ? track->parent() : nullptr; o; o = o->parent()) {
        if (const auto *participant = qobject_cast<const Participant *>(o))
            return participant->identity();
    }
    return {};
}

} // namespace

QCoro::Task<> CallAudio::applyRemoteVolume(QPointer<MediaTrack> track, std::optional<AudioPreferences> preferences)
{
    QPointer<CallAudio> self(this);
    const AudioPreferences p = preferences.value_or(m_preferences);
    if (!track || !track->isRemoteAudio())
        co_return;
    // A person's own volume on top of the general one; the radio keeps the
    // general one.
    const QString identity = identityOf(track);
    // The two levels multiply: a general 0.5 and a person's 1.5 give 0.75.
    double volume = p.outputVolume();
    if (m_voice && !isRadio(identity))
        volume *= m_voice->person(m_server, identity).volume;
    co_await track->setVolume(volume);
    if (!self)
        co_return;
    // A newly received track also needs its enabled state, for instance when it arrives while
    // deafened.
    applyPlaying();
}

QCoro::Task<> CallAudio::applyPeople()
{
    co_await applyRemoteVolumes(m_preferences);
}

bool CallAudio::isRadio(const QString &identity) const
{
    return identity.startsWith(radioIdentityPrefix(), Qt::CaseSensitive);
}

// Works out each track's state afresh from the flags instead of toggling it, so undeafening leaves
// a muted person or a muted radio silent. The radio follows m_musicMuted and not a person's mute.
void CallAudio::applyPlaying()
{
    if (!m_room)
        return;
    for (Participant *participant : m_room->remoteParticipants()) {
        const QString identity = participant->identity();
        bool plays = !m_deafened;
        if (isRadio(identity))
            plays = plays && !m_musicMuted;
        else if (m_voice)
            plays = plays && !m_voice->person(m_server, identity).muted;
        for (TrackPublication *publication : participant->audioPublications()) {
            MediaTrack *track = publication->track();
            if (track && track->isRemoteAudio() && track->isEnabled() != plays)
                track->setEnabled(plays);
        }
    }
}

// Only notes the source; tracks already playing keep their level until applyPeople or another
// volume step runs.
void CallAudio::setPeople(VoiceSettings *voice, QString server)
{
    m_voice = voice;
    m_server = std::move(server);
}

void CallAudio::setDeafened(bool deafened)
{
    if (deafened == m_deafened)
        return;
    m_deafened = deafened;
    applyPlaying();
    emit changed();
}

// ---- The radio -----------------------------------------------------------

void CallAudio::toggleMusicMute()
{
    m_musicMuted = !m_musicMuted;
    applyPlaying();
    emit changed();
}

// ---- Updates the media room starts ---------------------------------------

void CallAudio::trackSubscribed(QPointer<MediaTrack> track)
{
    runUpdate([this, track] { return applyRemoteVolume(track); });
}

void CallAudio::localTrackPublished()
{
    runUpdate([this] { return applyMicrophoneVolume(); });
}

// The closure passed in may go once its task has started, so it should return a coroutine that
// keeps its own arguments, as both callers do, and not be one with captures.
void CallAudio::runUpdate(std::function<QCoro::Task<>()> action)
{
    // Started at once and not awaited: updates run side by side, and a
    // failure is kept as a notice instead of being lost with the task.
    [](QPointer<CallAudio> self, QCoro::Task<> update) -> QCoro::Task<> {
        try {
            co_await std::move(update);
        } catch (...) {
            if (self) {
                self->m_notice = kUpdateFailedNotice;
                emit self->changed();
            }
        }
    }(this, action());
}
