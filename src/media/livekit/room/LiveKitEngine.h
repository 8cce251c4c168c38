#pragma once

#include "media/MediaEngine.h"

#include <QStringList>

#include <memory>
#include <optional>

class ScreenSources;

namespace media {

namespace lk {
class CheckContext;
}

// The real media engine: LiveKit rooms over GStreamer's webrtcbin, audio
// devices from GStreamer's device monitor, the screen-source dialog it is
// given.
class LiveKitEngine : public MediaEngine {
public:
    struct Settings {
        // GStreamer elements checked at every join; the default is all a
        // voice call uses.
        std::optional<QStringList> requiredElements;
        QString clientVersion;
        // The screen-source dialog; none: no screen can be picked.
        std::shared_ptr<ScreenSourcePicker> screenSourcePicker;
        // What shares capture from; none: this desktop's (ScreenSources).
        std::shared_ptr<ScreenSources> screenSources;
        // The camera by id when the room options name none; none: the
        // first one listed.
        std::optional<QString> cameraId;
        // Rooms time sound starting after a pause (LiveKitRoom::onsets).
        bool traceOnsets = false;
    };

    LiveKitEngine();
    explicit LiveKitEngine(Settings settings);
    ~LiveKitEngine() override;

    // Drops what GLib-based libraries (libnice, GStreamer's plug-ins) would
    // print on their own. Call first thing in main, before any of them runs.
    static void silenceLibraryLogs();
    // Keeps the memory calls free from piling up in the allocator
    // (FreedMemory.h). Call first thing in main, before any thread starts.
    static void limitAllocatorArenas();

    std::unique_ptr<MediaRoom> createRoom(RoomOptions options) override;
    QCoro::Task<QList<AudioDevice>> audioInputs() override;
    QCoro::Task<QList<AudioDevice>> audioOutputs() override;
    QCoro::Task<> selectAudioInput(AudioDevice device) override;
    QCoro::Task<> selectAudioOutput(AudioDevice device) override;
    ScreenSourcePicker &screenSourcePicker() override;
    // Reads a call's microphone while one captures the device (see
    // lk::LiveKitMicrophoneCheck).
    std::unique_ptr<MicrophoneCheck> checkMicrophone(AudioCaptureOptions options, double volume) override;

private:
    Settings m_settings;
    // The rooms made and the devices chosen, shared with the checks.
    std::shared_ptr<lk::CheckContext> m_shared;
    NoScreenSources m_picker;
};

} // namespace media
