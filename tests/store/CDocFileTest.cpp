#include "store/CDocFile.h"
#include "extraction/DataStream.h"
#include "support/Limits.h"
#include "tests/store/ExtractFileTextStub.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <chrono>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

namespace {

class CDocFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        extractstub::behaviour = nullptr;
        extractstub::calls = 0;
    }
    void TearDown() override { extractstub::behaviour = nullptr; }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    brtest::TempDir tmp;
    QString folder = QString::fromStdString(tmp.path());
};

QByteArray utf16(const QString& s, bool bigEndian)
{
    QByteArray out;
    for (QChar c : s) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

}  // namespace

TEST_F(CDocFileTest, KeyIsXxh64OfTheUtf8PathWithTheTopBitCleared)
{
    EXPECT_EQ(pathCrc("", 0), qint64(0x6F46DB3751D8E999LL));
    EXPECT_EQ(pathCrc("abc", 3), qint64(0x44BC2CF5AD770999LL));
    int topBitSeen = 0;
    for (int i = 0; i < 64; ++i) {
        const std::string p = "/data/file" + std::to_string(i);
        const qint64 key = pathCrc(p.data(), p.size());
        EXPECT_GE(key, 0);
        EXPECT_EQ(quint64(key), XXH64(p.data(), p.size(), 0) & 0x7FFFFFFFFFFFFFFFull);
        topBitSeen += (XXH64(p.data(), p.size(), 0) >> 63) != 0;
    }
    EXPECT_GT(topBitSeen, 0);
    const CDocFile doc(QStringLiteral("/d/\u00e9.txt"), "txt", 7);
    const QByteArray u = QStringLiteral("/d/\u00e9.txt").toUtf8();
    EXPECT_EQ(doc.crc(), pathCrc(u.constData(), std::size_t(u.size())));
}

TEST_F(CDocFileTest, ParsePlainTextFiles)
{
    const QString crlf = QStringLiteral("Hi\r\n there");
    struct Row {
        const char* name;
        QByteArray bytes;
        bool ok;
        QString text;
    } rows[] = {
        {"three characters", "abc", false, QString()},
        {"four characters", "abcd", true, "abcd"},
        {"CRLF between words folds to a blank", "word\r\nnext", true, "word next"},
        {"a lone line feed stays", "word\nnext", true, "word\nnext"},
        {"UTF-16 LE without mark", utf16(crlf, false), true, "Hi there"},
        {"UTF-16 BE without mark", utf16(crlf, true), true, "Hi there"},
        {"UTF-16 BE without mark or line ends", utf16("Hello world", true), true, "Hello world"},
        {"UTF-16 LE with mark", "\xFF\xFE" + utf16("Hello", false), true, "Hello"},
        {"UTF-16 BE with mark", "\xFE\xFF" + utf16("Hello", true), true, "Hello"},
        {"UTF-8 with mark", "\xEF\xBB\xBFh\xC3\xA9llo", true, QStringLiteral("h\u00e9llo")},
        {"7-bit head, UTF-8 later, locale codec", QByteArray(600, 'a') + "\xC3\xA9",
         true, QString(600, 'a') + QChar(0xE9)},
        {"control character early", "ab\x01" "cdefgh", false, QString()},
        {"empty", "", false, ""},
    };
    int n = 0;
    for (const Row& r : rows) {
        CDocFile doc(write(QStringLiteral("t%1.txt").arg(++n), r.bytes), "txt", 0);
        EXPECT_EQ(doc.parse(), r.ok) << r.name;
        if (r.ok || !r.text.isNull()) {
            EXPECT_EQ(doc.text(), r.text) << r.name;
        }
    }
    EXPECT_EQ(extractstub::calls, 0);
}

TEST_F(CDocFileTest, OfficeFilesUseTheExtractorWithPlainTextFallbackForDocDocxRtf)
{
    const QByteArray readable = "plain readable words";
    struct Row {
        const char* ext;
        const char* extracted;  // null: the extractor throws
        bool ok;
        QString text;
    } rows[] = {
        {"pdf", "  Hello   world  ", true, " Hello world "},
        {"pdf", "abc", false, "abc"},
        {"doc", "", true, "plain readable words"},
        {"docx", "", true, "plain readable words"},
        {"rtf", "", true, "plain readable words"},
        {"pdf", "", false, ""},
        {"xlsx", "", false, ""},
        {"pdf", nullptr, false, ""},
        {"doc", nullptr, true, "plain readable words"},
    };
    int n = 0;
    for (const Row& r : rows) {
        const char* extracted = r.extracted;
        extractstub::behaviour = [extracted](const std::string&, std::string& text) {
            if (!extracted)
                throw std::runtime_error("reader failed");
            text = extracted;
            return 0;
        };
        CDocFile doc(write(QStringLiteral("f%1.%2").arg(++n).arg(r.ext), readable), r.ext, 0);
        EXPECT_TRUE(doc.isDocType()) << r.ext;
        EXPECT_EQ(doc.parse(), r.ok) << r.ext << " " << (r.extracted ? r.extracted : "<throws>");
        EXPECT_EQ(doc.text(), r.text) << r.ext;
    }
    EXPECT_EQ(extractstub::calls, n);

    // The fallback needs printable text.
    extractstub::behaviour = nullptr;
    CDocFile binary(write("bin.doc", QByteArray("\x01\x02\x03\x04\x05\x06garbage", 13)), "doc", 0);
    EXPECT_FALSE(binary.parse());
}

