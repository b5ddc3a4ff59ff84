// The enumerator's and the watcher's view of the settings store: the
// process-wide IndexStat functions, which need initConfigStore to have run.
#pragma once

#include "service/IExtensionStore.h"

class CConfigExtensionStore final : public IExtensionStore {
public:
    QStringList indexStatExtensions() override;
    void setIndexStatTotal(const QString& ext, int total) override;
    void setIndexStatStat(const QString& ext, int stat) override;
};
