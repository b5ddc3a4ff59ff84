// The project's shared limits: every size, depth, count and budget that
// protects the service from hostile or damaged files lives here, with its
// reason. Code names these constants instead of writing the numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisel {
namespace limits {

// Largest file the byte streams accept. Their positions are 32-bit; a file of
// 2 GiB or more would be read truncated or wrapped, so it is refused instead.
constexpr uint64_t kMaxStreamFileSize = 0x7FFFFFFFu;

// Largest entry or part that is read from a ZIP archive into memory in one
// piece. A larger (or ZIP-bomb) entry fails cleanly instead of exhausting
// memory; no real document part comes near it.
constexpr uint64_t kMaxZipEntrySize = 256u * 1024u * 1024u;

// Largest amount of plain text read from one file for indexing. Beyond it the
// file is indexed by its first kMaxPlainTextBytes bytes.
constexpr uint64_t kMaxPlainTextBytes = 64u * 1024u * 1024u;

// Characters delivered from one Word binary document. Its pieces may name the
// same bytes of the WordDocument stream again and again, so a small crafted
// file could otherwise make the reader produce text without end; no real
// document holds more than this.
constexpr uint64_t kMaxWordTextCharacters = kMaxPlainTextBytes;

// Comment characters read from one Word binary document. Each is traced on
// the log, and a crafted comment table can name the whole stream for each of
// thousands of comments; real documents hold far fewer comment characters.
constexpr uint64_t kMaxWordCommentCharacters = 1u << 20;

// Largest text one reader makes of one document. Some formats place a cell
// by its row and column, so a few bytes of record can ask for tens of
// thousands of line ends or tabs; past this cap the reader ends the
// document's text (with a log line) instead of exhausting memory. Real
// documents stay far below it.
constexpr uint64_t kMaxExtractedTextBytes = 100u * 1024u * 1024u;

// Nesting depth of embedded documents (an object inside an object ...). A
// document that refers to itself stops here instead of overflowing the stack.
constexpr int kMaxEmbeddingDepth = 8;

// Embedded objects read for one document, and the bytes they may add up to.
// Each is a part of its own, but a crafted document can name one large part
// again and again, or nest objects that each name the next several times, so
// that the work multiplies with every level; past either budget further
// objects are skipped (with a log line) and the rest of the text still comes
// out. Real documents hold a few dozen objects of a few kilobytes.
constexpr int kMaxEmbeddedObjects = 1000;
constexpr uint64_t kMaxEmbeddedObjectBytes = kMaxZipEntrySize;

// Nesting depth of XML elements that the readers follow.
constexpr int kMaxXmlDepth = 256;

// Nesting depth of the parts of a mail (multiparts and attached messages).
// The mail parser descends by recursion, so a crafted mail of a few
// megabytes would overflow the stack; past this depth the parse stops and
// the parts read so far are kept. Real mail nests fewer than ten levels.
constexpr int kMaxMimeDepth = 50;

// Bytes of one mail header field (with its folded lines) that are parsed;
// the rest of an overlong field is skipped. The mail parser's cost grows
// with the square of a field's length (a 4 MB field takes half a minute);
// real fields, even long recipient lists, stay far below this.
constexpr unsigned kMaxMailHeaderFieldBytes = 16u * 1024u;

// Largest number of file records read from one NTFS volume. The record number
// of a file reference has 48 bits, but Windows caps a volume at 2^32 files; a
// damaged $MFT size beyond that is refused instead of driving the reader for
// ever.
constexpr uint64_t kMaxNtfsRecords = 0x100000000ull;

// Folder levels followed when a path is rebuilt from the parent links of an
// NTFS volume's records. A damaged volume can link folders into a cycle; the
// rebuild stops here and the file is treated as lying in a missing folder.
constexpr int kMaxPathDepth = 4096;

// Extents in the run list of one attribute. Real $MFT run lists have a few
// hundred at most; the limit bounds the memory a damaged list can ask for.
constexpr size_t kMaxRunListExtents = 65536;

// Largest inotify event buffer read at once. The kernel queues at most
// max_queued_events (16384 by default) per instance; reading in large blocks
// drains a burst with few system calls.
constexpr size_t kWatchReadBufferBytes = 256 * 1024;

// Largest database key read from the key file. A key is a short passphrase;
// a larger file is not a key file and is refused instead of hashed.
constexpr int kMaxDbKeyBytes = 4096;

// Derived page keys kept per process (one per database file and key). The
// system opens one database per drive, so the cache never fills in use; a
// process that opens more files derives the keys again.
constexpr unsigned kMaxDerivedKeys = 256;

// Stack bytes of the faulting thread kept in a crash dump, from its stack
// pointer upwards (the red zone below it included). Enough for the frames
// around the fault; the dump is written from a signal handler into static
// buffers, so it stays small and bounded whatever the thread did.
constexpr uint64_t kMaxDumpStackBytes = 64 * 1024;

// File-backed modules listed in a crash dump. A Qt program maps a few
// hundred; further ones are left out of the list, the dump stays readable.
constexpr size_t kMaxDumpModules = 1024;

// Program path length the crash filter takes (the buffer of the original
// filter's GetModuleFileNameA); a longer path, or one whose ".dmp" name does
// not fit, gives no dump.
constexpr size_t kCrashPathBytes = 512;

// Largest sample file the file-type dialog probes for a new extension. The
// probe reads the whole sample on the window's thread, so a larger file is
// refused with a message instead of freezing the window.
constexpr uint64_t kMaxSampleFileBytes = 52428800;

static_assert(kMaxZipEntrySize < kMaxStreamFileSize, "a zip entry fits a stream");
static_assert(kMaxPlainTextBytes < kMaxStreamFileSize, "plain text fits a stream");

}  // namespace limits
}  // namespace brisel
