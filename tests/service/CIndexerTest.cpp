#include "service/CIndexer.h"

#include "platform/drives/fake/FakeMountTable.h"
#include "platform/kobj/fake/FakeKernelObjects.h"
#include "platform/memory/fake/FakeProcessMemory.h"
#include "service/CDBCtrler.h"
#include "service/CWatcher.h"
#include "store/CMemeryShare.h"
#include "tests/service/ServiceFakes.h"
#include "tests/service/IndexTestSupport.h"
#include "tests/support/DamagedPages.h"
#include "tests/store/ExtractFileTextStub.h"
#include "tests/support/TempDir.h"

#include <QDateTime>
#include <QDirIterator>
#include <sys/stat.h>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using brtest::IndexReader;
using brtest::keyOf;
using brtest::row;
using brtest::writeText;

class IndexerTest : public ::testing::Test {
protected:
    // A ceiling for waits that a loaded machine may stretch far (the
    // workers run at idle priority), past the longest retry pause of a
    // failing database.
    static constexpr int kSlowMachineMs = 5 * 60 * 1000;

    void SetUp() override
    {
        brtest::ensureIndexApp();
        root = QString::fromStdString(tmp.path()) + "/root";
        indexDir = QString::fromStdString(tmp.path()) + "/index";
        QDir().mkpath(root);
        QDir().mkpath(indexDir);
        dbPath = indexDir + "/T.db";
    }

    // A test that gives the extraction stub a behaviour leaves none behind.
    void TearDown() override { extractstub::behaviour = nullptr; }

    std::unique_ptr<CIndexer> makeIndexer(const QString& moreDrives = QString(),
                                          const std::function<void(CIndexer::Environment&)>& tune = {})
    {
        CIndexer::Environment env;
        const QString spec = "T=" + root + moreDrives;
        env.drives = [spec] {
            brplatform::FakeMountTable mounts;
            return brplatform::DriveList::resolve(spec, QString(), mounts);
        };
        env.indexFolder = [this] { return indexDir; };
        env.addLog = [this](const QString& line) {
            std::lock_guard<std::mutex> g(logLock);
            logs << line;
        };
        env.kernelObjects = &objects;
        env.memory = &memory;
        if (tune)
            tune(env);
        auto ix = std::make_unique<CIndexer>(env);
        EXPECT_TRUE(ix->openDatabases());
        return ix;
    }

    // What the enumerator and the watcher pass: path, suffix, file time and
    // size (-1 with sized unset: a size not known).
    static void report(CIndexer& ix, const QString& path, bool sized = true)
    {
        const QFileInfo fi(path);
        auto doc = std::make_shared<CDocFile>(path, fi.suffix().toLower(), fi.lastModified().toSecsSinceEpoch());
        doc->size() = sized ? fi.size() : -1;
        ix.addFile(doc);
    }

    // Lets what the database worker handed back to this thread run: a task
    // queued behind all others has been taken once the queue is empty, so
    // each task before it has posted its follow-up.
    void runFollowUps(CIndexer& ix)
    {
        ix.removeFile(root + "/no such file");
        ASSERT_TRUE(brtest::waitUntil([&] { return ix.queuesEmpty(); }));
        QCoreApplication::processEvents();
    }

    // Commits and looks at the committed state until check holds.
    // Generous: the workers run at idle priority, and a loaded machine (a
    // parallel test run on two cores) can starve them for a while.
    bool settle(CIndexer& ix, const std::function<bool(IndexReader&)>& check, int ms = 60000)
    {
        return brtest::waitUntil(
            [&] {
                // Looked at only once the queues have drained, so that the
                // test's commits do not hold up the writer.
                if (!ix.queuesEmpty())
                    return false;
                if (auto db = ix.database('T'))
                    db->OnCommit();
                try {
                    IndexReader r(dbPath);
                    return check(r);
                } catch (const CppSQLite3Exception&) {
                    return false;  // the file is being built again
                }
            },
            ms);
    }

    // file_list as IndexReader::files gives it, for the files now on disk.
    QStringList filesOnDisk()
    {
        QStringList out;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        std::sort(out.begin(), out.end());
        QStringList rows;
        for (const QString& p : out)
            rows << row(p);
        return rows;
    }

    QStringList logLines()
    {
        std::lock_guard<std::mutex> g(logLock);
        return logs;
    }

    static void touchLater(const QString& path, const QByteArray& bytes, int seconds)
    {
        const QDateTime before = QFileInfo(path).lastModified();
        writeText(path, bytes);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(before.addSecs(seconds), QFileDevice::FileModificationTime));
    }

    brtest::TempDir tmp;
    QString root, indexDir, dbPath;
    brplatform::FakeKernelObjects objects;
    brplatform::FakeProcessMemory memory;
    std::mutex logLock;
    QStringList logs;
};

