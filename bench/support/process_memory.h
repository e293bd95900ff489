#pragma once

#include <QByteArray>
#include <QFile>

// The process's memory in kB as /proc tells it: a field of /proc/self/status such as "VmRSS:"
// (resident now) or "VmHWM:" (its peak); -1 when it can't be read.
inline long ProcessMemoryKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}
