/*
 * Stands in for the media engine without any real media: calls change plain fields, append a line
 * to the engine's log, and emit the signals and room events that a listener would expect. The
 * engine creates numbered rooms; a room gets its local participant on connecting, and participants
 * hold publications, which hold tracks. Tests steer it from outside by holding gates, which
 * suspend a call halfway, and by setting failure fields, which make a call throw StateError. The
 * log is shared by all rooms of an engine, so it shows the order of calls across them.
 */
#include "FakeMediaRoom.h"

#include "api/Failures.h"

#include <QCoroSignal>
#include <QImage>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <cstring>

using namespace media;

namespace {
// These names end up in the log and in track names, as in "room1 screen publish", so tests that
// compare log lines depend on them.
QString sourceName(TrackSource source)
{
    switch (source) {
    case TrackSource::Microphone: return QStringLiteral("microphone");
    case TrackSource::Camera: return QStringLiteral("camera");
    case TrackSource::ScreenShare: return QStringLiteral("screen");
    case TrackSource::ScreenShareAudio: return QStringLiteral("screen-audio");
    case TrackSource::Unknown: break;
    }
    return QStringLiteral("unknown");
}
} // namespace

// ---- FakeGate ----------------------------------------------------------------

QCoro::Task<> FakeGate::pass()
{
    // An open gate is passed without suspending. The flag is not read again after the signal, so
    // one release lets every waiting call through.
    if (held)
        co_await qCoro(this, &FakeGate::released);
}

void FakeGate::release()
{
    // Cleared before the signal, so that code resumed by it does not wait again at the same gate.
    held = false;
    emit released();
}

// ---- FakeTrack ---------------------------------------------------------------

FakeTrack::FakeTrack(QStringList *log, QString name, TrackKind kind, bool remote, QObject *parent)
    : MediaTrack(parent), name(std::move(name)), m_log(log), m_kind(kind), m_remote(remote)
{
}

QCoro::Task<> FakeTrack::setVolume(double value)
{
    // The failure flag is read after the gate, so a test can still decide on failure while the
    // call is held. A refused call changes neither the volume nor the log.
    co_await volumeGate.pass();
    if (failVolume)
        throw StateError(QStringLiteral("fake: volume refused"));
    volume = value;
    m_log->append(name + QStringLiteral(" volume ") + QString::number(value));
}

void FakeTrack::setEnabled(bool enabled)
{
    m_enabled = enabled;
    m_log->append(name + (enabled ? QStringLiteral(" enabled") : QStringLiteral(" disabled")));
    emit changed();
}

QCoro::Task<> FakeTrack::restart(AudioCaptureOptions options)
{
    if (failRestart)
        throw StateError(QStringLiteral("fake: restart refused"));
    if (m_kind != TrackKind::Audio || m_remote)
        throw StateError(QStringLiteral("fake: not a local audio track"));
    // `restarts` keeps the options of each accepted restart in order, `capture` the latest ones.
    // Refused restarts leave both alone.
    restarts.append(options);
    capture = options;
    m_log->append(name + QStringLiteral(" restart"));
    // Makes this function a coroutine although it awaits nothing: the exceptions above are then
    // delivered through the task instead of being thrown at the call itself.
    co_return;
}

void FakeTrack::attachVideoSink(QVideoSink *sink, QSize)
{
    // Sinks that have been destroyed are dropped first. A sink is kept once however often it is
    // attached, so it gets each frame once; audio tracks take none, and the size is ignored.
    sinks.removeIf([](const QPointer<QVideoSink> &known) { return known.isNull(); });
    if (m_kind == TrackKind::Video && sink && !sinks.contains(sink))
        sinks.append(sink);
}

void FakeTrack::detachVideoSink(QVideoSink *sink)
{
    // A sink in the middle of its destruction may already read as null here, and is removed by the
    // first condition instead of the second.
    sinks.removeIf([sink](const QPointer<QVideoSink> &known) { return known.isNull() || known == sink; });
}

