#pragma once

#include <QtGlobal>

#include <mutex>
#include <vector>

namespace media::lk {

// Received sound, stream by stream, and the mix the output device takes
// from it 10 ms at a time. The device asks when it has room, so one thread
// (the device's) mixes and plays; nothing else wakes to move the sound on.
//
// Each stream waits in a buffer of its own. It starts to play once its
// buffer holds the playout delay, and what it holds will last a little
// longer than the wait for the sender's next packet: sound that came a
// moment before the device asked would leave that packet no time to come.
// When it runs dry it waits for that again.
//
// A stream that ran dry and then goes on without a gap was late, which the
// tuner counts like a late packet; one that goes on after a gap had only
// paused (senders send nothing while quiet).
//
// Sound that stands in a buffer beyond what the delay asks for, for half a
// second, is left out 10 ms at a time in quiet stretches: what jitter left
// behind, and the sender's and the device's clocks drifting apart. Sound
// that piled up while a stream could not play (the device starting, or
// stalled) goes at once: when the stream starts, and, should a tenth of a
// second more than the delay stand for half a second, even in the middle
// of sound (music may never pause).
//
// Each stream has a gain of its own (a person's volume, up to 200 %). Where
// the mix would come near full scale, a limiter turns it down instead of
// clipping: loud voices stay voices, not a buzz. Below -1 dBFS it does
// nothing, so at gains up to 1 the mix is the plain sum.
//
// Pure arithmetic on 16-bit interleaved stereo at 48 kHz; safe to use from
// the streaming threads and the device's thread at once.
class PlayoutMixer {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kBlockFrames = kRate / 100; // 10 ms
    static constexpr int kBlockSamples = kBlockFrames * kChannels;
    // A stream's first quarter second is never counted late: it starts
    // while the call's sound already runs, and says nothing of the network.
    static constexpr int kStartingBlocks = 25;
    // How long excess must have stood before it is trimmed (device blocks).
    static constexpr int kStandingBlocks = 50;
    // How much longer than the wait for the next packet what a stream
    // holds must last before it starts, so that packet may come late.
    static constexpr qint64 kMarginUs = 4000;
    // Excess that goes even in the middle of sound: 100 ms.
    static constexpr int kMostExcessFrames = kRate / 10;
    // What a stream may hold at most (a stalled device): one second.
    static constexpr int kMostFrames = kRate;
    // Peak of 10 ms that may be left out unheard: -40 dBFS.
    static constexpr int kQuietPeak = 328;
    // The most a stream's gain may be: +6 dB.
    static constexpr double kMostGain = 2.0;
    // The mix's peak the limiter holds to: -1 dBFS, a little room for the
    // device's own resampling and filters.
    static constexpr float kLimitPeak = 29204.0f;
    // The limiter's gain comes back this far towards what the sound allows
    // in each block: a time constant of 50 ms (exp(-10 / 50)). Quick enough
    // that the pause after a loud syllable leaves the next one its level,
    // slow enough that the gain does not ride the voice's own waves.
    static constexpr float kReleaseKept = 0.81873075f;

    // A new stream's id; ids are never reused.
    quint64 addStream();
    void removeStream(quint64 id);
    // Linear, 0.0 to kMostGain (clamped); 1.0 for a new stream. A change
    // glides over the next 10 ms rather than stepping.
    void setGain(quint64 id, double gain);
    // The next stretch of a stream's sound; `continuous` when it follows
    // the last one without a gap; `nowUs` on a monotonic clock, as for
    // mix(). Unknown ids are ignored.
    void push(quint64 id, const qint16 *samples, int frames, bool continuous, qint64 nowUs);
    // The next 10 ms of the mix (kBlockSamples) into `out`.
    void mix(qint16 *out, qint64 nowUs);

    void setDelayMs(int ms);
    // Sound that came after its time, since the last call (in stretches).
    quint64 takeLate();

    struct Reading {
        quint64 late = 0;    // since the start
        quint64 trimmed = 0; // 10 ms stretches left out since the start
        double mostQueuedMs = 0; // the most any stream held, since the last reading
    };
    Reading reading();

private:
    struct Stream {
        quint64 id = 0;
        std::vector<qint16> ring; // kMostFrames * kChannels
        size_t head = 0;          // the oldest sample's index
        size_t size = 0;          // samples held
        bool playing = false;
        qint64 arrivedUs = 0; // the newest sound's
        size_t pushed = 0;    // samples, the newest push: what the sender sends at a time
        bool dry = false; // ran out while playing: the next sound tells why
        int blocksSeen = 0;
        // The fewest samples held before a take, over the current window.
        size_t lowest = 0;
        int windowBlocks = 0;
        int excessBlocks = 0; // still to trim, at the next quiet stretches
        float gain = 1.0f;    // asked for
        float applied = 1.0f; // where the last block's ramp ended
    };
    Stream *find(quint64 id);
    size_t delaySamples() const;
    bool quietAtHead(const Stream &s) const;
    void drop(Stream &s, size_t samples);
    void trimAndTake(Stream &s, float *sum);
    void limit(const float *sum, qint16 *out);

    std::mutex m_lock;
    std::vector<Stream> m_streams;
    quint64 m_nextId = 1;
    int m_delayMs = 10;
    quint64 m_lateTaken = 0;
    Reading m_reading;
    // The limiter's.
    float m_limitGain = 1.0f; // at the end of the last block
    float m_lastPeak = 0.0f;  // the last block's, before limiting
};

} // namespace media::lk
