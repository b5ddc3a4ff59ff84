// One document on its way into an index database, or one sample file that
// the window's file-type dialog probes: its path, extension, modification
// time and key, and, once asked to, its text.
//
// Every type that the extraction entry has a reader for (other than plain
// text) gets its text from the entry; everything else is read as plain text
// in the charset chosen from its first 64 KiB, as the extraction's
// plain-text reader reads it (extraction/PlainTextDecoding.h), and kept only
// when it passes a printability test (binary data fails it; a text with a few control
// characters passes, and those become blanks). A NUL in the text becomes a
// blank: the full-text index would stop reading the text at it. Only regular files are read,
// never through a symbolic link and never blocking, and plain text keeps what
// fits the document text budget (budgetLimit() then reads kText).
//
// Held through a shared pointer and used by one thread at a time (an
// extraction worker, then a database worker); there is no lock inside.
#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <atomic>
#include <cstddef>
#include <memory>

#include "extraction/DocumentBudget.h"
#include "store/IcuTokenizer.h"

// How many of text's first UTF-16 units fit in maxBytes of UTF-8, a
// surrogate pair never split, and in bytes (if given) their UTF-8 size: the
// text budget and the writer count a text in the UTF-8 it is stored as.
int utf8FittingUnits(const QString& text, quint64 maxBytes, quint64* bytes = nullptr);

// The key of a file in an index database: XXH64 (seed 0) of the UTF-8 path
// with the top bit cleared, so it is never negative as a qint64.
// Stored on disk: do not change.
qint64 pathCrc(const char* bytes, std::size_t count);

class CDocFile {
public:
    // Stores the three values and computes crc from the UTF-8 path. ext is
    // the extension without its dot, as the creator passes it.
    CDocFile(const QString& path, const QString& ext, qint64 time);

    CDocFile(const CDocFile&) = delete;
    CDocFile& operator=(const CDocFile&) = delete;

    qint64& crc() { return crc_; }
    QString& path() { return path_; }
    QString& text() { return text_; }
    QString& ext() { return ext_; }
    qint64& time() { return time_; }
    const qint64& crc() const { return crc_; }
    const QString& path() const { return path_; }
    const QString& text() const { return text_; }
    const QString& ext() const { return ext_; }
    const qint64& time() const { return time_; }

    // The file's information, taken on the first call only.
    QFileInfo& fileInfo();

    // Text length times 1.5, cut toward zero.
    int estimatedSize() const;

    // The file's size in bytes as its reporter saw it, -1 when not known.
    qint64& size() { return size_; }
    const qint64& size() const { return size_; }
    // Set by the watcher when the file was closed after a write: its content
    // may have changed although its time and size did not.
    bool& rewritten() { return rewritten_; }
    const bool& rewritten() const { return rewritten_; }
    // The nanoseconds of the modification time as the reporter saw it, -1
    // when not known. Two saves within one second of the same size differ
    // here only, so an older text can be told from a newer one.
    qint64& timeNanos() { return timeNanos_; }
    const qint64& timeNanos() const { return timeNanos_; }

    // The extraction entry has a reader other than plain text for the
    // extension (case-sensitive: "PDF" is not one).
    bool isDocType() const;

    // Fills the text. True means usable text of at least 4 UTF-16 units. A
    // path that is not a regular file (a symbolic link, a named pipe, a
    // device, a folder) gives false at once. A set stop flag ends an
    // extraction early (budgetLimit() then reads kStopped). An extraction
    // that grows past limits::kDocumentGrownBytes passes growthGate first
    // (DocumentBudget::setGrowthGate), when one is given.
    bool parse(const std::atomic<bool>* stop = nullptr,
               const brisel::DocumentBudget::GrowthGate& growthGate = nullptr);

    // The limit of the document budget (extraction/DocumentBudget.h) that
    // ended the last extraction, kNone when it read the document whole.
    brisel::DocumentBudget::Limit budgetLimit() const { return budgetLimit_; }

    // The steps of parse (see the .cpp); each returns false on failure.
    bool extract(const std::atomic<bool>* stop = nullptr,
                 const brisel::DocumentBudget::GrowthGate& growthGate = nullptr);
    bool readText();
    bool looksLikeText();
    // At least 4 units, and no unprintable character (C0 controls other
    // than white space, C1 controls), or the first among the last four, or
    // at most one in 50 of them.
    static bool isPrintable(const QString& text);
    // The window's probe of a sample file: readText, then isPrintable of the
    // whole text. The extension is not looked at.
    bool isPlainTextFile();

    // The text in UTF-8 with its full-text tokens, made ahead so that the
    // thread that writes the index has neither to convert nor to tokenize
    // it (store/IcuTokenizer.h); texts past
    // brisel::limits::kMaxPreparedTextBytes are left to the writer, so that
    // the write queue's memory stays a small multiple of its text.
    void prepareIndexText();
    // The text made ahead, null when there is none.
    const brstore::TokenizedText* indexText() const { return indexText_.get(); }
    // Drops it (once written, only the text is needed again).
    void releaseIndexText() { indexText_.reset(); }

private:
    qint64 crc_;
    QString path_;
    QString text_;
    QString ext_;
    bool hasFileInfo_;
    qint64 time_;
    QFileInfo fileInfo_;
    qint64 size_ = -1;
    bool rewritten_ = false;
    qint64 timeNanos_ = -1;
    brisel::DocumentBudget::Limit budgetLimit_ = brisel::DocumentBudget::Limit::kNone;
    std::unique_ptr<brstore::TokenizedText> indexText_;
};
