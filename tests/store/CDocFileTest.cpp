#include "store/CDocFile.h"
#include "extraction/CharsetConverter.h"
#include "extraction/DataStream.h"
#include "extraction/TXTParser.h"
#include "support/Limits.h"
#include "tests/store/ExtractFileTextStub.h"
#include "tests/support/PlainTextSamples.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// White space folded as a regular expression folds it: every run of two or
// more "\s" one blank (by their Unicode properties, as QChar tells white
// space, when options ask for them), then every NUL a blank.
QString foldedAsRegex(QString text, QRegularExpression::PatternOptions options = {})
{
    text.replace(QRegularExpression(QStringLiteral("\\s{2,}"), options), QStringLiteral(" "));
    text.replace(QChar(0), QLatin1Char(' '));
    return text;
}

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
    // Digests taken once from xxHash's reference implementation (XXH64,
    // seed 0): "" and "abc" are its published vectors; the others are
    // paths whose digest has the top bit set, or not, and one whose name
    // is not ASCII, so that another hash, seed, mask or encoding of the
    // path gives another key.
    const struct {
        const char* path;  // UTF-8
        qint64 key;
    } rows[] = {
        {"", qint64(0x6F46DB3751D8E999LL)},                                 // digest EF46...
        {"abc", qint64(0x44BC2CF5AD770999LL)},                              // top bit clear
        {"/data/file0", qint64(0x1C5ABAA34BFECB77LL)},                      // digest 9C5A...
        {"/data/file4", qint64(0x4351004791F0F11ALL)},                      // top bit clear
        {"/home/ana/Documents/report.docx", qint64(0x290EDE67284C7FECLL)},  // digest A90E...
        {"/d/\xc3\xa9.txt", qint64(0x0320D969AD2DD9FDLL)},                 // "/d/\u00e9.txt", digest 8320...
    };
    for (const auto& row : rows) {
        EXPECT_EQ(pathCrc(row.path, std::strlen(row.path)), row.key) << row.path;
        const CDocFile doc(QString::fromUtf8(row.path), "txt", 7);
        EXPECT_EQ(doc.crc(), row.key) << row.path;
    }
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
        // A few control characters in a text: kept as text, each a blank.
        {"control characters among words",
         "first line\x01second line\x1b[0m and more words to read here, so that the text is long enough: "
         "one such character in fifty",
         true, "first line second line [0m and more words to read here, so that the text is long enough: "
               "one such character in fifty"},
        {"controls beside blanks fold",
         "words \x02\x03 more words of text, long enough to pass the test of printable characters (one in fifty at most)",
         true, "words more words of text, long enough to pass the test of printable characters (one in fifty at most)"},
        {"binary data", QByteArray("\x01\x02\x03\x04text\x05\x06\x07\x08").repeated(20), false, QString()},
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
        // A pipe opened for reading would wait for a writer for ever; an
        // honest refusal ends far within a minute on any machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1)) << name;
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

