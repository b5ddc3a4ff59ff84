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

// Largest amount of text one reader produces from a file before the document
// budget cuts it (kMaxDocumentTextBytes bounds what a plain-text file keeps).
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
// What the service spends on one document (extraction/DocumentBudget.h).
// Past any of these the document keeps the text read up to there, the log
// names the limit, and the file is not read again until it changes.
// Time: the extraction worker reads one office or PDF file at a time, so
// every other such file waits while it runs; real documents take well
// under a second or two. It is the reading thread's CPU time, so that a
// machine busy with other work never cuts a real document; the wall-clock
// guard ends a reader that blocks instead of working (a file on a hung
// network mount), and leaves an idle-priority reader on a loaded machine
// ten times the CPU limit.
constexpr int kDocumentTimeSeconds = 30;
constexpr int kDocumentWallSeconds = 300;
// Bytes a document may charge to its budget (inflated and text together)
// before it counts as large. The service keeps one large document in memory
// at a time, from the moment it passes this to the end of its write (a bomb
// costs some 300 MiB on its way, its text held in several forms and its
// tokens); the next large one waits at this point for its turn. Files
// of this size or below are read beside it, so no ordinary file waits for a
// bomb; a plain-text file above it is read by the worker of large documents
// too, since its size is known before it is read.
constexpr uint64_t kDocumentGrownBytes = 4u * 1024u * 1024u;
// Bytes inflated from the document's containers, all entries together: at
// most the absolute cap (each part is held whole while its XML is walked,
// and a 60 MiB body fits), and, past the grace, at most the ratio times the
// container's size. Real XML parts deflate by 5 to 30, so the ratio (the one
// ZIP readers commonly guard with) leaves them whole, while a bomb of
// repeated paragraphs (300:1) stops after a third of the way.
constexpr uint64_t kMaxDocumentInflatedBytes = 96u * 1024u * 1024u;
constexpr uint64_t kMaxDocumentInflateRatio = 100;
constexpr uint64_t kDocumentInflateGraceBytes = 16u * 1024u * 1024u;
// Once the time is up, what was inflated before is still walked for this
// many more nodes or pieces and this much text: a bomb whose time ran out
// while its body inflated keeps the beginning of its text, as its log line
// says, at the cost of a few milliseconds.
constexpr unsigned kDocumentLastLookSteps = 1u << 16;
constexpr uint64_t kDocumentLastLookTextBytes = 64u * 1024u;
// Text handed to the index writer for one document (UTF-8 bytes): a longer
// text keeps its beginning. The text waits in memory (in UTF-16) from its
// extraction to its commit, the writer holds it again in UTF-8 with its
// tokens and postings, and every other file's write waits for it; a book of
// several thousand pages stays below it.
constexpr uint64_t kMaxDocumentTextBytes = 16u * 1024u * 1024u;
// Largest flat OpenDocument file read for its text or metadata. The whole
// file is parsed in memory (libxml2 holds its own copies), so a larger one
// fails cleanly instead of exhausting memory; pictures stored in the file as
// Base64 make real ones a few megabytes.
constexpr uint64_t kMaxFlatXmlFileSize = kMaxZipEntrySize;

// Rows and columns of an XLSB worksheet, as the format bounds them. Row and
// column numbers in the records are 32-bit; larger ones are clamped here so
// that one record cannot ask for billions of line ends or tabs.
constexpr uint32_t kMaxSheetRows = 1048576;
constexpr uint32_t kMaxSheetColumns = 16384;

// Entries made room for ahead of a table whose length a file states (an
// XLSB workbook's shared strings): the count is the file's word, and each
// entry costs its string object before a byte of it is read. A longer table
// grows as its entries really arrive.
constexpr uint32_t kMaxReservedTableEntries = 1u << 16;

// Line ends and tabs that an XLSB workbook's gaps between rows and cells may
// add to the text, all sheets together. A sheet that jumps back and forth
// between far rows or columns would otherwise repeat the largest gap with
// every record; past the budget each gap gives one separator, so no value is
// lost. Real sparse sheets use a few megabytes at most.
constexpr uint64_t kMaxSheetPaddingBytes = 32u * 1024u * 1024u;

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

