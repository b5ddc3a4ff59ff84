// The PDF object layer on its own: cross-reference data, every object the
// table names, every stream's filter chain and the tokens of its data. Any
// input must end in an Exception or in objects, never in a crash or a hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "extraction/DataStream.h"
#include "extraction/Exception.h"
#include "pdf/PDFObject.h"
#include "pdf/PDFReader.h"
#include "pdf/PDFStreamIterator.h"
#include "tests/fuzz/ReaderFuzzing.h"

namespace {

using namespace brisel::pdf;

// Tokens walked for one input at most: a few kilobytes may inflate to
// streams of millions of tokens, whose walk only takes time (the readers
// bound their own walks by the document's budget).
constexpr long kMaxTokens = 1L << 18;

// Walks the tokens of one level, entering containers and converting values
// the way the content and CMap readers do.
void walk(PDFStreamIterator& it, int depth, long& tokensLeft) {
    std::string hex;
    while (tokensLeft > 0 && it.hasNext()) {
        --tokensLeft;
        it.next();
        switch (it.getType()) {
        case PDFStreamIterator::kString:
            it.toHexString(hex);
            break;
        case PDFStreamIterator::kInteger:
            it.toLong();
            it.toDouble();
            break;
        case PDFStreamIterator::kReal:
            it.toDouble();
            break;
        case PDFStreamIterator::kArray:
        case PDFStreamIterator::kDictionary:
            if (depth < 32) {
                it.levelDown();
                walk(it, depth + 1, tokensLeft);
                it.levelUp();
            }
            break;
        default:
            break;
        }
    }
}

void loadStream(PDFStream* stream, long& tokensLeft) {
    PDFStreamIterator* it = stream->getIterator();
    it->backToRoot();
    it->levelDown();
    try {
        walk(*it, 0, tokensLeft);
    } catch (const brisel::Exception&) {
    }
    it->backToRoot();
    it->levelDown();
    for (int i = 0; i < 64 && it->hasNext(); ++i)
        stream->readNextObject();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const brfuzz::InBudget budget;
    if (size > (1u << 20))
        return 0;
    brisel::BufferStream stream(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    stream.open();
    try {
        PDFReader reader(&stream);
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(reader.xrefTable.size(), 2000));
        long tokensLeft = kMaxTokens;
        for (uint32_t n = 0; n < count; ++n) {
            try {
                PDFObject* object = reader.readIndirectObject(n);
                if (PDFStream* s = object->asStream())
                    loadStream(s, tokensLeft);
            } catch (const brisel::Exception&) {
            }
        }
    } catch (const brisel::Exception&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
