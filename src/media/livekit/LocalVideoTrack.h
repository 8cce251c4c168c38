#pragma once

#include "media/MediaRoom.h"

namespace media::lk {

// Our own camera or screen share as a track. It has nothing to set: the
// room switches it through its publication.
class LkLocalVideoTrack : public MediaTrack {
    Q_OBJECT
public:
    using MediaTrack::MediaTrack;
    TrackKind kind() const override { return TrackKind::Video; }
    bool isRemote() const override { return false; }
    QCoro::Task<> setVolume(double) override;
    bool isEnabled() const override { return true; }
    void setEnabled(bool) override {}
    std::optional<AudioCaptureOptions> captureOptions() const override { return std::nullopt; }
    QCoro::Task<> restart(AudioCaptureOptions options) override;
};

} // namespace media::lk
