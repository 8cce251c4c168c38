// A state file the program cannot read is set aside, the user is told, and
// nothing else is lost.
#include "FakeCredentialStore.h"

#include "ui/QuillmereState.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestDeviceStateNotice : public QObject {
    Q_OBJECT

private slots:
    void unreadableFileIsToldOnce_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("told");
        // The JSON breaks off after a key, as a half-written file would, so parsing it fails.
        QTest::newRow("not JSON") << QByteArray("{\"version\": 1, \"voice\": ") << true;
        QTest::newRow("a newer version") << QByteArray("{\"version\": 99}") << true;
        // A bare version number is enough to be readable, so this row guards against a notice
        // shown for a good file.
        QTest::newRow("ours") << QByteArray("{\"version\": 1}") << false;
    }

    void unreadableFileIsToldOnce()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, told);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        // Closing flushes the bytes to disk, so whoever opens the path next sees the whole
        // content.
        file.close();

        QuillmereState::DeviceParts parts;
        parts.stateFile = path;
        QuillmereState state(std::make_unique<FakeCredentialStore>(), {}, nullptr, std::move(parts));
        // The spy has to be in place before start and the event loop pass, since a signal emitted
        // earlier would go uncounted.
        QSignalSpy notices(&state, &QuillmereState::notice);
        state.start();
        QCOMPARE(notices.count(), 0); // not before the window can show it
        // One pass of the event loop delivers the notice that start left pending.
        QCoreApplication::processEvents();
        QCOMPARE(notices.count(), told ? 1 : 0);
        if (told)
            QCOMPARE(notices.first().first().toString(), QuillmereState::stateSetAsideText());
    }
};

QTEST_MAIN(TestDeviceStateNotice)
#include "tst_devicestatenotice.moc"