// What a document keeps when its reading met a limit of its budget: the
// text up to there, cut to the text limit on a character's boundary; none
// of its bytes read as plain text instead (a docx here); and nothing at all
// after a stop, which is no limit of the document.
TEST_F(CDocFileTest, ADocumentOverItsBudgetKeepsItsTextUpToTheLimitAndAStoppedOneKeepsNone)
{
    using Limit = brisel::DocumentBudget::Limit;
    const uint64_t textLimit = brisel::limits::kMaxDocumentTextBytes;
    // Two-byte characters across the limit: the cut may not split one.
    std::string overLimit = "beginning " + std::string(textLimit - 11, 'a');
    for (int i = 0; i < 512; ++i)
        overLimit += "\xC3\xA9";
    const struct Row {
        const char* name;
        std::function<void(std::string&)> read;  // as a reader meeting the limit would
        bool ok;
        Limit limit;
        uint64_t bytes;  // UTF-8 bytes kept
    } rows[] = {
        {"text past the limit", [&](std::string& t) { t = overLimit; }, true, Limit::kText, textLimit - 1},
        {"inflate limit, some text",
         [](std::string& t) {
             t = "the words read first";
             brisel::DocumentBudget::current()->chargeInflated(1ull << 40, 1024);
         },
         true, Limit::kInflated, 20},
        {"inflate limit, no text",
         [](std::string&) { brisel::DocumentBudget::current()->chargeInflated(1ull << 40, 1024); }, false,
         Limit::kInflated, 0},
        {"stopped",
         [](std::string& t) {
             while (brisel::DocumentBudget::currentMayWalk())
                 t += "more ";
         },
         false, Limit::kStopped, 0},
    };
    const std::atomic<bool> stop{true};
    for (const Row& r : rows) {
        extractstub::behaviour = [&r](const std::string&, std::string& text) {
            r.read(text);
            return 0;
        };
        CDocFile doc(write("budget.docx", "plain readable words"), "docx", 0);
        const bool stopped = r.limit == Limit::kStopped;
        EXPECT_EQ(doc.parse(stopped ? &stop : nullptr), r.ok) << r.name;
        EXPECT_EQ(doc.budgetLimit(), r.limit) << r.name;
        EXPECT_EQ(uint64_t(doc.text().toUtf8().size()), r.bytes) << r.name;
        if (r.bytes > 0) {
            EXPECT_TRUE(doc.text().startsWith(r.limit == Limit::kText ? "beginning " : "the words")) << r.name;
        }
    }
}

// A plain-text file keeps what fits the document text budget, counted in
// the UTF-8 the writer stores, and says when it was cut.
TEST_F(CDocFileTest, PlainTextKeepsWhatFitsTheTextBudget)
{
    using Limit = brisel::DocumentBudget::Limit;
    const quint64 cap = brisel::DocumentBudget::defaults().textBytes;
    const QByteArray euroUtf16 = QByteArray::fromHex("ac20");  // U+20AC, 3 bytes in UTF-8
    struct Case {
        const char* name;
        quint64 nulBytes;  // a sparse run of NULs (printable by the rule)
        QByteArray unit;   // else: a UTF-16LE BOM, then this unit repeated
        quint64 units;
        quint64 textUnits;
        Limit limit;
    };
    const Case cases[] = {
        {"just past the budget", cap + 4096, {}, 0, cap, Limit::kText},
        {"exactly the budget", cap, {}, 0, cap, Limit::kNone},
        {"wider in UTF-8 than on disk", 0, euroUtf16, cap / 2, cap / 3, Limit::kText},
        {"narrower in UTF-8 than on disk", 0, QByteArray::fromHex("6100"), cap + 16, cap, Limit::kText},
    };
    for (const Case& c : cases) {
        const QString path = folder + "/" + c.name + ".txt";
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << c.name;
        if (c.nulBytes) {
            ASSERT_TRUE(out.resize(qint64(c.nulBytes))) << c.name;
        } else {
            out.write(QByteArray::fromHex("fffe"));
            out.write(c.unit.repeated(int(c.units)));
        }
        out.close();
        CDocFile doc(path, "txt", 0);
        ASSERT_TRUE(doc.parse()) << c.name;
        EXPECT_EQ(quint64(doc.text().size()), c.textUnits) << c.name;
        EXPECT_EQ(doc.budgetLimit(), c.limit) << c.name;
    }
}

