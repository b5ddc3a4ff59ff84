// BRService end to end: a copy of the program (with the dump writer beside
// it) in the test's own application folder, installed and controlled
// through scmctl in the test's own service-manager root, indexing drive C
// mapped to a small tree of the test's own, its status block under a name of
// its own. The index database is read back with index-sql, config.db and
// log.db with SQLite directly. Every service the test started is stopped or
// killed by its pid when the test ends.
#include "support/Limits.h"
#include "tests/service/ServiceFixture.h"
#include "tests/support/ChurnText.h"
#include "tests/store/crashdump/MinidumpReader.h"
#include "tests/support/DamagedPages.h"
#include "tests/support/DocumentSamples.h"
#include "tests/support/OfficeFixtures.h"
#include "store/DatabaseKey.h"
#include "store/KeptWritesFile.h"
#include "store/SqliteSetup.h"
#include "window/SearchQuery.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sqlite3.h>

#include <QByteArray>
#include <QTextCodec>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/mman.h>
#include <sys/mount.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using brtest::readText;
using brtest::RunResult;
using brtest::waitFor;
using brtest::writeText;

namespace {

constexpr char kReloadLine[] = "Get cmd BR_SERVICE_RELOAD_CONFIG";
// Index writes are committed by a timer of 5 to 14 seconds per drive; a
// change must show within that and the notice's way there.
constexpr int kCommitWaitMs = 45000;
constexpr int kIndexWaitMs = 60000;
// Far above any honest stop or end of a process, however busy the machine.
constexpr int kStopWaitMs = 60000;

struct StatusBlock {
    int state = -1;
    int32_t newFiles = 0;
    int32_t inserted = 0;
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// The lines, one after the other, each ended by a newline.
std::string join(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// True while a process with this id exists and is not a zombie.
bool processAlive(pid_t pid)
{
    if (pid <= 0)
        return false;
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class BRServiceTest : public brtest::ServiceFixture {
protected:
    void SetUp() override
    {
        brtest::ServiceFixture::SetUp();
        service_ = app_ + "/BRService";
        fs::copy_file(BR_BINARY_DIR "/service/BRService", service_);
        fs::copy_file(BR_BINARY_DIR "/service/libbrdumpwriter.so", app_ + "/libbrdumpwriter.so");
        drive_ = dir_.path() + "/c";
        fs::create_directories(drive_);
        shmName_ = "/brtest-svc-" + std::to_string(getpid()) + "-" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        setenv("BR_APPDIR", app_.c_str(), 1);
        setenv("BR_DRIVES", ("C=" + drive_).c_str(), 1);
        setenv("BR_SHM_NAME", shmName_.c_str(), 1);
    }

    void TearDown() override
    {
        brtest::ServiceFixture::TearDown();
        shm_unlink(shmName_.c_str());
    }

    RunResult brservice(const std::vector<std::string>& args) { return run(service_, args); }

    // Installs and starts BRService; false when it did not reach RUNNING.
    bool installAndStart()
    {
        if (status("BRService").dwCurrentState == 0) {
            const RunResult i = brservice({"-i"});
            if (i.exitCode != 0) {
                ADD_FAILURE() << i.err;
                return false;
            }
        }
        return start();
    }

    // The same with the Setting IndexPath naming folder from the first start.
    bool installAndStartWithIndexPath(const std::string& folder)
    {
        const RunResult i = brservice({"-i"});
        EXPECT_EQ(i.exitCode, 0) << i.err;
        query(app_ + "/config.db", "UPDATE Setting SET value = '" + folder + "' WHERE key = 'IndexPath';");
        return i.exitCode == 0 && start();
    }

    bool start()
    {
        logStart_ = readText(outputLog()).size();
        const RunResult r = scmctl({"start", "BRService"});
        if (r.exitCode != 0)
            ADD_FAILURE() << r.out << r.err;
        return waitForState(scm::SERVICE_RUNNING, "BRService");
    }

    // Stops the service and waits until it reads as stopped with neither
    // its process nor a supervisor left; the time that took, the process's
    // id before. The stop is asked for without scmctl's own wait for the
    // end, so that only this deadline counts.
    std::chrono::milliseconds stop(pid_t* pid = nullptr)
    {
        const pid_t before = static_cast<pid_t>(status("BRService").dwProcessId);
        if (pid)
            *pid = before;
        const auto begin = std::chrono::steady_clock::now();
        const RunResult r = scmctl({"control", "BRService", "1"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(waitFor(
            [&] {
                const scm::SERVICE_STATUS_PROCESS s = status("BRService");
                return s.dwCurrentState == scm::SERVICE_STOPPED && s.dwProcessId == 0 &&
                       supervisor("BRService") == 0;
            },
            kStopWaitMs))
            << runOutput();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    }

    std::string outputLog() { return root_ + "/run/BRService/output.log"; }
    // What the service wrote since the last start (all of it when the log
    // was started anew since).
    std::string runOutput()
    {
        const std::string text = readText(outputLog());
        return text.size() >= logStart_ ? text.substr(logStart_) : text;
    }

    // The lines of log.db in order, once there are at least count of them
    // (they reach it through the store's own writer, after the rows).
    std::vector<std::string> logLines(size_t count)
    {
        std::vector<std::string> logs;
        EXPECT_TRUE(waitFor(
            [&] {
                logs = query(app_ + "/log.db", "SELECT content FROM Logs ORDER BY content;");
                return logs.size() >= count;
            },
            kIndexWaitMs));
        return logs;
    }

    // Asks the service to write its per-file lines from its next start on.
    void logFilePaths()
    {
        query(app_ + "/config.db", "INSERT INTO Setting (key, value) VALUES ('LogPaths', '1');");
    }

    StatusBlock statusBlock()
    {
        StatusBlock s;
        const int fd = shm_open(shmName_.c_str(), O_RDONLY, 0);
        if (fd < 0)
            return s;
        void* map = mmap(nullptr, 1024, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (map == MAP_FAILED)
            return s;
        const auto* bytes = static_cast<const unsigned char*>(map);
        s.state = __atomic_load_n(reinterpret_cast<const int8_t*>(bytes), __ATOMIC_ACQUIRE);
        s.newFiles = __atomic_load_n(reinterpret_cast<const int32_t*>(bytes + 4), __ATOMIC_ACQUIRE);
        s.inserted = __atomic_load_n(reinterpret_cast<const int32_t*>(bytes + 8), __ATOMIC_ACQUIRE);
        munmap(map, 1024);
        return s;
    }

    // How many enumerations of .txt files have ended since the last start.
    size_t txtEnumerations() { return txtEnumerationsAfter(std::string()); }

    // The ".txt" enumerations that finished after the first line of this
    // start holding marker (all of them for an empty marker; none before
    // the marker is there).
    size_t txtEnumerationsAfter(const std::string& marker)
    {
        const std::string output = runOutput();
        const size_t from = output.find(marker);
        if (from == std::string::npos)
            return 0;
        size_t n = 0;
        for (const std::string& line : lines(output.substr(from)))
            if (line.find("finish, total:") != std::string::npos &&
                line.find(".txt") != std::string::npos)
                ++n;
        return n;
    }

    // The enumeration of .txt files has ended and all queues are empty.
    bool waitUntilIndexed()
    {
        return waitFor([&] { return txtEnumerations() > 0 && statusBlock().state == 3; },
                       kIndexWaitMs);
    }

    // Rows of a plain SQLite database (config.db, log.db), columns joined
    // with "|".
    std::vector<std::string> query(const std::string& db, const std::string& sql)
    {
        std::vector<std::string> rows;
        sqlite3* h = nullptr;
        if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(h);
            ADD_FAILURE() << "cannot open " << db;
            return rows;
        }
        sqlite3_busy_timeout(h, 60000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    const unsigned char* v = sqlite3_column_text(st, i);
                    row += (i ? "|" : "") + std::string(v ? reinterpret_cast<const char*>(v) : "");
                }
                rows.push_back(row);
            }
        } else {
            ADD_FAILURE() << sqlite3_errmsg(h);
        }
        sqlite3_finalize(st);
        sqlite3_close(h);
        return rows;
    }

    // The paths the index finds for a word prefix, through the keyed
    // connection of index-sql. A poll may meet a read that fails (an index
    // found damaged, not yet built again) and asks again; a single look may not.
    std::set<std::string> find(const std::string& prefix, bool polling = false, const std::string& db = "")
    {
        const RunResult r = run(BR_BINARY_DIR "/tools/index-sql",
                                {db.empty() ? app_ + "/C.db" : db, "--read-only",
                                 "SELECT path FROM file_list WHERE crc IN (SELECT crc FROM indexer "
                                 "WHERE indexer MATCH 'content: " + prefix + "*');"});
        if (!polling)
            EXPECT_EQ(r.exitCode, 0) << r.err;
        else if (r.exitCode != 0)
            return {};
        const std::vector<std::string> found = lines(r.out);
        return std::set<std::string>(found.begin(), found.end());
    }

    // db: the index database to ask, C.db in the application folder when empty.
    bool waitUntilFound(const std::string& prefix, const std::set<std::string>& paths, const std::string& db = "")
    {
        return waitFor([&] { return find(prefix, true, db) == paths; }, kCommitWaitMs);
    }

    // Files long enough that a batch of them is still being written when a
    // kill comes.
    template <typename Word, typename File>
    void writeLongFiles(Word word, File file, int from, int to)
    {
        for (int i = from; i < to; ++i) {
            fs::create_directories(fs::path(path(file(i))).parent_path());
            std::string text = word(i);
            for (int n = 0; n < 200; ++n)
                text += " words to make the batch long enough to be caught";
            writeText(path(file(i)), text + "\n");
        }
    }

    // The damage of the index is found and the index is built again, every
    // file found by its word in it.
    template <typename Word, typename File>
    void expectDamageFoundAndBuiltAgain(Word word, File file, int files)
    {
        const std::string damaged = "is damaged";
        ASSERT_TRUE(waitFor([&] { return runOutput().find(damaged) != std::string::npos; }, kIndexWaitMs))
            << runOutput();
        // The status block may still read idle from before the damage, and
        // the new index is filled in the order the folders list their files
        // (on ext4 by a hash of the name), not in the test's: the pass that
        // fills it is waited for by its own finish line, then every file.
        ASSERT_TRUE(waitFor([&] { return txtEnumerationsAfter(damaged) > 0; }, kIndexWaitMs)) << runOutput();
        EXPECT_TRUE(waitUntilIndexIsTheDisk(kCommitWaitMs)) << runOutput();
        int missing = 0;
        for (int i = 0; i < files; ++i) {
            EXPECT_EQ(find(word(i)), std::set<std::string>{path(file(i))}) << file(i);
            missing += find(word(i)).empty() ? 1 : 0;
        }
        EXPECT_EQ(missing, 0) << runOutput();
    }

    // The paths the window's list statement finds for the words (as its
    // search box leaves them) and the type filter.
    std::set<std::string> search(const QString& words, const QString& type)
    {
        const QString list = brwindow::searchStatements(words, type).list;
        const RunResult r =
            run(BR_BINARY_DIR "/tools/index-sql",
                {app_ + "/C.db", "--read-only",
                 "SELECT path FROM file_list WHERE crc IN (" + list.toStdString() + ");"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::vector<std::string> found = lines(r.out);
        return std::set<std::string>(found.begin(), found.end());
    }

    std::string path(const std::string& relative) const { return drive_ + "/" + relative; }

    // Each .txt file of the drive with the first word of its text, by path.
    std::vector<std::pair<std::string, std::string>> filesOnDisk()
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : fs::recursive_directory_iterator(drive_)) {
            if (!e.is_regular_file() || e.path().extension() != ".txt")
                continue;
            const std::string text = readText(e.path().string());
            out.emplace_back(e.path().string(), text.substr(0, text.find_first_of(" \n")));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Each row of the index with the first word of its text (empty when the
    // key has no text), by path: a path held twice shows twice.
    std::vector<std::pair<std::string, std::string>> filesInIndex()
    {
        const std::string db = app_ + "/C.db";
        const RunResult texts = run(BR_BINARY_DIR "/tools/index-sql",
                                    {db, "--read-only", "SELECT crc, substr(content, 1, 40) FROM indexer;"});
        const RunResult rows =
            run(BR_BINARY_DIR "/tools/index-sql", {db, "--read-only", "SELECT crc, path FROM file_list;"});
        std::map<std::string, std::string> wordOf;
        for (const std::string& line : lines(texts.out)) {
            const size_t bar = line.find('|');
            const std::string text = line.substr(bar + 1);
            wordOf[line.substr(0, bar)] = text.substr(0, text.find_first_of(" \n"));
        }
        std::vector<std::pair<std::string, std::string>> out;
        for (const std::string& line : lines(rows.out)) {
            const size_t bar = line.find('|');
            out.emplace_back(line.substr(bar + 1), wordOf[line.substr(0, bar)]);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Once the service is idle, the index holds what the disk holds: every
    // file once, under its path, with its current text.
    bool waitUntilIndexIsTheDisk(int ms)
    {
        return waitFor([&] { return statusBlock().state == 3 && filesInIndex() == filesOnDisk(); }, ms);
    }

    std::string service_, drive_, shmName_;
    size_t logStart_ = 0;
};

std::string utf16(const std::u16string& text, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

TEST_F(BRServiceTest, HelpInAnEmptyApplicationFolderCreatesTheStores)
{
    const RunResult r = brservice({"-h"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("-h(elp)"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(app_ + "/log.db"));
    ASSERT_TRUE(fs::exists(app_ + "/config.db"));
    EXPECT_EQ(query(app_ + "/config.db", "SELECT ext FROM IndexStat;"),
              (std::vector<std::string>{".txt", ".doc", ".ppt", ".xls", ".docx", ".pptx", ".xlsx",
                                        ".eml", ".pdf", ".rtf", ".odt", ".ods", ".odp", ".odg",
                                        ".pps", ".ppsx", ".xlsb", ".fodt", ".fods", ".fodp", ".fodg",
                                        ".htm", ".html", ".pages", ".key", ".numbers"}));
}

// A first run indexes the document formats without the user adding them.
TEST_F(BRServiceTest, FirstRunFindsTheDocumentFormatsTheEngineReads)
{
    struct {
        const char* file;
        std::string bytes;
        const char* prefix;
    } const documents[] = {
        {"report.odt", brtest::odtBytes("a marmoset in the report"), "marmos"},
        {"letter.rtf", brtest::rtfBytes("a tapir in the letter"), "tapi"},
        {"budget.ods", brtest::odsBytes("gazelle"), "gazel"},
        {"flat.fodt", brtest::fodtBytes("a flat wolverine"), "wolveri"},
        {"page.html", brtest::htmlBytes("a page about the okapi"), "okap"},
    };
    writeText(path("a.txt"), "the plain text beside them\n");
    for (const auto& d : documents)
        writeText(path(d.file), d.bytes);
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    EXPECT_TRUE(waitUntilFound("plai", {path("a.txt")}));
    for (const auto& d : documents)
        EXPECT_TRUE(waitUntilFound(d.prefix, {path(d.file)})) << d.file << "\n" << runOutput();
    EXPECT_EQ(query(app_ + "/log.db", "SELECT content FROM Logs;"), std::vector<std::string>{});
    EXPECT_GE(stop().count(), 2000);
}

// Run from a console with no argument, the program asks the manager to
// start the installed service, although it holds the single-instance object
// itself until then.
TEST_F(BRServiceTest, RunWithNoArgumentStartsTheInstalledService)
{
    writeText(path("a.txt"), "a console-started kinkajou\n");
    ASSERT_EQ(brservice({"-i"}).exitCode, 0);
    startedService("BRService");
    logStart_ = readText(outputLog()).size();
    const RunResult r = brservice({});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("could not start"), std::string::npos) << r.err;
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING, "BRService")) << runOutput();
    EXPECT_TRUE(waitUntilIndexed()) << runOutput();
    // The running service holds the object again: a further start of the
    // program ends at once, silently.
    const RunResult again = brservice({});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out + again.err, "");
    pid_t pid = 0;
    stop(&pid);
    EXPECT_EQ(status("BRService").dwCurrentState, scm::SERVICE_STOPPED);
    EXPECT_TRUE(waitFor([&] { return !processAlive(pid); }, kStopWaitMs));
}

// One tree through the service's whole life: first indexing, a second
// start refused, changes while it runs, the reload command, the stop and a
// restart over the same index.
TEST_F(BRServiceTest, IndexesWatchesReloadsStopsAndRestartsOverTheSameIndex)
{
    // The same kind of text in several charsets, one nested file, one that
    // is not text, one of an extension that is not indexed yet.
    writeText(path("utf8.txt"), "Grüße from the quokka valley\n");
    writeText(path("utf8bom.txt"), "\xEF\xBB\xBF\xC3\x85ngstr\xC3\xB6m narwhal\n");
    writeText(path("utf16le.txt"), utf16(u"Привет wombat\n", false));
    writeText(path("utf16be.txt"), utf16(u"Καλημέρα pangolin\n", true));
    writeText(path("latin1.txt"), "caf\xE9 axolotl\n");
    // ISO-2022-JP: 7-bit bytes whose escapes shift to Japanese and back.
    writeText(path("iso2022jp.txt"), "tapir \x1B$BF|K\\8l$N%F%-%9%H$G$9!#El5~$OF|K\\$N<sET$G$9!#\x1B(B\n");
    fs::create_directories(path("sub/deep"));
    writeText(path("sub/deep/nested.txt"), "an ocelot in a nested folder\n");
    writeText(path("gone.txt"), "a dodo to delete\n");
    writeText(path("old-name.txt"), "a meerkat to rename\n");
    std::string binary(3000, '\0');
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 7919) % 31);
    writeText(path("binary.txt"), binary);
    writeText(path("notes.md"), "a capybara in markdown\n");

    ASSERT_EQ(brservice({"-i"}).exitCode, 0);
    logFilePaths();
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    const StatusBlock first = statusBlock();
    EXPECT_EQ(first.state, 3);
    EXPECT_EQ(first.newFiles, 10);
    EXPECT_EQ(first.inserted, 9) << "every .txt file but the binary one";

    // A second start of the program while it runs ends at once, silently.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-v"}, std::vector<std::string>{"-i"}}) {
        const RunResult again = brservice(args);
        EXPECT_EQ(again.exitCode, 0) << args[0];
        EXPECT_EQ(again.out + again.err, "") << args[0];
    }

    EXPECT_EQ(query(app_ + "/config.db", "SELECT stat, total FROM IndexStat WHERE ext = '.txt';"),
              std::vector<std::string>{"3|10"});
    struct {
        const char* prefix;
        const char* file;
    } const words[] = {{"quokk", "utf8.txt"},       {"grü", "utf8.txt"},
                       {"narwh", "utf8bom.txt"},    {"ångstr", "utf8bom.txt"},
                       {"womb", "utf16le.txt"},     {"приве", "utf16le.txt"},
                       {"pango", "utf16be.txt"},    {"καλημ", "utf16be.txt"},
                       {"axolo", "latin1.txt"},     {"ocelo", "sub/deep/nested.txt"},
                       {"meerk", "old-name.txt"},   {"tapi", "iso2022jp.txt"},
                       {"日本", "iso2022jp.txt"}};
    // The rows show once the drive's commit timer has fired.
    EXPECT_TRUE(waitUntilFound(words[0].prefix, {path(words[0].file)}));
    for (const auto& w : words)
        EXPECT_EQ(find(w.prefix), std::set<std::string>{path(w.file)}) << w.prefix;
    EXPECT_EQ(find("capyb"), std::set<std::string>{}) << ".md is not indexed yet";
    EXPECT_EQ(query(app_ + "/log.db", "SELECT content FROM Logs;"),
              std::vector<std::string>{"Failed to open: " + path("binary.txt") + "."});

    // Changes while it runs: created, changed, renamed, deleted.
    writeText(path("created.txt"), "a fresh jackalope\n");
    writeText(path("utf8.txt"), "Grüße from the platypus valley\n");
    fs::rename(path("old-name.txt"), path("new-name.txt"));
    fs::remove(path("gone.txt"));
    EXPECT_TRUE(waitUntilFound("jackal", {path("created.txt")}));
    EXPECT_TRUE(waitUntilFound("platyp", {path("utf8.txt")}));
    EXPECT_TRUE(waitUntilFound("quokk", {}));
    EXPECT_TRUE(waitUntilFound("meerk", {path("new-name.txt")}));
    EXPECT_TRUE(waitUntilFound("dodo", {}));

    // Command 1: an added extension's files become findable.
    query(app_ + "/config.db", "INSERT INTO IndexStat (ext) VALUES ('.md');");
    const size_t reloadsBefore = countOf(readText(outputLog()), kReloadLine);
    const size_t enumerationsBefore = txtEnumerations();
    const RunResult reload = scmctl({"control", "BRService", "129"});
    EXPECT_EQ(reload.exitCode, 0) << reload.out << reload.err;
    EXPECT_EQ(countOf(readText(outputLog()), kReloadLine), reloadsBefore + 2)
        << "written before the control request returns";
    EXPECT_TRUE(waitFor([&] { return txtEnumerations() > enumerationsBefore; }, kIndexWaitMs))
        << "the reload enumerates every extension again";
    EXPECT_TRUE(waitUntilFound("capyb", {path("notes.md")}));
    for (const char* other : {"128", "130"})
        EXPECT_EQ(scmctl({"control", "BRService", other}).exitCode, 0);
    EXPECT_EQ(countOf(readText(outputLog()), kReloadLine), reloadsBefore + 2);

    // The stop takes its 2 seconds and leaves no process.
    pid_t pid = 0;
    EXPECT_GE(stop(&pid).count(), 2000);
    EXPECT_EQ(status("BRService").dwCurrentState, scm::SERVICE_STOPPED);
    EXPECT_EQ(status("BRService").dwWin32ExitCode, 0u);
    EXPECT_TRUE(waitFor([&] { return !processAlive(pid); }, kStopWaitMs));

    // A restart finds the index as it was and indexes nothing again but the
    // file whose text cannot be read.
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    EXPECT_TRUE(waitFor([&] { return statusBlock().newFiles >= 1; }, kIndexWaitMs));
    const StatusBlock second = statusBlock();
    EXPECT_EQ(second.newFiles, 1) << "only binary.txt is tried again";
    EXPECT_EQ(second.inserted, 0);
    size_t indexLines = 0;
    for (const std::string& line : lines(runOutput())) {
        if (line.rfind("Index: ", 0) == 0) {
            ++indexLines;
            EXPECT_NE(line.find("binary.txt"), std::string::npos) << line;
        }
    }
    EXPECT_GE(indexLines, 1u);
    EXPECT_EQ(find("jackal"), std::set<std::string>{path("created.txt")});
    EXPECT_EQ(find("capyb"), std::set<std::string>{path("notes.md")});
    EXPECT_GE(stop().count(), 2000);
    EXPECT_FALSE(fs::exists(app_ + "/BRService.dmp"));
}

// Words that only a link, a note, a comment or a formula cell holds, and
// words with apostrophes, reach the index as words of their own; a type
// filter holds for every alternative of an OR.
TEST_F(BRServiceTest, EveryWordOfADocumentIsFoundByItsPrefix)
{
    writeText(path("link.odt"),
                      brtest::odtTextBytes("<text:p>See <text:a xlink:href=\"http://example.org/\">the marmoset"
                                       " pages</text:a>.</text:p>"));
    writeText(path("note.odt"),
                      brtest::odtTextBytes("<text:p>Anchor<text:note text:note-class=\"footnote\"><text:note-citation>"
                                       "1</text:note-citation><text:note-body><text:p>Quetzal feathers</text:p>"
                                       "</text:note-body></text:note> text.</text:p>"));
    writeText(path("comment.rtf"), "{\\rtf1\\ansi Commented{\\*\\atnauthor Ann}\\chatn{\\*\\annotation"
                                   "{\\*\\atndate 2273520276}{Tuatara remark}} words.\\par}");
    writeText(path("sheet.xlsx"),
                      brtest::xlsxBytes("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Totals</t></is></c>"
                                        "<c r=\"B1\"><f>B2*2</f><v>8642</v></c></row>"));
    writeText(path("letter.txt"), "A letter to Mr O'Brien about l\u2019\u00e9cole.\n");
    writeText(path("other.txt"), "Brienne and the \u00e9cole alone.\n");
    writeText(path("alpha.txt"), "alpha only\n");
    writeText(path("beta.txt"), "beta only\n");
    writeText(path("beta.docx"), brtest::docxBytes("<w:p><w:r><w:t>beta in Word</w:t></w:r></w:p>"));
    writeText(path("both.rtf"), "{\\rtf1 alpha and beta\\par}");

    ASSERT_EQ(brservice({"-h"}).exitCode, 0);
    query(app_ + "/config.db", "INSERT INTO IndexStat (ext) VALUES ('.odt'), ('.rtf');");
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    // Every extension is enumerated in turn, each file committed in time.
    EXPECT_TRUE(waitUntilFound("marmos", {path("link.odt")})) << runOutput();
    EXPECT_TRUE(waitUntilFound("quetz", {path("note.odt")}));
    EXPECT_TRUE(waitUntilFound("tuata", {path("comment.rtf")}));
    EXPECT_TRUE(waitUntilFound("8642", {path("sheet.xlsx")}));
    EXPECT_TRUE(waitUntilFound("alph", {path("alpha.txt"), path("both.rtf")}));
    EXPECT_TRUE(waitUntilFound("beta", {path("beta.txt"), path("beta.docx"), path("both.rtf")}));
    EXPECT_EQ(find("b2"), std::set<std::string>{}) << "a formula is no text of the sheet";

    // The search box turns an apostrophe into a blank.
    EXPECT_EQ(search("O Brien", "*"), std::set<std::string>{path("letter.txt")});
    EXPECT_EQ(search("l \u00e9cole", "txt"), std::set<std::string>{path("letter.txt")});
    EXPECT_EQ(search("alpha OR beta", "txt"), (std::set<std::string>{path("alpha.txt"), path("beta.txt")}));
    EXPECT_EQ(search("alpha OR beta", "docx"), std::set<std::string>{path("beta.docx")});
    EXPECT_EQ(search("alpha OR beta", "*"), (std::set<std::string>{path("alpha.txt"), path("beta.txt"),
                                                                     path("beta.docx"), path("both.rtf")}));
    EXPECT_GE(stop().count(), 2000);
}

// What a new user's mixed folder holds: mail with encoded bodies, text in
// legacy charsets, a web page with entities. Each is found by a word of its
// body, as a person reads it, not by its raw source.
TEST_F(BRServiceTest, MailWebPagesAndLegacyCharsetsAreFoundByTheirWords)
{
    ASSERT_EQ(brservice({"-h"}).exitCode, 0);  // makes config.db with the default types
    query(app_ + "/config.db",
          "INSERT INTO IndexStat (ext) SELECT '.html' WHERE NOT EXISTS "
          "(SELECT 1 FROM IndexStat WHERE ext = '.html');");

    writeText(path("base64.eml"),
              "From: a@example.org\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
              "Subject: travel\r\nMIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                  QByteArray("The wildebeest migrates across the savanna.\n").toBase64().toStdString() +
                  "\r\n");
    writeText(path("quoted.eml"),
              "From: b@example.org\r\nDate: Tue, 15 Dec 2026 11:00:00 +0000\r\n"
              "Subject: zoo\r\nMIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
              "Die K=C3=A4ngurus im Zoo springen =C3=BCber den Graben, und ein Fla=\r\n"
              "mingo schaut zu.\r\n");
    const QString german = QString::fromUtf8(
        "Der Bär schläft im Wald, während die Füchse über die Wiese laufen. Große Bäume stehen "
        "am Ufer des Sees, und die Vögel singen fröhlich. Müde Wanderer grüßen einander.");
    writeText(path("latin1.txt"), QTextCodec::codecForName("ISO-8859-1")->fromUnicode(german).toStdString());
    const QString japanese = QString::fromUtf8(
        "日本語の文章を正しく読み込めるかどうかを確かめるための試験用の文書です。図書館で本を"
        "借りて、家で静かに読みました。東京都の今日の天気は晴れでしょう。");
    writeText(path("sjis.txt"), QTextCodec::codecForName("Shift_JIS")->fromUnicode(japanese).toStdString());
    writeText(path("page.html"),
              "<html><head><title>Menu</title></head><body><p>The caf&eacute; serves "
              "&quot;crocodile&quot; steaks &amp; tea</p></body></html>\n");

    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    struct {
        const char* prefix;
        const char* file;
    } const words[] = {
        {"wildebe", "base64.eml"}, {"savann", "base64.eml"}, {"känguru", "quoted.eml"},
        {"flaming", "quoted.eml"}, {"bär", "latin1.txt"},    {"fröhli", "latin1.txt"},
        {"図書館", "sjis.txt"},    {"東京", "sjis.txt"},     {"café", "page.html"},
        {"crocodi", "page.html"},
    };
    EXPECT_TRUE(waitUntilFound(words[0].prefix, {path(words[0].file)}));
    for (const auto& w : words)
        EXPECT_EQ(find(w.prefix), std::set<std::string>{path(w.file)}) << w.prefix;
    // No raw source: neither the markup and its entities, nor the encoded body.
    for (const char* raw : {"eacute", "quot", "VGhl", "K=C3"})
        EXPECT_EQ(find(raw), std::set<std::string>{}) << raw;
    EXPECT_GE(stop().count(), 2000);
}

// The index follows a file whose time and size tell nothing: rewritten in
// the same second with the same size while the service runs, and put back
// from a backup with an older time while it was stopped. A rewrite while it
// was stopped that kept the time is told by its size.
TEST_F(BRServiceTest, RewritesInTheSameSecondAndOlderCopiesAreIndexedAgain)
{
    writeText(path("same.txt"), "the first ibex\n");
    writeText(path("restored.txt"), "the newer okapi\n");
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    EXPECT_TRUE(waitUntilFound("ibex", {path("same.txt")}));
    EXPECT_TRUE(waitUntilFound("okapi", {path("restored.txt")}));

    struct stat before;
    ASSERT_EQ(::stat(path("same.txt").c_str(), &before), 0);
    writeText(path("same.txt"), "the other yak!\n");  // as long as before
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("same.txt").c_str(), times, 0), 0);
    EXPECT_TRUE(waitUntilFound("yak", {path("same.txt")}));
    EXPECT_TRUE(waitUntilFound("ibex", {}));

    // A backup copy, an hour older, put back the way cp -p does it.
    const std::string backup = dir_.path() + "/backup.txt";
    writeText(backup, "the older gnu\n");
    struct stat now;
    ASSERT_EQ(::stat(path("restored.txt").c_str(), &now), 0);
    struct timespec older[2] = {now.st_atim, now.st_mtim};
    older[1].tv_sec -= 3600;
    ASSERT_EQ(::utimensat(AT_FDCWD, backup.c_str(), older, 0), 0);
    EXPECT_GE(stop().count(), 2000);
    ASSERT_EQ(run("/bin/cp", {"-p", backup, path("restored.txt")}).exitCode, 0);
    struct stat last;
    ASSERT_EQ(::stat(path("same.txt").c_str(), &last), 0);
    writeText(path("same.txt"), "the longer zebu text\n");
    const struct timespec kept[2] = {last.st_atim, last.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("same.txt").c_str(), kept, 0), 0);
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    EXPECT_TRUE(waitUntilFound("gnu", {path("restored.txt")}));
    EXPECT_TRUE(waitUntilFound("okapi", {}));
    EXPECT_TRUE(waitUntilFound("zebu", {path("same.txt")}));
    EXPECT_EQ(find("yak"), std::set<std::string>{});
    EXPECT_GE(stop().count(), 2000);
}

// A page of the index damaged while the service was stopped (a disk fault,
// the machine's crash): the next start finds it and builds the index again
// from the drive, and every file is found again.
TEST_F(BRServiceTest, AnIndexDamagedWhileStoppedIsBuiltAgainAtTheNextStart)
{
    const std::string filler = " words to fill the pages of the index";
    auto word = [](int i) { return "kx" + std::to_string(1000 + i) + "q"; };
    auto file = [](int i) { return "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt"; };
    constexpr int kFiles = 30;
    for (int i = 0; i < kFiles; ++i) {
        std::string text = word(i);
        for (int n = 0; n < 40; ++n)
            text += filler;
        fs::create_directories(fs::path(path(file(i))).parent_path());
        writeText(path(file(i)), text + "\n");
    }
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    EXPECT_TRUE(waitUntilFound(word(kFiles - 1), {path(file(kFiles - 1))}));
    EXPECT_GE(stop().count(), 2000);

    const QString db = QString::fromStdString(app_ + "/C.db");
    const int pages = brtest::pageCount(db);
    ASSERT_GE(pages, 4);
    brtest::damagePagesOnDisk(db, {pages / 2 + 1});
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    // The pages are checked once the enumeration ended.
    expectDamageFoundAndBuiltAgain(word, file, kFiles);
    const RunResult check = run(BR_BINARY_DIR "/tools/index-sql", {app_ + "/C.db", "--read-only", "PRAGMA integrity_check;"});
    EXPECT_EQ(check.out, "ok\n") << check.err;
    EXPECT_GE(stop().count(), 2000);
}

namespace {

// A hold on the checkpoint slot of a keyed database's log, as another
// reader copying the log back by hand takes it: while it lasts, the
// service's page check cannot take any of its runs (and the service's own
// checkpoints wait for their next try).
class CheckpointSlotHold {
public:
    explicit CheckpointSlotHold(const std::string& dbPath)
    {
        EXPECT_EQ(brstore::initSqlite(), 0);
        const std::optional<std::string> key = brstore::databaseKey();
        if (!key) {
            ADD_FAILURE() << "no database key";
            return;
        }
        db_.openWithKey(dbPath.c_str(), false, key->c_str());
        // The first read maps the log's index, where the slot is.
        db_.execScalar("SELECT count(*) FROM sqlite_master;");
        if (sqlite3_file_control(db_.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file_) == SQLITE_OK && file_ &&
            file_->pMethods)
            held_ = file_->pMethods->xShmLock(file_, kSlot, 1, SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE) == SQLITE_OK;
    }
    ~CheckpointSlotHold() { release(); }

