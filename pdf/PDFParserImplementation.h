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
#include "pdf/PDFFont.h"
#include "pdf/PDFKeywords.h"
#include "pdf/PDFParser.h"
#include "support/Limits.h"

namespace brisel {
namespace pdf {
class PDFReader;
class PDFDictionary;
class PDFObject;
}  // namespace pdf

struct PDFParser::Implementation {
    using PDFReader = pdf::PDFReader;
    using PDFDictionary = pdf::PDFDictionary;
    using PDFFont = pdf::PDFFont;
    using FontMap = pdf::FontMap;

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
    // Parallel to pages, filled by loadFonts: the map of font resource name
    // (without the slash) to font record of the page's Resources. Pages that
    // share one Resources dictionary share its map, kept in pageFontMaps, so
    // that a tree naming one page again and again holds one set of fonts.
    std::vector<const FontMap*> pageFonts;
    std::map<PDFDictionary*, FontMap> pageFontMaps;
    // Object number of a font reference to its record, so that pages naming
    // the same font object share one record.
    std::map<uint32_t, PDFFont*> fontCache;
    // Every font record of the document; owns them.
    std::vector<std::unique_ptr<PDFFont>> fonts;
    // The fonts of form XObjects that have Resources of their own, by that
    // Resources dictionary: made when such a form is first drawn, so that a
    // form drawn again costs no font lookups, and two forms naming F1 for
    // different font objects each get their own.
    std::map<PDFDictionary*, FontMap> formFontMaps;
    // Ranges of the document's ToUnicode CMaps made before each counts
    // against the document's budget (CMapTrie::unchargedRanges).
    size_t cmapRangesUncharged = limits::kPdfUnchargedCMapRanges;
    // The bundled predefined CMaps and collection maps the document's fonts
    // name, each loaded once and shared by those fonts.
    pdf::PredefinedCMapCache predefinedMaps;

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

    // The font map of a form's own Resources, built on first use. A font
    // that cannot be loaded is logged and gives no text; the form's other
    // fonts are still read.
    const FontMap& formFonts(PDFDictionary* resources);

    // The fonts named in resources (its Font dictionary) entered into map.
    // With tolerant unset the first font that cannot be loaded throws;
    // otherwise it is logged and passed over.
    void loadResourceFonts(PDFDictionary* resources, FontMap& map, bool tolerant);

    // Enters the record of one font resource value into map under name:
    // the cached one of a font object named before, else a new record,
    // which created tells the caller to load. Null, and nothing entered,
    // when the value is not a dictionary.
    PDFFont* enterFont(const std::string& name, pdf::PDFObject& value, FontMap& map, bool& created);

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
