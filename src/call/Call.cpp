/*
 * Runs one voice call at a time: joining and leaving a room, the user's microphone, camera and
 * screen share, and the push-to-talk and deafen modes. QML enters through the start methods, which
 * pass a coroutine to startAction and get its outcome back as the actionFinished signal. A join
 * first leaves the present room, then asks the server for a grant, loads the audio preferences,
 * builds a room and connects it. Other code can run at each co_await, even a leave or the
 * destruction of the Call, so the coroutines hold a QPointer to it and check that before touching
 * members again.
 */
#include "Call.h"

#include "VoiceSettings.h"

#include "api/Api.h"
#include "api/Failures.h"
#include "api/ServerAddress.h"
#include "platform/keys/HeldKeys.h"
#include "session/Session.h"

#include <QJsonObject>

using namespace media;

namespace {

const QString kJoinAnswerFormat =
    QStringLiteral("Сервер надіслав відповідь на приєднання до голосу у неочікуваному форматі.");

} // namespace

Call::Call(CredentialStore &store, MediaEngine &engine, QObject *parent)
    : QObject(parent), m_engine(engine), m_audio(store, engine, m_room)
{
    connect(&m_audio, &CallAudio::changed, this, &Call::notify);
    // Outside push-to-talk mode the key state is ignored, so it cannot override the plain
    // microphone switch.
    connect(&m_pushToTalk, &PushToTalk::openChanged, this, [this](bool open) {
        if (m_pushToTalkInForce)
            startAction(QStringLiteral("pushToTalk"), sendMicrophone(open));
    });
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

// A published but muted track counts as off. Without a room or a local participant the answer is
// false rather than an error.
bool Call::sourceOn(TrackSource source) const
{
    if (!m_room || !m_room->localParticipant())
        return false;
    const TrackPublication *publication = m_room->localParticipant()->publication(source);
    return publication && !publication->isMuted();
}

// Reports the user's switch, not the sound. In push-to-talk with the switch on and nothing being
// sent, this is true while talking() is false.
bool Call::microphone() const
{
    if (m_pushToTalkInForce)
        return connected() && m_armed;
    return sourceOn(TrackSource::Microphone);
}

bool Call::talking() const
{
    return sourceOn(TrackSource::Microphone);
}

// This is the setting as it stands now; m_pushToTalkInForce is the mode the call is working in,
// brought into line by _joinSteps and voiceSettingsChanged.
bool Call::pushToTalk() const
{
    return m_voice && m_voice->pushToTalk();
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

namespace {
// Shared by the room defaults, which name no source, and by shareScreen, which passes the picked
// one, so both use the same capture limits.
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
    options.screenShare = screenCapture(std::nullopt);
    options.microphone = CallAudio::microphoneCapture(preferences);
    options.videoPublish.videoCodec = QStringLiteral("vp8");
    options.videoPublish.simulcast = true;
    options.videoPublish.screenShareEncoding = VideoEncoding{15, 3'000'000};
    options.videoPublish.backupVideoCodec = QStringLiteral("vp8");
    options.audioPublish = {64'000, true, true, false};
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
    // A second join during a running one ends quietly, even for another room; its caller sees a
    // normal finish.
    if (m_joining)
        co_return;
    if (m_roomId == roomId && m_room && connected())
        co_return;
    QPointer<Call> self(this);
    m_joining = true;
    notify();

    // The failure is kept and rethrown below so that m_joining is cleared and listeners are told
    // first. Otherwise one failed join would block the later ones.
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
    // Leaving comes first, so a failed request below leaves the user in no room rather than in the
    // old one.
    co_await leave();
    if (!self)
        co_return;
    // A leave from elsewhere (sign-out, closing) while this join waits ends
    // the join: it must not connect a room nobody asked for any more.
    const quint64 leaves = m_leaves;
    // The count is taken after this join's own leave, which also raises it. If it reads 4 here and
    // a sign-out makes it 5, the join stops at its next check. self is tested first because
    // m_leaves is gone once the Call is.
    auto overtaken = [&] { return !self || m_leaves != leaves; };

    const QJsonValue answer = co_await api->request(
        QStringLiteral("/v1/rooms/") + Api::segment(roomId) + QStringLiteral("/join"), QStringLiteral("POST"));
    if (overtaken())
        co_return;
    if (!answer.isObject())
        throw DataError(kJoinAnswerFormat);
    const QJsonObject grant = answer.toObject();

    // Must finish before roomOptions reads the preferences below.
    co_await m_audio.load();
    if (overtaken())
        co_return;

    m_pushToTalkInForce = pushToTalk();
    m_audio.setPeople(m_voice, serverText(api->server()));
    std::unique_ptr<MediaRoom> created = m_engine.createRoom(roomOptions(m_audio.preferences()));
    const QPointer<MediaRoom> room = created.get();
    // Ownership passes from the unique_ptr to the Qt parent. From here the room is deleted by
    // leave() or along with the Call, and the QPointers to it turn null.
    created.release()->setParent(this);
    // Set before connecting, so that a leave during the connection finds this room and takes it
    // down.
    m_room = room;
    m_roomEvents = connect(room, &MediaRoom::event, this, &Call::_handleRoomEvent);
    m_changeListener = connect(room, &MediaRoom::changed, this, &Call::_changed);

    // A bad grant takes the same path as a failed connection, because the room already exists and
    // has to be cleaned up by leave().
    std::exception_ptr connectFailure;
    try {
        const QJsonValue url = grant.value(QStringLiteral("url"));
        const QJsonValue token = grant.value(QStringLiteral("token"));
        if (!url.isString() || !token.isString())
            throw DataError(kJoinAnswerFormat);
        co_await room->connectToServer(url.toString(), token.toString());
        if (overtaken())
            co_return;
        // Recorded only after a successful connection; the early return in join() relies on this
        // id.
        m_roomId = roomId;
        m_roomName = roomName;
    } catch (...) {
        connectFailure = std::current_exception();
    }
    if (connectFailure) {
        // When another leave has overtaken the join, the connect error is dropped: the room is
        // already being taken down on request.
        if (overtaken())
            co_return;
        try {
            co_await leave();
        } catch (...) {
            // The connect failure is the one the caller needs to see.
        }
        std::rethrow_exception(connectFailure);
    }

    // Reached only when the connection succeeded and no leave came in between.
    co_await m_audio.applyInForce();
}

// Resets the call's state before the first co_await, and QCoro tasks start at once, so the caller
// sees no room as soon as this returns its task. It may be called without a room: it then still
// raises the leave count and notifies.
QCoro::Task<> Call::leave()
{
    QPointer<Call> self(this);
    ++m_leaves;
    m_armed = false;
    m_pushToTalk.setArmed(false);
    m_microphoneBeforeDeafen = false;
    m_audio.setDeafened(false);
    // The local pointer carries the old room through the waits below. A join that starts meanwhile
    // can fill m_room without this leave touching the new room.
    const QPointer<MediaRoom> room = m_room;
    m_room = nullptr;
    m_roomName.reset();
    m_roomId.reset();
    if (room)
        disconnect(m_changeListener);
    if (m_roomEvents) {
        disconnect(*m_roomEvents);
        m_roomEvents.reset();
    }

    // Each step runs even if the one before failed, so a failed disconnect still leads to dispose
    // and deletion. The first failure is the one rethrown.
    std::exception_ptr failure;
    if (room) {
        try {
            co_await room->disconnectFromServer();
        } catch (...) {
            failure = std::current_exception();
        }
        // The room is a child of the Call and may have been deleted with it during the wait.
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
    // A notice is passed on whatever the kind of event, before the event itself is handled.
    if (!event.notice.isEmpty())
        emit mediaNotice(event.notice);
    switch (event.kind) {
    case RoomEvent::Kind::TrackSubscribed:
        m_audio.trackSubscribed(event.track);
        break;
    case RoomEvent::Kind::LocalTrackPublished:
        m_audio.localTrackPublished();
        break;
    case RoomEvent::Kind::Disconnected:
        // Only the room's identity is cleared; m_room stays until the next leave, which disposes
        // of it. With the id gone, joining the same room again is not taken for a repeat.
        m_roomId.reset();
        m_roomName.reset();
        break;
    default:
        break;
    }
    notify();
}

// ---- The user's own media ------------------------------------------------

QCoro::Task<> Call::toggleMicrophone()
{
    if (!m_room || !m_room->localParticipant() || !connected())
        co_return;
    QPointer<Call> self(this);
    const bool on = !microphone();
    if (on)
        m_audio.setDeafened(false); // speaking means hearing, too
    co_await setMicrophone(on);
    if (!self)
        co_return;
    notify();
}

// Needs a current room with a local participant, which both toggles check first. In push-to-talk
// mode it arms or disarms the key; otherwise it switches the sound itself.
QCoro::Task<> Call::setMicrophone(bool on)
{
    QPointer<Call> self(this);
    const QPointer<LocalParticipant> participant = m_room->localParticipant();
    if (m_pushToTalkInForce) {
        // Published muted, so that the key starts the sound at once.
        if (on)
            co_await participant->prepareMicrophone(CallAudio::microphoneCapture(m_audio.preferences()));
        if (!self)
            co_return;
        // Armed only after the wait above, so the switch does not show as on when preparing the
        // microphone has failed.
        m_armed = on;
        m_pushToTalk.setArmed(on);
        if (!on)
            co_await sendMicrophone(false);
    } else {
        co_await participant->setMicrophoneEnabled(on, CallAudio::microphoneCapture(m_audio.preferences()));
    }
    if (!self)
        co_return;
    co_await m_audio.applyMicrophoneVolume();
}

// Opens or closes the actual sound and leaves the armed state alone. It does nothing outside a
// connected room or when the sound is already as asked, so repeated key changes cost no extra
// request.
QCoro::Task<> Call::sendMicrophone(bool on)
{
    if (!m_room || !m_room->localParticipant() || !connected() || talking() == on)
        co_return;
    QPointer<Call> self(this);
    co_await m_room->localParticipant()->setMicrophoneEnabled(on, CallAudio::microphoneCapture(m_audio.preferences()));
    if (self)
        notify();
}

// With the microphone on, deafening remembers true and turns it off, and undeafening turns it on
// again. If it was off before, it stays off both times.
QCoro::Task<> Call::toggleDeafen()
{
    if (!m_room || !m_room->localParticipant() || !connected())
        co_return;
    QPointer<Call> self(this);
    const bool deafen = !deafened();
    // Read before anything is switched, and only when deafening; on the way back the remembered
    // value is still needed.
    if (deafen)
        m_microphoneBeforeDeafen = microphone();
    m_audio.setDeafened(deafen);
    notify();
    // Deafened, we are not heard either; undeafened, as before.
    if (deafen && microphone())
        co_await setMicrophone(false);
    else if (!deafen && m_microphoneBeforeDeafen && !microphone())
        co_await setMicrophone(true);
    if (self)
        notify();
}

// Either pointer may be null. Without voice settings pushToTalk() is false, so the call works with
// the plain switch.
void Call::setVoiceControls(VoiceSettings *voice, HeldKeys *keys)
{
    m_voice = voice;
    m_keys = keys;
    if (keys)
        connect(keys, &HeldKeys::heldChanged, this, [this](bool held) { m_pushToTalk.setHeld(held); });
    if (voice)
        connect(voice, &VoiceSettings::changed, this, &Call::voiceSettingsChanged);
    // Keeps the server already set; _joinSteps replaces it at the next join.
    m_audio.setPeople(voice, m_audio.server());
    voiceSettingsChanged();
}

void Call::voiceSettingsChanged()
{
    // pushToTalk() is true only when m_voice is set, so the key is not read through a null
    // pointer. With the mode off, 0 is passed instead.
    if (m_keys)
        m_keys->watch(pushToTalk() ? m_voice->pushToTalkKey() : 0);
    const bool want = pushToTalk();
    // No sound is open to switch over, so recording the mode is enough.
    if (!connected()) {
        m_pushToTalkInForce = want;
        notify();
        return;
    }
    const bool modeChanged = want != m_pushToTalkInForce;
    // Must be read before the mode changes, because microphone() looks at a different state in
    // each mode. Going from an open plain microphone to push-to-talk, it gives true here but would
    // give false after the next line, as nothing is armed yet.
    const bool on = microphone();
    m_pushToTalkInForce = want;
    // The lambda captures nothing and takes its data as parameters: those are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the first wait.
    startAction(QStringLiteral("voiceSettings"), [](QPointer<Call> self, bool modeChanged, bool on) -> QCoro::Task<> {
        if (modeChanged) {
            // The switch stays as it was; only who opens the sound changes.
            self->m_armed = false;
            self->m_pushToTalk.setArmed(false);
            co_await self->sendMicrophone(false);
            if (self && on)
                co_await self->setMicrophone(true);
        }
        // Runs even when the mode is unchanged, since other voice settings may be what changed.
        if (self)
            co_await self->m_audio.applyPeople();
        if (self)
            self->notify();
    }(this, modeChanged, on));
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
    // Kept to recognise the same call once the dialog has closed; a new room has another
    // participant.
    const QPointer<LocalParticipant> participant = m_room->localParticipant();
    // The same action stops a running share, without opening the dialog.
    if (sharing()) {
        co_await participant->setScreenShareEnabled(false, std::nullopt);
        if (!self)
            co_return;
        notify();
        co_return;
    }

    const std::optional<ScreenSource> source =
        co_await m_engine.screenSourcePicker().pick(parentWindow, screenPickerTexts());
    // A cancelled dialog gives no source and counts as a normal finish, not as an error.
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
    // Waits for a task that is already running and reports it once by name; an empty error text
    // means success. Parameters are used instead of captures so that they live as long as the
    // coroutine.
    [](QPointer<Call> self, QString action, QCoro::Task<> task) -> QCoro::Task<> {
        QString error;
        try {
            // Errors thrown before the task's first wait are held in it and come out here too, so
            // callers of the start methods need no try block.
            co_await std::move(task);
        } catch (const std::exception &e) {
            error = failureText(e);
        }
        // If the Call is gone, the outcome is dropped.
        if (self)
            emit self->actionFinished(action, error);
    }(this, std::move(action), std::move(task));
}

void Call::startJoin(Session *session, const QString &roomId, const QString &roomName)
{
    // Not being signed in is reported by the same signal as other failures, but at once, before
    // this method returns.
    if (!session || !session->api()) {
        emit actionFinished(QStringLiteral("join"), QStringLiteral("Спершу увійди на сервер."));
        return;
    }
    startAction(QStringLiteral("join"), join(session->api(), roomId, roomName));
}

void Call::startLeave()
{
    startAction(QStringLiteral("leave"), leave());
}

void Call::startToggleMicrophone()
{
    startAction(QStringLiteral("toggleMicrophone"), toggleMicrophone());
}

void Call::startToggleDeafen()
{
    startAction(QStringLiteral("toggleDeafen"), toggleDeafen());
}

void Call::startToggleCamera()
{
    startAction(QStringLiteral("toggleCamera"), toggleCamera());
}

void Call::startShareScreen(QObject *parentWindow)
{
    startAction(QStringLiteral("shareScreen"), shareScreen(parentWindow));
}
