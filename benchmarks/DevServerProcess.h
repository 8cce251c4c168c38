#pragma once

// The development server as a process of its own (as scripts/run.sh starts
// it), so that what its radio player costs can be read from outside.

#include "TestTls.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

class DevServerProcess {
public:
    // Starts `program` with the test certificate and the LiveKit server's
    // settings, and waits until it says where it listens. Throws
    // std::runtime_error if it does not come up.
    DevServerProcess(const QString &program, const TestTls &tls, const QString &liveKitUrl, const QString &apiKey,
                     const QString &apiSecret);
    ~DevServerProcess();

    QUrl baseUrl() const { return m_baseUrl; }
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QUrl m_baseUrl;
};
