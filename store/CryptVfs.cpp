#include "store/CryptVfs.h"

#include <sodium.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/PrivateFiles.h"
#include "store/LogFileGuard.h"
#include "support/Limits.h"

namespace brstore {
namespace {

// A private file-control opcode: the key travels from the connection to the
// file without ever becoming SQL text or part of a URI.
constexpr int kFcntlSetKey = 0x42524b01;  // "BRK" 1

constexpr int kSaltBytes = 16;
constexpr int kClearHeaderEnd = 24;  // page 1 bytes 16-23 stay readable
constexpr int kNonceBytes = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
constexpr int kTagBytes = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr unsigned char kFormatTag[4] = {'B', 'R', 'c', 1};
constexpr unsigned char kSqliteMagic[kSaltBytes] = "SQLite format 3";
constexpr int kMaxPageSize = 65536;

static_assert(kNonceBytes + kTagBytes + sizeof(kFormatTag) == kReservedBytes,
              "nonce, tag and format tag fill the reserved bytes");

// Rollback journals of keyed databases (see CryptVfs.h for the layout).
constexpr int kJournalBlock = 4096;
constexpr unsigned char kJournalFormat[4] = {'B', 'R', 'j', 1};
constexpr int kJournalIdBytes = 16;
constexpr int kJournalMacBytes = 16;
constexpr int kJournalFillBytes = 4;
constexpr int kJournalTrailer = kJournalFillBytes + kNonceBytes + kTagBytes + int(sizeof kJournalFormat);
constexpr int kJournalData = kJournalBlock - kJournalTrailer;
static_assert(kJournalBlock <= kMaxPageSize, "a journal block fits the work buffer");

struct SetKeyRequest {
    const std::string* passphrase;
    bool fileWasEmpty;
};

using Key = std::array<unsigned char, crypto_aead_chacha20poly1305_ietf_KEYBYTES>;

// Derived page keys, by a hash of passphrase and salt: the slow KDF runs
// once per file and passphrase in a process.
class KeyCache {
public:
    bool derive(const std::string& passphrase, const unsigned char* salt, Key& key)
    {
        std::array<unsigned char, 32> id;
        crypto_generichash_state st;
        crypto_generichash_init(&st, nullptr, 0, id.size());
        static const char domain[] = "brisel page key cache";
        crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(domain), sizeof domain);
        crypto_generichash_update(&st, salt, kSaltBytes);
        crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(passphrase.data()),
                                  passphrase.size());
        crypto_generichash_final(&st, id.data(), id.size());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = keys_.find(id);
            if (it != keys_.end()) {
                key = it->second;
                return true;
            }
        }
        static_assert(kSaltBytes == crypto_pwhash_SALTBYTES, "Argon2id takes a 16-byte salt");
        // Argon2id with 2 passes over 19 MiB: a standard password-hash
        // setting, cheap enough for one derivation per file at start-up.
        if (crypto_pwhash(key.data(), key.size(), passphrase.data(), passphrase.size(), salt, 2,
                          19u * 1024u * 1024u, crypto_pwhash_ALG_ARGON2ID13) != 0)
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        if (keys_.size() >= brisel::limits::kMaxDerivedKeys) {
            for (auto& entry : keys_)
                sodium_memzero(entry.second.data(), entry.second.size());
            keys_.clear();
        }
        keys_.emplace(id, key);
        ++derived_;
        return true;
    }
    int derived()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return derived_;
    }

private:
    std::mutex mutex_;
    std::map<std::array<unsigned char, 32>, Key> keys_;  // guarded by mutex_
    int derived_ = 0;                                     // guarded by mutex_
};

KeyCache& keyCache()
{
    static KeyCache* cache = new KeyCache;  // lives until exit: files may close late
    return *cache;
}

struct CryptFile;

// Main database files that are keyed in this process: by name, so that a
// WAL file asked for one of them is refused, and by the name pointer SQLite
// opened them with, which is where the journal of the same connection finds
// its database (sqlite3_filename_database gives that pointer back).
class KeyedFiles {
public:
    void add(const char* name, CryptFile* file)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_[name];
        byPointer_[name] = file;
    }
    void remove(const char* name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = count_.find(name);
        if (it != count_.end() && --it->second == 0)
            count_.erase(it);
        byPointer_.erase(name);
    }
    bool contains(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_.count(name) != 0;
    }
    // The keyed database opened under exactly this name pointer, or null.
    // Its fields belong to the connection that asks (SQLite opens a
    // journal on the thread that uses its database).
    CryptFile* find(const char* name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = byPointer_.find(name);
        return it == byPointer_.end() ? nullptr : it->second;
    }

private:
    std::mutex mutex_;
    std::map<std::string, int> count_;               // guarded by mutex_
    std::map<const char*, CryptFile*> byPointer_;    // guarded by mutex_
};

KeyedFiles& keyedFiles()
{
    static KeyedFiles* files = new KeyedFiles;
    return *files;
}

sqlite3_vfs* gUnderlying = nullptr;

// Raised in the child of every fork: a child must not go on with the
// nonce sequences it inherited, which its parent goes on with too.
std::atomic<unsigned> gForkGeneration{0};

// The nonces one file handle seals with (see CryptVfs.h): a 96-bit random
// start drawn from the system when the handle seals its first block, then
// that start plus 1, plus 2, ... as a 96-bit little-endian number. Plain
// data, zero (not yet drawn) when the handle is opened.
struct NonceSequence {
    unsigned char start[kNonceBytes];
    uint64_t used;         // nonces taken since start was drawn
    unsigned generation;   // gForkGeneration when start was drawn
    bool drawn;

    void next(unsigned char* nonce)
    {
        const unsigned generation_now = gForkGeneration.load(std::memory_order_relaxed);
        if (!drawn || generation != generation_now) {
            randombytes_buf(start, kNonceBytes);
            used = 0;
            generation = generation_now;
            drawn = true;
        }
        uint64_t add = used++;
        unsigned carry = 0;
        for (int i = 0; i < kNonceBytes; ++i) {
            const unsigned sum = start[i] + unsigned(add & 0xFF) + carry;
            nonce[i] = static_cast<unsigned char>(sum);
            carry = sum >> 8;
            add >>= 8;
        }
    }
};

struct CryptFile {
    sqlite3_file base;     // must be first: SQLite sees this
    sqlite3_file* real;    // the unix VFS's file, allocated right behind us
    const char* name;      // valid until xClose (SQLite's promise)
    bool mainDb;
    bool keyed;
    bool journal;          // the sealed rollback journal of a keyed database
    bool keyReady;         // salt read or made, page key derived
    bool saltSettled;      // the salt is the file's (read from it, or written)
    std::string* passphrase;
    unsigned char salt[kSaltBytes];
    Key key;
    int pageSize;          // 0 until known
    unsigned char* page;   // work buffer of kMaxPageSize bytes
    NonceSequence nonces;  // for every page or journal block this handle seals

    // Journal only: the key (derived from the database's page key), the id
    // of this journal (none while the file holds no header), and the one
    // block whose plain bytes are at hand in page. A block SQLite has
    // written to is sealed when the journal goes on to another block, is
    // synced, truncated or closed, or when its database is written
    // (cachedDirty until then), so that each block is sealed about once
    // and not once per record, which SQLite writes in three pieces.
    unsigned char journalId[kJournalIdBytes];
    bool hasHeader;
    sqlite3_int64 blocks;      // blocks behind the header, the one at hand included
    sqlite3_int64 cachedBlock; // -1: none
    int cachedFill;
    bool cachedDirty;          // the block at hand is not written yet
    CryptFile* journalOwner;   // journal or WAL: its database's file

    // WAL only (see "Sealed write-ahead logs" below): its page size (0
    // until known), and the unit at hand in walBuf: its number (-1: none),
    // whether all its bytes are there (walLoaded) or only the first
    // walValid of them, as SQLite wrote them since, and whether SQLite wrote
    // to it since it was last sealed.
    bool wal;
    int walPageSize;
    unsigned char* walBuf;
    sqlite3_int64 walUnit;
    int walValid;
    bool walLoaded;
    bool walDirty;

