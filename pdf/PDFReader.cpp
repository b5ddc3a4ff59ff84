#include "pdf/PDFReader.h"

#include "extraction/DataStream.h"
#include "extraction/Exception.h"

namespace brisel {
namespace pdf {

PDFReader::PDFReader(DataStream* stream) : stream(stream) {
    // A table that cannot be read, or one that leads to no catalog, is
    // rebuilt from the objects the file holds, once.
    bool rebuilt = false;
    try {
        readXRef();
    } catch (const Exception&) {
        rebuildXRef();
        rebuilt = true;
    }
    if (!rootFound && !rebuilt) {
        rebuildXRef();
        rebuilt = true;
    }
    if (encrypted)
        return;
    try {
        loadCatalog();
    } catch (const Exception&) {
        if (rebuilt)
            throw;
        rebuildXRef();
        if (encrypted)
            return;
        loadCatalog();
    }
}

void PDFReader::loadCatalog() {
    infoDictionary = nullptr;
    rootDictionary = nullptr;
    // Info before Root: a broken information dictionary fails the document
    // as a broken catalog does.
    if (infoFound)
        infoDictionary = info->asDictionary();
    if (rootFound)
        rootDictionary = root->asDictionary();
    if (!rootDictionary)
        throw Exception("Root dictionary is missing!");
    metadataStream = rootDictionary->getObjAsStream("Metadata");
}

bool PDFReader::seek(int32_t offset, int whence) { return stream->seek(offset, whence); }

bool PDFReader::read(void* buffer, uint32_t size, uint32_t count) {
    return stream->read(buffer, size, count);
}

uint32_t PDFReader::tell() { return stream->tell(); }

}  // namespace pdf
}  // namespace brisel
