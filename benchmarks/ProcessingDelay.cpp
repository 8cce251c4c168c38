#include "ProcessingDelay.h"

#include "OfflineVoiceProcessing.h"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

double processingDelayMs(const media::lk::CaptureSettings &capture)
{
    constexpr int rate = 48000, block = rate / 100, blocks = 200;
    constexpr long onset = rate + 230; // a second of silence, then mid-block
    std::vector<std::vector<qint16>> spoken(blocks, std::vector<qint16>(block));
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < block; ++i) {
            const long n = long(b) * block + i - onset;
            spoken[b][i] = n < 0 ? 0 : qint16(9830 * std::sin(2 * std::numbers::pi * 880 * double(n) / rate));
        }
    }
    const OfflineProcessed processed = processOffline(capture, spoken);
    if (!processed.ran)
        return -1;
    // The first sample as loud as the voice tests' onsets (-26 dBFS). Any
    // sample before the tone's start would be the processing's own noise.
    for (size_t i = 0; i < processed.heard.size(); ++i) {
        if (std::abs(int(processed.heard[i])) > 1600)
            return long(i) < onset ? -1 : double(long(i) - onset) * 1000.0 / rate;
    }
    return -1;
}