    bool held() const { return held_; }

    void release()
    {
        if (held_)
            file_->pMethods->xShmLock(file_, kSlot, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
        held_ = false;
        db_.close();
    }

private:
    static constexpr int kSlot = 1;
    CppSQLite3DB db_;
    sqlite3_file* file_ = nullptr;
    bool held_ = false;
};

}  // namespace

// A start after a kill goes to work without reading the index first: it is
// idle, every file listed and the queues empty, while its page check is
// still kept from its first page; the page the disk damaged meanwhile is
// found by that check once it runs, and the index is built again.
TEST_F(BRServiceTest, AStartAfterAKillIsIdleBeforeItsPageCheckWhichStillRebuildsADamagedIndex)
{
    // The start measured is this test's own, not the supervisor's.
    setenv("BR_SCM_RESTART_DELAY_MS", "600000", 1);
    auto word = [](int i) { return "kb" + std::to_string(1000 + i) + "q"; };
    auto file = [](int i) { return "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt"; };
    constexpr int kFiles = 30;
    writeLongFiles(word, file, 0, kFiles);
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    ASSERT_TRUE(waitUntilFound(word(kFiles - 1), {path(file(kFiles - 1))}));
    const pid_t pid = static_cast<pid_t>(status("BRService").dwProcessId);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return !processAlive(pid); }, kStopWaitMs));
    scmctl({"stop", "BRService"});
    ASSERT_TRUE(waitFor([&] { return supervisor("BRService") == 0; }, kStopWaitMs));

