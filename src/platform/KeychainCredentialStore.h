#pragma once

#include "CredentialStore.h"

// The credential store on qtkeychain: Windows Credential Manager on Windows,
// the Secret Service (gnome-keyring, KWallet) on Linux, Keychain on macOS.
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("Quillmere"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
};
