/*
 * Answers extension queries from a copy that a successful refresh swaps in, while totals and
 * states pass straight through to the store's functions.
 */
#include "service/CConfigExtensionStore.h"

QStringList CConfigExtensionStore::indexStatExtensions()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (read_)
            return extensions_;
    }
    QStringList exts;  // the store appends
    ::indexStatExtensions(exts);
    // Returned without being kept: read_ stays false, so the next call reads the store again.
    return exts;
}

StoreRead CConfigExtensionStore::refresh()
{
    QStringList exts;
    const StoreRead outcome = indexStatExtensionsNow(exts);
    if (outcome == StoreRead::Read) {
        // Locked for the swap alone, so indexStatExtensions never waits here for a store read.
        std::lock_guard<std::mutex> g(lock_);
        extensions_.swap(exts);
        read_ = true;
    }
    return outcome;
}

void CConfigExtensionStore::setIndexStatTotal(const QString& ext, int total)
{
    ::setIndexStatTotal(ext, total);
}

void CConfigExtensionStore::setIndexStatStat(const QString& ext, int stat)
{
    ::setIndexStatStat(ext, stat);
}
