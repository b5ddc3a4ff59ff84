// The desktop over Qt, the session bus and xdg-open.
#pragma once

#include "platform/desktop/IDesktop.h"

namespace brplatform {

class LinuxDesktop final : public IDesktop {
public:
    bool openUrl(const QUrl& url) override;
    bool showInFileManager(const QStringList& paths) override;
    bool moveToTrash(const QString& path) override;
};

}  // namespace brplatform
