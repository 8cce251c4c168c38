#pragma once

#include <QSslCertificate>
#include <QSslKey>

// A certificate authority and a "localhost" server certificate it signed,
// made fresh for a test run. Tests trust `ca` explicitly; verification stays
// on everywhere.
struct TestTls {
    QSslCertificate ca;
    QSslCertificate cert;
    QSslKey key;

    static TestTls make();
};