TEST_F(IndexerTest, NewChangedUnchangedAndUnreadableFiles)
{
    writeText(root + "/a.txt", "alpha beta gamma");
    writeText(root + "/b.txt", "delta epsilon");
    writeText(root + "/e.txt", QByteArray("\x01\x02\x03\x04\x05\x06", 6));
    auto ix = makeIndexer();
    ix->start();
    for (const char* name : {"/a.txt", "/b.txt", "/e.txt"})
        report(*ix, root + name);
    ASSERT_TRUE(settle(*ix, [](IndexReader& r) { return r.count("SELECT count(*) FROM file_list") == 2; }));
    ASSERT_TRUE(brtest::waitUntil([&] { return logLines().size() == 1; }));
    EXPECT_EQ(logLines(), QStringList({"Failed to open: " + root + "/e.txt."}));
    EXPECT_EQ(ix->newFileCount(), 3);
    EXPECT_EQ(ix->insertedCount(), 2);

    // The same time again: nothing is queued.
    ix->stop();
    report(*ix, root + "/a.txt");
    const CIndexer::QueueCounts idle = ix->queueCounts();
    EXPECT_EQ(idle.database + idle.single + idle.parallel, 0);
    EXPECT_EQ(ix->newFileCount(), 3);
    ix.reset();

    // A restart reloads the times: unchanged files stay unchanged.
    ix = makeIndexer();
    report(*ix, root + "/a.txt");
    EXPECT_EQ(ix->queueCounts().parallel, 0);
    ix->start();

    // A later time re-indexes the file in place.
    touchLater(root + "/a.txt", "alpha zeta", 10);
    report(*ix, root + "/a.txt");
    // A file whose first reading failed is written once it has text.
    touchLater(root + "/e.txt", "omega text here", 10);
    report(*ix, root + "/e.txt");
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) {
        return r.match("zeta") == QList<qint64>{keyOf(root + "/a.txt")} &&
               r.match("omega") == QList<qint64>{keyOf(root + "/e.txt")};
    }));
    IndexReader r(dbPath);
    EXPECT_EQ(r.files(), filesOnDisk());
    EXPECT_EQ(r.count("SELECT count(*) FROM indexer"), 3);
    EXPECT_TRUE(r.match("gamma").isEmpty());
}

// Which reports of a file already known make it read again. The database
// keeps the low 32 bits of a time, so only those are compared; sizes are
// compared once one has been reported.
TEST_F(IndexerTest, AFileIsReadAgainWhenItsTimeOrSizeDiffersOrItWasRewritten)
{
    writeText(root + "/a.txt", "alpha words");
    const qint64 t = QFileInfo(root + "/a.txt").lastModified().toSecsSinceEpoch();
    struct Report {
        const char* name;
        qint64 time, size;
        bool rewritten, queued;
    } const reports[] = {
        {"first sight", t, 11, false, true},
        {"same time and size", t, 11, false, false},
        {"older time (a backup put back)", t - 3600, 11, false, true},
        {"back to the newer time", t, 11, false, true},
        {"same second, other size", t, 12, false, true},
        {"size not known", t, -1, false, false},
        {"closed after a write, nothing else differs", t, 12, true, true},
        {"a time the database cannot tell apart", t + (qint64(1) << 32), 12, false, false},
    };
    auto ix = makeIndexer();  // not started: what is queued stays queued
    int queued = 0;
    for (const Report& r : reports) {
        auto doc = std::make_shared<CDocFile>(root + "/a.txt", "txt", r.time);
        doc->size() = r.size;
        doc->rewritten() = r.rewritten;
        ix->addFile(doc);
        queued += r.queued;
        EXPECT_EQ(ix->queueCounts().parallel, queued) << r.name;
    }
    EXPECT_EQ(ix->newFileCount(), 1);

    // After a restart, rows stored without a size are judged by their time
    // alone; the size is learnt from the first report and compared from
    // then on.
    ix.reset();
    auto stored = makeIndexer();
    stored->start();
    report(*stored, root + "/a.txt", false);
    ASSERT_TRUE(settle(*stored, [&](IndexReader& r) { return r.match("alpha").size() == 1; }));
    stored->stop();
    stored.reset();
    ix = makeIndexer();
    auto same = std::make_shared<CDocFile>(root + "/a.txt", "txt", t);
    same->size() = 11;
    ix->addFile(same);
    EXPECT_EQ(ix->queueCounts().parallel, 0);
    auto longer = std::make_shared<CDocFile>(root + "/a.txt", "txt", t);
    longer->size() = 15;
    ix->addFile(longer);
    EXPECT_EQ(ix->queueCounts().parallel, 1);
    EXPECT_EQ(ix->newFileCount(), 0);
}

// Two saves of one size within one second differ only in the nanoseconds of
// their time. A report whose nanoseconds the file no longer has is not
// written (its text may be the older one), and since the later save's stamp
// looks like one already seen, the file is read once more by itself: in the
// end the index holds the text now on disk.
TEST_F(IndexerTest, AReportOfAnEarlierSaveInTheSameSecondGivesWayToTheFileAsItIsNow)
{
    const QString p = root + "/a.txt";
    writeText(p, "latest words");
    struct stat st;
    ASSERT_EQ(lstat(QFile::encodeName(p).constData(), &st), 0);
    auto ix = makeIndexer();
    ix->start();
    auto earlier = std::make_shared<CDocFile>(p, "txt", qint64(st.st_mtim.tv_sec));
    earlier->size() = qint64(st.st_size);
    earlier->timeNanos() = (qint64(st.st_mtim.tv_nsec) + 1) % 1000000000;
    earlier->rewritten() = true;
    ix->addFile(earlier);
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) {
        QCoreApplication::processEvents();
        return r.match("latest") == QList<qint64>{keyOf(p)};
    }));
    EXPECT_EQ(IndexReader(dbPath).files(), filesOnDisk());
}

