// The outside world of the main window, passed in so that tests can run the
// real window against fakes: the service's control, the modal prompts, the
// desktop (open, show in the file manager), the status block, the start of a
// detached process, the copy or move of files and the start-up wait's limit.
// A null member means the machine's own.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>

class IPrompts;
class IServiceControl;

namespace brplatform {
class IDesktop;
class IKernelObjects;
}

struct WindowSeams {
    IServiceControl* service = nullptr;
    IPrompts* prompts = nullptr;
    brplatform::IDesktop* desktop = nullptr;
    // Where the search manager finds the service's status block.
    brplatform::IKernelObjects* kernelObjects = nullptr;
    // Starts program detached with arguments in folder; false when it could
    // not be started.
    std::function<bool(const QString& program, const QStringList& arguments, const QString& folder)>
        startDetached;
    // Copies (2) or moves (1) paths into folder, adding each path that
    // failed to failures with its reason; shellCopyOrMoveFiles with a
    // progress dialog by default.
    std::function<bool(const QStringList& paths, const QString& folder, int operation,
                       QList<QPair<QString, QString>>* failures)>
        copyOrMove;
    // How long the start-up wait lasts without any sign of the service, in
    // milliseconds; 0 for the search manager's own limit.
    int startLimitMs = 0;
};
