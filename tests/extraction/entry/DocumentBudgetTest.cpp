// The document budget, through the extraction entry: each limit ends the
// reading of a ZIP bomb of each office format early, the beginning of its text
// is kept, and the budget tells which limit was met first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>

#include "extraction/DocumentBudget.h"
#include "extraction/entry/TextExtractor.h"
#include "tests/extraction/entry/BudgetEndings.h"
#include "tests/support/DocumentSamples.h"
#include "tests/support/TempDir.h"

namespace {

using brisel::DocumentBudget;
using Limit = DocumentBudget::Limit;

constexpr uint64_t kMiB = 1u << 20;
// The bombs inflate to this much; each case's limit lies far below.
constexpr int kBombMebibytes = 48;

struct Case {
    const char* name;
    DocumentBudget::Caps caps;
    Limit met;
};

DocumentBudget::Caps caps(std::chrono::milliseconds time, uint64_t inflated, uint64_t ratio, uint64_t grace,
                          uint64_t text)
{
    return DocumentBudget::Caps{time, inflated, ratio, grace, text};
}

// The time cap has cases of its own. In the others the clock must not run
// out first, as the defaults' 30 s can on a machine that other work keeps
// busy: the byte limit under test would then never be reached.
const std::chrono::milliseconds kHour(3600000);

DocumentBudget::Caps untimed(DocumentBudget::Caps caps)
{
    caps.time = kHour;
    return caps;
}

const Case kCases[] = {
    // The defaults: the bomb inflates far past its container's ratio.
    {"defaults", untimed(DocumentBudget::defaults()), Limit::kInflated},
    {"inflate ratio", caps(kHour, 1024 * kMiB, 10, 2 * kMiB, 1024 * kMiB), Limit::kInflated},
    {"inflated bytes", caps(kHour, 3 * kMiB, 100000, 1024 * kMiB, 1024 * kMiB), Limit::kInflated},
    {"text", caps(kHour, 1024 * kMiB, 100000, 1024 * kMiB, 2 * kMiB), Limit::kText},
    // The time runs out while the body inflates (or, on a fast machine,
    // while it is walked): what was inflated is still walked for its
    // beginning.
    {"time", caps(std::chrono::milliseconds(1), 1024 * kMiB, 100000, 1024 * kMiB, 1024 * kMiB), Limit::kTime},
};

class DocumentBudgetTest : public ::testing::TestWithParam<const char*> {
protected:
    std::string bomb()
    {
        const std::string ext = GetParam();
        const std::string path = dir_.path() + "/bomb." + ext;
        EXPECT_TRUE(brtest::writeOfficeBomb(path, ext, "aardvark beginning", kBombMebibytes));
        return path;
    }
    brtest::TempDir dir_;
};

TEST_P(DocumentBudgetTest, EachLimitEndsABombAndKeepsItsBeginning)
{
    const std::string path = bomb();
    for (const Case& c : kCases) {
        DocumentBudget budget(c.caps);
        std::string text;
        {
            const DocumentBudget::Scope scope(budget);
            extractFileText(path, text);
        }
        EXPECT_EQ(budget.limitMet(), c.met) << c.name;
        EXPECT_EQ(text.find("aardvark beginning"), 0u) << c.name;
        // Stopped soon after the limit (one node or piece past it), not at
        // the end of the body.
        EXPECT_LT(text.size(), uint64_t(kBombMebibytes) * kMiB / 2) << c.name;
        if (c.met == Limit::kText) {
            EXPECT_LT(text.size(), c.caps.textBytes + kMiB) << c.name;
        }
    }
}

// No time left, or the caller's stop flag set: the reading ends at once,
// and a stop is told apart from the document's own limits.
TEST_P(DocumentBudgetTest, NoTimeLeftOrAStopEndsTheReadingAtOnce)
{
    brtest::expectEachEndingStopsTheReadingAtOnce(
        bomb(), caps(kHour, 1024 * kMiB, 100000, 1024 * kMiB, 1024 * kMiB), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Formats, DocumentBudgetTest, ::testing::Values("docx", "odt", "pptx", "xlsx"));

// A long real document (a body of varied words, which deflates a few times
// only) is neither cut by the inflate ratio nor by the cap: it keeps its text
// up to the text limit. Time is no subject here, so a slow machine is given
// plenty of it.
TEST(DocumentBudget, ALongRealDocumentKeepsItsTextUpToTheTextLimit)
{
    DocumentBudget::Caps c = DocumentBudget::defaults();
    c.time = kHour;
    const uint64_t textLimit = c.textBytes;
    // Words of random letters, a paragraph each 80; "marmoset" just below
    // the text limit, "quokka" well past it.
    std::string body = "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body>";
    uint64_t textBytes = 0, seed = 12345;
    bool marked = false;
    while (body.size() < 2 * textLimit) {
        std::string para;
        for (int w = 0; w < 80; ++w) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            const int letters = 3 + int((seed >> 33) % 7);
            for (int i = 0; i < letters; ++i)
                para += char('a' + (seed >> (20 + 2 * i)) % 26);
            para += ' ';
        }
        if (!marked && textBytes > textLimit - 2 * kMiB) {
            para += "marmoset ";
            marked = true;
        }
        if (textBytes > textLimit + 4 * kMiB && textBytes < textLimit + 5 * kMiB)
            para += "quokka ";
        textBytes += para.size();
        body += "<w:p><w:r><w:t>" + para + "</w:t></w:r></w:p>";
    }
    body += "</w:body></w:document>";
    brtest::TempDir dir;
    const std::string path = dir.path() + "/long.docx";
    ASSERT_TRUE(brtest::writeZip(path, {{"word/document.xml", body}}));
    body = std::string();

    DocumentBudget budget(c);
    std::string text;
    {
        const DocumentBudget::Scope scope(budget);
        extractFileText(path, text);
    }
    EXPECT_EQ(budget.limitMet(), Limit::kText);
    EXPECT_GE(text.size(), textLimit);
    EXPECT_LT(text.size(), textLimit + kMiB);
    EXPECT_NE(text.find("marmoset"), std::string::npos);
    EXPECT_EQ(text.find("quokka"), std::string::npos);
}

// A real document is read whole under the service's budget, and a budget
// installed by the caller is the one that counts.
TEST(DocumentBudget, AnOrdinaryDocumentMeetsNoLimit)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/report.odt";
    std::ofstream(path, std::ios::binary) << brtest::odtBytes("a marmoset in the report");
    DocumentBudget budget;
    std::string text;
    {
        const DocumentBudget::Scope scope(budget);
        ASSERT_EQ(extractFileText(path, text), 0);
        EXPECT_EQ(DocumentBudget::current(), &budget);
    }
    EXPECT_EQ(DocumentBudget::current(), nullptr);
    EXPECT_EQ(budget.limitMet(), Limit::kNone);
    EXPECT_NE(text.find("a marmoset in the report"), std::string::npos);
}

