#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QRegularExpression>

#include <unistd.h>

// CPU seconds (user + system) another process, or one of its threads, has
// used so far, from /proc; -1 where it cannot be read.
// `name`, when given, gets the process's (or thread's) name.
inline double cpuSecondsOf(const QString &statPath, QString *name = nullptr)
{
    QFile stat(statPath);
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The name may hold spaces and brackets; the fields after it do not.
    const qsizetype nameStart = text.indexOf('(');
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameStart < 0 || nameEnd < nameStart)
        return -1;
    if (name)
        *name = QString::fromUtf8(text.mid(nameStart + 1, nameEnd - nameStart - 1));
    const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
    // utime and stime are the 14th and 15th fields; the state (3rd) comes first here.
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

inline double processCpuSeconds(qint64 pid)
{
    return cpuSecondsOf(QStringLiteral("/proc/%1/stat").arg(pid));
}

// CPU seconds of the process's living threads by name, numbers left out
// ("queue12:src" and "queue3:src" both count as "queue:src"), so that one
// kind of GStreamer thread in every room adds up.
inline QHash<QString, double> threadCpuSeconds(qint64 pid)
{
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    QHash<QString, double> byName;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QString name;
        const double seconds = cpuSecondsOf(tasks.filePath(task + QStringLiteral("/stat")), &name);
        if (seconds >= 0)
            byName[name.remove(digits)] += seconds;
    }
    return byName;
}

// Context switches of all of the process's living threads so far (voluntary
// and not): on these machines each costs more than a voice frame's work.
inline qint64 contextSwitchesOf(qint64 pid)
{
    qint64 count = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:"))
                count += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return count;
}
