#include "store/CDocFile.h"

#include "extraction/DataStream.h"
#include "extraction/PlainTextDecoding.h"
#include "extraction/TextFunctions.h"
#include "extraction/entry/ExtensionTable.h"
#include "extraction/entry/TextExtractor.h"
#include "platform/files/RegularFile.h"
#include "support/Limits.h"

#include <QFile>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <unistd.h>
#include <xxhash.h>

namespace {

// The printability pre-test looks at this many characters, so a binary file
// is refused before it is read whole.
constexpr int kProbeChars = 524288;
// Bytes read from the file per step.
constexpr qint64 kReadChunkBytes = 4 * 1024 * 1024;
// Shortest usable text, in UTF-16 units.
constexpr int kMinTextLength = 4;
// A text may hold one unprintable character in this many and still be text.
constexpr int kUnprintableShare = 50;

// Printable ASCII, nearly all of most texts, is told apart on one
// comparison.
bool isSpaceChar(QChar c)
{
    const char16_t u = c.unicode();
    return !(u > 0x20 && u < 0x7F) && c.isSpace();
}

// Where folding first changes something: the first NUL or the first
// white-space character that another follows; n when nothing changes.
int firstToFold(const QChar* p, int n)
{
    for (int i = 0; i < n; ++i) {
        const char16_t u = p[i].unicode();
        if (u > 0x20 && u < 0x7F)
            continue;
        if (u == 0 || (i + 1 < n && p[i].isSpace() && p[i + 1].isSpace()))
            return i;
    }
    return n;
}

// Replaces every run of two or more white-space characters by one blank; a
// single one (a lone line end too) stays as it is. Same set as "\s" of Qt's
// regular expressions: QChar::isSpace. Then turns every NUL into a blank:
// the full-text module ends a text at its first NUL, so the words after it
// could never be found. (After the folding, so that lengths and the
// printability of a text come out as they did with the NULs.) Works in
// place (the text only shrinks), so a large text is not held twice; the
// stretches between white space move as a whole, and a text with nothing
// to fold is only read.
void foldWhitespace(QString& text)
{
    const int n = text.size();
    const int first = firstToFold(text.constData(), n);
    if (first == n)
        return;
    QChar* p = text.data();
    int i = first;
    int out = first;
    while (i < n) {
        int j = i;
        while (j < n && !isSpaceChar(p[j]))
            ++j;
        if (out != i)
            std::memmove(p + out, p + i, size_t(j - i) * sizeof(QChar));
        out += j - i;
        if (j == n)
            break;
        int k = j + 1;
        while (k < n && p[k].isSpace())
            ++k;
        p[out++] = (k - j >= 2) ? QChar(QLatin1Char(' ')) : p[j];
        i = k;
    }
    text.truncate(out);
    p = text.data();
    for (int k = first; k < out; ++k)
        if (p[k].isNull())
            p[k] = QLatin1Char(' ');
}

// A plain-text file opened the safe way, read in the charset chosen from
// its first bytes, the way the extraction's plain-text reader reads it.
class PlainTextReader {
public:
    bool open(const QString& path)
    {
        const int fd = brplatform::openRegularFileNoFollow(path);
        if (fd < 0)
            return false;
        if (!file_.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return false;
        }
        const QByteArray sample = file_.read(qint64(brisel::kCharsetSampleBytes));
        if (!file_.seek(0))
            return false;
        const brisel::PlainTextCharset charset = brisel::plainTextCharset(sample.constData(), std::size_t(sample.size()));
        decoder_.reset(new brisel::PlainTextDecoder(charset.name));
        return true;
    }

    // Decodes until at least maxChars units (then cut to maxChars), the end
    // of the file, or maxBytes bytes read. True when out holds the whole
    // file.
    bool read(QString& out, int maxChars, quint64 maxBytes)
    {
        quint64 total = 0;
        while (out.size() < maxChars && total < maxBytes) {
            const qint64 want = qint64(qMin<quint64>(quint64(kReadChunkBytes), maxBytes - total));
            const QByteArray chunk = file_.read(want);
            if (chunk.isEmpty()) {
                append(out, "", 0, true);
                break;
            }
            total += quint64(chunk.size());
            append(out, chunk.constData(), std::size_t(chunk.size()), file_.atEnd());
        }
        const bool whole = out.size() <= maxChars && file_.atEnd();
        if (out.size() > maxChars)
            out.truncate(maxChars);
        return whole;
    }

private:
    void append(QString& out, const char* bytes, std::size_t size, bool last)
    {
        if (ended_)
            return;
        ended_ = last;
        const std::string utf8 = decoder_->decode(bytes, size, last);
        out.append(QString::fromUtf8(utf8.data(), int(utf8.size())));
    }