// Time is the reading thread's work: a thread that waits (as an idle one on
// a busy machine does) keeps its time, one that works spends it; the wall
// clock only ends a reading that stands still far longer.
TEST(DocumentBudget, TimeIsTheReadingThreadsWorkWithAWallClockGuard)
{
    const auto cpuNow = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    };
    // Inflating ends with the time; walking what was inflated takes a last
    // look first.
    const auto ask = [](DocumentBudget& budget) {
        bool left = true;
        for (int i = 0; i < 1000 && left; ++i)
            left = budget.mayInflate();
        return left;
    };
    DocumentBudget::Caps c = untimed(DocumentBudget::defaults());
    c.time = std::chrono::milliseconds(200);
    c.wallTime = kHour;
    DocumentBudget budget(c);
    // Three times the limit on the wall clock without work.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(ask(budget));
    EXPECT_EQ(budget.limitMet(), Limit::kNone);
    // The limit's worth of work.
    const auto begin = cpuNow();
    volatile uint64_t sink = 0;
    while (cpuNow() - begin < std::chrono::milliseconds(250))
        sink = sink + 1;
    EXPECT_FALSE(ask(budget));
    EXPECT_EQ(budget.limitMet(), Limit::kTime);

    c.time = kHour;
    c.wallTime = std::chrono::milliseconds(0);
    DocumentBudget stalled(c);
    EXPECT_FALSE(ask(stalled));
    EXPECT_EQ(stalled.limitMet(), Limit::kWallTime);
}

// A document that grows past the gate's bytes passes the gate once, on the
// thread that reads it; a gate that refuses ends the reading as a stop, and
// the time spent waiting at the gate is no reading time.
TEST(DocumentBudget, AGrowingDocumentPassesTheGateOnce)
{
    DocumentBudget::Caps c = untimed(DocumentBudget::defaults());
    c.wallTime = std::chrono::milliseconds(2000);
    for (const bool pass : {true, false}) {
        DocumentBudget budget(c);
        int asked = 0;
        budget.setGrowthGate(4 * kMiB, [&] {
            ++asked;
            if (pass)
                std::this_thread::sleep_for(c.wallTime + std::chrono::milliseconds(500));
            return pass;
        });
        EXPECT_TRUE(budget.chargeText(2 * kMiB));
        EXPECT_TRUE(budget.chargeInflated(2 * kMiB, kMiB));
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(budget.chargeText(1), pass);
        EXPECT_EQ(budget.chargeInflated(kMiB, kMiB), pass);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(budget.mayWalk(), pass);
        EXPECT_EQ(budget.limitMet(), pass ? Limit::kNone : Limit::kStopped);
    }
}

}  // namespace
