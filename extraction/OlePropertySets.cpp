#include "extraction/OlePropertySets.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>

#include "extraction/CompoundFileStorage.h"
#include "extraction/DocumentMetadata.h"
#include "extraction/ThreadSafeOLEStreamReader.h"

// The stream layout follows [MS-OLEPS] 2.21 (PropertySetStream), 2.20
// (PropertySet) and 2.15 (TypedPropertyValue).

namespace brisel {

namespace {

using Reader = ThreadSafeOLEStreamReader;
using ReaderPtr = std::unique_ptr<Reader>;

const std::string kSummaryInformation = std::string("\x05") + "SummaryInformation";
const std::string kDocumentSummaryInformation = std::string("\x05") + "DocumentSummaryInformation";

constexpr uint16_t kTypeShort = 2;
constexpr uint16_t kTypeInt = 3;
constexpr uint16_t kTypeString = 30;
constexpr uint16_t kTypeFileTime = 64;

// Seconds from 1601-01-01 to 1970-01-01, and the last second the Windows
// 64-bit time conversion takes (3000-12-31 23:59:59 UTC). Times outside are
// refused as that conversion refuses them.
constexpr uint64_t kFileTimeEpochSeconds = 11644473600u;
constexpr uint64_t kLastConvertibleSecond = 32535215999u;

bool logReaderError(Reader& reader, std::ostream& log)
{
    log << reader.getLastError() << "\n";
    return false;
}

// The stream reader takes signed 32-bit offsets; a position that does not fit
// is passed as one the reader refuses.
bool seekTo(Reader& reader, uint64_t position)
{
    int32_t offset = position > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                         ? -1
                         : static_cast<int32_t>(position);
    return reader.seek(offset, 0);
}

// Reads the type field of a value and skips its padding.
bool valueType(Reader& reader, uint16_t wanted)
{
    uint16_t type = 0;
    if (!reader.readU16(type) || type != wanted)
        return false;
    reader.seek(2, 1);
    return true;
}

bool readOleString(Reader& reader, std::ostream& log, std::string& value)
{
    if (!valueType(reader, kTypeString)) {
        log << "Incorrect string type.\n";
        return false;
    }
    uint32_t length = 0;
    reader.readU32(length);
    std::string text;
    // The length counts the terminating zero. It comes from the file, so the
    // text also ends where the stream does: reads at the very end deliver
    // nothing and still succeed.
    uint64_t left = length > 0 ? length - 1 : 0;
    bool ended = false;
    while (left > 0 && !ended && reader.isValid() && reader.tell() < reader.size()) {
        uint8_t chunk[256];
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(
            {left, sizeof chunk, static_cast<uint64_t>(reader.size() - reader.tell())}));
        if (!reader.read(chunk, want))
            break;
        for (uint32_t i = 0; i < want; ++i) {
            if (chunk[i] == 0) {
                ended = true;
                break;
            }
            text += static_cast<char>(chunk[i]);
        }
        left -= want;
    }
    if (!reader.isValid())
        return logReaderError(reader, log);
    value = text;
    return true;
}

bool readOleInt(Reader& reader, std::ostream& log, int32_t& value)
{
    if (!valueType(reader, kTypeInt)) {
        log << "Incorrect value type.\n";
        return false;
    }
    reader.readS32(value);
    if (!reader.isValid())
        return logReaderError(reader, log);
    return true;
}

bool readOleShort(Reader& reader, std::ostream& log, int16_t& value)
{
    if (!valueType(reader, kTypeShort)) {
        log << "Incorrect value type.\n";
        return false;
    }
    reader.readS16(value);
    if (!reader.isValid())
        return logReaderError(reader, log);
    return true;
}

bool readOleFileTime(Reader& reader, std::ostream& log, std::tm& value)
{
    if (!valueType(reader, kTypeFileTime)) {
        log << "Incorrect variable type.\n";
        return false;
    }
    uint32_t low = 0;
    uint32_t high = 0;
    reader.readU32(low);
    reader.readU32(high);
    if (!reader.isValid())
        return logReaderError(reader, log);
    std::tm time{};
    if (low != 0 || high != 0) {
        // Unsigned: a time before 1970 wraps far above the last convertible
        // second and is refused with it.
        uint64_t seconds = ((static_cast<uint64_t>(high) << 32) | low) / 10000000u -
                           kFileTimeEpochSeconds;
        std::time_t t = static_cast<std::time_t>(seconds);
        if (seconds > kLastConvertibleSecond || !gmtime_r(&t, &time)) {
            log << "Incorrect time value.\n";
            return false;
        }
    }
    value = time;
    return true;
}

// The header shared by both property-set streams; start is where it begins.
bool checkHeader(Reader& reader, std::ostream& log, uint32_t& start)
{
    start = reader.tell();
    uint16_t word = 0;
    if (!reader.readU16(word) || word != 0xFFFE) {
        log << "Incorrect ByteOrder value.\n";
        return false;
    }
    if (!reader.readU16(word) || word != 0) {
        log << "Incorrect Version value.\n";
        return false;
    }
    reader.seek(4, 1);
    for (int i = 0; i < 4; ++i) {
        uint32_t part = 0;
        if (!reader.readU32(part) || part != 0) {
            log << "Incorrect CLSID value.\n";
            return false;
        }
    }
    uint32_t sets = 0;
    if (!reader.readU32(sets) || (sets != 1 && sets != 2)) {
        log << "Incorrect number of property sets.\n";
        return false;
    }
    reader.seek(16, 1);
    return true;
}

// What a walk does with one wanted property, the reader standing at its
// value: Next goes on with the walk, Done ends it with success, Failed with
// failure.
enum class Step { Next, Done, Failed };
using ValueHandler = std::function<Step(uint32_t id)>;

// Walks the first property set. Returns false when the set cannot be walked
// (its count does not fit the stream, or the reader failed), true otherwise;
// step tells how a handler ended it.
bool walkProperties(Reader& reader, std::ostream& log, uint32_t start,
                    const std::function<bool(uint32_t)>& wanted, const ValueHandler& handle,
                    Step& step)
{
    step = Step::Next;
    uint32_t offset = reader.readU32();
    uint64_t section = static_cast<uint64_t>(start) + offset;
    seekTo(reader, section);
    reader.readU32();  // the section size, which says nothing the walk needs
    uint32_t count = 0;
    reader.readU32(count);
    // Every (id, offset) pair is 8 bytes of the stream: a count beyond them
    // is damage, and would have the walk run on reads that deliver nothing.
    uint64_t room = reader.tell() <= reader.size() ? reader.size() - reader.tell() : 0;
    if (reader.isValid() && count > room / 8) {
        log << "Incorrect number of properties.\n";
        return false;
    }
    for (uint32_t i = 0; i < count && reader.isValid(); ++i) {
        uint32_t id = 0;
        uint32_t valueOffset = 0;
        reader.readU32(id);
        reader.readU32(valueOffset);
        uint32_t here = reader.tell();
        if (wanted(id)) {
            seekTo(reader, section + valueOffset);
            step = handle(id);
        }
        reader.seek(static_cast<int32_t>(here), 0);
        if (!reader.isValid())
            return logReaderError(reader, log);
        if (step != Step::Next)
            return true;
    }
    if (!reader.isValid())
        return logReaderError(reader, log);
    return true;
}

ReaderPtr openOleDocumentSummaryInformation(CompoundFileStorage& storage, std::ostream& log,
                                            uint32_t& start)
{
    ReaderPtr reader(storage.createStreamReader(kDocumentSummaryInformation));
    if (!reader) {
        log << "Error opening DocumentSummaryInformation stream.\n";
        return nullptr;
    }
    if (!checkHeader(*reader, log, start))
        return nullptr;
    if (!reader->isValid()) {
        logReaderError(*reader, log);
        return nullptr;
    }
    return reader;
}

bool storageUsable(CompoundFileStorage& storage, std::ostream& log)
{
    if (storage.isValid())
        return true;
    log << "Error opening " << storage.name() << " as OLE file.\n";
    return false;
}

}  // namespace

