// Named objects as files in one folder (BR_KOBJ_DIR; by default "brisel" in
// the user's runtime folder, /run/brisel for root) that exist while their
// holder keeps an open-file-description write lock on them; shared blocks as
// POSIX shared memory.
#pragma once

#include "platform/kobj/IKernelObjects.h"

namespace brplatform {

class LinuxKernelObjects final : public IKernelObjects {
public:
    // folder: where the named objects live; made (mode 0700) when missing.
    // It must be a real folder (not a link) of this user's, closed to
    // everyone else, and each object in it a file of this user's that only
    // this user can open (0600), or every create fails: in a folder or
    // object another user can open, that user could take a name first or
    // hold a lock that reads as a running instance.
    explicit LinuxKernelObjects(std::string folder);

    CreateResult createNamedObject(const std::string& name,
                                   std::unique_ptr<IHeldObject>& held,
                                   std::string* reason = nullptr) override;
    std::unique_ptr<ISharedBlock> openOrCreateBlock(const std::string& name,
                                                    std::size_t size) override;
    std::unique_ptr<ISharedBlock> openOrCreateOwnBlock(const std::string& name, std::size_t size,
                                                       std::string& reason) override;

    // The file name that stands for an object name: characters outside
    // [A-Za-z0-9_-] become %XX, so no name can reach outside the folder.
    static std::string fileNameFor(const std::string& name);

private:
    std::unique_ptr<ISharedBlock> openBlock(const std::string& name, std::size_t size,
                                            bool owner, std::string& reason);

    std::string folder_;
};

}  // namespace brplatform
