#include "pdf/PDFDecryption.h"

#include <algorithm>
#include <cstring>

#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>
#include <nettle/sha2.h>

#include "pdf/PDFObject.h"

namespace brisel {
namespace pdf {

namespace {

// What an empty password is padded to before it is hashed.
const unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                    0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                    0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
const std::string kPad(reinterpret_cast<const char*>(kPadding), sizeof kPadding);

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// One hash of Nettle over data.
template <class Context, void (*Init)(Context*), void (*Update)(Context*, size_t, const uint8_t*),
          void (*Digest)(Context*, size_t, uint8_t*), size_t Size>
std::string digestOf(const std::string& data) {
    Context ctx;
    Init(&ctx);
    Update(&ctx, data.size(), bytesOf(data));
    std::string digest(Size, '\0');
    Digest(&ctx, Size, reinterpret_cast<uint8_t*>(&digest[0]));
    return digest;
}

std::string md5(const std::string& data) {
    return digestOf<md5_ctx, md5_init, md5_update, md5_digest, MD5_DIGEST_SIZE>(data);
}
std::string sha256(const std::string& data) {
    return digestOf<sha256_ctx, sha256_init, sha256_update, sha256_digest, SHA256_DIGEST_SIZE>(data);
}
std::string sha384(const std::string& data) {
    return digestOf<sha512_ctx, sha384_init, sha512_update, sha384_digest, SHA384_DIGEST_SIZE>(data);
}
std::string sha512(const std::string& data) {
    return digestOf<sha512_ctx, sha512_init, sha512_update, sha512_digest, SHA512_DIGEST_SIZE>(data);
}

std::string rc4(const std::string& key, const std::string& data) {
    arcfour_ctx ctx;
    arcfour_set_key(&ctx, key.size(), bytesOf(key));
    std::string out(data.size(), '\0');
    arcfour_crypt(&ctx, data.size(), reinterpret_cast<uint8_t*>(&out[0]), bytesOf(data));
    return out;
}

// CBC over whole blocks, without padding. Nettle reads as many key bytes
// as the key size it is set up for, so a key of another length (or an
// initialization vector short of a block) gives nothing instead.
std::string aesCbc(bool encrypt, const std::string& key, std::string iv, const char* in, size_t size) {
    const bool keyFits = key.size() == AES128_KEY_SIZE || (!encrypt && key.size() == AES256_KEY_SIZE);
    if (!keyFits || iv.size() != AES_BLOCK_SIZE || size % AES_BLOCK_SIZE != 0)
        return std::string();
    std::string out(size, '\0');
    uint8_t* dst = reinterpret_cast<uint8_t*>(&out[0]);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(in);
    uint8_t* vector = reinterpret_cast<uint8_t*>(&iv[0]);
    if (key.size() == AES128_KEY_SIZE) {
        aes128_ctx ctx;
        if (encrypt) {
            aes128_set_encrypt_key(&ctx, bytesOf(key));
            cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), AES_BLOCK_SIZE, vector,
                        size, dst, src);
        } else {
            aes128_set_decrypt_key(&ctx, bytesOf(key));
            cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt), AES_BLOCK_SIZE, vector,
                        size, dst, src);
        }
    } else {
        aes256_ctx ctx;
        aes256_set_decrypt_key(&ctx, bytesOf(key));
        cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes256_decrypt), AES_BLOCK_SIZE, vector, size,
                    dst, src);
    }
    return out;
}

std::string littleEndian(uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The hash of revision 6: rounds of AES-128 and SHA-2 until the data says
// stop, at least 64. The user password is empty and so is the user data.
std::string hardenedHash(const std::string& salt) {
    std::string k = sha256(salt);
    for (int round = 0;; ++round) {
        std::string k1;
        k1.reserve(64 * k.size());
        for (int i = 0; i < 64; ++i)
            k1 += k;
        const std::string e = aesCbc(true, k.substr(0, 16), k.substr(16, 16), k1.data(), k1.size());
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i)
            sum += static_cast<unsigned char>(e[i]);
        switch (sum % 3) {
        case 0: k = sha256(e); break;
        case 1: k = sha384(e); break;
        default: k = sha512(e); break;
        }
        if (round >= 63 && static_cast<unsigned char>(e.back()) <= round - 31)
            break;
    }
    return k.substr(0, 32);
}

std::string stringEntry(PDFDictionary& dictionary, const char* key) {
    return dictionary.getValAsString(key, std::string());
}

