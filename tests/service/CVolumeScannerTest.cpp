/*
 * Checks the two ways a drive is listed, a walk through its folders and a direct read of an NTFS
 * image, and holds them against each other. driveAt() describes a drive, CVolumeScanner chooses
 * the way from it, and the collectors gather what the scan reports through its callback. The NTFS
 * tests give an image file as the device and an empty folder as the root, so paths found in the
 * image come out below that root. The last part feeds hand-built file records and change-journal
 * records straight to the parsers, without any volume.
 */
#include "service/CVolumeScanner.h"

#include "platform/volume/NtfsVolume.h"
#include "service/ScanRules.h"
#include "store/Utilities.h"
#include "tests/service/TreeBuilder.h"
#include "tests/support/NtfsFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QMutex>
#include <cstring>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

using brtest::q;

namespace {

// Keeps one entry for each path, so a path reported twice shows once; tests that must notice
// repeats use PairCollector. The lock covers onFileFound only, and the tests read the map directly
// once the scan has returned.
class Collector final : public IFileSearchCallback {
public:
    void onFileFound(const FoundFile& f) override
    {
        QMutexLocker lock(&mutex);
        files[f.path] = f;
    }
    bool isStopped() override { return false; }
    QMutex mutex;
    QMap<QString, FoundFile> files;  // by path
};

// Cuts the root off each path, so that lists taken below different roots can be compared. The
// order is that of the full paths, because it comes from the map.
QStringList scanPaths(CVolumeScanner& s, const QString& ext, const QString& root)
{
    Collector c;
    s.scan(ext, &c);
    QStringList out;
    for (const FoundFile& f : c.files)
        out.append(f.path.mid(root.size()));
    return out;
}

// Without a device and with the default type the scanner walks the folders. The NTFS tests pass an
// image path and "ntfs" to get the other way.
ScanDrive driveAt(const std::string& root, const std::string& device = std::string(),
                  const char* fs = "ext4")
{
    ScanDrive d;
    d.letter = QLatin1Char('C');
    d.root = q(root);
    d.device = q(device);
    d.fsType = QLatin1String(fs);
    d.readable = true;
    return d;
}

TEST(DirectoryPass, ReportsOnlyRegularFilesOfTheExtensionWithinTheSizeBounds)
{
    brtest::TempDir t;
    const std::string r = t.path();
    // Five bytes is the smallest size reported; the four bytes of four.pdf fall just below it.
    ASSERT_TRUE(brtest::writeFile(r + "/A.PDF", "12345"));                 // capitals match
    ASSERT_TRUE(brtest::writeFile(r + "/~$y.pdf", "123456"));              // the walk keeps "~"
    ASSERT_TRUE(brtest::writeFile(r + "/deep/er/n.pdf", "123456"));
    ASSERT_TRUE(brtest::writeFile(r + "/four.pdf", "1234"));               // too small
    // 52428800 bytes is the largest size reported, and big.pdf with one byte more is refused.
    ASSERT_TRUE(brtest::writeSized(r + "/limit.pdf", 52428800));
    ASSERT_TRUE(brtest::writeSized(r + "/big.pdf", 52428801));
    // The low 32 bits of this size are just 100, so a size cut to 32 bits would look like a small
    // file and be reported.
    ASSERT_TRUE(brtest::writeSized(r + "/huge.pdf", 4294967396ll));        // 4 GiB + 100
    ASSERT_TRUE(brtest::writeFile(r + "/.d.pdf", "123456"));               // hidden
    ASSERT_TRUE(brtest::writeFile(r + "/.hid/c.pdf", "123456"));
    ASSERT_TRUE(brtest::writeFile(r + "/x.pdf/inside.txt", "123456"));     // folder named like a file
    ASSERT_TRUE(brtest::writeFile(r + "/other/o.pdf", "123456"));          // another drive's root
    ASSERT_TRUE(brtest::writeFile(r + "/target/t.pdf", "123456"));
    // Neither link may be followed: l.pdf would report A.PDF again under a second name, and
    // linkdir would report t.pdf a second time.
    ASSERT_EQ(symlink((r + "/A.PDF").c_str(), (r + "/l.pdf").c_str()), 0);
    ASSERT_EQ(symlink((r + "/target").c_str(), (r + "/linkdir").c_str()), 0);
    // A pipe has a matching name but is no regular file, and opening one for reading can block
    // until a writer comes.
    ASSERT_EQ(mkfifo((r + "/p.pdf").c_str(), 0644), 0);

    // The list of roots holds the drive's own root too. That one must not stop the walk, while
    // /other below it is left out.
    CVolumeScanner s(driveAt(r), {q(r), q(r + "/other")});
    EXPECT_FALSE(s.ntfs());
    QStringList got = scanPaths(s, QStringLiteral(".pdf"), q(r));
    got.sort();
    EXPECT_EQ(got, QStringList({"/A.PDF", "/deep/er/n.pdf", "/limit.pdf", "/target/t.pdf", "/~$y.pdf"}));
}

// Every (path, extension) pair a walk per extension reports, in one list.
class PairCollector final : public IFileSearchCallback {
public:
    // The answer to isStopped() is fixed from the start, so a stopped collector refuses the scan
    // at its first question.
    explicit PairCollector(bool stopped = false) : stopped_(stopped) {}
    void onFileFound(const FoundFile& f) override
    {
        QMutexLocker lock(&mutex);
        // A list and not a map, so a pair reported twice stays visible when the sorted lists are
        // compared.
        pairs.append(f.path + QLatin1Char('|') + f.ext);
    }
    bool isStopped() override { return stopped_; }
    QStringList sorted()
    {
        QMutexLocker lock(&mutex);
        QStringList out = pairs;
        out.sort();
        return out;
    }
    QMutex mutex;
    QStringList pairs;

private:
    bool stopped_;
};

// One walk for all extensions reports exactly what one walk per extension
// did: a name is reported once for each extension it ends with, in the
// extension's own letter case, whatever the case of the name.
TEST(DirectoryPass, OneWalkForAllExtensionsReportsWhatAWalkPerExtensionDid)
{
    brtest::TempDir t;
    const std::string r = t.path();
    for (const char* name : {"/a.txt", "/B.PDF", "/sub/c.tar.gz", "/sub/d.gz", "/sub/deeper/e.txt",
                             "/f.doc", "/g.docx", "/h.txtx", "/caf\xc3\xa9.p\xc3\xa4"})
        ASSERT_TRUE(brtest::writeFile(r + name, "123456"));
    // The last extension has a capital letter outside ASCII while the file name has the small one,
    // so matching must fold case beyond A to Z.
    const QStringList exts = {".txt", ".pdf", ".gz", ".tar.gz", ".doc", QString::fromUtf8(".P\xc3\x84")};
    CVolumeScanner s(driveAt(r));
    PairCollector each;
    // All six walks add to the same collector, which gives the list that the single walk below has
    // to equal.
    for (const QString& ext : exts)
        s.scan(ext, &each);
    PairCollector all;
    EXPECT_TRUE(s.scanAll(exts, &all));
    EXPECT_EQ(all.sorted(), each.sorted());
    // The eight are a.txt, B.PDF, c.tar.gz for .gz and for .tar.gz, d.gz, e.txt, f.doc and the
    // name with the accents.
    EXPECT_EQ(all.sorted().size(), 8);  // c.tar.gz twice, g.docx and h.txtx never
}

// Only a pass that listed the whole drive says so: a stop, or a root that
// cannot be read, leaves it incomplete (and so nothing is swept).
TEST(DirectoryPass, SaysWhetherItListedTheWholeDrive)
{
    brtest::TempDir t;
    const std::string r = t.path();
    ASSERT_TRUE(brtest::writeFile(r + "/a.txt", "123456"));
    brtest::makeDirs(r + "/closed");
    // A single folder that refuses access does not make the pass incomplete: the "whole drive"
    // case still expects true with it in the tree.
    ASSERT_EQ(chmod((r + "/closed").c_str(), 0), 0);  // refused: the same next time
    struct Case {
        const char* name;
        std::string root;
        bool stopped;
        bool complete;
    } cases[] = {
        {"whole drive", r, false, true},
        {"stopped", r, true, false},
        {"missing root", r + "/none", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVolumeScanner s(driveAt(c.root));
        PairCollector found(c.stopped);
        EXPECT_EQ(s.scanAll({QStringLiteral(".txt")}, &found), c.complete);
    }
    // An unprivileged user cannot open a folder of mode 0, so a recursive delete of the tree would
    // stop here without this.
    chmod((r + "/closed").c_str(), 0755);
}

TEST(DirectoryPass, ReportsTimeAndExtensionAndRootFiles)
{
    brtest::TempDir t;
    ASSERT_TRUE(brtest::writeFile(t.path() + "/a.txt", "hello", 1600000000));
    CVolumeScanner s(driveAt(t.path()));
    Collector c;
    s.scan(QStringLiteral(".txt"), &c);
    // Must end the test on failure, since first() on an empty map is undefined.
    ASSERT_EQ(c.files.size(), 1);
    const FoundFile& f = c.files.first();
    EXPECT_EQ(f.path, q(t.path() + "/a.txt"));
    EXPECT_EQ(f.ext, QStringLiteral("txt"));
    // The scanner reports file times, not Unix seconds, so the value is converted before it is
    // compared with the time given to writeFile.
    EXPECT_EQ(fileTimeToUnixSeconds(f.modified), 1600000000);
}

// Another file system mounted inside the tree is not walked. Needs a private
// mount namespace (root); skipped where there is none.
TEST(DirectoryPass, DoesNotCrossIntoAnotherFileSystem)
{
    brtest::TempDir t;
    const std::string r = t.path();
    ASSERT_TRUE(brtest::writeFile(r + "/top.pdf", "123456"));
    brtest::makeDirs(r + "/mnt");
    // The mount is made in a child process, so the test process keeps its own view of the file
    // systems and the mount vanishes when the child ends.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // unshare() alone is not enough: where mounts are shared, a new one would still spread to
        // the outside, so the whole tree is made private first. Exit code 77 tells the parent that
        // this was refused.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", (r + "/mnt").c_str(), "tmpfs", 0, nullptr) != 0)
            _exit(77);
        brtest::writeFile(r + "/mnt/m.pdf", "123456");
        CVolumeScanner s(driveAt(r));
        QStringList got = scanPaths(s, QStringLiteral(".pdf"), q(r));
        // A failed EXPECT in the child would be lost to the parent, so the verdict travels as the
        // exit code. _exit also runs no destructors, so the child's copy of the temporary folder
        // object leaves the files alone.
        _exit(got == QStringList({"/top.pdf"}) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The committed image and the same tree on disk, with the same times.
struct TreeFile {
    const char* rel;
    std::string content;
    off_t size;  // used when content is empty
    time_t mtime;
};

// Names, sizes and times have to agree with the committed image. Each file has its own second, so
// a time taken from the wrong file shows up in the comparison. The sizes 4, 5, 52428800 and
// 52428801 sit on both sides of the two bounds.
std::vector<TreeFile> fixtureTree()
{
    const time_t base = 1614834367;  // 2021-03-04 05:06:07 UTC
    return {
        {"/four.txt", "abcd", 0, base},
        {"/five.txt", "abcde", 0, base + 1},
        {"/REPORT.PDF", "%PDF-1.4 report\n", 0, base + 2},
        {"/~$x.txt", "temporary office\n", 0, base + 3},
        {"/Docs/Sub/b.pdf", "%PDF-1.4 nested b\n", 0, base + 4},
        {"/Docs/inner.txt", "inner", 0, base + 5},
        {"/Docs/Sub/nonres.txt", std::string(3000, 'x'), 0, base + 6},
        {"/limit.txt", "", 52428800, base + 7},
        {"/big.txt", "", 52428801, base + 8},
    };
}

// The root stays empty unless a test writes into it. A scanner that fell back to the walk would
// find nothing there, so paths in the result must have come from the image.
class NtfsPass : public ::testing::Test {
protected:
    void SetUp() override
    {
        image = dir.path() + "/volume.img";
        ASSERT_TRUE(brtest::writeBytes(image, brtest::ntfsFixtureBytes()));
        root = dir.path() + "/root";
        brtest::makeDirs(root);
    }
    brtest::TempDir dir;
    std::string image, root;
};

TEST_F(NtfsPass, ListsWhatAWalkOfTheSameTreeLists)
{
    brtest::TempDir tree;
    for (const TreeFile& f : fixtureTree()) {
        std::string p = tree.path() + f.rel;
        if (f.content.empty())
            ASSERT_TRUE(brtest::writeSized(p, f.size, f.mtime));
        else
            ASSERT_TRUE(brtest::writeFile(p, f.content, f.mtime));
    }
    // A folder with a matching extension, which the walk must leave out for the two lists to be
    // equal.
    brtest::makeDirs(tree.path() + "/folder.pdf");

    CVolumeScanner ntfs(driveAt(root, image, "ntfs"));
    ASSERT_TRUE(ntfs.ntfs());
    CVolumeScanner walk(driveAt(tree.path()));
    for (const char* ext : {".txt", ".pdf"}) {
        Collector a, b;
        ntfs.scan(QLatin1String(ext), &a);
        walk.scan(QLatin1String(ext), &b);
        QMap<QString, uint64_t> fromNtfs, fromWalk;
        for (const FoundFile& f : a.files)
            fromNtfs[f.path.mid(int(root.size()))] = f.modified;
        for (const FoundFile& f : b.files) {
            // Only the NTFS pass leaves out names beginning with "~".
            if (!f.path.section(QLatin1Char('/'), -1).startsWith(QLatin1Char('~')))
                fromWalk[f.path.mid(int(tree.path().size()))] = f.modified;
        }
        // The maps pair each path with its time, so a right name with a wrong time fails too.
        EXPECT_EQ(fromNtfs, fromWalk) << ext;
    }
    Collector txt;
    ntfs.scan(QStringLiteral(".txt"), &txt);
    QStringList got = txt.files.keys();
    for (QString& p : got)
        p = p.mid(int(root.size()));
    // Missing on purpose are four.txt and big.txt, which break the size bounds, and ~$x.txt, which
    // the NTFS pass leaves out. Capitals sort before small letters, so Sub comes before inner.txt.
    EXPECT_EQ(got, QStringList({"/Docs/Sub/nonres.txt", "/Docs/inner.txt", "/five.txt", "/limit.txt"}));
    for (const FoundFile& f : txt.files)
        EXPECT_EQ(f.ext, QStringLiteral("txt"));
}

// An image made now with mkntfs and ntfscp (which fill the root folder
// without mounting): the NTFS pass lists what a walk of the source lists
// (less the "~" names), with the times ntfscp gave.
TEST_F(NtfsPass, ImageMadeWithNtfscpMatchesTheWalkOfItsSource)
{
    // Given a list of folders, findExecutable looks there and not in PATH, which often lacks the
    // sbin folders for an ordinary user.
    const QStringList sbin = {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")};
    const QString mkntfs = QStandardPaths::findExecutable(QStringLiteral("mkntfs"), sbin);
    const QString ntfscp = QStandardPaths::findExecutable(QStringLiteral("ntfscp"), sbin);
    if (mkntfs.isEmpty() || ntfscp.isEmpty())
        GTEST_SKIP() << "ntfs-3g is not installed";
    // True only if the program ended by itself within 60 seconds with code 0; one that could not
    // be started gives false as well.
    auto run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    const std::string img = dir.path() + "/made.img";
    ASSERT_TRUE(brtest::writeSized(img, 4 << 20));
    // -F is needed because the target is a plain file and not a block device; -Q skips the
    // clearing of the volume.
    ASSERT_TRUE(run(mkntfs, {"-F", "-Q", "-q", q(img)}));
    brtest::TempDir src;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"four.txt", "abcd"}, {"five.txt", "abcde"}, {"Upper.TXT", "seventeen bytes!!"},
        {"~$lock.txt", "owner file"}, {"other.pdf", "%PDF-1.4"}};
    // Two seconds of slack on either side keep times rounded to whole seconds inside the window.
    const int64_t before = int64_t(time(nullptr)) - 2;
    for (const auto& f : files) {
        ASSERT_TRUE(brtest::writeFile(src.path() + "/" + f.first, f.second));
        ASSERT_TRUE(run(ntfscp, {q(img), q(src.path() + "/" + f.first), q("/" + f.first)}));
    }
    const int64_t after = int64_t(time(nullptr)) + 2;

    CVolumeScanner ntfs(driveAt(root, img, "ntfs"));
    ASSERT_TRUE(ntfs.ntfs());
    CVolumeScanner walk(driveAt(src.path()));
    QStringList fromNtfs = scanPaths(ntfs, QStringLiteral(".txt"), q(root));
    QStringList fromWalk = scanPaths(walk, QStringLiteral(".txt"), q(src.path()));
    // The walk keeps names beginning with "~", so this one is taken out by hand before the lists
    // are compared.
    fromWalk.removeAll(QStringLiteral("/~$lock.txt"));
    fromNtfs.sort();
    fromWalk.sort();
    EXPECT_EQ(fromNtfs, fromWalk);
    EXPECT_EQ(fromNtfs, QStringList({"/Upper.TXT", "/five.txt"}));
    Collector c;
    ntfs.scan(QStringLiteral(".txt"), &c);
    for (const FoundFile& f : c.files) {
        EXPECT_GE(fileTimeToUnixSeconds(f.modified), before);
        EXPECT_LE(fileTimeToUnixSeconds(f.modified), after);
    }
}

// Two separate reasons lead to the walk: a good image under another file system type, and the
// right type with a device that cannot be opened. The second scanner must still find the file in
// the root.
TEST_F(NtfsPass, NotNtfsOrUnreadableFallsBackToTheWalk)
{
    ASSERT_TRUE(brtest::writeFile(root + "/w.txt", "walked"));
    CVolumeScanner wrongType(driveAt(root, image, "ext4"));
    EXPECT_FALSE(wrongType.ntfs());
    CVolumeScanner missing(driveAt(root, dir.path() + "/none.img", "ntfs"));
    EXPECT_FALSE(missing.ntfs());
    EXPECT_EQ(scanPaths(missing, QStringLiteral(".txt"), q(root)), QStringList({"/w.txt"}));
}

// Random damage in the file table: every scan ends, reports only paths below
// the root, and (under the sanitizers) reads nothing out of bounds.
TEST_F(NtfsPass, DamagedFileTablesScanCleanly)
{
    const std::vector<uint8_t> clean = brtest::ntfsFixtureBytes();
    brvolume::NtfsGeometry g;
    ASSERT_TRUE(brvolume::parseBootSector(clean.data(), clean.size(), &g));
    // The cluster number times the cluster size gives the byte where the file table starts, so the
    // damage hits records and leaves the boot sector whole.
    const uint64_t mft = g.mftCluster * g.bytesPerCluster;
    const uint64_t span = 64ull * g.recordSize;  // the records mkntfs and the files use
    // The seed is fixed and the generator's sequence is laid down by the standard, so a round that
    // fails can be run again with the same damage.
    std::mt19937 rng(12345);
    for (int round = 0; round < 60; ++round) {
        std::vector<uint8_t> b = clean;
        // Between 1 and 40 writes in each round.
        int flips = 1 + int(rng() % 40);
        for (int i = 0; i < flips; ++i)
            b[mft + rng() % span] = uint8_t(rng());
        ASSERT_TRUE(brtest::writeBytes(image, b));
        // Whether the image is still taken as NTFS is not checked: damage may force the walk,
        // which finds an empty root. For the same reason the number of files found is left open.
        CVolumeScanner s(driveAt(root, image, "ntfs"));
        Collector c;
        s.scan(QStringLiteral(".txt"), &c);
        for (const FoundFile& f : c.files) {
            EXPECT_TRUE(f.path.startsWith(q(root))) << f.path.toStdString();
            EXPECT_FALSE(f.path.contains(QLatin1String("/../")));
        }
    }
}

// File-record output: 8-byte reference, 4-byte length, then the record.
struct RecordBuilder {
    // The first attribute starts at byte 56, which is also stored at byte 20 of the record. From
    // there off points to the next free place, and each attribute added moves it on. Nothing
    // checks the 1024-byte end, so a test must keep its attributes within it.
    std::vector<uint8_t> rec = std::vector<uint8_t>(1024, 0);
    size_t off = 56;
    RecordBuilder()
    {
        std::memcpy(rec.data(), "FILE", 4);
        rec[20] = 56;
    }
    // Both helpers write the lowest byte first, as NTFS stores its numbers, whatever the byte
    // order of the machine.
    static void put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
    static void put64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }
    uint8_t* resident(uint32_t type, uint32_t valueLen)
    {
        // The 24-byte header and the value are rounded up to a multiple of 8: a value of 4 bytes
        // gives 35 & ~7 = 32.
        uint32_t len = (24 + valueLen + 7) & ~7u;
        uint8_t* a = &rec[off];
        put32(a, type);
        put32(a + 4, len);
        put32(a + 16, valueLen);
        a[20] = 24;
        off += len;
        // Points into rec, so it may be used only while this builder keeps its buffer; callers
        // fill the value before they go on.
        return a + 24;
    }
    // The value lies outside the record, so the size is read from byte 48 of the header. A size
    // such as 52428801 can be tested this way without any data.
    void nonResidentData(uint64_t size)
    {
        uint8_t* a = &rec[off];
        put32(a, 0x80);
        put32(a + 4, 72);
        a[8] = 1;
        put64(a + 48, size);
        off += 72;
    }
    // The end marker goes where the next attribute would start. The claimed length is independent
    // of the real one: the buffer has 12 + 1024 bytes even when 5000 is claimed, which the parser
    // has to notice.
    std::vector<uint8_t> output(uint32_t claimedLength = 1024)
    {
        put32(&rec[off], 0xFFFFFFFF);
        std::vector<uint8_t> out(12 + rec.size());
        put32(out.data() + 8, claimedLength);
        std::memcpy(out.data() + 12, rec.data(), rec.size());
        return out;
    }
};

// The size counts only where ok is true. A refused record has just its return value checked.
struct RecordRow {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    bool ok;
    uint64_t size;
};

class FileRecords : public ::testing::TestWithParam<RecordRow> {};

TEST_P(FileRecords, Parse)
{
    std::vector<uint8_t> out = GetParam().make();
    uint64_t time = 0, size = 0;
    EXPECT_EQ(CVolumeScanner::parseFileRecord(out.data(), out.size(), &time, &size), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(size, GetParam().size);
        EXPECT_EQ(time, 0x01D7000000000000ull);
    }
}

// Gives every row that should parse the same time, which the test compares. It stands at byte 8 of
// the value, after the creation time, so taking the wrong one of the times would give 0.
RecordBuilder withTime()
{
    RecordBuilder b;
    RecordBuilder::put64(b.resident(0x10, 72) + 8, 0x01D7000000000000ull);
    return b;
}

// The five characters of the name stay zero, since only the sizes matter: allocated at byte 40,
// data size at byte 48. Swapping them would turn the row with 17 and 24 into 24.
uint8_t* fileName(RecordBuilder& b, uint64_t dataSize, uint64_t allocated)
{
    uint8_t* v = b.resident(0x30, 66 + 2 * 5);
    RecordBuilder::put64(v + 40, allocated);
    RecordBuilder::put64(v + 48, dataSize);
    v[64] = 5;
    return v;
}

// The rows fix an order of trust: the data attribute first, then the data size kept with the name,
// and the allocated size not at all. In the row with the changed start, 0x03F8 is 1016, which
// leaves 8 bytes of the record, too few for an attribute header. The last row is one byte short of
// the 12-byte output header.
INSTANTIATE_TEST_SUITE_P(
    Rows, FileRecords,
    ::testing::Values(
        // The stale name copy (0 data size, 8 allocated) must not make a
        // 4-byte file 8 bytes long.
        RecordRow{"ResidentDataWinsOverTheNameCopy",
                  [] { auto b = withTime(); fileName(b, 0, 8); b.resident(0x80, 4); return b.output(); }, true, 4},
        RecordRow{"NonResidentData",
                  [] { auto b = withTime(); fileName(b, 4096, 8192); b.nonResidentData(52428801); return b.output(); },
                  true, 52428801},
        RecordRow{"NameSizeWhenNoData", [] { auto b = withTime(); fileName(b, 17, 24); return b.output(); }, true, 17},
        RecordRow{"OnlyAllocatedSizeIsNoSize", [] { auto b = withTime(); fileName(b, 0, 24); return b.output(); }, false, 0},
        RecordRow{"NoTime", [] { RecordBuilder b; b.resident(0x80, 9); return b.output(); }, false, 0},
        RecordRow{"AttributeLengthZero",
                  [] {
                      auto b = withTime();
                      RecordBuilder::put32(&b.rec[b.off], 0x80);  // length stays 0
                      return b.output();
                  },
                  false, 0},
        RecordRow{"ValueOutsideTheAttribute",
                  [] {
                      auto b = withTime();
                      uint8_t* v = b.resident(0x80, 8);
                      // Steps back over the 24-byte header to its length field at byte 16. The
                      // attribute takes 32 bytes, so the claimed value runs far past its end.
                      RecordBuilder::put32(v - 24 + 16, 0x7FFFFFFF);
                      return b.output();
                  },
                  false, 0},
        RecordRow{"FirstAttributeOutsideTheRecord",
                  [] { auto b = withTime(); b.rec[20] = 0xF8; b.rec[21] = 0x03; return b.output(); }, false, 0},
        RecordRow{"AttributeRunsPastTheRecord",
                  [] {
                      auto b = withTime();
                      RecordBuilder::put32(&b.rec[b.off], 0x80);
                      RecordBuilder::put32(&b.rec[b.off + 4], 4096);
                      return b.output();
                  },
                  false, 0},
        RecordRow{"LengthBeyondWhatWasReturned", [] { auto b = withTime(); b.resident(0x80, 4); return b.output(5000); }, false, 0},
        RecordRow{"ShorterThanTheHeader", [] { return std::vector<uint8_t>(11, 0); }, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Lays out one journal record, with the name from byte 60 as two bytes per character, low byte
// first. The length is rounded up to 8: "a.txt" needs 70 bytes and gets 72. The name's length is
// stored in one byte here, so names must stay below 128 characters.
std::vector<uint8_t> usnRecord(uint64_t ref, uint64_t parent, uint32_t attrs, const std::u16string& name)
{
    size_t len = (60 + name.size() * 2 + 7) & ~size_t(7);
    std::vector<uint8_t> r(len, 0);
    RecordBuilder::put32(r.data(), uint32_t(len));
    RecordBuilder::put64(r.data() + 8, ref);
    RecordBuilder::put64(r.data() + 16, parent);
    RecordBuilder::put32(r.data() + 52, attrs);
    r[56] = uint8_t(name.size() * 2);
    r[58] = 60;
    for (size_t i = 0; i < name.size(); ++i) {
        r[60 + 2 * i] = uint8_t(name[i]);
        r[61 + 2 * i] = uint8_t(name[i] >> 8);
    }
    return r;
}

TEST(UsnRecords, BadLengthsAndNamesAreDroppedAndCyclesEnd)
{
    brtest::TempDir t;
    CVolumeScanner s(driveAt(t.path()));
    // Records with parent 5 lie directly in the root, so the climb from a file towards its folders
    // ends at this number.
    s.setRootNumber(5);
    std::vector<uint8_t> block;
    // The records follow each other without a gap, and the length of one leads to the next.
    auto add = [&](const std::vector<uint8_t>& r) { block.insert(block.end(), r.begin(), r.end()); };
    add(usnRecord(100, 5, 0x10, u"Docs"));
    add(usnRecord(101, 100, 0x20, u"a.txt"));
    add(usnRecord(102, 5, 0x10, u".."));        // would climb out of the root
    add(usnRecord(103, 102, 0x20, u"b.txt"));
    add(usnRecord(104, 105, 0x10, u"loopA"));   // a cycle of two folders
    add(usnRecord(105, 104, 0x10, u"loopB"));
    add(usnRecord(106, 104, 0x20, u"c.txt"));
    add(usnRecord(107, 5, 0x20, u"x/y.txt"));   // a separator inside a name
    std::vector<uint8_t> zero = usnRecord(108, 5, 0x20, u"z.txt");
    RecordBuilder::put32(zero.data(), 0);       // length 0 ends the block
    add(zero);
    add(usnRecord(109, 5, 0x20, u"after.txt"));
    s.addUsnRecords(block.data(), block.size());

    const QString r = q(t.path());
    // The result is the folder that holds the entry, without the entry's own name: 101 has parent
    // 100, which is Docs in the root.
    EXPECT_EQ(s.buildPath(101), r + "/Docs");
    EXPECT_EQ(s.buildPath(103), r);  // its folder was refused: treated as missing
    // The climb goes from 104 to 105 and back to 104, so it must notice the circle instead of
    // following it for ever.
    EXPECT_EQ(s.buildPath(106), r);  // a cycle ends like a missing folder
    EXPECT_EQ(s.buildPath(109), r);
}

}  // namespace
