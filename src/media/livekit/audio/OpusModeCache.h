#pragma once

// On Linux the program answers libopus's lookups of its standard mode itself
// (see OpusModeCache.cpp): each one would otherwise cost a trap to the
// hypervisor per encoded or decoded frame.

namespace media::lk {

struct OpusModeLookups {
    int forwarded = 0; // passed on to libopus
    int answered = 0;  // answered from the remembered mode
};

// How libopus's mode lookups were served so far in this process.
OpusModeLookups opusModeLookups();

} // namespace media::lk
