#pragma once

#include "PlayoutDelay.h"

#include <QList>
#include <QObject>
#include <QTimer>

typedef struct _GstElement GstElement;

namespace media::lk {

// Keeps the received sound's playout delay where the network needs it: once
// a second it reads the jitter buffers of the received audio (their jitter
// estimate and late packets) and sets their latency, and the mixer's wait
// for them, to what PlayoutDelay decides.
class PlayoutTuner : public QObject {
    Q_OBJECT
public:
    // What the last look at the jitter buffers found (for figures).
    struct Reading {
        int delayMs = PlayoutDelay::kFloorMs;
        double jitterMs = 0;     // the largest of the streams' estimates
        quint64 latePackets = 0; // dropped as too late since the tuner began
    };

    // `pipeline` holds the webrtcbins; `mixer` is the audiomixer that waits
    // for the received streams. Neither is owned.
    PlayoutTuner(GstElement *pipeline, GstElement *mixer, QObject *parent = nullptr);

    int delayMs() const { return m_delay.delayMs(); }
    Reading reading() const { return m_reading; }
    // The jitter buffers' latency for streams that join later.
    static constexpr int initialJitterBufferMs() { return PlayoutDelay::kFloorMs; }
    // The mixer's wait for the received streams: their jitter buffers'
    // (it adds one 10 ms output buffer of its own).
    static quint64 mixerWaitNs(int delayMs);

private:
    void tick();
    void apply(int delayMs, const QList<GstElement *> &buffers);

    GstElement *m_pipeline;
    GstElement *m_mixer;
    PlayoutDelay m_delay;
    QTimer m_timer;
    quint64 m_lateSeen = 0;
    Reading m_reading;
    int m_applied = -1;
};

} // namespace media::lk