    QFile file_;
    std::unique_ptr<brisel::PlainTextDecoder> decoder_;
    bool ended_ = false;
};

// Characters the printability test does not accept: C0 controls other than
// the white space ones, and C1 controls. NUL and DEL are accepted.
bool isUnprintable(QChar c)
{
    const ushort u = c.unicode();
    if ((u >= 0x20 && u < 0x7F) || u > 0xFF || c.isPrint())
        return false;
    return !(u == 0x0A || u == 0x09 || u == 0x0B || u == 0x0D || u == 0x00 || u == 0x0C || u == 0x7F);
}

// The characters the printability test let pass become blanks, as white
// space (a run of them and blanks folds to one blank): no word holds them,
// and the window's snippets mark their matches with controls.
void blankUnprintable(QString& text)
{
    bool changed = false;
    QChar* p = text.data();
    for (int i = 0, n = text.size(); i < n; ++i) {
        if (isUnprintable(p[i])) {
            p[i] = QLatin1Char(' ');
            changed = true;
        }
    }
    if (changed)
        foldWhitespace(text);
}

bool isRegularFile(const QString& path)
{
    const int fd = brplatform::openRegularFileNoFollow(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

}  // namespace

qint64 pathCrc(const char* bytes, std::size_t count)
{
    return qint64(XXH64(bytes, count, 0) & 0x7FFFFFFFFFFFFFFFull);
}

CDocFile::CDocFile(const QString& path, const QString& ext, qint64 time)
    : crc_(0), path_(path), ext_(ext), hasFileInfo_(false), time_(time)
{
    const QByteArray utf8 = path.toUtf8();
    crc_ = pathCrc(utf8.constData(), std::size_t(utf8.size()));
}

QFileInfo& CDocFile::fileInfo()
{
    if (!hasFileInfo_) {
        fileInfo_.setFile(path_);
        hasFileInfo_ = true;
    }
    return fileInfo_;
}

int CDocFile::estimatedSize() const { return int(text_.size() * 1.5); }

int utf8FittingUnits(const QString& text, quint64 maxBytes, quint64* bytes)
{
    quint64 size = 0;
    const int n = text.size();
    // No unit takes more than three bytes (a pair takes four for two).
    if (!bytes && quint64(n) * 3 <= maxBytes)
        return n;
    int i = 0;
    while (i < n) {
        const char16_t u = text[i].unicode();
        const bool pair = QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode());
        const quint64 add = pair ? 4 : u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        if (size + add > maxBytes)
            break;
        size += add;
        i += pair ? 2 : 1;
    }
    if (bytes)
        *bytes = size;
    return i;
}

bool CDocFile::isDocType() const
{
    // Mail, HTML and iWork files read as plain text would give their raw
    // source (base64 bodies, markup, zip bytes) instead of their words.
    const brisel::ParserType type = brisel::parserTypeForExtension(ext_.toStdString());
    return type != brisel::AUTOMATIC && type != brisel::TXT;
}

bool CDocFile::parse(const std::atomic<bool>* stop, const brisel::DocumentBudget::GrowthGate& growthGate)
{
    // Neither the extractor nor the plain-text reader may be handed a pipe,
    // a device or a link: a pipe would hang the worker, a link could expose
    // a file its owner never meant to index.
    if (!isRegularFile(path_))
        return false;
    if (isDocType())
        return extract(stop, growthGate);
    if (!looksLikeText() || !readText())
        return false;
    blankUnprintable(text_);
    return true;
}

bool CDocFile::extract(const std::atomic<bool>* stop, const brisel::DocumentBudget::GrowthGate& growthGate)
{
    std::string raw;
    brisel::DocumentBudget budget(brisel::DocumentBudget::defaults(), stop);
    if (growthGate)
        budget.setGrowthGate(brisel::limits::kDocumentGrownBytes, growthGate);
    try {
        const std::string path = path_.toUtf8().toStdString();
        // parse() checked the file with an open that follows no link, but
        // the readers open it again by name: a file swapped for a link in
        // between must not be read through it.
        const brisel::NoFollowScope noFollow(path);
        const brisel::DocumentBudget::Scope scope(budget);
        extractFileText(path, raw);
    } catch (...) {
        // A reader that throws has produced nothing usable; a hostile file
        // must not end the worker.
        raw.clear();
    }
    // A reader stops soon after the text budget is spent, not at its byte.
    if (raw.size() > budget.caps().textBytes) {
        budget.chargeText(raw.size());
        raw.resize(brisel::utf8Prefix(raw, budget.caps().textBytes));
    }
    budgetLimit_ = budget.limitMet();
    if (budgetLimit_ == brisel::DocumentBudget::Limit::kStopped)
        return false;
    if (!raw.empty()) {
        try {
            QString decoded = QString::fromUtf8(raw.data(), int(qMin<size_t>(raw.size(), INT_MAX)));
            foldWhitespace(decoded);
            text_ = decoded;
        } catch (const std::bad_alloc&) {
            return false;
        }
        return text_.size() >= kMinTextLength;
    }
    // A document that met its budget was read by its reader as far as it
    // may be; its bytes read as plain text would only cost the budget again.
    if (budgetLimit_ != brisel::DocumentBudget::Limit::kNone)
        return false;
    if (ext_ == QLatin1String("doc") || ext_ == QLatin1String("docx") || ext_ == QLatin1String("rtf")) {
        if (!readText() || !isPrintable(text_))
            return false;
        blankUnprintable(text_);
        return true;
    }
    return false;
}

bool CDocFile::readText()
{
    try {
        PlainTextReader reader;
        if (!reader.open(path_))
            return false;
        // A plain-text file is a document like any other: a long log keeps
        // the beginning the text budget allows, and says so, instead of
        // handing the writer its whole length. As many units as the budget
        // has bytes always fill it, whatever the file's encoding.
        const quint64 cap = brisel::DocumentBudget::defaults().textBytes;
        QString all;
        const bool whole = reader.read(all, int(std::min<quint64>(cap, INT_MAX)), brisel::limits::kMaxPlainTextBytes);
        const int keep = utf8FittingUnits(all, cap);
        if (keep < all.size() || !whole) {
            all.truncate(keep);
            budgetLimit_ = brisel::DocumentBudget::Limit::kText;
        }
        foldWhitespace(all);
        text_ = all;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return text_.size() >= kMinTextLength;
}

bool CDocFile::looksLikeText()
{
    try {
        PlainTextReader reader;
        if (!reader.open(path_))
            return false;
        QString piece;
        reader.read(piece, kProbeChars, brisel::limits::kMaxPlainTextBytes);
        return isPrintable(piece);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CDocFile::isPrintable(const QString& text)
{
    const int n = text.size();
    if (n < kMinTextLength)
        return false;
    int first = -1;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (isUnprintable(text.at(i))) {
            if (first < 0)
                first = i;
            ++count;
        }
    }
    // Binary data decodes to such characters at every tenth or twentieth
    // place; a text holds a few (a stray escape, a form of its own).
    return first < 0 || n - first < 5 || count <= n / kUnprintableShare;
}

bool CDocFile::isPlainTextFile() { return readText() && isPrintable(text_); }

void CDocFile::prepareIndexText()
{
    indexText_.reset();
    // Each UTF-16 unit takes at least one UTF-8 byte: a text of more units
    // is too long without converting it first.
    if (uint64_t(text_.size()) > brisel::limits::kMaxPreparedTextBytes)
        return;
    const QByteArray utf8 = text_.toUtf8();
    if (uint64_t(utf8.size()) > brisel::limits::kMaxPreparedTextBytes)
        return;
    auto prepared = std::make_unique<brstore::TokenizedText>();
    if (prepared->tokenize(std::string(utf8.constData(), size_t(utf8.size()))))
        indexText_ = std::move(prepared);
}
