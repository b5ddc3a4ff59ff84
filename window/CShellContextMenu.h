// The context menu of the selected result files, which may lie in different
// folders and on different drives: Open, Open Containing Folder, Cut, Copy,
// Move to Trash and Properties. Files that could not be trashed are named
// with their reason. The Linux counterpart of Explorer's menu for
// a selection; the chosen command runs before ShowContextMenu returns.
//
// Only paths that exist count for the menu (none: no menu). The clipboard
// and the drop list hold every given path, sorted by UTF-16 code unit, each
// once. GUI thread only; one menu at a time (QMenu::exec is modal).
#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include "window/FailureList.h"

class QAction;
class QMenu;
class QMimeData;
class QWidget;

namespace brplatform {
class IDesktop;
}

class CShellContextMenu {
public:
    enum Command { Open, OpenContainingFolder, Cut, Copy, MoveToTrash, Properties };

    explicit CShellContextMenu(brplatform::IDesktop& desktop);
    CShellContextMenu();
    virtual ~CShellContextMenu();
    CShellContextMenu(const CShellContextMenu&) = delete;
    CShellContextMenu& operator=(const CShellContextMenu&) = delete;

    // Shows the menu of paths at globalPos and runs the chosen command;
    // true.
    bool ShowContextMenu(QWidget* owner, const QPoint& globalPos, const QStringList& paths);

    // The menu of paths (owned by the caller), or null when none exists.
    // Each action carries its Command as data.
    QMenu* buildMenu(QWidget* owner, const QStringList& paths);
    // Runs one command on paths.
    void InvokeCommand(Command command, const QStringList& paths);
    // The paths the last command moved to the trash.
    const QStringList& trashed() const { return trashed_; }

    // Open asks first above this many files, as Locate does.
    static constexpr int kOpenWithoutAsking = 10;

    // The paths as the clipboard and drop list carry them: sorted by code
    // unit, each once.
    static QStringList dropList(const QStringList& paths);
    // The clipboard data of a copy (cut false) or a cut: file URLs, the
    // GNOME and KDE cut/copy markers and the paths as text. Owned by the
    // caller.
    static QMimeData* clipboardData(const QStringList& paths, bool cut);

protected:
    // Shows menu modally at globalPos; the chosen action or null (tests).
    virtual QAction* execMenu(QMenu* menu, const QPoint& globalPos);
    // Asks before something that cannot be taken back; true to go on.
    virtual bool confirm(QWidget* owner, const QString& title, const QString& text);
    // Shows the properties of the paths.
    virtual void showProperties(QWidget* owner, const QStringList& paths);
    // Says what a command could not do.
    virtual void inform(QWidget* owner, const QString& title, const QString& text);

private:
    // Names the files of a command that no longer exist, with what could
    // not be done to them.
    void tellGone(const QString& title, const QString& what, const QList<Failure>& gone);

    brplatform::IDesktop& desktop_;
    QWidget* owner_ = nullptr;
    QStringList trashed_;
};
