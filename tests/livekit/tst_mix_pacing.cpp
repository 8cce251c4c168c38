// When the output's blocks are mixed, against a modelled device: it drains
// steadily and takes a block once it has room for all of it, as PulseAudio's
// and WASAPI's sinks do. How late the mixing thread wakes is what a real
// machine cannot be made to do on cue, so it is a column here.
#include "audio/MixPacing.h"

#include <QTest>

#include <algorithm>

using media::lk::MixPacing;

namespace {

constexpr qint64 ms = 1'000'000;

struct Run {
    qint64 mostWaitNs = 0;       // a mixed block inside the write, after the first second
    qint64 lowestReserveNs = -1; // what the device held when a block came, after the first second
    bool stillWaits = true;
};

// `lateNs`: how much later than asked the thread wakes.
Run play(qint64 lateNs, qint64 seconds)
{
    constexpr qint64 deviceNs = 30 * ms; // the device's buffer
    MixPacing pacing;
    Run run;
    qint64 now = 0;
    qint64 written = 0; // ns of sound written; the device plays from time 0
    while (now < seconds * 1000 * ms) {
        qint64 mixAt = now;
        if (const std::optional<qint64> at = pacing.mixAt(now))
            mixAt = std::max(now, *at + lateNs);
        pacing.mixing(mixAt);
        const qint64 room = written - (deviceNs - MixPacing::kBlockNs); // when it holds a block less than full
        const qint64 write = std::max(mixAt, room);
        if (write >= 1000 * ms) {
            run.mostWaitNs = std::max(run.mostWaitNs, write - mixAt);
            const qint64 reserve = written - write;
            run.lowestReserveNs = run.lowestReserveNs < 0 ? reserve : std::min(run.lowestReserveNs, reserve);
        }
        written += MixPacing::kBlockNs;
        now = write;
    }
    run.stillWaits = pacing.waits();
    return run;
}

} // namespace

class TestMixPacing : public QObject {
    Q_OBJECT
private slots:
    void blocksAreMixedJustBeforeTheDeviceTakesThem_data()
    {
        QTest::addColumn<qint64>("lateNs");
        QTest::newRow("waking on time") << qint64(0);
        QTest::newRow("waking 1 ms late") << 1 * ms;
        QTest::newRow("waking 2 ms late") << 2 * ms;
    }
    void blocksAreMixedJustBeforeTheDeviceTakesThem()
    {
        QFETCH(qint64, lateNs);
        const Run run = play(lateNs, 60);
        // Mixed at once, each block would wait a whole block inside the write.
        QVERIFY2(run.mostWaitNs <= MixPacing::kEarlyNs - lateNs,
                 qPrintable(QStringLiteral("a block waited %1 ms").arg(double(run.mostWaitNs) / ms)));
        // And the device still gets each block while it holds two.
        QCOMPARE(run.lowestReserveNs, 20 * ms);
        QVERIFY(run.stillWaits);
    }

    void wakingTooLateGivesUpWaitingAndTheDeviceKeepsItsReserve()
    {
        // Windows' default timer tick is 15.6 ms: a 7 ms wait takes that long.
        const Run run = play(9 * ms, 60);
        QVERIFY(!run.stillWaits);
        const Run early = play(9 * ms, 2);
        QVERIFY2(!early.stillWaits, "gave up only after two seconds");
        // Mixed at once again, as before the pacing.
        QCOMPARE(run.lowestReserveNs, 20 * ms);
        QCOMPARE(run.mostWaitNs, MixPacing::kBlockNs);
    }

    void aDeviceWithRoomGetsBlocksAtOnce()
    {
        // From an empty device the first blocks go without a wait until it
        // is full; a write that waited longer than a block (a stalled
        // device) says nothing of the next room either.
        MixPacing pacing;
        QVERIFY(!pacing.mixAt(0));
        pacing.mixing(0);
        QVERIFY(!pacing.mixAt(100'000)); // written at once: more room
        pacing.mixing(100'000);
        QVERIFY(!pacing.mixAt(100'000 + 50 * ms)); // stalled
        pacing.mixing(100'000 + 50 * ms);
        const std::optional<qint64> at = pacing.mixAt(100'000 + 58 * ms); // waited 8 ms: full
        QVERIFY(at);
        QCOMPARE(*at, 100'000 + 58 * ms + MixPacing::kBlockNs - MixPacing::kEarlyNs);
    }
};

QTEST_GUILESS_MAIN(TestMixPacing)
#include "tst_mix_pacing.moc"