// After a restart the stamps stored with the rows decide. A rewrite made
// while the service was stopped that kept the file's time (a save in the
// same second as the last reading, a tool that puts times back) is read
// again when its size differs; rows stored without a size (written before
// sizes were kept) are judged by their time alone.
TEST_F(IndexerTest, ARewriteWhileStoppedThatKeptItsTimeIsReadAgainWhenItsSizeDiffers)
{
    struct Case {
        const char* file;
        const char* before;
        const char* after;  // its first word tells whether it was read again
        bool sizeStored, readAgain;
    } const cases[] = {
        {"other-size.txt", "alpha words", "omega words here", true, true},
        {"same-size.txt", "bravo words", "sigma words", true, false},
        {"no-size-stored.txt", "delta words", "kappa words here", false, false},
    };
    auto ix = makeIndexer();
    ix->start();
    for (const Case& c : cases) {
        writeText(root + "/" + c.file, c.before);
        report(*ix, root + "/" + c.file, c.sizeStored);
    }
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.count("SELECT count(*) FROM file_list") == 3; }));
    ix.reset();

    for (const Case& c : cases)
        touchLater(root + "/" + c.file, c.after, 0);
    ix = makeIndexer();  // not started yet: what is queued stays queued
    int queued = 0;
    for (const Case& c : cases) {
        report(*ix, root + "/" + c.file);
        queued += c.readAgain;
        EXPECT_EQ(ix->queueCounts().parallel, queued) << c.file;
    }
    EXPECT_EQ(ix->newFileCount(), 0);
    ix->start();
    auto firstWord = [](const Case& c) { return QString(c.after).section(' ', 0, 0); };
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) {
        for (const Case& c : cases)
            if (c.readAgain && r.match(firstWord(c)).isEmpty())
                return false;
        return true;
    }));
    IndexReader r(dbPath);
    for (const Case& c : cases)
        EXPECT_EQ(r.match(firstWord(c)).size(), c.readAgain ? 1 : 0) << c.file;
}

TEST_F(IndexerTest, OfficeFilesAreExtractedOneAtATimeTheRestInParallel)
{
    writeText(root + "/x.docx", "not really a document");
    writeText(root + "/y.txt", "plain words");
    auto ix = makeIndexer();  // not started: the tasks stay where they were put
    report(*ix, root + "/x.docx");
    report(*ix, root + "/y.txt");
    ix->addFile(std::make_shared<CDocFile>(root + "/y.txt", "txt",
                                           QFileInfo(root + "/y.txt").lastModified().toSecsSinceEpoch() + 5));
    // A plain-text file large enough to wait for its turn among the large
    // documents waits on the office files' worker, never on a parallel one.
    writeText(root + "/large.txt", QByteArray(int(brisel::limits::kDocumentGrownBytes) + 1, 'w'));
    report(*ix, root + "/large.txt");
    const CIndexer::QueueCounts c = ix->queueCounts();
    EXPECT_EQ(c.single, 2);
    EXPECT_EQ(c.parallel, 2);
    EXPECT_EQ(c.database, 0);
    EXPECT_EQ(ix->newFileCount(), 3);
}

TEST_F(IndexerTest, ARemovedFileLeavesTheIndexAndComesBackAsNew)
{
    writeText(root + "/a.txt", "alpha words");
    writeText(root + "/b.txt", "beta words");
    auto ix = makeIndexer();
    ix->start();
    report(*ix, root + "/a.txt");
    report(*ix, root + "/b.txt");
    ASSERT_TRUE(settle(*ix, [](IndexReader& r) { return r.count("SELECT count(*) FROM indexer") == 2; }));
    QFile::remove(root + "/a.txt");
    ix->removeFile(root + "/a.txt");
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) {
        return r.files() == QStringList{row(root + "/b.txt")} && r.count("SELECT count(*) FROM indexer") == 1;
    }));
    writeText(root + "/a.txt", "alpha again");
    report(*ix, root + "/a.txt");
    EXPECT_EQ(ix->newFileCount(), 3);
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.match("again").size() == 1; }));
}

