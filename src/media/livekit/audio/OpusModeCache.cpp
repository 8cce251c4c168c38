#include "audio/OpusModeCache.h"

#if defined(__linux__)

#include <dlfcn.h>

#include <atomic>
#include <cstdint>

// libopus as Debian and others build it (with custom modes) looks up its
// standard 48 kHz mode through opus_custom_mode_create, and each lookup
// first asks the CPU for its features with `cpuid`. The multistream API that
// GStreamer's opusenc and opusdec use sizes its encoders and decoders on
// every frame, and so runs that lookup two to four times per 10 ms frame and
// stream. In a virtual machine `cpuid` traps to the hypervisor (some 30 µs
// each on our machines): about 1 % of a core per stream, for an answer that
// never changes. libopus calls the function through its PLT, so this
// definition, exported by the executable, is the one it reaches; the
// standard mode is a static object, the same on every call, and is
// remembered. Any other mode is libopus's own, allocated per call.

namespace {

using ModeCreate = void *(*)(std::int32_t, int, int *);

constexpr std::int32_t standardRate = 48000;
constexpr int standardFrame = 960;

std::atomic<void *> standardMode{nullptr};
std::atomic<int> forwarded{0};
std::atomic<int> answered{0};

// libopus's own definition. It is loaded (it is the caller), but privately,
// by GStreamer's plugin, so it is asked for by name rather than found
// through the global scope.
ModeCreate libopusOwn()
{
    static const ModeCreate own = [] {
        void *library = dlopen("libopus.so.0", RTLD_NOW | RTLD_NOLOAD);
        return library ? reinterpret_cast<ModeCreate>(dlsym(library, "opus_custom_mode_create")) : nullptr;
    }();
    return own;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void *opus_custom_mode_create(std::int32_t rate, int frameSize,
                                                                               int *error)
{
    const bool standard = rate == standardRate && frameSize == standardFrame;
    if (standard) {
        if (void *mode = standardMode.load(std::memory_order_acquire)) {
            answered.fetch_add(1, std::memory_order_relaxed);
            if (error)
                *error = 0; // OPUS_OK
            return mode;
        }
    }
    const ModeCreate own = libopusOwn();
    if (!own) {
        if (error)
            *error = -7; // OPUS_ALLOC_FAIL
        return nullptr;
    }
    forwarded.fetch_add(1, std::memory_order_relaxed);
    void *mode = own(rate, frameSize, error);
    if (standard && mode)
        standardMode.store(mode, std::memory_order_release);
    return mode;
}

namespace media::lk {

OpusModeLookups opusModeLookups()
{
    return {forwarded.load(), answered.load()};
}

} // namespace media::lk

#else

namespace media::lk {

OpusModeLookups opusModeLookups()
{
    return {};
}

} // namespace media::lk

#endif
