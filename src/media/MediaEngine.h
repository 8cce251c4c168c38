#pragma once

#include "MediaRoom.h"
#include "MicrophoneCheck.h"
#include "ScreenSourcePicker.h"

#include <QList>
#include <QCoroTask>

#include <memory>

namespace media {

// What the program gets from its media engine: new rooms, the audio devices
// of this machine and the screen-source dialog. One per program.
class MediaEngine {
public:
    virtual ~MediaEngine() = default;

    // A new, unconnected room. Throws when the engine cannot make one.
    virtual std::unique_ptr<MediaRoom> createRoom(RoomOptions options) = 0;

    // Listed afresh on every call.
    virtual QCoro::Task<QList<AudioDevice>> audioInputs() = 0;
    virtual QCoro::Task<QList<AudioDevice>> audioOutputs() = 0;
    // For the whole program (a room selects through its own operations).
    virtual QCoro::Task<> selectAudioInput(AudioDevice device) = 0;
    virtual QCoro::Task<> selectAudioOutput(AudioDevice device) = 0;

    virtual ScreenSourcePicker &screenSourcePicker() = 0;

    // A look at a microphone for the audio settings page, running until it
    // is destroyed; null from an engine that has none.
    virtual std::unique_ptr<MicrophoneCheck> checkMicrophone(AudioCaptureOptions options, double volume)
    {
        Q_UNUSED(options)
        Q_UNUSED(volume)
        return nullptr;
    }
};

} // namespace media
