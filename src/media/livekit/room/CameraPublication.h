#pragma once

#include "room/LocalPublication.h"
#include "signal/Pending.h"
#include "video/VideoSend.h"

#include <memory>
#include <optional>

namespace livekit {
class SubscribedQualityUpdate;
}

namespace media::lk {

// The camera: captured, encoded as one VP8 layer and published under
// CAMERA. Switched off it stays published but muted, with the device
// released; the encoder rests while the server says nobody watches.
class CameraPublication : public LocalPublication {
    Q_OBJECT
public:
    CameraPublication(RoomContext &room, std::optional<QString> cameraId);

    QCoro::Task<> setEnabled(bool enabled);
    // Frames are encoded and sent now: switched on, and somebody watches.
    bool isSending() const;
    // Frames captured and encoded so far in this branch (figures).
    std::pair<quint64, quint64> frames() const;
    // The server's word on who watches.
    void applySubscribedQuality(const livekit::SubscribedQualityUpdate &update);
    // A failure inside `sender`'s branch; false when it is not ours.
    bool failed(const QString &sender);

    QString refusedText() const override;

protected:
    void prepare() override;
    QCoro::Task<> open(bool muted) override;
    void describe(livekit::AddTrackRequest &add, bool muted) const override;
    QString unconfirmedText() const override;
    MediaTrack *makeTrack(LkPublication *publication) override;
    void opened() override;
    void closeBranch() override;
    bool heedsServerMute() const override { return true; }
    void silence() override;
    void muteChanged() override { updateFlow(); }

private:
    QCoro::Task<> start();
    void updateFlow();

    std::optional<QString> m_cameraId; // the program's, when the options name none
    VideoFormat m_format;
    std::unique_ptr<VideoSender> m_branch;
    bool m_watched = true; // the server's word on subscribers; at first we assume some
    std::optional<Pending<>> m_started; // the first frame after a (re)start
};

} // namespace media::lk
