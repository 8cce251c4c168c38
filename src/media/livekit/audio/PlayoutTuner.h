#pragma once

#include "audio/PlayoutDelay.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>

typedef struct _GstElement GstElement;

namespace media::lk {

class PlayoutMixer;

// Keeps the received sound's playout delay where the network needs it: once
// a second it reads the jitter buffers of the received audio (their jitter
// estimate and late packets) and what came to the mixer too late, and sets
// the jitter buffers' latency, and what the mixer holds back, to what
// PlayoutDelay decides.
class PlayoutTuner : public QObject {
    Q_OBJECT
public:
    // What the last look at the jitter buffers found (for figures).
    struct Reading {
        int delayMs = PlayoutDelay::kFloorMs;
        double jitterMs = 0;     // the largest of the streams' estimates
        quint64 latePackets = 0; // dropped as too late since the tuner began
        // Received sound that reached the mixer after its time (and so was
        // played as silence) since the tuner began, in stretches.
        quint64 lateAtMixer = 0;
        // The most sound any stream held in the last second.
        double mostQueuedMs = 0;
    };

    // `pipeline` holds the webrtcbins; `mixer` plays the received streams.
    PlayoutTuner(GstElement *pipeline, std::shared_ptr<PlayoutMixer> mixer, QObject *parent = nullptr);
    ~PlayoutTuner() override;

    // A stream joined: its jitter buffer takes the delay now, not at the
    // next look.
    void watch();

    int delayMs() const { return m_delay.delayMs(); }
    Reading reading() const { return m_reading; }
    // The jitter buffers' latency for streams that join later.
    static constexpr int initialJitterBufferMs() { return PlayoutDelay::kFloorMs; }

private:
    void tick();
    void apply(int delayMs, const QList<GstElement *> &buffers);
    // Gives jitter buffers that joined since the delay in use.
    void adopt(const QList<GstElement *> &buffers) const;

    GstElement *m_pipeline;
    std::shared_ptr<PlayoutMixer> m_mixer;
    PlayoutDelay m_delay;
    QTimer m_timer;
    quint64 m_lateSeen = 0;
    Reading m_reading;
    int m_applied = -1;
};

} // namespace media::lk
