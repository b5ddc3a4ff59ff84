// The standard security handler of PDF, opened with the empty user
// password. Publishers restrict printing or copying this way, and every
// viewer opens such files without asking; a file that needs a real password
// stays closed. RC4 (40 to 128 bit keys, revisions 2 to 4), AES-128
// (revision 4) and AES-256 (revisions 5 and 6).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brisel {
namespace pdf {

class PDFDictionary;
class PDFObject;

class PDFDecryption {
public:
    // The handler for the Encrypt dictionary and the first element of the
    // trailer's ID, or null when the file names another handler, a method
    // this one does not know, or needs a password other than the empty one.
    static std::unique_ptr<PDFDecryption> open(PDFDictionary& encrypt, const std::string& first_id);

    // The strings of an object just read from the file as object number,
    // generation, in place; its stream, if it is one, is marked for
    // decryption when its data loads.
    void decryptObject(PDFObject* value, uint32_t number, int32_t generation) const;
    // Strings and stream data of object number, generation, in place.
    void decryptString(std::string& bytes, uint32_t number, int32_t generation) const;
    void decryptStream(std::vector<char>& bytes, uint32_t number, int32_t generation) const;

    enum class Cipher { None, RC4, AES };

private:
    PDFDecryption() = default;
    void decrypt(Cipher cipher, const char* in, size_t size, std::string& out, uint32_t number,
                 int32_t generation) const;

    std::string fileKey;
    Cipher strings = Cipher::None;
    Cipher streams = Cipher::None;
    bool encryptMetadata = true;
    // Revision 5 and up use the file key for every object as it is.
    bool keyPerObject = true;
};

}  // namespace pdf
}  // namespace brisel
