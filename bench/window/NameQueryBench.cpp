// Typed names (example.com, work_mem, 3.14) searched on one drive of
// 100,000 indexed documents (or BR_BENCH_DOCS of them), with the window's
// own statements: the count and the list of every hit, as a search runs
// them. The ways a name could be matched, side by side:
//   name_whole: the phrase of its parts with its last part whole, the
//     statement's "*" on its longest part (what the window does);
//   name_prefix: the phrase with its last part a prefix and the name once
//     more as a prefix term (what the window did before);
//   fused_word: one word of the same files, standing for a tokenizer that
//     also indexed each name whole (a single-term lookup);
//   plain_word: a one-word prefix query of about as many files;
//   long_name: a name of the most parts a search takes (kMaxNameParts),
//     and one of 2,048 parts (4,096 characters, which the window refuses).
//
// The corpus is like real text: words drawn from a Zipf-like vocabulary,
// a word of its own per file, and the names in about 1 file of 200 (their
// parts are words of the text too, at ranks like those they have in
// English). Times are wall and CPU: on a loaded machine the CPU time is the
// query's own.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <cmath>
#include <random>
#include <vector>

#include "store/CDocFile.h"
#include "store/IndexSql.h"
#include "store/SqliteSetup.h"
#include "support/Limits.h"
#include "support/sqlite/CppSQLite3DB.h"
#include "tests/support/TempDir.h"
#include "window/SearchQuery.h"

namespace {

const int kDocuments =
    qEnvironmentVariableIsSet("BR_BENCH_DOCS") ? qEnvironmentVariableIntValue("BR_BENCH_DOCS") : 100000;
constexpr int kVocabulary = 30000;
constexpr int kWordsPerDoc = 60;

// Pronounceable words, the most frequent first; the names' parts among
// them.
std::vector<QString> vocabulary()
{
    static const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo", "pi", "da",
                                            "gu", "he", "ji", "bo", "fa", "ze", "xi", "wu", "qo", "ye"};
    std::vector<QString> words;
    for (int i = 0; int(words.size()) < kVocabulary; ++i) {
        QString w;
        for (int n = i; ; n /= 20) {
            w += QLatin1String(syllables[n % 20]);
            if (n < 20)
                break;
        }
        words.push_back(w);
    }
    // The names' parts and their prose neighbours at the ranks such words
    // have in English text (a few hundred to a few thousand).
    const struct {
        const char* word;
        int rank;
    } placed[] = {{"the", 0},         {"file", 150},  {"name", 160},    {"work", 170},  {"user", 400},
                  {"example", 450},   {"memory", 900}, {"items", 950},  {"3", 200},     {"14", 1500},
                  {"140", 4000},      {"chapter", 1200}, {"committees", 3000}, {"com", 5000}, {"org", 6000},
                  {"mem", 12000},     {"report", 300}};
    for (const auto& p : placed)
        words[size_t(p.rank)] = QLatin1String(p.word);
    return words;
}

struct Corpus {
    Corpus()
    {
        db = QString::fromStdString(temp.path()) + "/C.db";
        CppSQLite3DB out;
        out.openWithKey(db.toUtf8().constData(), false, "K7%W4");
        out.execDML("PRAGMA journal_mode=MEMORY");
        out.execDML(indexSql(0).toUtf8().constData());
        out.execDML(indexSql(2).toUtf8().constData());
        out.execDML("begin transaction;");
        CppSQLite3Statement doc = out.compileStatement(indexSql(4).toUtf8().constData());
        const std::vector<QString> words = vocabulary();
        // Zipf: the word of rank r with weight 1 / (r + 1).
        std::vector<double> weights(words.size());
        for (size_t r = 0; r < words.size(); ++r)
            weights[r] = 1.0 / double(r + 1);
        std::discrete_distribution<int> zipf(weights.begin(), weights.end());
        std::mt19937 rng(7);
        const char* const names[] = {"example.com", "work_mem", "3.14", "user@example.org"};
        for (int i = 0; i < kDocuments; ++i) {
            QString text;
            for (int w = 0; w < kWordsPerDoc; ++w)
                text += words[size_t(zipf(rng))] + QLatin1Char(' ');
            text += QStringLiteral("own%1 ").arg(i);
            if (i % 200 == 0)
                text += QStringLiteral("%1 fusedname ").arg(names[(i / 200) % 4]);
            if (i % 2000 == 1)
                text += longName + QLatin1Char(' ') + longestName;
            const QByteArray bytes = text.toUtf8();
            doc.bind(1, int64_t(i + 1));
            doc.bind(2, "txt");
            doc.bind(3, bytes.constData());
            doc.execDML();
            doc.reset();
        }
        out.execDML("commit transaction;");
        out.execDML("INSERT INTO indexer(indexer) VALUES('optimize');");
    }

