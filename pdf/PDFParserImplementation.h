// The state behind PDFParser: the input, the flags and log of the reader, and
// the per-document tables that the page tree, the fonts and the page text
// fill during one operation. Only the PDF reader's own files include this.
//
// The tables borrow pointers into the objects of the PDFReader of that
// operation (pages, resources, font dictionaries); they are read only while
// that reader exists, and both operations destroy it before they return.
//
// One Implementation serves one PDFParser on one thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "extraction/DataStream.h"
#include "extraction/DocumentMetadata.h"
#include "pdf/PDFKeywords.h"
#include "pdf/PDFParser.h"

namespace brisel {
namespace pdf {
class PDFReader;
class PDFDictionary;
struct PDFFont;
}  // namespace pdf

struct PDFParser::Implementation {
    using PDFReader = pdf::PDFReader;
    using PDFDictionary = pdf::PDFDictionary;
    using PDFFont = pdf::PDFFont;

    // Takes ownership of the stream, which is not opened yet.
    explicit Implementation(std::unique_ptr<DataStream> stream);
    // Frees every font record, then the tables.
    ~Implementation();
    Implementation(const Implementation&) = delete;
    Implementation& operator=(const Implementation&) = delete;

    // Set by extractText and getMetadata when the stream cannot be opened or
    // the document cannot be read.
    bool error = false;
    // The document's bytes; each operation opens and closes it.
    std::unique_ptr<DataStream> dataStream;
    // Stored by setVerbose; no output of the reader depends on it.
    bool verbose = false;
    // Receives the reader's messages; std::cerr unless the caller sets one.
    std::ostream* log;

    // Page dictionaries in document order.
    std::vector<PDFDictionary*> pages;
    // Parallel to pages: the Resources in force for the page (its own, else
    // the nearest ancestor's), or null.
    std::vector<PDFDictionary*> pageResources;
    // One map per page, filled by loadFonts: font resource name (without the
    // slash) to the font record.
    std::vector<std::map<std::string, PDFFont*>> pageFonts;
    // Object number of a font reference to its record, so that pages naming
    // the same font object share one record.
    std::map<uint32_t, PDFFont*> fontCache;
    // Every font record of the document; owns them.
    std::vector<std::unique_ptr<PDFFont>> fonts;

    // The frame of extractText and getMetadata: opens the stream, builds the
    // reader, runs work(reader), logs and flags a failure, closes the stream.
    template <class Work>
    void runOperation(Work work);

    // Fills pages and pageResources from the reader's catalog. Throws
    // Exception when the catalog has no page tree or a node has no Type.
    void loadPages(PDFReader& reader);

    // Builds the font records of every page's resources into pageFonts,
    // fontCache and fonts. Needs loadPages. Throws Exception.
    void loadFonts();

    // Appends the text of every page, each followed by "\n\n". Needs
    // loadPages and loadFonts. On a failure the pages before it stay in the
    // output and the Exception names the page that failed.
    void extractPageText(std::string& output);

    // Author, creation and modification dates (document information, else
    // the XMP packet) and the page count. Needs loadPages. Throws Exception
    // when an object it needs cannot be loaded; fields set before stay set.
    void readPdfMetadata(PDFReader& reader, DocumentMetadata& metadata);
};

}  // namespace brisel
