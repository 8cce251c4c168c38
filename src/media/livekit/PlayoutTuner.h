#pragma once

#include "PlayoutDelay.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace media::lk {

// Keeps the received sound's playout delay where the network needs it: once
// a second it reads the jitter buffers of the received audio (their jitter
// estimate and late packets) and what came to the mixer too late, and sets
// the jitter buffers' latency, and the mixer's wait for them, to what
// PlayoutDelay decides.
class PlayoutTuner : public QObject {
    Q_OBJECT
public:
    // What the last look at the jitter buffers found (for figures).
    struct Reading {
        int delayMs = PlayoutDelay::kFloorMs;
        double jitterMs = 0;     // the largest of the streams' estimates
        quint64 latePackets = 0; // dropped as too late since the tuner began
        // Received sound that reached the mixer after its wait was over
        // (and so was played as silence) since the tuner began, in buffers.
        quint64 lateAtMixer = 0;
        // The latest any sound reached the mixer in the last second, behind
        // its time; and how long the mixer waits for it.
        double latestArrivalMs = 0;
        double mixerWaitMs = 0;
    };

    // `pipeline` holds the webrtcbins; `mixer` is the audiomixer that waits
    // for the received streams. Neither is owned.
    PlayoutTuner(GstElement *pipeline, GstElement *mixer, QObject *parent = nullptr);
    ~PlayoutTuner() override;

    // Times what arrives at `mixerPad` (a received stream's pad on the
    // mixer) against the mixer's wait.
    void watch(GstPad *mixerPad);

    int delayMs() const { return m_delay.delayMs(); }
    Reading reading() const { return m_reading; }
    // The jitter buffers' latency for streams that join later.
    static constexpr int initialJitterBufferMs() { return PlayoutDelay::kFloorMs; }
    // The mixer's wait for the received streams: their jitter buffers'
    // (it adds one 10 ms output buffer of its own).
    static quint64 mixerWaitNs(int delayMs);

    struct Arrivals;

private:
    void tick();
    void apply(int delayMs, const QList<GstElement *> &buffers);
    // Gives jitter buffers that joined since the delay in use.
    void adopt(const QList<GstElement *> &buffers) const;

    GstElement *m_pipeline;
    GstElement *m_mixer;
    PlayoutDelay m_delay;
    QTimer m_timer;
    quint64 m_lateSeen = 0;
    Reading m_reading;
    std::shared_ptr<Arrivals> m_arrivals; // shared with the pads' probes
    int m_applied = -1;
};

} // namespace media::lk
