// End-to-end indexing throughput and the cost of one update in a large index.
//
// IndexPlainTextFiles: 20,000 generated plain-text files of 1 to 20 KB on one
// drive, reported to a fresh indexer as the enumerator reports them, until
// every file is written and committed: files per second and MB per second of
// file bytes. The workers run at the idle priority, so the figure depends on
// how busy the machine is; the load average is reported beside it.
//
// UpdateAt100kRows: the time of one update (text and time of an existing
// key, found through the key's full-text index) in a database of 100,000
// files, with a commit every 300 writes; UpdateAt100kRowsByScan: the same
// update by the statement table's plain "WHERE crc = ?", which scans the
// whole table, for comparison.
#include <benchmark/benchmark.h>

#include "platform/drives/fake/FakeMountTable.h"
#include "platform/kobj/fake/FakeKernelObjects.h"
#include "platform/memory/fake/FakeProcessMemory.h"
#include "service/CDBCtrler.h"
#include "service/CIndexer.h"
#include "store/CDocFile.h"
#include "store/DatabaseKey.h"
#include "store/IndexSql.h"
#include "store/SqliteSetup.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 100000;

std::vector<std::string> vocabulary()
{
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> len(3, 10), letter('a', 'z');
    std::vector<std::string> words(5000);
    for (auto& w : words)
        for (int i = len(rng); i > 0; --i)
            w += char(letter(rng));
    return words;
}

std::string textOf(std::mt19937& rng, const std::vector<std::string>& words, std::size_t bytes)
{
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::string text;
    while (text.size() < bytes)
        text += words[pick(rng)] + ((text.size() % 90 < 8) ? '\n' : ' ');
    text.resize(bytes);
    return text;
}

void ensureApp()
{
    static int argc = 1;
    static char name[] = "indexer_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    brstore::initSqlite();
}

double loadAverage()
{
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

void IndexPlainTextFiles(benchmark::State& state)
{
    const int kFiles = int(state.range(0));
    ensureApp();
    brtest::TempDir tmp;
    const QString root = QString::fromStdString(tmp.path()) + "/root";
    const QString index = QString::fromStdString(tmp.path()) + "/index";
    QDir().mkpath(index);
    const std::vector<std::string> words = vocabulary();
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> size(1024, 20 * 1024);
    QStringList paths;
    double bytes = 0;
    for (int i = 0; i < kFiles; ++i) {
        const QString dir = QString("%1/d%2").arg(root).arg(i / 500);
        if (i % 500 == 0)
            QDir().mkpath(dir);
        const QString path = QString("%1/f%2.txt").arg(dir).arg(i);
        const std::string text = textOf(rng, words, size(rng));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text.data(), qint64(text.size()));
        bytes += double(text.size());
        paths << path;
    }
    brplatform::FakeKernelObjects objects;
    brplatform::FakeProcessMemory memory;
    for (auto _ : state) {
        QFile::remove(index + "/T.db");
        CIndexer::Environment env;
        const QString spec = "T=" + root;
        env.drives = [spec] {
            brplatform::FakeMountTable mounts;
            return brplatform::DriveList::resolve(spec, QString(), mounts);
        };
        env.indexFolder = [index] { return index; };
        env.kernelObjects = &objects;
        env.memory = &memory;
        CIndexer ix(env);
        ix.openDatabases();
        ix.start();
        for (const QString& p : paths)
            ix.addFile(std::make_shared<CDocFile>(p, QStringLiteral("txt"), QFileInfo(p).lastModified().toSecsSinceEpoch()));
        // The commit timers and requests run in this thread's event loop;
        // between them it sleeps rather than polls.
        while (ix.insertedCount() < kFiles) {
            QThread::msleep(20);
            QCoreApplication::processEvents();
        }
        ix.stop();
    }
    state.counters["files/s"] = benchmark::Counter(double(kFiles), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["load"] = loadAverage();
}
BENCHMARK(IndexPlainTextFiles)->Arg(20000)->Arg(2000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// One database of kRows files, made once for both update benchmarks.
struct LargeIndex {
    brtest::TempDir tmp;
    QString path;
    std::vector<std::string> words = vocabulary();
    std::vector<QString> files;

    LargeIndex()
    {
        ensureApp();
        path = QString::fromStdString(tmp.path()) + "/T.db";
        std::mt19937 rng(11);
        std::uniform_int_distribution<std::size_t> size(600, 2400);
        CDBCtrler ctrl;
        FileStamps times;
        ctrl.open(path, times);
        for (int i = 0; i < kRows; ++i) {
            const QString file = QString("/data/d%1/f%2.txt").arg(i / 1000).arg(i);
            auto doc = std::make_shared<CDocFile>(file, QStringLiteral("txt"), 1000);
            doc->text() = QString::fromStdString(textOf(rng, words, size(rng)));
            ctrl.insert(doc);
            if (ctrl.pendingWrites() >= CDBCtrler::kCommitBatch)
                ctrl.OnCommit();
            files.push_back(file);
        }
        ctrl.OnCommit();
    }
};

LargeIndex& largeIndex()
{
    static LargeIndex index;
    return index;
}

void UpdateAt100kRows(benchmark::State& state)
{
    LargeIndex& big = largeIndex();
    CDBCtrler ctrl;
    FileStamps times;
    ctrl.open(big.path, times);
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::size_t> pick(0, big.files.size() - 1);
    qint64 time = 2000;
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_shared<CDocFile>(big.files[pick(rng)], QStringLiteral("txt"), ++time);
        doc->text() = QString::fromStdString(textOf(rng, big.words, 1200));
        state.ResumeTiming();
        ctrl.update(doc);
        if (ctrl.pendingWrites() >= CDBCtrler::kCommitBatch)
            ctrl.OnCommit();
    }
    ctrl.OnCommit();
    state.counters["rows"] = double(times.size());
}
BENCHMARK(UpdateAt100kRows)->Unit(benchmark::kMillisecond)->Iterations(3000);

void UpdateAt100kRowsByScan(benchmark::State& state)
{
    LargeIndex& big = largeIndex();
    CppSQLite3DB db;
    db.openWithKey(big.path.toUtf8().constData(), false, brstore::databaseKey()->c_str());
    db.execDML("PRAGMA journal_mode=MEMORY");
    db.execDML("begin transaction;");
    CppSQLite3Statement update = db.compileStatement(indexSql(5).toUtf8().constData());
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::size_t> pick(0, big.files.size() - 1);
    for (auto _ : state) {
        const QByteArray file = big.files[pick(rng)].toUtf8();
        const std::string text = textOf(rng, big.words, 1200);
        update.bind(1, text.c_str());
        update.bind(2, int64_t(pathCrc(file.constData(), std::size_t(file.size()))));
        update.execDML();
    }
    db.execDML("commit transaction;");
}
BENCHMARK(UpdateAt100kRowsByScan)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
