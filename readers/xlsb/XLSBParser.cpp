/*
 * Turns the binary parts of an XLSB package into plain text and reads its document properties.
 * extractText first fills the shared-string table and then goes through the sheets by number,
 * since a cell may hold only an index into that table. XlsbRecordReader splits a part into records
 * and decodes their fields; readSheet places rows, and handleCell writes each cell as its record
 * arrives. The sheet state carries the table, the current position and the padding allowance
 * between them. Every operation opens the package afresh and clears the error flag first, and
 * failures come back as false up to the public method, which sets the flag.
 */
#include "readers/xlsb/XLSBParser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <locale>
#include <map>
#include <sstream>

#include "extraction/DocumentBudget.h"
#include "extraction/TextFunctions.h"
#include "extraction/ZipReader.h"
#include "support/Limits.h"

namespace brisel {

namespace {

// Record types of the parts read.
enum RecordType : uint32_t {
    kRowHeader = 0,
    // The cell types run from 1 to 11 without a gap, and readSheet picks them out by that range
    // alone. A type added inside the range needs its own case in handleCell, or its cell stays
    // empty.
    kCellBlank = 1,
    kCellRk = 2,
    kCellError = 3,
    kCellBool = 4,
    kCellReal = 5,
    kCellString = 6,
    kCellSharedString = 7,
    kFormulaString = 8,
    kFormulaNumber = 9,
    kFormulaBool = 10,
    kFormulaError = 11,
    kSharedStringItem = 19,
    kSheetDimension = 148,
    kBeginSharedStrings = 159,
};

const char kSharedStringsPart[] = "xl/sharedStrings.bin";

// Record bodies are fetched in pieces of at most this size, so that memory
// grows with the bytes that really arrive, not with a size the record claims.
constexpr uint32_t kBodyPiece = 64 * 1024;

// The smallest shared-string item record: type, size, flags and the
// character count.
constexpr uint32_t kMinSharedStringRecord = 7;

// A real number with enough digits that a value is found as it was typed
// (1234567 stays 1234567, not 1.23457e+06); 15 digits are what a double
// holds exactly, so 0.1 stays 0.1. Independent of the user's locale.
std::string realToString(double value)
{
    std::ostringstream out;
    // A new stream takes the global locale, which might print 1234567 with group separators or 0.5
    // with a comma; the classic locale does neither.
    out.imbue(std::locale::classic());
    // In the default notation the precision also decides when an exponent appears: 1e14 prints as
    // 100000000000000, while 1e15 prints as 1e+15.
    out.precision(15);
    out << value;
    return out.str();
}

// Closes the package on every way out of an operation.
class OpenPackage final {
public:
    // Declare this after the ZipReader it refers to. Locals are destroyed in reverse order, so
    // close() then runs while the reader still exists.
    explicit OpenPackage(ZipReader& zip) : zip_(zip) {}
    ~OpenPackage() { zip_.close(); }
    OpenPackage(const OpenPackage&) = delete;
    OpenPackage& operator=(const OpenPackage&) = delete;

private:
    ZipReader& zip_;
};

// Reads the records of one package entry, piece by piece.
class XlsbRecordReader final {
public:
    XlsbRecordReader(ZipReader& zip, const std::string& entry, std::ostream& log)
        : zip_(zip), entry_(entry), log_(log)
    {
        // An entry whose size cannot be found counts as empty: atEnd() is true at once and no
        // record is asked for.
        if (!zip_.getFileSize(entry_, entrySize_))
            entrySize_ = 0;
    }

    // Ask this before each readRecord. At the end of the entry readRecord fails just as it does
    // for a record cut short, so only this test tells a normal end from damage.
    bool atEnd() const { return bytesRead_ >= entrySize_; }

    // The next record: its type, and its body for reading through the
    // getters below.
    bool readRecord(uint32_t& type)
    {
        uint32_t size = 0;
        if (!readVarNumber(2, type) || !readVarNumber(4, size))
            return false;
        // The getters work on this one buffer, so whatever a caller leaves unread in a record is
        // dropped here and cannot shift the start of the next one.
        body_.clear();
        position_ = 0;
        // A size beyond the entry's end cannot be fetched.
        if (size > entrySize_ - std::min(bytesRead_, entrySize_)) {
            log_ << "Read past EOF during reading " << entry_ << "\n";
            return false;
        }
        uint32_t left = size;
        while (left > 0) {
            const uint32_t piece = std::min(left, kBodyPiece);
            const size_t at = body_.size();
            // The extra byte is the room fetch() requires beyond the data, and it is trimmed again
            // after the read. A body of 100000 bytes arrives as 65536 and then 34464.
            body_.resize(at + piece + 1);
            if (!fetch(&body_[at], piece))
                return false;
            body_.resize(at + piece);
            left -= piece;
        }
        return true;
    }

