/*
 * Turns a selection of result paths into a modal popup menu and carries out the chosen action
 * through the desktop interface, the clipboard or a message box. Control runs from ShowContextMenu
 * through buildMenu and execMenu to InvokeCommand, and the Command travels as the integer data of
 * the chosen QAction. Commands that touch the files themselves check again which ones exist,
 * because files can vanish while the menu is open. owner_ keeps the parent of the dialogs between
 * these calls, and trashed_ holds the result of the last command, from which the result list drops
 * its rows.
 */
#include "window/CShellContextMenu.h"

#include "platform/desktop/IDesktop.h"
#include "store/Utilities.h"
#include "window/FailureList.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QSet>
#include <QUrl>

namespace {

// Keeps the order and the duplicates of paths. QFileInfo::exists follows symbolic links, so a link
// whose target is gone counts as missing.
QStringList existingPaths(const QStringList& paths)
{
    QStringList out;
    for (const QString& p : paths)
        if (QFileInfo::exists(p))
            out << p;
    return out;
}

// "rw-r--r--": owner, group, others.
QString permissionText(QFile::Permissions p)
{
    // bits and letters run in parallel: entry i of one belongs to entry i of the other, so both
    // must change together. Mode 0750 sets entries 0, 1, 2, 3 and 5 and gives "rwxr-x---".
    const QFile::Permission bits[] = {QFile::ReadOwner, QFile::WriteOwner, QFile::ExeOwner,
                                      QFile::ReadGroup, QFile::WriteGroup, QFile::ExeGroup,
                                      QFile::ReadOther, QFile::WriteOther, QFile::ExeOther};
    const char letters[] = "rwxrwxrwx";
    QString out;
    for (int i = 0; i < 9; ++i)
        out += (p & bits[i]) ? QLatin1Char(letters[i]) : QLatin1Char('-');
    return out;
}

// An invalid time, such as one the file system does not supply, gives an empty text.
QString timeText(const QDateTime& t) { return t.toString(QStringLiteral("yyyy/MM/dd  HH:mm:ss")); }

}  // namespace

// Only a reference to desktop is kept, so it must outlive the menu object.
CShellContextMenu::CShellContextMenu(brplatform::IDesktop& desktop) : desktop_(desktop) {}

CShellContextMenu::CShellContextMenu() : CShellContextMenu(brplatform::systemDesktop()) {}

CShellContextMenu::~CShellContextMenu() = default;

QStringList CShellContextMenu::dropList(const QStringList& paths)
{
    QStringList list = paths;
    // Capitals sort before small letters: "/b", "/B", "/b" becomes "/B", "/b". removeDuplicates
    // keeps the first of equal entries and so leaves this order intact.
    list.sort(Qt::CaseSensitive);  // UTF-16 code-unit order
    list.removeDuplicates();
    return list;
}

// Paths are not checked for existence here. The same sorted list feeds every format, so that each
// target sees the same files in the same order.
QMimeData* CShellContextMenu::clipboardData(const QStringList& paths, bool cut)
{
    const QStringList list = dropList(paths);
    QList<QUrl> urls;
    QStringList uris;
    for (const QString& p : list) {
        urls << QUrl::fromLocalFile(p);
        // The encoded form is pure ASCII, so fromLatin1 loses nothing. Percent-encoding also turns
        // a line break within a file name into %0A, which keeps the one-URI-per-line format below
        // intact.
        uris << QString::fromLatin1(urls.back().toEncoded());
    }
    auto* data = new QMimeData;
    data->setUrls(urls);
    // What GNOME's and KDE's file managers paste from.
    const QString marker = cut ? QStringLiteral("cut") : QStringLiteral("copy");
    data->setData(QStringLiteral("x-special/gnome-copied-files"),
                  (marker + QLatin1Char('\n') + uris.join(QLatin1Char('\n'))).toUtf8());
    // Set for a cut only; a copy is recognised by the absence of this format.
    if (cut)
        data->setData(QStringLiteral("application/x-kde-cutselection"), QByteArrayLiteral("1"));
    // Set explicitly so that pasting into a text field gives plain, unescaped paths, one per line,
    // instead of URLs.
    data->setText(list.join(QLatin1Char('\n')));
    return data;
}

QMenu* CShellContextMenu::buildMenu(QWidget* owner, const QStringList& paths)
{
    // One existing path is enough for a menu; the commands deal with the missing ones themselves.
    if (existingPaths(paths).isEmpty())
        return nullptr;
    auto* menu = new QMenu(owner);
    // The integer stored here is what ShowContextMenu casts back to a Command. An action added
    // without it would be shown but run nothing.
    auto add = [menu](const QString& text, Command command) {
        QAction* a = menu->addAction(text);
        a->setData(int(command));
        return a;
    };
    QAction* open = add(QObject::tr("Open"), Open);
    QFont bold = open->font();
    bold.setBold(true);
    open->setFont(bold);
    menu->setDefaultAction(open);
    add(QObject::tr("Open Containing Folder"), OpenContainingFolder);
    menu->addSeparator();
    add(QObject::tr("Cut"), Cut);
    add(QObject::tr("Copy"), Copy);
    menu->addSeparator();
    add(QObject::tr("Move to Trash"), MoveToTrash);
    menu->addSeparator();
    add(QObject::tr("Properties"), Properties);
    return menu;
}

