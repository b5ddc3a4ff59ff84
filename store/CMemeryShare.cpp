/*
 * Publishes a state and two counters through a named memory block, which the constructor opens or
 * creates according to the role. Without a block the object stays usable: reads give 0 and writes
 * are dropped. Only the Writer role records why opening failed.
 */
#include "store/CMemeryShare.h"

#include "platform/Environment.h"

#include <cstring>

namespace {

template <typename T>
T loadField(const char* base, std::size_t offset)
{
    // A caller cannot tell this 0 from a stored one.
    if (!base)
        return 0;
    // Relaxed order keeps a single field from being read half written but does not order the
    // fields among themselves: a new count may be seen beside an old state.
    return __atomic_load_n(reinterpret_cast<const T*>(base + offset), __ATOMIC_RELAXED);
}

template <typename T>
void storeField(char* base, std::size_t offset, T value)
{
    if (base)
        __atomic_store_n(reinterpret_cast<T*>(base + offset), value, __ATOMIC_RELAXED);
}

}  // namespace

CMemeryShare::CMemeryShare(Role role) : CMemeryShare(brplatform::systemKernelObjects(), role) {}

CMemeryShare::CMemeryShare(brplatform::IKernelObjects& objects, Role role) : objects_(objects), role_(role)
{
    openOrCreate();
}

CMemeryShare::~CMemeryShare() = default;

bool CMemeryShare::openOrCreate()
{
    failure_.clear();
    if (role_ == Writer) {
        std::string reason;
        block_ = objects_.openOrCreateOwnBlock(brenv::statusBlockName(), kSize, reason);
        if (!block_)
            failure_ = QString::fromLocal8Bit(reason.c_str());
    } else {
        block_ = objects_.openOrCreateBlock(brenv::statusBlockName(), kSize);
    }
    if (!block_)
        return false;
    // Only a block made by this call is cleared; clearing one that already existed would wipe
    // values another process may have published.
    if (block_->created() && block_->data())
        std::memset(block_->data(), 0, 4);
    return true;
}

QString CMemeryShare::failure() const { return failure_; }

char* CMemeryShare::data() { return block_ ? block_->data() : nullptr; }

const char* CMemeryShare::constData() const { return block_ ? block_->constData() : nullptr; }

int8_t CMemeryShare::state() const { return loadField<int8_t>(constData(), kStateOffset); }
int32_t CMemeryShare::newFiles() const { return loadField<int32_t>(constData(), kNewFilesOffset); }
int32_t CMemeryShare::inserted() const { return loadField<int32_t>(constData(), kInsertedOffset); }
void CMemeryShare::setState(int8_t state) { storeField(data(), kStateOffset, state); }
void CMemeryShare::setNewFiles(int32_t count) { storeField(data(), kNewFilesOffset, count); }
void CMemeryShare::setInserted(int32_t count) { storeField(data(), kInsertedOffset, count); }