    // The subtraction cannot wrap, because position_ never passes the end of the body: the getters
    // check the room before they advance, and skip() stops at the end.
    size_t left() const { return body_.size() - position_; }

    bool readU32(uint32_t& value)
    {
        if (left() < 4) {
            log_ << "Unexpected end of buffer\n";
            return false;
        }
        const unsigned char* p = bytes();
        // Built byte by byte, lowest first, so neither the machine's byte order nor alignment
        // matters. The casts keep the shift by 24 out of the sign bit of an int. The bytes 9F 01
        // 00 00 give 0x019F, which is 415.
        value = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        position_ += 4;
        return true;
    }

    bool readU8(uint8_t& value)
    {
        if (left() < 1) {
            log_ << "Unexpected end of buffer\n";
            return false;
        }
        value = *bytes();
        position_ += 1;
        return true;
    }

    bool readXnum(double& value)
    {
        if (left() < 8) {
            log_ << "Unexpected end of buffer\n";
            return false;
        }
        uint64_t bits = 0;
        // The last byte goes in first and ends up highest, which turns the stored little-endian
        // order into a 64-bit value; memcpy then takes over its bit pattern as the double without
        // a numeric conversion.
        for (int i = 7; i >= 0; --i)
            bits = bits << 8 | bytes()[i];
        std::memcpy(&value, &bits, sizeof value);
        position_ += 8;
        return true;
    }

    // Reads a count of UTF-16 units and then the units, giving UTF-8. Zero units are dropped, so
    // the result may be shorter than the count suggests. On false, text may already hold the part
    // decoded so far.
    bool readWideString(std::string& text)
    {
        uint32_t count = 0;
        if (!readU32(count))
            return false;
        // The product is taken in 64 bits: in 32 bits a count of 0x80000000 would double to 0 and
        // pass the test. This check covers every unit the loop reads.
        if (static_cast<uint64_t>(count) * 2 > left()) {
            log_ << "XLWideString is bigger than size of the record\n";
            return false;
        }
        text.clear();
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t unit = readUnit();
            if (unit == 0)
                continue;
            // A high surrogate is only half a character, so the unit after it is consumed in the
            // same step. If it is the last unit counted, reading on would take bytes that belong
            // to the next field.
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (i + 1 == count) {
                    log_ << "Unexpected end of buffer.\n";
                    return false;
                }
                ++i;
                // Both halves travel in one number, the first unit in the upper 16 bits; the ++i
                // above accounts for the unit that readUnit() takes here.
                text += codepointToUtf8(unit << 16 | readUnit());
            } else {
                text += codepointToUtf8(unit);
            }
        }
        return true;
    }

    // Skipping past the end is harmless: the record's later fields are
    // simply missing.
    void skip(size_t count)
    {
        if (count > left()) {
            log_ << "Unexpected end of buffer\n";
            position_ = body_.size();
            return;
        }
        position_ += count;
    }

    uint32_t entrySize() const { return entrySize_; }

private:
    const unsigned char* bytes() const
    {
        return reinterpret_cast<const unsigned char*>(body_.data()) + position_;
    }

    // Does no bounds check of its own. REQUIRES: at least two bytes left, which readWideString
    // establishes for the whole string beforehand.
    uint32_t readUnit()
    {
        const uint32_t unit = static_cast<uint32_t>(bytes()[0]) |
                              static_cast<uint32_t>(bytes()[1]) << 8;
        position_ += 2;
        return unit;
    }

    // Seven bits per byte, lowest first; a byte with the high bit clear, or
    // the last byte allowed, ends the number.
    bool readVarNumber(int maxBytes, uint32_t& value)
    {
        value = 0;
        for (int i = 0; i < maxBytes; ++i) {
            char byte[2];
            if (!fetch(byte, 1))
                return false;
            const uint32_t bits = static_cast<unsigned char>(byte[0]);
            value |= (bits & 0x7F) << (7 * i);
            if ((bits & 0x80) == 0)
                break;
        }
        return true;
    }

