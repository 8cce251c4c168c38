#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace media::lk {

// The one GStreamer pipeline of a room: both webrtcbins, the sound and the
// video branches all live in it. It runs on the system clock, so output
// devices can be swapped without the pipeline losing its clock. Its bus is
// read on GStreamer's threads; only errors (as text) and what a hook takes
// from element messages cross over to the UI thread.
class RoomPipeline : public QObject {
    Q_OBJECT
public:
    // Throws StateError when GStreamer cannot be initialised.
    explicit RoomPipeline(QObject *parent = nullptr);
    // Stops whatever is still in it.
    ~RoomPipeline() override;

    GstElement *element() const { return m_pipeline; }

    // Called on a streaming thread for every element message. Set before
    // anything that posts such messages is added.
    using MessageHook = std::function<void(GstMessage *message)>;
    void setElementMessageHook(MessageHook hook);

    // The first of `owners` (see `error`) whose name starts with `prefix`,
    // or an empty string.
    static QString ownerNamed(const QStringList &owners, const char *prefix);

signals:
    // A GStreamer error. `owners`: the failing element's name and those of
    // the bins around it, innermost first, so the part of the room that
    // made the element can claim it.
    void error(const QStringList &owners, const QString &detail);

private:
    struct Bus;
    GstElement *m_pipeline = nullptr;
    std::shared_ptr<Bus> m_bus; // shared with the sync handler
};

} // namespace media::lk