bool parseOleSummaryInformation(CompoundFileStorage& storage, std::ostream& log,
                                DocumentMetadata& metadata)
{
    log << "Extracting metadata.\n";
    if (!storageUsable(storage, log))
        return false;
    ReaderPtr reader(storage.createStreamReader(kSummaryInformation));
    if (!reader) {
        log << "Error opening SummaryInformation stream.\n";
        return false;
    }
    uint32_t start = 0;
    if (!checkHeader(*reader, log, start))
        return false;
    auto wanted = [](uint32_t id) { return id == 4 || id == 8 || (id >= 12 && id <= 15); };
    auto handle = [&](uint32_t id) {
        std::string text;
        std::tm time{};
        int32_t number = 0;
        switch (id) {
        case 4:
            if (readOleString(*reader, log, text))
                metadata.setAuthor(text);
            break;
        case 8:
            if (readOleString(*reader, log, text))
                metadata.setLastModifiedBy(text);
            break;
        case 12:
            if (readOleFileTime(*reader, log, time))
                metadata.setCreationDate(time);
            break;
        case 13:
            if (readOleFileTime(*reader, log, time))
                metadata.setLastModificationDate(time);
            break;
        case 14:
            if (readOleInt(*reader, log, number))
                metadata.setPageCount(number);
            break;
        case 15:
            if (readOleInt(*reader, log, number))
                metadata.setWordCount(number);
            break;
        }
        return Step::Next;
    };
    Step step;
    if (!walkProperties(*reader, log, start, wanted, handle, step))
        return false;
    return true;
}

bool readOleSlideCount(CompoundFileStorage& storage, std::ostream& log, int& slideCount)
{
    log << "Extracting additional metadata.\n";
    if (!storageUsable(storage, log))
        return false;
    uint32_t start = 0;
    ReaderPtr reader = openOleDocumentSummaryInformation(storage, log, start);
    if (!reader)
        return false;
    bool found = false;
    auto wanted = [](uint32_t id) { return id == 7; };
    auto handle = [&](uint32_t) {
        found = true;
        int32_t value = slideCount;
        bool ok = readOleInt(*reader, log, value);
        slideCount = value;
        return ok ? Step::Next : Step::Failed;
    };
    Step step;
    if (!walkProperties(*reader, log, start, wanted, handle, step) || step == Step::Failed)
        return false;
    if (!found)
        slideCount = -1;
    return true;
}

bool readOleCodePage(CompoundFileStorage& storage, std::ostream& log, std::string& charset)
{
    if (!storageUsable(storage, log))
        return false;
    uint32_t start = 0;
    ReaderPtr reader = openOleDocumentSummaryInformation(storage, log, start);
    if (!reader)
        return false;
    int16_t codePage = 0;
    auto wanted = [](uint32_t id) { return id == 1; };
    auto handle = [&](uint32_t) {
        return readOleShort(*reader, log, codePage) ? Step::Done : Step::Failed;
    };
    Step step;
    if (!walkProperties(*reader, log, start, wanted, handle, step) || step != Step::Done)
        return false;
    // The code page is an unsigned 16-bit number ([MS-OLEPS] 2.18.2): 65001
    // is UTF-8, not -535. The charset converter knows "cp65001" and the other
    // Windows code pages by this name.
    charset = "cp" + std::to_string(static_cast<uint16_t>(codePage));
    return true;
}

}  // namespace brisel