PDFDecryption::Cipher cipherOf(const std::string& method) {
    if (method == "V2")
        return PDFDecryption::Cipher::RC4;
    if (method == "AESV2" || method == "AESV3")
        return PDFDecryption::Cipher::AES;
    return PDFDecryption::Cipher::None;
}

// The method of the crypt filter named by key (StmF or StrF); Identity, the
// default, leaves data as it is. False for a filter the file does not define
// or a method not known here.
bool cryptFilter(PDFDictionary& encrypt, const char* key, PDFDecryption::Cipher& cipher) {
    const std::string name = encrypt.getValAsString(key, "Identity");
    cipher = PDFDecryption::Cipher::None;
    if (name == "Identity")
        return true;
    PDFDictionary* filters = encrypt.getObjAsDictionary("CF");
    PDFDictionary* filter = filters ? filters->getObjAsDictionary(name) : nullptr;
    if (!filter)
        return false;
    const std::string method = filter->getValAsString("CFM", "None");
    cipher = cipherOf(method);
    return cipher != PDFDecryption::Cipher::None || method == "None";
}

// The length in bytes of the file key of revisions 2 to 4, or 0 when the
// Length entry makes no sense: 40 to 128 bits in steps of 8 (revision 2
// knows 40 bits only). Keys of crypt filters are 128 bits unless the file
// says otherwise.
int rc4KeyLength(PDFDictionary& encrypt, int revision) {
    if (revision == 2)
        return 5;
    const int bits = encrypt.getValAsInteger("Length", revision == 4 ? 128 : 40);
    if (bits < 40 || bits > 128 || bits % 8 != 0)
        return 0;
    return bits / 8;
}

// The file key of revisions 2 to 4 for the empty user password, or empty
// when the U entry shows that the user password is another, or when the O
// and U entries are shorter than their 32 bytes.
std::string rc4Key(PDFDictionary& encrypt, int revision, int length, const std::string& first_id,
                   bool encrypt_metadata) {
    const std::string owner = stringEntry(encrypt, "O");
    const std::string user = stringEntry(encrypt, "U");
    if (length < 5 || length > 16 || owner.size() < 32 || user.size() < 32)
        return std::string();
    const uint32_t permissions = static_cast<uint32_t>(encrypt.getValAsInteger("P", 0));
    std::string hashed = kPad + owner.substr(0, 32) + littleEndian(permissions, 4) + first_id;
    if (revision >= 4 && !encrypt_metadata)
        hashed += std::string(4, '\xFF');
    std::string key = md5(hashed).substr(0, length);
    if (revision >= 3)
        for (int i = 0; i < 50; ++i)
            key = md5(key).substr(0, length);
    if (revision == 2)
        return rc4(key, kPad) == user.substr(0, 32) ? key : std::string();
    std::string check = rc4(key, md5(kPad + first_id));
    for (int i = 1; i <= 19; ++i) {
        std::string round = key;
        for (char& c : round)
            c = static_cast<char>(c ^ i);
        check = rc4(round, check);
    }
    return check == user.substr(0, 16) ? key : std::string();
}

// The file key of revisions 5 and 6, or empty as above.
std::string aes256Key(PDFDictionary& encrypt, int revision) {
    const std::string user = stringEntry(encrypt, "U");
    const std::string sealedKey = stringEntry(encrypt, "UE");
    if (user.size() < 48 || sealedKey.size() < 32)
        return std::string();
    const auto hash = [revision](const std::string& salt) {
        return revision == 5 ? sha256(salt) : hardenedHash(salt);
    };
    if (hash(user.substr(32, 8)) != user.substr(0, 32))
        return std::string();
    std::string key = aesCbc(false, hash(user.substr(40, 8)), std::string(16, '\0'), sealedKey.data(), 32);
    return key.size() == AES256_KEY_SIZE ? key : std::string();
}

}  // namespace

