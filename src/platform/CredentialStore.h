#pragma once

#include <QString>
#include <QCoroTask>

#include <optional>

// The operating system's protected store of texts by key. Failures throw
// StateError with a ready Ukrainian sentence.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored text, or nothing when the key has no entry.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Deleting a key that has no entry succeeds.
    virtual QCoro::Task<> remove(QString key) = 0;
};