TEST_F(IndexerTest, RenamesOfFilesAndFoldersRekeyTheirRows)
{
    writeText(root + "/Data/a.txt", "alpha in data");
    writeText(root + "/Data/sub/c.txt", "gamma deeper");
    writeText(root + "/Database/b.txt", "beta elsewhere");
    writeText(root + "/x.txt", "xray file");
    writeText(root + "/x.txt.bak", "backup file");
    auto ix = makeIndexer();
    ix->start();
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        report(*ix, it.next());
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.files() == filesOnDisk(); }));

    ASSERT_TRUE(QDir().rename(root + "/Data", root + "/Info"));
    ix->renameFile(root + "/Data", root + "/Info", PathKind::kFolder);
    ASSERT_TRUE(QFile::rename(root + "/x.txt", root + "/y.txt"));
    ix->renameFile(root + "/x.txt", root + "/y.txt", PathKind::kFile);
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.files() == filesOnDisk(); }));
    IndexReader r(dbPath);
    EXPECT_EQ(r.match("xray"), QList<qint64>{keyOf(root + "/y.txt")});
    EXPECT_EQ(r.match("gamma"), QList<qint64>{keyOf(root + "/Info/sub/c.txt")});

    // The file's time moved with it: reported under its new path, nothing.
    ix->stop();
    report(*ix, root + "/y.txt");
    EXPECT_EQ(ix->queueCounts().parallel, 0);
}

// Files of a renamed folder that had no rows under the old path are offered
// again as the enumerator's walk would list them: nothing named with a
// leading dot, nothing below a dot-named folder, no name that is not UTF-8
// (which is written to the log instead).
TEST_F(IndexerTest, AFolderRenameOffersAgainOnlyWhatTheEnumeratorWouldList)
{
    writeText(root + "/seen.txt", "already indexed words");
    writeText(root + "/dir/plain.txt", "plain offered words");
    writeText(root + "/dir/.dot.txt", "dot named words");
    writeText(root + "/dir/.hidden/inner.txt", "hidden folder words");
    std::ofstream(QFile::encodeName(root).toStdString() + "/dir/\xff.txt") << "not utf-8 words";
    writeText(root + "/away/moved.txt", "moved into a dot folder");
    auto ix = makeIndexer();
    ix->start();
    report(*ix, root + "/seen.txt");  // makes "txt" an extension being indexed
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.files() == QStringList{row(root + "/seen.txt")}; }));

    // A move into a dot-named folder first: its offers are over once the
    // later move's file is in.
    ASSERT_TRUE(QDir().mkpath(root + "/.trash"));
    ASSERT_TRUE(QDir().rename(root + "/away", root + "/.trash/away"));
    ix->renameFile(root + "/away", root + "/.trash/away", PathKind::kFolder);
    ASSERT_TRUE(QDir().rename(root + "/dir", root + "/dir2"));
    ix->renameFile(root + "/dir", root + "/dir2", PathKind::kFolder);
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) {
        return r.files().contains(row(root + "/dir2/plain.txt"));
    }));
    ASSERT_TRUE(settle(*ix, [](IndexReader&) { return true; }));
    EXPECT_EQ(IndexReader(dbPath).files(),
              QStringList({row(root + "/dir2/plain.txt"), row(root + "/seen.txt")}));
    EXPECT_EQ(ix->newFileCount(), 2);
    // The name that is not UTF-8 is accounted for.
    EXPECT_EQ(logLines(), QStringList{"Not indexed, its name is not valid UTF-8: " + root + "/dir2/\\xFF.txt"});
}

// A watcher that names a file by where it is when the notice is read may
// report a save at the new path before the rename that took it there: that
// change is written first, and the rename, coming after, must not put the
// rows of the old text over it.
TEST_F(IndexerTest, AChangeWrittenAtTheNewPathBeforeItsRenameKeepsItsText)
{
    const struct {
        const char* from;
        const char* to;
        const char* file;  // the moved file's path below from and to ("" for a file)
        PathKind kind;
    } cases[] = {
        {"/Data", "/Info", "/a.txt", PathKind::kFolder},
        {"/x.txt", "/y.txt", "", PathKind::kFile},
    };
    auto ix = makeIndexer();
    ix->start();
    int serial = 0;
    for (const auto& c : cases) {
        const QString before = root + c.from + c.file, after = root + c.to + c.file;
        const QString oldWord = QString("oldword%1").arg(++serial), newWord = QString("newword%1").arg(serial);
        writeText(before, ("the " + oldWord + " text").toUtf8());
        report(*ix, before);
        ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.match(oldWord) == QList<qint64>{keyOf(before)}; }));

        ASSERT_TRUE(QDir().rename(root + c.from, root + c.to)) << c.from;
        touchLater(after, ("the " + newWord + " text").toUtf8(), 5);
        report(*ix, after);
        ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.match(newWord) == QList<qint64>{keyOf(after)}; }));
        ix->renameFile(root + c.from, root + c.to, c.kind);
        runFollowUps(*ix);
        EXPECT_TRUE(settle(*ix, [&](IndexReader& r) {
            return r.files() == filesOnDisk() && r.match(newWord) == QList<qint64>{keyOf(after)} &&
                   r.match(oldWord).isEmpty();
        })) << c.from;
    }
}

