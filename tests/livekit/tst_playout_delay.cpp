// The playout delay's rules, step by step in time: a real network cannot be
// made to jitter on cue here, so the sequences are written out.
#include "audio/PlayoutDelay.h"

#include <QTest>

using media::lk::PlayoutDelay;

// One call to update() and the delay it must return. Steps build on each other, so their order and
// the gaps between their times matter.
struct Step {
    qint64 atMs;
    double jitterMs;
    // Packets late since the step before, not a running total: a row below goes from 3 to 1 and
    // still expects a rise.
    quint64 late;
    int expectedMs;
};
Q_DECLARE_METATYPE(QList<Step>)

class TestPlayoutDelay : public QObject {
    Q_OBJECT
private slots:
    void follows_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::newRow("a quiet network stays at the floor")
            << QList<Step>{{0, 0.4, 0, 10}, {1000, 1.5, 0, 10}, {60000, 1.0, 0, 10}};
        QTest::newRow("a little jitter keeps it one step above")
            << QList<Step>{{0, 2.0, 0, 20}, {1000, 3.0, 0, 20}, {60000, 2.5, 0, 20}};
        QTest::newRow("jitter raises the delay at once")
            << QList<Step>{{0, 0.5, 0, 10}, {1000, 12.0, 0, 50}, {2000, 25.0, 0, 80}};
        // Each step with late packets adds 20 ms, whether 3 were late or 1; none late leaves the
        // delay as it is.
        QTest::newRow("late packets raise it even while the jitter looks small")
            << QList<Step>{{0, 1.0, 0, 10}, {1000, 1.0, 3, 30}, {2000, 1.0, 1, 50}, {3000, 1.0, 0, 50}};
        QTest::newRow("it never goes above the ceiling")
            << QList<Step>{{0, 500.0, 0, 300}, {1000, 5.0, 9, 300}};
        // Each further drop needs three more calm seconds and halves what is above the floor,
        // rounded down to tens: 100 to 55, so 50, then 30, 20 and 10.
        QTest::newRow("once calm it steps back down to the floor")
            << QList<Step>{{0, 30.0, 0, 100},
                           {1000, 1.0, 0, 100}, // calm from here
                           {3999, 1.0, 0, 100}, // not yet three seconds
                           {4000, 1.0, 0, 50},  // half of the 90 ms above the floor
                           {7000, 1.0, 0, 30},
                           {10000, 1.0, 0, 20},
                           {13000, 1.0, 0, 10},
                           {16000, 1.0, 0, 10}};
        // The jitter at 3500 restarts the calm, which then counts from 4100: 6000 is too early,
        // 7100 is just enough.
        QTest::newRow("renewed jitter interrupts the way down")
            << QList<Step>{{0, 30.0, 0, 100}, {1000, 1.0, 0, 100}, {3500, 30.0, 0, 100}, {4100, 1.0, 0, 100},
                           {6000, 1.0, 0, 100}, {7100, 1.0, 0, 50}};
    }
    void follows()
    {
        QFETCH(QList<Step>, steps);
        // One object for the whole row, as each result depends on the steps before.
        PlayoutDelay delay;
        QCOMPARE(delay.delayMs(), 10);
        for (const Step &step : steps) {
            const int got = delay.update(step.jitterMs, step.late, step.atMs);
            if (got != step.expectedMs)
                QFAIL(qPrintable(QStringLiteral("at %1 ms: %2 ms, expected %3 ms").arg(step.atMs).arg(got).arg(step.expectedMs)));
            QCOMPARE(delay.delayMs(), got);
        }
    }
};

QTEST_GUILESS_MAIN(TestPlayoutDelay)
#include "tst_playout_delay.moc"