    const QString db = QString::fromStdString(app_ + "/C.db");
    const int pages = brtest::pageCount(db);
    ASSERT_GE(pages, 4);
    brtest::damagePagesOnDisk(db, {pages / 2 + 1});
    CheckpointSlotHold hold(app_ + "/C.db");
    ASSERT_TRUE(hold.held());
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    EXPECT_EQ(runOutput().find("is damaged"), std::string::npos) << runOutput();
    EXPECT_EQ(runOutput().find("every page read"), std::string::npos) << runOutput();

    hold.release();
    expectDamageFoundAndBuiltAgain(word, file, kFiles);
    stop();
    unsetenv("BR_SCM_RESTART_DELAY_MS");
}

// Pages damaged on disk while the service runs, with good copies of them in
// the service's memory: the next change it writes meets the damage, and the
// index is built again and filled with the drive's files, so that searches
// stop failing on it without waiting for a restart.
TEST_F(BRServiceTest, AnIndexDamagedWhileRunningIsBuiltAgainByTheNextChange)
{
    auto word = [](int i) { return "kr" + std::to_string(1000 + i) + "q"; };
    auto file = [](int i) { return "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt"; };
    constexpr int kFiles = 30;
    for (int i = 0; i < kFiles; ++i) {
        fs::create_directories(fs::path(path(file(i))).parent_path());
        std::string text = word(i);
        for (int n = 0; n < 40; ++n)
            text += " words to fill the pages of the index";
        writeText(path(file(i)), text + "\n");
    }
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    ASSERT_TRUE(waitUntilFound(word(kFiles - 1), {path(file(kFiles - 1))}));

    const QString db = QString::fromStdString(app_ + "/C.db");
    QList<int> allButTheFirst;
    for (int page = 2; page <= brtest::pageCount(db); ++page)
        allButTheFirst << page;
    ASSERT_GE(allButTheFirst.size(), 3);
    brtest::damagePages(db, allButTheFirst);
    writeText(path(file(0)), word(0) + " quokkas arrived\n");

    auto whole = [&] {
        const RunResult check =
            run(BR_BINARY_DIR "/tools/index-sql", {app_ + "/C.db", "--read-only", "PRAGMA quick_check;"});
        if (check.out != "ok\n")
            return false;
        // Polling reads: the rebuild may replace the file between the check
        // and the searches.
        for (int i = 0; i < kFiles; ++i)
            if (find(word(i), true) != std::set<std::string>{path(file(i))})
                return false;
        return find("quokka", true) == std::set<std::string>{path(file(0))};
    };
    EXPECT_TRUE(waitFor(whole, kIndexWaitMs)) << runOutput();
    EXPECT_NE(runOutput().find("is damaged"), std::string::npos) << runOutput();
    stop();
}

// A kill while the service writes leaves a log with frames the database
// has not taken in yet, perhaps a commit cut off half-way: the readers (the
// window, index-sql) and the service, which the service manager starts
// again, find every committed row.
TEST_F(BRServiceTest, AfterAKillInsideATransactionTheServiceIsBackAndReadersFindTheCommittedRows)
{
    setenv("BR_SCM_RESTART_DELAY_MS", "300", 1);
    auto word = [](int i) { return "kj" + std::to_string(1000 + i) + "q"; };
    auto file = [](int i) { return "d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".txt"; };
    auto writeFiles = [&](int from, int to) { writeLongFiles(word, file, from, to); };
    constexpr int kCommitted = 20;
    writeFiles(0, kCommitted);
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    ASSERT_TRUE(waitUntilFound(word(kCommitted - 1), {path(file(kCommitted - 1))}));

    const std::string log = app_ + "/C.db-wal";
    auto logThere = [&] {
        std::error_code ec;
        return fs::file_size(log, ec) > 0 && !ec;
    };
    bool caught = false;
    int next = kCommitted;
    for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
        ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING, "BRService"));
        const pid_t pid = static_cast<pid_t>(status("BRService").dwProcessId);
        writeFiles(next, next + 300);
        next += 300;
        if (!waitFor(logThere, kIndexWaitMs))
            continue;
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        ASSERT_TRUE(waitFor([&] { return !processAlive(pid); }, kStopWaitMs));
        caught = logThere();
        ASSERT_TRUE(waitFor([&] {
            const scm::SERVICE_STATUS_PROCESS s = status("BRService");
            return s.dwCurrentState == scm::SERVICE_RUNNING && static_cast<pid_t>(s.dwProcessId) != pid;
        })) << "not started again";
    }
    ASSERT_TRUE(caught) << "no kill landed while the log held frames";

    auto committedFound = [&] {
        const RunResult count =
            run(BR_BINARY_DIR "/tools/index-sql", {app_ + "/C.db", "--read-only", "SELECT count(*) FROM file_list;"});
        if (count.exitCode != 0)
            return false;
        for (int i = 0; i < kCommitted; ++i)
            if (find(word(i), true) != std::set<std::string>{path(file(i))})
                return false;
        return true;
    };
    EXPECT_TRUE(waitFor(committedFound, kIndexWaitMs)) << runOutput();
    EXPECT_TRUE(waitUntilFound(word(next - 1), {path(file(next - 1))})) << runOutput();
    stop();
    EXPECT_EQ(supervisor("BRService"), 0);
    unsetenv("BR_SCM_RESTART_DELAY_MS");
}

// Kills at any moment of a run of changes, each followed by the supervisor's
// start while the changes go on (folders renamed while the start lists the
// drive among them): once idle, without another restart, the index holds
// what the disk holds, and no file that was searchable before a kill and
// stayed where it was ever lost its row in between.
TEST_F(BRServiceTest, StartsAfterKillsAmidChangesEndWithTheIndexEqualToTheDisk)
{
    setenv("BR_SCM_RESTART_DELAY_MS", "300", 1);
    int serial = 0;
    auto save = [&](const std::string& file) {
        fs::create_directories(fs::path(file).parent_path());
        writeText(file, "kz" + std::to_string(100000 + ++serial) + "q words of a change\n");
    };
    std::set<std::string> quiet;
    for (int i = 0; i < 40; ++i) {
        quiet.insert(path("q/f" + std::to_string(i) + ".txt"));
        save(path("q/f" + std::to_string(i) + ".txt"));
    }
    std::vector<std::string> moving;
    for (int m = 0; m < 4; ++m) {
        moving.push_back(path("m" + std::to_string(m)));
        for (int i = 0; i < 10; ++i)
            save(moving.back() + "/g" + std::to_string(i) + ".txt");
    }
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();

    // Every quiet file has its row in each reading of the index that worked.
    bool kept = true;
    auto checkQuiet = [&] {
        const RunResult r =
            run(BR_BINARY_DIR "/tools/index-sql", {app_ + "/C.db", "--read-only", "SELECT path FROM file_list;"});
        if (r.exitCode != 0)
            return;
        const std::vector<std::string> rows = lines(r.out);
        const std::set<std::string> held(rows.begin(), rows.end());
        for (const std::string& q : quiet)
            kept = kept && held.count(q) == 1;
    };
    auto renameOne = [&](size_t m) {
        const std::string to = path("m" + std::to_string(m) + "r" + std::to_string(++serial));
        fs::rename(moving[m], to);
        moving[m] = to;
    };
    auto changeSome = [&] {
        renameOne(size_t(serial) % moving.size());
        save(moving[size_t(serial) % moving.size()] + "/g" + std::to_string(serial % 10) + ".txt");
        save(moving[size_t(serial) % moving.size()] + "/new" + std::to_string(serial) + ".txt");
        fs::remove(moving[size_t(serial) % moving.size()] + "/g" + std::to_string(serial % 7) + ".txt");
    };
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING, "BRService"));
        const pid_t pid = static_cast<pid_t>(status("BRService").dwProcessId);
        for (int i = 0; i < 5; ++i)
            changeSome();
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        ASSERT_TRUE(waitFor([&] { return !processAlive(pid); }, 10000));
        changeSome();
        ASSERT_TRUE(waitFor([&] {
            const scm::SERVICE_STATUS_PROCESS st = status("BRService");
            return st.dwCurrentState == scm::SERVICE_RUNNING && static_cast<pid_t>(st.dwProcessId) != pid;
        })) << "not started again";
        // While the start opens the index and lists the drive.
        for (int i = 0; i < 6; ++i) {
            renameOne(size_t(i) % moving.size());
            checkQuiet();
        }
    }
    EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();
    EXPECT_TRUE(kept) << "a file that stayed where it was lost its row after a start";
    stop();
    unsetenv("BR_SCM_RESTART_DELAY_MS");
}

// The index file deleted under the running service, or another file put at
// its path: the service notices that the file at its path is no longer the
// one it writes, builds the index there again and fills it from the drive,
// changes made meanwhile included, without a restart.
TEST_F(BRServiceTest, AnIndexFileDeletedOrReplacedWhileRunningIsBuiltAgainAtItsPath)
{
    fs::create_directories(path("d"));
    for (int i = 0; i < 10; ++i)
        writeText(path("d/f" + std::to_string(i) + ".txt"), "kd" + std::to_string(1000 + i) + "q words\n");
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();
    const std::string db = app_ + "/C.db";
    const struct {
        const char* name;
        std::function<void()> fault;
    } cases[] = {
        {"deleted", [&] { fs::remove(db); }},
        {"replaced", [&] {
             fs::copy_file(db, db + ".copy");
             fs::rename(db + ".copy", db);
             // The copy holds rows the service no longer writes to.
             writeText(path("d/f0.txt"), "kd2000q words of a later save\n");
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        c.fault();
        ++n;
        writeText(path("d/new" + std::to_string(n) + ".txt"), "kn" + std::to_string(1000 + n) + "q words\n");
        EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << c.name << runOutput();
        EXPECT_NE(runOutput().find("was deleted or replaced"), std::string::npos) << c.name;
    }
    stop();
}

// The application folder turned read-only under the running service, as an
// ext4 remounts itself when it meets an error (an administrator's remount
// is refused while the index is open for writing): the service refuses the
// changes it cannot write, drops none and does not rebuild its index, stops
// within its bound, and once the folder is mended and mounted writable the
// next start brings the index level with the disk.
TEST_F(BRServiceTest, AnApplicationFolderTurnedReadOnlyLosesNoChange)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a file system image needs root";
    const std::string image = dir_.path() + "/app.img";
    const std::string folder = dir_.path() + "/appfs";
    fs::create_directories(folder);
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, 64 << 20);
    ASSERT_EQ(run("/usr/sbin/mkfs.ext4", {"-q", "-F", image}).exitCode, 0);
    auto mountImage = [&] { return run("/bin/mount", {"-o", "loop,errors=remount-ro", image, folder}).exitCode == 0; };
    if (!mountImage())
        GTEST_SKIP() << "no loop device to mount an image on here";
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};
    const std::string device = run("/bin/findmnt", {"-no", "SOURCE", folder}).out;
    const std::string trigger =
        "/sys/fs/ext4/" + fs::path(device.substr(0, device.find('\n'))).filename().string() + "/trigger_fs_error";
    if (!fs::exists(trigger))
        GTEST_SKIP() << "this kernel cannot be asked for an ext4 error";
    // The program stays outside the image; its folder of stores is on it.
    app_ = folder;
    setenv("BR_APPDIR", app_.c_str(), 1);

    for (int i = 0; i < 5; ++i)
        writeText(path("f" + std::to_string(i) + ".txt"), "kr" + std::to_string(1000 + i) + "q words\n");
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();
    const pid_t pid = static_cast<pid_t>(status("BRService").dwProcessId);

    writeText(trigger, "test");
    ASSERT_EQ(::open((folder + "/probe").c_str(), O_WRONLY | O_CREAT, 0600), -1) << "the image stayed writable";
    ASSERT_EQ(errno, EROFS);
    writeText(path("f0.txt"), "kr2000q written while read-only\n");
    writeText(path("new.txt"), "kr2001q new while read-only\n");
    fs::remove(path("f1.txt"));
    fs::rename(path("f2.txt"), path("moved.txt"));
    EXPECT_TRUE(waitFor(
        [&] {
            const std::string out = runOutput();
            return out.find("refused for now") != std::string::npos || out.find("kept for a retry") != std::string::npos;
        },
        kCommitWaitMs))
        << runOutput();
    EXPECT_EQ(static_cast<pid_t>(status("BRService").dwProcessId), pid);
    for (const char* loss : {"change dropped", "change of the batch dropped", "rebuilding it", "is damaged"})
        EXPECT_EQ(runOutput().find(loss), std::string::npos) << loss << runOutput();
    stop();

    ASSERT_EQ(umount(folder.c_str()), 0) << strerror(errno);
    EXPECT_LE(run("/usr/sbin/e2fsck", {"-f", "-y", image}).exitCode, 1);
    ASSERT_TRUE(mountImage());
    ASSERT_TRUE(start());
    EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();
    stop();
}

// A file with several names (hard links): each name is indexed, one made
// while the service runs included, without a write; a write through any of
// them gives every name the service knows the new text, also the name of a
// file listed while it had no other (whose new name came later).
TEST_F(BRServiceTest, HardLinksAreIndexedUnderEveryNameAndFollowEachWrite)
{
    for (const char* folder : {"a", "b", "c", "d", "e"})
        fs::create_directories(path(folder));
    writeText(path("a/one.txt"), "kl1000q first words\n");
    fs::create_hard_link(path("a/one.txt"), path("b/two.txt"));
    writeText(path("d/solo.txt"), "kl1001q listed alone\n");
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();
    fs::create_hard_link(path("a/one.txt"), path("c/three.txt"));
    fs::create_hard_link(path("d/solo.txt"), path("e/later.txt"));
    EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();
    int serial = 2000;
    for (const char* through : {"b/two.txt", "c/three.txt", "a/one.txt", "e/later.txt", "d/solo.txt", "e/later.txt"}) {
        std::ofstream(path(through), std::ios::trunc) << "kl" << ++serial << "q words written through " << through
                                                      << "\n";
        EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << through << runOutput();
    }
    stop();
}

