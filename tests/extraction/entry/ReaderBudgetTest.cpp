// The document budget in the readers that read no ZIP archive: a hostile
// file of each kind (a long RTF or HTML page, a mail whose text part is a
// large base64 or quoted-printable body, a PDF whose content stream is Flate
// applied twice) ends at the limit it meets and keeps its first word; a stop
// ends it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include "extraction/DocumentBudget.h"
#include "extraction/entry/TextExtractor.h"
#include "tests/extraction/entry/BudgetEndings.h"
#include "tests/pdf/PdfBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using brisel::DocumentBudget;
using Limit = DocumentBudget::Limit;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
// Each document holds about this much text, far past the caps below.
constexpr uint64_t kDocumentBytes = 8 * kMiB;
const std::chrono::milliseconds kHour(3600000);
const std::string kFirst = "aardvark";
const std::string kDull = "the same dull paragraph again and again, a body made to be large ";

std::string repeated(const std::string& head, const std::string& unit, const std::string& tail)
{
    std::string out = head;
    out.reserve(kDocumentBytes + head.size() + tail.size() + unit.size());
    while (out.size() < kDocumentBytes)
        out += unit;
    return out + tail;
}

std::string base64(const std::string& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 + 8);
    size_t line = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
        if (++line == 19) {
            out += "\r\n";
            line = 0;
        }
    }
    return out;
}

std::string mail(const std::string& encoding, const std::string& body)
{
    return "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: notes\r\n"
           "Date: Tue, 3 Feb 2009 10:15:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: " +
           encoding + "\r\n\r\n" + body + "\r\n";
}

std::string doubleFlatePdf()
{
    const std::string content =
        repeated("BT /F1 12 Tf 14 TL 72 700 Td (" + kFirst + ") Tj\n", "T* (" + kDull + ") Tj\n", "ET\n");
    brisel::test::PdfBuilder b = brisel::test::PdfBuilder::simple({""});
    b.add(4, brisel::test::streamObject("/Filter[/FlateDecode/FlateDecode]",
                                        brisel::test::deflate(brisel::test::deflate(content))));
    return b.build(false);
}

struct Document {
    const char* name;
    const char* ext;
    std::string bytes;
    // The limit the caps below meet first.
    Limit met;
};

std::vector<Document> documents()
{
    return {
        {"rtf", "rtf", repeated("{\\rtf1\\ansi " + kFirst + "\\par\n", kDull + "\\par\n", "}"), Limit::kText},
        {"html", "html", repeated("<html><body><p>" + kFirst + "</p>\n", "<p>" + kDull + "</p>\n", "</body></html>"),
         Limit::kText},
        {"base64 mail", "eml", mail("base64", base64(repeated(kFirst + "\n", kDull + "\n", ""))), Limit::kInflated},
        {"quoted-printable mail", "eml", mail("quoted-printable", repeated(kFirst + "\r\n", kDull + "=\r\n", "")),
         Limit::kInflated},
        {"double Flate pdf", "pdf", doubleFlatePdf(), Limit::kInflated},
    };
}

// Little text and fewer decoded bytes: the mails and the PDF meet the
// decoding cap before their text reaches the text cap, the others the text
// cap.
DocumentBudget::Caps smallCaps()
{
    return DocumentBudget::Caps{kHour, 256 * kKiB, 1, 256 * kKiB, 192 * kKiB};
}

class ReaderBudgetTest : public ::testing::Test {
protected:
    std::string write(const Document& d)
    {
        const std::string path = dir_.path() + "/bomb." + d.ext;
        std::ofstream(path, std::ios::binary) << d.bytes;
        return path;
    }
    // The document's text, read within the budget.
    std::string readWithin(DocumentBudget& budget, const Document& d)
    {
        const std::string path = write(d);
        std::string text;
        const DocumentBudget::Scope scope(budget);
        extractFileText(path, text);
        return text;
    }
    brtest::TempDir dir_;
};

TEST_F(ReaderBudgetTest, EachReaderEndsAtItsLimitAndKeepsTheFirstWord)
{
    for (const Document& d : documents()) {
        DocumentBudget budget(smallCaps());
        const std::string text = readWithin(budget, d);
        EXPECT_EQ(budget.limitMet(), d.met) << d.name;
        EXPECT_NE(text.find(kFirst), std::string::npos) << d.name;
        EXPECT_LT(text.find(kFirst), 64u) << d.name;
        // Ended soon after the limit, not at the end of the document.
        EXPECT_LT(text.size(), 2 * kMiB) << d.name;
        EXPECT_GT(text.size(), 16 * kKiB) << d.name;
    }
}

// Groups or lists opened and never closed give no text, but each open one
// holds its state: the deepest nesting counts against the budget, so a
// file of openings alone ends at the decoding cap with its first word.
TEST_F(ReaderBudgetTest, NestingWithoutEndEndsAtTheBudget)
{
    const std::string opened = std::string(kMiB, '{');
    std::string lists;
    while (lists.size() < 2 * kMiB)
        lists += "<ul><li>";
    const Document cases[] = {
        {"rtf braces", "rtf", "{\\rtf1\\ansi " + kFirst + " " + opened, Limit::kInflated},
        {"html lists", "html", "<html><body><p>" + kFirst + "</p>" + lists, Limit::kInflated},
    };
    for (const Document& d : cases) {
        DocumentBudget budget(smallCaps());
        const std::string text = readWithin(budget, d);
        EXPECT_EQ(budget.limitMet(), d.met) << d.name;
        EXPECT_LT(text.find(kFirst), 64u) << d.name;
    }
}

// Read under the service's own caps, each document keeps its beginning and
// none is read to its end.
TEST_F(ReaderBudgetTest, TheServiceBudgetKeepsTheFirstWord)
{
    for (const Document& d : documents()) {
        DocumentBudget::Caps caps = DocumentBudget::defaults();
        caps.time = kHour;
        DocumentBudget budget(caps);
        EXPECT_LT(readWithin(budget, d).find(kFirst), 64u) << d.name;
    }
}

TEST_F(ReaderBudgetTest, AStopOrNoTimeLeftEndsEachReaderAtOnce)
{
    for (const Document& d : documents())
        brtest::expectEachEndingStopsTheReadingAtOnce(write(d), DocumentBudget::defaults(), d.name);
}

}  // namespace
