#pragma once

#include "room/LocalPublication.h"
#include "video/VideoSend.h"

#include <memory>

class ScreenCapture;
class ScreenSources;

namespace media::lk {

// A screen share: a screen or window capture encoded as one VP8 layer and
// published under SCREEN_SHARE. Switched off it is unpublished; a source
// that goes away ends the share with a notice, and the call goes on. A
// reconnect captures the same source again under the same publication.
//
// A shared X11 window that is minimised (unmapped) does not end the share:
// ximagesrc gets BadMatch, which Qt's X error handler swallows, and goes on
// sending the last picture until the window is shown again, so the others
// see it frozen meanwhile. Only a destroyed window ends it (X11WindowWatch).
class ScreenPublication : public LocalPublication {
    Q_OBJECT
public:
    // `screens`: what a share captures from; none: this desktop's, made at
    // the first share.
    ScreenPublication(RoomContext &room, std::shared_ptr<ScreenSources> screens);
    ~ScreenPublication() override;

    QCoro::Task<> setEnabled(bool enabled, ScreenShareCaptureOptions options);
    // A failure inside `sender`'s branch; false when it is not ours.
    bool failed(const QString &sender);

    QString refusedText() const override;
    QString republishFailedText() const override;

protected:
    void prepare() override;
    QCoro::Task<> open(bool muted) override;
    void describe(livekit::AddTrackRequest &add, bool muted) const override;
    QString unconfirmedText() const override;
    void checkOpen(bool fresh) const override;
    MediaTrack *makeTrack(LkPublication *publication) override;
    void opened() override;
    void publishFailed(bool fresh) override;
    void closeBranch() override;

private:
    QCoro::Task<> capture();
    void ended(const QString &notice);

    std::shared_ptr<ScreenSources> m_screens;
    ScreenShareCaptureOptions m_options; // what a reconnect captures again
    std::unique_ptr<ScreenCapture> m_capture; // outlives the branch it feeds
    std::unique_ptr<VideoSender> m_branch;
    VideoFormat m_format;
};

} // namespace media::lk
