// scripts/fuzz fails a target whose run holds a sanitizer report, whether
// the report ended the run or not, and passes a clean one. The targets are
// built here, from a few lines, with clang's libFuzzer and UBSan.
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

// Both programs come from this one source: defining PLANTED picks the branch that overflows.
// Adding size + 1, not size, makes even an empty input overflow, as 0x7fffffff + 1. The volatile
// variables keep the compiler from working out the sum beforehand or dropping it.
const char kTarget[] = R"(#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)data;
#ifdef PLANTED
    // Signed overflow on every input: UBSan reports it and, by default, goes on.
    volatile int largest = 0x7fffffff;
    volatile int sum = largest + static_cast<int>(size + 1);
    (void)sum;
#else
    (void)size;
#endif
    return 0;
}
)";

struct Outcome {
    // Stays -1 when the pipe cannot be opened and is set to -1 when the shell ends by a signal, so
    // neither can pass for a clean exit of 0.
    int exitCode = -1;
    std::string output;
};

Outcome shell(const std::string& command)
{
    Outcome o;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return o;
    char buffer[4096];
    size_t n;
    // Reads to end of file before pclose, so a command with more output than the pipe holds is
    // neither blocked nor cut off.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        o.output.append(buffer, n);
    const int status = pclose(pipe);
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

// Single quotes keep blanks and dollar signs from the shell. The text must hold no single quote
// itself, as that would end the quoting early.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

class FuzzScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (shell("command -v clang++").exitCode != 0)
            GTEST_SKIP() << "the fuzz script needs clang++";
        // The unnamed stream closes at the end of this statement, so the source is complete on
        // disk before clang++ reads it.
        std::ofstream(dir_.path() + "/target.cpp") << kTarget;
        for (const char* name : {"fuzz_Clean", "fuzz_Planted"}) {
            // The blank after -DPLANTED keeps the option apart from the quoted path that follows
            // it.
            const std::string defines = std::string(name) == "fuzz_Planted" ? "-DPLANTED " : "";
            const Outcome built = shell("clang++ -g -O1 -fsanitize=fuzzer,undefined " + defines +
                                        quoted(dir_.path() + "/target.cpp") + " -o " +
                                        quoted(dir_.path() + "/" + name));
            // A skip here ends SetUp and keeps the test body from running, so a clang++ without
            // the fuzzer runtime does not count as a failure of the script.
            if (built.exitCode != 0)
                GTEST_SKIP() << "clang++ cannot build a libFuzzer program here: " << built.output;
        }
    }

    // Runs the script for one second over one of the two programs, with the
    // caller's UBSAN_OPTIONS (unset when null).
    Outcome fuzz(const std::string& program, const char* ubsanOptions)
    {
        // The two runs of fuzz_Planted get separate folders, work-fuzz_Planted and
        // work-fuzz_Planted-set, so neither starts from what the other left.
        const std::string work = dir_.path() + "/work-" + program + (ubsanOptions ? "-set" : "");
        // The -u option drops a value inherited from whoever started the tests, so null really
        // means unset. An assignment later on the same env line still takes effect.
        std::string env = "env -u UBSAN_OPTIONS BR_FUZZ_SECONDS=1 BR_FUZZ_WORK=" + quoted(work);
        if (ubsanOptions)
            env += std::string(" UBSAN_OPTIONS=") + ubsanOptions;
        return shell(env + " bash " + quoted(BR_TEST_DATA_DIR "/../../scripts/fuzz") + " " +
                     quoted(dir_.path() + "/" + program));
    }

    brtest::TempDir dir_;
};

TEST_F(FuzzScriptTest, ASanitizerReportFailsTheTargetAndACleanRunPasses)
{
    struct Row {
        const char* name;
        const char* program;
        const char* ubsanOptions;
        bool fails;
    } const rows[] = {
        {"clean target", "fuzz_Clean", nullptr, false},
        {"report under the script's own options", "fuzz_Planted", nullptr, true},
        {"report that the caller lets go on", "fuzz_Planted", "halt_on_error=0", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome o = fuzz(row.program, row.ubsanOptions);
        if (row.fails) {
            EXPECT_NE(o.exitCode, 0) << o.output;
            // A nonzero exit could also come from a script that failed to start; UBSan's own words
            // tie the failure to the planted overflow.
            EXPECT_NE(o.output.find("runtime error:"), std::string::npos) << o.output;
        } else {
            EXPECT_EQ(o.exitCode, 0) << o.output;
            EXPECT_NE(o.output.find("without a crash or a sanitizer report"), std::string::npos)
                << o.output;
        }
    }
}

}  // namespace