void FakeTrack::deliverFrame(const QVideoFrame &frame)
{
    for (const QPointer<QVideoSink> &sink : std::as_const(sinks))
        if (sink)
            sink->setVideoFrame(frame);
}

QVideoFrame FakeTrack::frameOf(const QImage &picture)
{
    // ARGB32 is BGRA in memory on little-endian machines.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRA8888));
    // A frame that cannot be mapped is answered with an invalid one, not a blank picture.
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    // Copied line by line because the frame may pad its lines: a picture 3 pixels wide has 12
    // bytes to copy per line, while bytesPerLine may be larger.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), size_t(image.width()) * 4);
    frame.unmap();
    return frame;
}

// ---- Participants ------------------------------------------------------------

QList<TrackPublication *> FakeParticipant::publications() const
{
    // A list of derived pointers does not convert to a list of base pointers, so a new one is
    // built on each call.
    return {fakePublications.begin(), fakePublications.end()};
}

QList<TrackPublication *> FakeLocalParticipant::publications() const
{
    return {fakePublications.begin(), fakePublications.end()};
}

FakePublication *FakeLocalParticipant::fakePublication(TrackSource source) const
{
    for (FakePublication *publication : fakePublications) {
        if (publication->source() == source)
            return publication;
    }
    return nullptr;
}

// Adds the publication without a log line or a room event; callers that want a trace write it
// themselves, as prepareMicrophone does.
FakePublication *FakeLocalParticipant::publishMicrophone(AudioCaptureOptions capture, bool muted)
{
    auto room = qobject_cast<FakeMediaRoom *>(parent());
    auto publication = new FakePublication(TrackSource::Microphone, TrackKind::Audio, this);
    publication->muted = muted;
    publication->fakeTrack = new FakeTrack(&m_engine->log, room->name + QStringLiteral(" microphone"),
                                           TrackKind::Audio, false, publication);
    publication->fakeTrack->capture = std::move(capture);
    fakePublications.append(publication);
    emit changed();
    return publication;
}

QCoro::Task<> FakeLocalParticipant::switchSource(TrackSource source, bool enabled, bool unpublishWhenOff,
                                                 std::optional<AudioCaptureOptions> capture)
{
    if (failSwitch) {
        // The exchange empties the field, so just the next switch fails and a retry goes through.
        // Nothing has been changed or logged at this point.
        const QString text = *std::exchange(failSwitch, std::nullopt);
        throw StateError(text);
    }
    auto room = qobject_cast<FakeMediaRoom *>(parent());
    const QString prefix = room->name + QLatin1Char(' ') + sourceName(source);
    FakePublication *existing = fakePublication(source);
    if (enabled && existing) {
        // The existing track is reused, and `capture` has no effect on it.
        existing->muted = false;
        m_engine->log.append(prefix + QStringLiteral(" unmute"));
    } else if (enabled) {
        const TrackKind kind = source == TrackSource::Microphone ? TrackKind::Audio : TrackKind::Video;
        auto publication = new FakePublication(source, kind, this);
        publication->fakeTrack = new FakeTrack(&m_engine->log, prefix, kind, false, publication);
        // Options given with the call win over the room's own microphone options.
        if (source == TrackSource::Microphone)
            publication->fakeTrack->capture = capture.value_or(room->options.microphone);
        fakePublications.append(publication);
        m_engine->log.append(prefix + QStringLiteral(" publish"));
        // The room event goes out before the general `changed` signals below, when the publication
        // is already in the list.
        RoomEvent event{RoomEvent::Kind::LocalTrackPublished, this, publication, publication->fakeTrack.data(), {}};
        emit room->event(event);
    } else if (existing && unpublishWhenOff) {
        // A share goes with its sound.
        for (FakePublication *publication : QList(fakePublications)) {
            // The loop walks a copy of the list, so removing from the member is harmless. Camera
            // and microphone publications stay.
            if (publication->source() == TrackSource::ScreenShare
                || publication->source() == TrackSource::ScreenShareAudio) {
                fakePublications.removeOne(publication);
                // The track is a child of the publication and dies with it.
                delete publication;
            }
        }
        m_engine->log.append(prefix + QStringLiteral(" unpublish"));
    } else if (existing) {
        // The publication stays, so switching on again logs "unmute" and not a second "publish".
        existing->muted = true;
        m_engine->log.append(prefix + QStringLiteral(" mute"));
    }
    // Reached also when a source that was never published is switched off: nothing is logged, but
    // the signals are still sent.
    emit changed();
    emit room->changed();
    co_return;
}