// The fourth death within ten minutes, in the middle of a write: the
// supervisor leaves the service stopped, but not before the service's own
// program, through a keyed connection of its own, has put the unfinished
// write back, so that readers open the index and find every committed row.
TEST_F(BRServiceTest, AServiceLeftStoppedAfterRepeatedDeathsLeavesItsIndexReadable)
{
    setenv("BR_SCM_RESTART_DELAY_MS", "300", 1);
    auto word = [](int i) { return "kg" + std::to_string(1000 + i) + "q"; };
    auto file = [](int i) { return "d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".txt"; };
    auto writeFiles = [&](int from, int to) { writeLongFiles(word, file, from, to); };
    constexpr int kCommitted = 20;
    writeFiles(0, kCommitted);
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    ASSERT_TRUE(waitUntilFound(word(kCommitted - 1), {path(file(kCommitted - 1))}));

    const std::string db = app_ + "/C.db";
    auto unfinished = [&] {
        for (const char* suffix : {"-journal", "-wal"}) {
            std::error_code ec;
            if (fs::file_size(db + suffix, ec) > 0 && !ec)
                return true;
        }
        return false;
    };
    int next = kCommitted;
    for (int death = 1; death <= 4; ++death) {
        ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING, "BRService")) << death;
        const pid_t pid = static_cast<pid_t>(status("BRService").dwProcessId);
        if (death == 4) {
            // The last one lands while a write is under way.
            bool caught = false;
            for (int batch = 0; batch < 10 && !caught; ++batch) {
                writeFiles(next, next + 300);
                next += 300;
                caught = waitFor(unfinished, kCommitWaitMs);
            }
            ASSERT_TRUE(caught) << "no write was under way";
        }
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        ASSERT_TRUE(waitFor([&] { return !processAlive(pid); }, 10000));
        if (death < 4) {
            ASSERT_TRUE(waitFor([&] {
                const scm::SERVICE_STATUS_PROCESS st = status("BRService");
                return st.dwCurrentState == scm::SERVICE_RUNNING && static_cast<pid_t>(st.dwProcessId) != pid;
            })) << "not started again after death " << death;
        }
    }
    ASSERT_TRUE(waitFor([&] { return supervisor("BRService") == 0; }, kIndexWaitMs)) << "the supervisor stayed";
    EXPECT_EQ(status("BRService").dwCurrentState, scm::SERVICE_STOPPED);
    // Through read-only connections, which cannot roll a hot journal back.
    for (int i = 0; i < kCommitted; ++i)
        EXPECT_EQ(find(word(i)), std::set<std::string>{path(file(i))}) << i;
    unsetenv("BR_SCM_RESTART_DELAY_MS");
}

// Starts and stops at once, twenty times, with every processor kept busy
// and a reload sent right after each start (often before the index manager
// has created anything): every stop ends, nothing stays behind.
TEST_F(BRServiceTest, StartStopLoopUnderLoadLeavesNothingBehind)
{
    for (int i = 0; i < 50; ++i)
        writeText(path("f" + std::to_string(i) + ".txt"), "round file " + std::to_string(i) + "\n");
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&] {
            volatile uint64_t x = 0;
            while (busy.load(std::memory_order_relaxed))
                x = x + 1;
        });
    ASSERT_EQ(brservice({"-i"}).exitCode, 0);
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(start()) << "round " << round;
        EXPECT_EQ(scmctl({"control", "BRService", "129"}).exitCode, 0) << "round " << round;
        pid_t pid = 0;
        EXPECT_GE(stop(&pid).count(), 2000) << "round " << round;
        EXPECT_TRUE(waitFor([&] { return !processAlive(pid); }, kStopWaitMs)) << "round " << round;
        const std::string out = runOutput();
        EXPECT_EQ(out.find("QThread: Destroyed"), std::string::npos) << out;
        if (HasFailure())
            break;
    }
    busy = false;
    for (std::thread& t : load)
        t.join();
    EXPECT_FALSE(fs::exists(app_ + "/BRService.dmp"));
    EXPECT_EQ(status("BRService").dwCurrentState, scm::SERVICE_STOPPED);
}

TEST_F(BRServiceTest, WithNoReadableDriveTheServiceStillRunsReloadsAndStops)
{
    setenv("BR_DRIVES", ("C=" + dir_.path() + "/missing").c_str(), 1);
    ASSERT_TRUE(installAndStart());
    EXPECT_TRUE(waitFor([&] { return statusBlock().state == 3; }, kIndexWaitMs));
    EXPECT_EQ(scmctl({"control", "BRService", "129"}).exitCode, 0);
    EXPECT_EQ(countOf(runOutput(), kReloadLine), 2u);
    EXPECT_EQ(status("BRService").dwCurrentState, scm::SERVICE_RUNNING);
    pid_t pid = 0;
    EXPECT_GE(stop(&pid).count(), 2000);
    EXPECT_TRUE(waitFor([&] { return !processAlive(pid); }, kStopWaitMs));
    EXPECT_FALSE(fs::exists(app_ + "/C.db"));
}

TEST_F(BRServiceTest, ACrashOfTheServiceLeavesAnOwnerOnlyDumpAndReadsAsTerminated)
{
    // Until its supervisor starts it again, which here is long after.
    setenv("BR_SCM_RESTART_DELAY_MS", "600000", 1);
    writeText(path("a.txt"), "something to index\n");
    ASSERT_TRUE(installAndStart());
    const pid_t pid = static_cast<pid_t>(status("BRService").dwProcessId);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSEGV), 0);
    ASSERT_TRUE(waitForState(scm::SERVICE_STOPPED, "BRService"));
    EXPECT_EQ(status("BRService").dwWin32ExitCode, 1067u);
    EXPECT_TRUE(waitFor([&] { return !processAlive(pid); }, kStopWaitMs));

    struct stat st;
    ASSERT_EQ(lstat((app_ + "/BRService.dmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    brtest::Minidump dump;
    brtest::MinidumpReader reader(readText(app_ + "/BRService.dmp"));
    ASSERT_TRUE(reader.read(dump)) << reader.error();
    EXPECT_EQ(dump.exceptionCode, static_cast<uint32_t>(SIGSEGV));
    EXPECT_EQ(dump.processId, static_cast<uint32_t>(pid));
    bool listed = false;
    for (const brtest::MinidumpModule& m : dump.modules)
        listed = listed || m.name == service_;
    EXPECT_TRUE(listed);
}

// The output log is the administrator's, and at the default verbosity it
// names no indexed file: the per-file lines come with the setting LogPaths
// or in a debug run. The lines that name no file stay.
TEST_F(BRServiceTest, TheOutputLogNamesIndexedFilesOnlyWhenAsked)
{
    writeText(path("private-report.txt"), "a secret salamander\n");
    // Damaged documents for every reader: their complaints name no file either.
    const std::string zip("PK\x03\x04\x14\0\0\0", 8), ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"docx", zip}, {"xlsx", zip}, {"pptx", zip}, {"odt", zip}, {"ods", zip}, {"xlsb", zip}, {"pages", zip},
        {"doc", ole},  {"xls", ole},  {"ppt", ole},  {"rtf", "{\\rtf1{"}, {"pdf", "%PDF-1.4\n1 0 obj"},
        {"html", "<html><body"}, {"eml", "From: a\nContent-Type: multipart/mixed; boundary=\"x\"\n\n--x"},
        {"fodt", "<?xml version=\"1.0\"?><office:document"}, {"docm", "not a zip at all"}};
    for (const auto& d : damaged)
        writeText(path("damaged/broken." + d.first), d.second + std::string(200, '\x01'));
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    EXPECT_TRUE(waitUntilFound("salaman", {path("private-report.txt")}));

    writeText(path("later-note.txt"), "a watched wallaby\n");
    EXPECT_TRUE(waitUntilFound("wallab", {path("later-note.txt")}));
    EXPECT_EQ(scmctl({"control", "BRService", "129"}).exitCode, 0);
    stop();
    std::string out = readText(outputLog());
    EXPECT_EQ(out.find(drive_), std::string::npos) << out;
    EXPECT_NE(out.find("finish, total:"), std::string::npos) << out;
    EXPECT_NE(out.find(kReloadLine), std::string::npos) << out;

    logFilePaths();
    writeText(path("third.txt"), "a logged lemur\n");
    ASSERT_TRUE(start());
    EXPECT_TRUE(waitUntilFound("lemu", {path("third.txt")}));
    stop();
    EXPECT_NE(runOutput().find("Index: "), std::string::npos) << runOutput();
    EXPECT_NE(runOutput().find(path("third.txt")), std::string::npos) << runOutput();

    // A debug run writes them to its console without the setting.
    query(app_ + "/config.db", "DELETE FROM Setting WHERE key = 'LogPaths';");
    writeText(path("fourth.txt"), "a debugged dingo\n");
    const std::string console = dir_.path() + "/debug-run.out";
    const pid_t debugRun = fork();
    if (debugRun == 0) {
        const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(service_.c_str(), service_.c_str(), "-exec_debug", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(debugRun, 0);
    children_.push_back(debugRun);
    EXPECT_TRUE(waitFor([&] { return readText(console).find(path("fourth.txt")) != std::string::npos; },
                        kIndexWaitMs))
        << readText(console);
}

// ZIP bombs of the four office formats (a few hundred kilobytes, each body
// inflating to 200 MiB of text): a file written once they are being read is
// found, each bomb keeps the beginning of its text under one line that names
// the limit it met, and none is read again at the next start.
TEST_F(BRServiceTest, ZipBombsKeepTheirBeginningAndHoldNoOtherFileBack)
{
    const struct {
        const char* ext;
        const char* first;
    } bombs[] = {{"docx", "aardvark"}, {"odt", "bonobo"}, {"pptx", "caracal"}, {"xlsx", "dugong"}};
    for (const auto& b : bombs)
        ASSERT_TRUE(brtest::writeOfficeBomb(path(std::string("bomb.") + b.ext), b.ext,
                                            std::string(b.first) + " first", 200));
    writeText(path("plain.txt"), "an ordinary walrus\n");
    // The reader's line: a bomb is being read.
    const std::string reading = "Using ODF/OOXML parser.";
    ASSERT_TRUE(installAndStart());
    // Once the drive is listed (five extensions), the watcher reports what
    // is written; the bombs are still being read and written.
    ASSERT_TRUE(waitFor([&] { return countOf(runOutput(), "finish, total:") == 5; }, kIndexWaitMs))
        << runOutput();
    writeText(path("fresh.txt"), "a fresh jackalope\n");
    // A sanitizer build reads and writes the bombs many times slower.
    const int slowMs = 5 * kIndexWaitMs;
    EXPECT_TRUE(waitFor([&] { return find("jackal") == std::set<std::string>{path("fresh.txt")}; }, slowMs))
        << runOutput();

    for (const auto& b : bombs)
        EXPECT_TRUE(waitFor([&] { return find(b.first) == std::set<std::string>{path(std::string("bomb.") + b.ext)}; },
                            slowMs))
            << b.ext << runOutput();
    ASSERT_TRUE(waitFor([&] { return txtEnumerations() > 0 && statusBlock().state == 3; }, slowMs)) << runOutput();
    // Which limit a bomb meets first depends on the machine's speed (a slow
    // one runs out of time first); each is named once. The lines reach
    // log.db through the store's own writer, after the rows.
    const std::vector<std::string> logs = logLines(4);
    for (const auto& b : bombs) {
        const std::string bomb = path(std::string("bomb.") + b.ext);
        const std::set<std::string> lines{
            "Limit of the bytes inflated from a document met: " + bomb + " keeps the text read until then.",
            "Time limit of 30 s met: " + bomb + " keeps the text read until then.",
            "Reading took 300 s: " + bomb + " keeps the text read until then.",
            "Text limit of 16 MiB met: " + bomb + " keeps its first 16 MiB of text."};
        EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [&](const std::string& l) { return lines.count(l) > 0; }), 1)
            << b.ext;
    }
    EXPECT_EQ(logs.size(), 4u);
    // None holds more than the text limit.
    const RunResult sizes = run(BR_BINARY_DIR "/tools/index-sql",
                                {app_ + "/C.db", "--read-only", "SELECT length(CAST(content AS BLOB)) FROM indexer;"});
    for (const std::string& size : lines(sizes.out))
        EXPECT_LE(std::stoull(size), brisel::limits::kMaxDocumentTextBytes);

    // Not read again: their rows hold their times.
    stop();
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    EXPECT_EQ(runOutput().find(reading), std::string::npos) << runOutput();
    EXPECT_EQ(query(app_ + "/log.db", "SELECT content FROM Logs ORDER BY content;"), logs);
}

// Writes head, then unit again and again until the file holds about
// mebibytes MiB, then tail.
bool writeRepeated(const std::string& file, const std::string& head, const std::string& unit, int mebibytes,
                   const std::string& tail)
{
    std::string block;
    while (block.size() < (1u << 20))
        block += unit;
    std::ofstream out(file, std::ios::binary);
    out << head;
    for (uint64_t written = 0; written < (uint64_t(mebibytes) << 20); written += block.size())
        out << block;
    out << tail;
    return bool(out);
}

// A PDF of one page whose content stream is Flate applied twice to GiBs of
// text operators (the first one showing first): a few tens of kilobytes.
bool writeDoubleFlatePdf(const std::string& file, const std::string& first)
{
    const std::string head = "BT /F1 12 Tf 72 720 Td (" + first + ") Tj ET\n";
    std::string unit;
    while (unit.size() < (1u << 20) - 64)
        unit += "BT /F1 12 Tf 72 700 Td (the same dull line again and again) Tj ET\n";
    const int count = 2048;
    const std::string raw = brtest::repeatedDeflate(head, unit, count, "\n");
    // The zlib frame around the raw stream: its header, and the Adler-32 of
    // what it inflates to, combined block by block.
    uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(head.data()), uInt(head.size()));
    const uLong unitAdler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(unit.data()), uInt(unit.size()));
    for (int i = 0; i < count; ++i)
        adler = adler32_combine(adler, unitAdler, z_off_t(unit.size()));
    adler = adler32(adler, reinterpret_cast<const Bytef*>("\n"), 1);
    std::string inner = "\x78\xda" + raw;
    for (int shift = 24; shift >= 0; shift -= 8)
        inner += char((adler >> shift) & 0xff);
    std::string outer(compressBound(uLong(inner.size())), '\0');
    uLongf outerSize = uLongf(outer.size());
    if (compress2(reinterpret_cast<Bytef*>(&outer[0]), &outerSize, reinterpret_cast<const Bytef*>(inner.data()),
                  uLong(inner.size()), 9) != Z_OK)
        return false;
    outer.resize(outerSize);
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(outer.size()) + " /Filter [/FlateDecode /FlateDecode] >>\nstream\n" + outer +
            "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::ofstream out(file, std::ios::binary);
    out << pdf;
    return bool(out);
}

// Hostile documents of the formats read as a stream of text (an RTF file, a
// mail with one huge base64 text part, an HTML page, each far past the text
// budget) and a PDF whose content stream is a double Flate bomb, on the
// drive at once: each keeps its beginning under one line naming the limit it
// met, and a file written after them is found.
TEST_F(BRServiceTest, HostileDocumentsOfEveryReaderKeepTheirBeginning)
{
    const std::string para = "a paragraph of ordinary words said again and again to make the file large ";
    const struct {
        const char* file;
        const char* first;
        std::string head, unit, tail;
    } docs[] = {
        {"huge.rtf", "aardvark", "{\\rtf1\\ansi aardvark first\\par ", para + "\\par ", "}"},
        {"huge.eml", "bonobo",
         "From: a@example.com\r\nTo: b@example.com\r\nSubject: news\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             QByteArray("bonobo first ").toBase64().toStdString() + "\r\n",
         QByteArray::fromStdString(para.substr(0, 57)).toBase64().toStdString() + "\r\n", ""},
        {"huge.html", "caracal", "<html><body><p>caracal first</p>", "<p>" + para + "</p>\n", "</body></html>"},
        {"bomb.pdf", "dingo", "", "", ""},
    };
    // Written once the drive is listed: the watcher reports a file of any
    // size, the enumeration none past its bound.
    writeText(path("plain.txt"), "an ordinary walrus\n");
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    // Each is written under a name of no indexed type and then renamed, so
    // that it is read once, whole: one the watch reported while it was still
    // being written would be read again once written, as it changed since.
    ASSERT_TRUE(writeDoubleFlatePdf(path("bomb.pdf.part"), "dingo first"));
    fs::rename(path("bomb.pdf.part"), path("bomb.pdf"));
    for (const auto& d : docs) {
        if (d.unit.empty())
            continue;
        ASSERT_TRUE(writeRepeated(path(d.file) + ".part", d.head, d.unit, 160, d.tail)) << d.file;
        fs::rename(path(d.file) + ".part", path(d.file));
    }
    writeText(path("fresh.txt"), "a fresh jackalope\n");
    const int slowMs = 5 * kIndexWaitMs;
    EXPECT_TRUE(waitFor([&] { return find("jackal") == std::set<std::string>{path("fresh.txt")}; }, slowMs))
        << runOutput();
    for (const auto& d : docs)
        EXPECT_TRUE(waitFor([&] { return find(d.first) == std::set<std::string>{path(d.file)}; }, slowMs))
            << d.file << runOutput();
    ASSERT_TRUE(waitFor([&] { return statusBlock().state == 3; }, slowMs)) << runOutput();
    const std::vector<std::string> logs = logLines(4);
    for (const auto& d : docs)
        EXPECT_EQ(countOf(join(logs), path(d.file) + " keeps"), 1u) << d.file;
    stop();
}

