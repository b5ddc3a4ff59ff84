// Encrypted documents as another program writes them: qpdf encrypts small
// documents built here with every method of the standard security handler,
// and the text and the document information must come out as they do from
// the document in the clear.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include "extraction/DocumentMetadata.h"
#include "pdf/PDFParser.h"
#include "tests/pdf/Extraction.h"
#include "tests/pdf/PdfBuilder.h"

namespace brisel {
namespace {

using test::PdfBuilder;
using test::streamObject;

// A page whose text stands in a literal and a hexadecimal string ("World"),
// an information dictionary with a string, and an XMP packet: strings of
// objects in the file, in object streams and in content streams.
std::string plainDocument(bool object_streams) {
    PdfBuilder b;
    b.add(1, "<</Type/Catalog/Pages 2 0 R/Metadata 7 0 R>>");
    b.add(2, "<</Type/Pages/Kids[3 0 R]/Count 1/Resources<</Font<</F1 5 0 R>>>>>>");
    b.add(3, "<</Type/Page/Parent 2 0 R/Contents 4 0 R>>");
    b.add(4, streamObject("", "BT /F1 12 Tf 72 700 Td (Hello secret) Tj 0 -20 Td <576F726C64> Tj ET"));
    const std::string font = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>";
    const std::string info = "<</Author(Ann Smith)/CreationDate(D:20100203101500)>>";
    if (object_streams) {
        b.addCompressed(5, font);
        b.addCompressed(6, info);
    } else {
        b.add(5, font);
        b.add(6, info);
    }
    b.add(7, streamObject("/Type/Metadata/Subtype/XML", "<x:xmpmeta><rdf:RDF/></x:xmpmeta>"));
    b.trailerExtra = "/Info 6 0 R";
    return b.build(object_streams);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Method {
    const char* name;
    QStringList encryption;  // for qpdf --encrypt, after the two passwords
    QStringList output = {};  // how qpdf writes the file
};

// The document encrypted by qpdf with this method and user password, or
// empty (with the reason in failure) when qpdf refuses.
std::string encrypted(const std::string& plain, const Method& method, const QString& user, std::string& failure) {
    QTemporaryDir folder;
    const QString in = folder.filePath("in.pdf"), out = folder.filePath("out.pdf");
    std::ofstream(in.toStdString(), std::ios::binary) << plain;
    const QStringList arguments = QStringList{"--allow-weak-crypto"} + method.output +
                                  QStringList{in, out, "--encrypt", user, "owner"} + method.encryption +
                                  QStringList{"--"};
    QProcess qpdf;
    qpdf.start("qpdf", arguments);
    if (!qpdf.waitForFinished(120000) || qpdf.exitStatus() != QProcess::NormalExit || qpdf.exitCode() != 0) {
        failure = "qpdf " + arguments.join(' ').toStdString() + ": " + qpdf.readAllStandardError().toStdString();
        qpdf.kill();
        qpdf.waitForFinished(-1);
        return std::string();
    }
    return readFile(out.toStdString());
}

const std::vector<Method>& methods() {
    static const std::vector<Method> list = {
        {"RC4 40-bit, revision 2", {"40"}},
        {"RC4 128-bit, revision 3", {"128", "--use-aes=n"}},
        {"RC4 128-bit crypt filters, revision 4", {"128", "--use-aes=n", "--force-V4"}},
        {"AES-128, revision 4", {"128", "--use-aes=y"}},
        {"AES-128, metadata in the clear", {"128", "--use-aes=y", "--cleartext-metadata"}},
        {"AES-256, revision 6", {"256"}},
        {"AES-256, revision 5", {"256", "--force-R5"}},
        {"AES-256, streams not compressed", {"256"}, {"--compress-streams=n"}},
        {"RC4 128-bit, streams not compressed", {"128", "--use-aes=n"}, {"--compress-streams=n"}},
    };
    return list;
}

bool haveQpdf() { return !QStandardPaths::findExecutable("qpdf").isEmpty(); }

TEST(PDFDecryption, EmptyUserPasswordGivesTheTextOfTheDocumentInTheClear) {
    if (!haveQpdf())
        GTEST_SKIP() << "qpdf is not installed (scripts/setup installs it)";
    for (bool objectStreams : {false, true}) {
        const std::string plain = plainDocument(objectStreams);
        const test::Extraction expected = test::extractPdf(plain);
        ASSERT_EQ("Hello secret\nWorld\n\n", expected.text) << expected.log;
        for (const Method& method : methods()) {
            SCOPED_TRACE(std::string(method.name) + (objectStreams ? ", object streams" : ""));
            std::string failure;
            const std::string pdf = encrypted(plain, method, "", failure);
            ASSERT_FALSE(pdf.empty()) << failure;
            ASSERT_NE(std::string::npos, pdf.find("/Encrypt"));
            ASSERT_EQ(std::string::npos, pdf.find("Ann Smith"));
            const test::Extraction got = test::extractPdf(pdf);
            EXPECT_FALSE(got.error) << got.log;
            EXPECT_EQ(expected.text, got.text);
            EXPECT_EQ("", got.log);

            PDFParser parser(pdf.data(), pdf.size());
            std::ostringstream log;
            parser.setLogOutput(&log);
            const DocumentMetadata metadata = parser.getMetadata();
            EXPECT_FALSE(parser.hasError()) << log.str();
            EXPECT_STREQ("Ann Smith", metadata.author());
        }
    }
}

TEST(PDFDecryption, RealUserPasswordKeepsTheDocumentClosed) {
    if (!haveQpdf())
        GTEST_SKIP() << "qpdf is not installed (scripts/setup installs it)";
    const std::string plain = plainDocument(false);
    for (const Method& method : methods()) {
        SCOPED_TRACE(method.name);
        std::string failure;
        const std::string pdf = encrypted(plain, method, "user", failure);
        ASSERT_FALSE(pdf.empty()) << failure;
        const test::Extraction got = test::extractPdf(pdf);
        EXPECT_TRUE(got.error);
        EXPECT_EQ("", got.text);
        EXPECT_EQ("PDF file is encrypted.\n", got.log);
    }
}

TEST(PDFDecryption, HandlersThatCannotBeOpenedKeepTheDocumentClosed) {
    // Each stands in the trailer of a document in the clear, whose strings
    // would decrypt to rubbish: nothing may be read.
    const std::string zeros48(96, '0'), zeros32(64, '0');
    const std::string aes256 = "<</Filter/Standard/V 5/R 6/O<" + zeros48 + ">/U<" + zeros48 + ">/UE<" + zeros32 +
                               ">/OE<" + zeros32 + ">/CF<</StdCF<</CFM/AESV3>>>>/StmF/StdCF/StrF/StdCF/P -4>>";
    const std::string handlers[] = {
        aes256,
        "<</Filter/FooSecurity/V 2/R 3/Length 128/O<00>/U<00>/P -4>>",
        "<</Filter/Standard/V 3/R 3/O<00>/U<00>/P -4>>",
        "<</Filter/Standard/V 4/R 4/StmF/StdCF/StrF/StdCF/O<00>/U<00>/P -4>>",
        "<</Filter/Standard/V 4/R 4/CF<</StdCF<</CFM/Foo>>>>/StmF/StdCF/StrF/StdCF/O<00>/U<00>/P -4>>",
        "<</Filter/Standard/V 2/R 3/Length 4096/O(0123456789abcdef0123456789abcdef)"
        "/U(0123456789abcdef0123456789abcdef)/P -4>>",
        "<</Filter/Standard/V 5/R 6/O<00>/U<0011>/UE<22>/P -4>>",
        "<</Filter/Standard/V 5/R 7/O<00>/U<00>/P -4>>",
        "<</Filter/Standard/V 2/R 3/Length 44/O(0123456789abcdef0123456789abcdef)"
        "/U(0123456789abcdef0123456789abcdef)/P -4>>",
        "<</Filter/Standard/V 2/R 3/Length -8/O(0123456789abcdef0123456789abcdef)"
        "/U(0123456789abcdef0123456789abcdef)/P -4>>",
        "<</Filter/Standard/V 2/R 3/Length 128/O<0011>/U(0123456789abcdef0123456789abcdef)/P -4>>",
        "<</Filter/Standard/V 2/R 2/O(0123456789abcdef0123456789abcdef)/U(0123456789abcdef)/P -4>>",
    };
    for (const std::string& handler : handlers) {
        PdfBuilder b = PdfBuilder::simple({"BT /F1 12 Tf 72 700 Td (Hello) Tj ET"});
        b.trailerExtra = "/Encrypt " + handler + "/ID[<0102><0102>]";
        const test::Extraction got = test::extractPdf(b.build(false));
        EXPECT_TRUE(got.error) << handler;
        EXPECT_EQ("", got.text) << handler;
        EXPECT_EQ("PDF file is encrypted.\n", got.log) << handler;
    }
}

std::string md5Of(const std::string& data) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
    std::string digest(MD5_DIGEST_SIZE, '\0');
    md5_digest(&ctx, MD5_DIGEST_SIZE, reinterpret_cast<uint8_t*>(&digest[0]));
    return digest;
}

std::string rc4Of(const std::string& key, const std::string& data) {
    arcfour_ctx ctx;
    arcfour_set_key(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    std::string out(data.size(), '\0');
    arcfour_crypt(&ctx, data.size(), reinterpret_cast<uint8_t*>(&out[0]), reinterpret_cast<const uint8_t*>(data.data()));
    return out;
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes)
        hex += std::string{digits[c >> 4], digits[c & 15]};
    return hex;
}

// An Encrypt dictionary of revision 4 whose U entry is right for the empty
// user password with a file key of the given bits, its crypt filter of the
// given method: the handler would open it, and the file key would be used as
// the Length says.
std::string revision4Handler(int bits, const char* method) {
    const std::string pad("\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
                          "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A", 32);
    const std::string owner(32, 'o'), id("\x01\x02", 2);
    const std::string permissions("\xFC\xFF\xFF\xFF", 4);  // -4
    const size_t length = static_cast<size_t>(bits / 8);
    std::string key = md5Of(pad + owner + permissions + id).substr(0, length);
    for (int i = 0; i < 50; ++i)
        key = md5Of(key).substr(0, length);
    std::string check = rc4Of(key, md5Of(pad + id));
    for (int i = 1; i <= 19; ++i) {
        std::string round = key;
        for (char& c : round)
            c = static_cast<char>(c ^ i);
        check = rc4Of(round, check);
    }
    const std::string user = check + std::string(16, 'u');
    return "<</Filter/Standard/V 4/R 4/Length " + std::to_string(bits) + "/CF<</StdCF<</CFM/" + method +
           "/Length " + std::to_string(bits) + ">>>>/StmF/StdCF/StrF/StdCF/O<" + hexOf(owner) + ">/U<" +
           hexOf(user) + ">/P -4>>";
}

TEST(PDFDecryption, KeyLengthsThatDoNotFitTheCipherKeepTheDocumentClosed) {
    // RC4 takes keys of 40 to 128 bits; AES-128 only keys of 128. An AES
    // file saying fewer bits would give a key the cipher reads past.
    const struct {
        int bits;
        const char* method;
        bool opens;
    } cases[] = {
        {40, "AESV2", false}, {64, "AESV2", false}, {80, "AESV2", false}, {120, "AESV2", false},
        {40, "V2", true},     {128, "V2", true},
    };
    for (const auto& c : cases) {
        PdfBuilder b = PdfBuilder::simple({"BT /F1 12 Tf 72 700 Td (Hello) Tj ET"});
        b.trailerExtra = "/Encrypt " + revision4Handler(c.bits, c.method) + "/ID[<0102><0102>]";
        const test::Extraction got = test::extractPdf(b.build(false));
        const std::string name = std::string(c.method) + " " + std::to_string(c.bits);
        if (c.opens) {
            // The content is no RC4 of anything: what it gives is rubbish,
            // but the handler opened.
            EXPECT_EQ(std::string::npos, got.log.find("PDF file is encrypted.")) << name;
        } else {
            EXPECT_TRUE(got.error) << name;
            EXPECT_EQ("", got.text) << name;
            EXPECT_EQ("PDF file is encrypted.\n", got.log) << name;
        }
    }
}

}  // namespace
}  // namespace brisel