QCoro::Task<> FakeLocalParticipant::setMicrophoneEnabled(bool enabled, std::optional<AudioCaptureOptions> options)
{
    co_await switchSource(TrackSource::Microphone, enabled, false, std::move(options));
}

QCoro::Task<> FakeLocalParticipant::prepareMicrophone(std::optional<AudioCaptureOptions> options)
{
    // Preparing twice leaves the first microphone and its options as they are, and logs nothing.
    if (fakePublication(TrackSource::Microphone))
        co_return;
    auto room = qobject_cast<FakeMediaRoom *>(parent());
    m_engine->log.append(room->name + QStringLiteral(" microphone prepare"));
    // Published muted, so a later setMicrophoneEnabled(true) finds it and unmutes it: the log then
    // reads "microphone prepare", "microphone unmute", with no "publish".
    publishMicrophone(options.value_or(AudioCaptureOptions{}), true);
    co_return;
}

QCoro::Task<> FakeLocalParticipant::setCameraEnabled(bool enabled)
{
    co_await switchSource(TrackSource::Camera, enabled, false, std::nullopt);
}

QCoro::Task<> FakeLocalParticipant::setScreenShareEnabled(bool enabled, std::optional<ScreenShareCaptureOptions> options)
{
    // Switching the share off keeps the options of the last start for tests to inspect.
    if (enabled)
        screenCapture = options;
    co_await switchSource(TrackSource::ScreenShare, enabled, true, std::nullopt);
}

// ---- FakeMediaRoom -----------------------------------------------------------

FakeMediaRoom::FakeMediaRoom(FakeMediaEngine *engine, RoomOptions options, int number)
    : options(std::move(options)), name(QStringLiteral("room%1").arg(number)), m_engine(engine)
{
}

QList<Participant *> FakeMediaRoom::remoteParticipants() const
{
    return {remotes.begin(), remotes.end()};
}

void FakeMediaRoom::setState(ConnectionState next)
{
    // Set before the signals, so that listeners read the new state.
    state = next;
    emit changed();
    emitEvent(RoomEvent::Kind::ConnectionStateChanged);
}

QCoro::Task<> FakeMediaRoom::connectToServer(QString url, QString token)
{
    // The room can be destroyed while this call waits at the gate; the guarded pointer lives in
    // the coroutine and can tell.
    QPointer<FakeMediaRoom> self(this);
    this->url = url;
    this->token = token;
    m_engine->log.append(name + QStringLiteral(" connect"));
    setState(ConnectionState::Connecting);
    co_await connectGate.pass();
    // Must come before any member is used after the wait, because `this` may no longer exist.
    if (!self)
        throw StateError(QStringLiteral("fake: room destroyed"));
    // This path leaves the state at Connecting, unlike the scripted failure below, which announces
    // Disconnected before it throws.
    if (disposed)
        throw StateError(QStringLiteral("fake: room disposed while connecting"));
    if (connectFailure) {
        setState(ConnectionState::Disconnected);
        throw StateError(*connectFailure);
    }
    // Created before Connected is announced, so that listeners already find the local participant.
    // A failed connect does not get this far.
    local = new FakeLocalParticipant(m_engine, this);
    setState(ConnectionState::Connected);
}

QCoro::Task<> FakeMediaRoom::disconnectFromServer()
{
    m_engine->log.append(name + QStringLiteral(" disconnect"));
    // The attempt is already logged, but the state remains what it was.
    if (disconnectFailure)
        throw StateError(*disconnectFailure);
    // An orderly disconnect emits `changed` alone; no room event is sent, in contrast to `drop`.
    state = ConnectionState::Disconnected;
    emit changed();
    co_return;
}