    // REQUIRES: buffer holds length + 1 bytes.
    bool fetch(char* buffer, uint32_t length)
    {
        int32_t count = 0;
        if (!zip_.readChunk(entry_, buffer, static_cast<int32_t>(length), count)) {
            log_ << "Error while reading file: " << entry_ << "\n";
            return false;
        }
        // Counted before the short-read test, so that bytesRead_ reflects what arrived even when
        // the call fails.
        bytesRead_ += static_cast<uint32_t>(count);
        if (static_cast<uint32_t>(count) < length) {
            log_ << "Read past EOF during reading " << entry_ << "\n";
            return false;
        }
        return true;
    }

    ZipReader& zip_;
    std::string entry_;
    std::ostream& log_;
    uint32_t entrySize_ = 0;
    uint32_t bytesRead_ = 0;
    std::string body_;
    size_t position_ = 0;
};

// What a worksheet's records have placed so far.
struct XlsbSheetState {
    // Codes missing from this map leave the cell empty and are not treated as damage.
    std::map<uint8_t, std::string> errorTexts{
        {0, "#NULL!"}, {7, "#DIV/0!"}, {15, "#VALUE!"}, {23, "#REF!"},
        {29, "#NAME?"}, {36, "#NUM!"}, {42, "#N/A"},    {43, "#GETTING_DATA"},
    };
    // Cells refer to strings by position here, so the order of the items in the part must be kept.
    std::vector<std::string> sharedStrings;
    uint32_t dimensions[4] = {0, 0, 0, 0};
    // The column after the last cell written, and 0 while the row has none; handleCell relies on
    // both meanings.
    uint32_t currentColumn = 0;
    uint32_t currentRow = 0;
    // A record of a few bytes can name a far row or column and so ask for a huge run of
    // separators. Tabs and newlines draw on this one allowance, which readSheet does not renew for
    // each sheet. Once it is spent, cells are still written but gaps are no longer filled.
    uint64_t paddingLeft = limits::kMaxSheetPaddingBytes;

    // Appends count separators while the padding budget lasts.
    void pad(std::string& text, char separator, uint32_t count)
    {
        const uint64_t n = std::min<uint64_t>(count, paddingLeft);
        paddingLeft -= n;
        text.append(static_cast<size_t>(n), separator);
    }
};

}  // namespace

// Holds the input, the settings and the outcome between calls. log is never null, since
// setLogOutput replaces null with standard error. For memory input only the pointer is kept, and
// it is read again by each operation.
struct XLSBParser::Implementation {
    bool error = false;
    bool fromMemory = false;
    const char* data = nullptr;
    std::size_t size = 0;
    std::string fileName;
    bool verbose = false;
    std::ostream* log = &std::cerr;
    XlsbSheetState sheet;

    bool openPackage(ZipReader& zip) const
    {
        if (fromMemory) {
            // ZIP offsets are 32-bit here; a larger block is no package.
            if (size > std::numeric_limits<uint32_t>::max())
                return false;
            zip.setBuffer(data, static_cast<uint32_t>(size));
        } else {
            zip.setArchiveFile(fileName);
        }
        zip.setLogOutput(log);
        return zip.open();
    }

    bool readSharedStrings(ZipReader& zip);
    bool readSheet(ZipReader& zip, const std::string& entry, std::string& text);
    bool handleCell(XlsbRecordReader& reader, uint32_t type, std::string& text);
    void readCoreProperties(const std::string& core, DocumentMetadata& metadata) const;
};

