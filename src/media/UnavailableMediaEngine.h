#pragma once

#include "MediaEngine.h"

namespace media {

// Stands in until the program has a real media engine: joining a voice room
// fails with a plain sentence, no devices are listed and no source can be
// picked. Everything else in the program works as usual.
class UnavailableMediaEngine : public MediaEngine {
public:
    static QString unavailableText();

    std::unique_ptr<MediaRoom> createRoom(RoomOptions options) override;
    QCoro::Task<QList<AudioDevice>> audioInputs() override;
    QCoro::Task<QList<AudioDevice>> audioOutputs() override;
    QCoro::Task<> selectAudioInput(AudioDevice device) override;
    QCoro::Task<> selectAudioOutput(AudioDevice device) override;
    ScreenSourcePicker &screenSourcePicker() override;

private:
    NoScreenSources m_picker;
};

} // namespace media
