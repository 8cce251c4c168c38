/*
 * Answers the audio-only track operations for video.
 */
#include "LocalVideoTrack.h"

#include "api/Failures.h"

namespace media::lk {

QCoro::Task<> LkLocalVideoTrack::setVolume(double)
{
    co_return; // video has no volume
}

QCoro::Task<> LkLocalVideoTrack::restart(AudioCaptureOptions)
{
    throw StateError(QStringLiteral("Відео не має налаштувань звуку."));
    // Unreachable, but makes this a coroutine, so the error reaches the awaiter.
    co_return;
}

} // namespace media::lk
