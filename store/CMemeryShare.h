// The status block: 1024 bytes of named shared memory through which the
// service tells the window how indexing is going. The service's status
// thread is the only writer; readers in other processes take no lock. Each
// field is an aligned byte or 32-bit value read and written in one access,
// so no reader sees half a field, but the three fields are not updated
// together.
//
// The block is opened, or created zero-filled, under the name
// brenv::statusBlockName() (root's "/BR_SHAREMEMERY-0" in /dev/shm, anyone
// else's "BR_SHAREMEMERY" in the private folder of the named objects); the
// service and the window both find it there. It lives as long
// as some object in some process holds it; the next opener after that starts
// from zeros. One that another user planted (wrong owner, writable by
// others, not a regular file, too small) is refused by a reader: data() is
// then null and the caller carries on without it. The writer replaces such
// an object with a block of its own, and fails (failure() says why) only
// when it cannot.
#pragma once

#include "platform/kobj/IKernelObjects.h"

#include <QString>

#include <cstdint>
#include <memory>

class CMemeryShare {
public:
    // Layout. Stored in shared memory read by other programs: do not change.
    static constexpr std::size_t kSize = 1024;
    static constexpr std::size_t kStateOffset = 0;     // int8: 4 indexing or starting, 3 idle
    static constexpr std::size_t kNewFilesOffset = 4;  // int32: files queued as new
    static constexpr std::size_t kInsertedOffset = 8;  // int32: insert tasks written

    enum Role { Reader, Writer };

    // Opens the machine's block at once.
    explicit CMemeryShare(Role role = Reader);
    // Opens the block through the given kernel objects, which must outlive
    // this object (tests).
    explicit CMemeryShare(brplatform::IKernelObjects& objects, Role role = Reader);
    virtual ~CMemeryShare();
    CMemeryShare(const CMemeryShare&) = delete;
    CMemeryShare& operator=(const CMemeryShare&) = delete;

    // Opens or creates the block; true when a view is mapped. A block this
    // call creates has bytes 0 to 3 zeroed; an existing one is not touched.
    bool openOrCreate();

    // Why the writer has no block (empty when it has one, and for readers).
    QString failure() const;

    // The mapped block for writing; null when mapping failed or the block
    // could only be mapped read-only.
    char* data();
    // The mapped block for reading; null when mapping failed.
    const char* constData() const;

    // Field access, each one atomic. Readers get 0 without a block; writers
    // do nothing without a writable one.
    int8_t state() const;
    int32_t newFiles() const;
    int32_t inserted() const;
    void setState(int8_t state);
    void setNewFiles(int32_t count);
    void setInserted(int32_t count);

private:
    brplatform::IKernelObjects& objects_;
    const Role role_;
    QString failure_;
    std::unique_ptr<brplatform::ISharedBlock> block_;
};
