/*
 * Cuts off a network namespace by running the nft command: one table holds an output chain that
 * drops by default, so deleting that table ends the whole cut. Making and removing a cut both
 * depend on the same environment variable, and destruction removes the table too.
 */
#include "NetworkCut.h"

#include <QProcess>
#include <QStringList>

#include <stdexcept>

namespace rig {

namespace {

constexpr auto kTable = "quillmere_cut";

// nft's exit status and what it said.
std::pair<int, QString> nft(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("nft"), arguments);
    // False both when nft cannot be started and when it is still running after 10 seconds; either
    // way the caller sees a non-zero status.
    if (!process.waitForFinished(10000))
        return {-1, QStringLiteral("nft did not run: ") + process.errorString()};
    return {process.exitCode(), QString::fromLocal8Bit(process.readAll())};
}

} // namespace

NetworkCut::~NetworkCut()
{
    stop();
}

void NetworkCut::start(quint16 keptTcpPort)
{
    // isolated.sh sets this; outside its namespace a cut would take the
    // machine's network down.
    if (qEnvironmentVariableIsEmpty("QUILLMERE_MEDIA_IP"))
        throw std::runtime_error("a network cut needs the namespace of tests/livekit/isolated.sh");
    QList<QStringList> commands{
        {"add", "table", "inet", kTable},
        {"add", "chain", "inet", kTable, "out", "{ type filter hook output priority 0; policy drop; }"}};
    // The chain sees only outgoing packets, so a connection over loopback needs both rules: the
    // client's packets carry the port as destination, the server's answers as source.
    if (keptTcpPort) {
        const QString port = QString::number(keptTcpPort);
        commands.append({"add", "rule", "inet", kTable, "out", "tcp", "dport", port, "accept"});
        commands.append({"add", "rule", "inet", kTable, "out", "tcp", "sport", port, "accept"});
    }
    for (const QStringList &arguments : std::as_const(commands)) {
        const auto [status, output] = nft(arguments);
        if (status != 0) {
            // The table may already be dropping packets when a later command fails, so it goes
            // before the exception leaves.
            undo();
            throw std::runtime_error(("nft " + arguments.join(' ') + " failed: " + output).toStdString());
        }
    }
}

void NetworkCut::stop()
{
    undo();
}

void NetworkCut::undo()
{
    if (qEnvironmentVariableIsEmpty("QUILLMERE_MEDIA_IP"))
        return;
    // Fails harmlessly when there is no cut.
    nft({"delete", "table", "inet", kTable});
}

} // namespace rig
