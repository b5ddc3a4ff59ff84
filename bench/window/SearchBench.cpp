// The window's search over one drive of 100,000 indexed documents (or
// BR_BENCH_DOCS of them), every one of which matches the one-word prefix
// query: the time from starting the search (Enter) to the first hit
// delivered, to the drive's full count, to the first rows shown (the
// list holds the hits of a running search and shows them, ordered, at its
// finish: the first screenful at once) and to the last of the first 10,000
// rows, which the list makes in steps from the event loop; and the memory the result list takes for every row (made through the scroll-load path, which ignores
// the 10,000-row deferral), besides the path map the manager loads.
//
// The index is built once per run in a temporary folder, the way the service
// writes it (keyed, brt tokenizer), with one empty file per document so that
// every hit makes a row.
#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTimer>
#include <atomic>
#include <functional>
#include <fstream>
#include <unistd.h>

#include "platform/kobj/fake/FakeKernelObjects.h"
#include "store/CConfigDB.h"
#include "store/CDocFile.h"
#include "store/CMemeryShare.h"
#include "store/IndexSql.h"
#include "store/SqliteSetup.h"
#include "support/sqlite/CppSQLite3DB.h"
#include "tests/support/TempDir.h"
#include "window/CMsgLoop.h"
#include "window/CSearchMgr.h"
#include "window/CTreeWidget.h"

namespace {

// BR_BENCH_DOCS sets another number of documents (20000: a large result of
// one drive).
const int kDocuments = qEnvironmentVariableIsSet("BR_BENCH_DOCS") ? qEnvironmentVariableIntValue("BR_BENCH_DOCS") : 100000;
// How long one search may take to show its rows or finish.
constexpr qint64 kWaitLimitMs = 120000;
constexpr int kFilesPerFolder = 1000;

const char* const kWords[] = {"annual", "budget", "meeting", "customer", "project", "invoice", "summary",
                              "quarter", "market", "engine",  "search",  "window",  "service", "archive"};

uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

QString pathOf(const QString& root, int i)
{
    return QString("%1/d%2/file%3.txt").arg(root).arg(i / kFilesPerFolder).arg(i);
}

// One installation for the whole run.
struct Fixture {
    Fixture()
    {
        root = QString::fromStdString(temp.path());
        const QString app = root + "/app", drive = root + "/c";
        QDir().mkpath(app);
        qputenv("BR_APPDIR", app.toUtf8());
        qputenv("BR_DRIVES", ("C=" + drive).toUtf8());
        initConfigStore();

        CppSQLite3DB db;
        db.openWithKey((app + "/C.db").toUtf8().constData(), false, "K7%W4");
        db.execDML("PRAGMA journal_mode=MEMORY");
        db.execDML("PRAGMA cache_size=8192");
        db.execDML("CREATE TABLE if not exists  `file_list` ( `index` INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "`crc` INTEGER, `last_index_time` INTEGER, `path` TEXT);");
        db.execDML("CREATE INDEX  if not exists `idx_crc` ON `file_list` (`crc`);");
        db.execDML(indexSql(0).toUtf8().constData());
        db.execDML(indexSql(2).toUtf8().constData());
        db.execDML("begin transaction;");
        CppSQLite3Statement doc = db.compileStatement(indexSql(4).toUtf8().constData());
        CppSQLite3Statement row = db.compileStatement(
            "insert into  `file_list` ( `crc` , `last_index_time` , `path` ) values (?, ?, ?)");
        const int words = int(sizeof kWords / sizeof kWords[0]);
        for (int i = 0; i < kDocuments; ++i) {
            const QString path = pathOf(drive, i);
            if (i % kFilesPerFolder == 0)
                QDir().mkpath(path.left(path.lastIndexOf('/')));
            QFile(path).open(QIODevice::WriteOnly);
            const QByteArray p = path.toUtf8();
            const qint64 crc = pathCrc(p.constData(), std::size_t(p.size()));
            // Every document holds a word starting with "report".
            const QByteArray text = QString("%1 %2 report%3 %4 number %5")
                                        .arg(kWords[i % words], kWords[(i / 7) % words])
                                        .arg(i % 3 ? "s" : "ing")
                                        .arg(kWords[(i / 3) % words])
                                        .arg(i)
                                        .toUtf8();
            doc.bind(1, int64_t(crc));
            doc.bind(2, "txt");
            doc.bind(3, text.constData());
            doc.execDML();
            row.bind(1, int64_t(crc));
            row.bind(2, 0);
            row.bind(3, p.constData());
            row.execDML();
            keys.push_back(crc);
        }
        db.execDML("commit transaction;");
        db.close();

        CMemeryShare(kobj).setState(3);
        relay = new CMsgLoop;
        mgr = new CSearchMgr(relay, kobj);
        const uint64_t before = residentBytes();
        mgr->startLoading();
        mgr->wait();
        QCoreApplication::processEvents();
        pathMapBytes = residentBytes() - before;
    }

