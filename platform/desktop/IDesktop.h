// The desktop's file handling as the window uses it: open a file with its
// default program, show a file in the file manager, move a file to the
// trash. Stands in for the Windows shell's open verb, "explorer /select,"
// and the recycle bin. Paths travel as file URLs in argument lists, never in
// a shell command, so a name with blanks, quotes or a leading "-" stays a
// name. GUI thread only.
#pragma once

#include <QString>
#include <QUrl>

namespace brplatform {

class IDesktop {
public:
    virtual ~IDesktop() = default;

    // Opens url with the desktop's default handler; false when nothing
    // could be started.
    virtual bool openUrl(const QUrl& url) = 0;
    // Shows the file selected in the file manager (the freedesktop
    // FileManager1 ShowItems call), else opens its folder; false when
    // neither could be started.
    virtual bool showInFileManager(const QString& path) = 0;
    // Moves the file or folder to the user's trash ($XDG_DATA_HOME/Trash);
    // false when it could not be moved (it is then untouched).
    virtual bool moveToTrash(const QString& path) = 0;
};

// The machine's desktop.
IDesktop& systemDesktop();

}  // namespace brplatform