TEST_F(IndexerTest, RemovalsAndRenamesThatOvertakeTheirFilesLeaveNoStaleRows)
{
    auto ix = makeIndexer();
    ix->start();
    for (int i = 0; i < 40; ++i) {
        const QString p = QString("%1/f%2.txt").arg(root).arg(i);
        writeText(p, QString("words of file%1").arg(i).toUtf8());
        report(*ix, p);
        if (i % 2 == 0) {
            QFile::remove(p);
            ix->removeFile(p);
        } else {
            const QString q = QString("%1/moved%2.txt").arg(root).arg(i);
            ASSERT_TRUE(QFile::rename(p, q));
            ix->renameFile(p, q, PathKind::kFile);
        }
    }
    for (int i = 0; i < 20; ++i) {
        const QString p = QString("%1/dir/sub%2/g%3.txt").arg(root).arg(i % 3).arg(i);
        writeText(p, "folder words");
        report(*ix, p);
    }
    ASSERT_TRUE(QDir().rename(root + "/dir", root + "/dir2"));
    ix->renameFile(root + "/dir", root + "/dir2", PathKind::kFolder);
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) {
        return r.files() == filesOnDisk() && r.count("SELECT count(*) FROM indexer") == 40;
    }));
    EXPECT_EQ(IndexReader(dbPath).match("file1"), QList<qint64>{keyOf(root + "/moved1.txt")});
}

// The end of an enumeration pass removes the rows of the files it did not
// report, but only after a pass that listed the drive completely; a file
// reported during the pass is kept even when its write comes after the
// pass's end, and a swept file that turns up again is indexed again.
TEST_F(IndexerTest, APassThatListedTheDriveRemovesTheRowsOfFilesItDidNotFind)
{
    writeText(root + "/a.txt", "words of alpha");
    writeText(root + "/b.txt", "words of bravo");
    writeText(root + "/c.txt", "words of charlie");
    auto ix = makeIndexer();
    ix->start();
    for (const char* name : {"/a.txt", "/b.txt", "/c.txt"})
        report(*ix, root + name);
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.files() == filesOnDisk(); }));
    QFile::remove(root + "/a.txt");

    // A stopped pass (or a drive not listed whole) removes nothing.
    ix->passStarted();
    report(*ix, root + "/b.txt");
    ix->passFinished({});
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.count("SELECT count(*) FROM file_list") == 3; }));

    // The database is held while the pass ends, so the new file's write
    // can only come after the sweep.
    ix->passStarted();
    report(*ix, root + "/b.txt");
    std::shared_ptr<CDBCtrler> db = ix->database('T');
    {
        std::lock_guard<std::mutex> busy(db->writeMutex());
        writeText(root + "/d.txt", "words of delta");
        report(*ix, root + "/d.txt");
        ix->passFinished({root});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) {
        return r.files() == QStringList({row(root + "/b.txt"), row(root + "/d.txt")}) &&
               r.count("SELECT count(*) FROM indexer") == 2;
    }));

    // c.txt is still on disk with the same time: its time went with its rows
    // (forgotten on this thread, after the sweep's commit).
    runFollowUps(*ix);
    report(*ix, root + "/c.txt");
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.match("charlie").size() == 1; }));
}

// A full disk loses nothing: the writes of a batch whose commit fails are
// not counted as inserted and reach the index once there is room again,
// without a restart. Nothing here depends on how fast the machine is:
// each file's text alone needs more pages than the file has, so no commit
// holding one of them can succeed while the disk is full, whenever it comes
// (the timer's, the status thread's when the queues run empty, the test's);
// and the waits end on their conditions, after the longest retry pause.
TEST_F(IndexerTest, FilesOfABatchThatFailedForLackOfSpaceAreIndexedOnceThereIsRoom)
{
    writeText(root + "/first.txt", "first words");
    auto ix = makeIndexer();
    ix->start();
    report(*ix, root + "/first.txt");
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.count("SELECT count(*) FROM file_list") == 1; }));
    for (int i = 0; i < 30; ++i) {
        QByteArray text = "roomy words";
        for (int w = 0; w < 4000; ++w)
            text += QByteArray(" roomy") + QByteArray::number(i) + "x" + QByteArray::number(w);
        writeText(QString("%1/full/f%2.txt").arg(root).arg(i), text);
    }
    const int pagesBefore = IndexReader(dbPath).count("PRAGMA page_count");

    brtest::DiskFull full(dbPath);
    ASSERT_TRUE(full.ok());
    for (int i = 0; i < 30; ++i)
        report(*ix, QString("%1/full/f%2.txt").arg(root).arg(i));
    const bool failing = brtest::waitUntil(
        [&] {
            ix->database('T')->OnCommit();
            return ix->database('T')->commitFailing();
        },
        kSlowMachineMs);
    const int countedWhileFull = ix->insertedCount();
    full.lift();
    ASSERT_TRUE(failing);
    EXPECT_EQ(countedWhileFull, 1);

    ASSERT_TRUE(settle(
        *ix, [&](IndexReader& r) { return r.count("SELECT count(*) FROM file_list") == 31; }, kSlowMachineMs));
    IndexReader r(dbPath);
    EXPECT_EQ(r.match("roomy").size(), 30);
    EXPECT_EQ(ix->insertedCount(), 31);
    // The premise: one file's text takes more pages than the file had.
    EXPECT_GT(r.count("PRAGMA page_count") - pagesBefore, 30 * pagesBefore);
}