    brtest::TempDir temp;
    QString root;
    brplatform::FakeKernelObjects kobj;
    CMsgLoop* relay = nullptr;
    CSearchMgr* mgr = nullptr;
    std::vector<qint64> keys;
    uint64_t pathMapBytes = 0;
};

Fixture& fixture()
{
    static Fixture* f = new Fixture;
    return *f;
}

void BM_PrefixQuery(benchmark::State& state)
{
    Fixture& f = fixture();
    CTreeWidget list;
    list.setSearchMgr(f.mgr);
    list.flushTimer()->stop();
    QObject::connect(f.relay, &CMsgLoop::msgInsertItems, &list, &CTreeWidget::OnAddHits);
    std::atomic<qint64> firstHitNs{-1}, countNs{-1};
    std::atomic<qint32> count{0};
    QElapsedTimer clock;
    QObject::connect(f.relay, &CMsgLoop::msgInsertItems, [&](const QVector<qint64>&) {
        qint64 expected = -1;
        firstHitNs.compare_exchange_strong(expected, clock.nsecsElapsed());
    });
    QObject::connect(f.relay, &CMsgLoop::msgRowCount, [&](const qint32& n) {
        count = n;
        countNs = clock.nsecsElapsed();
    });
    bool done = false;
    qint64 finishNs = 0;
    QString lastText;
    QObject::connect(f.relay, &CMsgLoop::msgSetStatusbar, &list, [&](const QString& text, quint64) { lastText = text; });
    // As the window does at the finish: the held hits are ordered and the
    // first rows shown.
    QObject::connect(f.relay, &CMsgLoop::msgSetStatus, &list, [&](quint32 status, quint64 generation) {
        if (status != 0 || !f.relay->isCurrent(generation))
            return;
        finishNs = clock.nsecsElapsed();
        list.finishListing();
        done = true;
    });
    // The first rows are timed when the list takes them (the next pass of
    // the event loop paints them).
    std::atomic<qint64> rowsNs{-1};
    QObject::connect(list.model(), &QAbstractItemModel::rowsInserted, [&] {
        qint64 expected = -1;
        rowsNs.compare_exchange_strong(expected, clock.nsecsElapsed());
    });
    // Events are waited for, not polled, one pass of the event loop at a
    // time (with a time limit a pass would go on while the list makes its
    // rows in steps); the tick bounds each wait. A search that shows
    // nothing within the limit ends the run with its last status text.
    QTimer tick;
    tick.start(100);
    auto waitFor = [&](const std::function<bool()>& condition) {
        QElapsedTimer waited;
        waited.start();
        while (!condition()) {
            if (waited.elapsed() > kWaitLimitMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    };

    double firstHit = 0, firstRows = 0, fullCount = 0, finish = 0, built = 0;
    for (auto _ : state) {
        f.mgr->stopAll();
        list.clearResults();
        firstHitNs = -1;
        countNs = -1;
        rowsNs = -1;
        done = false;
        clock.start();
        f.mgr->startSearch("report", "*", "*");
        if (!waitFor([&] { return list.topLevelItemCount() > 0; })) {
            state.SkipWithError(("no rows shown; the status says: " + lastText).toUtf8().constData());
            break;
        }
        if (!waitFor([&] { return done; })) {
            state.SkipWithError(("the search did not finish; the status says: " + lastText).toUtf8().constData());
            break;
        }
        if (!waitFor([&] { return !list.isBuilding(); })) {
            state.SkipWithError("the rows of the finish were not all made");
            break;
        }
        built += double(clock.nsecsElapsed()) / 1e6;
        firstHit += double(firstHitNs.load()) / 1e6;
        firstRows += double(rowsNs.load()) / 1e6;
        fullCount += double(countNs.load()) / 1e6;
        finish += double(finishNs) / 1e6;
    }
    const double n = double(state.iterations());
    state.counters["hits"] = count.load();
    state.counters["first_hit_ms"] = firstHit / n;
    state.counters["first_rows_shown_ms"] = firstRows / n;
    state.counters["full_count_ms"] = fullCount / n;
    // When the finish reached the list: the hits delivered before it.
    state.counters["finish_ms"] = finish / n;
    state.counters["all_shown_rows_ms"] = built / n;
    state.counters["path_map_MB"] = double(f.pathMapBytes) / (1024.0 * 1024.0);
    f.mgr->stopAll();
}
BENCHMARK(BM_PrefixQuery)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ListMemory(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        CTreeWidget list;
        list.setSearchMgr(f.mgr);
        list.flushTimer()->stop();
        const uint64_t before = residentBytes();
        for (qint64 k : f.keys)
            list.OnAdd(k, false);
        list.OnShow();
        const uint64_t after = residentBytes();
        state.counters["rows"] = list.topLevelItemCount();
        state.counters["list_MB"] = double(after - before) / (1024.0 * 1024.0);
        state.counters["bytes_per_row"] = double(after - before) / double(list.topLevelItemCount());
    }
}
BENCHMARK(BM_ListMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    brstore::initSqlite();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete fixture().mgr;
    return 0;
}