bool CShellContextMenu::ShowContextMenu(QWidget* owner, const QPoint& globalPos, const QStringList& paths)
{
    // Set before any command runs, because the dialogs of InvokeCommand take their parent from it.
    owner_ = owner;
    QMenu* menu = buildMenu(owner, paths);
    if (!menu)
        return true;
    // The chosen action belongs to menu, so menu may be deleted only after the action's data has
    // been read.
    QAction* chosen = execMenu(menu, globalPos);
    // Dismissing the menu runs nothing.
    if (chosen && chosen->data().isValid())
        InvokeCommand(Command(chosen->data().toInt()), paths);
    delete menu;
    return true;
}

void CShellContextMenu::InvokeCommand(Command command, const QStringList& paths)
{
    // Cleared for every command, so that a caller reading trashed() after an Open or a Copy does
    // not remove the rows of an earlier trashing.
    trashed_.clear();
    switch (command) {
    case Open: {
        QList<Failure> gone;
        // Only the files still present count towards the limit: with 10 of them no question is
        // asked, with 11 it is.
        const QStringList present = presentPaths(paths, &gone);
        tellGone(QObject::tr("Open"), QObject::tr("could not be opened"), gone);
        // Each file starts a program of its own.
        if (present.size() > kOpenWithoutAsking &&
            !confirm(owner_, QObject::tr("Open"),
                     QObject::tr("You selected %1 files, each of which opens in a program of its own. Are you "
                                 "sure to open them all?")
                         .arg(present.size())))
            break;
        for (const QString& p : present)
            desktop_.openUrl(QUrl::fromLocalFile(p));
        break;
    }
    case OpenContainingFolder: {
        QList<Failure> gone;
        const QStringList present = presentPaths(paths, &gone);
        tellGone(QObject::tr("Open Containing Folder"), QObject::tr("could not be shown"), gone);
        // One file-manager window per folder, its files selected.
        for (const QStringList& files : brplatform::filesByFolder(present))
            desktop_.showInFileManager(files);
        break;
    }
    case Cut:
    case Copy:
        // The clipboard takes ownership of the data. A cut only marks the files; moving them is
        // left to the program that pastes, so trashed_ stays empty.
        QApplication::clipboard()->setMimeData(clipboardData(paths, command == Cut));
        break;
    case MoveToTrash: {
        // Those gone are named with those that could not be moved.
        QList<Failure> failures;
        const QStringList present = presentPaths(paths, &failures);
        const QString text = present.size() == 1
                                 ? QObject::tr("Move \"%1\" to the trash?").arg(present.front())
                                 : QObject::tr("Move these %1 files to the trash?").arg(present.size());
        // With nothing present there is nothing to ask, and the missing files are reported
        // straight away. The text made above for 0 files is then never shown.
        if (!present.isEmpty() && !confirm(owner_, QObject::tr("Move to Trash"), text))
            break;
        // Only the exact paths given.
        for (const QString& p : present) {
            // Declared inside the loop so that one file's reason cannot carry over to the next. A
            // failure does not stop the loop; all failures are told together afterwards.
            QString reason;
            if (desktop_.moveToTrash(p, &reason))
                trashed_ << p;
            else
                failures.append({p, reason});
        }
        if (!failures.isEmpty())
            inform(owner_, QObject::tr("Move to Trash"),
                   failureListText(QObject::tr("could not be moved to the trash"), failures));
        break;
    }
    case Properties:
        showProperties(owner_, existingPaths(paths));
        break;
    }
}

QAction* CShellContextMenu::execMenu(QMenu* menu, const QPoint& globalPos) { return menu->exec(globalPos); }

bool CShellContextMenu::confirm(QWidget* owner, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.setTextFormat(Qt::PlainText);  // file names are not markup
    // Enter alone must not start the action: only an explicit Yes returns true.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void CShellContextMenu::tellGone(const QString& title, const QString& what, const QList<Failure>& gone)
{
    if (!gone.isEmpty())
        inform(owner_, title, failureListText(what, gone));
}

void CShellContextMenu::inform(QWidget* owner, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, owner);
    // Without this, Qt guesses the format, and a file named "<b>x</b>" could be shown as a bold x.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void CShellContextMenu::showProperties(QWidget* owner, const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    QStringList lines;
    if (paths.size() == 1) {
        const QFileInfo info(paths.front());
        lines << QObject::tr("Name: %1").arg(info.fileName())
              << QObject::tr("Folder: %1").arg(info.absolutePath())
              << QObject::tr("Type: %1").arg(QMimeDatabase().mimeTypeForFile(info).comment())
              << QObject::tr("Size: %1 (%2 bytes)").arg(formatFileSize(uint64_t(info.size()))).arg(info.size())
              << QObject::tr("Modified: %1").arg(timeText(info.lastModified()))
              << QObject::tr("Accessed: %1").arg(timeText(info.lastRead()))
              << QObject::tr("Owner: %1").arg(info.owner())
              << QObject::tr("Permissions: %1").arg(permissionText(info.permissions()));
    } else {
        qint64 total = 0;
        // A folder among the paths adds the size of its own entry, not that of its contents.
        for (const QString& p : paths)
            total += QFileInfo(p).size();
        lines << QObject::tr("%1 files").arg(paths.size())
              << QObject::tr("Size: %1 (%2 bytes)").arg(formatFileSize(uint64_t(total))).arg(total);
    }
    QMessageBox box(QMessageBox::Information, QObject::tr("Properties"), lines.join(QLatin1Char('\n')),
                    QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