TEST_F(IndexerTest, StatusBlockShowsProgressAndIdleTrimsTheWorkingSet)
{
    memory.resident = CIndexer::kIdleTrimBytes;
    writeText(root + "/a.txt", "alpha words");
    writeText(root + "/b.txt", "beta words");
    auto ix = makeIndexer();
    CMemeryShare block(objects);
    ix->start();
    ASSERT_TRUE(brtest::waitUntil([&] { return block.state() != 0; }));
    EXPECT_EQ(block.state(), CIndexer::kStateIndexing);
    report(*ix, root + "/a.txt");
    report(*ix, root + "/b.txt");
    ASSERT_TRUE(brtest::waitUntil(
        [&] { return block.state() == CIndexer::kStateIdle && block.inserted() == 2; }));
    EXPECT_EQ(block.newFiles(), 2);
    // The idle state is published just before the trim it leads to.
    EXPECT_TRUE(brtest::waitUntil([&] { return memory.trims >= 1; }));
    ix->stop();  // joins the status thread; the block keeps its last values
    EXPECT_EQ(block.state(), CIndexer::kStateIdle);
}

TEST_F(IndexerTest, AStopWithWorkQueuedLosesNothingAfterARestart)
{
    for (int i = 0; i < 5; ++i)
        writeText(QString("%1/rm%2.txt").arg(root).arg(i), "to be removed");
    for (int i = 0; i < 3; ++i)
        writeText(QString("%1/dir/k%2.txt").arg(root).arg(i), "kept in a folder");
    auto ix = makeIndexer();
    ix->start();
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        report(*ix, it.next());
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.files() == filesOnDisk(); }));

    // The database stays busy while the work arrives, so it is still queued
    // when the stop comes.
    std::shared_ptr<CDBCtrler> db = ix->database('T');
    std::mutex ready;
    ready.lock();
    std::thread holder([&] {
        std::lock_guard<std::mutex> busy(db->writeMutex());
        ready.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    });
    ready.lock();
    for (int i = 0; i < 40; ++i) {
        const QString p = QString("%1/new/n%2.txt").arg(root).arg(i);
        writeText(p, "fresh words");
        report(*ix, p);
    }
    for (int i = 0; i < 5; ++i) {
        const QString p = QString("%1/rm%2.txt").arg(root).arg(i);
        QFile::remove(p);
        ix->removeFile(p);
    }
    ASSERT_TRUE(QDir().rename(root + "/dir", root + "/dir2"));
    ix->renameFile(root + "/dir", root + "/dir2", PathKind::kFolder);
    ix->stop();
    holder.join();
    ready.unlock();
    ix.reset();

    // The next start: the enumeration reports what is on disk.
    ix = makeIndexer();
    ix->start();
    QDirIterator again(root, QDir::Files, QDirIterator::Subdirectories);
    while (again.hasNext())
        report(*ix, again.next());
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) {
        return r.files() == filesOnDisk() && r.count("SELECT count(*) FROM indexer") == 43;
    }));
}

}  // namespace

