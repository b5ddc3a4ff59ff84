#include "pdf/PDFReader.h"

#include "extraction/DataStream.h"
#include "extraction/DocumentBudget.h"
#include "extraction/Exception.h"

namespace brisel {
namespace pdf {

PDFReader::PDFReader(DataStream* stream) : stream(stream) {
    xrefTable.setFileBytes(stream->size());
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
    if (!openEncryption())
        return;
    try {
        loadCatalog();
    } catch (const Exception&) {
        if (rebuilt)
            throw;
        rebuildXRef();
        if (!openEncryption())
            return;
        loadCatalog();
    }
}

void PDFReader::holdStreamObject() {
    // An object's record, its slot in the array or dictionary that holds it,
    // and the allocator's share.
    constexpr uint64_t kObjectBytes = 64;
    if (unchargedStreamObjects > 0) {
        --unchargedStreamObjects;
        return;
    }
    if (!DocumentBudget::currentChargeDecoded(kObjectBytes, stream->size()))
        throw Exception("Object streams of the document hold more objects than its budget allows");
}

void PDFReader::noteEncryption(PDFDictionary& dictionary) {
    const auto found = dictionary.entries.find("Encrypt");
    if (found == dictionary.entries.end())
        return;
    encrypted = true;
    if (encryptEntry)
        return;
    encryptEntry = std::move(found->second);
    dictionary.entries.erase(found);
    PDFArray* id = dictionary.getObjAsArray("ID");
    PDFString* first = id && id->size() > 0 ? id->getObj(0)->asString() : nullptr;
    if (first) {
        first->decodeHex();
        firstId = first->bytes;
    }
}

bool PDFReader::openEncryption() {
    if (!encrypted)
        return true;
    // The Encrypt dictionary and everything loaded before it stay as the
    // file holds them: only objects read after this point are decrypted.
    try {
        PDFDictionary* dictionary = encryptEntry ? encryptEntry->asDictionary() : nullptr;
        if (dictionary)
            decryption = PDFDecryption::open(*dictionary, firstId);
    } catch (const Exception&) {
        decryption.reset();
    }
    encrypted = !decryption;
    return !encrypted;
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