// Text that declares no charset and is neither UTF-8 nor UTF-16 is decoded
// in the charset the detector names for its first 64 KiB, so its words come
// out as written (not as UTF-8 replacement characters, nor as C1 controls
// that would fail the printability test).
TEST_F(CDocFileTest, LegacyCharsetsAreDecodedAsTheDetectorNamesThem)
{
    const QString german = QStringLiteral(
        "Zw\u00f6lf Boxk\u00e4mpfer jagen Viktor quer \u00fcber den gro\u00dfen Sylter Deich. "
        "F\u00fcnf Sch\u00fcler a\u00dfen gern M\u00fcsli mit K\u00e4se und \u00c4pfeln. "
        "Le gar\u00e7on \u00e9l\u00e8ve \u00e0 l'\u00e9cole o\u00f9 les \u00e9t\u00e9s sont "
        "tr\u00e8s chauds, et la for\u00eat est pr\u00e8s du ch\u00e2teau.");
    const QString russian = QString::fromUtf8(
        "Съешь же ещё этих мягких французских булок, да выпей чаю. Широкая электрификация "
        "южных губерний даст мощный толчок подъёму сельского хозяйства. В чащах юга жил бы "
        "цитрус? Да, но фальшивый экземпляр! Мы проверяем, что русский текст читается верно.");
    const QString japanese = QString::fromUtf8(
        "いろはにほへとちりぬるを、わかよたれそつねならむ。日本語の文章を正しく読み込めるか"
        "どうかを確かめるための試験用の文書です。東京都の今日の天気は晴れでしょう。明日は"
        "雨が降るかもしれません。図書館で本を借りて、家で静かに読みました。");
    const QString chinese = QString::fromUtf8(
        "中华人民共和国是世界上人口最多的国家之一。我们今天学习汉字的编码方式，并且检查文件"
        "是否能够被正确地读取。北京的天气很好，我们去公园散步，然后在饭馆吃了晚饭。这个文件"
        "用来测试中文文本的解码。");
    const QString korean = QString::fromUtf8(
        "다람쥐 헌 쳇바퀴에 타고파. 대한민국의 수도는 서울입니다. 이 문서는 한국어 인코딩을 "
        "올바르게 읽는지 확인하기 위한 시험 문서입니다. 오늘은 날씨가 맑고 따뜻합니다. "
        "우리는 도서관에서 책을 읽었습니다.");
    const QString baltic = QString::fromUtf8(
        "Lietuvių kalba: „labas“ – ačiū… žodis šešėlis ąžuolas ėjo ųsai įėjimas. Latviešu valoda: "
        "„sveiki“ – paldies… ķēķis ģimene ļoti ņemt.");
    const QString turkish = QString::fromUtf8(
        "Türkçe metin: “merhaba” – güzel… şişe ığdır çiçek öğrenci İstanbul. Pijamalı hasta yağız "
        "şoföre çabucak güvendi.");
    const QString ukrainian = QString::fromUtf8(
        "Привіт, як справи? Це українська мова: їжак, єнот, ґанок, Київ. Чуєш їх, доцю, га? "
        "Кумедна ж ти, прощайся без ґольфів!");
    struct Row {
        const char* charset;
        QString text;
        int asciiHead;  // 7-bit bytes before the text
    } rows[] = {
        {"ISO-8859-1", german, 0},
        // The first 512 bytes alone are 7-bit: only a larger sample shows
        // that the file is not UTF-8.
        {"ISO-8859-1", german, 3000},
        {"windows-1251", russian, 0},
        {"KOI8-R", russian, 0},
        {"Shift_JIS", japanese, 0},
        {"EUC-JP", japanese, 0},
        {"GB2312", chinese, 0},
        {"EUC-KR", korean, 0},
        // What the detector names ISO-8859-13, -9 and -1 is read in the
        // Windows superset when bytes 0x80-0x9F show (quotes, dashes, the
        // ellipsis): in ISO-8859 they are controls and the file was refused.
        {"windows-1257", baltic, 0},
        {"windows-1254", turkish, 0},
        {"windows-1252", german + QStringLiteral(" \u201eAnf\u00fchrung\u201c \u2013 usw\u2026"), 0},
        {"KOI8-U", ukrainian, 0},
    };
    int n = 0;
    for (const Row& r : rows) {
        QTextCodec* codec = QTextCodec::codecForName(r.charset);
        ASSERT_TRUE(codec) << r.charset;
        const QString head = r.asciiHead ? QString(r.asciiHead, QLatin1Char('a')) + ' ' : QString();
        const QString expected = head + r.text + ' ' + r.text;
        CDocFile doc(write(QStringLiteral("legacy%1.txt").arg(++n), codec->fromUnicode(expected)), "txt", 0);
        EXPECT_TRUE(doc.parse()) << r.charset;
        EXPECT_EQ(doc.text(), expected) << r.charset << " with " << r.asciiHead << " ASCII bytes first";
    }
}