// Fills the table that handleCell looks strings up in, so it must run before the first readSheet.
// A package without the part is valid and leaves nothing to add. False means a damaged record, and
// extractText then gives up before any sheet is read.
bool XLSBParser::Implementation::readSharedStrings(ZipReader& zip)
{
    if (!zip.exists(kSharedStringsPart)) {
        if (verbose)
            *log << "File: " << kSharedStringsPart << " does not exist\n";
        return true;
    }
    XlsbRecordReader reader(zip, kSharedStringsPart, *log);
    bool ok = true;
    while (ok && !reader.atEnd()) {
        uint32_t type = 0;
        if (!reader.readRecord(type)) {
            ok = false;
        } else if (type == kBeginSharedStrings) {
            uint32_t unique = 0;
            // The first four bytes are not needed; the number used for reserving follows them.
            reader.skip(4);
            ok = reader.readU32(unique);
            // The count is the file's word; the room is what the part can
            // really hold, and no more than a modest table's.
            if (ok)
                sheet.sharedStrings.reserve(std::min({unique, reader.entrySize() / kMinSharedStringRecord,
                                                      limits::kMaxReservedTableEntries}));
        } else if (type == kSharedStringItem) {
            std::string item;
            if (reader.left() == 0) {
                *log << "Unexpected end of buffer\n";
                ok = false;
            } else {
                // One flags byte precedes the string. Anything stored after the characters is
                // ignored and goes when the next record is read.
                reader.skip(1);
                ok = reader.readWideString(item);
                // Empty strings are added as well, because leaving one out would shift every later
                // index by one.
                if (ok)
                    sheet.sharedStrings.push_back(item);
                // Each string held costs its object beside its characters,
                // four times the seven bytes of an empty item: the table
                // counts against the document's budget as bytes decoded
                // (from the archive its part was inflated from) and ends
                // with the strings it has.
                if (ok && !DocumentBudget::currentChargeDecoded(sizeof(std::string) + item.size(), 0))
                    break;
            }
        }
    }
    // The loop leaves only by its condition or by break, so this runs after success, damage and an
    // exhausted budget alike.
    zip.resetChunkReading();
    return ok;
}

// Writes the separators up to the cell's column and then its value. False means that the record is
// too short for its type, which ends the sheet; separators written by then stay in the text.
// Number formats are not applied, so a date appears as its serial number.
bool XLSBParser::Implementation::handleCell(XlsbRecordReader& reader, uint32_t type,
                                            std::string& text)
{
    uint32_t column = 0;
    if (!reader.readU32(column))
        return false;
    reader.skip(4);
    // Clamping keeps the column + 1 below from overflowing and bounds the padding one cell can ask
    // for.
    column = std::min(column, limits::kMaxSheetColumns - 1);
    // One tab divides this cell from the one before, and the padding adds one for each column
    // skipped. After a cell in column 0, currentColumn is 1; a cell in column 3 then gets 1 + 2 =
    // 3 tabs. A first cell in column 2 gets just the 2 of padding.
    if (sheet.currentColumn != 0)
        text += "\t";
    if (column > sheet.currentColumn)
        sheet.pad(text, '\t', column - sheet.currentColumn);
    sheet.currentColumn = column + 1;

    switch (type) {
    case kCellBlank:
        return true;
    case kCellRk: {
        uint32_t rk = 0;
        if (!reader.readU32(rk))
            return false;
        // The two lowest bits are flags: bit 0 means the value was multiplied by 100, bit 1 that
        // the upper 30 bits are an integer and not the top of a double.
        const bool divide = (rk & 1) != 0;
        if (rk & 2) {
            // The cast to a signed type before the shift preserves negative values: 0xFFFFFFFE
            // gives -1. For 4939, which is 1234 * 4 + 3, both flags are set, so 1234 is divided
            // and 12.34 is printed.
            const int32_t whole = static_cast<int32_t>(rk) >> 2;
            text += divide ? realToString(whole / 100.0) : intToString(whole);
        } else {
            // The 30 bits are the highest of the double and the remaining 34 are zero; the flags
            // must be masked off or they would become part of the fraction. 0x3FF00000 gives 1,
            // and 0x3FF00001 gives 0.01.
            const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
            double value;
            std::memcpy(&value, &bits, sizeof value);
            text += realToString(divide ? value / 100.0 : value);
        }
        return true;
    }
    case kCellError:
    // A formula record starts with its last computed result, laid out like the matching constant
    // cell, so the two share a case here and below. The formula itself stays unread.
    case kFormulaError: {
        uint8_t code = 0;
        if (!reader.readU8(code))
            return false;
        const auto found = sheet.errorTexts.find(code);
        if (found != sheet.errorTexts.end())
            text += found->second;
        return true;
    }
    case kCellBool:
    case kFormulaBool: {
        uint8_t value = 0;
        if (!reader.readU8(value))
            return false;
        text += value ? "1" : "0";
        return true;
    }
    case kCellReal:
    case kFormulaNumber: {
        double value = 0;
        if (!reader.readXnum(value))
            return false;
        text += realToString(value);
        return true;
    }
    case kCellString:
    case kFormulaString: {
        std::string value;
        if (!reader.readWideString(value))
            return false;
        text += value;
        return true;
    }
    case kCellSharedString: {
        uint32_t index = 0;
        if (!reader.readU32(index))
            return false;
        // A bad index costs only this cell. It also occurs when the budget cut the table short, so
        // it must not end the sheet.
        if (index < sheet.sharedStrings.size())
            text += sheet.sharedStrings[index];
        else
            *log << "Warning: Detected reference to string that does not exist\n";
        return true;
    }
    default:
        return true;
    }
}

