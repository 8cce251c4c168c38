#pragma once

#include "MediaRoom.h"

#include <QObject>
#include <QString>

#include <algorithm>
#include <optional>

namespace media {

// The audio settings page's look at the microphone: how loud the chosen
// device is right now, and, on request, its sound played back through an
// output as the others in a call would hear it (voice processing and the
// codec applied). Nothing of it is sent to a call. It runs while the object
// lives; during a call that captures the same device it reads the call's
// own capture instead of opening the device a second time.
class MicrophoneCheck : public QObject {
    Q_OBJECT
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
public:
    using QObject::QObject;

    // The floor of the bar: quieter than this reads as nothing.
    static constexpr double kFloorDb = -60.0;
    // dB below full scale onto the bar: 0.0 at kFloorDb and below, 1.0 at
    // full scale, linear in dB between.
    static double levelOf(double dbfs) { return std::clamp((dbfs - kFloorDb) / -kFloorDb, 0.0, 1.0); }

    // 0.0 to 1.0, after the volume given (levelOf the peak, falling back
    // smoothly after a loud moment), about 20 times a second.
    virtual double level() const = 0;
    // The device and its voice processing, and the microphone level 0..1
    // (the page's slider, not yet the call's). Another device is taken at
    // once.
    virtual void setCapture(AudioCaptureOptions options, double volume) = 0;
    // Plays the microphone back through `outputId` (none: the program's
    // output) while on. During a call on the same microphone it plays in
    // the call's own sound instead, through the call's output, and the
    // call's voice processing is what it hears.
    virtual void setPlayback(bool on, std::optional<QString> outputId) = 0;
    // Why the check cannot hear or play, as a sentence for the user; empty
    // while it works.
    virtual QString problem() const = 0;

signals:
    void levelChanged();
    void problemChanged();
};

} // namespace media
