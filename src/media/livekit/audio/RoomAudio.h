#pragma once

#include "audio/MicrophoneCheckPipeline.h"
#include "audio/MicrophoneSettings.h"
#include "audio/PlayoutTuner.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace media::lk {

class OnsetTrace;
class MixPacing;
class OutputBacklog;
class PlayoutMixer;

class RoomPipeline;

// A room's sound, inside its pipeline: the received audio mixed for the
// output device as it asks (through the echo canceller's probe), and the
// microphone branch.
class RoomAudio : public QObject {
    Q_OBJECT
public:
    // An output id that plays nothing: for a participant that only sends.
    static constexpr auto noOutput = "quillmere:no-output";

    // Starts `pipeline` with the output. Throws StateError when the output
    // device is not present; the pipeline is left as it was.
    // `listedDevicesOnly`: see audioDeviceElement; for rebuilding after a
    // device failed.
    RoomAudio(RoomPipeline &pipeline, std::optional<QString> outputDeviceId, bool listedDevicesOnly = false,
              QObject *parent = nullptr);
    // Before the pipeline goes.
    ~RoomAudio() override;

    // Whether an error with these owners (RoomPipeline::error) came from a
    // sound device: the device or the whole sound server went away.
    static bool isSoundDevice(const QStringList &owners);

    // Moves playback to another device. Throws StateError when it is absent.
    void setOutputDevice(std::optional<QString> id);

    // ---- received audio
    struct RemoteAudio;
    // Decodes Opus RTP from `pad` (a webrtcbin source pad) into the mix.
    RemoteAudio *addRemoteAudio(GstPad *pad);
    void removeRemoteAudio(RemoteAudio *audio);
    // Linear, 0.0 to 2.0 (clamped); above 1.0 amplified, the mix limited
    // rather than clipped (PlayoutMixer).
    void setVolume(RemoteAudio *audio, double volume);
    void setMuted(RemoteAudio *audio, bool muted);
    // A stream we do not play yet (video): consumed and dropped. Removed
    // like received audio.
    RemoteAudio *discard(GstPad *pad);
    bool isPlayable(const RemoteAudio *audio) const;
    // Names a received stream in `heard`; never reused within a process.
    static quint64 idOf(const RemoteAudio *audio);

    // ---- the microphone
    struct Microphone;
    // Captures, cleans up and encodes into `sink` (a webrtcbin sink pad).
    // Throws StateError when the device is absent.
    Microphone *addMicrophone(const CaptureSettings &capture, const EncodeSettings &encode, quint32 ssrc, GstPad *sink);
    // New capture with other settings; encoder and publication stay.
    void restartMicrophone(Microphone *microphone, const CaptureSettings &capture);
    void setVolume(Microphone *microphone, double volume);
    void setMuted(Microphone *microphone, bool muted);
    void removeMicrophone(Microphone *microphone);
    CaptureSettings captureSettings(const Microphone *microphone) const;
    // The audio settings page's check, fed from the microphone's processed
    // sound (before the call's own volume and mute): its meter reports in
    // microphoneChecked, and with playback it plays in the mix here.
    // Nothing of it is sent. None ends it; it ends with the microphone.
    void checkMicrophone(Microphone *microphone, std::optional<CheckSettings> check);

    // Where the milliseconds of mouth-to-ear go on our side, stage by stage,
    // as configured and as measured now; `microphone` may be null.
    QList<QPair<QString, double>> latencyBudget(const Microphone *microphone) const;
    PlayoutTuner::Reading playout() const;

    // Times sound starting after a pause along the voice path from now on
    // (branches added later included); null until asked for.
    void traceOnsets();
    const OnsetTrace *onsets() const { return m_onsets.get(); }

signals:
    // The loudness of a received stream (idOf) over the last 100 ms, in dB
    // below full scale, before its volume is applied. Nothing comes while
    // the sender is quiet and sends no packets.
    void heard(quint64 audioId, double rmsDb);
    // The microphone check's meter (checkMicrophone), every checkIntervalMs.
    void microphoneChecked(double peakDb, double decayDb);

private:
    GstElement *makeCapture(const CaptureSettings &capture);
    void takeOut(); // the output's elements, after a failed start
    GstElement *m_pipeline = nullptr; // the room's
    GstElement *m_source = nullptr; // the mix, as the device asks for it
    GstElement *m_probe = nullptr;  // the echo canceller's
    GstElement *m_output = nullptr;
    std::shared_ptr<PlayoutMixer> m_mixer; // shared with the streaming threads' callbacks
    std::shared_ptr<MixPacing> m_pacing;   // shared with the mixing thread's
    PlayoutTuner *m_playout = nullptr; // a child
    std::unique_ptr<OutputBacklog> m_backlog;
    std::unique_ptr<OnsetTrace> m_onsets;
    QString m_probeName;
    bool m_swapping = false;
};

} // namespace media::lk
