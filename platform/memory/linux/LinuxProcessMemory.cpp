#include "platform/memory/linux/LinuxProcessMemory.h"

#include <QFile>
#include <QList>

#include <malloc.h>
#include <unistd.h>

// gperftools' C entry, present only when tcmalloc is linked in; a weak
// reference keeps the library optional (sanitizer builds leave it out).
extern "C" void MallocExtension_ReleaseFreeMemory(void) __attribute__((weak));

namespace brplatform {

uint64_t LinuxProcessMemory::residentFromStatm(const QByteArray& statm, uint64_t pageSize)
{
    const QList<QByteArray> f = statm.simplified().split(' ');
    if (f.size() < 2)
        return 0;
    bool ok = false;
    const qulonglong pages = f[1].toULongLong(&ok);
    return ok ? uint64_t(pages) * pageSize : 0;
}

uint64_t LinuxProcessMemory::residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    return residentFromStatm(f.read(256), page > 0 ? uint64_t(page) : 4096);
}

void LinuxProcessMemory::trim()
{
    if (MallocExtension_ReleaseFreeMemory)
        MallocExtension_ReleaseFreeMemory();
    else
        ::malloc_trim(0);
}

IProcessMemory& systemProcessMemory()
{
    static LinuxProcessMemory* memory = new LinuxProcessMemory;
    return *memory;
}

}  // namespace brplatform
