/*
 * Runs one voice call at a time: it asks the server for a grant, creates a media room through the
 * engine, connects it, applies the audio preferences and then follows the room's events until
 * leave() takes it down. The work is done in coroutines that start at once when called. Since the
 * Call may be deleted while one waits, they hold a QPointer to it and test that before using
 * members again. m_leaves lets a waiting join notice that it has been overtaken, and m_preferences
 * changes only after new settings have been applied. The start functions wrap the coroutines for
 * QML and report through actionFinished.
 */
#include "Call.h"

#include "api/Api.h"
#include "api/Failures.h"
#include "platform/CredentialStore.h"
#include "session/Session.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QCoroFuture>

using namespace media;

namespace {

const QString kJoinAnswerFormat =
    QStringLiteral("Сервер надіслав відповідь на приєднання до голосу у неочікуваному форматі.");

// Copies of the pointers, so a list that changes while an apply waits does
// not move under it; entries that die meanwhile read as null.
template<typename T>
QList<QPointer<T>> guarded(const QList<T *> &list)
{
    return {list.begin(), list.end()};
}

} // namespace

Call::Call(CredentialStore &store, MediaEngine &engine, QObject *parent)
    : QObject(parent), m_store(store), m_engine(engine)
{
}

Call::~Call()
{
    // The room is a child and goes with us; nothing it says on its way out
    // reaches a half-destroyed Call.
    if (m_roomEvents)
        disconnect(*m_roomEvents);
    disconnect(m_changeListener);
}

void Call::notify()
{
    emit changed();
}

bool Call::connected() const
{
    return m_room && m_room->connectionState() == ConnectionState::Connected;
}

// A source is on only when it is published and not muted. A muted publication, a missing one and a
// missing room all read as off.
bool Call::sourceOn(TrackSource source) const
{
    if (!m_room || !m_room->localParticipant())
        return false;
    const TrackPublication *publication = m_room->localParticipant()->publication(source);
    return publication && !publication->isMuted();
}

bool Call::microphone() const
{
    return sourceOn(TrackSource::Microphone);
}

bool Call::camera() const
{
    return sourceOn(TrackSource::Camera);
}

bool Call::sharing() const
{
    return sourceOn(TrackSource::ScreenShare);
}

// ---- Options -------------------------------------------------------------

