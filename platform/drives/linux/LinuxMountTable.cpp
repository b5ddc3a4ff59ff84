/*
 * Reads the kernel's text files on mounts and removable devices and turns them into MountEntry
 * records and yes-or-no answers. mounts passes the mountinfo text to parseMountInfo, which splits
 * it into lines and fields and decodes the paths with unescape. Nothing is cached, so each call
 * reads the state anew, and a file that cannot be read ends as an empty list or as false.
 */
#include "platform/drives/linux/LinuxMountTable.h"

#include <QFile>
#include <QList>

#include <dirent.h>

namespace brplatform {

namespace {

// mountinfo writes blank, tab, newline and backslash in paths as \ooo.
QString unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray oct = field.mid(i + 1, 3);
            bool ok = false;
            const int v = oct.toInt(&ok, 8);
            // "\040" is octal for 32, a blank. Values from 256 up do not fit a byte and stay as
            // written.
            if (ok && oct.size() == 3 && v < 256) {
                out.append(char(v));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    // Converted only once all bytes are decoded, since one UTF-8 character may span several of
    // them.
    return QString::fromUtf8(out);
}

QByteArray readSmallFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    // proc and sys files report size 0; read until the end, bounded.
    return f.read(4 * 1024 * 1024);
}

}  // namespace

std::vector<MountEntry> LinuxMountTable::parseMountInfo(const QByteArray& text)
{
    std::vector<MountEntry> out;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super-options
        int sep = -1;
        // The optional fields vary in number, so the "-" is searched for from field 6, the first
        // place it can stand.
        for (int i = 6; i < f.size(); ++i)
            if (f[i] == "-") {
                sep = i;
                break;
            }
        // Six fields, the "-" and three more make 10. This also drops the empty piece after the
        // last newline.
        if (f.size() < 10 || sep < 0 || sep + 2 >= f.size())
            continue;
        const QList<QByteArray> dev = f[2].split(':');
        bool okMajor = false, okMinor = false;
        MountEntry m;
        if (dev.size() != 2)
            continue;
        m.major = dev[0].toUInt(&okMajor);
        m.minor = dev[1].toUInt(&okMinor);
        if (!okMajor || !okMinor)
            continue;
        m.fsRoot = unescape(f[3]);
        m.mountPoint = unescape(f[4]);
        m.fsType = QString::fromUtf8(f[sep + 1]);
        m.source = unescape(f[sep + 2]);
        out.push_back(m);
    }
    return out;
}

std::vector<MountEntry> LinuxMountTable::mounts() const
{
    return parseMountInfo(readSmallFile(QStringLiteral("/proc/self/mountinfo")));
}

bool LinuxMountTable::isRemovable(unsigned major, unsigned minor) const
{
    const QString dev = QStringLiteral("/sys/dev/block/%1:%2").arg(major).arg(minor);
    QByteArray flag = readSmallFile(dev + QStringLiteral("/removable"));
    // A partition has no flag of its own; its disk is the parent folder.
    if (flag.isEmpty())
        flag = readSmallFile(dev + QStringLiteral("/../removable"));
    // The flag is read with its newline, hence trimmed(). When neither file gives one, the device
    // counts as not removable.
    return flag.trimmed() == "1";
}

bool LinuxMountTable::isListable(const QString& folder) const
{
    DIR* d = opendir(QFile::encodeName(folder).constData());
    if (!d)
        return false;
    closedir(d);
    return true;
}

}  // namespace brplatform
