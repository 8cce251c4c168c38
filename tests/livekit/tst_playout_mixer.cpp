// The mixer's arithmetic, block by block: when a stream starts to play,
// what counts as late, what is trimmed, and what the mix holds (gains, the
// limiter). The device's pace is the calls to mix(), and time is what the
// test says.
#include "audio/PlayoutMixer.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>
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

std::vector<qint16> mixNext(PlayoutMixer &mixer)
{
    std::vector<qint16> out(PlayoutMixer::kBlockSamples, -1);
    mixer.mix(out.data(), g_nowUs);
    g_nowUs += 10000;
    return out;
}

void pushOnce(PlayoutMixer &mixer, quint64 id, const std::vector<qint16> &samples, bool continuous)
{
    mixer.push(id, samples.data(), kBlock, continuous, g_nowUs - kBefore);
}

Mixed mixOnce(PlayoutMixer &mixer)
{
    const std::vector<qint16> out = mixNext(mixer);
    Mixed m{out[0], true};
    for (qint16 v : out)
        m.even = m.even && v == out[0];
    return m;
}

// `blocks` of 10 ms of a sine on both channels, `amplitude` of full scale.
std::vector<qint16> tone(double amplitude, double hz, int blocks = 1)
{
    std::vector<qint16> samples(size_t(blocks) * PlayoutMixer::kBlockSamples);
    for (size_t f = 0; f < samples.size() / 2; ++f) {
        const double v = amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * double(f) / PlayoutMixer::kRate);
        samples[f * 2] = samples[f * 2 + 1] = qint16(std::lround(v));
    }
    return samples;
}

// What a stretch of the mix (whole periods of a tone at `hz`) holds of the
// tone, and what else: the left channel against a sine and a cosine.
struct Heard {
    double amplitude = 0; // the tone's, in samples
    double rest = 0;      // the RMS of all that is not the tone, of the tone's RMS
    int peak = 0;
    bool sameOnBothChannels = true;
};

Heard hear(const qint16 *mix, int frames, double hz)
{
    Heard h;
    double s = 0, c = 0, power = 0;
    for (int f = 0; f < frames; ++f) {
        const double v = mix[f * 2], phase = 2 * std::numbers::pi * hz * f / PlayoutMixer::kRate;
        s += v * std::sin(phase);
        c += v * std::cos(phase);
        power += v * v;
        h.peak = std::max(h.peak, std::abs(int(v)));
        h.sameOnBothChannels = h.sameOnBothChannels && mix[f * 2] == mix[f * 2 + 1];
    }
    h.amplitude = 2 * std::hypot(s, c) / frames;
    const double tonePower = h.amplitude * h.amplitude / 2;
    h.rest = tonePower > 0 ? std::sqrt(std::max(0.0, power / frames - tonePower) / tonePower) : 0;
    return h;
}

double levelOf(const std::vector<qint16> &block, double hz)
{
    return hear(block.data(), kBlock, hz).amplitude;
}

