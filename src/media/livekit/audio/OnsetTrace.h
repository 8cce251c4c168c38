#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>

typedef struct _GstPad GstPad;

namespace media::lk {

// When sound last started after a pause at points along the voice path,
// read from the buffers that pass there: for figures of where the delay
// goes, stage by stage, measured rather than configured. Off unless a room
// asks for it (the voice benchmark does), as it looks into every buffer.
class OnsetTrace {
public:
    enum class Point {
        Captured,  // the microphone's sound as the device hands it over
        Processed, // the same after voice processing
        Sent,      // its first packet leaving the encoder
        Arrived,   // a received packet leaving its jitter buffer
        Decoded,   // a received stream's sound, decoded, handed to the mixer
        Mixed,     // the mix made as the device asks for it
    };
    static constexpr int kPoints = 6;

    OnsetTrace();
    // 16-bit sound: loud is a peak above -26 dBFS.
    void watchSound(GstPad *pad, Point point);
    // RTP packets: loud is a payload larger than a pause's (DTX) frames.
    void watchPackets(GstPad *pad, Point point);

    // CLOCK_MONOTONIC seconds of the first onset at `point` at or after
    // `since`, among the last few there.
    std::optional<double> firstAfter(Point point, double since) const;

    static constexpr int kKept = 16;
    struct Times {
        // Each point's onsets, the latest at [next - 1]; 0: none.
        std::array<std::array<std::atomic<double>, kKept>, kPoints> at{};
        std::array<std::atomic<unsigned>, kPoints> next{};
    };

private:
    void watch(GstPad *pad, Point point, bool packets);
    std::shared_ptr<Times> m_times; // shared with the pads' probes
};

} // namespace media::lk
