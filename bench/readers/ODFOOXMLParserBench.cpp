// Throughput of the OpenDocument / OOXML reader on large generated
// documents (a DOCX, an XLSX and an ODT), and, on
// the very same files, of the independent extractors docx2txt and odt2txt
// when they are installed (they are not build dependencies; a missing one is
// reported as skipped). bytes_per_second is the size of the XML in the
// package over the time one text extraction takes (the generated packages
// compress far better than real ones, so their file size would flatter
// every reader); the external tools' figures include starting their process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "readers/odfooxml/ODFOOXMLParser.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBuilder.h"

// Generates three office packages and times how fast their text is extracted. documents() builds
// them on first use and keeps each twice: as bytes in memory, which readWithParser() gives to the
// parser, and as a file on disk, which readWithTool() has an external program read through
// runQuietly(). Both paths divide the same xmlSize by their time, so their rates compare directly.
// POSIX leaves it to the program to declare environ, which hands this process's environment to the
// tools.
extern char** environ;

namespace {

constexpr int kDocxParagraphs = 120000;  // about 17 MB of XML
constexpr int kRows = 100000;            // about 16 MB of XML
// odt2txt's time grows with the square of the document (7 s for these 2.6 MB
// of XML, minutes for the size of the DOCX), so the ODT is smaller.
constexpr int kOdtParagraphs = 20000;

// The number makes every paragraph's text different; sentence(7) begins "Paragraph 7 tells of".
std::string sentence(int i)
{
    return "Paragraph " + std::to_string(i) + " tells of quarterly figures and other words";
}

std::string makeDocx(size_t& xmlSize)
{
    std::string body;
    body.reserve(static_cast<size_t>(kDocxParagraphs) * 200);
    for (int i = 0; i < kDocxParagraphs; ++i)
        body += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:t>" + sentence(i) +
                "</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\"> in bold"
                "</w:t></w:r></w:p>";
    // Taken before the wrapper is added, so the document element, the content types and the
    // relationships are not counted.
    xmlSize = body.size();
    return brtest::zipBytes(
        {{"[Content_Types].xml",
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
          "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
         {"_rels/.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
          "2006/relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
         {"word/document.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"http://schemas."
          "openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
              body + "</w:body></w:document>"}});
}

// Writes one sheet of four columns: a shared string, an integer, a decimal and a formula with its
// stored result. The workbook part lists no sheets and the package has no relationships, so
// nothing but the part names ties the sheet and the strings to the workbook.
std::string makeXlsx(size_t& xmlSize)
{
    std::string strings = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                          "main\">";
    std::string rows;
    rows.reserve(static_cast<size_t>(kRows) * 160);
    for (int r = 1; r <= kRows; ++r) {
        strings += "<si><t>item " + std::to_string(r) + " name</t></si>";
        const std::string n = std::to_string(r);
        // Shared strings are numbered from 0 and rows from 1, hence r - 1. Row 1 holds index 0
        // ("item 1 name"), 1, 1.25 and the formula B1*2 with the result 2.
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r - 1) +
                "</v></c><c r=\"B" + n + "\"><v>" + n + "</v></c><c r=\"C" + n + "\"><v>" + n +
                ".25</v></c><c r=\"D" + n + "\"><f>B" + n + "*2</f><v>" +
                std::to_string(2 * r) + "</v></c></row>";
    }
    strings += "</sst>";
    // Two parts carry the content here, so both count; leaving out the strings would understate
    // the rate.
    xmlSize = strings.size() + rows.size();
    return brtest::zipBytes(
        {{"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/"
                             "spreadsheetml/2006/main\"/>"},
         {"xl/sharedStrings.xml", strings},
         {"xl/worksheets/sheet1.xml",
          "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
          "<sheetData>" +
              rows + "</sheetData></worksheet>"}});
}

std::string makeOdt(size_t& xmlSize)
{
    std::string body;
    // The loop adds about 154 bytes for a paragraph with a five-digit number, so 160 each is
    // enough to keep the string from growing again.
    body.reserve(static_cast<size_t>(kOdtParagraphs) * 160);
    for (int i = 0; i < kOdtParagraphs; ++i)
        body += "<text:p text:style-name=\"Standard\">" + sentence(i) +
                " <text:span text:style-name=\"T1\">in bold</text:span></text:p>";
    const std::string ns =
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\"";
    xmlSize = body.size();
    // OpenDocument wants mimetype as the first entry of the package, so keep it at the head of
    // this list.
    return brtest::zipBytes(
        {{"mimetype", "application/vnd.oasis.opendocument.text"},
         {"META-INF/manifest.xml",
          "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:"
          "manifest:1.0\"><manifest:file-entry manifest:full-path=\"/\" manifest:media-type="
          "\"application/vnd.oasis.opendocument.text\"/><manifest:file-entry manifest:full-path="
          "\"content.xml\" manifest:media-type=\"text/xml\"/></manifest:manifest>"},
         {"content.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content" +
                             ns + "><office:body><office:text>" + body +
                             "</office:text></office:body></office:document-content>"}});
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // The explicit length matters because zip data contains null bytes. The temporary stream
    // closes with the statement, so the file is complete when a tool opens it later.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A generated package and the size of the XML inside it.
struct Document {
    // Filled through the reference parameter of the make functions; the numerator of
    // bytes_per_second.
    size_t xmlSize = 0;
    std::string bytes;
};

// The generated files, made once for the whole run.
struct Documents {
    // Declared first, so the folder exists before the constructor body writes into it.
    brtest::TempDir dir;
    Document docx;
    Document xlsx;
    Document odt;
    std::string path(const char* name) const { return dir.path() + "/" + name; }
    Documents()
    {
        docx.bytes = makeDocx(docx.xmlSize);
        xlsx.bytes = makeXlsx(xlsx.xmlSize);
        odt.bytes = makeOdt(odt.xmlSize);
        writeFile(path("large.docx"), docx.bytes);
        writeFile(path("large.xlsx"), xlsx.bytes);
        writeFile(path("large.odt"), odt.bytes);
    }
};

const Documents& documents()
{
    // Built on the first call, which makes all three documents even if a filter selects a single
    // benchmark. Callers fetch the reference before their loop, so this work is not timed.
    static const Documents docs;
    return docs;
}

void readWithParser(benchmark::State& state, const Document& document)
{
    const std::string& bytes = document.bytes;
    brisel::OutputStyle style;
    style.tableStyle = brisel::TABLE_STYLE_TABS;
    style.urlStyle = brisel::URL_STYLE_UNDERSCORED;
    style.listStyle.setPrefix(" * ");
    size_t textSize = 0;
    for (auto _ : state) {
        // A new parser for each iteration, so opening the package is part of the time. It reads
        // from memory, so disk access is not.
        brisel::ODFOOXMLParser parser(bytes.data(), bytes.size());
        const std::string text = parser.extractText(brisel::PARSE_XML, style);
        // Empty text counts as a failure too, since these documents all contain some. The return
        // is needed because SkipWithError does not leave the loop by itself.
        if (parser.hasError() || text.empty()) {
            state.SkipWithError("extraction failed");
            return;
        }
        textSize = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(document.xmlSize));
    state.counters["xml_MB"] = static_cast<double>(document.xmlSize) / 1e6;
    state.counters["text_MB"] = static_cast<double>(textSize) / 1e6;
}

void BM_ReaderDocx(benchmark::State& state) { readWithParser(state, documents().docx); }
void BM_ReaderXlsx(benchmark::State& state) { readWithParser(state, documents().xlsx); }
void BM_ReaderOdt(benchmark::State& state) { readWithParser(state, documents().odt); }

// Runs program with args (found on PATH), its output to /dev/null; the
// process's exit code, or -1 when it could not be started.
int runQuietly(const std::string& program, const std::vector<std::string>& args)
{
    // argv follows the exec convention: program name first, a null pointer last. The pointers
    // refer to program and args, which outlive the call; the casts are there because the interface
    // takes char*.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions take effect in the child, so the benchmark's own output is untouched.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = 0;
    // A missing program may be reported here as an error or, depending on the C library, by a
    // child that exits with 127. Callers see a nonzero result either way.
    const bool started =
        posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started)
        return -1;
    // Blocks until the tool ends, so the caller's clock covers its whole run.
    waitpid(pid, &status, 0);
    // A tool ended by a signal has no exit code and also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void readWithTool(benchmark::State& state, const std::string& program,
                  const std::vector<std::string>& args, const Document& document)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (runQuietly(program, args) != 0) {
            state.SkipWithError((program + " is not installed or failed").c_str());
            return;
        }
        // Manual timing needs this call in every iteration. The span runs from before the spawn to
        // after the wait.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(document.xmlSize));
    state.counters["xml_MB"] = static_cast<double>(document.xmlSize) / 1e6;
}

void BM_Docx2txtDocx(benchmark::State& state)
{
    const Documents& d = documents();
    // The "-" makes docx2txt write to standard output, which runQuietly() discards, instead of
    // creating a text file.
    readWithTool(state, "docx2txt", {d.path("large.docx"), "-"}, d.docx);
}

void BM_Odt2txtOdt(benchmark::State& state)
{
    const Documents& d = documents();
    readWithTool(state, "odt2txt", {d.path("large.odt")}, d.odt);
}

}  // namespace

BENCHMARK(BM_ReaderDocx)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderXlsx)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderOdt)->UseRealTime()->Unit(benchmark::kMillisecond);
// The tools work in child processes, whose CPU time the benchmark's own clock does not count, so
// the wall time set by readWithTool() is used. Fixed iteration counts keep these slow runs short.
BENCHMARK(BM_Docx2txtDocx)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Odt2txtOdt)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
