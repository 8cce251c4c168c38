// The mixer's arithmetic, block by block: when a stream starts to play,
// what counts as late, what is trimmed, and what the mix holds. The
// device's pace is the calls to mix(), and time is what the test says.
#include "audio/PlayoutMixer.h"

#include <QTest>

#include <vector>

using media::lk::PlayoutMixer;

namespace {

constexpr int kBlock = PlayoutMixer::kBlockFrames;

// 10 ms of stereo at one level.
std::vector<qint16> block(qint16 value)
{
    return std::vector<qint16>(PlayoutMixer::kBlockSamples, value);
}

// The first sample of the next 10 ms of the mix, and whether the block was
// all of one value.
struct Mixed {
    qint16 first = 0;
    bool even = true;
};

// Each block comes 8 ms before the device next asks for one, unless a
// test says otherwise: the margin has passed by then.
constexpr qint64 kBefore = 8000;
qint64 g_nowUs = 1000000;

void pushOnce(PlayoutMixer &mixer, quint64 id, qint16 value, bool continuous, qint64 beforeUs = kBefore)
{
    mixer.push(id, block(value).data(), kBlock, continuous, g_nowUs - beforeUs);
}

Mixed mixOnce(PlayoutMixer &mixer)
{
    std::vector<qint16> out(PlayoutMixer::kBlockSamples, -1);
    mixer.mix(out.data(), g_nowUs);
    g_nowUs += 10000;
    Mixed m{out[0], true};
    for (qint16 v : out)
        m.even = m.even && v == out[0];
    return m;
}

} // namespace

class TestPlayoutMixer : public QObject {
    Q_OBJECT
private slots:
    void aStreamPlaysInOrderOnceItsDelayIsHeld()
    {
        PlayoutMixer mixer;
        mixer.setDelayMs(20);
        const quint64 id = mixer.addStream();
        // 20 ms are held before anything plays: two blocks, as they come
        // one by one.
        for (int i = 1; i <= 2; ++i) {
            QCOMPARE(mixOnce(mixer).first, qint16(0));
            pushOnce(mixer, id, qint16(i), i > 1);
        }
        // Then each block in turn, the device and the sender in step.
        for (int i = 1; i <= 100; ++i) {
            const Mixed m = mixOnce(mixer);
            QCOMPARE(m.first, qint16(i));
            QVERIFY(m.even);
            pushOnce(mixer, id, qint16(i + 2), true);
        }
        QCOMPARE(mixer.reading().late, quint64(0));
        QCOMPARE(mixer.reading().trimmed, quint64(0));
    }

    void soundThatCameJustBeforeTheDeviceAskedWaitsABlock_data()
    {
        QTest::addColumn<int>("packetBlocks");
        QTest::newRow("10 ms packets") << 1;
        QTest::newRow("20 ms packets") << 2;
    }

    void soundThatCameJustBeforeTheDeviceAskedWaitsABlock()
    {
        QFETCH(int, packetBlocks);
        PlayoutMixer mixer; // 10 ms delay: one block
        const quint64 id = mixer.addStream();
        const auto packet = [&](qint16 first, qint64 beforeUs) {
            std::vector<qint16> samples;
            for (int i = 0; i < packetBlocks; ++i) {
                const std::vector<qint16> one = block(qint16(first + i));
                samples.insert(samples.end(), one.begin(), one.end());
            }
            mixer.push(id, samples.data(), kBlock * packetBlocks, first > 1, g_nowUs - beforeUs);
        };
        packet(1, PlayoutMixer::kMarginUs - 1000);
        // The next packet would have to be early to be there in time.
        QCOMPARE(mixOnce(mixer).first, qint16(0));
        // A block later it plays, and has the margin from then on.
        qint16 expected = 1;
        for (int i = 0; i < 10; ++i) {
            for (int b = 0; b < packetBlocks; ++b) {
                QCOMPARE(mixOnce(mixer).first, expected);
                ++expected;
            }
            packet(qint16(1 + (i + 1) * packetBlocks), kBefore);
        }
    }

    void runningDryIsLateOnlyWhenTheSoundGoesOn_data()
    {
        QTest::addColumn<int>("blocksBefore");
        QTest::addColumn<bool>("continuous");
        QTest::addColumn<quint64>("late");
        QTest::newRow("late sound") << 40 << true << quint64(1);
        QTest::newRow("a pause (sound resumes after a gap)") << 40 << false << quint64(0);
        QTest::newRow("late in the stream's first quarter second") << 10 << true << quint64(0);
    }

