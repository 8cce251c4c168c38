#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

namespace devserver {

// A throw-away certificate authority and a server certificate it signed, for
// running the server locally (Qt cannot make certificates itself).
struct DevTls {
    QByteArray caPem;
    QByteArray certPem;
    QByteArray keyPem; // the server key, PKCS#8 PEM
    QSslCertificate ca;
    QSslCertificate cert;
    QSslKey key;

    // EC P-256 keys; the server certificate names localhost, 127.0.0.1 and ::1
    // plus `extraHosts` (names or IP addresses). Throws std::runtime_error on failure.
    static DevTls generate(const QStringList &extraHosts = {}, int validDays = 825);
};

} // namespace devserver