    // Keyed database only: its open journal (null when none), and its size
    // as this handle last knew it under its lock (-1 when not known),
    // pages not yet written included.
    CryptFile* openJournal;
    CryptFile* openWal;
    bool shmMatched;       // its -shm file was given the database's protection
    sqlite3_int64 knownSize;
    // Keyed database and journal: sealed pages (blocks) that follow each
    // other in the file, from runOffset on, not yet written. SQLite writes a
    // commit's pages in the order of their numbers, and a journal grows
    // block by block, so one write takes many of them instead of a system
    // call each. They go out before anything reads, syncs,
    // truncates, sizes or unlocks the file, so no one, this handle
    // included, ever sees the file without them.
    unsigned char* run;    // kRunBytes, allocated at the first write
    sqlite3_int64 runOffset;
    int runBytes;
};

// The most a run of pages holds before it is written: the unix file writes
// less than 128 KiB in one call.
constexpr int kRunBytes = 64 * 1024;
static_assert(kRunBytes % kMaxPageSize == 0, "a run holds whole pages of any size");

CryptFile* asCrypt(sqlite3_file* f)
{
    return reinterpret_cast<CryptFile*>(f);
}

bool isPageSize(int n)
{
    return n >= 512 && n <= kMaxPageSize && (n & (n - 1)) == 0;
}

// The page size stored in bytes 16-17 of page 1 (1 stands for 65536).
int headerPageSize(const unsigned char* header)
{
    int n = (header[16] << 8) | header[17];
    if (n == 1)
        n = 65536;
    return isPageSize(n) ? n : 0;
}

int ensurePageBuffer(CryptFile* f)
{
    if (!f->page) {
        f->page = static_cast<unsigned char*>(sqlite3_malloc(kMaxPageSize));
        if (!f->page)
            return SQLITE_NOMEM;
    }
    return SQLITE_OK;
}

// Settles salt and page key at the first page I/O, under SQLite's file lock,
// so that a file another connection created meanwhile is read with its salt.
// While the file is still empty a fresh salt stands in, and the file is
// looked at again until this connection writes page 1 or finds a salt.
int ensureKey(CryptFile* f)
{
    if (f->keyReady && f->saltSettled)
        return SQLITE_OK;
    unsigned char header[kClearHeaderEnd];
    std::memset(header, 0, sizeof header);
    int rc = f->real->pMethods->xRead(f->real, header, sizeof header, 0);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
        return rc;
    bool empty = true;
    for (unsigned char c : header)
        empty = empty && c == 0;
    if (empty) {
        if (f->keyReady)
            return SQLITE_OK;
        randombytes_buf(f->salt, kSaltBytes);  // a new database
    } else {
        std::memcpy(f->salt, header, kSaltBytes);
        f->saltSettled = true;
        f->pageSize = headerPageSize(header);
    }
    if (!keyCache().derive(*f->passphrase, f->salt, f->key))
        return SQLITE_NOMEM;
    f->keyReady = true;
    return SQLITE_OK;
}

void additionalData(unsigned int pgno, const unsigned char* page, unsigned char* ad, size_t& adLen)
{
    ad[0] = static_cast<unsigned char>(pgno);
    ad[1] = static_cast<unsigned char>(pgno >> 8);
    ad[2] = static_cast<unsigned char>(pgno >> 16);
    ad[3] = static_cast<unsigned char>(pgno >> 24);
    std::memcpy(ad + 4, kFormatTag, sizeof kFormatTag);
    adLen = 8;
    if (pgno == 1) {
        std::memcpy(ad + adLen, page + kSaltBytes, kClearHeaderEnd - kSaltBytes);
        adLen += kClearHeaderEnd - kSaltBytes;
    }
}

// Decrypts page pgno (pageSize bytes in buf) in place. False when the tag
// does not fit (wrong key, damage, or a page that was never encrypted).
bool openPage(CryptFile* f, unsigned int pgno, unsigned char* buf, int pageSize)
{
    const int start = pgno == 1 ? kClearHeaderEnd : 0;
    const int end = pageSize - kReservedBytes;
    unsigned char* reserve = buf + end;
    if (std::memcmp(reserve + kNonceBytes + kTagBytes, kFormatTag, sizeof kFormatTag) != 0)
        return false;
    unsigned char ad[8 + kClearHeaderEnd];
    size_t adLen = 0;
    additionalData(pgno, buf, ad, adLen);
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(
            buf + start, nullptr, buf + start, end - start, reserve + kNonceBytes, ad, adLen, reserve,
            f->key.data()) != 0)
        return false;
    if (pgno == 1)
        std::memcpy(buf, kSqliteMagic, kSaltBytes);
    return true;
}

// Writes the pages of the run, if any.
int flushRun(CryptFile* f)
{
    if (f->runBytes == 0)
        return SQLITE_OK;
    const int rc = f->real->pMethods->xWrite(f->real, f->run, f->runBytes, f->runOffset);
    f->runBytes = 0;
    if (rc != SQLITE_OK)
        f->knownSize = -1;  // part of the run may be there
    return rc;
}

// The place in the run for the page at offset: the run is written first
// when the page does not follow it or does not fit.
int runSlot(CryptFile* f, int amount, sqlite3_int64 offset, unsigned char** slot)
{
    if (f->runBytes > 0 && (offset != f->runOffset + f->runBytes || f->runBytes + amount > kRunBytes)) {
        const int rc = flushRun(f);
        if (rc != SQLITE_OK)
            return rc;
    }
    if (!f->run) {
        f->run = static_cast<unsigned char*>(sqlite3_malloc(kRunBytes));
        if (!f->run)
            return SQLITE_NOMEM;
    }
    if (f->runBytes == 0)
        f->runOffset = offset;
    *slot = f->run + f->runBytes;
    f->runBytes += amount;
    f->knownSize = std::max(f->knownSize, offset + amount);
    return SQLITE_OK;
}

// Sealed rollback journals. SQLite's journal bytes (its header and page
// records, written as SQLite writes them) are cut into blocks of
// kJournalData bytes; block i is stored sealed in the kJournalBlock bytes at
// (i + 1) * kJournalBlock, behind a header block. Each block is one whole,
// aligned page of the file system, so the write of one is never torn by a
// kill. The block SQLite is writing into is sealed once it is left, and
// before the journal is synced or its database written: a journal on disk
// holds SQLite's bytes as far as its last sync, and every byte of it
// before any page of the database changes, which is what SQLite's
// recovery builds on.

sqlite3_int64 journalBlockOffset(sqlite3_int64 block) { return (block + 1) * kJournalBlock; }

void journalMac(const CryptFile* f, const unsigned char* id, unsigned char* mac)
{
    unsigned char in[sizeof kJournalFormat + kJournalIdBytes];
    std::memcpy(in, kJournalFormat, sizeof kJournalFormat);
    std::memcpy(in + sizeof kJournalFormat, id, kJournalIdBytes);
    crypto_generichash(mac, kJournalMacBytes, in, sizeof in, f->key.data(), f->key.size());
}

// Journal id, block number, fill and format: a block is bound to its place
// in its own journal.
constexpr int kJournalAdBytes = kJournalIdBytes + 8 + kJournalFillBytes + int(sizeof kJournalFormat);

void journalAd(const CryptFile* f, sqlite3_int64 block, const unsigned char* fill, unsigned char* ad)
{
    std::memcpy(ad, f->journalId, kJournalIdBytes);
    for (int i = 0; i < 8; ++i)
        ad[kJournalIdBytes + i] = static_cast<unsigned char>(static_cast<sqlite3_uint64>(block) >> (8 * i));
    std::memcpy(ad + kJournalIdBytes + 8, fill, kJournalFillBytes);
    std::memcpy(ad + kJournalIdBytes + 8 + kJournalFillBytes, kJournalFormat, sizeof kJournalFormat);
}

