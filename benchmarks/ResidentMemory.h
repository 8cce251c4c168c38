#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

// Resident memory of this process in MiB, or -1 where it cannot be read.
inline double residentMiB()
{
#ifdef Q_OS_LINUX
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
#endif
    return -1;
}
