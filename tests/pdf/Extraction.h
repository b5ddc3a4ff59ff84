// Text extraction of a whole document in memory through the reader's front,
// with what it logged and its error flag: the view of the tests that build
// documents and check the text they give.
#pragma once

#include <sstream>
#include <string>

#include "extraction/OutputStyle.h"
#include "pdf/PDFParser.h"

namespace brisel {
namespace test {

struct Extraction {
    std::string text;
    std::string log;
    bool error = false;
};

inline Extraction extractPdf(const std::string& pdf)
{
    PDFParser parser(pdf.data(), pdf.size());
    std::ostringstream log;
    parser.setLogOutput(&log);
    Extraction result;
    result.text = parser.extractText(OutputStyle());
    result.log = log.str();
    result.error = parser.hasError();
    return result;
}

}  // namespace test
}  // namespace brisel