double dbfs(double amplitude)
{
    return 20 * std::log10(amplitude / 32767);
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

    void streamsAreSummed()
    {
        PlayoutMixer mixer;
        const quint64 a = mixer.addStream(), b = mixer.addStream();
        pushOnce(mixer, a, 20000, false, 5000);
        pushOnce(mixer, b, -5000, false, 5000);
        QCOMPARE(mixOnce(mixer).first, qint16(15000));
        // A removed stream is gone, and what comes for it later is dropped.
        mixer.removeStream(b);
        pushOnce(mixer, b, 1000, true);
        pushOnce(mixer, a, 7, true);
        QCOMPARE(mixOnce(mixer).first, qint16(7));
    }

    void aStreamsGainIsItsOwn_data()
    {
        QTest::addColumn<double>("levelDb"); // the tone as sent
        QTest::addColumn<double>("gain");
        QTest::addColumn<double>("heardDb"); // in the mix
        QTest::newRow("half") << -6.0 << 0.5 << -12.0;
        QTest::newRow("as sent") << -6.0 << 1.0 << -6.0;
        QTest::newRow("double, a -12 dBFS tone: not limited") << -12.0 << 2.0 << -6.0;
        QTest::newRow("more than double asked: double") << -12.0 << 5.0 << -6.0;
        QTest::newRow("none") << -6.0 << 0.0 << -qInf();
    }

    void aStreamsGainIsItsOwn()
    {
        QFETCH(double, levelDb);
        QFETCH(double, gain);
        QFETCH(double, heardDb);
        // One stream at 1 kHz with the gain, another at 300 Hz (-20 dBFS)
        // as sent: each is told apart in the mix by its frequency.
        PlayoutMixer mixer;
        const quint64 person = mixer.addStream(), other = mixer.addStream();
        mixer.setGain(person, gain);
        const std::vector<qint16> loud = tone(std::pow(10, levelDb / 20), 1000), quiet = tone(0.1, 300);
        for (int i = 0; i < 20; ++i) {
            pushOnce(mixer, person, loud, i > 0);
            pushOnce(mixer, other, quiet, i > 0);
            const std::vector<qint16> mix = mixNext(mixer);
            const double theirs = levelOf(mix, 1000), others = levelOf(mix, 300);
            if (std::isinf(heardDb))
                QVERIFY2(theirs < 1, qPrintable(QString::number(theirs)));
            else
                QVERIFY2(std::abs(dbfs(theirs) - heardDb) < 1, qPrintable(QString::number(dbfs(theirs))));
            QVERIFY2(std::abs(dbfs(others) - -20) < 0.05, qPrintable(QString::number(dbfs(others))));
        }
    }

    void aNewGainGlidesInOverABlock()
    {
        PlayoutMixer mixer;
        const quint64 id = mixer.addStream();
        pushOnce(mixer, id, 10000, false);
        QCOMPARE(mixOnce(mixer).first, qint16(10000));
        mixer.setGain(id, 0.5);
        pushOnce(mixer, id, 10000, true);
        // From the old gain to the new one a frame at a time: no step to
        // click.
        const std::vector<qint16> gliding = mixNext(mixer);
        QVERIFY(gliding.front() > 9950);
        QCOMPARE(gliding.back(), qint16(5000));
        for (size_t i = 2; i < gliding.size(); i += 2) {
            QCOMPARE(gliding[i + 1], gliding[i]);
            QVERIFY(gliding[i] <= gliding[i - 2] && gliding[i - 2] - gliding[i] <= 11);
        }
        pushOnce(mixer, id, 10000, true);
        const Mixed after = mixOnce(mixer);
        QCOMPARE(after.first, qint16(5000));
        QVERIFY(after.even);
    }

    void aLoudMixIsLimitedNotClipped_data()
    {
        QTest::addColumn<QList<double>>("amplitudes"); // each stream's tone, of full scale
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("gain"); // each stream's
        QTest::addColumn<bool>("limited");
        QTest::newRow("a full-scale tone at 200 %") << QList<double>{1.0} << 1000.0 << 2.0 << true;
        QTest::newRow("a -3 dBFS tone at 150 %") << QList<double>{0.708} << 1000.0 << 1.5 << true;
        QTest::newRow("two loud streams at 100 %") << QList<double>{0.7, 0.7} << 1000.0 << 1.0 << true;
        // A crest every 25 ms: some blocks hold none.
        QTest::newRow("a low full-scale tone at 200 %") << QList<double>{1.0} << 20.0 << 2.0 << true;
        QTest::newRow("-1.2 dBFS: untouched") << QList<double>{0.87} << 1000.0 << 1.0 << false;
    }

    void aLoudMixIsLimitedNotClipped()
    {
        QFETCH(QList<double>, amplitudes);
        QFETCH(double, hz);
        QFETCH(double, gain);
        QFETCH(bool, limited);
        constexpr int blocks = 50; // whole periods of each tone: 1 kHz, 20 Hz
        PlayoutMixer mixer;
        std::vector<quint64> ids;
        std::vector<std::vector<qint16>> tones;
        std::vector<int> sum(size_t(blocks) * PlayoutMixer::kBlockSamples, 0);
        for (double amplitude : amplitudes) {
            ids.push_back(mixer.addStream());
            mixer.setGain(ids.back(), gain);
            tones.push_back(tone(amplitude, hz, blocks));
            for (size_t i = 0; i < sum.size(); ++i)
                sum[i] += tones.back()[i];
        }
        std::vector<qint16> mix;
        for (int block = 0; block < blocks; ++block) {
            for (size_t s = 0; s < ids.size(); ++s) {
                const qint16 *at = tones[s].data() + size_t(block) * PlayoutMixer::kBlockSamples;
                mixer.push(ids[s], at, kBlock, block > 0, g_nowUs - kBefore);
            }
            const std::vector<qint16> next = mixNext(mixer);
            mix.insert(mix.end(), next.begin(), next.end());
        }
        if (!limited) {
            QVERIFY(std::equal(mix.begin(), mix.end(), sum.begin()));
            return;
        }
        // Period by period from the start: near -1 dBFS, never at full scale
        // (where a run of samples would sit clipped), and a sine still, not
        // a squared-off one. Only the first period of a low tone may be
        // bent: its first block came before its first crest.
        const int period = int(std::lround(PlayoutMixer::kRate / hz));
        for (int at = 0; at + period <= blocks * kBlock; at += period) {
            const Heard heard = hear(mix.data() + size_t(at) * 2, period, hz);
            const QString what = QStringLiteral("%1 ms: peak %2, %3 % not the tone")
                                     .arg(at * 1000 / PlayoutMixer::kRate)
                                     .arg(heard.peak)
                                     .arg(heard.rest * 100, 0, 'f', 2);
            QVERIFY2(heard.peak <= PlayoutMixer::kLimitPeak + 1 && heard.peak > 0.95 * PlayoutMixer::kLimitPeak,
                     qPrintable(what));
            QVERIFY2(heard.rest < (at == 0 ? 0.03 : 0.01), qPrintable(what));
            QVERIFY(heard.sameOnBothChannels);
        }
    }

    void theLimiterLetsGoAfterTheLoudPart()
    {
        PlayoutMixer mixer;
        const quint64 id = mixer.addStream();
        mixer.setGain(id, 2.0);
        const std::vector<qint16> loud = tone(1.0, 1000), softer = tone(0.25, 1000);
        for (int i = 0; i < 30; ++i) {
            pushOnce(mixer, id, loud, i > 0);
            mixOnce(mixer);
        }
        // Then -12 dBFS, at 200 % -6 dBFS: no need to limit. The gain comes
        // back smoothly, over tens of milliseconds, without overshooting.
        const double full = levelOf(softer, 1000) * 2;
        double before = 0;
        for (int i = 1; i <= 60; ++i) {
            pushOnce(mixer, id, softer, true);
            const std::vector<qint16> mix = mixNext(mixer);
            const double heard = levelOf(mix, 1000);
            const QString what = QStringLiteral("%1 ms: %2 dB").arg(i * 10).arg(dbfs(heard) - dbfs(full), 0, 'f', 2);
            QVERIFY2(heard >= before - 1 && heard <= full + 1, qPrintable(what));
            if (i <= 3) // still turned down 30 ms on
                QVERIFY2(dbfs(heard) < dbfs(full) - 1, qPrintable(what));
            if (i >= 30)
                QVERIFY2(std::abs(dbfs(heard) - dbfs(full)) < 0.05, qPrintable(what));
            if (i == 60) { // gone: the plain product again
                for (size_t s = 0; s < mix.size(); ++s)
                    QCOMPARE(mix[s], qint16(softer[s] * 2));
            }
            before = heard;
        }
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