QCoro::Task<> FakeMediaRoom::dispose()
{
    m_engine->log.append(name + QStringLiteral(" dispose"));
    // Set before the gate opens, since the connect resumed by the release reads it to know that it
    // must fail.
    disposed = true;
    if (connectGate.held)
        connectGate.release(); // the pending connect fails
    co_return;
}

QCoro::Task<> FakeMediaRoom::setAudioInput(AudioDevice device)
{
    // One engine flag refuses selection in its rooms and for the whole program alike; a refused
    // device leaves no log line.
    if (m_engine->failSelecting)
        throw StateError(QStringLiteral("fake: selection refused"));
    m_engine->log.append(name + QStringLiteral(" input ") + device.id);
    co_return;
}

QCoro::Task<> FakeMediaRoom::setAudioOutput(AudioDevice device)
{
    if (m_engine->failSelecting)
        throw StateError(QStringLiteral("fake: selection refused"));
    m_engine->log.append(name + QStringLiteral(" output ") + device.id);
    co_return;
}

void FakeMediaRoom::drop()
{
    // A connection lost without a disconnect call: nothing is logged, and listeners learn of it
    // from the Disconnected event.
    state = ConnectionState::Disconnected;
    emit changed();
    emitEvent(RoomEvent::Kind::Disconnected);
}

FakeParticipant *FakeMediaRoom::addRemote(const QString &identity, const QString &displayName)
{
    auto participant = new FakeParticipant(identity, displayName, this);
    // Listed before the signals, so that a listener which reads remoteParticipants() finds the
    // newcomer.
    remotes.append(participant);
    RoomEvent event{RoomEvent::Kind::ParticipantConnected, participant, nullptr, nullptr, {}};
    emit changed();
    emit this->event(event);
    return participant;
}

FakeTrack *FakeMediaRoom::subscribeAudio(FakeParticipant *participant, TrackSource source)
{
    auto publication = new FakePublication(source, TrackKind::Audio, participant);
    // The track's name joins room, identity and source: for identity "u1" in the first room,
    // "room1 u1 microphone". Its later log lines start with that.
    publication->fakeTrack = new FakeTrack(&m_engine->log, name + QLatin1Char(' ') + participant->identity() + QLatin1Char(' ')
                                               + sourceName(source),
                                           TrackKind::Audio, true, publication);
    participant->fakePublications.append(publication);
    emit participant->changed();
    emit changed();
    RoomEvent event{RoomEvent::Kind::TrackSubscribed, participant, publication, publication->fakeTrack.data(), {}};
    emit this->event(event);
    return publication->fakeTrack;
}

FakePublication *FakeMediaRoom::publishVideo(FakeParticipant *participant, TrackSource source, bool subscribed)
{
    auto publication = new FakePublication(source, TrackKind::Video, participant);
    // Without a subscription the publication has no track, and the event below is TrackPublished
    // with a null track.
    if (subscribed)
        publication->fakeTrack = new FakeTrack(&m_engine->log,
                                               name + QLatin1Char(' ') + participant->identity() + QLatin1Char(' ')
                                                   + sourceName(source),
                                               TrackKind::Video, true, publication);
    participant->fakePublications.append(publication);
    emit participant->changed();
    emit changed();
    RoomEvent event{subscribed ? RoomEvent::Kind::TrackSubscribed : RoomEvent::Kind::TrackPublished, participant,
                    publication, publication->fakeTrack.data(), {}};
    emit this->event(event);
    return publication;
}

void FakeMediaRoom::emitEvent(RoomEvent::Kind kind)
{
    RoomEvent event;
    event.kind = kind;
    emit this->event(event);
}

void FakeMediaRoom::setSpeaking(Participant *participant, bool speaking)
{
    // The flag is a separate field of the remote and the local class, so the cast decides which
    // one is set. The signals follow even when the value is the same as before.
    if (auto remote = qobject_cast<FakeParticipant *>(participant))
        remote->speaking = speaking;
    else if (auto own = qobject_cast<FakeLocalParticipant *>(participant))
        own->speaking = speaking;
    emit participant->changed();
    emitEvent(RoomEvent::Kind::ActiveSpeakersChanged);
    emit changed();
}