AudioCaptureOptions Call::microphoneCapture(const AudioPreferences &preferences)
{
    // Only the device and the three switches come from the preferences. Joining, toggling the
    // microphone and applying preferences all build their capture here, so the switch comparison
    // in _applyAudioPreferences sees options made by the same rules.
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

namespace {
ScreenShareCaptureOptions screenCapture(std::optional<QString> sourceId)
{
    ScreenShareCaptureOptions capture;
    capture.sourceId = std::move(sourceId);
    capture.format = {1920, 1080, 15, 2'500'000};
    capture.maxFrameRate = 15.0;
    capture.captureScreenAudio = false;
    return capture;
}
} // namespace

RoomOptions Call::roomOptions(const AudioPreferences &preferences)
{
    RoomOptions options;
    options.camera.position = CameraPosition::Front;
    options.camera.format = {1280, 720, 30, 1'700'000};
    // No source is set here: shareScreen passes its own capture with the source the user picked.
    options.screenShare = screenCapture(std::nullopt);
    options.microphone = microphoneCapture(preferences);
    options.videoPublish.videoCodec = QStringLiteral("vp8");
    options.videoPublish.simulcast = true;
    options.videoPublish.screenShareEncoding = VideoEncoding{15, 3'000'000};
    options.videoPublish.backupVideoCodec = QStringLiteral("vp8");
    options.audioPublish = {64'000, true, true, false};
    // The preferred output is not passed with the options; _applyAudioPreferences selects it once
    // the room is connected.
    options.audioOutput.deviceId = std::nullopt;
    options.adaptiveStream = true;
    options.dynacast = true;
    return options;
}

ScreenPickerTexts Call::screenPickerTexts()
{
    return {QStringLiteral("Що транслювати?"), QStringLiteral("Скасувати"), QStringLiteral("Транслювати")};
}

// ---- Lifecycle -----------------------------------------------------------

QCoro::Task<> Call::join(std::shared_ptr<Api> api, QString roomId, QString roomName)
{
    // A second join while one is running ends without an error and does not queue its room. The
    // same goes for joining the room that is already connected.
    if (m_joining)
        co_return;
    if (m_roomId == roomId && m_room && connected())
        co_return;
    QPointer<Call> self(this);
    m_joining = true;
    notify();

    // The error is held so that m_joining is cleared and the screens are told on success and
    // failure alike; otherwise a failed join would block later ones.
    std::exception_ptr failure;
    try {
        co_await _joinSteps(std::move(api), std::move(roomId), std::move(roomName));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_joining = false;
    notify();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> Call::_joinSteps(std::shared_ptr<Api> api, QString roomId, QString roomName)
{
    QPointer<Call> self(this);
    // This leave counts in m_leaves too, so the count must be taken after it. If it goes from 4 to
    // 5 here, the join remembers 5, and a sign-out that raises it to 6 ends the join at its next
    // check.
    co_await leave();
    if (!self)
        co_return;
    // A leave from elsewhere (sign-out, closing) while this join waits ends
    // the join: it must not connect a room nobody asked for any more.
    const quint64 leaves = m_leaves;
    // self is tested first because m_leaves belongs to an object that may be gone.
    auto overtaken = [&] { return !self || m_leaves != leaves; };

    const QJsonValue answer = co_await api->request(
        QStringLiteral("/v1/rooms/") + Api::segment(roomId) + QStringLiteral("/join"), QStringLiteral("POST"));
    if (overtaken())
        co_return;
    if (!answer.isObject())
        throw DataError(kJoinAnswerFormat);
    const QJsonObject grant = answer.toObject();

    // The room options are built from m_preferences, so the stored record has to be in place
    // before the room is created.
    co_await loadAudioPreferences();
    if (overtaken())
        co_return;

    std::unique_ptr<MediaRoom> created = m_engine.createRoom(roomOptions(m_preferences));
    // Ownership passes from the unique_ptr to this Call as QObject parent. The QPointer reads null
    // once the room is deleted, which leave() arranges with deleteLater.
    const QPointer<MediaRoom> room = created.get();
    created.release()->setParent(this);
    m_room = room;
    m_roomEvents = connect(room, &MediaRoom::event, this, &Call::_handleRoomEvent);
    m_changeListener = connect(room, &MediaRoom::changed, this, &Call::_changed);

    // co_await is not allowed inside a catch block, so the error is stored and the leave() that
    // cleans up runs after it.
    std::exception_ptr connectFailure;
    try {
        // Checked inside the try so that a grant without a url or token takes the same cleanup
        // path as a failed connect.
        const QJsonValue url = grant.value(QStringLiteral("url"));
        const QJsonValue token = grant.value(QStringLiteral("token"));
        if (!url.isString() || !token.isString())
            throw DataError(kJoinAnswerFormat);
        co_await room->connectToServer(url.toString(), token.toString());
        // The leave that overtook this join has already taken the room out of m_room and closes
        // it, so nothing is left to clean up here.
        if (overtaken())
            co_return;
        // Set only after the connect succeeded, so a room that could not be reached never shows as
        // the current one.
        m_roomId = roomId;
        m_roomName = roomName;
    } catch (...) {
        connectFailure = std::current_exception();
    }
    if (connectFailure) {
        // An overtaken join ends quietly: its connect error is dropped, as the call was given up
        // anyway.
        if (overtaken())
            co_return;
        try {
            co_await leave();
        } catch (...) {
            // The connect failure is the one the caller needs to see.
        }
        std::rethrow_exception(connectFailure);
    }

    // An error from here reaches the caller, but the room stays connected, unlike after a failed
    // connect.
    co_await _applyAudioPreferences(m_preferences);
}

QCoro::Task<> Call::leave()
{
    QPointer<Call> self(this);
    ++m_leaves;
    // The members are emptied before the first wait. A second leave() that runs meanwhile finds no
    // room and so does not close it twice, yet it still raises m_leaves.
    const QPointer<MediaRoom> room = m_room;
    m_room = nullptr;
    m_roomName.reset();
    m_roomId.reset();
    // Both connections are cut before the disconnect starts, so the closing room's own events do
    // not come back into _handleRoomEvent, where they could clear the id of a newer call.
    if (room)
        disconnect(m_changeListener);
    if (m_roomEvents) {
        disconnect(*m_roomEvents);
        m_roomEvents.reset();
    }

    std::exception_ptr failure;
    if (room) {
        try {
            co_await room->disconnectFromServer();
        } catch (...) {
            failure = std::current_exception();
        }
        // The room is disposed of even if disconnecting failed, and the first error is the one
        // passed on. It is tested again after each wait because it may have been deleted with its
        // parent.
        if (room) {
            try {
                co_await room->dispose();
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        if (room)
            room->deleteLater();
    }
    if (!self)
        co_return;
    notify();
    if (failure)
        std::rethrow_exception(failure);
}

void Call::_handleRoomEvent(const RoomEvent &event)
{
    // A notice is passed on whatever the kind of event, including kinds the switch ignores.
    if (!event.notice.isEmpty())
        emit mediaNotice(event.notice);
    switch (event.kind) {
    case RoomEvent::Kind::TrackSubscribed: {
        const QPointer<MediaTrack> track = event.track;
        // The lambda only calls the coroutine, which copies its arguments into its own frame, so
        // the captures need not outlive the call. The QPointer covers a track that is removed
        // while the update waits.
        _runAudioUpdate([this, track] { return _applyRemoteVolume(track); });
        break;
    }
    case RoomEvent::Kind::LocalTrackPublished:
        _runAudioUpdate([this] { return _applyMicrophoneVolume(); });
        break;
    // Only the id and name are cleared. m_room stays set, so a later leave() still disposes of the
    // room, and joining the same room again is not taken for a repeat.
    case RoomEvent::Kind::Disconnected:
        m_roomId.reset();
        m_roomName.reset();
        break;
    default:
        break;
    }
    notify();
}

void Call::_runAudioUpdate(std::function<QCoro::Task<>()> action)
{
    // Started at once and not awaited: updates run side by side, and a
    // failure is kept as a notice instead of being lost with the task.
    [](QPointer<Call> self, QCoro::Task<> update) -> QCoro::Task<> {
        try {
            co_await std::move(update);
        } catch (...) {
            if (self) {
                self->m_audioNotice = kUpdateFailedNotice;
                self->notify();
            }
        }
    }(this, action());
}

// ---- Preferences ---------------------------------------------------------

QCoro::Task<> Call::loadAudioPreferences()
{
    // The first caller starts the read and keeps its future; later and overlapping callers wait on
    // that same future, so the store is read once per Call.
    if (!m_preferencesLoad) {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        m_preferencesLoad = promise->future();
        // The lambda captures nothing: its object is gone after this statement, while parameters
        // live on in the coroutine frame. finish() is reached because _readAudioPreferences
        // catches its own errors; if one escaped, the waiting callers would never resume.
        [](QCoro::Task<> read, std::shared_ptr<QPromise<void>> done) -> QCoro::Task<> {
            co_await std::move(read);
            done->finish();
        }(_readAudioPreferences(), promise);
    }
    // A local copy of the future stays valid if the Call is deleted during the wait.
    const QFuture<void> load = *m_preferencesLoad;
    co_await load;
}

QCoro::Task<> Call::_readAudioPreferences()
{
    QPointer<Call> self(this);
    bool failed = false;
    try {
        const std::optional<QString> stored = co_await m_store.read(AudioPreferences::kStorageKey);
        if (!self)
            co_return;
        // No stored record is not an error: the defaults stay without a notice.
        if (stored) {
            QJsonParseError parseError;
            const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &parseError);
            if (parseError.error != QJsonParseError::NoError || !doc.isObject())
                throw FormatError(kReadFailedNotice);
            // fromJson throws before the assignment, so a bad record leaves m_preferences whole,
            // never half read.
            m_preferences = AudioPreferences::fromJson(doc.object());
        }
    } catch (...) {
        failed = true;
    }
    if (failed && self)
        m_audioNotice = kReadFailedNotice;
}

QCoro::Task<> Call::saveAudioPreferences(AudioPreferences next)
{
    QPointer<Call> self(this);
    // The trip through JSON is the validation: a volume of 1.5 throws FormatError here, before any
    // device or track is touched.
    const AudioPreferences normalised = AudioPreferences::fromJson(next.toJson());

    std::exception_ptr applyFailure;
    try {
        co_await _applyAudioPreferences(normalised);
    } catch (...) {
        applyFailure = std::current_exception();
    }
    if (!self)
        co_return;
    // Applying stops at its first error, so some settings may already have changed. m_preferences
    // still holds the old record, which is applied over them. If that fails too, only the notice
    // tells of it; the caller gets the first error.
    if (applyFailure) {
        bool restored = true;
        try {
            co_await _applyAudioPreferences(m_preferences);
        } catch (...) {
            restored = false;
        }
        if (!restored && self) {
            m_audioNotice = kRestoreFailedNotice;
            notify();
        }
        std::rethrow_exception(applyFailure);
    }

    m_preferences = normalised;
    m_audioNotice.reset();
    notify();

    bool stored = true;
    try {
        // A failed write does not undo the change: the new settings stay in effect and in
        // m_preferences, and the caller learns that they were not stored.
        co_await m_store.write(AudioPreferences::kStorageKey, QString::fromUtf8(normalised.toJsonText()));
    } catch (...) {
        stored = false;
    }
    if (!stored)
        throw StateError(kStoreFailed);
}

QCoro::Task<> Call::_selectDevice(AudioDeviceKind kind, QString id, QString missingText)
{
    QPointer<Call> self(this);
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
    // The id is looked up in a freshly read list, so a device unplugged since it was chosen gives
    // the ready sentence in missingText.
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const AudioDevice &d) { return d.id == id; });
    if (found == devices.end())
        throw StateError(missingText);
    const AudioDevice device = *found;
    // m_room is read after the wait for the list, so the choice goes to the room that is current
    // now, or to the engine if there is none.
    if (m_room && input)
        co_await m_room->setAudioInput(device);
    else if (m_room)
        co_await m_room->setAudioOutput(device);
    else if (input)
        co_await m_engine.selectAudioInput(device);
    else
        co_await m_engine.selectAudioOutput(device);
}

QCoro::Task<> Call::_applyAudioPreferences(AudioPreferences preferences)
{
    QPointer<Call> self(this);
    // Without a preferred device nothing is selected, and the one in use stays.
    if (preferences.inputDevice()) {
        co_await _selectDevice(AudioDeviceKind::Input, *preferences.inputDevice(), kMissingMicrophone);
        if (!self)
            co_return;
    }
    if (preferences.outputDevice()) {
        co_await _selectDevice(AudioDeviceKind::Output, *preferences.outputDevice(), kMissingOutput);
        if (!self)
            co_return;
    }

    // Voice processing: only a live microphone whose switches differ gets a
    // new capture; it keeps its device and its publication.
    QList<QPointer<TrackPublication>> local;
    if (m_room && m_room->localParticipant())
        local = guarded(m_room->localParticipant()->audioPublications());
    for (const QPointer<TrackPublication> &publication : local) {
        if (!self)
            co_return;
        // A muted microphone is left alone: toggleMicrophone hands over fresh capture options when
        // it is switched on again.
        if (!publication || publication->source() != TrackSource::Microphone || publication->isMuted())
            continue;
        MediaTrack *track = publication->track();
        if (!track || !track->isLocalAudio())
            continue;
        // A track that reports no options cannot be compared and is restarted.
        const std::optional<AudioCaptureOptions> current = track->captureOptions();
        if (current && current->noiseSuppression == preferences.noiseSuppression()
            && current->echoCancellation == preferences.echoCancellation()
            && current->autoGainControl == preferences.autoGainControl())
            continue;
        AudioCaptureOptions capture = microphoneCapture(preferences);
        // microphoneCapture filled in the preferred device; the track's present one replaces it,
        // so the restart changes processing only.
        capture.deviceId = current ? current->deviceId : std::nullopt;
        co_await track->restart(capture);
    }
    if (!self)
        co_return;

    co_await _applyMicrophoneVolume(preferences);
    if (!self)
        co_return;

    // The tracks are collected before the first wait, because participants and publications may
    // come and go while a volume is being set.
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
        co_await _applyRemoteVolume(track, preferences);
    }
}

QCoro::Task<> Call::_applyRemoteVolume(QPointer<MediaTrack> track, std::optional<AudioPreferences> preferences)
{
    QPointer<Call> self(this);
    // Without an argument the current record is used. saveAudioPreferences passes its candidate
    // explicitly, since m_preferences still holds the old one at that point.
    const AudioPreferences p = preferences.value_or(m_preferences);
    if (!track || !track->isRemoteAudio())
        co_return;
    co_await track->setVolume(p.outputVolume());
    if (!self)
        co_return;
    // Repeated after each volume change, so a radio track that arrives while music is muted is
    // silenced too.
    _applyMusicMute();
}

QCoro::Task<> Call::_applyMicrophoneVolume(std::optional<AudioPreferences> preferences)
{
    QPointer<Call> self(this);
    const AudioPreferences p = preferences.value_or(m_preferences);
    if (!m_room || !m_room->localParticipant())
        co_return;
    QList<QPointer<MediaTrack>> tracks;
    for (TrackPublication *publication : m_room->localParticipant()->audioPublications()) {
        // Other audio published by this user keeps its level.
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

void Call::_applyMusicMute()
{
    if (!m_room)
        return;
    for (Participant *participant : m_room->remoteParticipants()) {
        if (!participant->identity().startsWith(radioIdentityPrefix(), Qt::CaseSensitive))
            continue;
        for (TrackPublication *publication : participant->audioPublications()) {
            MediaTrack *track = publication->track();
            // Disabling the track leaves its volume untouched, so unmuting brings it back at the
            // level set before.
            if (track && track->isRemoteAudio())
                track->setEnabled(!m_musicMuted);
        }
    }
}

void Call::toggleMusicMute()
{
    // The flag also changes without a room and leave() does not reset it, so the choice carries
    // over to the next call.
    m_musicMuted = !m_musicMuted;
    _applyMusicMute();
    notify();
}

// ---- The user's own media ------------------------------------------------

QCoro::Task<> Call::toggleMicrophone()
{
    if (!m_room || !m_room->localParticipant() || !connected())
        co_return;
    QPointer<Call> self(this);
    // Decided before the wait. A published but muted microphone reads as off, so the toggle
    // switches it on.
    const bool on = !microphone();
    co_await m_room->localParticipant()->setMicrophoneEnabled(on, microphoneCapture(m_preferences));
    if (!self)
        co_return;
    // Gives the stored level to whichever microphone track exists after the switch.
    co_await _applyMicrophoneVolume();
    if (!self)
        co_return;
    notify();
}

QCoro::Task<> Call::toggleCamera()
{
    if (!m_room || !m_room->localParticipant() || !connected())
        co_return;
    QPointer<Call> self(this);
    co_await m_room->localParticipant()->setCameraEnabled(!camera());
    if (!self)
        co_return;
    notify();
}

QCoro::Task<> Call::shareScreen(QObject *parentWindow)
{
    if (!m_room || !m_room->localParticipant() || !connected())
        co_return;
    QPointer<Call> self(this);
    // Remembered to be compared after the dialog: a new call has another local participant, and
    // the picked screen must not be shared there.
    const QPointer<LocalParticipant> participant = m_room->localParticipant();
    if (sharing()) {
        co_await participant->setScreenShareEnabled(false, std::nullopt);
        if (!self)
            co_return;
        notify();
        co_return;
    }

    const std::optional<ScreenSource> source =
        co_await m_engine.screenSourcePicker().pick(parentWindow, screenPickerTexts());
    // Closing the dialog without a choice ends the action without an error.
    if (!self || !source)
        co_return;
    // The call may have been left or joined anew while the dialog was open.
    if (!m_room || !participant || m_room->localParticipant() != participant)
        co_return;
    co_await participant->setScreenShareEnabled(true, screenCapture(source->id));
    if (!self)
        co_return;
    notify();
}

// ---- QML entry points ----------------------------------------------------

void Call::startAction(QString action, QCoro::Task<> task)
{
    [](QPointer<Call> self, QString action, QCoro::Task<> task) -> QCoro::Task<> {
        // Stays empty on success, and also when the task returned early because there was nothing
        // to do.
        QString error;
        try {
            co_await std::move(task);
        } catch (const std::exception &e) {
            error = failureText(e);
        }
        if (self)
            emit self->actionFinished(action, error);
    }(this, std::move(action), std::move(task));
}

void Call::startJoin(Session *session, const QString &roomId, const QString &roomName)
{
    // Reported through the same signal as a failed join, so QML needs one handler for both.
    if (!session || !session->api()) {
        emit actionFinished(QStringLiteral("join"), QStringLiteral("Спершу увійди на сервер."));
        return;
    }
    // The task begins before startAction is entered, so a join that never has to wait emits
    // actionFinished during this call.
    startAction(QStringLiteral("join"), join(session->api(), roomId, roomName));
}

void Call::startLeave()
{
    // Also stops a join in progress, through the m_leaves count.
    startAction(QStringLiteral("leave"), leave());
}

void Call::startToggleMicrophone()
{
    startAction(QStringLiteral("toggleMicrophone"), toggleMicrophone());
}

void Call::startToggleCamera()
{
    startAction(QStringLiteral("toggleCamera"), toggleCamera());
}

void Call::startShareScreen(QObject *parentWindow)
{
    startAction(QStringLiteral("shareScreen"), shareScreen(parentWindow));
}