// Bytes of a mail or an HTML page that are read. Either is held whole while
// it is parsed, and the parsers copy its pieces once more; a page's text
// and a mail's text parts come first (the attachments that make real mail
// large come after them), so a longer file keeps what begins within this
// many bytes.
constexpr uint64_t kMaxParsedMarkupBytes = 64u * 1024u * 1024u;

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
// Folders past the inotify watch limit are rescanned: a pass at most this
// often, in steps of at most this long or this many folder entries, one step
// a second, so that a change there reaches the index within a minute.
constexpr int kRescanPeriodMs = 15000;
constexpr int kRescanTickMs = 1000;
constexpr int kRescanStepMs = 50;
constexpr int kRescanStepEntries = 20000;
// Renames kept for the changes still on their way under an older path; past
// this many, the oldest are forgotten (a change that old is dropped when its
// file is not found, and the next enumeration finds the file).
constexpr size_t kMaxFollowedMoves = 100000;
// Changes noticed for a path already gone, kept to be matched with a rename
// noticed after them (the path moved away before the notice was read).
constexpr int kMaxChangesAwaitingRename = 4096;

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


// PDF reader. Every chain a damaged or hostile PDF can make loop or grow is
// bounded here; real documents stay far below each limit.
// Nesting of arrays and dictionaries inside one object: each level is a
// stack frame of the object reader.
constexpr int kMaxPdfNestingDepth = 128;
// References followed in a row (a reference to a reference ...) and objects
// being loaded at once (a stream whose Length or object stream leads to
// another load). Loops are caught by the loading marks; these bound depth.
constexpr int kMaxPdfReferenceChain = 32;
constexpr int kMaxPdfLoadDepth = 64;
// Cross-reference sections followed through Prev and XRefStm.
constexpr int kMaxPdfXRefSections = 4096;
// Object numbers a cross-reference table may name: the table is a vector
// indexed by number, so a section header cannot make it huge.
constexpr uint32_t kMaxPdfObjects = 8u * 1024u * 1024u;
// Decoded size of one stream, for each filter of its chain: a Flate or LZW
// bomb stops here instead of exhausting memory.
constexpr uint64_t kMaxPdfStreamBytes = 256u * 1024u * 1024u;
// Filters in one stream's chain.
constexpr size_t kMaxPdfFilters = 16;
// Decoded bytes of all streams of one document, every filter step counted.
// Decoded streams stay in memory until the document is done, so many streams
// below the per-stream limit could still add up to the machine's memory;
// past this the document fails as if memory had run out.
constexpr uint64_t kMaxPdfDocumentDecodedBytes = 1024u * 1024u * 1024u;
// One row of a PNG or TIFF predictor (Columns x Colors x BitsPerComponent / 8
// bytes, all from the file); real images have rows of a few kilobytes.
constexpr uint64_t kMaxPdfPredictorRowBytes = 16u * 1024u * 1024u;
// Levels of a page tree followed, and nodes visited in one tree. The walk
// recurses per level, and nodes that name the same kids again and again
// double the pages with every level; beyond either limit the document fails.
// Balanced real trees are a few levels deep, and the largest real documents
// have tens of thousands of pages.
constexpr int kMaxPdfPageTreeDepth = 64;
constexpr size_t kMaxPdfPageTreeNodes = 1u << 18;
// Graphics states saved ("q") and not yet restored on one page. Real pages
// nest a few levels; deeper saves are counted but not kept.
constexpr size_t kMaxPdfSavedStates = 1024;
// Marked-content sections open at once on a page; deeper ones are counted,
// not kept (their /ActualText is not read).
constexpr size_t kMaxPdfMarkedContentDepth = 256;
// Numbers kept on the content-stream operand list; extra operands before an
// operator are never used (operators read from the front of the list), so
// the numbers beyond this are not kept.
constexpr size_t kMaxPdfOperands = 64;
// Mappings read into one CMap trie, and usecmap steps followed. Each mapping
// may add up to sixteen trie nodes, so a hostile ToUnicode stream of millions
// of entries would take gigabytes; a font has at most 65536 CIDs, and the
// largest predefined CMap holds about 20000 mappings. The bundled predefined
// CMaps need no count of their own: a document loads each file once, shared
// by all its fonts naming it, so it holds at most the bundled set (some tens
// of megabytes) however many fonts it has.
constexpr size_t kMaxPdfCMapEntries = 1u << 17;
constexpr int kMaxPdfUseCMapDepth = 8;
// Hex digits of one CMap code. Codes are one to four bytes; each further
// digit would cost a level of the code trie, so longer codes are ignored.
constexpr size_t kMaxPdfCMapCodeDigits = 8;
// Glyph widths one CID font may declare (the W array is expanded by CID).
constexpr uint32_t kMaxPdfCidWidths = 65536;
// Text runs kept for one page. Every show operation makes one, so a content
// stream of millions of empty "Tj" would otherwise hold them all in memory;
// beyond the cap further runs of the page are dropped. Dense real pages make
// a few tens of thousands.
constexpr size_t kMaxPdfPageRuns = 1u << 20;
// Runs one page holds, and items one show array, before their records count
// against the document's budget (a run is some hundred bytes, an item some
// fifty, for four and two bytes of content): real pages stay within it, so
// their text is read also once the budget is spent; beyond it a page holds
// what the budget allows.
constexpr size_t kPdfUnchargedPageRecords = 1u << 16;
// Font records of one document, and ranges of its ToUnicode CMaps, made
// before each counts against the document's budget (a record is some
// kilobytes, a range up to two, for some bytes of an inflated stream); the
// first are made also once the budget is spent.
constexpr size_t kPdfUnchargedFonts = 256;
constexpr size_t kPdfUnchargedCMapRanges = 1u << 14;
// Objects made from a document's object streams before each counts against
// its budget (some fifty bytes for a number of two in the inflated stream);
// large real documents make some tens of thousands.
constexpr size_t kPdfUnchargedStreamObjects = 1u << 18;
// Form XObjects drawn inside one another. Each level is a nested content
// interpreter on the stack; real documents nest a handful (a picture
// placed in a picture), so deeper forms are not drawn.
constexpr int kMaxPdfFormDepth = 12;
// Content of form XObjects read again for one document, and the least one
// drawing counts. A form is read every time it is drawn, so one form drawn
// thousands of times, or forms that each draw the next sixteen times, would
// make the work multiply without bound; past the budget further forms are
// skipped (with a log line) and the page content goes on. A form's first
// drawing counts the least charge only (its decoding is bounded with the
// document's), each further one its content's bytes; the least charge keeps
// millions of drawings of an empty form bounded too (at most 65536). Real
// documents draw a few hundred forms, most of them once; the budget is
// about two seconds of reading.
constexpr uint64_t kMaxPdfFormBytes = 64u * 1024u * 1024u;
constexpr uint64_t kPdfFormDrawBytes = 1024;
// Largest sample file the file-type dialog probes for a new extension. The
// probe reads the whole sample on the window's thread, so a larger file is
// refused with a message instead of freezing the window.
constexpr uint64_t kMaxSampleFileBytes = 52428800;