// Appends one sheet to text. Row and column start over, while the string table and the padding
// allowance carry on from earlier sheets. When it returns false, the text of the records before
// the damage remains, and extractText returns it.
bool XLSBParser::Implementation::readSheet(ZipReader& zip, const std::string& entry,
                                           std::string& text)
{
    sheet.currentRow = 0;
    sheet.currentColumn = 0;
    XlsbRecordReader reader(zip, entry, *log);
    bool ok = true;
    size_t charged = text.size();
    while (ok && !reader.atEnd()) {
        // The text of the records read so far counts against the document's
        // budget; past it (or at a stop) the sheet ends here.
        if (!DocumentBudget::currentChargeText(text.size() - charged))
            break;
        charged = text.size();
        uint32_t type = 0;
        if (!reader.readRecord(type)) {
            ok = false;
        } else if (type == kRowHeader) {
            uint32_t row = 0;
            ok = reader.readU32(row);
            if (ok) {
                row = std::min(row, limits::kMaxSheetRows - 1);
                // The comparison also guards the unsigned subtraction against wrapping when a row
                // number goes back. Going from row 0 to row 3 adds three newlines, which leaves
                // two empty lines between them.
                if (row > sheet.currentRow)
                    sheet.pad(text, '\n', row - sheet.currentRow);
                sheet.currentRow = row;
                sheet.currentColumn = 0;
            }
        } else if (type >= kCellBlank && type <= kFormulaError) {
            ok = handleCell(reader, type, text);
        } else if (type == kSheetDimension) {
            for (uint32_t& value : sheet.dimensions) {
                if (ok)
                    ok = reader.readU32(value);
            }
        }
    }
    zip.resetChunkReading();
    if (ok)
        text += "\n\n";
    return ok;
}

namespace {

// The text of an element found by plain search: from the end of its opening
// name to its closing tag, less everything up to the first '>'. Empty when
// the element is absent, written empty or holds nothing.
std::string elementText(const std::string& xml, const std::string& name)
{
    const std::string opening = "<" + name;
    if (xml.find(opening + "/>") != std::string::npos)
        return std::string();
    const size_t start = xml.find(opening);
    if (start == std::string::npos)
        return std::string();
    const size_t from = start + opening.size();
    const size_t end = xml.find("</" + name + ">", from);
    if (end == std::string::npos)
        return std::string();
    // Searching from the end of the name skips any attributes in the opening tag. If the first '>'
    // lies past the start of the closing tag, the opening tag was never finished and there is no
    // text to return.
    const size_t close = xml.find('>', from);
    if (close == std::string::npos || close >= end)
        return std::string();
    return xml.substr(close + 1, end - close - 1);
}

}  // namespace

void XLSBParser::Implementation::readCoreProperties(const std::string& core,
                                                    DocumentMetadata& metadata) const
{
    const std::string author = elementText(core, "dc:creator");
    if (!author.empty())
        metadata.setAuthor(author);
    const std::string lastModifiedBy = elementText(core, "cp:lastModifiedBy");
    if (!lastModifiedBy.empty())
        metadata.setLastModifiedBy(lastModifiedBy);
    const std::string created = elementText(core, "dcterms:created");
    std::tm date = {};
    if (!created.empty() && stringToDate(created, date))
        metadata.setCreationDate(date);
    const std::string modified = elementText(core, "dcterms:modified");
    // Cleared so that no field of the creation date can remain in the modification date.
    date = std::tm{};
    if (!modified.empty() && stringToDate(modified, date))
        metadata.setLastModificationDate(date);
}

XLSBParser::XLSBParser(const std::string& file_name) : impl(new Implementation)
{
    impl->fileName = file_name;
}

XLSBParser::XLSBParser(const char* data, std::size_t size) : impl(new Implementation)
{
    impl->fromMemory = true;
    impl->data = data;
    impl->size = size;
    impl->fileName = "Memory buffer";
}

