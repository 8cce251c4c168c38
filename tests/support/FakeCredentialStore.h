/*
 * Keeps credentials in a public map that a test can seed and inspect directly, and lets each flag
 * make its own operation throw before the map is touched, so a failed write or removal leaves the
 * entries as they were.
 */
#pragma once

#include "api/Failures.h"
#include "platform/CredentialStore.h"

#include <QMap>

// In-memory credential store for tests, with switchable failures.
class FakeCredentialStore : public CredentialStore {
public:
    QMap<QString, QString> entries;
    bool failReads = false;
    bool failWrites = false;
    bool failRemoves = false;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // The co_return below makes this a coroutine, so the exception does not leave the call
        // itself but reaches the caller when it awaits the task.
        if (failReads)
            throw StateError(QStringLiteral("Не вдалося прочитати дані зі сховища облікових даних."));
        if (!entries.contains(key))
            co_return std::nullopt;
        co_return entries.value(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        if (failWrites)
            throw StateError(QStringLiteral("Не вдалося зберегти дані у сховищі облікових даних."));
        entries.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        if (failRemoves)
            throw StateError(QStringLiteral("Не вдалося видалити дані зі сховища облікових даних."));
        entries.remove(key);
        co_return;
    }
};