// Reads the header: a file without a header of ours (empty, or cut before
// its first block) holds nothing of SQLite's yet; one sealed under another
// key is refused, so that it is neither rolled back wrongly nor overwritten.
int journalReadHeader(CryptFile* f)
{
    f->hasHeader = false;
    f->blocks = 0;
    f->cachedBlock = -1;
    sqlite3_int64 size = 0;
    int rc = f->real->pMethods->xFileSize(f->real, &size);
    if (rc != SQLITE_OK)
        return rc;
    if (size < kJournalBlock)
        return SQLITE_OK;
    unsigned char header[sizeof kJournalFormat + kJournalIdBytes + kJournalMacBytes];
    rc = f->real->pMethods->xRead(f->real, header, sizeof header, 0);
    if (rc != SQLITE_OK)
        return rc;
    if (std::memcmp(header, kJournalFormat, sizeof kJournalFormat) != 0)
        return SQLITE_OK;
    unsigned char mac[kJournalMacBytes];
    journalMac(f, header + sizeof kJournalFormat, mac);
    if (sodium_memcmp(mac, header + sizeof kJournalFormat + kJournalIdBytes, kJournalMacBytes) != 0)
        return SQLITE_CANTOPEN;
    std::memcpy(f->journalId, header + sizeof kJournalFormat, kJournalIdBytes);
    f->hasHeader = true;
    f->blocks = size / kJournalBlock - 1;
    return SQLITE_OK;
}

int journalOpen(CryptFile* f, CryptFile* db)
{
    // The database's page key, read from its header when this connection
    // has not read a page yet (the check for a journal left by a crash
    // comes first).
    int rc = ensureKey(db);
    if (rc != SQLITE_OK)
        return rc;
    rc = ensurePageBuffer(f);
    if (rc != SQLITE_OK)
        return rc;
    static const char domain[] = "brisel journal key";
    crypto_generichash(f->key.data(), f->key.size(), reinterpret_cast<const unsigned char*>(domain),
                       sizeof domain - 1, db->key.data(), db->key.size());
    f->journal = true;
    f->journalOwner = db;
    db->openJournal = f;
    return journalReadHeader(f);
}

int journalWriteOut(CryptFile* f);

// Makes block the one at hand in f->page (its bytes past the fill zeroed).
int journalLoad(CryptFile* f, sqlite3_int64 block)
{
    if (f->cachedBlock == block)
        return SQLITE_OK;
    // What is read comes from the file: every block goes there first.
    int rc = journalWriteOut(f);
    if (rc != SQLITE_OK)
        return rc;
    f->cachedBlock = -1;
    unsigned char* sealed = f->page + kJournalBlock;
    rc = f->real->pMethods->xRead(f->real, sealed, kJournalBlock, journalBlockOffset(block));
    if (rc == SQLITE_IOERR_SHORT_READ)
        return SQLITE_IOERR_DATA;
    if (rc != SQLITE_OK)
        return rc;
    const unsigned char* fillBytes = sealed + kJournalData;
    const unsigned char* nonce = fillBytes + kJournalFillBytes;
    const unsigned char* tag = nonce + kNonceBytes;
    if (std::memcmp(tag + kTagBytes, kJournalFormat, sizeof kJournalFormat) != 0)
        return SQLITE_IOERR_DATA;
    unsigned char ad[kJournalAdBytes];
    journalAd(f, block, fillBytes, ad);
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(f->page, nullptr, sealed, kJournalData, tag, ad,
                                                           sizeof ad, nonce, f->key.data()) != 0)
        return SQLITE_IOERR_DATA;
    const int fill = fillBytes[0] | (fillBytes[1] << 8) | (fillBytes[2] << 16) | (fillBytes[3] << 24);
    if (fill < 0 || fill > kJournalData)
        return SQLITE_IOERR_DATA;
    std::memset(f->page + fill, 0, kJournalData - fill);
    f->cachedBlock = block;
    f->cachedFill = fill;
    return SQLITE_OK;
}

// Seals the plain bytes in f->page as block, holding fill bytes, into the
// run.
int journalStore(CryptFile* f, sqlite3_int64 block, int fill)
{
    unsigned char* sealed = f->page + kJournalBlock;
    unsigned char* fillBytes = sealed + kJournalData;
    unsigned char* nonce = fillBytes + kJournalFillBytes;
    unsigned char* tag = nonce + kNonceBytes;
    for (int i = 0; i < kJournalFillBytes; ++i)
        fillBytes[i] = static_cast<unsigned char>(fill >> (8 * i));
    f->nonces.next(nonce);
    std::memcpy(tag + kTagBytes, kJournalFormat, sizeof kJournalFormat);
    unsigned char ad[kJournalAdBytes];
    journalAd(f, block, fillBytes, ad);
    unsigned long long tagLen = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(sealed, tag, &tagLen, f->page, kJournalData, ad, sizeof ad,
                                                       nullptr, nonce, f->key.data());
    unsigned char* slot = nullptr;
    const int rc = runSlot(f, kJournalBlock, journalBlockOffset(block), &slot);
    if (rc != SQLITE_OK) {
        f->cachedBlock = -1;
        return rc;
    }
    std::memcpy(slot, sealed, kJournalBlock);
    f->cachedBlock = block;
    f->cachedFill = fill;
    f->cachedDirty = false;
    f->blocks = std::max(f->blocks, block + 1);
    return SQLITE_OK;
}

// Seals the block at hand into the run if SQLite wrote to it since.
int journalFlush(CryptFile* f)
{
    if (!f->cachedDirty)
        return SQLITE_OK;
    return journalStore(f, f->cachedBlock, f->cachedFill);
}

// The block at hand and the run of sealed blocks, out to the file.
int journalWriteOut(CryptFile* f)
{
    const int rc = journalFlush(f);
    return rc == SQLITE_OK ? flushRun(f) : rc;
}

// Before its database changes, a journal holds on disk every byte SQLite
// wrote to it: a kill at any later moment leaves a journal that rolls the
// database back.
int flushJournalOf(CryptFile* db)
{
    return db->openJournal ? journalWriteOut(db->openJournal) : SQLITE_OK;
}

int walWriteOut(CryptFile* f);

// A keyed database's journal or WAL and then its own run, out to the files.
int databaseWriteOut(CryptFile* db)
{
    int rc = flushJournalOf(db);
    if (rc == SQLITE_OK && db->openWal)
        rc = walWriteOut(db->openWal);
    return rc == SQLITE_OK ? flushRun(db) : rc;
}

// A fresh journal: whatever the file held is dropped, a new id is drawn.
int journalBegin(CryptFile* f)
{
    f->runBytes = 0;  // blocks of the journal before: the file is cut
    int rc = f->real->pMethods->xTruncate(f->real, 0);
    if (rc != SQLITE_OK)
        return rc;
    f->blocks = 0;
    f->cachedBlock = -1;
    f->cachedDirty = false;
    randombytes_buf(f->journalId, kJournalIdBytes);
    unsigned char* header = f->page + kJournalBlock;
    std::memset(header, 0, kJournalBlock);
    std::memcpy(header, kJournalFormat, sizeof kJournalFormat);
    std::memcpy(header + sizeof kJournalFormat, f->journalId, kJournalIdBytes);
    journalMac(f, f->journalId, header + sizeof kJournalFormat + kJournalIdBytes);
    rc = f->real->pMethods->xWrite(f->real, header, kJournalBlock, 0);
    if (rc != SQLITE_OK)
        return rc;
    f->hasHeader = true;
    return SQLITE_OK;
}

int journalSize(CryptFile* f, sqlite3_int64* size)
{
    *size = 0;
    if (!f->hasHeader || f->blocks == 0)
        return SQLITE_OK;
    const int rc = journalLoad(f, f->blocks - 1);
    if (rc != SQLITE_OK)
        return rc;
    *size = (f->blocks - 1) * kJournalData + f->cachedFill;
    return SQLITE_OK;
}

