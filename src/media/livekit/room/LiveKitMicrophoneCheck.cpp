/*
 * Measures the microphone for a level display, with the sound played back on request. update()
 * decides where the sound comes from: a room that already captures the device is tapped, otherwise
 * a CheckPipeline of our own opens it. It runs again whenever a room appears, goes or changes its
 * capture, and whenever the options change, so at most one of m_tapped and m_own is in use.
 * Readings from either source pass through measured() to setLevel().
 */
#include "room/LiveKitMicrophoneCheck.h"

#include "room/LiveKitRoom.h"

#include "api/Failures.h"

namespace media::lk {

namespace {

// Readings come every checkIntervalMs; several missing in a row mean the
// sound stopped coming (a device gone quiet, a branch closing).
constexpr int kStaleMs = 4 * checkIntervalMs;

} // namespace

void CheckContext::add(LiveKitRoom *room)
{
    rooms.removeAll(nullptr);
    // Listed before the signal, because the checks answer it with update(), which searches this
    // list.
    rooms.append(room);
    emit added(room);
}

LiveKitMicrophoneCheck::LiveKitMicrophoneCheck(std::shared_ptr<CheckContext> context, AudioCaptureOptions options,
                                               double volume, QObject *parent)
    : MicrophoneCheck(parent), m_context(std::move(context)), m_options(std::move(options)),
      m_volume(qBound(0.0, volume, 1.0))
{
    m_context->rooms.removeAll(nullptr);
    for (const QPointer<LiveKitRoom> &room : std::as_const(m_context->rooms))
        watch(room);
    connect(m_context.get(), &CheckContext::added, this, [this](LiveKitRoom *room) {
        watch(room);
        update();
    });
    m_quiet.setInterval(checkIntervalMs);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        // Before the first reading the timer is not valid and nothing is done. Were the interval
        // 50 ms, the level would drop to 0 on the first tick that finds the last reading more than
        // 200 ms old.
        if (m_sinceReading.isValid() && m_sinceReading.elapsed() > kStaleMs)
            setLevel(0);
    });
    m_quiet.start();
    update();
}

LiveKitMicrophoneCheck::~LiveKitMicrophoneCheck()
{
    release();
}

void LiveKitMicrophoneCheck::watch(LiveKitRoom *room)
{
    if (!room)
        return;
    // A room about to open our device: ours goes first, so the device is
    // never captured twice; once it is open, we read it there.
    connect(room, &LiveKitRoom::microphoneCaptureOpening, this, [this](const std::optional<QString> &deviceId) {
        // Two empty ids are equal too, so a room opening the default device also makes ours give
        // way.
        if (m_own && deviceId == device())
            m_own.reset();
    });
    connect(room, &LiveKitRoom::microphoneCaptureChanged, this, &LiveKitMicrophoneCheck::update);
    connect(room, &LiveKitRoom::microphoneChecked, this, [this, room](double peakDb, double decayDb) {
        // A room keeps its connection after we stop tapping it; its late readings must not mix
        // with those of the current source.
        if (room == m_tapped)
            measured(peakDb, decayDb);
    });
    // Put off to the next turn of the event loop, so that no new capture is opened from inside the
    // room's destructor. With `this` as the context, the call is dropped if the check goes first.
    connect(room, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, &LiveKitMicrophoneCheck::update); });
}

std::optional<QString> LiveKitMicrophoneCheck::device() const
{
    // Read afresh each time: without a device in the options, a new choice in the engine takes
    // effect at the next update().
    return m_options.deviceId ? m_options.deviceId : m_context->input;
}

void LiveKitMicrophoneCheck::setCapture(AudioCaptureOptions options, double volume)
{
    m_options = std::move(options);
    m_volume = qBound(0.0, volume, 1.0);
    update();
}

void LiveKitMicrophoneCheck::setPlayback(bool on, std::optional<QString> outputId)
{
    m_playback = on;
    m_output = std::move(outputId);
    update();
}

void LiveKitMicrophoneCheck::release()
{
    m_own.reset();
    if (m_tapped)
        m_tapped->setMicrophoneCheck(std::nullopt);
    m_tapped = nullptr;
}

// Works out the source from the current state alone, so it may be called at any time and as often
// as needed.
void LiveKitMicrophoneCheck::update()
{
    const std::optional<QString> input = device();
    LiveKitRoom *call = nullptr;
    for (const QPointer<LiveKitRoom> &room : std::as_const(m_context->rooms)) {
        if (room && room->capturesMicrophone(input)) {
            call = room;
            break;
        }
    }
    if (call) {
        m_own.reset();
        if (m_tapped && m_tapped != call)
            m_tapped->setMicrophoneCheck(std::nullopt);
        m_tapped = call;
        // Sent even when the room was tapped already: this is how a new volume or playback setting
        // reaches it.
        call->setMicrophoneCheck(settings());
        setProblem({});
        return;
    }
    if (m_tapped)
        m_tapped->setMicrophoneCheck(std::nullopt);
    m_tapped = nullptr;

    CaptureSettings capture;
    capture.deviceId = input;
    capture.noiseSuppression = m_options.noiseSuppression;
    capture.echoCancellation = m_options.echoCancellation;
    capture.autoGainControl = m_options.autoGainControl;
    capture.highPassFilter = m_options.highPassFilter;
    // The output counts only during playback, so choosing another one while playback is off does
    // not reopen the device. The volume is left out of the comparison and set on the running
    // pipeline.
    const Own wanted{capture, m_playback, m_playback ? (m_output ? m_output : m_context->output) : std::nullopt};
    if (m_own && wanted == m_ownAs) {
        m_own->setVolume(m_volume);
        return;
    }
    // The old capture goes before the new one opens: it may be the same
    // device.
    m_own.reset();
    // On failure m_own stays empty, so the next update() tries again even with the same settings.
    try {
        m_own = std::make_unique<CheckPipeline>(capture, settings(), wanted.output);
    } catch (const StateError &e) {
        setLevel(0);
        setProblem(e.message());
        return;
    }
    m_ownAs = wanted;
    connect(m_own.get(), &CheckPipeline::measured, this, &LiveKitMicrophoneCheck::measured);
    connect(m_own.get(), &CheckPipeline::failed, this, [this, own = m_own.get()](const QString &text) {
        // A failure reported by a pipeline that has since been replaced must not stop its
        // successor.
        if (m_own.get() != own)
            return;
        // Stopped now; deleted once its signal has returned.
        m_own->stop();
        m_own.release()->deleteLater();
        setLevel(0);
        setProblem(text);
    });
    setProblem({});
}

void LiveKitMicrophoneCheck::measured(double peakDb, double decayDb)
{
    ++m_readings;
    m_sinceReading.start();
    // The louder of the two is shown: with a peak of -40 dB and a decaying peak of -25 dB the
    // level follows -25, so it sinks gradually after a loud sound.
    setLevel(levelOf(std::max(peakDb, decayDb)));
}

void LiveKitMicrophoneCheck::setLevel(double level)
{
    // qFuzzyCompare() compares relative to the values and is of no use near 0, where a quiet level
    // lies; adding 1 to both sides avoids that.
    if (qFuzzyCompare(level + 1, m_level + 1))
        return;
    m_level = level;
    emit levelChanged();
}

void LiveKitMicrophoneCheck::setProblem(const QString &problem)
{
    if (problem == m_problem)
        return;
    m_problem = problem;
    emit problemChanged();
}

} // namespace media::lk