void FakeMediaRoom::setMuted(FakeParticipant *participant, TrackSource source, bool muted)
{
    for (FakePublication *publication : participant->fakePublications) {
        // When the participant has no publication of this source, nothing changes and no signal is
        // sent.
        if (publication->source() != source)
            continue;
        publication->muted = muted;
        emit publication->changed();
        emit participant->changed();
        RoomEvent event{muted ? RoomEvent::Kind::TrackMuted : RoomEvent::Kind::TrackUnmuted, participant, publication,
                        publication->fakeTrack.data(), {}};
        emit this->event(event);
        emit changed();
    }
}

void FakeMediaRoom::removeRemote(FakeParticipant *participant)
{
    // Taken off the list first and deleted last: listeners no longer find the participant in the
    // room, but can still read the one named by the event. The caller's pointer is invalid
    // afterwards.
    remotes.removeOne(participant);
    RoomEvent event{RoomEvent::Kind::ParticipantDisconnected, participant, nullptr, nullptr, {}};
    emit this->event(event);
    emit changed();
    delete participant;
}

// ---- Picker and engine -------------------------------------------------------

QCoro::Task<std::optional<ScreenSource>> FakeScreenSourcePicker::pick(QObject *parent, ScreenPickerTexts shown)
{
    // Counted and recorded before the gate, so a test can see the picker open while it is held,
    // and set `result` before releasing it.
    ++opened;
    parentWindow = parent;
    texts = shown;
    co_await gate.pass();
    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
    co_return std::optional<ScreenSource>(result);
}

std::unique_ptr<MediaRoom> FakeMediaEngine::createRoom(RoomOptions options)
{
    // Numbered by the rooms created so far: with an empty list the first is "room1", the next
    // "room2". The caller owns the room; the engine just remembers it.
    auto room = std::make_unique<FakeMediaRoom>(this, std::move(options), int(rooms.size()) + 1);
    rooms.append(room.get());
    log.append(room->name + QStringLiteral(" created"));
    // Runs before the caller gets the room, which lets a test hold its gate or script a failure
    // ahead of the connect.
    if (onCreate)
        onCreate(room.get());
    return room;
}

QCoro::Task<QList<AudioDevice>> FakeMediaEngine::audioInputs()
{
    if (failListing)
        throw StateError(QStringLiteral("fake: devices cannot be listed"));
    log.append(QStringLiteral("list inputs"));
    // An explicit copy, for the same reason as in the picker: `inputs` has to survive for the next
    // listing.
    co_return QList<AudioDevice>(inputs);
}

QCoro::Task<QList<AudioDevice>> FakeMediaEngine::audioOutputs()
{
    if (failListing)
        throw StateError(QStringLiteral("fake: devices cannot be listed"));
    log.append(QStringLiteral("list outputs"));
    co_return QList<AudioDevice>(outputs);
}

QCoro::Task<> FakeMediaEngine::selectAudioInput(AudioDevice device)
{
    if (failSelecting)
        throw StateError(QStringLiteral("fake: selection refused"));
    // The word "program" tells this choice from a room's own, which is logged as "room1 input" and
    // the id.
    log.append(QStringLiteral("program input ") + device.id);
    co_return;
}

QCoro::Task<> FakeMediaEngine::selectAudioOutput(AudioDevice device)
{
    if (failSelecting)
        throw StateError(QStringLiteral("fake: selection refused"));
    log.append(QStringLiteral("program output ") + device.id);
    co_return;
}

AudioDevice FakeMediaEngine::input(const QString &id, const QString &label)
{
    // The group is made from the id alone, so an input and an output created with the id "usb"
    // share "group-usb".
    return {id, label, AudioDeviceKind::Input, QStringLiteral("group-") + id};
}

AudioDevice FakeMediaEngine::output(const QString &id, const QString &label)
{
    return {id, label, AudioDeviceKind::Output, QStringLiteral("group-") + id};
}
