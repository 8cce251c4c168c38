#pragma once

#include "audio/MicrophoneSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;
typedef struct _GstPad GstPad;

namespace media::lk {

class PlayoutMixer;
class RoomPipeline;

// A check of the microphone (the audio settings page) after its capture:
// a volume of its own (the page's level, not the call's), the meter, and
// for playback an Opus round trip, so it sounds as it would be sent.
struct CheckSettings {
    double volume = 1.0; // linear, 0.0 to 1.0
    bool playback = false;
    bool operator==(const CheckSettings &) const = default;
};

// The meter's reading, in dB below full scale, the loudest channel's.
struct CheckLevel {
    double peakDb = -200;  // over the last interval
    double decayDb = -200; // the peak held a moment, then falling
};

// Whether an error with these owners (RoomPipeline::error) came from a check.
bool isCheckElement(const QStringList &owners);

// How often the meter reads.
constexpr int checkIntervalMs = 50;

// The check's reading in an element message, or none if it is not one.
std::optional<CheckLevel> checkLevelOf(GstMessage *message);

// Volume, meter and, with `end`, opusenc, opusdec and conversion into
// `end` (an output device or the mix's input); without, a fakesink. A bin
// taking voiceProcessingCaps at its sink pad.
GstElement *makeCheckChain(const CheckSettings &check, GstElement *end);
void setCheckVolume(GstElement *chain, double volume);

// A stream of `mixer` as an element: the sound given to it goes into the
// mix (the check's playback during a call).
GstElement *makeMixInput(const std::shared_ptr<PlayoutMixer> &mixer, quint64 stream);

// A check fed from a branch of another's (a call's processed microphone):
// each buffer passing `from` is handed to an appsrc in `pipeline` ahead of
// `chain`, which then runs on a thread of its own; the branch is not
// slowed and nothing of the check reaches it.
class MicrophoneTap {
public:
    MicrophoneTap(GstElement *pipeline, GstPad *from, GstElement *chain);
    ~MicrophoneTap();
    MicrophoneTap(const MicrophoneTap &) = delete;
    MicrophoneTap &operator=(const MicrophoneTap &) = delete;
    GstElement *chain() const { return m_chain; }

private:
    GstElement *m_pipeline;
    GstPad *m_from;
    unsigned long m_probe = 0;
    GstElement *m_source = nullptr;
    GstElement *m_chain = nullptr;
};

// A check on a pipeline of its own, outside calls: the device captured and
// processed as a call does it, then the chain, with playback into an
// output device through the echo canceller's probe (as a call plays).
class CheckPipeline : public QObject {
    Q_OBJECT
public:
    // Throws StateError when the input or output device is absent.
    CheckPipeline(const CaptureSettings &capture, const CheckSettings &check, const std::optional<QString> &outputId,
                  QObject *parent = nullptr);
    ~CheckPipeline() override;
    void setVolume(double volume);
    // Stops at once; nothing comes afterwards.
    void stop();

signals:
    void measured(double peakDb, double decayDb);
    // A device failed; `text` says which, for the user.
    void failed(const QString &text);

private:
    // `failed` with `text` once the sound server moves the device's stream
    // elsewhere (its device went away).
    void watchMoves(GstElement *device, const QString &id, const QString &text);

    std::unique_ptr<RoomPipeline> m_pipeline;
    GstElement *m_capture = nullptr;
    GstElement *m_chain = nullptr;
    GstElement *m_probe = nullptr; // the echo canceller's; in the pipeline only with playback
};

} // namespace media::lk
