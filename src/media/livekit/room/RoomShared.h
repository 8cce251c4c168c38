#pragma once

#include <QString>

#include <chrono>

// What the room's own files (LiveKitRoom*.cpp) share.
namespace media::lk {

// LiveKit confirms an AddTrack at once; this is long enough for a busy
// server.
inline constexpr auto trackPublishedTimeout = std::chrono::seconds(10);

// A camera or screen capture that opens gives its first frame well within a
// second; a busy or broken one never does.
inline constexpr auto firstFrameTimeout = std::chrono::seconds(8);

inline QString closedText()
{
    return QStringLiteral("З’єднання з голосовою кімнатою закрито.");
}

inline QString notConnectedText()
{
    return QStringLiteral("Немає з’єднання з голосовою кімнатою.");
}

} // namespace media::lk
