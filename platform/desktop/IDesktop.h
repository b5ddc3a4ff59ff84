// The desktop's file handling as the window uses it: open a file with its
// default program, show a file in the file manager, move a file to the
// trash. Stands in for the Windows shell's open verb, "explorer /select,"
// and the recycle bin. Paths travel as file URLs in argument lists, never in
// a shell command, so a name with blanks, quotes or a leading "-" stays a
// name. GUI thread only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace brplatform {

class IDesktop {
public:
    virtual ~IDesktop() = default;

    // Told of a call that failed, with a title and a text that names the
    // file and what is missing. A handler starts and may end only after the
    // call has returned (xdg-open can take seconds to give up), so failures
    // come through here, on the GUI thread, whenever they are known.
    using FailureReporter = std::function<void(const QString& title, const QString& text)>;
    // Null: failures go unreported.
    virtual void setFailureReporter(FailureReporter reporter) = 0;

    // Opens url with the desktop's default handler; false when nothing
    // could be started. A handler that fails later is reported.
    virtual bool openUrl(const QUrl& url) = 0;
    // Shows the files selected in the file manager in one call (the
    // freedesktop FileManager1 ShowItems call takes a list), else opens
    // their folders; false when nothing could be started. Callers pass the
    // files of one folder, which the file manager shows in one window.
    virtual bool showInFileManager(const QStringList& paths) = 0;
    // Moves the file or folder to its trash (Trash.h); false, with the
    // reason in one line, when it could not be moved (it is then untouched).
    virtual bool moveToTrash(const QString& path, QString* reason) = 0;
};

// The paths grouped by folder (the text before the last "/"), folders in
// the order of their first file, files in the given order.
QList<QStringList> filesByFolder(const QStringList& paths);

// The machine's desktop.
IDesktop& systemDesktop();

}  // namespace brplatform
