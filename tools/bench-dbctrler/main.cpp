// bench-dbctrler N [DIR] [EVERY]
//
// Developer tool (a benchmark, not a test): writes N generated documents
// through one CDBCtrler into DIR/T.db (a fresh file; DIR defaults to $TMPDIR)
// and commits whenever a batch is full, as the indexer's commit request
// would. The texts are made like the service benchmark's corpus: 10 to 199
// lines drawn from a fixed pool of 4096 lines of 12 random words. Every
// EVERY documents (default 10,000) it prints the documents written, the
// seconds since the start and for the last step, RSS and VmHWM in MiB, the
// SQLite's heap now and at its peak, the file size and the full-text
// segments per level ("level:count ...").
#include "service/CDBCtrler.h"
#include "store/CDocFile.h"
#include "store/DatabaseKey.h"
#include "store/SqliteSetup.h"
#include "support/sqlite/CppSQLite3DB.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> linePool(std::mt19937& rng)
{
    static const char* const kVocab[] = {
        "alpha",  "bravo",   "charlie", "delta",  "echo",     "foxtrot", "golf",   "hotel",  "india",
        "juliet", "kilo",    "lima",    "mike",   "november", "oscar",   "papa",   "quebec", "romeo",
        "sierra", "tango",   "uniform", "victor", "whiskey",  "xray",    "yankee", "zulu",   "indexing",
        "service", "drive",  "folder",  "window", "search",   "engine",  "query"};
    std::uniform_int_distribution<int> word(0, int(sizeof kVocab / sizeof kVocab[0]) - 1), number(0, 99999);
    std::vector<std::string> pool(4096);
    for (std::string& line : pool)
        for (int i = 0; i < 12; ++i)
            line += (i ? " " : "") + std::string(kVocab[word(rng)]) + std::to_string(number(rng));
    return pool;
}

QString textOf(int n, std::mt19937& rng, const std::vector<std::string>& pool)
{
    std::uniform_int_distribution<int> lines(10, 199), pick(0, int(pool.size()) - 1);
    std::string text = "document " + std::to_string(n);
    for (int i = lines(rng); i > 0; --i)
        text += '\n' + pool[size_t(pick(rng))];
    return QString::fromStdString(text + '\n');
}

double statusMiB(const char* field)
{
    double kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t len = std::strlen(field);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, len) == 0)
                kib = std::atof(line + len + 1);
        std::fclose(f);
    }
    return kib / 1024;
}

std::string levels(const QString& path)
{
    CppSQLite3DB db;
    std::string out;
    try {
        db.openWithKey(path.toUtf8().constData(), true, brstore::databaseKey()->c_str());
        CppSQLite3Query q = db.execQuery("SELECT level, count(*) FROM indexer_segdir GROUP BY level");
        for (; !q.eof(); q.nextRow())
            out += std::to_string(q.getInt64Field(0)) + ':' + std::to_string(q.getInt64Field(1)) + ' ';
    } catch (const CppSQLite3Exception& e) {
        out = std::string("(") + e.errorMessage() + ")";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench-dbctrler N [DIR] [EVERY]\n");
        return 2;
    }
    const int total = std::atoi(argv[1]);
    const QString dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString::fromLocal8Bit(qgetenv("TMPDIR"));
    const int every = argc > 3 ? std::atoi(argv[3]) : 10000;
    const QString path = (dir.isEmpty() ? QStringLiteral("/tmp") : dir) + "/T.db";
    if (brstore::initSqlite() != 0)
        return 1;
    QFile::remove(path);
    std::mt19937 rng(4711);
    const std::vector<std::string> pool = linePool(rng);
    CDBCtrler ctrl;
    FileStamps times;
    if (!ctrl.open(path, times))
        return 1;
    QElapsedTimer clock, step;
    clock.start();
    step.start();
    for (int i = 1; i <= total; ++i) {
        auto doc = std::make_shared<CDocFile>(QString("/corpus/d%1/file%2.txt").arg(i / 100, 4, 10, QChar('0')).arg(i),
                                              QStringLiteral("txt"), 1000 + i);
        doc->text() = textOf(i, rng, pool);
        while (!ctrl.insert(doc))
            ;
        if (ctrl.pendingWrites() >= CDBCtrler::kCommitBatch)
            ctrl.OnCommit();
        if (i % every == 0 || i == total) {
            if (i == total)
                ctrl.OnCommit();
            sqlite3_int64 heap = 0, heapPeak = 0;
            sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &heap, &heapPeak, 0);
            std::printf("%8d docs %8.1f s (+%6.1f) RSS %7.1f HWM %7.1f sqlite %6.1f/%6.1f MiB file %8.1f MB  %s\n", i,
                        clock.elapsed() / 1e3, step.elapsed() / 1e3, statusMiB("VmRSS:"), statusMiB("VmHWM:"),
                        heap / 1048576.0, heapPeak / 1048576.0, QFileInfo(path).size() / 1e6, levels(path).c_str());
            std::fflush(stdout);
            step.restart();
        }
    }
    return 0;
}