// A stop while a long RTF file (hundreds of MB of paragraphs) is being read
// ends its reading: the service is down within the time a service manager
// grants a stop, not once the file is read through.
TEST_F(BRServiceTest, AStopWhileALongDocumentIsReadEndsItsReading)
{
    writeText(path("plain.txt"), "an ordinary walrus\n");
    ASSERT_EQ(brservice({"-i"}).exitCode, 0);
    logFilePaths();
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    // Written once the drive is listed: the watcher reports a file of any
    // size, the enumeration none past its bound.
    ASSERT_TRUE(writeRepeated(path("long.rtf"), "{\\rtf1\\ansi aardvark first\\par ",
                              "a paragraph of ordinary words said again and again\\par ", 320, "}"));
    // The indexer's line just before the reading.
    const auto reading = [&] {
        for (const std::string& line : lines(runOutput()))
            if (line.rfind("Index: ", 0) == 0 && line.find(path("long.rtf")) != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(waitFor(reading, kIndexWaitMs)) << runOutput();
    EXPECT_LT(stop(), std::chrono::seconds(15)) << runOutput();
}

// Sixteen office bombs written at once (each alone takes the service a few
// hundred MiB on its way from the disk to the index, so they are read and
// written one at a time): each keeps its first word, a file written after
// them is found.
TEST_F(BRServiceTest, SixteenBombsWrittenAtOnceKeepTheirBeginningAndHoldNoOtherFileBack)
{
    writeText(path("plain.txt"), "an ordinary walrus\n");
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    const auto first = [](int i) { return std::string("bombx") + char('a' + i) + "q"; };
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(brtest::writeOfficeBomb(path("bomb" + std::to_string(i) + ".docx"), "docx", first(i) + " first", 40));
    writeText(path("fresh.txt"), "a fresh jackalope\n");
    const int slowMs = 10 * kIndexWaitMs;
    EXPECT_TRUE(waitFor([&] { return find("jackal") == std::set<std::string>{path("fresh.txt")}; }, slowMs))
        << runOutput();
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(waitFor(
            [&] { return find(first(i)) == std::set<std::string>{path("bomb" + std::to_string(i) + ".docx")}; },
            slowMs))
            << i;
    // Each is named by one line.
    const std::string logs = join(logLines(16));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(countOf(logs, path("bomb" + std::to_string(i) + ".docx") + " keeps"), 1u) << i;
    stop();
}

// ---- An installation is its user's own ----

// Starts a child that runs take (which says how many things it holds) and
// then keeps what it took until it is killed. Returns its pid (-1 when it
// could not start) once take has returned, and take's count (-1 when the
// child ended first).
pid_t holdInChild(const std::function<long()>& take, long* held)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        const long count = take();
        (void)!write(ready[1], &count, sizeof count);
        for (;;)
            pause();
    }
    close(ready[1]);
    *held = -1;
    if (pid > 0 && read(ready[0], held, sizeof *held) != sizeof *held)
        *held = -1;
    close(ready[0]);
    return pid;
}

// Starts a child that takes, on every file it can open, a shared flock, an
// open-file-description read lock and a POSIX read lock, and keeps them until
// it is killed; as user uid when it is not -1. Returns its pid (-1 when it
// failed) and how many files it locked.
pid_t holdLocks(const std::vector<std::string>& files, uid_t uid, long* locked)
{
    return holdInChild(
        [&] {
            if (uid != static_cast<uid_t>(-1) &&
                (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
                _exit(126);
            long count = 0;
            for (const std::string& f : files) {
                struct flock fl = {};
                fl.l_type = F_RDLCK;
                fl.l_whence = SEEK_SET;
                const int a = open(f.c_str(), O_RDONLY | O_NONBLOCK);
                if (a < 0)
                    continue;
                flock(a, LOCK_SH | LOCK_NB);
                fcntl(open(f.c_str(), O_RDONLY | O_NONBLOCK), F_OFD_SETLK, &fl);
                if (fcntl(a, F_SETLK, &fl) == 0)
                    ++count;
            }
            return count;
        },
        locked);
}

std::vector<std::string> filesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            files.push_back(it->path().string());
    return files;
}

mode_t modeOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

constexpr uid_t kNobody = 65534;

// Whatever locks other processes hold on the installation's files (another
// user on every file it can open, as an older version left them open to
// all; another program of the same user on config.db and log.db), start,
// reload and stop each succeed, and the stop leaves nothing running. How
// fast they are under those locks is a figure of tools/bench-locked-stop.sh.
TEST_F(BRServiceTest, StartReloadAndStopAnswerWhateverLocksOthersHold)
{
    writeText(path("a.txt"), "an ocelot\n");
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    stop();
    // As an older version left them, or a share group that was given up:
    // the index's log and the log's index stay beside it.
    ASSERT_TRUE(fs::exists(app_ + "/C.db-wal") && fs::exists(app_ + "/C.db-shm"));
    chmod(app_.c_str(), 0755);
    for (const std::string& f : filesBelow(app_)) {
        if (fs::path(f).extension() == ".db" || fs::path(f).extension() == ".db-wal" ||
            fs::path(f).extension() == ".db-shm")
            chmod(f.c_str(), 0644);
    }
    writeText(path("b.txt"), "a margay\n");

    std::vector<std::string> files = filesBelow(app_);
    for (const std::string& f : filesBelow(dir_.path() + "/kobj"))
        files.push_back(f);
    for (const std::string& f : filesBelow(root_))
        files.push_back(f);
    files.push_back("/dev/shm" + shmName_);
    long locked = 0;
    if (geteuid() == 0) {
        children_.push_back(holdLocks(files, kNobody, &locked));
        EXPECT_GE(locked, 3) << "nobody could open the files an older version left open";
    }
    children_.push_back(holdLocks({app_ + "/config.db", app_ + "/log.db"}, static_cast<uid_t>(-1), &locked));
    ASSERT_EQ(locked, 2);

    ASSERT_TRUE(start());
    // The enumeration's writes to config.db meet the locks now.
    EXPECT_TRUE(waitFor([&] { return txtEnumerations() > 0; }, kIndexWaitMs)) << readText(outputLog());
    for (int i = 0; i < 2; ++i) {
        const RunResult reload = scmctl({"control", "BRService", "129"});
        EXPECT_EQ(reload.exitCode, 0) << "reload " << i << ": " << reload.out << reload.err;
    }
    // Another user's locks on the old log's index stall no write.
    EXPECT_TRUE(waitUntilFound("margay", {path("b.txt")})) << runOutput();
    pid_t pid = 0;
    stop(&pid);
    EXPECT_TRUE(waitFor([&] { return !processAlive(pid); }, kStopWaitMs));
    EXPECT_EQ(status("BRService").dwWin32ExitCode, 0u);
    EXPECT_FALSE(fs::exists(app_ + "/BRService.dmp"));
    EXPECT_EQ(runOutput().find("QThread: Destroyed"), std::string::npos) << runOutput();

    // Tightened at the start, whatever the older version left.
    EXPECT_EQ(modeOf(app_), 0700u);
    for (const char* f : {"config.db", "log.db", "C.db", "C.db-wal", "C.db-shm"})
        EXPECT_EQ(modeOf(app_ + "/" + f), 0600u) << f;
}

// Starts a child that holds each database inside BEGIN EXCLUSIVE, as a
// sqlite3 shell of the same user may for as long as it likes: no other
// connection may read or write it. Returns its pid (-1 when a transaction
// could not be begun) once all are held.
pid_t holdExclusive(const std::vector<std::string>& dbs)
{
    long held = 0;
    const pid_t pid = holdInChild(
        [&] {
            long count = 0;
            for (const std::string& db : dbs) {
                sqlite3* h = nullptr;
                if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                    sqlite3_busy_timeout(h, 60000) == SQLITE_OK &&
                    sqlite3_exec(h, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK)
                    ++count;
            }
            return count;
        },
        &held);
    if (pid > 0 && held != long(dbs.size())) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// What the service writes to config.db and log.db while another program of
// the user holds them is kept, in order: written once they are free, and
// across a stop that came meanwhile at the next start. Reload and the index
// check answer while config.db is inside another program's transaction, and
// the reload takes effect once it is over.
TEST_F(BRServiceTest, SettingsAndLogRowsMetByAnotherProgramsLockAreWrittenInOrderAcrossAStop)
{
    std::string binary(3000, '\0');
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 7919) % 31);
    const std::string config = app_ + "/config.db", log = app_ + "/log.db";
    auto failed = [&](const char* file) { return "Failed to open: " + path(file) + "."; };
    auto logRows = [&] { return query(log, "SELECT content FROM Logs ORDER BY id;"); };
    auto release = [&](pid_t holder) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        children_.erase(std::remove(children_.begin(), children_.end(), holder), children_.end());
    };
    writeText(path("a.txt"), "an aye-aye\n");
    ASSERT_EQ(brservice({"-i"}).exitCode, 0);
    logFilePaths();
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();

    // Read locks refuse every writer; one broken file after the other, so
    // that their rows have an order.
    long locked = 0;
    const pid_t reader = holdLocks({config, log}, static_cast<uid_t>(-1), &locked);
    children_.push_back(reader);
    ASSERT_EQ(locked, 2);
    const char* const broken[] = {"broken-1.txt", "broken-2.txt"};
    for (int i = 0; i < 2; ++i) {
        writeText(path(broken[i]), binary);
        EXPECT_TRUE(waitFor(
            [&] {
                const StatusBlock b = statusBlock();
                return b.state == 3 && b.newFiles >= 2 + i;
            },
            kIndexWaitMs))
            << runOutput();
    }
    // The reload's enumeration writes the extensions' totals again.
    const RunResult reload = scmctl({"control", "BRService", "129"});
    EXPECT_EQ(reload.exitCode, 0) << reload.out << reload.err;
    EXPECT_TRUE(waitFor([&] { return txtEnumerations() > 1; }, kIndexWaitMs)) << runOutput();
    stop();
    EXPECT_EQ(logRows(), std::vector<std::string>{}) << "written through a reader's lock?";
    std::vector<brstore::KeptWrite> kept;
    QString why;
    ASSERT_TRUE(brstore::loadKeptWrites(QString::fromStdString(app_ + "/kept-writes"), kept, &why))
        << why.toStdString() << runOutput();
    std::vector<std::string> keptRows;
    bool txtTotalKept = false;
    for (const brstore::KeptWrite& w : kept) {
        if (w.kind == brstore::KeptWrite::Kind::Log)
            keptRows.push_back(w.text.toStdString());
        txtTotalKept |= w.kind == brstore::KeptWrite::Kind::Total && w.text == ".txt" && w.value == 3;
    }
    // The reload's enumeration tries the broken files again: their rows follow.
    ASSERT_GE(keptRows.size(), 2u);
    EXPECT_EQ(keptRows[0], failed(broken[0]));
    EXPECT_EQ(keptRows[1], failed(broken[1]));
    EXPECT_TRUE(txtTotalKept);
    release(reader);

    // The next start writes them before anything of its own.
    ASSERT_TRUE(start());
    EXPECT_TRUE(waitFor([&] { return !fs::exists(app_ + "/kept-writes"); }, kIndexWaitMs)) << runOutput();
    std::vector<std::string> rows = logRows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], failed(broken[0]));
    EXPECT_EQ(rows[1], failed(broken[1]));
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();

    // Inside another program's transaction nobody may even read config.db.
    query(config, "INSERT INTO IndexStat (ext) VALUES ('.md');");
    writeText(path("notes.md"), "a capybara in markdown\n");
    const pid_t writer = holdExclusive({config, log});
    ASSERT_GT(writer, 0);
    children_.push_back(writer);
    for (const char* command : {"129", "130"}) {
        const RunResult r = scmctl({"control", "BRService", command});
        EXPECT_EQ(r.exitCode, 0) << command << ": " << r.out << r.err;
    }
    const int seen = statusBlock().newFiles;
    writeText(path("broken-3.txt"), binary);
    EXPECT_TRUE(waitFor([&] { return statusBlock().newFiles > seen && statusBlock().state == 3; }, kIndexWaitMs))
        << runOutput();
    EXPECT_EQ(find("capyb"), std::set<std::string>{}) << "the reload read a list it could not read";
    release(writer);
    EXPECT_TRUE(waitUntilFound("capyb", {path("notes.md")})) << runOutput();
    EXPECT_TRUE(waitFor(
        [&] {
            rows = logRows();
            return std::find(rows.begin(), rows.end(), failed("broken-3.txt")) != rows.end();
        },
        kIndexWaitMs))
        << runOutput();

    // A stop inside the transaction ends well too, and the start after it.
    const pid_t again = holdExclusive({config, log});
    ASSERT_GT(again, 0);
    children_.push_back(again);
    stop();
    EXPECT_EQ(status("BRService").dwWin32ExitCode, 0u);
    release(again);
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    stop();
}

