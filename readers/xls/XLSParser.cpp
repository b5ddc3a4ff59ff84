#include "readers/xls/XLSParser.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <set>

#include "extraction/CharsetConverter.h"
#include "extraction/CompoundFileStorage.h"
#include "extraction/DocumentBudget.h"
#include "extraction/OlePropertySets.h"
#include "extraction/TextFunctions.h"
#include "extraction/ThreadSafeOLEStreamReader.h"
#include "support/Limits.h"

namespace brisel {

namespace {

enum BiffVersion { BIFF2 = 0, BIFF3 = 1, BIFF4 = 2, BIFF5 = 3, BIFF8 = 4 };

enum RecordType : uint16_t {
    XLS_BOF = 0x0809,
    XLS_CONTINUE = 0x003C,
    XLS_EOF = 0x000A,
    XLS_SST = 0x00FC,
};

struct DateFormat {
    int index;
    const char* pattern;
};

// The number formats that Excel builds in and that show a date or a time.
const DateFormat kDateFormats[] = {
    {14, "%m-%d-%y"},     {15, "%d-%b-%y"},    {16, "%d-%b"},          {17, "%b-%d"},
    {18, "%l:%M %p"},     {19, "%l:%M:%S %p"}, {20, "%H:%M"},          {21, "%H:%M:%S"},
    {22, "%m-%d-%y %H:%M"}, {45, "%M:%S"},     {46, "%H:%M:%S"},       {47, "%M:%S"},
    {164, "%m.%d.%Y %l:%M:%S %p"},
};

uint16_t get16(const std::vector<uint8_t>& data, size_t offset)
{
    return static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8));
}

uint32_t get32(const std::vector<uint8_t>& data, size_t offset)
{
    return static_cast<uint32_t>(data[offset]) | (static_cast<uint32_t>(data[offset + 1]) << 8) |
           (static_cast<uint32_t>(data[offset + 2]) << 16) |
           (static_cast<uint32_t>(data[offset + 3]) << 24);
}

