/*
 * Keeps what an audio settings panel shows and edits: two device lists with their selections, two
 * levels and three switches. Loading fills these from the call's stored preferences and its
 * engine's devices; the setters then change only the panel's copy until a save hands a snapshot
 * back to the call. While a save runs the setters ignore input. Both coroutines check after their
 * waits that the panel still exists.
 */
#include "AudioSettingsPanelState.h"

#include "ShownName.h"
#include "api/Failures.h"

#include <cmath>

AudioSettingsPanelState::AudioSettingsPanelState(QObject *parent) : QObject(parent) {}

void AudioSettingsPanelState::setCall(Call *call)
{
    // load() takes the call only once, so the call has to be set before loading starts.
    if (m_call == call)
        return;
    m_call = call;
    emit callChanged();
}

// ---- Pickers ---------------------------------------------------------------

QList<AudioSettingsPanelState::Entry> AudioSettingsPanelState::entries(const QList<media::AudioDevice> &devices,
                                                                       const std::optional<QString> &selected)
{
    // Texts, index lookup and choice all build their rows here, so a row number means the same
    // device in each of them.
    QList<Entry> list;
    const bool missing = selected && std::none_of(devices.begin(), devices.end(), [&](const media::AudioDevice &d) {
                             return d.id == *selected;
                         });
    // A selected device that is unplugged keeps a row of its own at the top, so the selection
    // stays visible and is not silently replaced. Devices A and B with X selected give the rows X,
    // A, B; after choosing A the rows are A, B.
    if (missing)
        list.append({*selected, kMissingDevice});
    for (const media::AudioDevice &device : devices) {
        // A label made only of invisible controls would show as nothing.
        const QString shown = ShownName::plain(device.label);
        list.append({device.id, shown.trimmed().isEmpty() ? kUnnamedDevice : shown});
    }
    return list;
}

QStringList AudioSettingsPanelState::texts(const QList<media::AudioDevice> &devices,
                                           const std::optional<QString> &selected)
{
    QStringList result;
    for (const Entry &entry : entries(devices, selected))
        result.append(entry.text);
    return result;
}

int AudioSettingsPanelState::indexOf(const QList<media::AudioDevice> &devices, const std::optional<QString> &selected)
{
    // With nothing selected no row is current.
    if (!selected)
        return -1;
    const QList<Entry> list = entries(devices, selected);
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].value == *selected)
            return int(i);
    }
    return -1;
}

std::optional<QString> AudioSettingsPanelState::valueAt(const QList<media::AudioDevice> &devices,
                                                        const std::optional<QString> &selected, int index)
{
    const QList<Entry> list = entries(devices, selected);
    // An index outside the rows, such as -1 from a picker without a current row, keeps the present
    // selection.
    if (index < 0 || index >= list.size())
        return selected;
    return list[index].value;
}

void AudioSettingsPanelState::chooseInput(int index)
{
    if (!m_applying)
        set(m_selectedInput, valueAt(m_inputs, m_selectedInput, index));
}

void AudioSettingsPanelState::chooseOutput(int index)
{
    if (!m_applying)
        set(m_selectedOutput, valueAt(m_outputs, m_selectedOutput, index));
}

// ---- Levels and switches ---------------------------------------------------

template<typename T>
void AudioSettingsPanelState::set(T &field, T value)
{
    // Stops feedback: a control that reports back the value it was just given causes no further
    // signal.
    if (field == value)
        return;
    field = std::move(value);
    emit changed();
}

namespace {

// The slider's steps are hundredths; anything else it reports is rounding.
std::optional<double> sliderLevel(double level)
{
    // NaN never equals itself, so set() would store it and signal each time; infinities are
    // refused as well.
    if (!std::isfinite(level))
        return std::nullopt;
    // Rounded first, then clamped: 0.376 becomes 0.38, and 1.2 becomes 1.0.
    return std::clamp(std::round(level * 100) / 100, 0.0, 1.0);
}

} // namespace

void AudioSettingsPanelState::setMicrophoneLevel(double level)
{
    // An unusable level is dropped and the last good one stays.
    if (const auto value = sliderLevel(level); value && !m_applying)
        set(m_microphoneLevel, *value);
}

void AudioSettingsPanelState::setOutputLevel(double level)
{
    if (const auto value = sliderLevel(level); value && !m_applying)
        set(m_outputLevel, *value);
}

void AudioSettingsPanelState::setNoiseSuppression(bool on)
{
    if (!m_applying)
        set(m_noiseSuppression, on);
}

