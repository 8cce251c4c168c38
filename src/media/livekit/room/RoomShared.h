#pragma once

#include "rtc/SessionTexts.h"

#include <chrono>

// What the room's parts share.
namespace media::lk {

// A camera or screen capture that opens gives its first frame well within a
// second; a busy or broken one never does.
inline constexpr auto firstFrameTimeout = std::chrono::seconds(8);

} // namespace media::lk