// A plain-text file gives the service the text that the extraction's
// plain-text reader gives for it, folded as the service folds white space:
// every charset the samples hold, and a stateful one whose shift state and
// characters run across the service's read chunks (4 MiB).
TEST_F(CDocFileTest, PlainTextReadsAsTheExtractionsPlainTextReaderReadsIt)
{
    auto folded = [](const std::string& utf8) { return foldedAsRegex(QString::fromStdString(utf8)); };
    const std::string japanese = u8"日本語のテキストです。東京は日本の首都です。";
    std::string longJapanese = "x";
    while (longJapanese.size() < 5 * 1024 * 1024)
        longJapanese += brtest::encoded(japanese + " ", "ISO-2022-JP");
    std::vector<brtest::TextCase> cases = brtest::textCases();
    cases.push_back({"Iso2022JpAcrossReadChunks", longJapanese, "", ""});
    int n = 0, read = 0;
    for (const brtest::TextCase& c : cases) {
        const QString path = write(QStringLiteral("same%1.txt").arg(++n), QByteArray::fromStdString(c.bytes));
        brisel::TXTParser reference(path.toStdString());
        const QString expected = folded(reference.extractText());
        CDocFile doc(path, "txt", 0);
        if (doc.parse()) {
            ++read;
            EXPECT_EQ(doc.text(), expected) << c.name;
        } else {
            EXPECT_FALSE(CDocFile::isPrintable(expected) && expected.size() >= 4) << c.name;
        }
    }
    EXPECT_GE(read, int(cases.size()) - 3);
}

// The full-text module ends a text at its first NUL: every NUL becomes a
// blank, so the words after it are stored.
// Korean in Johab, which the detector recognises and Qt has no codec for:
// read through iconv, also where a read chunk (4 MiB) ends inside a
// character: the two ASCII bytes first put the edge after the first byte of
// a syllable.
TEST_F(CDocFileTest, JohabIsReadThroughIconv)
{
    const std::string korean =
        u8"다람쥐 헌 쳇바퀴에 타고파. 대한민국의 수도는 서울입니다. 이 문서는 한국어 인코딩을 올바르게 "
        u8"읽는지 확인하기 위한 시험 문서입니다.";
    const std::string johab = brisel::CharsetConverter("UTF-8", "JOHAB").convert(korean);
    ASSERT_FALSE(johab.empty());
    CDocFile small(write("johab.txt", QByteArray::fromStdString(johab)), "txt", 0);
    ASSERT_TRUE(small.parse());
    EXPECT_EQ(small.text(), QString::fromStdString(korean));

    const std::string syllables = brisel::CharsetConverter("UTF-8", "JOHAB").convert(u8"한국어");
    QByteArray large = "xy" + QByteArray::fromStdString(johab);
    while (large.size() < 5 * 1024 * 1024)
        large += QByteArray::fromStdString(syllables);
    CDocFile big(write("johab-large.txt", large), "txt", 0);
    ASSERT_TRUE(big.parse());
    EXPECT_FALSE(big.text().contains(QChar(0xFFFD)));
    EXPECT_TRUE(big.text().endsWith(QString::fromUtf8(u8"한국어")));
    ASSERT_EQ((4 * 1024 * 1024 - 2 - int(johab.size())) % 6, 5);
    EXPECT_EQ(big.text().size(), 2 + QString::fromStdString(korean).size() + (large.size() - 2 - int(johab.size())) / 2);
}

// Texts of words and single and repeated white space of every kind (line
// ends, tabs, no-break, em and ideographic spaces, line separators), at the
// start, in the middle and at the end: folded as the regular expression
// folds them, also where nothing is to be folded at all, and where NULs
// come before the first run to fold.
TEST_F(CDocFileTest, WhiteSpaceFoldsAsTheRegularExpressionWould)
{
    const char* const pieces[] = {"word", "x", "\u00e9t\u00e9", "\u4E2D\u6587", " ", " ", "\n", "\r\n",
                                  "\t", "\u00A0", "\u2028", "\u3000", "\u2003"};
    std::vector<QByteArray> texts = {QByteArray("one\0two\0\0three  four\r\n\r\nfive \0", 31),
                                     QByteArray("no\0fold\0at all", 15)};
    std::mt19937 random(4711);
    for (int n = 0; n < 200; ++n) {
        std::string text = "start";
        const int count = int(random() % 40);
        for (int k = 0; k < count; ++k)
            text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        if (n % 3 == 0)
            text += "\r\n";
        texts.push_back(QByteArray::fromStdString(text));
    }
    for (size_t n = 0; n < texts.size(); ++n) {
        CDocFile doc(write(QStringLiteral("fold%1.txt").arg(n), texts[n]), "txt", 0);
        ASSERT_TRUE(doc.parse()) << n;
        EXPECT_EQ(doc.text(), foldedAsRegex(QString::fromUtf8(texts[n].constData(), texts[n].size()),
                                            QRegularExpression::UseUnicodePropertiesOption))
            << n;
    }
}

