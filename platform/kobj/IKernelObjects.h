// Named kernel objects shared between processes: the stand-in for the
// Windows named events and file mappings of the original system.
//
// A named object exists exactly while some process holds it (an
// IHeldObject), so "already exists" means another live process has it, and a
// crashed holder never leaves it behind. Only the installation's own user
// can make, hold or see one: an object or folder that is not that user's is
// a failure, never "already exists" and never "made". A shared block is a small named
// memory area that several processes map; it is refused when its file does
// not look like one this system made (wrong owner, writable by others, not a
// regular file, too small), so a block planted by another user is never
// mapped or written.
//
// Implementations are safe to call from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace brplatform {

// Keeps a named object in existence until it is destroyed.
class IHeldObject {
public:
    virtual ~IHeldObject() = default;
};

enum class CreateResult {
    Created,        // this process made the object and now holds it
    AlreadyExists,  // another live process holds it
    AccessDenied,   // it cannot be made or opened with this process's rights
    Failed          // any other failure
};

// A mapped shared block; the mapping ends when the object is destroyed.
class ISharedBlock {
public:
    virtual ~ISharedBlock() = default;
    // The block for writing; null when it could only be mapped read-only.
    virtual char* data() = 0;
    // The block for reading; never null.
    virtual const char* constData() const = 0;
    virtual std::size_t size() const = 0;
    // True when this open made the block (its bytes were all zero).
    virtual bool created() const = 0;
};

class IKernelObjects {
public:
    virtual ~IKernelObjects() = default;

    // Makes the named object, or finds that it exists. On Created, held
    // receives the object; otherwise held is reset. On AccessDenied and
    // Failed, reason (when given) receives one line that says why.
    virtual CreateResult createNamedObject(const std::string& name,
                                           std::unique_ptr<IHeldObject>& held,
                                           std::string* reason = nullptr) = 0;

    // Opens the named block, or creates it zero-filled with this size. A
    // name with one slash before it is machine-wide ("/name"); any other
    // name lives among this user's named objects, where no other user can
    // make it first. Like
    // a named object it exists while held: a block no process holds any more
    // opens as a new, zero-filled one. Null when it can be neither opened
    // nor created, or when the existing object is refused.
    virtual std::unique_ptr<ISharedBlock> openOrCreateBlock(const std::string& name,
                                                            std::size_t size) = 0;

    // As openOrCreateBlock, for the block's one writer: an existing object
    // that is not this user's own block (another owner, open to writers,
    // not a regular file, too small) is removed and made again, since
    // readers would otherwise take its contents for the writer's. Null, with
    // one line in reason, when it can be neither opened nor replaced.
    virtual std::unique_ptr<ISharedBlock> openOrCreateOwnBlock(const std::string& name,
                                                               std::size_t size,
                                                               std::string& reason) = 0;
};

// The machine's kernel objects (the Linux implementation), one per process.
IKernelObjects& systemKernelObjects();

}  // namespace brplatform