std::unique_ptr<PDFDecryption> PDFDecryption::open(PDFDictionary& encrypt, const std::string& first_id) {
    if (encrypt.getValAsString("Filter", std::string()) != "Standard")
        return nullptr;
    const int version = encrypt.getValAsInteger("V", 0);
    const int revision = encrypt.getValAsInteger("R", 0);
    std::unique_ptr<PDFDecryption> handler(new PDFDecryption());
    PDFBoolean* metadata = dynamic_cast<PDFBoolean*>(encrypt.getObj("EncryptMetadata"));
    handler->encryptMetadata = !metadata || metadata->value;
    if (version == 1 || version == 2) {
        handler->strings = handler->streams = Cipher::RC4;
    } else if (version == 4 || version == 5) {
        if (!cryptFilter(encrypt, "StrF", handler->strings) || !cryptFilter(encrypt, "StmF", handler->streams))
            return nullptr;
    } else {
        return nullptr;
    }
    if (revision >= 2 && revision <= 4 && version <= 4) {
        const int length = rc4KeyLength(encrypt, revision);
        // AES-128 takes the file key as it is, 16 bytes with its 5 of
        // object number and generation cut off by the hash.
        const bool aes = handler->strings == Cipher::AES || handler->streams == Cipher::AES;
        if (aes && length != AES128_KEY_SIZE)
            return nullptr;
        handler->fileKey = rc4Key(encrypt, revision, length, first_id, handler->encryptMetadata);
    } else if ((revision == 5 || revision == 6) && version == 5) {
        handler->fileKey = aes256Key(encrypt, revision);
        handler->keyPerObject = false;
    }
    if (handler->fileKey.empty())
        return nullptr;
    return handler;
}

void PDFDecryption::decrypt(Cipher cipher, const char* in, size_t size, std::string& out, uint32_t number,
                            int32_t generation) const {
    std::string key = fileKey;
    if (keyPerObject) {
        key += littleEndian(number, 3) + littleEndian(static_cast<uint32_t>(generation), 2);
        if (cipher == Cipher::AES)
            key += "sAlT";
        key = md5(key).substr(0, std::min<size_t>(fileKey.size() + 5, 16));
    }
    if (cipher == Cipher::RC4) {
        out = rc4(key, std::string(in, size));
        return;
    }
    // The first block is the initialization vector; a cut-off last block
    // is dropped, and so is a padding that does not fit.
    if (size < 2 * AES_BLOCK_SIZE) {
        out.clear();
        return;
    }
    const size_t blocks = (size - AES_BLOCK_SIZE) / AES_BLOCK_SIZE * AES_BLOCK_SIZE;
    out = aesCbc(false, key, std::string(in, AES_BLOCK_SIZE), in + AES_BLOCK_SIZE, blocks);
    if (out.empty())
        return;
    // PKCS#7: pad bytes, each the pad's length.
    const unsigned pad = static_cast<unsigned char>(out.back());
    if (pad >= 1 && pad <= AES_BLOCK_SIZE && pad <= out.size() &&
        std::all_of(out.end() - pad, out.end(), [pad](char c) { return static_cast<unsigned char>(c) == pad; }))
        out.resize(out.size() - pad);
}

void PDFDecryption::decryptObject(PDFObject* value, uint32_t number, int32_t generation) const {
    // References stay as they are: their targets are objects of their own.
    if (auto* string = dynamic_cast<PDFString*>(value)) {
        string->decodeHex();
        decryptString(string->bytes, number, generation);
    } else if (auto* array = dynamic_cast<PDFArray*>(value)) {
        for (PDFObjectPtr& element : array->elements)
            decryptObject(element.get(), number, generation);
    } else if (auto* dictionary = dynamic_cast<PDFDictionary*>(value)) {
        for (auto& entry : dictionary->entries)
            decryptObject(entry.second.get(), number, generation);
    } else if (auto* stream = dynamic_cast<PDFStream*>(value)) {
        decryptObject(stream->dictionary.get(), number, generation);
        // Cross-reference streams are always in the clear; so is the XMP
        // packet where the file says so, for programs that cannot decrypt.
        auto* type = dynamic_cast<PDFName*>(stream->dictionary->getObj("Type"));
        const std::string kind = type ? type->text : std::string();
        if (kind == "XRef" || (kind == "Metadata" && !encryptMetadata))
            return;
        stream->encrypted = true;
        stream->objectNumber = number;
        stream->generation = generation;
    }
}

void PDFDecryption::decryptString(std::string& bytes, uint32_t number, int32_t generation) const {
    if (strings == Cipher::None)
        return;
    std::string out;
    decrypt(strings, bytes.data(), bytes.size(), out, number, generation);
    bytes.swap(out);
}

void PDFDecryption::decryptStream(std::vector<char>& bytes, uint32_t number, int32_t generation) const {
    if (streams == Cipher::None)
        return;
    std::string out;
    decrypt(streams, bytes.data(), bytes.size(), out, number, generation);
    bytes.assign(out.begin(), out.end());
}

}  // namespace pdf
}  // namespace brisel
