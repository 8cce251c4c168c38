/*
 * Makes rooms and microphone checks and keeps the audio devices chosen for them. The choice and
 * the list of rooms live in one shared CheckContext: createRoom() copies the device ids out of it
 * and registers the new room there, and each microphone check holds the same context. Selecting a
 * device checks that it is present, then stores its id.
 */
#include "room/LiveKitEngine.h"

#include "audio/Devices.h"
#include "room/FreedMemory.h"
#include "room/LiveKitMicrophoneCheck.h"
#include "room/LiveKitRoom.h"
#include "rtc/ElementCheck.h"

#include "api/Failures.h"

#include <QTimer>

#include <glib.h>

namespace media {

namespace {

QList<AudioDevice> toAudioDevices(const QList<lk::DeviceInfo> &infos)
{
    QList<AudioDevice> devices;
    for (const lk::DeviceInfo &info : infos)
        devices.append({info.id, info.label, info.input ? AudioDeviceKind::Input : AudioDeviceKind::Output, info.groupId});
    return devices;
}

// Lists the devices anew on each call, so one unplugged since the caller's listing is noticed.
// Only devices of the same direction are compared, by id alone.
bool present(const AudioDevice &device)
{
    const QList<lk::DeviceInfo> infos = lk::listAudioDevices(device.kind == AudioDeviceKind::Input);
    return std::any_of(infos.begin(), infos.end(), [&](const lk::DeviceInfo &info) { return info.id == device.id; });
}

} // namespace

LiveKitEngine::LiveKitEngine() : m_shared(std::make_shared<lk::CheckContext>()) {}

LiveKitEngine::LiveKitEngine(Settings settings)
    : m_settings(std::move(settings)), m_shared(std::make_shared<lk::CheckContext>())
{
}

LiveKitEngine::~LiveKitEngine() = default;

std::unique_ptr<MediaRoom> LiveKitEngine::createRoom(RoomOptions options)
{
    lk::LiveKitRoom::Settings settings;
    settings.requiredElements = m_settings.requiredElements.value_or(lk::voiceElements());
    // Copied now: selecting another device later does not alter these settings, only those of
    // rooms made afterwards.
    settings.inputId = m_shared->input;
    settings.outputId = m_shared->output;
    settings.clientVersion = m_settings.clientVersion;
    settings.screens = m_settings.screenSources;
    settings.cameraId = m_settings.cameraId;
    settings.traceOnsets = m_settings.traceOnsets;
    auto room = std::make_unique<lk::LiveKitRoom>(std::move(options), std::move(settings));
    // Once a room is gone its threads have ended and what they freed can go
    // back to the system; the delay lets its deferred deletions run first.
    QObject::connect(room.get(), &QObject::destroyed, [] { QTimer::singleShot(1000, &lk::releaseFreedMemory); });
    // Announces the room to the checks that are already open, so it must be fully constructed by
    // now. The caller owns it; the context only keeps track of it.
    m_shared->add(room.get());
    return room;
}

QCoro::Task<QList<AudioDevice>> LiveKitEngine::audioInputs()
{
    co_return toAudioDevices(lk::listAudioDevices(true));
}

QCoro::Task<QList<AudioDevice>> LiveKitEngine::audioOutputs()
{
    co_return toAudioDevices(lk::listAudioDevices(false));
}

QCoro::Task<> LiveKitEngine::selectAudioInput(AudioDevice device)
{
    // Checked before anything is stored, so a refused device leaves the earlier choice in place.
    // The exception reaches the caller when the task is awaited.
    if (!present(device))
        throw StateError(QStringLiteral("Обраний мікрофон недоступний. Вибери інший пристрій."));
    m_shared->input = device.id;
    co_return;
}

QCoro::Task<> LiveKitEngine::selectAudioOutput(AudioDevice device)
{
    if (!present(device))
        throw StateError(QStringLiteral("Обрані навушники або динаміки недоступні. Вибери інший пристрій."));
    m_shared->output = device.id;
    co_return;
}

ScreenSourcePicker &LiveKitEngine::screenSourcePicker()
{
    if (m_settings.screenSourcePicker)
        return *m_settings.screenSourcePicker;
    // Without a dialog in the settings, the engine's own NoScreenSources stands in, so the
    // reference returned is valid as long as the engine lives.
    return m_picker;
}

std::unique_ptr<MicrophoneCheck> LiveKitEngine::checkMicrophone(AudioCaptureOptions options, double volume)
{
    // The check shares ownership of the context and can therefore outlive the engine.
    return std::make_unique<lk::LiveKitMicrophoneCheck>(m_shared, std::move(options), volume);
}

void LiveKitEngine::limitAllocatorArenas()
{
    lk::limitAllocatorArenas();
}

void LiveKitEngine::silenceLibraryLogs()
{
    // Both paths: structured logging goes through the writer, the older
    // g_log calls through the default handler.
    g_log_set_writer_func([](GLogLevelFlags, const GLogField *, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
                          nullptr, nullptr);
    g_log_set_default_handler([](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
}

} // namespace media
