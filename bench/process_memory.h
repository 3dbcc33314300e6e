#pragma once

// Resident memory as Linux reports it, for the benchmarks' memory figures.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace ProcessMemory {

// A size field of /proc/<pid>/status in KiB ("VmHWM:" the peak, "VmRSS:" now); -1
// when it cannot be read.
inline long statusKiB(const QByteArray &field, const QString &pid = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).simplified().split(' ').first().toLong();
    }
    return -1;
}

// A field of /proc/self/smaps_rollup in KiB ("Pss:", "Rss:"); -1 when it cannot be read.
inline long rollupKiB(const QByteArray &field)
{
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).simplified().split(' ').first().toLong();
    }
    return -1;
}

// This process's proportional share of the memory it maps (its own pages whole, shared
// ones divided among the processes that map them).
inline long pssKiB() { return rollupKiB("Pss:"); }

inline long peakKiB() { return statusKiB("VmHWM:"); }
inline long residentKiB() { return statusKiB("VmRSS:"); }

// Starts this process's peak again from its resident size now.
inline void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace ProcessMemory
