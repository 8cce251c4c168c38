/*
 * Implements the media engine interface with no media behind it: creating a room or selecting a
 * device fails with one shared sentence, while device listings come back empty and the picker
 * returns nothing.
 */
#include "UnavailableMediaEngine.h"

#include "api/Failures.h"

namespace media {

QString UnavailableMediaEngine::unavailableText()
{
    return QStringLiteral("Голосові кімнати ще не підтримуються цією версією програми.");
}

std::unique_ptr<MediaRoom> UnavailableMediaEngine::createRoom(RoomOptions)
{
    // Not a coroutine, so this throws straight from the call, before the caller has a room to
    // clean up.
    throw StateError(unavailableText());
}

QCoro::Task<QList<AudioDevice>> UnavailableMediaEngine::audioInputs()
{
    co_return {};
}

QCoro::Task<QList<AudioDevice>> UnavailableMediaEngine::audioOutputs()
{
    co_return {};
}

QCoro::Task<> UnavailableMediaEngine::selectAudioInput(AudioDevice)
{
    throw StateError(unavailableText());
    co_return; // a coroutine, so the failure comes out of the task
}

QCoro::Task<> UnavailableMediaEngine::selectAudioOutput(AudioDevice)
{
    throw StateError(unavailableText());
    co_return;
}

ScreenSourcePicker &UnavailableMediaEngine::screenSourcePicker()
{
    return m_picker;
}

} // namespace media
