// FTS4 index speed with and without page encryption: insert throughput of
// 4 KB documents into a 100,000-row index database, written as the service
// writes it (its PRAGMAs, statement 4, commits every 300 documents), and the
// latency of prefix queries (statement 7) on the finished database.
//
// Run: scripts/bench KeyedSqlite_bench. The argument is 1 for a keyed
// database, 0 for a plain one. Encryption should cost at most 30 % of the
// insert throughput.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "store/IndexSql.h"
#include "store/SqliteSetup.h"
#include "support/sqlite/CppSQLite3DB.h"

namespace {

constexpr int kRows = 100000;
constexpr size_t kDocumentBytes = 4096;
constexpr int kCommitEvery = 300;
const char kKey[] = "K7%W4";

// A fixed vocabulary of word-like strings with a Zipf-like use, so the
// index has the long tail of real text.
class Corpus {
public:
    Corpus() : rng_(12345)
    {
        std::uniform_int_distribution<int> len(3, 10);
        std::uniform_int_distribution<int> letter('a', 'z');
        for (int i = 0; i < 30000; ++i) {
            std::string w;
            for (int n = len(rng_); n > 0; --n)
                w += static_cast<char>(letter(rng_));
            words_.push_back(w);
        }
    }
    std::string document()
    {
        std::string doc;
        doc.reserve(kDocumentBytes + 16);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        while (doc.size() < kDocumentBytes) {
            // Skewed choice: low indexes are common words.
            const double x = u(rng_);
            const size_t i = static_cast<size_t>(x * x * x * static_cast<double>(words_.size()));
            doc += words_[std::min(i, words_.size() - 1)];
            doc += ' ';
        }
        doc.resize(kDocumentBytes);
        return doc;
    }
    const std::string& word(size_t i) const { return words_[i % words_.size()]; }

private:
    std::mt19937 rng_;
    std::vector<std::string> words_;
};

std::string benchFolder()
{
    static const std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("br-keyed-bench-" + std::to_string(static_cast<long>(getpid())));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

struct Cleanup {
    ~Cleanup()
    {
        std::error_code ec;
        std::filesystem::remove_all(benchFolder(), ec);
    }
} gCleanup;

std::string dbPath(bool keyed)
{
    return benchFolder() + (keyed ? "/keyed.db" : "/plain.db");
}

std::map<bool, bool> gBuilt;

void openForWriting(CppSQLite3DB& db, bool keyed)
{
    db.openDatabase(dbPath(keyed).c_str(), false, keyed ? kKey : nullptr);
    db.execDML("PRAGMA synchronous=NORMAL; PRAGMA journal_mode=MEMORY; PRAGMA temp_store=MEMORY;"
               "PRAGMA page_size=4096; PRAGMA cache_size=8192; PRAGMA cache_spill=OFF;");
}

// Writes kRows documents; returns the text bytes written.
int64_t build(bool keyed)
{
    std::filesystem::remove(dbPath(keyed));
    Corpus corpus;
    CppSQLite3DB db;
    openForWriting(db, keyed);
    db.execDML(indexSql(0).toUtf8().constData());
    db.execDML(indexSql(2).toUtf8().constData());
    CppSQLite3Statement insert = db.compileStatement(indexSql(4).toUtf8().constData());
    int64_t bytes = 0;
    db.execDML("begin transaction;");
    for (int i = 0; i < kRows; ++i) {
        const std::string doc = corpus.document();
        insert.bind(1, i);
        insert.bind(2, "txt");
        insert.bind(3, doc.c_str(), static_cast<int>(doc.size()));
        insert.execDML();
        insert.reset();
        bytes += static_cast<int64_t>(doc.size());
        if ((i + 1) % kCommitEvery == 0)
            db.execDML("commit transaction; begin transaction;");
    }
    db.execDML("commit transaction;");
    gBuilt[keyed] = true;
    return bytes;
}

void BM_Fts4Insert(benchmark::State& state)
{
    brstore::initSqlite();
    const bool keyed = state.range(0) != 0;
    int64_t bytes = 0;
    for (auto _ : state)
        bytes += build(keyed);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
    state.SetBytesProcessed(bytes);
    state.SetLabel(keyed ? "keyed" : "plain");
}
BENCHMARK(BM_Fts4Insert)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PrefixQuery(benchmark::State& state)
{
    brstore::initSqlite();
    const bool keyed = state.range(0) != 0;
    if (!gBuilt[keyed])
        build(keyed);
    Corpus corpus;  // the same vocabulary
    CppSQLite3DB db;
    db.openDatabase(dbPath(keyed).c_str(), true, keyed ? kKey : nullptr);
    db.execDML("PRAGMA cache_size=8192; PRAGMA read_uncommitted=1;");
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> pick(0, 29999);
    int64_t hits = 0;
    for (auto _ : state) {
        // A prefix of three letters of a random word, as a user types it.
        const std::string prefix = corpus.word(pick(rng)).substr(0, 3);
        hits += db.execScalar(indexSql(7).arg(QString::fromStdString(prefix)).toUtf8().constData());
    }
    state.counters["hits/query"] = benchmark::Counter(static_cast<double>(hits) / static_cast<double>(state.iterations()));
    state.SetLabel(keyed ? "keyed" : "plain");
}
BENCHMARK(BM_PrefixQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