// Attributes kept from one tag of an iWork entry. The entry is read without
// an XML library, so nothing else bounds them; real tags carry a few dozen,
// and one crafted tag with millions would fill memory with map nodes. Further
// attributes are read and dropped.
constexpr size_t kMaxIWorkTagAttributes = 1024;
// Shapes, tables and charts an iWork text pass holds at once. A sheet or
// slide keeps them until it ends (a Pages document until the pass ends), and
// a small compressed file can open millions of them; past this the text ends
// there, with a log line. Real sheets and slides hold a few hundred.
constexpr size_t kMaxIWorkElements = 100000;
// A number format's decimal places come from the document and
// each one is a digit written for every cell in that format; real formats
// ask for a handful, and a larger count is cut to this cap so that a few
// bytes of style cannot make every cell megabytes long.
constexpr int32_t kMaxIWorkDecimalPlaces = 64;
// Padding tabs that the short rows of iWork tables may add, all tables of a
// document together. A row announced with one cell in a table of many
// columns is padded to the column count, so a few bytes of markup per row
// could otherwise ask for gigabytes; past the budget rows end without
// padding, and no cell value is lost. A thousand full-width rows of the
// largest real tables stay far below it.
constexpr uint64_t kMaxIWorkTablePaddingBytes = 32u * 1024u * 1024u;

static_assert(kMaxZipEntrySize < kMaxStreamFileSize, "a zip entry fits a stream");
// A text up to this many UTF-8 bytes is tokenized by the extraction worker
// that read it, ahead of its write (store/CDocFile.h); a larger one by the
// writer, so that no single file holds several times its text in tokens
// while it waits in the write queue.
constexpr uint64_t kMaxPreparedTextBytes = 1024u * 1024u;