// The units of a text whose UTF-8 fits a number of bytes: the longest
// beginning that fits, never half a pair, for every number of bytes from
// none to more than the text can take (three bytes a unit), with and
// without the count of bytes asked for.
TEST(Utf8FittingUnitsTest, TheLongestBeginningThatFitsWholePairsOnly)
{
    const QString pieces[] = {QStringLiteral("a"), QStringLiteral("\u00e9"), QStringLiteral("\u4E2D"),
                              QStringLiteral("\U0001F600"), QStringLiteral(" ")};
    std::mt19937 random(4711);
    for (int n = 0; n < 60; ++n) {
        QString text;
        const int count = int(random() % 12);
        for (int k = 0; k < count; ++k)
            text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        for (quint64 cap = 0; cap <= quint64(text.size()) * 3 + 2; ++cap) {
            int expected = 0;
            for (int k = 0; k <= text.size(); ++k) {
                const bool halfPair = k > 0 && k < text.size() && text.at(k - 1).isHighSurrogate();
                if (!halfPair && quint64(text.left(k).toUtf8().size()) <= cap)
                    expected = k;
            }
            quint64 bytes = 0;
            EXPECT_EQ(utf8FittingUnits(text, cap), expected) << n << " " << cap;
            EXPECT_EQ(utf8FittingUnits(text, cap, &bytes), expected) << n << " " << cap;
            EXPECT_EQ(bytes, quint64(text.left(expected).toUtf8().size())) << n << " " << cap;
        }
    }
}

TEST_F(CDocFileTest, NulCharactersBecomeBlanks)
{
    CDocFile plain(write("nul.txt", QByteArray("before\0\0\0after words", 20)), "txt", 0);
    ASSERT_TRUE(plain.parse());
    EXPECT_EQ(plain.text(), QStringLiteral("before   after words"));

    extractstub::behaviour = [](const std::string&, std::string& text) {
        text = std::string("page one\0page two", 17);
        return 0;
    };
    CDocFile pdf(write("nul.pdf", "%PDF-1.4"), "pdf", 0);
    ASSERT_TRUE(pdf.parse());
    EXPECT_EQ(pdf.text(), QStringLiteral("page one page two"));

    // A text of NULs alone is still as long, and as printable, as it was.
    CDocFile zeros(write("zeros.txt", QByteArray(8, '\0')), "txt", 0);
    ASSERT_TRUE(zeros.isPlainTextFile());
    EXPECT_EQ(zeros.text(), QString(8, QLatin1Char(' ')));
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
        {"one in fifty", QString(49, 'a') + QChar(0x1B) + QString(50, 'b') + QChar(0x85), true},
        {"more than one in fifty",
         QString(47, 'a') + QChar(0x1B) + QString(48, 'b') + QChar(0x85) + QChar(0x01) + "cd", false},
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
    // Every extension the extraction entry has a reader for, but plain text.
    for (const char* e : {"rtf", "pdf", "odt", "ods", "odp", "odg", "docx", "xlsx", "pptx", "ppsx",
                          "xls", "xlsb", "doc", "ppt", "pps", "fodp", "fodt", "fods", "fodg", "htm",
                          "html", "eml", "pages", "key", "numbers"})
        EXPECT_TRUE(CDocFile("/x", e, 0).isDocType()) << e;
    for (const char* e : {"PDF", "Eml", "txt", "text", "md", ""})
        EXPECT_FALSE(CDocFile("/x", e, 0).isDocType()) << e;
    EXPECT_EQ(doc.size(), -1);
    EXPECT_FALSE(doc.rewritten());
}