XLSBParser::~XLSBParser() = default;

void XLSBParser::setVerbose(bool verbose)
{
    impl->verbose = verbose;
}

void XLSBParser::setLogOutput(std::ostream* log)
{
    impl->log = log ? log : &std::cerr;
}

// Failure shows in the return value and the log while the error flag stays clear. Since this also
// resets the flag, extractText and getMetadata set it only after the call. The package opened here
// is closed on return, so they open it again themselves.
bool XLSBParser::checkFormat()
{
    impl->error = false;
    ZipReader zip;
    OpenPackage closer(zip);
    if (!impl->openPackage(zip)) {
        *impl->log << "Cannot unzip file.\n";
        return false;
    }
    if (!zip.exists("xl/workbook.bin")) {
        *impl->log << "Cannot find xl/woorkbook.bin.\n";
        return false;
    }
    return true;
}

std::string XLSBParser::extractText(const OutputStyle&)
{
    impl->error = false;
    std::ostream& log = *impl->log;
    if (!checkFormat()) {
        impl->error = true;
        log << "This file is not proper xlsb file.\n";
        return std::string();
    }
    ZipReader zip;
    OpenPackage closer(zip);
    if (!impl->openPackage(zip)) {
        log << "Cannot unzip file.\n";
        impl->error = true;
        return std::string();
    }
    std::string text;
    text.reserve(1048576);
    if (!zip.loadDirectory()) {
        log << "Cant load zip directory";
        impl->error = true;
        return text;
    }
    if (!impl->readSharedStrings(zip)) {
        impl->error = true;
        return text;
    }
    // Sheets are found by consecutive number, so the first number missing ends the text. They come
    // in the order of their part names; the workbook part is not consulted for another order.
    for (int32_t n = 1; n < std::numeric_limits<int32_t>::max(); ++n) {
        const std::string entry = "xl/worksheets/sheet" + intToString(n) + ".bin";
        if (!zip.exists(entry))
            break;
        if (!impl->readSheet(zip, entry, text)) {
            impl->error = true;
            return text;
        }
    }
    return text;
}

DocumentMetadata XLSBParser::getMetadata()
{
    impl->error = false;
    std::ostream& log = *impl->log;
    DocumentMetadata metadata;
    if (!checkFormat()) {
        impl->error = true;
        log << "This file is not proper xlsb file.\n";
        return metadata;
    }
    ZipReader zip;
    OpenPackage closer(zip);
    if (!impl->openPackage(zip)) {
        log << "Cannot unzip file.\n";
        impl->error = true;
        return metadata;
    }
    if (!zip.exists("docProps/app.xml")) {
        log << "Cannot find docProps/app.xml.\n";
        impl->error = true;
        return metadata;
    }
    // Both property parts are required, and their presence is checked before either is read.
    if (!zip.exists("docProps/core.xml")) {
        log << "Cannot find docProps/core.xml.\n";
        impl->error = true;
        return metadata;
    }
    std::string app;
    if (!zip.read("docProps/app.xml", app)) {
        log << "Error reading docProps/app.xml\n";
        impl->error = true;
        return metadata;
    }
    // Narrows the search to the list of part titles, because other properties can hold a vector
    // with a size of their own. If the tags come in the wrong order the text becomes empty and no
    // page count is set.
    const size_t titlesStart = app.find("<TitlesOfParts>");
    const size_t titlesEnd = app.find("</TitlesOfParts>");
    if (titlesStart != std::string::npos && titlesEnd != std::string::npos) {
        const size_t from = titlesStart + std::strlen("<TitlesOfParts>");
        app = titlesEnd > from ? app.substr(from, titlesEnd - from) : std::string();
    }
    const std::string vector = "<vt:vector size=\"";
    const size_t at = app.find(vector);
    if (at != std::string::npos)
        metadata.setPageCount(stringToInt(app.substr(at + vector.size(), 16)));
    std::string core;
    // A failure here still returns the page count found above, together with the error flag.
    if (!zip.read("docProps/core.xml", core)) {
        log << "Error reading docProps/core.xml\n";
        impl->error = true;
        return metadata;
    }
    impl->readCoreProperties(core, metadata);
    return metadata;
}

void XLSBParser::takeLinks(std::vector<Link>&) const {}

bool XLSBParser::hasError() const
{
    return impl->error;
}

}  // namespace brisel
