/*
 * Runs the server program as a child for as long as the object lives. The constructor writes the
 * certificate and key to files, since the program is given their paths, and returns only once a
 * valid address has been read from the child's output. The folder is declared before the process,
 * so it is removed after the process is gone.
 */
#include "DevServerProcess.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <stdexcept>

namespace {

void writePem(const QString &path, const QByteArray &pem)
{
    QFile file(path);
    // A short write counts as a failure too. The file closes on return, so the child finds it
    // complete.
    if (!file.open(QIODevice::WriteOnly) || file.write(pem) != pem.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

DevServerProcess::DevServerProcess(const QString &program, const TestTls &tls, const QString &liveKitUrl,
                                   const QString &apiKey, const QString &apiSecret)
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder for the development server's certificate");
    const QString cert = m_dir.filePath(QStringLiteral("server.pem"));
    const QString key = m_dir.filePath(QStringLiteral("server.key"));
    writePem(cert, tls.cert.toPem());
    writePem(key, tls.key.toPem());
    // Its warnings show with ours; its standard output says where it listens.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system pick a free port, which is why the address has to be read back.
    m_process.start(program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--cert"), cert,
                              QStringLiteral("--key"), key, QStringLiteral("--livekit-url"), liveKitUrl,
                              QStringLiteral("--livekit-key"), apiKey, QStringLiteral("--livekit-secret"), apiSecret});
    if (!m_process.waitForStarted(10000))
        throw std::runtime_error("the development server did not start: " + m_process.errorString().toStdString());
    static const QRegularExpression listening(QStringLiteral("^Quillmere development server: (https://\\S+)"));
    const bool said = QTest::qWaitFor(
        [&] {
            // Takes whole lines only; a half-written one waits for a later round.
            while (m_process.canReadLine()) {
                const auto match = listening.match(QString::fromUtf8(m_process.readLine()));
                if (match.hasMatch())
                    m_baseUrl = QUrl(match.captured(1));
            }
            // A child that exits also ends the wait, sparing the full 30 seconds, so the address
            // is checked again below.
            return m_baseUrl.isValid() || m_process.state() != QProcess::Running;
        },
        30000);
    if (!said || !m_baseUrl.isValid())
        throw std::runtime_error("the development server did not say where it listens");
}

DevServerProcess::~DevServerProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks first and kills only after ten seconds without an exit.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