    void runningDryIsLateOnlyWhenTheSoundGoesOn()
    {
        QFETCH(int, blocksBefore);
        QFETCH(bool, continuous);
        QFETCH(quint64, late);
        PlayoutMixer mixer; // 10 ms delay: one block held
        const quint64 id = mixer.addStream();
        for (int i = 0; i < blocksBefore; ++i) {
            pushOnce(mixer, id, 100, i > 0);
            mixOnce(mixer);
        }
        // The device asks until the stream has run dry.
        while (mixOnce(mixer).first != 0) {
        }
        QCOMPARE(mixer.takeLate(), quint64(0));
        pushOnce(mixer, id, 100, continuous);
        QCOMPARE(mixer.takeLate(), late);
        QCOMPARE(mixer.takeLate(), quint64(0)); // taken once
        QCOMPARE(mixer.reading().late, late);
    }

    void soundStandingBeyondTheDelayIsTrimmed_data()
    {
        QTest::addColumn<qint16>("level");
        QTest::addColumn<int>("extra");
        QTest::addColumn<int>("trimmed");
        QTest::newRow("quiet (-60 dBFS), 50 ms") << qint16(32) << 5 << 5;
        QTest::newRow("a tone, 50 ms: waits for a pause") << qint16(8000) << 5 << 0;
        QTest::newRow("a tone, 150 ms: goes at once") << qint16(8000) << 15 << 15;
    }

    void soundStandingBeyondTheDelayIsTrimmed()
    {
        QFETCH(qint16, level);
        QFETCH(int, extra);
        QFETCH(int, trimmed);
        PlayoutMixer mixer;
        const quint64 id = mixer.addStream();
        pushOnce(mixer, id, level, false);
        mixOnce(mixer);
        // More came at once (after jitter, say), then the sender and the
        // device go in step: that much more than the delay stands.
        for (int i = 0; i < extra; ++i)
            mixer.push(id, block(level).data(), kBlock, true, g_nowUs - kBefore);
        int silent = 0;
        for (int i = 0; i < 200; ++i) {
            pushOnce(mixer, id, level, true);
            silent += mixOnce(mixer).first == 0 ? 1 : 0;
        }
        QCOMPARE(silent, 0); // trimming never runs the stream dry
        QCOMPARE(int(mixer.reading().trimmed), trimmed);
        // Left: what the delay holds (one block before a take) and what
        // was not trimmed.
        int held = 0;
        while (mixOnce(mixer).first != 0)
            ++held;
        QCOMPARE(held, extra - trimmed);
    }

    void soundThatPiledUpBeforeAStreamPlaysIsPast()
    {
        PlayoutMixer mixer;
        const quint64 id = mixer.addStream();
        // A second came while the device did not ask (it was starting).
        for (int i = 0; i < 100; ++i)
            mixer.push(id, block(qint16(i + 1)).data(), kBlock, i > 0, g_nowUs - kBefore);
        // The delay and one block more are left of it, the newest.
        QCOMPARE(mixOnce(mixer).first, qint16(99));
        QCOMPARE(mixOnce(mixer).first, qint16(100));
        QCOMPARE(mixOnce(mixer).first, qint16(0));
    }

    void streamsAreSummedAndClipped()
    {
        PlayoutMixer mixer;
        const quint64 a = mixer.addStream(), b = mixer.addStream();
        pushOnce(mixer, a, 20000, false, 5000);
        pushOnce(mixer, b, -5000, false, 5000);
        QCOMPARE(mixOnce(mixer).first, qint16(15000));
        pushOnce(mixer, a, 20000, true);
        pushOnce(mixer, b, 20000, true);
        const Mixed loud = mixOnce(mixer);
        QCOMPARE(loud.first, qint16(32767));
        QVERIFY(loud.even);
        // A removed stream is gone, and what comes for it later is dropped.
        mixer.removeStream(b);
        pushOnce(mixer, b, 1000, true);
        pushOnce(mixer, a, 7, true);
        QCOMPARE(mixOnce(mixer).first, qint16(7));
    }

    void aStalledDeviceKeepsOnlyTheNewestSecond()
    {
        PlayoutMixer mixer;
        const quint64 id = mixer.addStream();
        pushOnce(mixer, id, 1, false);
        QCOMPARE(mixOnce(mixer).first, qint16(1));
        // The device stalls while the stream plays.
        for (int i = 0; i < 150; ++i)
            pushOnce(mixer, id, qint16(i + 2), true);
        QCOMPARE(mixer.reading().mostQueuedMs, 1000.0);
        QCOMPARE(mixOnce(mixer).first, qint16(52)); // the first half second went
    }
};

QTEST_GUILESS_MAIN(TestPlayoutMixer)
#include "tst_playout_mixer.moc"
