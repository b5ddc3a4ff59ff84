// Named objects as files in one folder (BR_KOBJ_DIR, default
// /dev/shm/br-kobj) that exist while an open-file-description lock is held on
// them; shared blocks as POSIX shared memory.
#pragma once

#include "platform/kobj/IKernelObjects.h"

namespace brplatform {

class LinuxKernelObjects final : public IKernelObjects {
public:
    // folder: where the named objects live; made (mode 0755) when missing. It
    // must be a real folder owned by this user or root and writable by no one
    // else, or every create fails: a folder others can write would let them
    // take a name first.
    explicit LinuxKernelObjects(std::string folder);

    CreateResult createNamedObject(const std::string& name,
                                   std::unique_ptr<IHeldObject>& held) override;
    std::unique_ptr<ISharedBlock> openOrCreateBlock(const std::string& name,
                                                    std::size_t size) override;

    // The file name that stands for an object name: characters outside
    // [A-Za-z0-9_-] become %XX, so no name can reach outside the folder.
    static std::string fileNameFor(const std::string& name);

private:
    std::string folder_;
};

}  // namespace brplatform
