// A desktop that records what it is asked to do; trashing really moves the
// file (through the machine's trash under the test's XDG_DATA_HOME) unless
// trashFails is set.
#pragma once

#include "platform/desktop/IDesktop.h"

#include <QFile>
#include <QList>
#include <QStringList>

namespace brplatform {

class FakeDesktop final : public IDesktop {
public:
    QList<QUrl> opened;
    QStringList shown;          // every path shown, in order
    QList<QStringList> shownCalls;  // the paths of each call
    QStringList trashed;
    bool trashFails = false;
    FailureReporter reporter;

    void setFailureReporter(FailureReporter r) override { reporter = std::move(r); }

    bool openUrl(const QUrl& url) override
    {
        opened << url;
        return true;
    }
    bool showInFileManager(const QStringList& paths) override
    {
        shownCalls << paths;
        shown << paths;
        return true;
    }
    bool moveToTrash(const QString& path) override
    {
        if (trashFails || !QFile::moveToTrash(path))
            return false;
        trashed << path;
        return true;
    }
};

}  // namespace brplatform
