#pragma once

#include "room/LocalPublication.h"

#include <functional>
#include <optional>

typedef struct _GstElement GstElement;

namespace media::lk {

struct AudioFeedBranch;

// An audio track fed by a GStreamer source of the caller's instead of a
// microphone (the development server's radio player). The source is made
// anew for every publication, also after a reconnect, and must give S16LE
// 48 kHz stereo interleaved audio on its "src" pad.
struct FeedSource {
    std::function<GstElement *()> makeSource;
    QString name;
    int bitrate = 96000; // bit/s
};

// A fed source, sent as music rather than speech: published under the
// source "unknown", so it never counts as a speaker, and kept until the
// room is left.
class FeedPublication : public LocalPublication {
    Q_OBJECT
public:
    explicit FeedPublication(RoomContext &room);

    // One at a time. Throws like the microphone's publishing.
    QCoro::Task<> publish(FeedSource feed);
    void setVolume(double volume); // linear, 0.0 to 1.0

    bool wantsRepublish() const override { return m_feed.has_value(); }
    QString refusedText() const override;

protected:
    void prepare() override;
    QCoro::Task<> open(bool muted) override;
    void describe(livekit::AddTrackRequest &add, bool muted) const override;
    QString unconfirmedText() const override;
    MediaTrack *makeTrack(LkPublication *) override { return nullptr; }
    void publishFailed(bool) override { drop(false); }
    void closeBranch() override;
    void forget() override { m_feed.reset(); }
    bool endsWithServer() const override { return false; }

private:
    std::optional<FeedSource> m_feed;    // what a reconnect publishes again
    std::optional<FeedSource> m_opening; // for the branch being opened
    AudioFeedBranch *m_branch = nullptr;
    double m_volume = 1.0;
};

} // namespace media::lk