// A reader that holds the index for as long as it likes (a lock on all of
// C.db, as a sqlite3 shell or a script of the share group may take): the
// files written meanwhile are indexed and found, the stop ends well with
// the lock still held, and so does the next start.
TEST_F(BRServiceTest, AReaderHoldingTheIndexHoldsUpNeitherTheWritesNorTheStop)
{
    writeText(path("a.txt"), "an ocelot\n");
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    long locked = 0;
    children_.push_back(holdLocks({app_ + "/C.db"}, static_cast<uid_t>(-1), &locked));
    ASSERT_EQ(locked, 1);

    writeText(path("b.txt"), "a margay\n");
    EXPECT_TRUE(waitUntilFound("margay", {path("b.txt")})) << runOutput();
    const pid_t pid = static_cast<pid_t>(status("BRService").dwProcessId);
    // scmctl's own stop, whose wait for the end has its bound.
    const RunResult stopped = scmctl({"stop", "BRService"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err << runOutput();
    EXPECT_EQ(status("BRService").dwCurrentState, scm::SERVICE_STOPPED);
    EXPECT_TRUE(waitFor([&] { return !processAlive(pid); }, kStopWaitMs));
    EXPECT_EQ(runOutput().find("final commit failed"), std::string::npos) << runOutput();

    writeText(path("c.txt"), "a serval\n");
    ASSERT_TRUE(start());
    EXPECT_TRUE(waitUntilFound("serval", {path("c.txt")})) << runOutput();
    EXPECT_EQ(find("margay"), std::set<std::string>{path("b.txt")});
    stop();
    EXPECT_EQ(status("BRService").dwCurrentState, scm::SERVICE_STOPPED);
}

struct PlantedFolder {
    const char* name;
    bool needsRoot;
    // Makes what stands at a place of the installation's before a start
    // (for the kernel-object folder: (kobj, spare)).
    std::function<void(const std::string& kobj, const std::string& spare)> plant;
};

void PrintTo(const PlantedFolder& c, std::ostream* os) { *os << c.name; }

class PlantedKobjTest : public BRServiceTest, public ::testing::WithParamInterface<PlantedFolder> {};

// A folder where the kernel objects belong that is not the user's own is a
// clear failure of every start, never a second instance running.
TEST_P(PlantedKobjTest, StartFailsWithOneClearLineAndNoSecondInstanceRuns)
{
    const PlantedFolder& c = GetParam();
    if (c.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "planting as another user needs root";
    writeText(path("a.txt"), "a quoll\n");
    ASSERT_EQ(brservice({"-i"}).exitCode, 0);
    // The install made the folder the user's own: the other user comes
    // first in this test.
    const std::string kobj = dir_.path() + "/kobj";
    fs::remove_all(kobj);
    c.plant(kobj, dir_.path() + "/spare");

    const RunResult r = scmctl({"start", "BRService"});
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(waitForState(scm::SERVICE_STOPPED, "BRService"));
    EXPECT_NE(readText(outputLog()).find("BRService: cannot make sure that no other instance runs: "),
              std::string::npos)
        << readText(outputLog());
    // A console run ends too (run under a time limit: one that indexed would
    // run until killed).
    const RunResult debug = run("/usr/bin/timeout", {"60", service_, "-exec_debug"});
    EXPECT_NE(debug.exitCode, 0);
    EXPECT_NE(debug.exitCode, 124) << "the debug run kept running";
    EXPECT_NE(debug.err.find("no other instance runs: the folder of the named objects " + kobj), std::string::npos)
        << debug.err;
    EXPECT_FALSE(fs::exists(app_ + "/C.db"));
}

void asNobody(const std::function<void()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(126);
        body();
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PlantedKobjTest,
    ::testing::Values(
        PlantedFolder{"OursButOpenToOthers", false,
                      [](const std::string& kobj, const std::string&) {
                          mkdir(kobj.c_str(), 0700);
                          chmod(kobj.c_str(), 0755);
                      }},
        PlantedFolder{"AnotherUsersFolderOpenToAll", true,
                      [](const std::string& kobj, const std::string&) {
                          chmod(fs::path(kobj).parent_path().c_str(), 0777);
                          asNobody([&] {
                              mkdir(kobj.c_str(), 0777);
                              chmod(kobj.c_str(), 0777);
                          });
                      }},
        PlantedFolder{"AnotherUsersLink", true,
                      [](const std::string& kobj, const std::string& spare) {
                          chmod(fs::path(kobj).parent_path().c_str(), 0777);
                          mkdir(spare.c_str(), 0700);
                          asNobody([&] { (void)!symlink(spare.c_str(), kobj.c_str()); });
                      }}),
    [](const ::testing::TestParamInfo<PlantedFolder>& info) { return std::string(info.param.name); });

struct SharedIndexFolder {
    const char* name;
    bool needsRoot;
    // Makes the folder IndexPath names (below base) and returns it; what it
    // plants there must never be written through.
    std::function<std::string(const std::string& base)> make;
};

void PrintTo(const SharedIndexFolder& c, std::ostream* os) { *os << c.name; }

class SharedIndexPathTest : public BRServiceTest, public ::testing::WithParamInterface<SharedIndexFolder> {};

// A journal or log planted as a link where the index is written would drop
// every change of it (or send the writes elsewhere): IndexPath in a folder
// that others may write in, or may swap for one of theirs, is not used. The
// service says why in one line and keeps every drive's index in its own
// private folder, where changes go on being indexed.
TEST_P(SharedIndexPathTest, IsNotUsedAndEveryDriveIsIndexedInTheApplicationFolder)
{
    if (GetParam().needsRoot && geteuid() != 0)
        GTEST_SKIP() << "a folder of another user's needs root";
    const std::string drive2 = dir_.path() + "/d";
    fs::create_directories(drive2);
    setenv("BR_DRIVES", ("C=" + drive_ + ";D=" + drive2).c_str(), 1);
    writeText(path("a.txt"), "an ocelot\n");
    writeText(drive2 + "/b.txt", "a margay\n");
    const std::string folder = GetParam().make(dir_.path());
    const std::string elsewhere = dir_.path() + "/elsewhere";
    for (const char* name : {"C.db-journal", "C.db-wal", "D.db-wal", "D.db-shm"})
        (void)!symlink((elsewhere + "/" + name).c_str(), (folder + "/" + name).c_str());
    ASSERT_TRUE(installAndStartWithIndexPath(folder));

    EXPECT_TRUE(waitUntilFound("ocelot", {path("a.txt")})) << runOutput();
    EXPECT_TRUE(waitUntilFound("margay", {drive2 + "/b.txt"}, app_ + "/D.db")) << runOutput();
    writeText(path("c.txt"), "a serval\n");
    EXPECT_TRUE(waitUntilFound("serval", {path("c.txt")})) << runOutput();
    const std::string line = "BRService: IndexPath " + folder + " is not used, as others may write in ";
    EXPECT_EQ(countOf(runOutput(), line), 1u) << runOutput();
    EXPECT_NE(runOutput().find("the index databases stay in the application folder " + app_ + "\n"),
              std::string::npos)
        << runOutput();
    EXPECT_FALSE(fs::exists(folder + "/C.db"));
    EXPECT_FALSE(fs::exists(folder + "/D.db"));
    EXPECT_FALSE(fs::exists(elsewhere));
    stop();
}

// Makes the folder with exactly this mode, whatever the umask.
std::string folderWithMode(const std::string& folder, mode_t mode)
{
    mkdir(folder.c_str(), 0700);
    chmod(folder.c_str(), mode);
    return folder;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SharedIndexPathTest,
    ::testing::Values(
        SharedIndexFolder{"OpenToAll", false,
                          [](const std::string& base) { return folderWithMode(base + "/shared", 0777); }},
        SharedIndexFolder{"OursBelowAFolderOpenToAll", false,
                          [](const std::string& base) {
                              folderWithMode(base + "/shared", 0777);
                              return folderWithMode(base + "/shared/index", 0700);
                          }},
        SharedIndexFolder{"AnotherUsersBelowAStickyFolder", true,
                          [](const std::string& base) {
                              const std::string folder = folderWithMode(base + "/tmp", 01777) + "/index";
                              asNobody([&] { mkdir(folder.c_str(), 0755); });
                              return folder;
                          }}),
    [](const ::testing::TestParamInfo<SharedIndexFolder>& info) { return std::string(info.param.name); });

// A folder of the user's own below a sticky one (as a folder in /tmp) is
// theirs alone to change: the index databases are there, as IndexPath says.
TEST_F(BRServiceTest, APrivateIndexPathBelowAStickyFolderHoldsTheIndex)
{
    const std::string folder = folderWithMode(folderWithMode(dir_.path() + "/tmp", 01777) + "/index", 0700);
    writeText(path("a.txt"), "an ocelot\n");
    ASSERT_TRUE(installAndStartWithIndexPath(folder));
    EXPECT_TRUE(waitUntilFound("ocelot", {path("a.txt")}, folder + "/C.db")) << runOutput();
    EXPECT_EQ(runOutput().find("IndexPath"), std::string::npos) << runOutput();
    EXPECT_FALSE(fs::exists(app_ + "/C.db"));
    stop();
}

// A status block planted under the service's name is replaced by one of the
// service's own, which then shows its progress.
TEST_F(BRServiceTest, APlantedStatusBlockIsReplacedByTheServicesOwn)
{
    struct Plant {
        const char* name;
        bool needsRoot;
        std::function<void(const std::string&)> plant;
    } const plants[] = {
        {"open to all writers", false,
         [](const std::string& n) {
             const int fd = shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
             (void)!fchmod(fd, 0666);
             (void)!ftruncate(fd, 1024);
             (void)!write(fd, "\x04\0\0\0\x01", 5);
             close(fd);
         }},
        {"another user's", true,
         [](const std::string& n) {
             asNobody([&] {
                 const int fd = shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
                 (void)!ftruncate(fd, 1024);
                 (void)!write(fd, "\x04\0\0\0\x01", 5);
             });
         }},
    };
    writeText(path("a.txt"), "a numbat\n");
    ASSERT_EQ(brservice({"-i"}).exitCode, 0);
    for (const Plant& p : plants) {
        if (p.needsRoot && geteuid() != 0)
            continue;
        SCOPED_TRACE(p.name);
        shm_unlink(shmName_.c_str());
        p.plant(shmName_);
        ASSERT_TRUE(start()) << runOutput();
        EXPECT_TRUE(waitUntilIndexed()) << runOutput();
        struct stat st;
        ASSERT_EQ(stat(("/dev/shm" + shmName_).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        stop();
    }
}

// Nothing of the installation that names an indexed file or holds indexed
// text opens for another user: not the log (which names the files that gave
// no text), the configuration, the index or its key.
TEST_F(BRServiceTest, AnotherUserCanOpenNoFileThatNamesAPathOrHoldsText)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "opening as another user needs root";
    fs::create_directories(path("private"));
    writeText(path("private/report.txt"), "a secret serval\n");
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary += static_cast<char>((i * 7) & 0xFF);
    writeText(path("private/broken.pdf"), binary);
    writeText(app_ + "/dbkey", "a key of this installation\n");
    chmod((app_ + "/dbkey").c_str(), 0644);
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    EXPECT_TRUE(waitUntilFound("serva", {path("private/report.txt")}));
    EXPECT_TRUE(waitFor([&] { return !query(app_ + "/log.db", "SELECT content FROM Logs;").empty(); }));
    stop();

    const std::vector<std::string> files = filesBelow(app_);
    long opened = -1;
    const std::string report = dir_.path() + "/opened";
    chmod(dir_.path().c_str(), 0777);  // for the report
    asNobody([&] {
        long count = 0;
        for (const std::string& f : files)
            count += open(f.c_str(), O_RDONLY | O_NONBLOCK) >= 0 ? 1 : 0;
        writeText(report, std::to_string(count));
    });
    opened = std::stol(readText(report).empty() ? "-1" : readText(report));
    EXPECT_EQ(opened, 0);
    for (const std::string& f : files) {
        if (!(modeOf(f) & S_IXUSR)) {  // the programs stay as installed
            EXPECT_EQ(modeOf(f) & 077, 0u) << f;
        }
    }
    EXPECT_EQ(modeOf(app_) & 077, 0u);
}

// A second user's installation beside the test's: nobody's own folders
// below home/ (BRService and its dump writer in app/, drive C in c/, a
// runtime folder run/), run as nobody with -exec_debug; everything not
// given in extraEnvironment is that user's defaults.
class OtherUserTest : public BRServiceTest {
protected:
    void SetUp() override
    {
        BRServiceTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "a second user needs root";
        for (const std::string& d : {home, app, drive, runtime})
            fs::create_directories(d);
        fs::copy_file(service_, app + "/BRService");
        fs::copy_file(app_ + "/libbrdumpwriter.so", app + "/libbrdumpwriter.so");
        writeText(drive + "/b.txt", "a capybara of nobody's\n");
        for (const std::string& f : {home, app, drive, runtime, app + "/BRService",
                                     app + "/libbrdumpwriter.so", drive + "/b.txt"})
            ASSERT_EQ(chown(f.c_str(), owner_, group_), 0) << f;
        chmod(runtime.c_str(), 0700);
    }

    // The user of the second installation (nobody unless a test makes one).
    uid_t owner_ = kNobody;
    gid_t group_ = kNobody;

    pid_t startOtherUsersService(const std::vector<std::string>& extraEnvironment = {})
    {
        const std::string program = app + "/BRService";
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home, "BR_APPDIR=" + app,
                                        "BR_DRIVES=C=" + drive, "XDG_RUNTIME_DIR=" + runtime};
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            if (setgroups(0, nullptr) != 0 || setgid(group_) != 0 || setuid(owner_) != 0)
                _exit(126);
            execle(program.c_str(), program.c_str(), "-exec_debug", static_cast<char*>(nullptr), envp.data());
            _exit(127);
        }
        if (pid > 0)
            children_.push_back(pid);
        return pid;
    }

    const std::string home = dir_.path() + "/nobody";
    const std::string app = home + "/app", drive = home + "/c", runtime = home + "/run";
    const std::string console = dir_.path() + "/nobody.out";
};

// Two users' installations on one machine, each with the defaults of its
// own user for the status block and the kernel objects, index and search
// side by side and never meet.
TEST_F(OtherUserTest, TwoUsersInstallationsIndexAndSearchSideBySide)
{
    // Root's installation: the test's own roots.
    writeText(path("a.txt"), "a chinchilla of root's\n");
    ASSERT_TRUE(installAndStart());
    const pid_t other = startOtherUsersService();
    ASSERT_GT(other, 0);

    auto findIn = [&](const std::string& db, const std::string& prefix) {
        const RunResult r = run(BR_BINARY_DIR "/tools/index-sql",
                                {db, "--read-only",
                                 "SELECT path FROM file_list WHERE crc IN (SELECT crc FROM indexer "
                                 "WHERE indexer MATCH 'content: " + prefix + "*');"});
        return lines(r.out);
    };
    EXPECT_TRUE(waitUntilIndexed()) << runOutput();
    EXPECT_TRUE(waitUntilFound("chinchil", {path("a.txt")}));
    EXPECT_TRUE(waitFor([&] { return findIn(app + "/C.db", "capybar") == std::vector<std::string>{drive + "/b.txt"}; },
                        kCommitWaitMs))
        << readText(console);
    EXPECT_TRUE(find("capybar").empty());
    EXPECT_TRUE(findIn(app + "/C.db", "chinchil").empty());

    // Each met only its own objects.
    struct stat st;
    ASSERT_EQ(lstat((runtime + "/brisel/BR_SHAREMEMERY").c_str(), &st), 0) << readText(console);
    EXPECT_EQ(st.st_uid, kNobody);
    ASSERT_EQ(lstat((runtime + "/brisel").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(statusBlock().state, 3);
    EXPECT_EQ(status("BRService").dwCurrentState, scm::SERVICE_RUNNING);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    children_.pop_back();
    stop();
}

// A status block under the service's name that it can neither use nor
// replace (root's, in the sticky /dev/shm) ends the service with one line
// before it indexes anything.
TEST_F(OtherUserTest, AStatusBlockTheServiceCannotReplaceEndsItsStartWithOneLine)
{
    const std::string name = shmName_ + "-other";
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1024), 0);
    close(fd);
    const pid_t other = startOtherUsersService({"BR_SHM_NAME=" + name});
    ASSERT_GT(other, 0);
    int status = 0;
    ASSERT_TRUE(waitFor([&] { return waitpid(other, &status, WNOHANG) == other; }, kStopWaitMs)) << readText(console);
    children_.pop_back();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    EXPECT_NE(readText(console).find("BRService: cannot publish the indexing status: the status block /dev/shm" +
                                     name + " is not this user's own and cannot be replaced"),
              std::string::npos)
        << readText(console);
    EXPECT_FALSE(fs::exists(app + "/C.db"));
    shm_unlink(name.c_str());
}

// A desktop user's installation (a user of its own), while nobody may
// create names in /dev/shm.
class TestUserTest : public OtherUserTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            return OtherUserTest::SetUp();  // skips, saying why
        user_ = "brs" + std::to_string(getpid());
        ASSERT_EQ(run("/usr/sbin/useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", user_})
                      .exitCode,
                  0);
        const struct passwd* pw = getpwnam(user_.c_str());
        ASSERT_NE(pw, nullptr);
        owner_ = pw->pw_uid;
        group_ = pw->pw_gid;
        OtherUserTest::SetUp();
    }
    void TearDown() override
    {
        OtherUserTest::TearDown();
        if (!user_.empty())
            std::system(("/usr/sbin/userdel " + user_ + " 2>/dev/null").c_str());
    }

    std::string user_;
};

// Another user who makes the status block's historic name before a
// desktop user's service starts takes nothing from it: the service keeps
// its block among its own named objects and indexes.
TEST_F(TestUserTest, AStatusBlockPlantedUnderTheOldNameChangesNothing)
{
    const std::string planted = "/dev/shm/BR_SHAREMEMERY-" + std::to_string(owner_);
    unlink(planted.c_str());
    const RunResult plant = run("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh",
                                                     "-c", "head -c 1024 /dev/zero > " + planted});
    ASSERT_EQ(plant.exitCode, 0) << plant.err;
    struct stat st;
    ASSERT_EQ(stat(planted.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, kNobody);

    const pid_t service = startOtherUsersService();
    ASSERT_GT(service, 0);
    const std::string block = runtime + "/brisel/BR_SHAREMEMERY";
    auto indexed = [&] {
        const RunResult r = run(BR_BINARY_DIR "/tools/index-sql",
                                {app + "/C.db", "--read-only",
                                 "SELECT path FROM file_list WHERE crc IN (SELECT crc FROM indexer "
                                 "WHERE indexer MATCH 'content: capybar*');"});
        return lines(r.out) == std::vector<std::string>{drive + "/b.txt"};
    };
    EXPECT_TRUE(waitFor(indexed, kCommitWaitMs)) << readText(console);
    ASSERT_EQ(lstat(block.c_str(), &st), 0) << readText(console);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, owner_);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(waitpid(service, nullptr, WNOHANG), 0) << readText(console);
    EXPECT_EQ(readText(console).find("cannot publish the indexing status"), std::string::npos) << readText(console);
    ASSERT_EQ(stat(planted.c_str(), &st), 0);  // left as it was: not this service's name
    EXPECT_EQ(st.st_uid, kNobody);
    kill(service, SIGKILL);
    waitpid(service, nullptr, 0);
    children_.pop_back();
    unlink(planted.c_str());
}

