// The microphone's voice processing with the real webrtcdsp: whatever a
// device's period, its sound comes out whole, 10 ms at a time. Fed as fast
// as it goes; no device and no call.
#include "audio/MicrophoneSettings.h"
#include "OfflineVoiceProcessing.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace media::lk;

namespace {
constexpr int kRate = 48000;
}

class TestVoiceProcessing : public QObject {
    Q_OBJECT
private slots:
    void soundComesOutWholeWhateverTheDevicePeriod_data()
    {
        QTest::addColumn<int>("pieceSamples");
        QTest::newRow("3 ms (WASAPI in low-latency mode)") << 144;
        QTest::newRow("5 ms") << 240;
        QTest::newRow("7 ms, across frames") << 333;
        QTest::newRow("10 ms") << 480;
        QTest::newRow("20 ms") << 960;
    }

    void soundComesOutWholeWhateverTheDevicePeriod()
    {
        QFETCH(int, pieceSamples);
        // A second of a tone, in pieces of the device's period.
        std::vector<std::vector<qint16>> pieces;
        for (int at = 0; at < kRate; at += pieceSamples) {
            pieces.emplace_back();
            for (int n = at; n < std::min(at + pieceSamples, kRate); ++n)
                pieces.back().push_back(qint16(8000 * std::sin(2 * std::numbers::pi * 440 * double(n) / kRate)));
        }
        const OfflineProcessed processed = processOffline(CaptureSettings{}, pieces);
        QVERIFY(processed.ran);
        const std::vector<qint16> &heard = processed.heard;

        QVERIFY(processed.wholeFrames);
        QCOMPARE(int(heard.size()), kRate); // every frame, none held back
        int peak = 0;
        for (size_t i = heard.size() / 2; i < heard.size(); ++i)
            peak = std::max(peak, std::abs(int(heard[i])));
        QVERIFY2(peak > 2000, qPrintable(QStringLiteral("peak %1").arg(peak))); // the tone, not silence
    }
};

QTEST_GUILESS_MAIN(TestVoiceProcessing)
#include "tst_voice_processing.moc"
