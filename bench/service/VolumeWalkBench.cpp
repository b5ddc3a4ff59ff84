// The directory pass against `find DIR -xdev -type f` on the same tree of
// 100,000 files, timed in the same run. Reports files per second for both
// and their ratio (walk / find; 1 or more means the walk is at least as fast).
#include "service/CVolumeScanner.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates a tree of small text files, then has CVolumeScanner and a find process go over it in
// turn. walkVersusFind() totals time and files for both sides and turns them into rates; Counter
// receives the scanner's results, while find's are counted as lines from a pipe. The tree is built
// on first use and shared by both benchmarks.
constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

struct Tree {
    std::string root;
    Tree()
    {
        // mkdtemp replaces the X characters in place, so it needs this writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "brbench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        for (int d = 0; d < kFolders; ++d) {
            // Fifty folders share a parent: folder 0 is d0/s0 and folder 999 is d19/s999, giving
            // 20 parents.
            std::string dir = root + "/d" + std::to_string(d / 50) + "/s" + std::to_string(d);
            std::filesystem::create_directories(dir);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                std::string p = dir + "/file" + std::to_string(f) + ".txt";
                if (FILE* out = std::fopen(p.c_str(), "wb")) {
                    std::fputs("benchmark", out);
                    std::fclose(out);
                }
            }
        }
    }
    ~Tree() { std::filesystem::remove_all(root); }
};

class Counter final : public IFileSearchCallback {
public:
    void onFileFound(const FoundFile&) override { ++count; }
    bool isStopped() override { return false; }
    // Atomic, so the count stays right even if callbacks come from several threads.
    std::atomic<long> count{0};
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// extra: further find arguments; "-printf" with size and time makes find
// look up each file's status, as the walk must.
void walkVersusFind(benchmark::State& state, const std::string& extra)
{
    static Tree tree;
    ScanDrive drive;
    drive.root = QString::fromStdString(tree.root);
    CVolumeScanner scanner(drive);
    double walkTime = 0, findTime = 0;
    long walkFiles = 0, findFiles = 0;
    for (auto _ : state) {
        Counter c;
        auto t0 = std::chrono::steady_clock::now();
        // Every file in the tree ends in .txt, so this filter selects the same files that find
        // lists.
        scanner.scan(QStringLiteral(".txt"), &c);
        auto t1 = std::chrono::steady_clock::now();
        std::string cmd = "find '" + tree.root + "' -xdev -type f" + extra;
        FILE* p = popen(cmd.c_str(), "r");
        long lines = 0;
        char buf[65536];
        size_t n;
        // One newline per file, as no name in the tree contains one.
        while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
            for (size_t i = 0; i < n; ++i)
                lines += buf[i] == '\n';
        // Waits for find to end, so t2 covers its whole run, including the start of the shell.
        if (p)
            pclose(p);
        auto t2 = std::chrono::steady_clock::now();
        walkTime += seconds(t0, t1);
        findTime += seconds(t1, t2);
        walkFiles += c.count;
        findFiles += lines;
        // The benchmark's own time is the walk alone; find shows up just in the counters.
        state.SetIterationTime(seconds(t0, t1));
    }
    state.counters["walk_files_per_s"] = double(walkFiles) / walkTime;
    state.counters["find_files_per_s"] = double(findFiles) / findTime;
    // Made from totals over all iterations: 200,000 files/s against 100,000 gives 2.
    state.counters["ratio_walk_to_find"] = (double(walkFiles) / walkTime) / (double(findFiles) / findTime);
    state.counters["files"] = double(walkFiles) / double(state.iterations());
}

}  // namespace

void BM_WalkVersusFind(benchmark::State& state) { walkVersusFind(state, ""); }
void BM_WalkVersusFindWithStatus(benchmark::State& state)
{
    // The doubled backslash leaves \n for find itself to turn into a newline, which the line count
    // depends on.
    walkVersusFind(state, " -printf '%s %T@ %p\\n'");
}

BENCHMARK(BM_WalkVersusFind)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkVersusFindWithStatus)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