std::string describe(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string out;
    for (const auto& f : files)
        out += f.first + " " + f.second + "\n";
    return out;
}

// Folders renamed again, deleted or moved off the drive before the service
// has handled their first move, and two folders swapped: once it is idle,
// the index holds each file once, under its path on disk, with its text.
TEST_F(BRServiceTest, FoldersThatMoveOnAreIndexedWhereTheyEndUp)
{
    int serial = 0;
    for (const char* folder : {"twice", "deleted", "away", "left", "right", "file"})
        for (int i = 0; i < 5; ++i) {
            fs::create_directories(path(std::string(folder) + "/sub"));
            writeText(path(std::string(folder) + "/sub/f" + std::to_string(i) + ".txt"),
                      "tok" + std::to_string(1000 + serial++) + "q words\n");
        }
    const std::string outside = dir_.path() + "/outside";
    fs::create_directories(outside);
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << describe(filesInIndex());

    // Each group right after the other, nothing waited for in between.
    struct Step {
        const char* from;
        std::string to;
    };
    const std::vector<Step> steps = {
        {"twice", path("twice2")},       {"twice2", path("twice3")},        // renamed twice
        {"deleted", path("deleted2")},                                      // then deleted
        {"away", path("away2")},         {"away2", outside + "/away2"},     // then moved off the drive
        {"left", path("swap")},          {"right", path("left")},           // a swap
        {"swap", path("right")},
        {"file/sub/f0.txt", path("file/sub/g0.txt")},                       // a file twice
        {"file/sub/g0.txt", path("file/sub/h0.txt")},
    };
    for (const Step& step : steps) {
        fs::rename(path(step.from), step.to);
        if (std::string(step.from) == "deleted")
            fs::remove_all(step.to);
    }
    EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs))
        << "index:\n" << describe(filesInIndex()) << "disk:\n" << describe(filesOnDisk());
    EXPECT_EQ(find("tok100"), (std::set<std::string>{path("twice3/sub/f0.txt"), path("twice3/sub/f1.txt"),
                                                      path("twice3/sub/f2.txt"), path("twice3/sub/f3.txt"),
                                                      path("twice3/sub/f4.txt")}));
    EXPECT_EQ(find("tok1015q"), std::set<std::string>{path("right/sub/f0.txt")});
    EXPECT_EQ(find("tok1020q"), std::set<std::string>{path("left/sub/f0.txt")});
    EXPECT_GE(stop().count(), 2000);
}

// Files saved just before their folder (or they themselves) are renamed,
// while new files fill the queues (more text than the write queue holds, so
// the extractions wait and the renames overtake them): the new text is
// found under the new path, the old text nowhere.
TEST_F(BRServiceTest, AFileSavedJustBeforeItsFolderIsRenamedKeepsItsNewText)
{
    constexpr int kSaved = 20;
    for (int i = 0; i < kSaved; ++i) {
        fs::create_directories(path("docs/inner"));
        writeText(path("docs/inner/f" + std::to_string(i) + ".txt"), "old" + std::to_string(100 + i) + "q\n");
    }
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << describe(filesInIndex());

    fs::create_directories(path("queue"));
    std::string filler;
    for (int w = 0; filler.size() < 8000; ++w)
        filler += " filler" + std::to_string(w % 997);
    for (int i = 0; i < 1500; ++i)
        writeText(path("queue/q" + std::to_string(i) + ".txt"), "queued" + std::to_string(i) + filler + "\n");
    for (int i = 0; i < kSaved; ++i)
        writeText(path("docs/inner/f" + std::to_string(i) + ".txt"), "new" + std::to_string(100 + i) + "q\n");
    fs::rename(path("docs/inner/f0.txt"), path("docs/inner/g0.txt"));
    fs::rename(path("docs"), path("papers"));
    EXPECT_TRUE(waitUntilIndexIsTheDisk(3 * kIndexWaitMs))
        << "index:\n" << describe(filesInIndex()) << "disk:\n" << describe(filesOnDisk());
    EXPECT_EQ(find("old1"), std::set<std::string>{});
    EXPECT_EQ(find("new100q"), std::set<std::string>{path("papers/inner/g0.txt")});
    EXPECT_GE(stop().count(), 2000);
}

// With the inotify watch limit reached (a user namespace of its own with a
// low limit, so the machine's is untouched, and where fanotify is not
// allowed), the folders that could not be watched are rescanned: a file
// created, saved or deleted there reaches the index within a minute.
TEST_F(BRServiceTest, FoldersPastTheWatchLimitAreRescanned)
{
    if (run("/usr/bin/unshare", {"-U", "-r", "/bin/sh", "-c", "echo 8 > /proc/sys/user/max_inotify_watches"})
            .exitCode != 0)
        GTEST_SKIP() << "no user namespace with a watch limit of its own here";
    constexpr int kFolders = 24;
    for (int i = 0; i < kFolders; ++i) {
        const std::string folder = "d" + std::to_string(i) + "/inner";
        fs::create_directories(path(folder));
        writeText(path(folder + "/saved.txt"), "first" + std::to_string(i) + "q words\n");
        writeText(path(folder + "/deleted.txt"), "doomed" + std::to_string(i) + "q words\n");
    }
    ASSERT_EQ(brservice({"-i"}).exitCode, 0);
    logFilePaths();  // the watch lines name folders
    logStart_ = readText(outputLog()).size();
    startedService("BRService");
    const RunResult r = run("/usr/bin/unshare", {"-U", "-r", "/bin/sh", "-c",
                                                 "echo 8 > /proc/sys/user/max_inotify_watches && exec \"$0\" start "
                                                 "BRService",
                                                 BR_BINARY_DIR "/tools/scmctl"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING, "BRService"));
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << describe(filesInIndex());
    EXPECT_NE(runOutput().find("watch limit is reached"), std::string::npos) << runOutput();
    EXPECT_NE(runOutput().find("is watched with inotify"), std::string::npos) << runOutput();

    for (int i = 0; i < kFolders; ++i) {
        const std::string folder = "d" + std::to_string(i) + "/inner";
        writeText(path(folder + "/saved.txt"), "second" + std::to_string(i) + "q words\n");
        fs::remove(path(folder + "/deleted.txt"));
        fs::create_directories(path(folder + "/new"));
        writeText(path(folder + "/new/created.txt"), "created" + std::to_string(i) + "q words\n");
    }
    const auto changed = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs + kCommitWaitMs))
        << "index:\n" << describe(filesInIndex()) << "disk:\n" << describe(filesOnDisk());
    std::printf("past the watch limit: the index was the disk again %lld s after the changes\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::steady_clock::now() - changed)
                                           .count()));
    EXPECT_GE(stop().count(), 2000);
}

// The service started in a user namespace of its own, where fanotify is not
// allowed: its drive is watched with inotify, a watch per folder.
class InotifyServiceTest : public BRServiceTest {
protected:
    void SetUp() override
    {
        BRServiceTest::SetUp();
        if (run("/usr/bin/unshare", {"-U", "-r", "/bin/true"}).exitCode != 0)
            GTEST_SKIP() << "no user namespace here";
    }

    bool startWithInotify()
    {
        if (brservice({"-i"}).exitCode != 0)
            return false;
        logFilePaths();  // the watch lines name the drive
        logStart_ = readText(outputLog()).size();
        startedService("BRService");
        const RunResult r = run("/usr/bin/unshare",
                                {"-U", "-r", "/bin/sh", "-c", "exec \"$0\" start BRService", BR_BINARY_DIR "/tools/scmctl"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r.exitCode == 0 && waitForState(scm::SERVICE_RUNNING, "BRService") && waitUntilIndexed() &&
               runOutput().find("is watched with inotify") != std::string::npos;
    }

    pid_t servicePid() { return static_cast<pid_t>(status("BRService").dwProcessId); }

    // The inodes the service's inotify instances watch, as the kernel lists them.
    std::set<unsigned long> watchedInodes()
    {
        std::set<unsigned long> out;
        const std::string proc = "/proc/" + std::to_string(servicePid());
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(proc + "/fd", ec)) {
            std::error_code linkError;
            if (fs::read_symlink(e.path(), linkError).string() != "anon_inode:inotify")
                continue;
            std::istringstream info(readText(proc + "/fdinfo/" + e.path().filename().string()));
            for (std::string line; std::getline(info, line);) {
                const size_t at = line.find(" ino:");
                if (line.rfind("inotify wd:", 0) == 0 && at != std::string::npos)
                    out.insert(std::stoul(line.substr(at + 5), nullptr, 16));
            }
        }
        return out;
    }

    // The drive's folders, by inode.
    std::set<unsigned long> folderInodes()
    {
        std::set<unsigned long> out{inodeOf(drive_)};
        for (const auto& e : fs::recursive_directory_iterator(drive_))
            if (e.is_directory() && !e.is_symlink())
                out.insert(inodeOf(e.path().string()));
        return out;
    }

    static unsigned long inodeOf(const std::string& p)
    {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
    }

    // Every folder of the drive watched, and the index the disk.
    bool waitUntilEveryFolderIsWatched()
    {
        return waitFor([&] { return watchedInodes() == folderInodes(); }, kIndexWaitMs);
    }

    // A new file in every folder of the drive reaches the index.
    void expectLaterFilesFoundEverywhere()
    {
        std::vector<std::string> folders{drive_};
        for (const auto& e : fs::recursive_directory_iterator(drive_))
            if (e.is_directory())
                folders.push_back(e.path().string());
        for (size_t i = 0; i < folders.size(); ++i)
            writeText(folders[i] + "/later" + std::to_string(i) + ".txt",
                      "later" + std::to_string(100 + i) + "q words\n");
        EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs + kCommitWaitMs))
            << "index:\n" << describe(filesInIndex()) << "disk:\n" << describe(filesOnDisk());
    }
};

// A folder made in a folder that is renamed before the service reads the
// notice of the new folder (here: while the service is paused) is found
// where it is now, watched, and its file indexed; a file written there later
// is indexed too.
TEST_F(InotifyServiceTest, AFolderWhoseParentMovedBeforeItsNoticeWasReadIsWatched)
{
    constexpr int kFolders = 10;
    for (int i = 0; i < kFolders; ++i) {
        fs::create_directories(path("p" + std::to_string(i)));
        writeText(path("p" + std::to_string(i) + "/seed.txt"), "seed" + std::to_string(100 + i) + "q words\n");
    }
    ASSERT_TRUE(startWithInotify()) << runOutput();
    ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << describe(filesInIndex());
    ASSERT_TRUE(waitUntilEveryFolderIsWatched());

    const pid_t pid = servicePid();
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    for (int i = 0; i < kFolders; ++i) {
        const std::string p = "p" + std::to_string(i);
        fs::create_directories(path(p + "/nd"));
        writeText(path(p + "/nd/k.txt"), "kept" + std::to_string(100 + i) + "q words\n");
        fs::rename(path(p), path("moved" + std::to_string(i)));
    }
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs + kCommitWaitMs))
        << "index:\n" << describe(filesInIndex()) << "disk:\n" << describe(filesOnDisk());
    EXPECT_TRUE(waitUntilEveryFolderIsWatched());
    for (int i = 0; i < kFolders; ++i) {
        const std::string later = "moved" + std::to_string(i) + "/nd/later.txt";
        writeText(path(later), "later" + std::to_string(100 + i) + "q words\n");
    }
    EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs + kCommitWaitMs))
        << "index:\n" << describe(filesInIndex()) << "disk:\n" << describe(filesOnDisk());
    for (int i = 0; i < kFolders; ++i)
        EXPECT_EQ(find("later" + std::to_string(100 + i) + "q"),
                  std::set<std::string>{path("moved" + std::to_string(i) + "/nd/later.txt")});
    EXPECT_NE(runOutput().find("had no watch after a burst of folder changes"), std::string::npos) << runOutput();
    EXPECT_GE(stop().count(), 2000);
}

// The service paused in the middle of a storm of folders made, filled,
// nested, renamed and moved into each other, and continued while the storm
// goes on: once idle, every folder of the drive is watched, every file is
// indexed, and a file written later in any folder is indexed too.
TEST_F(InotifyServiceTest, APauseDuringAStormOfFolderChangesEndsWithEveryFolderWatched)
{
    fs::create_directories(path("storm"));
    writeText(path("storm/seed.txt"), "seed100q words\n");
    ASSERT_TRUE(startWithInotify()) << runOutput();
    ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << describe(filesInIndex());

    const pid_t pid = servicePid();
    std::atomic<int> made{0};
    std::thread storm([&] {
        for (int k = 0; k < 300; ++k) {
            const std::string a = "storm/a" + std::to_string(k);
            fs::create_directories(path(a + "/b/c"));
            writeText(path(a + "/f.txt"), "made" + std::to_string(1000 + k) + "q words\n");
            writeText(path(a + "/b/c/g.txt"), "deep" + std::to_string(1000 + k) + "q words\n");
            fs::rename(path(a + "/b"), path(a + "/b2"));
            fs::rename(path(a), path("storm/r" + std::to_string(k)));
            if (k % 3 == 2)  // into an earlier one, renamed meanwhile
                fs::rename(path("storm/r" + std::to_string(k)), path("storm/r" + std::to_string(k - 1) + "/in"));
            made = k + 1;
        }
    });
    waitFor([&] { return made >= 30; });
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    waitFor([&] { return made >= 250; });
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    storm.join();
    EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs + kCommitWaitMs))
        << "index:\n" << describe(filesInIndex()) << "disk:\n" << describe(filesOnDisk());
    EXPECT_TRUE(waitUntilEveryFolderIsWatched())
        << watchedInodes().size() << " watched, " << folderInodes().size() << " folders\n" << runOutput();
    expectLaterFilesFoundEverywhere();
    EXPECT_GE(stop().count(), 2000);
}

// Where the service may use it (root, a kernel with filesystem marks and
// whole renames), a drive is watched with fanotify: creates, saves, a folder
// renamed twice in a row and deletes all reach the index through it.
TEST_F(BRServiceTest, AsRootEachDriveIsWatchedWithAFanotifyFilesystemMark)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "fanotify filesystem marks need root (CAP_SYS_ADMIN); this drive gets inotify";
    for (int i = 0; i < 5; ++i) {
        fs::create_directories(path("docs/sub"));
        writeText(path("docs/sub/f" + std::to_string(i) + ".txt"), "fan" + std::to_string(100 + i) + "q words\n");
    }
    writeText(path("saved.txt"), "before1q words\n");
    writeText(path("deleted.txt"), "doomed1q words\n");
    ASSERT_EQ(brservice({"-i"}).exitCode, 0);
    logFilePaths();  // the watch lines name drives
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << describe(filesInIndex());
    if (runOutput().find("no fanotify filesystem mark") != std::string::npos)
        GTEST_SKIP() << "this kernel or file system gives no fanotify filesystem mark:\n" << runOutput();
    ASSERT_NE(runOutput().find("is watched with fanotify"), std::string::npos) << runOutput();

    writeText(path("created.txt"), "created1q words\n");
    writeText(path("saved.txt"), "after1q words\n");
    fs::rename(path("docs"), path("docs2"));
    fs::rename(path("docs2"), path("docs3"));
    writeText(path("docs3/sub/new.txt"), "fresh1q words\n");
    fs::remove(path("deleted.txt"));
    EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs))
        << "index:\n" << describe(filesInIndex()) << "disk:\n" << describe(filesOnDisk());
    EXPECT_EQ(find("created1q"), std::set<std::string>{path("created.txt")});
    EXPECT_EQ(find("after1q"), std::set<std::string>{path("saved.txt")});
    EXPECT_TRUE(find("before1q").empty());
    EXPECT_TRUE(find("doomed1q").empty());
    EXPECT_EQ(find("fan100q"), std::set<std::string>{path("docs3/sub/f0.txt")});
    EXPECT_EQ(find("fresh1q"), std::set<std::string>{path("docs3/sub/new.txt")});
    EXPECT_EQ(runOutput().find("is watched with inotify"), std::string::npos) << runOutput();
    EXPECT_GE(stop().count(), 2000);
}

