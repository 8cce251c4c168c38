#pragma once

#include <QtGlobal>

#include <memory>

typedef struct _GstElement GstElement;

namespace media::lk {

// What stands between the paced mix and the listener's ear: the output
// queue and the sound device's own buffer. The sink plays what comes as it
// comes and keeps its device full, so sound that piles up once (while the
// device starts, or when the pipeline's latency drops and the pacing lets
// the difference go at once) waits in the queue for the whole call. Quiet
// 10 ms stretches are left out while sound has stood in the queue for half a
// second. The device's own buffer is never trimmed: how full it must be is
// the device's business.
class OutputBacklog {
public:
    // Watches what leaves `queue` (the output queue) for the device. Any
    // other element right before the device is only watched for the
    // device's fill.
    explicit OutputBacklog(GstElement *queue);
    ~OutputBacklog();
    OutputBacklog(const OutputBacklog &) = delete;
    OutputBacklog &operator=(const OutputBacklog &) = delete;

    // The device after the queue: a sink or a bin holding one. Call from
    // the queue's streaming thread, or before it runs.
    void setDevice(GstElement *output);

    struct Reading {
        double queuedMs = 0;  // in the queue, the latest
        double deviceMs = -1; // written to the device, not heard yet; -1 while it cannot tell
        quint64 trimmed = 0;  // buffers left out since the start
    };
    Reading reading() const;

    struct State;

private:
    GstElement *m_queue;
    std::shared_ptr<State> m_state; // shared with the queue's probe
    unsigned long m_probe = 0;
};

} // namespace media::lk
