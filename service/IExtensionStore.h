// The configuration calls the enumerator and the watcher make: the indexed
// extensions (with their dots, in IndexStat order) and the per-extension
// total and state. The service passes an adapter over the settings store's
// process-wide functions; tests pass an in-memory fake.
//
// indexStatExtensions may throw (the store passes database errors on);
// the two setters swallow their own failures.
#pragma once

#include <QString>
#include <QStringList>

class IExtensionStore {
public:
    virtual ~IExtensionStore() = default;
    virtual QStringList indexStatExtensions() = 0;
    virtual void setIndexStatTotal(const QString& ext, int total) = 0;
    virtual void setIndexStatStat(const QString& ext, int stat) = 0;
};
