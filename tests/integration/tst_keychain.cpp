/*
 * Walks one entry through remove, read, write, overwrite and remove, each step relying on the
 * state the one before it left. The first and last removes keep the test's entry from carrying
 * over between runs.
 */
#include "api/Failures.h"
#include "platform/KeychainCredentialStore.h"

#include "TaskRunner.h"

#include <QtTest>

// The real credential store against gnome-keyring's Secret Service.
class TestKeychain : public QObject {
    Q_OBJECT

private slots:
    void storesReadsAndDeletes()
    {
        KeychainCredentialStore store(QStringLiteral("QuillmereTest"));
        const QString key = QStringLiteral("session");
        QVERIFY(!runTask(store.remove(key))); // nothing there yet: still fine

        auto missing = runTask(store.read(key));
        QVERIFY(missing.ok());
        // A missing key is a successful read holding an empty optional, not a failure.
        QVERIFY(!missing.value->has_value());

        // Cyrillic and an emoji beyond 16 bits show that the text survives encoding both ways.
        const QString value = QStringLiteral("{\"server\":\"https://чат.приклад\",\"token\":\"t😀\"}");
        QVERIFY(!runTask(store.write(key, value)));
        auto stored = runTask(store.read(key));
        QVERIFY(stored.ok());
        QCOMPARE(stored.value->value(), value);

        QVERIFY(!runTask(store.write(key, QStringLiteral("second"))));
        QCOMPARE(runTask(store.read(key)).value->value(), QStringLiteral("second"));

        // Another service name is another store.
        KeychainCredentialStore other(QStringLiteral("QuillmereOther"));
        QVERIFY(!runTask(other.read(key)).value->has_value());

        QVERIFY(!runTask(store.remove(key)));
        QVERIFY(!runTask(store.read(key)).value->has_value());
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