int journalRead(CryptFile* f, void* out, int amount, sqlite3_int64 offset)
{
    sqlite3_int64 size = 0;
    int rc = journalSize(f, &size);
    if (rc != SQLITE_OK)
        return rc;
    auto* dst = static_cast<unsigned char*>(out);
    const sqlite3_int64 end = offset + amount;
    const sqlite3_int64 have = std::min(end, size);
    sqlite3_int64 pos = offset;
    while (pos < have) {
        const sqlite3_int64 block = pos / kJournalData;
        const int from = static_cast<int>(pos - block * kJournalData);
        const int count = static_cast<int>(std::min<sqlite3_int64>(kJournalData - from, have - pos));
        rc = journalLoad(f, block);
        if (rc != SQLITE_OK)
            return rc;
        std::memcpy(dst + (pos - offset), f->page + from, count);
        pos += count;
    }
    if (pos < end) {
        std::memset(dst + (pos - offset), 0, static_cast<size_t>(end - pos));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int journalWrite(CryptFile* f, const void* in, int amount, sqlite3_int64 offset)
{
    if (amount <= 0)
        return SQLITE_OK;
    int rc = f->hasHeader ? SQLITE_OK : journalBegin(f);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_int64 size = 0;
    rc = journalSize(f, &size);
    if (rc != SQLITE_OK)
        return rc;
    const auto* src = static_cast<const unsigned char*>(in);
    const sqlite3_int64 end = offset + amount;
    const sqlite3_int64 lastBlock = (end - 1) / kJournalData;
    // A write past the end fills the gap with zeros, as a file would.
    for (sqlite3_int64 block = std::min(offset, size) / kJournalData; block <= lastBlock; ++block) {
        const sqlite3_int64 start = block * kJournalData;
        if (block < f->blocks) {
            rc = journalLoad(f, block);
            if (rc != SQLITE_OK)
                return rc;
        } else {
            rc = journalFlush(f);
            if (rc != SQLITE_OK)
                return rc;
            std::memset(f->page, 0, kJournalData);
            f->cachedBlock = block;
            f->cachedFill = 0;
        }
        const sqlite3_int64 from = std::max(offset, start);
        const sqlite3_int64 to = std::min(end, start + kJournalData);
        if (from < to)
            std::memcpy(f->page + (from - start), src + (from - offset), static_cast<size_t>(to - from));
        f->cachedFill =
            block < lastBlock ? kJournalData : std::max(f->cachedFill, static_cast<int>(end - start));
        f->cachedDirty = true;
        f->blocks = std::max(f->blocks, block + 1);
    }
    return SQLITE_OK;
}

int journalTruncate(CryptFile* f, sqlite3_int64 size)
{
    if (size <= 0) {
        f->hasHeader = false;
        f->blocks = 0;
        f->cachedBlock = -1;
        f->cachedDirty = false;
        f->runBytes = 0;
        return f->real->pMethods->xTruncate(f->real, 0);
    }
    // Every block written first, so that the file is cut, never extended.
    int rc = journalWriteOut(f);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_int64 current = 0;
    rc = journalSize(f, &current);
    if (rc != SQLITE_OK || size >= current)
        return rc;
    const sqlite3_int64 block = (size - 1) / kJournalData;
    rc = journalLoad(f, block);
    if (rc != SQLITE_OK)
        return rc;
    // The blocks behind go first: cut short there, the journal still ends
    // in a whole block.
    rc = f->real->pMethods->xTruncate(f->real, journalBlockOffset(block + 1));
    if (rc != SQLITE_OK)
        return rc;
    f->blocks = block + 1;
    const int fill = static_cast<int>(size - block * kJournalData);
    std::memset(f->page + fill, 0, kJournalData - fill);
    rc = journalStore(f, block, fill);
    return rc == SQLITE_OK ? flushRun(f) : rc;
}


// Sealed write-ahead logs. SQLite's WAL is its 32-byte header and then
// frames of a 24-byte frame header and a page; each of these units is
// stored sealed on its own (see CryptVfs.h), at a place that follows from
// its number, so that writing one never touches another: a frame that a
// reader may be reading is never written again while it is in use, as
// SQLite's locks promise for the file it thinks it writes. A frame is
// sealed once SQLite has written the whole of it (its header and its page
// come in two writes), and goes out to the file before the WAL's index in
// shared memory tells anyone about it.

constexpr unsigned char kWalFormat[4] = {'B', 'R', 'w', 1};
constexpr int kWalHeader = 32;
constexpr int kWalFrameHeader = 24;
constexpr int kWalTrailer = kNonceBytes + kTagBytes + int(sizeof kWalFormat);
constexpr int kWalUnitMax = kWalFrameHeader + kMaxPageSize;

int walUnitBytes(const CryptFile* f, sqlite3_int64 unit)
{
    return unit == 0 ? kWalHeader : kWalFrameHeader + f->walPageSize;
}

sqlite3_int64 walUnitStart(const CryptFile* f, sqlite3_int64 unit)
{
    return unit == 0 ? 0 : kWalHeader + (unit - 1) * (kWalFrameHeader + f->walPageSize);
}

sqlite3_int64 walStoredStart(const CryptFile* f, sqlite3_int64 unit)
{
    return unit == 0 ? 0 : kWalHeader + kWalTrailer + (unit - 1) * (kWalFrameHeader + f->walPageSize + kWalTrailer);
}

sqlite3_int64 walUnitAt(const CryptFile* f, sqlite3_int64 pos)
{
    return pos < kWalHeader ? 0 : 1 + (pos - kWalHeader) / (kWalFrameHeader + f->walPageSize);
}

// The plain unit at hand, a second plain unit to read into, and the sealed
// form of either.
unsigned char* walPlain(CryptFile* f) { return f->walBuf; }
unsigned char* walScratch(CryptFile* f) { return f->walBuf + kWalUnitMax; }
unsigned char* walSealed(CryptFile* f) { return f->walBuf + 2 * kWalUnitMax; }

// The unit's number and the format: a unit is bound to its place.
void walAd(sqlite3_int64 unit, unsigned char* ad)
{
    for (int i = 0; i < 8; ++i)
        ad[i] = static_cast<unsigned char>(static_cast<sqlite3_uint64>(unit) >> (8 * i));
    std::memcpy(ad + 8, kWalFormat, sizeof kWalFormat);
}

enum class UnitState { kOpened, kAbsent, kFailed };

// Reads unit from the file and opens it into dst: kAbsent when the file
// ends before the unit does, kFailed when its tag does not fit.
int walReadUnit(CryptFile* f, sqlite3_int64 unit, unsigned char* dst, UnitState* state)
{
    const int bytes = walUnitBytes(f, unit);
    unsigned char* sealed = walSealed(f);
    const int rc = f->real->pMethods->xRead(f->real, sealed, bytes + kWalTrailer, walStoredStart(f, unit));
    if (rc == SQLITE_IOERR_SHORT_READ) {
        *state = UnitState::kAbsent;
        return SQLITE_OK;
    }
    if (rc != SQLITE_OK)
        return rc;
    const unsigned char* nonce = sealed + bytes;
    const unsigned char* tag = nonce + kNonceBytes;
    unsigned char ad[8 + sizeof kWalFormat];
    walAd(unit, ad);
    const bool opened = std::memcmp(tag + kTagBytes, kWalFormat, sizeof kWalFormat) == 0 &&
                        crypto_aead_chacha20poly1305_ietf_decrypt_detached(dst, nullptr, sealed, bytes, tag, ad,
                                                                           sizeof ad, nonce, f->key.data()) == 0;
    *state = opened ? UnitState::kOpened : UnitState::kFailed;
    return SQLITE_OK;
}

// The page size a header of SQLite's names, or 0.
int walHeaderPageSize(const unsigned char* header)
{
    const int n = (header[8] << 24) | (header[9] << 16) | (header[10] << 8) | header[11];
    return isPageSize(n) ? n : 0;
}

// Seals the unit at hand into the run (or straight to the file when it
// is larger than a run).
int walSeal(CryptFile* f)
{
    const sqlite3_int64 unit = f->walUnit;
    const int bytes = walUnitBytes(f, unit);
    unsigned char* sealed = walSealed(f);
    unsigned char* nonce = sealed + bytes;
    unsigned char* tag = nonce + kNonceBytes;
    f->nonces.next(nonce);
    std::memcpy(tag + kTagBytes, kWalFormat, sizeof kWalFormat);
    unsigned char ad[8 + sizeof kWalFormat];
    walAd(unit, ad);
    unsigned long long tagLen = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(sealed, tag, &tagLen, walPlain(f), bytes, ad, sizeof ad,
                                                       nullptr, nonce, f->key.data());
    int rc = SQLITE_OK;
    if (bytes + kWalTrailer > kRunBytes) {
        rc = flushRun(f);
        if (rc == SQLITE_OK)
            rc = f->real->pMethods->xWrite(f->real, sealed, bytes + kWalTrailer, walStoredStart(f, unit));
    } else {
        unsigned char* slot = nullptr;
        rc = runSlot(f, bytes + kWalTrailer, walStoredStart(f, unit), &slot);
        if (rc == SQLITE_OK)
            std::memcpy(slot, sealed, bytes + kWalTrailer);
    }
    if (rc != SQLITE_OK) {
        f->walUnit = -1;
        return rc;
    }
    f->walDirty = false;
    return SQLITE_OK;
}

// Completes the unit at hand with what the file holds of it beyond the
// bytes SQLite wrote (nothing when it holds none, or a unit torn by a
// crash: its bytes are SQLite's to write).
int walFillIn(CryptFile* f)
{
    const int bytes = walUnitBytes(f, f->walUnit);
    if (f->walLoaded || f->walValid >= bytes) {
        f->walLoaded = true;
        return SQLITE_OK;
    }
    int rc = flushRun(f);
    if (rc != SQLITE_OK)
        return rc;
    UnitState state;
    rc = walReadUnit(f, f->walUnit, walScratch(f), &state);
    if (rc != SQLITE_OK)
        return rc;
    unsigned char* rest = walPlain(f) + f->walValid;
    if (state == UnitState::kOpened)
        std::memcpy(rest, walScratch(f) + f->walValid, size_t(bytes - f->walValid));
    else
        std::memset(rest, 0, size_t(bytes - f->walValid));
    f->walLoaded = true;
    return SQLITE_OK;
}

// Seals the unit at hand if SQLite wrote to it since.
int walSettle(CryptFile* f)
{
    if (!f->walDirty)
        return SQLITE_OK;
    const int rc = walFillIn(f);
    return rc == SQLITE_OK ? walSeal(f) : rc;
}

int walWriteOut(CryptFile* f)
{
    const int rc = walSettle(f);
    return rc == SQLITE_OK ? flushRun(f) : rc;
}

// Frames need the page size: the header's, else the database's.
bool walKnowsPageSize(CryptFile* f)
{
    if (!f->walPageSize && f->journalOwner)
        f->walPageSize = f->journalOwner->pageSize;
    return f->walPageSize != 0;
}

int walSize(CryptFile* f, sqlite3_int64* size)
{
    *size = 0;
    int rc = walWriteOut(f);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_int64 stored = 0;
    rc = f->real->pMethods->xFileSize(f->real, &stored);
    if (rc != SQLITE_OK || stored < kWalHeader + kWalTrailer)
        return rc;
    // A unit cut short at the end (a write the crash tore) is not there.
    const sqlite3_int64 frames =
        walKnowsPageSize(f) ? (stored - walStoredStart(f, 1)) / (kWalFrameHeader + f->walPageSize + kWalTrailer) : 0;
    *size = walUnitStart(f, frames + 1);
    return SQLITE_OK;
}

int walRead(CryptFile* f, void* out, int amount, sqlite3_int64 offset)
{
    int rc = walWriteOut(f);
    if (rc != SQLITE_OK)
        return rc;
    auto* dst = static_cast<unsigned char*>(out);
    const sqlite3_int64 end = offset + amount;
    sqlite3_int64 pos = offset;
    // No frame can be placed without the page size.
    const sqlite3_int64 readable = walKnowsPageSize(f) ? end : std::min<sqlite3_int64>(end, kWalHeader);
    while (pos < readable) {
        const sqlite3_int64 unit = walUnitAt(f, pos);
        const int from = static_cast<int>(pos - walUnitStart(f, unit));
        const int count = static_cast<int>(std::min<sqlite3_int64>(walUnitBytes(f, unit) - from, end - pos));
        UnitState state;
        rc = walReadUnit(f, unit, walScratch(f), &state);
        if (rc != SQLITE_OK)
            return rc;
        if (state == UnitState::kAbsent)
            break;
        if (state == UnitState::kFailed) {
            // Read whole, as SQLite reads a log it recovers, a unit that
            // fails its tag is the end of the log, as a frame torn by a
            // crash is to SQLite; a page read from a frame SQLite counts
            // as written is damage.
            if (unit != 0 && from >= kWalFrameHeader)
                return SQLITE_IOERR_DATA;
            std::memset(dst + (pos - offset), 0, size_t(count));
        } else {
            std::memcpy(dst + (pos - offset), walScratch(f) + from, size_t(count));
        }
        pos += count;
    }
    if (pos < end) {
        std::memset(dst + (pos - offset), 0, size_t(end - pos));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

// Makes unit the one at hand; a write into it from `from` on follows.
int walTake(CryptFile* f, sqlite3_int64 unit, int from)
{
    if (f->walUnit == unit) {
        // A write that leaves a gap behind what SQLite wrote so far needs
        // the bytes in between.
        return !f->walLoaded && from > f->walValid ? walFillIn(f) : SQLITE_OK;
    }
    int rc = walSettle(f);
    if (rc != SQLITE_OK)
        return rc;
    f->walUnit = unit;
    f->walLoaded = false;
    f->walValid = 0;
    f->walDirty = false;
    // SQLite writes a new frame from its start: nothing of the old needs
    // reading, unless the write stops short of the unit's end.
    return from > 0 ? walFillIn(f) : SQLITE_OK;
}

int walWrite(CryptFile* f, const void* in, int amount, sqlite3_int64 offset)
{
    const auto* src = static_cast<const unsigned char*>(in);
    const sqlite3_int64 end = offset + amount;
    for (sqlite3_int64 pos = offset; pos < end;) {
        if (pos >= kWalHeader && !walKnowsPageSize(f))
            return SQLITE_IOERR_WRITE;  // frames of an unknown size cannot be placed
        const sqlite3_int64 unit = walUnitAt(f, pos);
        const int bytes = walUnitBytes(f, unit);
        const int from = static_cast<int>(pos - walUnitStart(f, unit));
        const int count = static_cast<int>(std::min<sqlite3_int64>(bytes - from, end - pos));
        int rc = walTake(f, unit, from);
        if (rc != SQLITE_OK)
            return rc;
        std::memcpy(walPlain(f) + from, src + (pos - offset), size_t(count));
        if (!f->walLoaded)
            f->walValid = std::max(f->walValid, from + count);
        f->walDirty = true;
        if (unit == 0 && walHeaderPageSize(walPlain(f)))
            f->walPageSize = walHeaderPageSize(walPlain(f));
        // A unit written to its end is sealed at once: SQLite writes a
        // frame's header and then its page, and goes on to the next.
        if (from + count == bytes) {
            rc = walSettle(f);
            if (rc != SQLITE_OK)
                return rc;
        }
        pos += count;
    }
    return SQLITE_OK;
}

int walTruncate(CryptFile* f, sqlite3_int64 size)
{
    int rc = walWriteOut(f);
    if (rc != SQLITE_OK)
        return rc;
    f->walUnit = -1;
    sqlite3_int64 keep = 0;
    if (size > kWalHeader && walKnowsPageSize(f))
        keep = walStoredStart(f, walUnitAt(f, size));  // whole frames only
    else if (size > 0)
        keep = walStoredStart(f, 1);
    sqlite3_int64 stored = 0;
    rc = f->real->pMethods->xFileSize(f->real, &stored);
    if (rc != SQLITE_OK || keep >= stored)
        return rc;
    return f->real->pMethods->xTruncate(f->real, keep);
}

// A file SQLite's unix layer created beside a keyed database (its WAL,
// its -shm) gets the database's group and mode, so that whoever may read
// the database may read them, and nobody else. Only through a path handle:
// closing any other descriptor of the -shm would drop every lock this
// process holds on it, and with them the writer's claim to the log.
void matchProtection(const char* file, const char* database)
{
    struct stat db;
    if (!file || !database || stat(database, &db) != 0)
        return;
    const int fd = ::open(file, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        if (st.st_gid != db.st_gid && fchownat(fd, "", uid_t(-1), db.st_gid, AT_EMPTY_PATH) != 0) {
            // Not in that group: the mode alone keeps others out.
        }
        if ((st.st_mode & 07777) != (db.st_mode & 0777)) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            (void)chmod(self.c_str(), db.st_mode & 0777);
        }
    }
    ::close(fd);
}

int walOpen(CryptFile* f, CryptFile* db)
{
    int rc = ensureKey(db);
    if (rc != SQLITE_OK)
        return rc;
    f->walBuf = static_cast<unsigned char*>(sqlite3_malloc(3 * kWalUnitMax + kWalTrailer));
    if (!f->walBuf)
        return SQLITE_NOMEM;
    static const char domain[] = "brisel wal key";
    crypto_generichash(f->key.data(), f->key.size(), reinterpret_cast<const unsigned char*>(domain),
                       sizeof domain - 1, db->key.data(), db->key.size());
    f->wal = true;
    f->walUnit = -1;
    f->journalOwner = db;
    db->openWal = f;
    UnitState state;
    rc = walReadUnit(f, 0, walScratch(f), &state);
    if (rc != SQLITE_OK)
        return rc;
    if (state == UnitState::kOpened)
        f->walPageSize = walHeaderPageSize(walScratch(f));
    matchProtection(f->name, db->name);
    return SQLITE_OK;
}

int cryptClose(sqlite3_file* file)
{
    CryptFile* f = asCrypt(file);
    int rc = SQLITE_OK;
    if (f->journal) {
        rc = journalWriteOut(f);
        if (f->journalOwner && f->journalOwner->openJournal == f)
            f->journalOwner->openJournal = nullptr;
    }
    if (f->wal) {
        rc = walWriteOut(f);
        if (f->journalOwner && f->journalOwner->openWal == f)
            f->journalOwner->openWal = nullptr;
    }
    if (f->openJournal)
        f->openJournal->journalOwner = nullptr;
    if (f->openWal)
        f->openWal->journalOwner = nullptr;
    if (f->keyed) {
        const int flushed = flushRun(f);
        if (rc == SQLITE_OK)
            rc = flushed;
    }
    sqlite3_free(f->run);
    f->run = nullptr;
    if (f->real->pMethods) {
        const int closed = f->real->pMethods->xClose(f->real);
        if (rc == SQLITE_OK)
            rc = closed;
    }
    if (f->keyed && f->name)
        keyedFiles().remove(f->name);
    if (f->passphrase) {
        sodium_memzero(f->passphrase->data(), f->passphrase->size());
        delete f->passphrase;
        f->passphrase = nullptr;
    }
    sodium_memzero(f->key.data(), f->key.size());
    sqlite3_free(f->page);
    f->page = nullptr;
    sqlite3_free(f->walBuf);
    f->walBuf = nullptr;
    return rc;
}

int cryptRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset)
{
    CryptFile* f = asCrypt(file);
    if (f->journal)
        return journalRead(f, out, amount, offset);
    if (f->wal)
        return walRead(f, out, amount, offset);
    if (!f->keyed)
        return f->real->pMethods->xRead(f->real, out, amount, offset);
    int rc = flushRun(f);
    if (rc != SQLITE_OK)
        return rc;
    rc = ensureKey(f);
    if (rc != SQLITE_OK)
        return rc;
    if (!f->pageSize)  // nothing written yet: no page to decrypt
        return f->real->pMethods->xRead(f->real, out, amount, offset);
    rc = ensurePageBuffer(f);
    if (rc != SQLITE_OK)
        return rc;

    const int pageSize = f->pageSize;
    auto* dst = static_cast<unsigned char*>(out);
    int result = SQLITE_OK;
    sqlite3_int64 pos = offset;
    const sqlite3_int64 endPos = offset + amount;
    while (pos < endPos) {
        const sqlite3_int64 pageIndex = pos / pageSize;
        const sqlite3_int64 pageStart = pageIndex * pageSize;
        const auto pgno = static_cast<unsigned int>(pageIndex + 1);
        const int from = static_cast<int>(pos - pageStart);
        const int count = static_cast<int>(std::min<sqlite3_int64>(pageSize - from, endPos - pos));

        rc = f->real->pMethods->xRead(f->real, f->page, pageSize, pageStart);
        if (rc == SQLITE_IOERR_SHORT_READ) {
            // A page wholly past the end is one SQLite has not written yet
            // and reads as zeros; a page cut short by the end is damage,
            // whatever its bytes.
            sqlite3_int64 size = 0;
            rc = f->real->pMethods->xFileSize(f->real, &size);
            if (rc != SQLITE_OK)
                return rc;
            if (pageStart < size)
                return SQLITE_IOERR_DATA;
            std::memset(dst + (pos - offset), 0, count);
            result = SQLITE_IOERR_SHORT_READ;
            pos += count;
            continue;
        }
        if (rc != SQLITE_OK)
            return rc;
        // No exception for a page of zeros: cryptWrite leaves no unsealed
        // page inside the file, so zeros there are a zeroed block.
        if (!openPage(f, pgno, f->page, pageSize)) {
            if (pgno != 1)
                return SQLITE_IOERR_DATA;
            // No header string: SQLite reports "file is not a database".
            std::memset(f->page, 0, kSaltBytes);
        }
        std::memcpy(dst + (pos - offset), f->page + from, count);
        pos += count;
    }
    return result;
}

// Seals page pgno, whose plain bytes are in buf, in place.
void sealPage(CryptFile* f, unsigned int pgno, unsigned char* buf, int amount)
{
    const int start = pgno == 1 ? kClearHeaderEnd : 0;
    const int end = amount - kReservedBytes;
    unsigned char* reserve = buf + end;
    if (pgno == 1)
        std::memcpy(buf, f->salt, kSaltBytes);
    f->nonces.next(reserve);
    std::memcpy(reserve + kNonceBytes + kTagBytes, kFormatTag, sizeof kFormatTag);
    unsigned char ad[8 + kClearHeaderEnd];
    size_t adLen = 0;
    additionalData(pgno, buf, ad, adLen);
    unsigned long long tagLen = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(buf + start, reserve + kNonceBytes, &tagLen,
                                                       buf + start, end - start, ad, adLen, nullptr,
                                                       reserve, f->key.data());
}

// Seals the page at offset, plain bytes from src (zeros when null), into
// the run.
int sealIntoRun(CryptFile* f, const unsigned char* src, int amount, sqlite3_int64 offset)
{
    unsigned char* slot = nullptr;
    const int rc = runSlot(f, amount, offset, &slot);
    if (rc != SQLITE_OK)
        return rc;
    if (src)
        std::memcpy(slot, src, amount);
    else
        std::memset(slot, 0, amount);
    sealPage(f, static_cast<unsigned int>(offset / amount + 1), slot, amount);
    return SQLITE_OK;
}

int cryptWrite(sqlite3_file* file, const void* in, int amount, sqlite3_int64 offset)
{
    CryptFile* f = asCrypt(file);
    if (f->journal)
        return journalWrite(f, in, amount, offset);
    if (f->wal)
        return walWrite(f, in, amount, offset);
    if (!f->keyed)
        return f->real->pMethods->xWrite(f->real, in, amount, offset);
    // SQLite writes a main database in whole, aligned pages; anything else
    // cannot be sealed and is refused rather than written in the clear.
    if (!isPageSize(amount) || offset % amount != 0)
        return SQLITE_IOERR_WRITE;
    int rc = ensureKey(f);
    if (rc != SQLITE_OK)
        return rc;
    rc = ensurePageBuffer(f);
    if (rc != SQLITE_OK)
        return rc;
    const auto* src = static_cast<const unsigned char*>(in);
    const auto pgno = static_cast<unsigned int>(offset / amount + 1);
    if (pgno == 1 && (src[20] < kReservedBytes || headerPageSize(src) != amount))
        return SQLITE_IOERR_WRITE;  // no room for nonce and tag

    // SQLite may write a page past the end while skipping the pages before
    // it (free pages it chose not to write, secure_delete off); the unix VFS
    // would leave them as holes reading as zeros. They are sealed as pages
    // of zeros instead, so that every page inside the file carries a tag
    // and a page of zeros there is known for damage. Page 1 is left to
    // SQLite (it carries the salt and SQLite's header), and so is a last
    // page cut short: it stays damage.
    rc = flushJournalOf(f);
    if (rc != SQLITE_OK)
        return rc;
    if (f->knownSize < 0) {
        rc = f->real->pMethods->xFileSize(f->real, &f->knownSize);
        if (rc != SQLITE_OK) {
            f->knownSize = -1;
            return rc;
        }
    }
    sqlite3_int64 gap = std::max<sqlite3_int64>((f->knownSize + amount - 1) / amount * amount, amount);
    for (; gap < offset; gap += amount) {
        rc = sealIntoRun(f, nullptr, amount, gap);
        if (rc != SQLITE_OK)
            return rc;
    }

    f->pageSize = amount;
    if (pgno == 1)
        f->saltSettled = true;
    return sealIntoRun(f, src, amount, offset);
}

int cryptTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    CryptFile* f = asCrypt(file);
    if (f->journal)
        return journalTruncate(f, size);
    if (f->wal)
        return walTruncate(f, size);
    const int rc = databaseWriteOut(f);
    if (rc != SQLITE_OK)
        return rc;
    f->knownSize = -1;
    return f->real->pMethods->xTruncate(f->real, size);
}

int cryptSync(sqlite3_file* file, int flags)
{
    CryptFile* f = asCrypt(file);
    const int rc = f->journal ? journalWriteOut(f) : f->wal ? walWriteOut(f) : databaseWriteOut(f);
    if (rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xSync(f->real, flags);
}

int cryptFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    CryptFile* f = asCrypt(file);
    if (f->journal)
        return journalSize(f, size);
    if (f->wal)
        return walSize(f, size);
    const int rc = flushRun(f);
    if (rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xFileSize(f->real, size);
}

// Another connection may change the file's size while this one holds no
// lock that keeps it out.
int cryptLock(sqlite3_file* file, int level)
{
    asCrypt(file)->knownSize = -1;
    return asCrypt(file)->real->pMethods->xLock(asCrypt(file)->real, level);
}

// A journal kept open past its transaction (journal_mode=PERSIST) has its
// header zeroed at the commit: that must be on disk before another
// connection may look at it, or the journal would seem hot.
int cryptUnlock(sqlite3_file* file, int level)
{
    CryptFile* f = asCrypt(file);
    const int rc = databaseWriteOut(f);
    f->knownSize = -1;
    if (rc != SQLITE_OK)
        return rc;
    return f->real->pMethods->xUnlock(f->real, level);
}

int cryptCheckReservedLock(sqlite3_file* file, int* out)
{
    return asCrypt(file)->real->pMethods->xCheckReservedLock(asCrypt(file)->real, out);
}


int cryptFileControl(sqlite3_file* file, int op, void* arg)
{
    CryptFile* f = asCrypt(file);
    if (op == kFcntlSetKey) {
        auto* request = static_cast<SetKeyRequest*>(arg);
        if (!f->mainDb || f->keyed || !request->passphrase || request->passphrase->empty())
            return SQLITE_MISUSE;
        sqlite3_int64 size = 0;
        int rc = f->real->pMethods->xFileSize(f->real, &size);
        if (rc != SQLITE_OK)
            return rc;
        f->passphrase = new (std::nothrow) std::string(*request->passphrase);
        if (!f->passphrase)
            return SQLITE_NOMEM;
        request->fileWasEmpty = size == 0;
        f->keyed = true;
        if (f->name)
            keyedFiles().add(f->name, f);
        return SQLITE_OK;
    }
    if ((f->journal || f->wal) && (op == SQLITE_FCNTL_SIZE_HINT || op == SQLITE_FCNTL_CHUNK_SIZE)) {
        // Space reserved ahead would read as blocks of the journal.
        return SQLITE_NOTFOUND;
    }
    if (op == SQLITE_FCNTL_PERSIST_WAL && f->keyed) {
        // Every connection keeps the WAL and its -shm when it closes: a
        // reader that may not create files beside the database (one of the
        // share group) can read a WAL database only while both are there.
        int* persist = static_cast<int*>(arg);
        if (*persist < 0)
            *persist = 1;
        return SQLITE_OK;
    }
    if (op == SQLITE_FCNTL_MMAP_SIZE && f->keyed) {
        // Mapped pages would bypass decryption: keep mmap off.
        *static_cast<sqlite3_int64*>(arg) = 0;
    }
    // The unix file sees every page before it is asked about the file.
    if (f->keyed || f->journal || f->wal) {
        const int rc = f->wal ? walWriteOut(f) : flushRun(f);
        if (rc != SQLITE_OK)
            return rc;
    }
    return f->real->pMethods->xFileControl(f->real, op, arg);
}

int cryptSectorSize(sqlite3_file* file)
{
    return asCrypt(file)->real->pMethods->xSectorSize(asCrypt(file)->real);
}

int cryptDeviceCharacteristics(sqlite3_file* file)
{
    return asCrypt(file)->real->pMethods->xDeviceCharacteristics(asCrypt(file)->real);
}

int cryptShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** pp)
{
    CryptFile* f = asCrypt(file);
    sqlite3_file* real = f->real;
    if (real->pMethods->iVersion < 2 || !real->pMethods->xShmMap)
        return SQLITE_IOERR_SHMMAP;
    const int rc = real->pMethods->xShmMap(real, region, size, extend, pp);
    // A -shm cut short by another program must not kill the process.
    if (rc == SQLITE_OK && *pp)
        noteShmRegion(file, region, *pp, size_t(size));
    if (f->keyed && !f->shmMatched && *pp && f->name) {
        f->shmMatched = true;
        matchProtection((std::string(f->name) + "-shm").c_str(), f->name);
    }
    return rc;
}

// Whatever the WAL's index in shared memory is about to say (a commit,
// frames copied into the database) holds for the files first: the sealed
// frames and pages this connection keeps back go out before SQLite takes
// or drops a lock there or orders its writes to it. Another connection
// may change the database's size meanwhile (a checkpoint).
void walIndexWriteOut(CryptFile* f)
{
    if (!f->keyed)
        return;
    if (databaseWriteOut(f) != SQLITE_OK) {
        // Failed writes are met again by the next sync or unlock.
    }
    f->knownSize = -1;
}

int cryptShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    CryptFile* f = asCrypt(file);
    walIndexWriteOut(f);
    return f->real->pMethods->xShmLock(f->real, offset, n, flags);
}

