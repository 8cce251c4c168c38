#pragma once

#include <QtGlobal>

#include <memory>

typedef struct _GstElement GstElement;

namespace media::lk {

// What stands between the paced mix and the listener's ear: the output
// queue and the sound device's own buffer. The sink plays what comes as it
// comes, so whatever this holds when a call settles stays for the whole
// call, and every drop of the pipeline's latency (the playout delay going
// down) adds the difference to it. Kept near kTargetMs by leaving out a
// quiet 10 ms of the mix whenever it has stood above that for a while.
class OutputBacklog {
public:
    // Over this, a quiet buffer is left out.
    static constexpr int kTargetMs = 20;

    // Watches what leaves `queue` (the output queue) for the device.
    explicit OutputBacklog(GstElement *queue);
    ~OutputBacklog();
    OutputBacklog(const OutputBacklog &) = delete;
    OutputBacklog &operator=(const OutputBacklog &) = delete;

    // The device after the queue: a sink or a bin holding one. Call from
    // the queue's streaming thread, or before it runs.
    void setDevice(GstElement *output);

    struct Reading {
        double backlogMs = -1; // the latest; -1 while the device cannot tell
        double deviceMs = -1;  // of which in the device's buffer
        quint64 trimmed = 0;   // buffers left out since the start
    };
    Reading reading() const;

    struct State;

private:
    GstElement *m_queue;
    std::shared_ptr<State> m_state; // shared with the queue's probe
    unsigned long m_probe = 0;
};

} // namespace media::lk