    QString longName = [] {
        QStringList parts;
        for (int i = 0; i < 2048; ++i)
            parts << QString(QChar('a' + i % 26));
        return parts.join(QLatin1Char('.')).left(4096);
    }();
    QString longestName = longName.left(2 * brisel::limits::kMaxNameParts - 1);
    brtest::TempDir temp;
    QString db;
};

Corpus& corpus()
{
    static Corpus* c = new Corpus;
    return *c;
}

// Runs the count and then lists every hit, as one drive's search does.
void runQuery(benchmark::State& state, const QString& count, const QString& list)
{
    CppSQLite3DB db;
    db.openWithKey(corpus().db.toUtf8().constData(), true, "K7%W4");
    const QByteArray countSql = count.toUtf8(), listSql = list.toUtf8();
    int hits = 0;
    double ms = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        hits = db.execScalar(countSql.constData());
        int listed = 0;
        for (CppSQLite3Query q = db.execQuery(listSql.constData()); !q.eof(); q.nextRow())
            ++listed;
        benchmark::DoNotOptimize(listed);
        ms += double(clock.nsecsElapsed()) / 1e6;
    }
    state.counters["hits"] = hits;
    state.counters["query_ms"] = ms / double(state.iterations());
}

void windowQuery(benchmark::State& state, const QString& words)
{
    const brwindow::SearchStatements s = brwindow::searchStatements(words, QStringLiteral("*"));
    runQuery(state, s.count, s.list);
}

// The MATCH text the window made before: the name's last part a prefix.
void prefixQuery(benchmark::State& state, const QString& name)
{
    const QString match = QStringLiteral("content: \"%1*\" content:%1*").arg(name);
    runQuery(state, QStringLiteral("SELECT COUNT() FROM indexer WHERE indexer MATCH '%1'").arg(match),
             QStringLiteral("SELECT crc FROM indexer WHERE indexer MATCH '%1'").arg(match));
}

void BM_NameWhole(benchmark::State& state, const char* name) { windowQuery(state, QString::fromUtf8(name)); }
void BM_NamePrefix(benchmark::State& state, const char* name) { prefixQuery(state, QString::fromUtf8(name)); }

BENCHMARK_CAPTURE(BM_NameWhole, example.com, "example.com")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_NamePrefix, example.com, "example.com")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_NameWhole, work_mem, "work_mem")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_NamePrefix, work_mem, "work_mem")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_NameWhole, 3.14, "3.14")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_NamePrefix, 3.14, "3.14")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_NameWhole, user@example.org, "user@example.org")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_NamePrefix, user@example.org, "user@example.org")->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FusedWord(benchmark::State& state) { windowQuery(state, QStringLiteral("fusedname")); }
BENCHMARK(BM_FusedWord)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainWord(benchmark::State& state) { windowQuery(state, QStringLiteral("chapter")); }
BENCHMARK(BM_PlainWord)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LongestName(benchmark::State& state) { windowQuery(state, corpus().longestName); }
BENCHMARK(BM_LongestName)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LongName(benchmark::State& state) { windowQuery(state, corpus().longName); }
BENCHMARK(BM_LongName)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LongNamePrefix(benchmark::State& state) { prefixQuery(state, corpus().longName); }
BENCHMARK(BM_LongNamePrefix)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    brstore::initSqlite();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
