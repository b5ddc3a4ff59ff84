// The two endings every reader meets at once, whatever the document: no
// time left, and the caller's stop flag set. A stop is told apart from the
// document's own limits, and either keeps little of the text.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "extraction/DocumentBudget.h"
#include "extraction/entry/TextExtractor.h"

namespace brtest {

// Reads path under caps once with no time left and once with a stop; what
// names the document in the failures.
inline void expectEachEndingStopsTheReadingAtOnce(const std::string& path, brisel::DocumentBudget::Caps caps,
                                                  const std::string& what)
{
    using brisel::DocumentBudget;
    const std::atomic<bool> stop{true};
    const struct {
        const char* name;
        std::chrono::milliseconds time;
        const std::atomic<bool>* stop;
        DocumentBudget::Limit met;
    } cases[] = {{"no time", std::chrono::milliseconds(0), nullptr, DocumentBudget::Limit::kTime},
                 {"stop", std::chrono::hours(1), &stop, DocumentBudget::Limit::kStopped}};
    for (const auto& c : cases) {
        caps.time = c.time;
        DocumentBudget budget(caps, c.stop);
        std::string text;
        {
            const DocumentBudget::Scope scope(budget);
            extractFileText(path, text);
        }
        EXPECT_EQ(budget.limitMet(), c.met) << what << ", " << c.name;
        EXPECT_LT(text.size(), 1u << 20) << what << ", " << c.name;
    }
}

}  // namespace brtest
