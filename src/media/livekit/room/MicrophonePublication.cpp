/*
 * Publishes the microphone by adding a capture branch to the room's audio and handing it the
 * sender that LocalPublication set up. While published, switching on and off only mutes the branch
 * and the publication. m_branch is null whenever nothing is captured, including during a
 * reconnect, when the publication remains. Volume, check and input device are therefore stored as
 * well as applied, and open() gives them to the next branch.
 */
#include "room/MicrophonePublication.h"

#include "room/LiveKitObjects.h"
#include "rtc/SessionTexts.h"

#include "api/Failures.h"

#include <QScopeGuard>

namespace media::lk {

MicrophonePublication::MicrophonePublication(RoomContext &room, std::optional<QString> inputId)
    : LocalPublication(room, TrackSource::Microphone, TrackKind::Audio), m_inputId(std::move(inputId))
{
}

QCoro::Task<> MicrophonePublication::setEnabled(bool enabled, AudioCaptureOptions options)
{
    if (!m_room.isConnected())
        throw StateError(notConnectedText());
    // Once published, `options` is not used; restart() is the way to change the capture. The
    // branch can be missing during a reconnect, and then just the publication records the switch.
    if (LkPublication *publication = this->publication()) {
        const bool muted = !enabled;
        if (m_branch)
            m_room.audio()->setMuted(m_branch, muted);
        if (publication->isMuted() != muted) {
            sendMute(muted);
            m_room.emitEvent(muted ? RoomEvent::Kind::TrackMuted : RoomEvent::Kind::TrackUnmuted, m_room.local(),
                             publication, publication->track());
            m_room.emitChanged();
        }
        co_return;
    }
    if (!enabled)
        co_return;
    // publish() carries only the mute flag, so the options wait in m_opening until open() takes
    // them.
    m_opening = options;
    co_await publish(false);
}

QCoro::Task<> MicrophonePublication::prepare(AudioCaptureOptions options)
{
    if (!m_room.isConnected())
        throw StateError(notConnectedText());
    if (publication())
        co_return;
    m_opening = options;
    co_await publish(true);
}

CaptureSettings MicrophonePublication::captureSettings(const AudioCaptureOptions &options) const
{
    CaptureSettings capture;
    // A device named in the options wins over m_inputId. With neither set, deviceId stays empty,
    // which means the default device.
    capture.deviceId = options.deviceId ? options.deviceId : m_inputId;
    capture.noiseSuppression = options.noiseSuppression;
    capture.echoCancellation = options.echoCancellation;
    capture.autoGainControl = options.autoGainControl;
    capture.highPassFilter = options.highPassFilter;
    return capture;
}

// Taking m_opening also empties it. A republish sets none, so it falls back to m_options, the
// settings of the last branch.
QCoro::Task<> MicrophonePublication::open(bool muted)
{
    // A reconnect captures what it had again.
    const AudioCaptureOptions options = std::exchange(m_opening, std::nullopt).value_or(m_options);
    const AudioPublishOptions &publish = m_room.options().audioPublish;
    // An unset limit gives 32000 and a higher one is capped: 0 becomes 32000, 48000 stays, 96000
    // becomes 64000.
    m_encode.bitrate = publish.maxBitrate > 0 ? qMin(publish.maxBitrate, 64000) : 32000;
    m_encode.dtx = publish.dtx;
    const quint32 ssrc = newSsrc();
    GstPad *sender = addSender(false, QStringLiteral("quillmere"), ssrc);
    const CaptureSettings capture = captureSettings(options);
    emit captureOpening(capture.deviceId);
    // Runs on every way out, so whoever let the device go at captureOpening is told even if
    // addMicrophone() throws.
    auto changed = qScopeGuard([this] { emit captureChanged(); });
    m_branch = m_room.audio()->addMicrophone(capture, m_encode, ssrc, sender);
    // Stored only once the branch exists, so a failed opening leaves the earlier settings in
    // place.
    m_options = options;
    m_room.audio()->setMuted(m_branch, muted);
    m_room.audio()->setVolume(m_branch, m_volume);
    if (m_check)
        m_room.audio()->checkMicrophone(m_branch, m_check);
    co_return;
}

void MicrophonePublication::describe(livekit::AddTrackRequest &add, bool muted) const
{
    add.set_name("microphone");
    add.set_type(livekit::AUDIO);
    add.set_source(livekit::MICROPHONE);
    add.set_muted(muted);
    // We send plain Opus; LiveKit must not expect RED from us.
    add.set_disable_red(true);
    // This feature is stated in the negative: it is listed when DTX is off.
    if (!m_encode.dtx)
        add.add_audio_features(livekit::TF_NO_DTX);
    if (m_options.echoCancellation)
        add.add_audio_features(livekit::TF_ECHO_CANCELLATION);
    if (m_options.noiseSuppression)
        add.add_audio_features(livekit::TF_NOISE_SUPPRESSION);
    if (m_options.autoGainControl)
        add.add_audio_features(livekit::TF_AUTO_GAIN_CONTROL);
}

QString MicrophonePublication::unconfirmedText() const
{
    return QStringLiteral("Сервер голосового зв’язку не підтвердив увімкнення мікрофона.");
}

QString MicrophonePublication::refusedText() const
{
    return QStringLiteral("Сервер голосового зв’язку не дозволив увімкнути мікрофон.");
}

MediaTrack *MicrophonePublication::makeTrack(LkPublication *publication)
{
    return new LkLocalAudioTrack(m_room.room(), publication);
}

void MicrophonePublication::closeBranch()
{
    // Remembered because m_branch is cleared before the signal. Closing twice emits nothing the
    // second time.
    const bool open = m_branch;
    if (m_branch && m_room.audio())
        m_room.audio()->removeMicrophone(m_branch);
    m_branch = nullptr;
    if (open)
        emit captureChanged();
}

void MicrophonePublication::silence()
{
    if (m_branch)
        m_room.audio()->setMuted(m_branch, true);
}

void MicrophonePublication::setVolume(double volume)
{
    m_volume = qBound(0.0, volume, 1.0);
    if (m_branch)
        m_room.audio()->setVolume(m_branch, m_volume);
}

std::optional<AudioCaptureOptions> MicrophonePublication::capture() const
{
    // m_options outlives the publication, so the publication decides whether there is anything to
    // report.
    if (!publication())
        return std::nullopt;
    return m_options;
}

void MicrophonePublication::restart(AudioCaptureOptions options)
{
    if (m_branch) {
        const CaptureSettings capture = captureSettings(options);
        emit captureOpening(capture.deviceId);
        auto changed = qScopeGuard([this] { emit captureChanged(); });
        m_room.audio()->restartMicrophone(m_branch, capture);
    }
    // Without a branch the settings are just stored; they then take effect in a republish, since a
    // first publish brings its own options.
    m_options = options;
}

bool MicrophonePublication::captures(const std::optional<QString> &deviceId) const
{
    // Asks the branch for the device it was given, after the fallback to m_inputId, which
    // m_options does not show.
    return m_branch && m_room.audio() && m_room.audio()->captureSettings(m_branch).deviceId == deviceId;
}

void MicrophonePublication::setCheck(std::optional<CheckSettings> check)
{
    m_check = check;
    if (m_branch && m_room.audio())
        m_room.audio()->checkMicrophone(m_branch, check);
}

void MicrophonePublication::setInput(std::optional<QString> id)
{
    // Set before restart(), because captureSettings() falls back to it: clearing the input must
    // not bring the old device back. Switching to device B also writes B into m_options, so a
    // reconnect captures from B again.
    m_inputId = id;
    if (m_branch && m_options.deviceId != id) {
        AudioCaptureOptions options = m_options;
        options.deviceId = id;
        restart(options);
    }
}

} // namespace media::lk