namespace {

// A page damaged while the service sits idle, in a database no write will
// touch (drive U): the check that follows a quiet spell after changes
// (here on drive T) reads every database again and rebuilds the damaged one,
// which is then filled from its drive.
TEST_F(IndexerTest, APageDamagedWhileIdleIsFoundByTheCheckAfterAQuietSpell)
{
    const QString other = QString::fromStdString(tmp.path()) + "/other";
    QStringList onU;
    for (int i = 0; i < 40; ++i) {
        onU << QString("%1/d/f%2.txt").arg(other).arg(i);
        writeText(onU.last(), QString("umarker%1 %2").arg(i).arg(QString("filler words ").repeated(40)).toUtf8());
    }
    writeText(root + "/t.txt", "tmarker words");
    auto ix = makeIndexer(";U=" + other, [](CIndexer::Environment& env) {
        env.quietBeforeCheck = std::chrono::seconds(0);
        env.checkEvery = std::chrono::seconds(0);
    });
    std::atomic<int> refills{0};
    QObject::connect(ix.get(), &CIndexer::msgDriveNeedsEnumeration, [&](QChar letter) {
        EXPECT_EQ(letter, QChar('U'));
        ++refills;
        for (const QString& p : onU)
            report(*ix, p);
    });
    ix->start();
    report(*ix, root + "/t.txt");
    for (const QString& p : onU)
        report(*ix, p);
    const QString uPath = indexDir + "/U.db";
    auto uWhole = [&] {
        try {
            IndexReader r(uPath);
            return r.count("SELECT count(*) FROM file_list") == onU.size() &&
                   r.match("umarker39") == QList<qint64>{keyOf(onU[39])};
        } catch (const CppSQLite3Exception&) {
            return false;
        }
    };
    ASSERT_TRUE(settle(*ix, [&](IndexReader&) {
        if (auto db = ix->database('U'))
            db->OnCommit();
        return uWhole();
    }));
    // Checks after the first writes may run meanwhile; the damage comes after,
    // and after the idle merges, which may give free pages back: it must hit
    // a page in use.
    while (ix->database('U')->mergeWorkLeft())
        ix->database('U')->mergeWhenIdle();
    ix->database('U')->waitForPageScan();
    ASSERT_EQ(refills, 0);
    brtest::damagePagesOnDisk(uPath, {brtest::pageCount(uPath) / 2 + 1});
    touchLater(root + "/t.txt", "tmarker changed", 10);
    report(*ix, root + "/t.txt");
    EXPECT_TRUE(brtest::waitUntil([&] {
        if (auto db = ix->database('U'))
            db->OnCommit();
        return refills > 0 && uWhole();
    }, 120000));
    IndexReader r(uPath);
    EXPECT_EQ(r.count("SELECT count(*) FROM indexer"), onU.size());
}

TEST_F(IndexerTest, ADatabaseDamagedUnderItsWriterIsRebuiltAndFilledAgain)
{
    QStringList paths;
    for (int i = 0; i < 40; ++i) {
        paths << QString("%1/d%2/f%3.txt").arg(root).arg(i % 4).arg(i);
        writeText(paths.last(), QString("marker%1 %2").arg(i).arg(QString("filler words ").repeated(40)).toUtf8());
    }
    auto ix = makeIndexer();
    // What the enumeration of the drive does when asked for.
    int enumerations = 0;
    QObject::connect(ix.get(), &CIndexer::msgDriveNeedsEnumeration, [&](QChar letter) {
        EXPECT_EQ(letter, QChar('T'));
        ++enumerations;
        for (const QString& p : paths)
            report(*ix, p);
    });
    ix->start();
    for (const QString& p : paths)
        report(*ix, p);
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.files() == filesOnDisk(); }));

    {
        // Another connection's commit makes the writer read its pages from
        // the file again; then every page but the first fails its tag.
        CppSQLite3DB other;
        other.openWithKey(dbPath.toUtf8().constData(), false, brstore::databaseKey()->c_str());
        other.execDML("PRAGMA user_version = 7");
    }
    const int pages = brtest::pageCount(dbPath);
    ASSERT_GT(pages, 4);
    QList<int> allButTheFirst;
    for (int page = 2; page <= pages; ++page)
        allButTheFirst << page;
    brtest::damagePages(dbPath, allButTheFirst);

    // The next write meets the damage.
    touchLater(paths[0], "marker0 changed quokka", 10);
    report(*ix, paths[0]);
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) {
        try {
            return r.files() == filesOnDisk() && r.match("marker39") == QList<qint64>{keyOf(paths[39])};
        } catch (const CppSQLite3Exception&) {
            return false;  // still the damaged file
        }
    })) << "enumerations: " << enumerations;
    EXPECT_EQ(enumerations, 1);
    IndexReader r(dbPath);
    EXPECT_EQ(r.match("quokka"), QList<qint64>{keyOf(paths[0])});
    for (int i = 1; i < paths.size(); ++i)
        EXPECT_EQ(r.match(QString("marker%1").arg(i)), QList<qint64>{keyOf(paths[i])}) << i;
    EXPECT_EQ(r.count("SELECT count(*) FROM indexer"), paths.size());
    // A later report of an unchanged file is not taken as new again.
    const int32_t queued = ix->newFileCount();
    report(*ix, paths[5]);
    EXPECT_EQ(ix->newFileCount(), queued);
}

}  // namespace

namespace {

// The watcher feeding the indexer over a real inotify watch of the drive: a
// folder moved off the drive takes its files' rows (and their stamps) at
// once, not only at the next start's sweep; one moved in from outside is
// indexed and watched; a folder renamed within the drive is re-keyed.
TEST_F(IndexerTest, FoldersMovedOffAndOntoTheWatchedDriveLeaveAndJoinTheIndex)
{
    writeText(root + "/keep.txt", "kept words");
    writeText(root + "/Docs/a.txt", "alpha words");
    writeText(root + "/Docs/sub/b.txt", "bravo words");
    brtest::TempDir outsideDir;
    const QString outside = QString::fromStdString(outsideDir.path());
    writeText(outside + "/In/c.txt", "charlie words");
    writeText(outside + "/In/deep/d.txt", "delta words");

    auto ix = makeIndexer();
    ix->start();
    brtest::FakeStore store{QStringList{".txt"}};
    auto drives = [this] {
        brplatform::FakeMountTable mounts;
        return brplatform::DriveList::resolve("T=" + root, QString(), mounts).drives();
    };
    auto watcher = std::make_unique<CWatcher>(ix.get(), &store, drives);
    watcher->start();
    ASSERT_EQ(watcher->watchIds().size(), 1);
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        report(*ix, it.next());
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.files() == filesOnDisk(); }));

    ASSERT_TRUE(QDir().rename(root + "/Docs", root + "/Papers"));
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.files() == filesOnDisk(); }));

    ASSERT_TRUE(QDir().rename(root + "/Papers", outside + "/Papers"));
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.files() == QStringList{row(root + "/keep.txt")}; }));
    EXPECT_TRUE(IndexReader(dbPath).match("alpha").isEmpty());

    ASSERT_TRUE(QDir().rename(outside + "/In", root + "/In"));
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) {
        return r.match("charlie") == QList<qint64>{keyOf(root + "/In/c.txt")} &&
               r.match("delta") == QList<qint64>{keyOf(root + "/In/deep/d.txt")};
    }));
    // Its folders are watched: a file written into one later is found too.
    writeText(root + "/In/deep/e.txt", "echo words");
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.match("echo").size() == 1; }));
    EXPECT_EQ(IndexReader(dbPath).files(), filesOnDisk());

    // The moved-out files' stamps went with their rows: put back unchanged
    // while nothing watches (as after a lost watch), the next enumeration
    // finds them new.
    runFollowUps(*ix);
    watcher.reset();
    ASSERT_TRUE(QDir().rename(outside + "/Papers", root + "/Papers"));
    const int32_t before = ix->newFileCount();
    report(*ix, root + "/Papers/a.txt");
    report(*ix, root + "/Papers/sub/b.txt");
    EXPECT_EQ(ix->newFileCount(), before + 2);
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.files() == filesOnDisk(); }));
    EXPECT_EQ(IndexReader(dbPath).match("bravo"), QList<qint64>{keyOf(root + "/Papers/sub/b.txt")});
}

}  // namespace

