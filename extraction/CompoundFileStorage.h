// CompoundFileStorage opens an OLE2 compound file (MS-CFB) read-only, from a
// file or from a caller's memory block, and hands out readers for its
// streams. It keeps a current directory that the caller moves down into a
// child storage and back up again.
//
// The whole allocation structure (header, DIFAT, FAT, mini-FAT, directory) is
// read once, by the constructor; afterwards the storage's own byte stream is
// closed and every stream reader works on a clone of it. A damaged or
// crafted file leaves the storage invalid with the text of the first failing
// step; nothing is logged and nothing is thrown except on allocation failure.
//
// A storage is used by one thread at a time (its listing, current directory
// and last error are not locked). The readers it makes share nothing with it
// after creation and may be read on other threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brisel {

class ThreadSafeOLEStreamReader;

class CompoundFileStorage {
public:
    // Opens the file named by a UTF-8 path and reads its structure.
    explicit CompoundFileStorage(const std::string& fileName);
    // The same over a memory block. REQUIRES: the block outlives the storage
    // and every reader made by it.
    CompoundFileStorage(const char* buffer, uint32_t size);
    // REQUIRES: every reader made by this storage was destroyed before.
    ~CompoundFileStorage();
    CompoundFileStorage(const CompoundFileStorage&) = delete;
    CompoundFileStorage& operator=(const CompoundFileStorage&) = delete;

    bool isValid() const;
    // The file name, or "Memory buffer" for a block.
    std::string name() const;
    // The last error; empty until something failed. Never cleared.
    std::string getLastError() const;

    // Clears names, then fills it with the names of the current directory's
    // children: a breadth-first walk of their sibling tree.
    bool listDirectory(std::vector<std::string>& names);
    // Makes the child storage of that name the current directory. Here and in
    // createStreamReader a name is found as the format defines, without
    // regard to case (see sameName).
    bool enterDirectory(const std::string& name);
    // Makes the parent of the current directory current again.
    bool leaveDirectory();
    // A reader for the stream of that name in the current directory, owned by
    // the caller, or nullptr with the reason in getLastError.
    ThreadSafeOLEStreamReader* createStreamReader(const std::string& name);

    // Members no reader needs, kept for the storage's full interface.
    // open: true for mode 0, false otherwise; nothing else is done.
    bool open(int mode);
    // Frees everything early; afterwards only the destructor may be called.
    void close();
    // The current directory's name; "" when the storage is not valid.
    std::string currentDirectoryName() const;
    // Reads length bytes at an absolute offset of the file.
    bool readAt(uint8_t* buffer, uint32_t length, uint32_t offset);

    // True when two UTF-8 entry names name the same entry: of equal length in
    // UTF-16 units and equal once each unit is upper-cased (simple case
    // mapping; surrogates stay as they are). Writers differ in the case they
    // give "Workbook" or "1Table", and the format's own lookup ignores it.
    static bool sameName(const std::string& a, const std::string& b);

    struct DirectoryEntry;

private:
    struct Implementation;
    std::unique_ptr<Implementation> impl;
};

}  // namespace brisel