// Full-text merge work of an index database, done after each commit in
// transactions of their own. Every page of a write transaction stays in
// memory until its commit (the readers must not be locked out by a spill),
// so one merge transaction writes at most kIndexMergeBlocks segment blocks
// (about 4 KB each). A level is merged once it holds kIndexMergeMinSegments
// segments, before the 16 at which SQLite would merge the whole level
// inside the next write, however large it is; the wider the merge, the fewer
// times every file's terms are written again (with 8, a 20,000-file cold
// index spent twice as long merging as with 12). After a commit the merge work
// allowed is kIndexMergeWorkFactor times the pages the batch added, for
// every level of the index, so the merging keeps up with the writing.
// Segments of kIndexMergeTopLevel (a few hundred MB each) are not merged
// further on purpose: each level more would be one more write of every
// file's terms, so the time per file would grow with the size of the index.
// They only merge slowly, with what is left of a merge transaction's work.
constexpr int kIndexMergeBlocks = 500;
constexpr int kIndexMergeMinSegments = 12;
constexpr int kIndexMergeWorkFactor = 2;
constexpr int kIndexMergeTopLevel = 3;
// The merge work after a commit holds the writer for at most
// kIndexMergeSliceMs (checked between two merge transactions); what is
// left waits for the next commit, or for the service to be idle, where a
// slice is kIndexMergeIdleSliceMs. Once the work left passes
// kIndexMergeBehindBlocks (the merges fall behind the writes), slices after
// a commit grow to kIndexMergeBehindSliceMs, so that the merges catch up
// while a new file still waits no more than a few seconds.
constexpr int kIndexMergeSliceMs = 1000;
constexpr int kIndexMergeBehindSliceMs = 1500;
constexpr int kIndexMergeIdleSliceMs = 2000;
constexpr int64_t kIndexMergeBehindBlocks = 20000;
// A file written anew leaves its old terms in the older segments until a
// merge meets them together with the newer ones, and the deepest segments
// are never merged for growth alone. Once the files written anew or removed
// since the last rewrite reach a kIndexRewriteShare-th of the files, the
// whole index is merged into one segment again, in the same bounded
// transactions as any merge; while it runs, every commit adds
// kIndexRewriteWorkFactor times its pages to the merge work, so that the
// rewrite keeps up with the files written anew. The one segment left
// afterwards sits at level kIndexRewriteLevel, below all others.
constexpr int kIndexRewriteShare = 4;
constexpr int kIndexRewriteWorkFactor = 4;
constexpr int kIndexRewriteLevel = 4;
// Free pages given back to the file system when idle, per transaction,
// once more than a kIndexVacuumShare-th of the file's pages (and more than
// kIndexVacuumMinPages) are free.
constexpr int kIndexVacuumPages = 2048;
constexpr int kIndexVacuumShare = 16;
constexpr int kIndexVacuumMinPages = 64;

// An index database's log is copied back into the file (on a thread of its
// own, beside the writer) once it holds kWalCheckpointFrames frames (pages
// of 4 KB) more than the last copy left: fewer, larger copies write a page
// that many commits changed once. Once the log holds kWalRestartFrames, the
// writer waits between two transactions for the copy of the rest, so that
// the log starts again from its beginning (its file keeping its size until
// the service is idle) rather than growing while the writer keeps it busy;
// it waits kWalRestartWaitMs at most.
constexpr int kWalCheckpointFrames = 4096;
constexpr int kWalRestartFrames = 16384;
constexpr int kWalRestartWaitMs = 2000;
// After a slice of merges the writer waits for the restart only for what
// is left of the slice, but at least kWalRestartLeastWaitMs: a new file
// waits for both.
constexpr int kWalRestartLeastWaitMs = 400;

// Longest query the window searches, in characters and in terms (words,
// names and operators). FTS builds and walks an expression tree of every
// term before it returns a row, so a pasted megabyte of text would hold a
// drive's search for minutes; no query a person writes comes near either.
constexpr int kMaxQueryCharacters = 4096;
constexpr int kMaxQueryTerms = 256;
// Most parts of a typed name (example.com has 2) that a search takes: FTS4
// matches a name's parts as a phrase, whose cost grows with every part (a
// 4,096-character name of 2,048 parts held a search of 100,000 files for
// seconds of CPU), and no name a person types comes near.
constexpr int kMaxNameParts = 64;

static_assert(kMaxPlainTextBytes < kMaxStreamFileSize, "plain text fits a stream");
static_assert(kMaxPdfStreamBytes <= kMaxPdfDocumentDecodedBytes, "one stream fits the document budget");

}  // namespace limits
}  // namespace brisel