void AudioSettingsPanelState::setEchoCancellation(bool on)
{
    if (!m_applying)
        set(m_echoCancellation, on);
}

void AudioSettingsPanelState::setAutoGainControl(bool on)
{
    if (!m_applying)
        set(m_autoGainControl, on);
}

QString AudioSettingsPanelState::percent(double level)
{
    // std::round takes halves away from zero: 0.125 shows as 13%.
    return QString::number(qint64(std::round(level * 100))) + QLatin1Char('%');
}

QString AudioSettingsPanelState::buttonLabel() const
{
    return m_applying ? QStringLiteral("Застосування…") : QStringLiteral("Застосувати й зберегти");
}

// ---- Load ------------------------------------------------------------------

void AudioSettingsPanelState::load()
{
    // One load per panel object, whether it succeeds or not; a second one would overwrite the
    // user's edits with stored values.
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    _load(m_call);
}

QCoro::Task<> AudioSettingsPanelState::_load(QPointer<Call> call)
{
    // The panel may be closed during any of the waits, so this is tested before a member is
    // touched.
    QPointer<AudioSettingsPanelState> self(this);
    std::optional<AudioPreferences> preferences;
    bool failed = !call;
    try {
        if (call)
            co_await call->loadAudioPreferences();
        // A call gone meanwhile took its engine with it.
        if (!self || !call)
            co_return;
        preferences = call->preferences();
        const QList<media::AudioDevice> inputs = co_await call->engine().audioInputs();
        if (!self || !call)
            co_return;
        // Assigned before the outputs are asked for, so the inputs remain listed if that second
        // request fails.
        m_inputs = inputs;
        const QList<media::AudioDevice> outputs = co_await call->engine().audioOutputs();
        if (!self || !call)
            co_return;
        m_outputs = outputs;
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    // Lowered on failure too, because save() refuses to run while this is set.
    m_loading = false;
    if (failed) {
        // The levels and switches stay at their start values, not the stored
        // ones: what the panel shows is what a save would store.
        m_notice = kListFailed;
        emit changed();
        co_return;
    }
    // Reached only without a failure, so the preferences have been read and the optional holds a
    // value.
    const AudioPreferences &p = *preferences;
    const auto firstOf = [](const QList<media::AudioDevice> &devices) -> std::optional<QString> {
        return devices.isEmpty() ? std::nullopt : std::optional(devices.first().id);
    };
    // A stored device wins even if it is absent from the list, where it appears as a missing row;
    // the first listed device is used only when none was stored.
    m_selectedInput = p.inputDevice() ? p.inputDevice() : firstOf(m_inputs);
    m_selectedOutput = p.outputDevice() ? p.outputDevice() : firstOf(m_outputs);
    m_microphoneLevel = p.microphoneVolume();
    m_outputLevel = p.outputVolume();
    m_noiseSuppression = p.noiseSuppression();
    m_echoCancellation = p.echoCancellation();
    m_autoGainControl = p.autoGainControl();
    m_notice = call->audioNotice();
    emit changed();
}

// ---- Save ------------------------------------------------------------------

void AudioSettingsPanelState::save()
{
    // Saving before loading has ended would overwrite the stored preferences with start values.
    if (m_applying || m_loading || !m_call)
        return;
    // Set before the coroutine starts, so a second press is refused and the controls stay as they
    // were saved.
    m_applying = true;
    m_notice.reset();
    emit changed();
    // The values travel as their own object, so the running save does not depend on the panel's
    // fields.
    _save(m_call, AudioPreferences(m_selectedInput, m_selectedOutput, m_microphoneLevel, m_outputLevel,
                                   m_noiseSuppression, m_echoCancellation, m_autoGainControl));
}

QCoro::Task<> AudioSettingsPanelState::_save(QPointer<Call> call, AudioPreferences next)
{
    QPointer<AudioSettingsPanelState> self(this);
    std::optional<QString> failure;
    try {
        co_await call->saveAudioPreferences(next);
    } catch (const StateError &e) {
        // The call's own sentences name what the user can do; anything else
        // (an engine's wording, an invalid record) gets the general one.
        const QStringList ready = {Call::kMissingMicrophone, Call::kMissingOutput, Call::kStoreFailed};
        failure = ready.contains(e.message()) ? e.message() : kSaveFailed;
    } catch (...) {
        failure = kSaveFailed;
    }
    if (!self)
        co_return;
    // After a success the failure is empty, which leaves no notice.
    m_notice = failure;
    m_applying = false;
    emit changed();
    // Sent last, when the panel has already left its applying state, so a listener finds it ready.
    if (!failure)
        emit saved(kSaved);
}
