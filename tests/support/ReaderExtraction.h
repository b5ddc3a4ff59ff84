// Runs one reader over a memory block the way the extractor does and keeps
// what a test compares: the text, the log lines and the error flag.
#pragma once

#include <sstream>
#include <string>

#include "extraction/OutputStyle.h"
#include "tests/support/Utf8Check.h"

namespace brtest {

struct Extraction {
    std::string text;
    std::string log;
    bool error = false;
};

template <typename Parser>
Extraction extractWith(const std::string& bytes, bool verbose = false)
{
    Parser parser(bytes.data(), bytes.size());
    std::ostringstream log;
    parser.setLogOutput(log);
    parser.setVerbose(verbose);
    Extraction run;
    run.text = parser.extractText(brisel::OutputStyle());
    EXPECT_TRUE(isWellFormedUtf8(run.text));
    run.log = log.str();
    run.error = parser.hasError();
    return run;
}

}  // namespace brtest
