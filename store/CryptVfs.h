// Page encryption for keyed SQLite databases: a VFS shim over the default
// unix VFS, registered as the default VFS so every open goes through it.
//
// Files without a key pass through unchanged (config.db, log.db, temporary
// files). A main database file becomes keyed when CppSQLite3DB hands it the
// key (setDatabaseKey); from then on every page is sealed with
// ChaCha20-Poly1305 (libsodium) under a key derived from the passphrase and
// the file's salt.
//
// Stored on disk, do not change (format 1):
// - every page ends in kReservedBytes reserved bytes: the 12-byte nonce it
//   was sealed with (see "Nonces" below), the 16-byte Poly1305 tag, and 4
//   bytes holding the format number ("BRc" 0x01), which the tag covers;
// - page 1 bytes 0-15 hold a random per-file salt in place of SQLite's
//   header string, given back to SQLite as "SQLite format 3\0" on read;
// - page 1 bytes 16-23 (page size, versions, reserve) stay in the clear, so
//   that SQLite reads the page size at open, before the key is known; the
//   tag covers them;
// - everything else of a page up to the reserve is encrypted; the page
//   number is bound into the tag, so pages cannot be swapped;
// - every page inside the file is sealed: pages SQLite skips when it
//   writes a later one (pages it freed and chose not to write) are written
//   as sealed pages of zeros, never left as holes;
// - the page key is Argon2id (libsodium crypto_pwhash, 2 passes, 19 MiB)
//   over the passphrase and the salt; derived keys are cached per process,
//   so second connections (openCopy) cost nothing extra.
//
// A wrong key, or a plain file opened with a key, makes page 1 fail its tag:
// SQLite is then shown a page without its header string and reports
// SQLITE_NOTADB ("file is not a database") at the first read. Any other page
// that fails its tag reads as SQLITE_IOERR_DATA, never as wrong data; so
// does a page of zeros inside the file and a last page cut short. Only
// pages wholly past the end read as zeros (SQLite has not written them).
//
// The rollback journal of a keyed database is sealed too (format 1, do not
// change), so that a crash at any moment leaves a database that its journal
// rolls back, with nothing in the clear beside it:
// - the file is a header block and then blocks of 4096 bytes, each a whole,
//   aligned page of the file system (a kill never tears the write of one);
// - the header block holds "BRj" 0x01, a random 16-byte journal id drawn
//   whenever the journal starts afresh, and a 16-byte BLAKE2b tag over both
//   under the journal key; the rest is zeros;
// - block i (at (i + 1) * 4096) holds 4060 bytes of SQLite's journal, from
//   offset i * 4060, encrypted, then the number of them in use (4 bytes,
//   little-endian; all but the last block are full), its 12-byte nonce,
//   the 16-byte Poly1305 tag and "BRj" 0x01; the tag covers the journal id,
//   the block number, the count and the format;
// - the journal key is BLAKE2b, keyed with the database's page key, of
//   "brisel journal key".
//
// Nonces. ChaCha20-Poly1305 gives away the plain text of two blocks sealed
// under one key with one nonce, so no (key, nonce) pair may ever be used
// twice: not by two connections, two processes, a process and its fork, or
// a process and the one that runs after it crashed. Drawing each nonce from
// the system would cost a system call per page; instead every file handle
// draws a 96-bit random start from the system once, when it seals its
// first page or journal block, and seals its n-th block with start + n
// (96-bit, little-endian). The reader takes the nonce from the block and
// never needs to know how it was made, so the stored format is unchanged
// and files sealed with nonces drawn per block read as before. Why a
// nonce does not repeat:
// - within one handle, start + n is a different number for every n below
//   2^64, far more blocks than a handle ever seals;
// - two handles (in one process or in two, before or after a crash: no
//   state survives a process, so a crash cannot replay a sequence) repeat
//   a nonce only if their ranges [start, start + n) overlap: with random
//   96-bit starts, H handles sealing N blocks in all do so with a
//   probability of at most about H * N / 2^96, below 2^-36 for a million
//   handles and 2^40 blocks (4 PiB of pages), where a random nonce per
//   block gives about N^2 / 2^97, 2^-17 for the same blocks;
// - a child of fork would go on with its parent's sequences: the child
//   draws a new start before its next seal (a fork handler marks every
//   sequence stale);
// - the salt, and with it the key, is new for every file the service
//   creates (a rebuilt index too), so a sequence never continues under a
//   key of another file.
//
// A journal sealed under another key is refused (SQLITE_CANTOPEN), so it is
// neither rolled back wrongly nor deleted; a block that fails its tag reads
// as SQLITE_IOERR_DATA. Temporary storage stays in memory, and memory-mapped
// reads are refused so that every page goes through xRead.
//
// The write-ahead log of a keyed database is sealed too (format 1, do not
// change), so that readers and the writer never wait for each other and
// nothing lies in the clear beside the database:
// - SQLite's WAL is its 32-byte header and frames of a 24-byte header and
//   a page; each is stored as one unit: its bytes encrypted, then its
//   12-byte nonce, the 16-byte Poly1305 tag and "BRw" 0x01. The header's
//   unit comes first (64 bytes), frame n's (n from 1) follows at
//   64 + (n - 1) * (page size + 56), so a unit is only ever written where
//   SQLite writes its frame, and SQLite's locks keep writers off frames
//   readers use;
// - the tag covers the unit's number and the format; which generation of
//   the log a frame belongs to is told by SQLite's own salts, inside the
//   sealed frame header;
// - the WAL key is BLAKE2b, keyed with the database's page key, of
//   "brisel wal key";
// - a unit that fails its tag, read whole (as SQLite reads a log it
//   recovers), reads as zeros: SQLite takes it for the end of the log, as
//   it takes a frame torn by a crash; a page read from a frame the log
//   counts as written is damage (SQLITE_IOERR_DATA); a log sealed under
//   another key thus reads as empty, and its database's first page fails;
// - the -shm file (SQLite's index of the log: page and frame numbers,
//   sizes, salts and checksums, no page content) is SQLite's own, given the
//   database's group and mode, as the WAL is;
// - every connection keeps the WAL and the -shm when it closes (persistent
//   WAL): a reader that may not create files beside the database (one of
//   the share group) can read a WAL database only while both are there.
// A frame is sealed once SQLite has written the whole of it, and the sealed
// frames a connection keeps back go out before SQLite next takes or drops
// a lock in the -shm or orders its writes to it (a commit made visible,
// frames copied back counted), so no reader learns of a frame before it is
// in the file.
//
// Writes: a keyed database's pages and its journal's blocks are sealed as
// SQLite writes them and go out to the file in runs of up to 64 KiB of
// neighbouring pages, before anything reads, syncs, truncates, sizes or
// unlocks the file; a journal's blocks go out before its database changes.
// So a kill leaves the file as a write per page would have: no page of
// the database is on disk before the journal blocks that roll it back.
//
// Thread-safe: SQLite serialises the calls on one file; the shared tables
// (keyed files, derived keys) are guarded by mutexes.
#pragma once

#include <string>

struct sqlite3;

namespace brstore {

// Bytes reserved at the end of every page of a keyed database.
constexpr int kReservedBytes = 32;

// Registers the VFS as the process's default VFS, once; later calls do
// nothing. Returns an SQLite result code.
int registerCryptVfs();

// Hands the passphrase to the page codec of db's main database. When the file
// is still empty it also reserves the page bytes the codec needs. Returns an
// SQLite result code; SQLITE_MISUSE when the main database is not opened
// through this VFS. Never reads a page.
int setDatabaseKey(sqlite3* db, const std::string& passphrase);

// Whether the keyed database at path was sealed with another passphrase:
// its first two pages carry this codec's format and fail their tags under
// this one (damage fails a page alone; a wrong key fails every page).
// False for a file this passphrase opens, one this codec did not seal, and
// one that cannot be read. Only for a file that no connection of this
// process has open (it reads the file directly).
bool sealedWithAnotherKey(const std::string& path, const std::string& passphrase);

// Number of distinct keys derived so far (tests: openCopy derives none).
int derivedKeyCount();

}  // namespace brstore
