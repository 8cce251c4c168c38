#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

// A memory figure of this process in MiB from /proc/self/status ("VmRSS",
// or its parts "RssAnon", "RssFile", "RssShmem"), or -1 where it cannot be
// read.
inline double statusMiB(const QByteArray &field)
{
#ifdef Q_OS_LINUX
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith(field + ':'))
                return line.mid(field.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
#endif
    return -1;
}

// Resident memory of this process in MiB, or -1 where it cannot be read.
inline double residentMiB()
{
    return statusMiB("VmRSS");
}