namespace {

// A document over its budget (here the extractor's stand-in spends the
// inflate budget: one document gives the beginning of its text, the other
// none) is written with what it kept and named by one log line; its row
// holds its time, so a restart does not read it again; once it changes it
// is read again like any file.
TEST_F(IndexerTest, ADocumentOverItsBudgetIsWrittenOnceAndReadAgainOnlyWhenItChanges)
{
    const QString bomb = root + "/bomb.docx", bare = root + "/bare.odt";
    writeText(bomb, "aardvark first");
    writeText(bare, "");
    extractstub::behaviour = [](const std::string& path, std::string& text) {
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        const std::string words = f.readAll().toStdString();
        if (words.find("zebra") != std::string::npos) {
            text = words;
            return 0;
        }
        // A bomb: the beginning, then the budget is spent.
        text = words;
        brisel::DocumentBudget::current()->chargeInflated(1ull << 40, 1024);
        return 0;
    };
    auto ix = makeIndexer();
    ix->start();
    report(*ix, bomb);
    report(*ix, bare);
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) {
        return r.files() == filesOnDisk() && r.match("aardvark") == QList<qint64>{keyOf(bomb)};
    }));
    QStringList expected;
    for (const QString& p : {bare, bomb})
        expected << "Limit of the bytes inflated from a document met: " + p + " keeps the text read until then.";
    QStringList logs = logLines();
    logs.sort();
    EXPECT_EQ(logs, expected);

    // Their stamps come back from the rows: nothing is queued again.
    ix.reset();
    ix = makeIndexer();
    report(*ix, bomb);
    report(*ix, bare);
    const CIndexer::QueueCounts idle = ix->queueCounts();
    EXPECT_EQ(idle.database + idle.single + idle.parallel, 0);

    // Changed into an ordinary document, it is read again (and named no more).
    touchLater(bomb, "zebra crossing", 10);
    ix->start();
    report(*ix, bomb);
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) {
        return r.match("zebra") == QList<qint64>{keyOf(bomb)} && r.match("aardvark").isEmpty();
    }));
    logs = logLines();
    logs.sort();
    EXPECT_EQ(logs, expected);
}

// A document that grows large is in memory alone: the next one that grows
// large goes on only once the text of the first is written (and committed,
// as long texts are at once). A stop ends a reading that the budget keeps
// asking about, and nothing of it is written.
TEST_F(IndexerTest, LargeDocumentsAreInMemoryOneAtATimeAndAStopEndsOne)
{
    const QString first = root + "/first.docx", second = root + "/second.docx", endless = root + "/endless.odt";
    writeText(first, "aardvark");
    writeText(second, "bonobo");
    writeText(endless, "caracal");
    std::atomic<int> firstSeenWritten{-1};
    std::atomic<bool> endlessRead{false};
    extractstub::behaviour = [&](const std::string& path, std::string& text) {
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        const std::string word = f.readAll().toStdString();
        brisel::DocumentBudget* budget = brisel::DocumentBudget::current();
        if (word == "caracal") {
            endlessRead = true;
            while (budget->mayWalk())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0;
        }
        // Past the gate: waits here while another large one is on its way.
        budget->chargeText(brisel::limits::kDocumentGrownBytes + 1);
        if (word == "bonobo")
            firstSeenWritten = IndexReader(dbPath).match("aardvark").size();
        // Long enough to be committed as soon as it is written.
        text = word;
        while (text.size() < size_t(CDBCtrler::kCommitText) + 4096)
            text += " filler";
        return 0;
    };
    auto ix = makeIndexer();
    ix->start();
    report(*ix, first);
    report(*ix, second);
    ASSERT_TRUE(settle(*ix, [&](IndexReader& r) { return r.match("bonobo") == QList<qint64>{keyOf(second)}; },
                       kSlowMachineMs));
    EXPECT_EQ(firstSeenWritten, 1);

    report(*ix, endless);
    ASSERT_TRUE(brtest::waitUntil([&] { return endlessRead.load(); }, kSlowMachineMs));
    ix->stop();
    IndexReader r(dbPath);
    EXPECT_TRUE(r.match("caracal").isEmpty());
    EXPECT_EQ(r.files().size(), 2);
}

}  // namespace