TEST_F(CDocFileTest, PipesLinksAndFoldersAreRefusedAtOnce)
{
    const QString target = write("secret.txt", "root only words");
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/p.txt").constData(), 0644), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/p.pdf").constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(target, folder + "/l.txt"));
    ASSERT_TRUE(QFile::link(target, folder + "/l.doc"));
    for (const char* name : {"p.txt", "p.pdf", "l.txt", "l.doc", "missing.txt", "."}) {
        const QString ext = QString::fromLatin1(name).section('.', -1);
        CDocFile doc(folder + "/" + name, ext, 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(doc.parse()) << name;
        EXPECT_TRUE(doc.text().isEmpty()) << name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << name;
        CDocFile probe(folder + "/" + name, ext, 0);
        EXPECT_FALSE(probe.isPlainTextFile()) << name;
    }
    EXPECT_EQ(extractstub::calls, 0);
}

// The file passes the check, then is swapped for a link to a readable file
// before the readers open it again by name (as they do, through fopenUtf8):
// the link's target gives the index no text, by the extractor nor by the
// plain-text fallback.
TEST_F(CDocFileTest, ADocumentSwappedForALinkAfterItsCheckIsNotReadThroughIt)
{
    const QString target = write("secret.txt", "root only words");
    for (const char* ext : {"pdf", "docx", "doc", "rtf"}) {
        const QString path = write(QStringLiteral("swapped.%1").arg(ext), "the document's own words");
        extractstub::behaviour = [target](const std::string& name, std::string& text) {
            const QByteArray encoded = QFile::encodeName(target);
            if (::unlink(name.c_str()) != 0 || ::symlink(encoded.constData(), name.c_str()) != 0)
                return 1;
            std::FILE* file = brisel::fopenUtf8(name.c_str(), "rb");
            if (!file)
                return 1;
            char buffer[256];
            const size_t n = std::fread(buffer, 1, sizeof buffer, file);
            std::fclose(file);
            text.assign(buffer, n);
            return 0;
        };
        CDocFile doc(path, ext, 0);
        EXPECT_FALSE(doc.parse()) << ext;
        EXPECT_FALSE(doc.text().contains("root only")) << ext << ": " << doc.text().toStdString();
        EXPECT_TRUE(QFileInfo(path).isSymLink()) << ext << ": the swap happened";
    }
}

TEST_F(CDocFileTest, PlainTextIsReadUpToTheLimit)
{
    // A sparse file of NULs (printable by the rule) just past the limit.
    const QString path = folder + "/big.txt";
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(brisel::limits::kMaxPlainTextBytes + 4096)), 0);
    ::close(fd);
    CDocFile doc(path, "txt", 0);
    ASSERT_TRUE(doc.parse());
    EXPECT_EQ(quint64(doc.text().size()), brisel::limits::kMaxPlainTextBytes);
}

TEST_F(CDocFileTest, PrintabilityRule)
{
    const QString five = QStringLiteral("abcdefgh");
    struct Row {
        const char* name;
        QString text;
        bool ok;
    } rows[] = {
        {"control among the last four", QStringLiteral("abcd\x01"), true},
        {"control at length minus four", five.left(4) + QChar(1) + five.mid(4, 3), true},
        {"control five from the end", five.left(3) + QChar(1) + five.mid(3, 4), false},
        {"control early", QStringLiteral("a\x01" "bcdef"), false},
        {"all NUL", QString(10, QChar(0)), true},
        {"too short", QStringLiteral("abc"), false},
        {"allowed controls", QStringLiteral("a\tb\nc\vd\re\ff") + QChar(0x7F), true},
        {"C1 control", QStringLiteral("ab") + QChar(0x85) + QStringLiteral("cdefgh"), false},
        {"above U+00FF always acceptable", QStringLiteral("ab") + QChar(0x200B) + QChar(0xE000) + "cdefgh", true},
        {"soft hyphen follows QChar::isPrint", QStringLiteral("ab") + QChar(0xAD) + "cdefgh",
         QChar(0xAD).isPrint()},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CDocFile::isPrintable(r.text), r.ok) << r.name;
}

TEST_F(CDocFileTest, AccessorsAndOfficeSet)
{
    CDocFile doc(folder + "/a.txt", "txt", 1234567890123LL);
    EXPECT_EQ(doc.time(), 1234567890123LL);
    EXPECT_EQ(doc.ext(), "txt");
    doc.text() = QString(7, 'x');
    EXPECT_EQ(doc.estimatedSize(), 10);
    write("a.txt", "1234");
    EXPECT_EQ(doc.fileInfo().size(), 4);
    write("a.txt", "123456");
    EXPECT_EQ(doc.fileInfo().filePath(), folder + "/a.txt");
    for (const char* e : {"rtf", "pdf", "odt", "ods", "odp", "odg", "docx", "xlsx", "pptx", "ppsx",
                          "xls", "xlsb", "doc", "ppt", "pps", "fodp", "fodt", "fods", "fodg"})
        EXPECT_TRUE(CDocFile("/x", e, 0).isDocType()) << e;
    for (const char* e : {"PDF", "txt", "eml", "html", ""})
        EXPECT_FALSE(CDocFile("/x", e, 0).isDocType()) << e;
}
