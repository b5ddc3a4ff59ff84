/*
 * Turns either a text of letters and folders or the mount table into a list of drives, then finds
 * the drive that holds a path or has a letter. resolve picks one source and hands it to parseSpec
 * or automatic, each of which reads the mount table once, so that its drives are described from
 * one state of it. rootHoldsPath is the shared test of containment for the mount lookup, the bind
 * duplicate check and driveOf. The pointers from driveOf and drive lead into the list itself and
 * must not outlive it.
 */
#include "platform/drives/DriveList.h"

#include <QDebug>
#include <QDir>
#include <QSet>
#include <QStringList>
#include <algorithm>

namespace brplatform {

namespace {

// File systems that hold users' files on a local disk. Pseudo, RAM, network
// and image file systems (proc, tmpfs, nfs, squashfs, overlay ...) are left
// out: their files are not the user's documents or vanish at reboot.
const char* const kLocalFsTypes[] = {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs",
                                     "vfat", "exfat", "ntfs", "ntfs3", "fuseblk"};

bool isLocalFsType(const QString& type)
{
    for (const char* t : kLocalFsTypes)
        if (type == QLatin1String(t))
            return true;
    return false;
}

// Brings spellings such as "/data/" and "/data" to one text, which the check for repeated roots
// needs.
QString cleanRoot(const QString& path) { return QDir::cleanPath(path); }

// The mount that holds the folder: the longest mount point above it, and of
// several mounts on that point the last one, which hides the others.
const MountEntry* mountHolding(const std::vector<MountEntry>& mounts, const QString& folder)
{
    const MountEntry* best = nullptr;
    for (const MountEntry& m : mounts) {
        if (!rootHoldsPath(m.mountPoint, folder))
            continue;
        // With mounts on "/", "/mnt" and "/mnt" again, the folder "/mnt/x" gets the third: its
        // size 4 >= 4 replaces the second. This relies on the table listing later mounts later.
        if (!best || m.mountPoint.size() >= best->mountPoint.size())
            best = &m;
    }
    return best;
}

DriveInfo describe(QChar letter, const QString& root, const std::vector<MountEntry>& mounts,
                   const IMountTable& table)
{
    DriveInfo d;
    d.letter = letter;
    d.root = root;
    d.readable = table.isListable(root);
    // Stands when no mount holds the root; device and type then stay empty.
    d.fixed = true;
    if (const MountEntry* m = mountHolding(mounts, root)) {
        d.device = m->source;
        d.fsType = m->fsType;
        d.fixed = !table.isRemovable(m->major, m->minor);
    }
    return d;
}

}  // namespace

bool rootHoldsPath(const QString& root, const QString& path)
{
    if (root.isEmpty() || !path.startsWith(root))
        return false;
    // A root ending in "/" already stops at a component boundary. Equal sizes must also leave
    // here, since at(root.size()) below would read past the end of path.
    if (path.size() == root.size() || root.endsWith(QLatin1Char('/')))
        return true;
    return path.at(root.size()) == QLatin1Char('/');
}

std::vector<DriveInfo> DriveList::parseSpec(const QString& spec, const IMountTable& table)
{
    std::vector<DriveInfo> out;
    const std::vector<MountEntry> mounts = table.mounts();
    QSet<QChar> letters;
    QSet<QString> roots;
    for (const QString& item : spec.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int eq = item.indexOf(QLatin1Char('='));
        // Without an '=' eq is -1 and left() returns the whole item; the eq < 0 test below rejects
        // it.
        const QString name = item.left(eq).trimmed().toUpper();
        const QString path = eq < 0 ? QString() : item.mid(eq + 1).trimmed();
        if (eq < 0 || name.size() != 1 || name.at(0) < QLatin1Char('A') ||
            name.at(0) > QLatin1Char('Z') || !path.startsWith(QLatin1Char('/'))) {
            qWarning() << "Drive list: ignoring" << item << "(expected a letter, '=' and an absolute folder)";
            continue;
        }
        const QChar letter = name.at(0);
        const QString root = cleanRoot(path);
        // The first entry wins: in "C=/data;D=/data/" both roots clean to "/data", so D is
        // dropped.
        if (letters.contains(letter) || roots.contains(root)) {
            qWarning() << "Drive list: ignoring repeated" << item;
            continue;
        }
        letters.insert(letter);
        roots.insert(root);
        out.push_back(describe(letter, root, mounts, table));
    }
    return out;
}

std::vector<DriveInfo> DriveList::automatic(const IMountTable& table)
{
    const std::vector<MountEntry> mounts = table.mounts();
    // Points into mounts, which must stay unchanged until the drives are built.
    std::vector<const MountEntry*> kept;
    for (const MountEntry& m : mounts) {
        if (!isLocalFsType(m.fsType) || !m.source.startsWith(QLatin1String("/dev/")) ||
            !m.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        // A bind mount shows a folder of a file system that is already listed
        // (same device, its root inside the other's): the same files twice.
        // Subvolumes of one btrfs device have roots side by side and stay.
        bool duplicate = false;
        for (const MountEntry* k : kept)
            if (k->major == m.major && k->minor == m.minor && rootHoldsPath(k->fsRoot, m.fsRoot)) {
                duplicate = true;
                break;
            }
        if (!duplicate)
            kept.push_back(&m);
    }
    // The mount on "/" sorts first so that it gets C; mounts that share a mount point keep their
    // table order.
    std::stable_sort(kept.begin(), kept.end(), [](const MountEntry* a, const MountEntry* b) {
        const bool aRoot = a->mountPoint == QLatin1String("/");
        const bool bRoot = b->mountPoint == QLatin1String("/");
        if (aRoot != bRoot)
            return aRoot;
        return a->mountPoint < b->mountPoint;
    });
    std::vector<DriveInfo> out;
    char letter = 'C';
    for (const MountEntry* m : kept) {
        // C to Z gives 24 letters; file systems after the 24th in sorted order are left out.
        if (letter > 'Z')
            break;
        DriveInfo d;
        d.letter = QLatin1Char(letter++);
        d.root = cleanRoot(m->mountPoint);
        d.device = m->source;
        d.fsType = m->fsType;
        d.readable = table.isListable(d.root);
        d.fixed = !table.isRemovable(m->major, m->minor);
        out.push_back(d);
    }
    return out;
}

QString DriveList::formatSpec(const std::vector<DriveInfo>& drives)
{
    QStringList parts;
    for (const DriveInfo& d : drives)
        parts << QString(d.letter) + QLatin1Char('=') + d.root;
    return parts.join(QLatin1Char(';'));
}

DriveList DriveList::resolve(const QString& envSpec, const QString& savedSpec,
                             const IMountTable& mounts)
{
    DriveList list;
    // A text that is not blank settles the source even when parseSpec skips all its entries: the
    // list is then empty and the next source is not tried.
    if (!envSpec.trimmed().isEmpty()) {
        list.drives_ = parseSpec(envSpec, mounts);
        list.source_ = DriveSource::Environment;
    } else if (!savedSpec.trimmed().isEmpty()) {
        list.drives_ = parseSpec(savedSpec, mounts);
        list.source_ = DriveSource::Saved;
    } else {
        list.drives_ = automatic(mounts);
        list.source_ = DriveSource::Automatic;
    }
    return list;
}

const DriveInfo* DriveList::driveOf(const QString& path) const
{
    const DriveInfo* best = nullptr;
    // Roots may be nested: with "/" and "/mnt/data", the path "/mnt/data/x" lies in both and goes
    // to the longer one.
    for (const DriveInfo& d : drives_)
        if (rootHoldsPath(d.root, path) && (!best || d.root.size() > best->root.size()))
            best = &d;
    return best;
}

const DriveInfo* DriveList::drive(QChar letter) const
{
    for (const DriveInfo& d : drives_)
        if (d.letter == letter)
            return &d;
    return nullptr;
}

}  // namespace brplatform