// A file system of the test's own (a tmpfs over its whole folder: the
// service, its index, its drive and the neighbour beside it), so that the
// notices a watch reads are those of this test alone.
class OwnFileSystemTest : public BRServiceTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "a file system of the test's own (and fanotify) needs root";
        if (mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "mode=0755") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        mounted_ = true;
        BRServiceTest::SetUp();
    }
    void TearDown() override
    {
        BRServiceTest::TearDown();
        if (mounted_)
            umount2(dir_.path().c_str(), MNT_DETACH);
    }

    struct WatchCounts {
        long notices = -1, outside = -1, own = -1, quiet = -1;
    };
    // What the drive's watch has read since it began, as a reload makes the
    // service write it.
    WatchCounts watchCounts()
    {
        const std::string line = "Watch: drive " + drive_ + " has read ";
        const size_t before = countOf(runOutput(), line);
        EXPECT_EQ(scmctl({"control", "BRService", "129"}).exitCode, 0);
        WatchCounts c;
        EXPECT_TRUE(waitFor([&] { return countOf(runOutput(), line) > before; })) << runOutput();
        const std::string out = runOutput();
        const size_t at = out.rfind(line);
        if (at != std::string::npos)
            std::sscanf(out.c_str() + at + line.size(),
                        "%ld notices, %ld of them about nothing on it and %ld about the service's own folders; %ld",
                        &c.notices, &c.outside, &c.own, &c.quiet);
        return c;
    }

    bool mounted_ = false;
};

// Beside another program that writes thousands of files elsewhere on the
// drive's file system, the fanotify watch reads next to no notice of them
// (the kernel keeps their folder quiet after its first) and none of the
// service's own writes to its index and settings, and still every change on
// the drive: a file written there after the others is found, and so is what
// that folder holds and gets once it has been moved onto the drive.
TEST_F(OwnFileSystemTest, AFanotifyWatchReadsNoNoticesOfOtherFoldersNorOfItsOwnWrites)
{
    constexpr int kNeighbourFiles = 3000;
    writeText(path("first.txt"), "first1q words\n");
    ASSERT_EQ(brservice({"-i"}).exitCode, 0);
    logFilePaths();  // the watch lines name the drive
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexed()) << runOutput();
    if (runOutput().find("is watched with fanotify") == std::string::npos)
        GTEST_SKIP() << "no fanotify filesystem mark on a tmpfs here:\n" << runOutput();

    // The neighbour's first files: read before the drive's next one.
    const std::string neighbour = dir_.path() + "/neighbour";
    fs::create_directories(neighbour + "/inner");
    writeText(neighbour + "/n0.tmp", "another program's file\n");
    writeText(neighbour + "/inner/n0.tmp", "another program's file\n");
    writeText(path("before.txt"), "before1q words\n");
    ASSERT_TRUE(waitUntilFound("before1q", {path("before.txt")}));
    const WatchCounts start = watchCounts();
    EXPECT_GE(start.quiet, 2) << runOutput();
    EXPECT_EQ(start.own, 0) << runOutput();

    for (int i = 1; i <= kNeighbourFiles; ++i)
        writeText(neighbour + "/n" + std::to_string(i) + ".tmp", "another program's file\n");
    writeText(neighbour + "/kept.txt", "kept1q words\n");
    writeText(path("after.txt"), "after1q words\n");
    ASSERT_TRUE(waitUntilFound("after1q", {path("after.txt")}));
    const WatchCounts end = watchCounts();
    EXPECT_LT(end.outside - start.outside, kNeighbourFiles / 10) << runOutput();
    EXPECT_EQ(end.own, 0) << runOutput();
    EXPECT_GT(end.notices, start.notices);

    fs::rename(neighbour, path("moved"));
    EXPECT_TRUE(waitUntilFound("kept1q", {path("moved/kept.txt")}));
    writeText(path("moved/inner/later.txt"), "later1q words\n");
    EXPECT_TRUE(waitUntilFound("later1q", {path("moved/inner/later.txt")}));
    EXPECT_GE(stop().count(), 2000);
}

}  // namespace

// ---- The index's files while the service runs ----

// Starts a child that holds a POSIX write lock on bytes [from, from + n)
// of file (as Python's fcntl.lockf would) until it is killed.
pid_t holdByteLock(const std::string& file, off_t from, off_t n)
{
    long held = 0;
    const pid_t pid = holdInChild(
        [&] {
            const int fd = open(file.c_str(), O_RDWR);
            struct flock fl = {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = from;
            fl.l_len = n;
            return fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 1L : 0L;
        },
        &held);
    if (held != 1 && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void endChild(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

int64_t fileSize(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// The log (C.db-wal) or its index (C.db-shm) removed, replaced or cut short
// under the running service: it is neither killed (a cut index is mapped)
// nor left failing every search; each is noticed, the index opened again
// with one line, and no change is lost, neither one written before (in the
// log) nor one made after.
TEST_F(BRServiceTest, TheLogAndItsIndexRemovedReplacedOrCutWhileRunningLoseNoChange)
{
    fs::create_directories(path("w"));
    for (int i = 0; i < 10; ++i)
        writeText(path("w/f" + std::to_string(i) + ".txt"), "kw" + std::to_string(1000 + i) + "q words\n");
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();
    const pid_t pid = static_cast<pid_t>(status("BRService").dwProcessId);
    const std::string wal = app_ + "/C.db-wal", shm = app_ + "/C.db-shm";
    auto replace = [](const std::string& file) {
        fs::copy_file(file, file + ".copy");
        fs::rename(file + ".copy", file);
    };
    // lineFirst: a log's index cut to nothing is made whole again by the
    // first reader of another process that maps it (SQLite extends the file
    // and builds the index anew from the log), and the service's look then
    // finds nothing cut, harmlessly; so the test's own searches wait until
    // the service has seen the cut.
    const struct {
        const char* name;
        std::function<void()> fault;
        bool lineFirst;
    } cases[] = {
        {"log removed", [&] { fs::remove(wal); }, false},
        {"log replaced", [&] { replace(wal); }, false},
        {"log cut", [&] { ASSERT_EQ(truncate(wal.c_str(), fileSize(wal) / 2), 0); }, false},
        {"index removed", [&] { fs::remove(shm); }, false},
        {"index replaced", [&] { replace(shm); }, false},
        {"index cut", [&] { ASSERT_EQ(truncate(shm.c_str(), 0), 0); }, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        // A change committed into the log just before the fault.
        const std::string before = "kb" + std::to_string(1000 + n) + "q";
        writeText(path("w/before" + std::to_string(n) + ".txt"), before + " words\n");
        ASSERT_TRUE(waitUntilFound(before, {path("w/before" + std::to_string(n) + ".txt")})) << c.name << runOutput();
        const size_t reopened = countOf(runOutput(), "opened again");
        c.fault();
        const std::string after = "ka" + std::to_string(1000 + n) + "q";
        writeText(path("w/after" + std::to_string(n) + ".txt"), after + " words\n");
        writeText(path("w/f" + std::to_string(n) + ".txt"), "kw" + std::to_string(2000 + n) + "q rewritten\n");
        const auto lineSeen = [&] {
            return waitFor([&] { return countOf(runOutput(), "opened again") > reopened; }, kIndexWaitMs);
        };
        if (c.lineFirst)
            EXPECT_TRUE(lineSeen()) << c.name << runOutput();
        EXPECT_TRUE(waitFor([&] { return find(after, true) == std::set<std::string>{path("w/after" + std::to_string(n) + ".txt")}; },
                            30000))
            << c.name << runOutput();
        // With the log's index removed or replaced every new reader builds
        // one of its own from the log, so a search may find the change
        // before the watch has opened the index again: the line is waited
        // for, and the index compared with the disk after it.
        if (!c.lineFirst)
            EXPECT_TRUE(lineSeen()) << c.name << runOutput();
        EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << c.name << runOutput();
        EXPECT_EQ(countOf(runOutput(), "opened again"), reopened + 1) << c.name << runOutput();
        EXPECT_EQ(static_cast<pid_t>(status("BRService").dwProcessId), pid) << c.name;
    }
    for (const char* loss : {"change dropped", "change of the batch dropped", "is damaged"})
        EXPECT_EQ(runOutput().find(loss), std::string::npos) << loss << runOutput();
    stop();
}

// Another process holding the lock bytes of the log's index (a stuck
// reader, a share-group member, a backup tool) delays the changes made
// meanwhile and loses none of them; held while the service starts, the
// drive's index is opened as soon as the lock is gone, and indexed.
TEST_F(BRServiceTest, LocksHeldOnTheLogsIndexDelayChangesButLoseNone)
{
    writeText(path("a.txt"), "kl1000q words\n");
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();
    const std::string shm = app_ + "/C.db-shm";
    pid_t holder = holdByteLock(shm, 120, 8);
    ASSERT_GT(holder, 0);
    fs::create_directories(path("l"));
    for (int i = 0; i < 40; ++i)
        writeText(path("l/f" + std::to_string(i) + ".txt"), "kl" + std::to_string(2000 + i) + "q words\n");
    EXPECT_TRUE(waitFor(
        [&] {
            const std::string out = runOutput();
            return out.find("refused for now") != std::string::npos || out.find("kept for a retry") != std::string::npos;
        },
        kCommitWaitMs))
        << runOutput();
    endChild(holder);
    EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();

    stop();
    holder = holdByteLock(shm, 120, 1);
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(start());
    writeText(path("l/new.txt"), "kl3000q words\n");
    EXPECT_TRUE(waitFor([&] { return runOutput().find("cannot be opened now") != std::string::npos; }, kIndexWaitMs))
        << runOutput();
    endChild(holder);
    EXPECT_TRUE(waitFor([&] { return runOutput().find("opened now") != std::string::npos; }, kIndexWaitMs))
        << runOutput();
    EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();
    for (const char* loss : {"change dropped", "change of the batch dropped", "is damaged"})
        EXPECT_EQ(runOutput().find(loss), std::string::npos) << loss << runOutput();
    stop();
}

// A reader holding an old view of the index for long keeps the log from
// being copied back: past its bound the writes wait, with one line naming
// the cause, and go on once the reader ends; when idle the log is cut back
// to its limit.
TEST_F(BRServiceTest, AReaderHoldingAnOldViewBoundsTheLogWhichIsCutBackWhenIdle)
{
    setenv("BR_LOG_BOUND_MIB", "4", 1);
    writeText(path("a.txt"), "kv1000q words\n");
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();
    ASSERT_EQ(brstore::initSqlite(), 0);
    const std::optional<std::string> key = brstore::databaseKey();
    ASSERT_TRUE(key);
    auto reader = std::make_unique<CppSQLite3DB>();
    reader->openWithKey((app_ + "/C.db").c_str(), true, key->c_str());
    reader->execDML("BEGIN;");
    ASSERT_EQ(reader->execScalar64("SELECT count(*) FROM file_list;"), 1);

    // Long texts of words of their own: many pages of index per file.
    fs::create_directories(path("v"));
    const int files = 40;
    for (int i = 0; i < files; ++i) {
        std::string text = "kv" + std::to_string(2000 + i) + "q";
        for (int w = 0; w < 20000; ++w)
            text += " w" + std::to_string(i) + "x" + std::to_string(w);
        writeText(path("v/f" + std::to_string(i) + ".txt"), text + "\n");
    }
    const std::string wal = app_ + "/C.db-wal";
    EXPECT_TRUE(waitFor([&] { return runOutput().find("holds an old view of the index") != std::string::npos; },
                        kIndexWaitMs))
        << runOutput();
    // Bounded: the bound, and at most the batch that passed it.
    const int64_t bound = int64_t(4) << 20;
    const int64_t batchBytes = int64_t(64) << 20;
    for (int look = 0; look < 5; ++look) {
        EXPECT_LE(fileSize(wal), bound + batchBytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    reader.reset();
    EXPECT_TRUE(waitFor([&] { return runOutput().find("writes go on") != std::string::npos; }, kIndexWaitMs))
        << runOutput();
    EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();
    EXPECT_TRUE(waitFor([&] { return fileSize(wal) <= int64_t(16) << 20; }, kCommitWaitMs)) << fileSize(wal);
    stop();
    unsetenv("BR_LOG_BOUND_MIB");
}

// Here plant puts the log kept aside (the service's own, from before a
// change) back in place as someone else would have: (kept, app).
class PlantedLogTest : public BRServiceTest, public ::testing::WithParamInterface<PlantedFolder> {};

// A log or log index beside the index that the service did not write (a
// link, another user's, or found in a folder others could write in at the
// start) is never played back: it is removed with the index, which is
// built again, with one line.
TEST_P(PlantedLogTest, IsRemovedAndTheIndexBuiltAgain)
{
    const PlantedFolder& c = GetParam();
    if (c.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    writeText(path("a.txt"), "kp1000q words\n");
    writeText(path("b.txt"), "kp2000q words\n");
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();
    // A log that holds b.txt, which will be gone from the disk.
    fs::copy_file(app_ + "/C.db-wal", dir_.path() + "/kept-wal", fs::copy_options::overwrite_existing);
    stop();
    fs::remove(path("b.txt"));
    c.plant(dir_.path() + "/kept-wal", app_);
    ASSERT_TRUE(start());
    EXPECT_TRUE(waitFor([&] { return runOutput().find("was not written by this service") != std::string::npos; },
                        kIndexWaitMs))
        << runOutput();
    EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();
    EXPECT_EQ(find("kp2000q"), std::set<std::string>{});
    stop();
}

INSTANTIATE_TEST_SUITE_P(
    Logs, PlantedLogTest,
    ::testing::Values(
        PlantedFolder{"HardLink", false,
                   [](const std::string& kept, const std::string& app) {
                       fs::remove(app + "/C.db-wal");
                       fs::create_hard_link(kept, app + "/C.db-wal");
                   }},
        PlantedFolder{"SymbolicLink", false,
                   [](const std::string& kept, const std::string& app) {
                       fs::remove(app + "/C.db-shm");
                       fs::create_symlink(kept, app + "/C.db-shm");
                   }},
        PlantedFolder{"OpenFolder", false,
                   [](const std::string&, const std::string& app) { fs::permissions(app, fs::perms::all); }},
        PlantedFolder{"AnotherUsers", true,
                   [](const std::string&, const std::string& app) {
                       ASSERT_EQ(lchown((app + "/C.db-wal").c_str(), 65534, 65534), 0);
                   }}),
    [](const ::testing::TestParamInfo<PlantedFolder>& info) { return std::string(info.param.name); });

// Every file of a drive written anew five times, as a user's files are
// saved again and again: once the service is idle, the drive's index is no
// larger than 1.3 times the fresh index of a second drive that holds the
// same files (their last texts) from the start, and it finds the last texts
// only.
TEST_F(BRServiceTest, AfterEveryFileWasWrittenAnewFiveTimesTheIndexIsNoLargerThanAFreshOne)
{
    const int files = 200;
    const int rounds = 6;
    const std::string fresh = dir_.path() + "/d";
    // Prefixes: the last file's own word is the prefix of no other word.
    const std::string last = "f" + std::to_string(files - 1);
    auto fileOf = [](int f) { return "w/f" + std::to_string(f) + ".txt"; };
    auto writeRound = [&](const std::string& drive, int round) {
        for (int f = 0; f < files; ++f)
            writeText(drive + "/" + fileOf(f), brtest::churnText(f, round).toStdString() + "\n");
    };
    fs::create_directories(path("w"));
    fs::create_directories(fresh + "/w");
    setenv("BR_DRIVES", ("C=" + drive_ + ";D=" + fresh).c_str(), 1);
    writeRound(drive_, 0);
    writeRound(fresh, rounds - 1);
    ASSERT_TRUE(installAndStart());
    ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();
    for (int round = 1; round < rounds; ++round) {
        writeRound(drive_, round);
        ASSERT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << "round " << round << "\n" << runOutput();
    }
    EXPECT_TRUE(waitUntilFound("r" + std::to_string(rounds - 1) + last, {fresh + "/" + fileOf(files - 1)},
                               app_ + "/D.db"))
        << runOutput();
    // The pages of an index, which its file holds once its log is copied back.
    auto pagesOf = [&](const std::string& db) {
        const RunResult r = run(BR_BINARY_DIR "/tools/index-sql", {db, "--read-only", "PRAGMA page_count;"});
        return r.exitCode == 0 ? std::stoll(r.out) : -1;
    };
    const std::string churned = app_ + "/C.db";
    const int64_t freshBytes = pagesOf(app_ + "/D.db") * 4096;
    EXPECT_TRUE(waitFor(
        [&] { return pagesOf(churned) * 4096 * 10 <= freshBytes * 13 && fileSize(churned) * 10 <= freshBytes * 13; },
        kIndexWaitMs))
        << pagesOf(churned) << " pages, file " << fileSize(churned) << " bytes; fresh " << freshBytes << " bytes\n"
        << runOutput();
    auto word = [&](int round) { return QString::fromStdString("r" + std::to_string(round) + last); };
    EXPECT_EQ(search(word(rounds - 1), "txt"), std::set<std::string>{path(fileOf(files - 1))});
    EXPECT_TRUE(search(word(rounds - 2), "txt").empty());
    EXPECT_TRUE(waitUntilIndexIsTheDisk(kIndexWaitMs)) << runOutput();
    stop();
}
