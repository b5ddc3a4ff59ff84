// Throughput of the PDF reader on a generated document of 200 pages of
// justified lines (Flate-compressed content, words cut at line ends): in the
// clear, and the same document encrypted with RC4 and with AES-256 by qpdf
// (skipped when qpdf is missing), to show what decryption costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "extraction/OutputStyle.h"
#include "pdf/PDFParser.h"
#include "tests/pdf/PdfBuilder.h"
#include "tests/support/TempDir.h"

namespace {

// Builds one PDF in memory and times text extraction from it. plainDocument() assembles the
// objects around the content streams from page(); encryptedDocument() sends that same document
// through qpdf by way of temporary files. The benchmark functions pass the resulting string to
// extract(), where an empty one means a skip.
constexpr int kPages = 200;
constexpr int kLinesPerPage = 50;

const char* const kLines[] = {
    "(The reader turns the show operations of a page into runs of text and wri-) Tj",
    "(tes them in reading order, with line ends and spaces taken from the gaps) Tj",
    "(between the runs; a word that typesetting cut at the end of a line is jo-) Tj",
    "[(ined) -250 (again,) -250 (and) -250 (kerned) 20 (text) -250 (keeps) -250 (its) -250 (words.)] TJ",
};

// The page number picks the first line, so page 0 starts with kLines[0] and page 1 with kLines[1].
// From there the lines follow in turn, which keeps the halves of a cut word adjacent, as in "wri-"
// and "tes".
std::string page(int number) {
    std::string content = "BT /F1 10 Tf 12 TL 72 760 Td\n";
    for (int i = 0; i < kLinesPerPage; ++i)
        content += std::string(kLines[(number + i) % 4]) + " T*\n";
    return content + "ET";
}

std::string plainDocument() {
    brisel::test::PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R>>");
    std::string kids;
    // Objects 1 and 2 are the catalog and the page tree; page i is object 3 + 2i and its content 4
    // + 2i. For 200 pages the last pair is 401 and 402, so the font is 403.
    const int font = 3 + 2 * kPages;
    for (int i = 0; i < kPages; ++i) {
        const int n = 3 + 2 * i;
        kids += std::to_string(n) + " 0 R ";
        b.add(n, "<</Type/Page/Parent 2 0 R/Contents " + std::to_string(n + 1) + " 0 R>>");
        b.add(n + 1, brisel::test::streamObject("/Filter/FlateDecode", brisel::test::deflate(page(i))));
    }
    // Added after the loop because it needs the finished kids list. The pages inherit the font
    // resource from this node.
    b.add(2, "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(kPages) + "/Resources<</Font<</F1 " +
                 std::to_string(font) + " 0 R>>>>>>");
    b.add(font, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
    return b.build(false);
}

// The document encrypted by qpdf with an empty user password, or empty.
std::string encryptedDocument(const std::string& method) {
    brtest::TempDir dir;
    const std::string in = dir.path() + "/in.pdf", out = dir.path() + "/out.pdf";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // qpdf opens it.
    std::ofstream(in, std::ios::binary) << plainDocument();
    const std::string command = "qpdf --allow-weak-crypto '" + in + "' '" + out + "' --encrypt '' owner " + method +
                                " -- 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return std::string();
    std::ifstream file(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void extract(benchmark::State& state, const std::string& pdf) {
    if (pdf.empty()) {
        state.SkipWithError("qpdf could not encrypt the document");
        return;
    }
    std::size_t outputSize = 0;
    // Generation and encryption are done by now and stay untimed; creating the parser is timed.
    for (auto _ : state) {
        brisel::PDFParser parser(pdf.data(), pdf.size());
        std::string text = parser.extractText(brisel::OutputStyle());
        if (parser.hasError())
            state.SkipWithError("extraction failed");
        outputSize = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // Counts the PDF's bytes as stored, with compressed streams, not the text produced.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pdf.size()));
    state.counters["text_MB"] = static_cast<double>(outputSize) / (1024.0 * 1024.0);
}

void BM_PDFParserPlain(benchmark::State& state) {
    extract(state, plainDocument());
}

void BM_PDFParserRC4(benchmark::State& state) {
    // A 128-bit key with AES turned off makes qpdf use RC4.
    extract(state, encryptedDocument("128 --use-aes=n"));
}

void BM_PDFParserAES256(benchmark::State& state) {
    extract(state, encryptedDocument("256"));
}

}  // namespace

BENCHMARK(BM_PDFParserPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PDFParserRC4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PDFParserAES256)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
