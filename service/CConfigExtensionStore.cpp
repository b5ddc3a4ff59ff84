#include "service/CConfigExtensionStore.h"

#include "store/CConfigDB.h"

QStringList CConfigExtensionStore::indexStatExtensions()
{
    QStringList exts;  // the store appends
    ::indexStatExtensions(exts);
    return exts;
}

void CConfigExtensionStore::setIndexStatTotal(const QString& ext, int total)
{
    ::setIndexStatTotal(ext, total);
}

void CConfigExtensionStore::setIndexStatStat(const QString& ext, int stat)
{
    ::setIndexStatStat(ext, stat);
}
