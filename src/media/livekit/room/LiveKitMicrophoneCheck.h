#pragma once

#include "audio/MicrophoneCheckPipeline.h"

#include "media/MicrophoneCheck.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

namespace media::lk {

class LiveKitRoom;

// What an engine shares with its microphone checks, which may outlive it:
// the rooms it made and the program's devices.
class CheckContext : public QObject {
    Q_OBJECT
public:
    QList<QPointer<LiveKitRoom>> rooms;
    std::optional<QString> input;  // the program's, when the options name none
    std::optional<QString> output;
    void add(LiveKitRoom *room);

signals:
    void added(LiveKitRoom *room);
};

// The LiveKit engine's microphone check. A device is captured once: while
// a room's microphone is open on the device, the check reads that branch
// (its meter there, its playback into that room's mix; RoomAudio); else it
// runs a pipeline of its own (CheckPipeline), which it closes before a
// room opens the device.
class LiveKitMicrophoneCheck : public MicrophoneCheck {
    Q_OBJECT
public:
    LiveKitMicrophoneCheck(std::shared_ptr<CheckContext> context, AudioCaptureOptions options, double volume,
                           QObject *parent = nullptr);
    ~LiveKitMicrophoneCheck() override;

    double level() const override { return m_level; }
    void setCapture(AudioCaptureOptions options, double volume) override;
    void setPlayback(bool on, std::optional<QString> outputId) override;
    QString problem() const override { return m_problem; }

    // Whether it reads a call's capture now, rather than its own.
    bool readsCall() const { return m_tapped; }
    // Level readings taken so far (for figures).
    quint64 readings() const { return m_readings; }

private:
    void watch(LiveKitRoom *room);
    void update();
    void release();
    std::optional<QString> device() const;
    CheckSettings settings() const { return {m_volume, m_playback}; }
    void measured(double peakDb, double decayDb);
    void setLevel(double level);
    void setProblem(const QString &problem);

    std::shared_ptr<CheckContext> m_context;
    AudioCaptureOptions m_options;
    double m_volume = 1.0;
    bool m_playback = false;
    std::optional<QString> m_output;

    QPointer<LiveKitRoom> m_tapped;
    std::unique_ptr<CheckPipeline> m_own;
    struct Own {
        CaptureSettings capture;
        bool playback = false;
        std::optional<QString> output;
        bool operator==(const Own &) const = default;
    } m_ownAs;

    double m_level = 0;
    QString m_problem;
    quint64 m_readings = 0;
    QTimer m_quiet;         // the bar drops when readings stop
    QElapsedTimer m_sinceReading;
};

} // namespace media::lk
