#pragma once

#include "audio/RoomAudio.h"
#include "room/LocalPublication.h"

#include <optional>

namespace media::lk {

// The microphone: captured, cleaned up and encoded as Opus in the room's
// sound (RoomAudio), published under MICROPHONE. Switched off it stays
// published and sends silence.
class MicrophonePublication : public LocalPublication {
    Q_OBJECT
public:
    MicrophonePublication(RoomContext &room, std::optional<QString> inputId);

    // Publishes at the first switch on, with `options`; later switches mute.
    QCoro::Task<> setEnabled(bool enabled, AudioCaptureOptions options);
    // Published muted, when not published yet.
    QCoro::Task<> prepare(AudioCaptureOptions options);
    void setVolume(double volume); // linear, 0.0 to 1.0
    // The capture settings in force; none while unpublished.
    std::optional<AudioCaptureOptions> capture() const;
    // A new capture with other settings; encoder and publication stay.
    void restart(AudioCaptureOptions options);
    // The device to capture from when the options name none.
    void setInput(std::optional<QString> id);
    const RoomAudio::Microphone *branch() const { return m_branch; }
    // Whether the branch is open, capturing `deviceId` (none: the default).
    bool captures(const std::optional<QString> &deviceId) const;
    // See RoomAudio::checkMicrophone; kept for every branch opened later.
    void setCheck(std::optional<CheckSettings> check);

    QString refusedText() const override;

signals:
    // Before a capture of `deviceId` opens (a check holding that device
    // lets it go), and after the branch opened, closed or moved.
    void captureOpening(const std::optional<QString> &deviceId);
    void captureChanged();

protected:
    QCoro::Task<> open(bool muted) override;
    void describe(livekit::AddTrackRequest &add, bool muted) const override;
    QString unconfirmedText() const override;
    MediaTrack *makeTrack(LkPublication *publication) override;
    void closeBranch() override;
    bool heedsServerMute() const override { return true; }
    void silence() override;

private:
    CaptureSettings captureSettings(const AudioCaptureOptions &options) const;

    RoomAudio::Microphone *m_branch = nullptr;
    AudioCaptureOptions m_options;                // of the branch, and what a reconnect captures again
    std::optional<AudioCaptureOptions> m_opening; // for the branch being opened
    EncodeSettings m_encode;
    std::optional<QString> m_inputId;
    double m_volume = 1.0;
    std::optional<CheckSettings> m_check;
};

} // namespace media::lk
