// A desktop that records what it is asked to do; trashing really moves the
// file (into its trash under the test's XDG_DATA_HOME) unless trashFails is
// set.
#pragma once

#include "platform/desktop/IDesktop.h"
#include "platform/desktop/Trash.h"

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
    bool moveToTrash(const QString& path, QString* reason) override
    {
        if (trashFails) {
            *reason = QStringLiteral("the trash is out of order");
            return false;
        }
        if (!brplatform::moveToTrash(path, reason))
            return false;
        trashed << path;
        return true;
    }
};

}  // namespace brplatform
