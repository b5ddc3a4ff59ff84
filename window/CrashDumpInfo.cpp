/*
 * Finds two numbers in a minidump by seeking to little-endian words instead of loading the file.
 * The header leads to a directory of streams, each directory entry leads to a stream, and the
 * signal and process id are read from two of those. Turning a signal number into text is a
 * separate step that needs no dump.
 */
#include "window/CrashDumpInfo.h"

#include <QFile>
#include <QtEndian>

#include <cstring>
#include <string.h>

namespace {

constexpr quint32 kSignature = 0x504D444Du;  // "MDMP"
constexpr quint32 kExceptionStream = 6;
constexpr quint32 kMiscInfoStream = 15;
constexpr quint32 kMaxStreams = 64;

// A failed seek or short read gives false and leaves value as it was.
bool readU32(QFile& file, qint64 at, quint32* value)
{
    uchar bytes[4];
    if (!file.seek(at) || file.read(reinterpret_cast<char*>(bytes), 4) != 4)
        return false;
    *value = qFromLittleEndian<quint32>(bytes);
    return true;
}

}  // namespace

bool readCrashDumpInfo(const QString& path, CrashDumpInfo* info)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    quint32 signature = 0, streams = 0, directory = 0;
    // The count is bounded before the loop, so a damaged header cannot cause a long walk.
    if (!readU32(file, 0, &signature) || signature != kSignature || !readU32(file, 8, &streams) ||
        !readU32(file, 12, &directory) || streams > kMaxStreams)
        return false;
    bool haveSignal = false, havePid = false;
    for (quint32 i = 0; i < streams; ++i) {
        quint32 type = 0, rva = 0;
        // With directory 32, entry 1 starts at 44 and its rva is read at 52; the 64-bit sum cannot
        // wrap.
        const qint64 entry = qint64(directory) + 12 * qint64(i);
        if (!readU32(file, entry, &type) || !readU32(file, entry + 8, &rva))
            return false;
        quint32 value = 0;
        // The exception record's code, after the thread id and its padding;
        // the process id after the misc record's size and flags.
        if (type == kExceptionStream && readU32(file, qint64(rva) + 8, &value)) {
            info->signal = int(value);
            haveSignal = true;
        } else if (type == kMiscInfoStream && readU32(file, qint64(rva) + 8, &value)) {
            info->processId = value;
            havePid = true;
        }
    }
    // On false, info may already hold one of the two values.
    return haveSignal && havePid;
}

QString signalText(int signal)
{
    const char* abbrev = sigabbrev_np(signal);
    const char* description = strsignal(signal);
    const QString name = abbrev ? QStringLiteral("SIG%1").arg(QString::fromLatin1(abbrev))
                                : QStringLiteral("signal %1").arg(signal);
    return description ? QStringLiteral("%1 (%2)").arg(name, QString::fromLocal8Bit(description)) : name;
}
