// WordParser reads the text of a Word binary document (Word 6/95 and Word 97
// to 2003, the "WordDocument" stream of an OLE2 compound file) and delivers
// it through the handlers of WordHandlers.h: per section its header and
// footer stories, then its paragraphs, with the rows and cells of tables and
// the begin, separator and end of fields. Footnotes, endnotes, text boxes
// and the annotation story are not delivered; the annotation reader works on
// the streams and the piece table that the parser exposes.
//
// Everything the file states (FIB fields, piece descriptors, character
// positions, table offsets and lengths) is checked against the bytes
// present before use; a damaged document gives isOk() false or a failed
// parse, never a read outside the streams. The parser writes nothing to any
// stream. One parser serves one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extraction/CompoundFileStorage.h"
#include "readers/doc/word/WordHandlers.h"

namespace brisel {

class ThreadSafeOLEStreamReader;

namespace word {

// The File Information Block fields the readers use, named as in the
// format's description.
struct Fib {
    uint16_t wIdent = 0;
    uint16_t nFib = 0;
    uint16_t lid = 0;
    bool fComplex = false;
    bool fEncrypted = false;
    bool fWhichTblStm = false;
    uint32_t fcMin = 0, fcMac = 0;
    uint32_t ccpText = 0, ccpFtn = 0, ccpHdd = 0, ccpMcr = 0, ccpAtn = 0;
    uint32_t fcPlcfandRef = 0, lcbPlcfandRef = 0;
    uint32_t fcPlcfandTxt = 0, lcbPlcfandTxt = 0;
    uint32_t fcPlcfSed = 0, lcbPlcfSed = 0;
    uint32_t fcPlcfHdd = 0, lcbPlcfHdd = 0;
    uint32_t fcPlcfBtePapx = 0, lcbPlcfBtePapx = 0;
    uint32_t fcPlcfFldMom = 0, lcbPlcfFldMom = 0;
    uint32_t fcPlcfFldHdr = 0, lcbPlcfFldHdr = 0;
    uint32_t fcDop = 0, lcbDop = 0;
    uint32_t fcClx = 0, lcbClx = 0;
    uint32_t fcGrpXstAtnOwners = 0, lcbGrpXstAtnOwners = 0;
};

// Word 97 and later have nFib above this value; Word 6 and 95 up to it.
constexpr uint16_t kLastWord95Fib = 192;

// One piece of the piece table: the character positions [cpStart, cpLimit)
// and the raw fc of its descriptor (bit 30 set: 8-bit text at fc / 2).
struct Piece {
    uint32_t cpStart = 0;
    uint32_t cpLimit = 0;
    uint32_t fc = 0;
};

// Reads the FIB at the start of a WordDocument stream. False when the
// bytes are too few for the layout that nFib announces.
bool readFib(const std::string& stream, Fib& fib);

class WordParser {
public:
    // Null when the input is no compound file or holds no WordDocument
    // stream with a Word signature. Otherwise a parser whose isOk tells
    // whether the document can be read.
    static std::unique_ptr<WordParser> create(const std::string& file_name);
    static std::unique_ptr<WordParser> create(const char* buffer, uint32_t size);
    ~WordParser();
    WordParser(const WordParser&) = delete;
    WordParser& operator=(const WordParser&) = delete;

    // False for encrypted documents, versions before Word 6, a FIB that does
    // not fit its stream or a missing table stream.
    bool isOk() const;

    void setTextHandler(TextHandler* handler);
    void setTableHandler(TableHandler* handler);
    void setSubDocumentHandler(SubDocumentHandler* handler);
    // Delivers the document; false when its streams or piece table are
    // damaged beyond reading (the handlers may have seen part of it).
    bool parse();

    const Fib& fib() const;
    CompoundFileStorage& storage();
    // "1Table" or "0Table" for Word 97 and later, "WordDocument" before.
    std::string tableStreamName() const;
    // The piece table; empty until parse has read it.
    bool hasPieceTable() const;
    const std::vector<Piece>& pieces() const;
    // The paragraph being delivered (valid from its paragraphStart to its
    // paragraphEnd): its number of chunks (runs inside one piece) and the
    // WordDocument offset at which its last chunk starts.
    size_t currentParagraphChunks() const;
    uint32_t currentParagraphLastChunkOffset() const;

    // Reads one annotation reference record (ATRD, 30 bytes) and gives its
    // ibst (author index). False when the stream ends first.
    static bool readAtrd(ThreadSafeOLEStreamReader& stream, int16_t& ibst);

private:
    WordParser();
    static std::unique_ptr<WordParser> open(std::unique_ptr<CompoundFileStorage> storage);
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace word
}  // namespace brisel