double getDouble(const std::vector<uint8_t>& data, size_t offset)
{
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | data[offset + i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A range of bytes made of one record's data and the data of the CONTINUE
// records after it: the strings in it may cross from one record into the
// next, and each crossing starts with a new flags byte.
struct StringCursor {
    const std::vector<uint8_t>& data;
    const std::vector<uint64_t>& sizes;
    uint64_t position = 0;
    uint64_t end = 0;
    size_t record = 0;
    uint64_t offset = 0;  // within the current record

    StringCursor(const std::vector<uint8_t>& bytes, const std::vector<uint64_t>& record_sizes,
                 uint64_t start, uint64_t stop)
        : data(bytes), sizes(record_sizes), position(start), end(stop)
    {
    }
    // A record past the listed ones has no boundary.
    uint64_t recordSize() const { return record < sizes.size() ? sizes[record] : UINT64_MAX; }
    uint64_t remaining() const { return position < end ? end - position : 0; }
    void advance(uint64_t n)
    {
        position = n > remaining() ? end : position + n;
        offset += n;
    }
};

}  // namespace

struct XLSParser::Implementation {
    bool error = false;
    const char* buffer = nullptr;
    size_t buffer_size = 0;
    std::string code_page = "cp1251";
    std::string source_name;
    bool verbose = false;
    std::ostream* log = &std::cerr;

    int biff_version = BIFF8;
    std::vector<uint16_t> xf_table;
    double date_base = 25569.0;
    std::vector<std::string> shared_strings;
    std::vector<uint8_t> sst_data;
    std::vector<uint64_t> sst_sizes;
    int last_record_type = 0;
    int pending_row = -1, pending_column = -1;
    std::set<int> custom_formats;
    int current_row = 0, current_column = 0;
    bool text_full = false;

    std::unique_ptr<CharsetConverter> converter;
    std::string converter_name;

    std::unique_ptr<CompoundFileStorage> openStorage() const
    {
        if (buffer == nullptr)
            return std::unique_ptr<CompoundFileStorage>(new CompoundFileStorage(source_name));
        // The storage's positions are 32-bit: a larger block is no compound
        // file it could read.
        uint32_t size = buffer_size > limits::kMaxStreamFileSize ? 0 : static_cast<uint32_t>(buffer_size);
        return std::unique_ptr<CompoundFileStorage>(new CompoundFileStorage(buffer, size));
    }

    void parseXlsWorkbook(ThreadSafeOLEStreamReader& reader, std::string& text);
    bool processXlsRecord(int type, const std::vector<uint8_t>& data, std::string& text);
    void parseSharedStringTable();
    std::string readXlsUnicodeString(StringCursor& cursor);
    void appendEightBit(const std::string& bytes, std::string& text);
    void placeXlsCell(int row, int column, const std::string& cell, std::string& text);
    std::string xlsNumberText(double value, int xf);
    std::string xlsRkText(uint32_t rk, int xf);
    std::string xlsFormatPattern(int xf);
    std::string xlsDateText(double value, const std::string& pattern);
    void logEncryption(const std::vector<uint8_t>& data);
};

XLSParser::XLSParser(const std::string& file_name) : impl(new Implementation)
{
    impl->source_name = file_name;
}

XLSParser::XLSParser(const char* data, std::size_t size) : impl(new Implementation)
{
    impl->buffer = data;
    impl->buffer_size = size;
    impl->source_name = "Memory buffer";
}

XLSParser::~XLSParser() = default;

void XLSParser::setVerbose(bool verbose)
{
    impl->verbose = verbose;
}

void XLSParser::setLogOutput(std::ostream* log)
{
    impl->log = log;
}

bool XLSParser::checkFormat()
{
    impl->error = false;
    std::unique_ptr<CompoundFileStorage> storage = impl->openStorage();
    if (!storage->isValid())
        return false;
    // BIFF8 workbooks keep their records in "Workbook", BIFF5 ones in "Book".
    for (const char* name : {"Workbook", "Book"}) {
        std::unique_ptr<ThreadSafeOLEStreamReader> reader(storage->createStreamReader(name));
        if (reader)
            return true;
    }
    return false;
}

std::string XLSParser::extractText(const OutputStyle& style)
{
    impl->error = false;
    std::unique_ptr<CompoundFileStorage> storage = impl->openStorage();
    if (!storage->isValid()) {
        *impl->log << "Error opening " << impl->source_name << " as OLE file.\n";
        impl->error = true;
        return std::string();
    }
    return extractTextFromStorage(*storage, style);
}

std::string XLSParser::extractTextFromStorage(CompoundFileStorage& storage, const OutputStyle&)
{
    impl->error = false;
    std::unique_ptr<ThreadSafeOLEStreamReader> reader(storage.createStreamReader("Workbook"));
    if (!reader)
        reader.reset(storage.createStreamReader("Book"));
    if (!reader) {
        *impl->log << "Error opening " << impl->source_name << " as OLE file.\n";
        impl->error = true;
        return std::string();
    }
    std::string text;
    impl->parseXlsWorkbook(*reader, text);
    return text;
}

DocumentMetadata XLSParser::getMetadata()
{
    impl->error = false;
    DocumentMetadata metadata;
    std::unique_ptr<CompoundFileStorage> storage = impl->openStorage();
    if (!parseOleSummaryInformation(*storage, *impl->log, metadata))
        impl->error = true;
    return metadata;
}

void XLSParser::takeLinks(std::vector<Link>&) const {}

bool XLSParser::hasError() const
{
    return impl->error;
}

void XLSParser::Implementation::parseXlsWorkbook(ThreadSafeOLEStreamReader& reader, std::string& text)
{
    xf_table.clear();
    shared_strings.clear();
    sst_data.clear();
    sst_sizes.clear();
    custom_formats.clear();
    date_base = 25569.0;
    last_record_type = 0;
    pending_row = pending_column = -1;
    current_row = current_column = 0;
    text_full = false;

    auto atEnd = [&reader] { return reader.tell() >= reader.size(); };
    // The stream reader cuts a read at the stream's end and still succeeds;
    // a cut header or record is a read failure here.
    auto readExactly = [&reader](uint8_t* bytes, uint32_t length) {
        uint64_t left = reader.size() > reader.tell() ? reader.size() - reader.tell() : 0;
        return reader.read(bytes, length) && left >= length;
    };

    // The BOF search steps in strides of 130 bytes, so it ends after
    // stream size / 130 tries at most.
    for (;;) {
        if (atEnd()) {
            *log << "No BOF record found.\n";
            return;
        }
        uint8_t header[4];
        if (!readExactly(header, 4)) {
            *log << reader.getLastError() << "\n";
            return;
        }
        uint16_t type = static_cast<uint16_t>(header[0] | (header[1] << 8));
        uint16_t size = static_cast<uint16_t>(header[2] | (header[3] << 8));
        if (type != 0x0009 && type != 0x0209 && type != 0x0409 && type != 0x0809) {
            if (!reader.seek(126, 1)) {
                *log << "No BOF record found.\n";
                return;
            }
            continue;
        }
        if (size != 8 && size != 16) {
            *log << "Invalid BOF record.\n";
            return;
        }
        uint32_t consumed = 0;
        if (type == 0x0209) {
            biff_version = BIFF3;
            if (verbose)
                *log << "Detected BIFF3 version\n";
        } else if (type == 0x0409) {
            biff_version = BIFF4;
            if (verbose)
                *log << "Detected BIFF4 version\n";
        } else if (type == 0x0009) {
            biff_version = BIFF2;
            if (verbose)
                *log << "Detected BIFF2 version\n";
        } else {
            uint8_t fields[4];
            if (!readExactly(fields, 4)) {
                *log << reader.getLastError() << "\n";
                return;
            }
            consumed = 4;
            if ((fields[0] | (fields[1] << 8)) == 0x0600) {
                biff_version = BIFF8;
                if (verbose)
                    *log << "Detected BIFF8 version\n";
            } else {
                biff_version = BIFF5;
                if (verbose)
                    *log << "Detected BIFF5 version\n";
            }
        }
        std::vector<uint8_t> rest(size - consumed);
        if (!readExactly(rest.data(), static_cast<uint32_t>(rest.size()))) {
            *log << reader.getLastError() << "\n";
            return;
        }
        break;
    }
    if (atEnd()) {
        *log << "No BOF record found.\n";
        return;
    }

    // Every pass reads at least two bytes, so the loop ends with the stream.
    bool last_was_eof = false;
    std::vector<uint8_t> data;
    for (;;) {
        // Past the document's budget (its text, its time, a stop) the text
        // of the cells read so far is kept.
        if (text_full || !DocumentBudget::currentMayWalk())
            return;
        uint8_t header[4] = {0, 0, 0, 0};
        // A type cut by the stream's end reads as the end of the workbook.
        if (!reader.read(header, 2)) {
            *log << reader.getLastError() << "\n";
            return;
        }
        if (atEnd()) {
            processXlsRecord(XLS_EOF, std::vector<uint8_t>(), text);
            return;
        }
        int type = header[0] | (header[1] << 8);
        if (!readExactly(header + 2, 2)) {
            *log << reader.getLastError() << "\n";
            return;
        }
        uint16_t size = static_cast<uint16_t>(header[2] | (header[3] << 8));
        data.assign(size, 0);
        if (!readExactly(data.data(), size)) {
            *log << reader.getLastError() << "\n";
            return;
        }
        if (last_was_eof && type != XLS_BOF)
            return;
        if (!processXlsRecord(type, data, text))
            return;
        last_was_eof = type == XLS_EOF;
    }
}

bool XLSParser::Implementation::processXlsRecord(int type, const std::vector<uint8_t>& data,
                                                 std::string& text)
{
    if (verbose)
        *log << "record=0x" << std::hex << type << std::dec << "\n";
    if (type != XLS_CONTINUE && last_record_type == XLS_SST)
        parseSharedStringTable();
    if (text_full)
        return false;
    const size_t size = data.size();

    switch (type) {
    case 0x0003:
    case 0x0103:
    case 0x0203:
    case 0x0303:  // NUMBER
        pending_row = -1;
        if (size >= 14)
            placeXlsCell(get16(data, 0), get16(data, 2), xlsNumberText(getDouble(data, 6), get16(data, 4)),
                         text);
        break;
    case 0x0006:  // FORMULA
        pending_row = -1;
        if (size < 14)
            break;
        if (data[12] == 0xFF && data[13] == 0xFF) {
            switch (data[6]) {
            case 0:
                pending_row = get16(data, 0);
                pending_column = get16(data, 2);
                break;
            case 1:
                placeXlsCell(get16(data, 0), get16(data, 2), data[8] != 0 ? "TRUE" : "FALSE", text);
                break;
            case 2:
                placeXlsCell(get16(data, 0), get16(data, 2), "ERROR", text);
                break;
            default:
                break;
            }
        } else {
            placeXlsCell(get16(data, 0), get16(data, 2), xlsNumberText(getDouble(data, 6), get16(data, 4)),
                         text);
        }
        break;
    case XLS_EOF:
        text += "\n";
        break;
    case 0x0022:  // DATEMODE
        if (size >= 2 && get16(data, 0) == 1)
            date_base = 24107.0;
        break;
    case 0x002F:  // FILEPASS
        logEncryption(data);
        return false;
    case XLS_CONTINUE:
        if (last_record_type == XLS_SST) {
            sst_data.insert(sst_data.end(), data.begin(), data.end());
            sst_sizes.push_back(size);
            if (verbose)
                *log << "XLS_CONTINUE record for XLS_SST found. Index: " << (sst_sizes.size() - 1)
                     << ", size:" << size << ".\n";
        }
        return true;
    case 0x0042:  // CODEPAGE
        if (size == 2) {
            uint16_t page = get16(data, 0);
            if (page == 367)
                code_page = "ASCII";
            else if (page != 1200)
                code_page = "cp" + std::to_string(page);
        }
        break;
    case 0x0043:
    case 0x00E0:  // XF
        if (size >= 4)
            xf_table.push_back(get16(data, 2));
        break;
    case 0x00BD: {  // MULRK
        pending_row = -1;
        if (size < 6)
            break;
        int row = get16(data, 0);
        int first = get16(data, 2);
        int last = get16(data, size - 2);
        // Only the cells whose six bytes lie before the last-column field.
        for (int column = first, k = 0; column <= last; ++column, ++k) {
            size_t at = 4 + 6 * static_cast<size_t>(k);
            if (at + 6 > size - 2)
                break;
            placeXlsCell(row, column, xlsRkText(get32(data, at + 2), get16(data, at)), text);
        }
        break;
    }
    case 0x00BE: {  // MULBLANK
        if (size < 6)
            break;
        int row = get16(data, 0);
        int last = get16(data, size - 2);
        for (int column = get16(data, 2); column <= last; ++column)
            placeXlsCell(row, column, std::string(), text);
        break;
    }
    case 0x00D6:
    case 0x0204: {  // RSTRING, LABEL
        pending_row = -1;
        if (size < 6)
            break;
        std::vector<uint64_t> sizes{size - 6};
        StringCursor cursor(data, sizes, 6, size);
        std::string cell = readXlsUnicodeString(cursor);
        placeXlsCell(get16(data, 0), get16(data, 2), cell, text);
        break;
    }
    case XLS_SST:
        shared_strings.clear();
        sst_data = data;
        sst_sizes.assign(1, size);
        break;
    case 0x00FD: {  // LABELSST
        pending_row = -1;
        if (size < 10)
            break;
        uint32_t index = get32(data, 6);
        if (index >= shared_strings.size()) {
            *log << "Incorrect SST index.\n";
            return false;
        }
        placeXlsCell(get16(data, 0), get16(data, 2), shared_strings[index], text);
        break;
    }
    case 0x0201:  // BLANK
        if (size >= 4)
            placeXlsCell(get16(data, 0), get16(data, 2), std::string(), text);
        break;
    case 0x0202:  // INTEGER
        if (size >= 9)
            placeXlsCell(get16(data, 0), get16(data, 2), std::to_string(get16(data, 7)), text);
        break;
    case 0x0207: {  // STRING
        if (pending_row < 0) {
            *log << "String record without preceeding string formula.\n";
            break;
        }
        std::vector<uint64_t> sizes{size};
        StringCursor cursor(data, sizes, 0, size);
        std::string cell = readXlsUnicodeString(cursor);
        placeXlsCell(pending_row, pending_column, cell, text);
        break;
    }
    case 0x027E:  // RK
        pending_row = -1;
        if (size >= 10)
            placeXlsCell(get16(data, 0), get16(data, 2), xlsRkText(get32(data, 6), get16(data, 4)), text);
        break;
    case 0x041E:  // FORMAT
        if (size >= 2)
            custom_formats.insert(get16(data, 0));
        break;
    case XLS_BOF:
        current_row = current_column = 0;
        break;
    default:
        break;
    }
    last_record_type = type;
    return !text_full;
}

void XLSParser::Implementation::logEncryption(const std::vector<uint8_t>& data)
{
    *log << "XLS file is encrypted.\n";
    int kind = data.size() >= 2 ? get16(data, 0) : -1;
    int version = data.size() >= 4 ? get16(data, 2) : -1;
    if (kind == 0) {
        *log << "XOR obfuscation encryption type detected.\n";
    } else if (kind == 1) {
        *log << "RC4 encryption type detected.\n";
        if (version == 1)
            *log << "RC4 encryption header found.\n";
        else if (version == 2 || version == 3)
            *log << "RC4 CryptoAPI encryption header found.\n";
        else
            *log << "Unknown RC4 encryption header.\n";
    } else {
        *log << "Unknown encryption type.\n";
    }
}

void XLSParser::Implementation::parseSharedStringTable()
{
    if (verbose)
        *log << "Parsing shared string table.\n";
    if (sst_data.size() < 8)
        return;
    uint32_t unique = get32(sst_data, 4);
    StringCursor cursor(sst_data, sst_sizes, 8, sst_data.size());
    cursor.offset = 8;
    // Every string consumes at least one byte or ends the data. Each one
    // held costs its string object beside its characters, ten times the
    // three bytes of an empty one, so the table counts against the
    // document's budget as bytes decoded and ends with the strings it has.
    while (cursor.position < cursor.end && shared_strings.size() < unique) {
        shared_strings.push_back(readXlsUnicodeString(cursor));
        if (!DocumentBudget::currentChargeDecoded(sizeof(std::string) + shared_strings.back().size(),
                                                  sst_data.size()))
            break;
    }
}

void XLSParser::Implementation::appendEightBit(const std::string& bytes, std::string& text)
{
    if (bytes.empty())
        return;
    // Compressed BIFF8 strings hold the low bytes of UTF-16 units, that is
    // Latin-1, whatever code page the workbook names; only the older
    // versions store their text in the code page.
    if (biff_version == BIFF8 || code_page == "ASCII") {
        if (biff_version == BIFF8) {
            for (unsigned char c : bytes)
                text += codepointToUtf8(c);
        } else {
            text += bytes;
        }
        return;
    }
    if (!converter || converter_name != code_page) {
        converter.reset(new CharsetConverter(code_page));
        converter_name = code_page;
    }
    if (converter->isValid()) {
        text += converter->convert(bytes);
    } else {
        for (unsigned char c : bytes)
            text += codepointToUtf8(c);
    }
}

std::string XLSParser::Implementation::readXlsUnicodeString(StringCursor& cur)
{
    std::string text;
    auto fail = [&]() {
        *log << "Unexpected end of buffer.\n";
        cur.position = cur.end;
    };
    if (cur.offset >= cur.recordSize()) {
        uint64_t size = cur.recordSize();
        if (cur.offset > size)
            *log << "Warning: XLUnicodeString starts " << (cur.offset - size)
                 << " bytes past record boundary.\n";
        cur.offset -= size;
        ++cur.record;
    }
    if (cur.remaining() < 3) {
        fail();
        return text;
    }
    uint32_t count = get16(cur.data, cur.position);
    cur.advance(2);
    unsigned width = 1;
    uint8_t flags = 0;
    if (biff_version == BIFF8) {
        flags = cur.data[cur.position];
        cur.advance(1);
        width = (flags & 0x01) ? 2 : 1;
    }
    uint64_t skip = 0;
    if (flags & 0x08) {
        if (verbose)
            *log << "Rich text flag enabled.\n";
        if (cur.remaining() < 2) {
            fail();
            return text;
        }
        skip += 4ull * get16(cur.data, cur.position);
        cur.advance(2);
    }
    if (flags & 0x04) {
        if (verbose)
            *log << "Asian flag enabled.\n";
        if (cur.remaining() < 4) {
            fail();
            return text;
        }
        skip += get32(cur.data, cur.position);
        cur.advance(4);
    }
    if (verbose && skip > 0)
        *log << "Additional formatting blocks found, size " << skip << " bytes.\n";

    // 8-bit characters are gathered and converted a run at a time, so that
    // double-byte code pages see their byte pairs together.
    std::string run;
    uint32_t read = 0;
    bool failed = false;
    while (read < count) {
        if (cur.remaining() == 0) {
            failed = true;
            break;
        }
        if (cur.offset > cur.recordSize())
            *log << "Warning: record boundary crossed.\n";
        if (cur.offset == cur.recordSize()) {
            if (verbose)
                *log << "Record boundary reached.\n";
            ++cur.record;
            cur.offset = 0;
            uint8_t next = cur.data[cur.position];
            if (next != 0 && next != 1)
                *log << "Incorrect XLUnicodeString flag.\n";
            appendEightBit(run, text);
            run.clear();
            width = (next & 0x01) ? 2 : 1;
            cur.advance(1);
            continue;
        }
        if (width == 2) {
            if (cur.remaining() < 2) {
                failed = true;
                break;
            }
            uint32_t unit = get16(cur.data, cur.position);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (cur.remaining() < 4) {
                    failed = true;
                    break;
                }
                cur.advance(2);
                unit = (unit << 16) | get16(cur.data, cur.position);
                // The count is in UTF-16 units: the pair's first unit is one.
                ++read;
            }
            if (unit != 0)
                text += codepointToUtf8(unit);
        } else {
            run += static_cast<char>(cur.data[cur.position]);
        }
        cur.advance(width);
        ++read;
    }
    appendEightBit(run, text);
    if (failed) {
        fail();
        return text;
    }
    cur.advance(skip);
    return text;
}