void cryptShmBarrier(sqlite3_file* file)
{
    CryptFile* f = asCrypt(file);
    walIndexWriteOut(f);
    f->real->pMethods->xShmBarrier(f->real);
}

int cryptShmUnmap(sqlite3_file* file, int deleteFlag)
{
    forgetShmRegions(file);
    sqlite3_file* real = asCrypt(file)->real;
    return real->pMethods->xShmUnmap(real, deleteFlag);
}

int cryptFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pp)
{
    CryptFile* f = asCrypt(file);
    if (f->keyed || f->journal || f->wal || f->real->pMethods->iVersion < 3) {
        *pp = nullptr;  // SQLite falls back to xRead
        return SQLITE_OK;
    }
    return f->real->pMethods->xFetch(f->real, offset, amount, pp);
}

int cryptUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* p)
{
    CryptFile* f = asCrypt(file);
    if (f->keyed || f->journal || f->wal || f->real->pMethods->iVersion < 3)
        return SQLITE_OK;
    return f->real->pMethods->xUnfetch(f->real, offset, p);
}

const sqlite3_io_methods kCryptMethods = {
    3,
    cryptClose,
    cryptRead,
    cryptWrite,
    cryptTruncate,
    cryptSync,
    cryptFileSize,
    cryptLock,
    cryptUnlock,
    cryptCheckReservedLock,
    cryptFileControl,
    cryptSectorSize,
    cryptDeviceCharacteristics,
    cryptShmMap,
    cryptShmLock,
    cryptShmBarrier,
    cryptShmUnmap,
    cryptFetch,
    cryptUnfetch,
};


int cryptOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    (void)vfs;
    CryptFile* f = asCrypt(file);
    std::memset(f, 0, sizeof *f);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->knownSize = -1;
    f->name = name;
    f->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;

    // The rollback journal and the WAL of a keyed database are sealed with
    // keys drawn from its database's; one whose database cannot be found
    // would hold pages in the clear, and is refused.
    CryptFile* owner = nullptr;
    if (name && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL))) {
        const char* db = sqlite3_filename_database(name);
        if (db)
            owner = keyedFiles().find(db);
        if (!owner && db && keyedFiles().contains(db)) {
            file->pMethods = nullptr;
            return SQLITE_CANTOPEN;
        }
    }
    int rc = gUnderlying->xOpen(gUnderlying, name, f->real, flags, outFlags);
    if (rc == SQLITE_OK && owner) {
        rc = (flags & SQLITE_OPEN_WAL) ? walOpen(f, owner) : journalOpen(f, owner);
        if (rc != SQLITE_OK) {
            cryptClose(file);
            file->pMethods = nullptr;
            return rc;
        }
    }
    // SQLite calls xClose whenever pMethods is set, even after a failed open.
    file->pMethods = f->real->pMethods ? &kCryptMethods : nullptr;
    return rc;
}

int cryptDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    return gUnderlying->xDelete(gUnderlying, name, syncDir);
}

int cryptAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return gUnderlying->xAccess(gUnderlying, name, flags, out);
}

int cryptFullPathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return gUnderlying->xFullPathname(gUnderlying, name, n, out);
}

void* cryptDlOpen(sqlite3_vfs*, const char* name)
{
    return gUnderlying->xDlOpen(gUnderlying, name);
}

void cryptDlError(sqlite3_vfs*, int n, char* out)
{
    gUnderlying->xDlError(gUnderlying, n, out);
}

void (*cryptDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void)
{
    return gUnderlying->xDlSym(gUnderlying, handle, symbol);
}

void cryptDlClose(sqlite3_vfs*, void* handle)
{
    gUnderlying->xDlClose(gUnderlying, handle);
}

int cryptRandomness(sqlite3_vfs*, int n, char* out)
{
    return gUnderlying->xRandomness(gUnderlying, n, out);
}

int cryptSleep(sqlite3_vfs*, int micros)
{
    return gUnderlying->xSleep(gUnderlying, micros);
}

int cryptCurrentTime(sqlite3_vfs*, double* out)
{
    return gUnderlying->xCurrentTime(gUnderlying, out);
}

int cryptGetLastError(sqlite3_vfs*, int n, char* out)
{
    return gUnderlying->xGetLastError ? gUnderlying->xGetLastError(gUnderlying, n, out) : 0;
}

int cryptCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    return gUnderlying->xCurrentTimeInt64(gUnderlying, out);
}

sqlite3_vfs gCryptVfs;

}  // namespace

int64_t walStoredBytes(int64_t frames, int64_t pageSize)
{
    return kWalHeader + kWalTrailer + frames * (kWalFrameHeader + pageSize + kWalTrailer);
}

int registerCryptVfs()
{
    static int result = [] {
        if (sodium_init() < 0)
            return SQLITE_ERROR;
        if (pthread_atfork(nullptr, nullptr, [] { gForkGeneration.fetch_add(1, std::memory_order_relaxed); }) != 0)
            return SQLITE_ERROR;
        // SQLite's count of its memory takes a process-wide mutex on every
        // allocation, and a full-text write allocates per term: nothing here
        // reads the count. (Refused when SQLite is already in use: harmless.)
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        int rc = sqlite3_initialize();
        if (rc != SQLITE_OK)
            return rc;
        gUnderlying = sqlite3_vfs_find("unix");
        if (!gUnderlying || gUnderlying->iVersion < 2)
            return SQLITE_ERROR;
        gCryptVfs.iVersion = 2;
        gCryptVfs.szOsFile = static_cast<int>(sizeof(CryptFile)) + gUnderlying->szOsFile;
        gCryptVfs.mxPathname = gUnderlying->mxPathname;
        gCryptVfs.zName = "brcrypt";
        gCryptVfs.xOpen = cryptOpen;
        gCryptVfs.xDelete = cryptDelete;
        gCryptVfs.xAccess = cryptAccess;
        gCryptVfs.xFullPathname = cryptFullPathname;
        gCryptVfs.xDlOpen = cryptDlOpen;
        gCryptVfs.xDlError = cryptDlError;
        gCryptVfs.xDlSym = cryptDlSym;
        gCryptVfs.xDlClose = cryptDlClose;
        gCryptVfs.xRandomness = cryptRandomness;
        gCryptVfs.xSleep = cryptSleep;
        gCryptVfs.xCurrentTime = cryptCurrentTime;
        gCryptVfs.xGetLastError = cryptGetLastError;
        gCryptVfs.xCurrentTimeInt64 = cryptCurrentTimeInt64;
        return sqlite3_vfs_register(&gCryptVfs, 1);
    }();
    return result;
}

int setDatabaseKey(sqlite3* db, const std::string& passphrase)
{
    if (!db || passphrase.empty())
        return SQLITE_MISUSE;
    sqlite3_vfs* vfs = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || vfs != &gCryptVfs)
        return SQLITE_MISUSE;
    SetKeyRequest request{&passphrase, false};
    int rc = sqlite3_file_control(db, "main", kFcntlSetKey, &request);
    if (rc != SQLITE_OK)
        return rc;
    if (request.fileWasEmpty) {
        // A keyed file holds indexed text: the installation's alone (or its
        // share group's), whatever the umask of its creator.
        const char* name = sqlite3_db_filename(db, "main");
        if (name)
            brplatform::makePrivate(name);
        int reserve = kReservedBytes;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
    }
    return SQLITE_OK;
}

bool sealedWithAnotherKey(const std::string& path, const std::string& passphrase)
{
    if (passphrase.empty())
        return false;
    // Its close drops this process's locks on the file: only for a file no
    // connection of this process has open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    CryptFile probe;
    std::memset(&probe, 0, sizeof probe);
    std::vector<unsigned char> page;
    bool another = false;
    unsigned char header[kClearHeaderEnd];
    if (::pread(fd, header, sizeof header, 0) == ssize_t(sizeof header) && headerPageSize(header) &&
        keyCache().derive(passphrase, header, probe.key)) {
        const int size = headerPageSize(header);
        page.resize(size_t(size));
        another = true;
        for (unsigned int pgno = 1; pgno <= 2 && another; ++pgno) {
            another = ::pread(fd, page.data(), page.size(), off_t(pgno - 1) * size) == ssize_t(size) &&
                      std::memcmp(page.data() + size - sizeof kFormatTag, kFormatTag, sizeof kFormatTag) == 0 &&
                      !openPage(&probe, pgno, page.data(), size);
        }
    }
    ::close(fd);
    sodium_memzero(probe.key.data(), probe.key.size());
    return another;
}

int derivedKeyCount()
{
    return keyCache().derived();
}

}  // namespace brstore
