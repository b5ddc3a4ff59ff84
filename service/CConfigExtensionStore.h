// The enumerator's and the watcher's view of the settings store: the
// process-wide IndexStat functions, which need initConfigStore to have run.
//
// The extension list is the one the last refresh read: the service reads it
// only when it may wait (at the start, on its own thread) or when it must
// not (a reload, answered on the main thread while another program of the
// user may hold config.db), never with the store's long wait on the main
// thread. Before the first refresh it is read as the store reads.
#pragma once

#include "service/IExtensionStore.h"
#include "store/CConfigDB.h"

#include <mutex>

class CConfigExtensionStore final : public IExtensionStore {
public:
    QStringList indexStatExtensions() override;
    void setIndexStatTotal(const QString& ext, int total) override;
    void setIndexStatStat(const QString& ext, int stat) override;

    // Reads the list again without waiting on any lock; a list that could
    // not be read leaves the last one.
    StoreRead refresh();

private:
    std::mutex lock_;
    bool read_ = false;        // guarded by lock_
    QStringList extensions_;  // guarded by lock_
};