void XLSParser::Implementation::placeXlsCell(int row, int column, const std::string& cell,
                                             std::string& text)
{
    if (text_full)
        return;
    const size_t before = text.size();
    while (current_row < row) {
        text += "\n";
        ++current_row;
        current_column = 0;
    }
    if (column > 0 && column <= current_column)
        text += "\t";
    while (current_column < column) {
        text += "\t";
        ++current_column;
    }
    text += cell;
    // Each cell can ask for 65,535 line ends or tabs in a few bytes of
    // record; past the cap the workbook's text ends.
    if (text.size() > limits::kMaxExtractedTextBytes) {
        *log << "Warning: text limit of " << limits::kMaxExtractedTextBytes << " bytes reached.\n";
        text_full = true;
    }
    if (!DocumentBudget::currentChargeText(text.size() - before))
        text_full = true;
}

std::string XLSParser::Implementation::xlsNumberText(double value, int xf)
{
    std::string pattern = xlsFormatPattern(xf);
    if (pattern.empty()) {
        // Fifteen significant digits: all that a cell holds as typed, so that
        // 1234567890123 is found as written.
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.15g", value);
        return buffer;
    }
    return xlsDateText(value, pattern);
}

std::string XLSParser::Implementation::xlsRkText(uint32_t rk, int xf)
{
    double value;
    if (rk & 0x02) {
        value = static_cast<int32_t>(rk) >> 2;
    } else {
        uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    if (rk & 0x01)
        value *= 0.01;
    return xlsNumberText(value, xf);
}

std::string XLSParser::Implementation::xlsFormatPattern(int xf)
{
    if (xf < 0 || static_cast<size_t>(xf) >= xf_table.size()) {
        *log << "Incorrect format code " << xf << ".\n";
        return std::string();
    }
    int format = xf_table[xf];
    if (custom_formats.count(format))
        return std::string();
    for (const DateFormat& row : kDateFormats)
        if (row.index == format)
            return row.pattern;
    return std::string();
}

std::string XLSParser::Implementation::xlsDateText(double value, const std::string& pattern)
{
    // Past year 9999 (or for no number at all) there is no calendar time to
    // show: the cell prints as its number.
    double seconds = std::round((value - date_base) * 86400.0);
    if (!std::isfinite(seconds) || std::fabs(seconds) > 253402300799.0) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.15g", value);
        return buffer;
    }
    std::time_t instant = static_cast<std::time_t>(seconds);
    std::tm calendar{};
    if (gmtime_r(&instant, &calendar) == nullptr)
        return std::string();
    char buffer[128];
    size_t length = std::strftime(buffer, sizeof buffer, pattern.c_str(), &calendar);
    return std::string(buffer, length);
}

}  // namespace brisel
