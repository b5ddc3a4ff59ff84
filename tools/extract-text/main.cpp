// extract-text PATH: prints the text that extractFileText gives for the file
// on standard output, leaves the extraction log on standard error and exits
// with extractFileText's result (0 or 1; 2 for a wrong command line).
//
// extract-text --meta PATH: prints the document's metadata instead, one
// "name: value" line per field the reader found (author, last modified by,
// creation date, last modification date, page count, word count), from the
// first reader with a metadata operation that recognises the file; exits 1
// when none does or the reader reports an error.
//
// extract-text --help: prints the usage on standard output and exits 0.
//
// A developer and test tool: it makes an extraction reproducible from a
// shell.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "extraction/DocumentMetadata.h"
#include "extraction/entry/TextExtractor.h"
#include "pdf/PDFParser.h"
#include "readers/doc/DOCParser.h"
#include "readers/iwork/IWorkParser.h"
#include "readers/odfooxml/ODFOOXMLParser.h"
#include "readers/ppt/PPTParser.h"
#include "readers/xls/XLSParser.h"
#include "readers/odfxml/ODFXMLParser.h"
#include "readers/xlsb/XLSBParser.h"

namespace {

// Tries Reader on the file; true when it recognised it (metadata printed,
// error told through failed).
template <typename Reader>
bool printMetadataWith(const std::string& path, bool& failed)
{
    Reader reader(path);
    if (!reader.checkFormat()) {
        failed = reader.hasError();
        return failed;
    }
    const brisel::DocumentMetadata metadata = reader.getMetadata();
    for (const auto& field : metadata.fields())
        std::cout << field.first << ": " << field.second.getString() << "\n";
    std::cout.flush();
    failed = reader.hasError();
    return true;
}

int printMetadata(const std::string& path)
{
    bool failed = false;
    if (printMetadataWith<brisel::ODFOOXMLParser>(path, failed))
        return failed ? 1 : 0;
    if (printMetadataWith<brisel::XLSParser>(path, failed))
        return failed ? 1 : 0;
    if (printMetadataWith<brisel::PPTParser>(path, failed))
        return failed ? 1 : 0;
    // After the workbook and presentation readers: on their files the Word
    // reader's check would log that it cannot make a parser.
    if (printMetadataWith<brisel::DOCParser>(path, failed))
        return failed ? 1 : 0;
    if (printMetadataWith<brisel::XLSBParser>(path, failed))
        return failed ? 1 : 0;
    if (printMetadataWith<brisel::IWorkParser>(path, failed))
        return failed ? 1 : 0;
    if (printMetadataWith<brisel::ODFXMLParser>(path, failed))
        return failed ? 1 : 0;
    if (printMetadataWith<brisel::PDFParser>(path, failed))
        return failed ? 1 : 0;
    std::cerr << "No reader with metadata recognises " << path << ".\n";
    return 1;
}

void printUsage(std::FILE* to, const char* program)
{
    std::fprintf(to,
                 "usage: %s PATH         print the text of the file (exit 0 when the reader succeeded)\n"
                 "       %s --meta PATH  print the document's metadata, one \"name: value\" line each\n"
                 "       %s --help       print this help\n",
                 program, program, program);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        printUsage(stdout, argv[0]);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--meta") == 0)
        return printMetadata(argv[2]);
    if (argc != 2) {
        printUsage(stderr, argv[0]);
        return 2;
    }
    std::string text;
    int32_t result = extractFileText(argv[1], text);
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    return result;
}
