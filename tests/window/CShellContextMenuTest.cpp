/*
 * Runs context menu commands through a subclass that scripts the user's part, so no popup or
 * dialog waits for input. The fixture writes three files into a temporary folder, keeps one path
 * that is never created, and clears the clipboard. A test sets the choice, calls ShowContextMenu,
 * and then reads the outcome from the scripted menu's records, the fake desktop's recorded calls
 * or the application clipboard. The last test uses the Linux desktop instead, with its environment
 * pointed into the temporary folder, so that files really move.
 */
#include "window/CShellContextMenu.h"

#include "platform/desktop/fake/FakeDesktop.h"
#include "platform/desktop/linux/LinuxDesktop.h"

#include "tests/window/WindowTestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <optional>

namespace {

// A menu whose user is scripted: it picks one command (or dismisses the
// menu) and answers the confirmation.
class ScriptedMenu : public CShellContextMenu {
public:
    using CShellContextMenu::CShellContextMenu;
    // An empty choice stands for a dismissed menu. It has to be set before ShowContextMenu,
    // because execMenu reads it during that call.
    std::optional<Command> choice;
    bool answer = true;
    int execs = 0;
    int confirms = 0;
    QStringList entries;
    QString defaultEntry;
    QStringList propertiesOf;

protected:
    // Stands in for the popup: it records what the menu offers, then returns the action whose data
    // holds the chosen command's number. Entries are appended, not replaced, so a second menu
    // shown through the same object would add to the first one's list.
    QAction* execMenu(QMenu* menu, const QPoint&) override
    {
        ++execs;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                entries << a->text();
        defaultEntry = menu->defaultAction() ? menu->defaultAction()->text() : QString();
        if (!choice)
            return nullptr;  // Escape
        // The isValid check matters because an action without data converts to 0, which would
        // match a command numbered 0.
        for (QAction* a : menu->actions())
            if (a->data().isValid() && a->data().toInt() == int(*choice))
                return a;
        // A chosen command that the menu does not offer ends like a dismissal.
        return nullptr;
    }
    bool confirm(QWidget*, const QString&, const QString&) override
    {
        ++confirms;
        return answer;
    }
    void inform(QWidget*, const QString&, const QString& text) override { informed << text; }

public:
    QStringList informed;

protected:
    void showProperties(QWidget*, const QStringList& paths) override { propertiesOf = paths; }
};

class ContextMenuTest : public ::testing::Test {
protected:
    // The names are chosen for their edge cases: upper and lower case for the sort order, and a
    // space in a subfolder for URL encoding.
    ContextMenuTest()
    {
        dir = QString::fromStdString(temp.path());
        upper = dir + "/A.txt";
        lower = dir + "/b.txt";
        other = dir + "/sub/c d.txt";
        missing = dir + "/missing.txt";
        for (const QString& p : {upper, lower, other})
            brtest::writeFile(p);
        // The clipboard belongs to the application and outlives a single test, so an earlier
        // test's URLs would otherwise still be there.
        QApplication::clipboard()->clear();
    }
    brtest::TempDir temp;
    brplatform::FakeDesktop desktop;
    QString dir, upper, lower, other, missing;
};

}  // namespace

TEST_F(ContextMenuTest, TheUsualFileEntries)
{
    ScriptedMenu menu(desktop);
    // The result is true although no choice is set and the menu is therefore dismissed.
    EXPECT_TRUE(menu.ShowContextMenu(nullptr, QPoint(5, 5), {lower}));
    EXPECT_EQ(menu.entries, (QStringList{"Open", "Open Containing Folder", "Cut", "Copy", "Move to Trash",
                                         "Properties"}));
    EXPECT_EQ(menu.defaultEntry, "Open");
}

namespace {

// The marker is the start expected in the GNOME clipboard format, and kdeCut tells whether the KDE
// cut flag must read "1".
struct ClipRow {
    const char* name;
    CShellContextMenu::Command command;
    const char* marker;
    bool kdeCut;
};

const ClipRow kClips[] = {
    {"copy", CShellContextMenu::Copy, "copy\n", false},
    {"cut", CShellContextMenu::Cut, "cut\n", true},
};

class Clipboard : public ContextMenuTest, public ::testing::WithParamInterface<ClipRow> {};

}  // namespace

TEST_P(Clipboard, HoldsEveryPathSortedOnceAsFileUrls)
{
    ScriptedMenu menu(desktop);
    menu.choice = GetParam().command;
    // Five paths go in and four URLs are expected: the duplicate collapses, while the missing file
    // stays.
    menu.ShowContextMenu(nullptr, QPoint(), {lower, upper, lower, missing, other});
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // Code-unit order: "A" before "b" before "m" before "s".
    const QList<QUrl> expected{QUrl::fromLocalFile(upper), QUrl::fromLocalFile(lower),
                               QUrl::fromLocalFile(missing), QUrl::fromLocalFile(other)};
    EXPECT_EQ(data->urls(), expected);
    const QByteArray gnome = data->data("x-special/gnome-copied-files");
    EXPECT_TRUE(gnome.startsWith(GetParam().marker)) << gnome.toStdString();
    EXPECT_TRUE(gnome.endsWith("/sub/c%20d.txt")) << gnome.toStdString();
    // For a copy, the KDE format may be absent or hold anything but "1".
    EXPECT_EQ(data->data("application/x-kde-cutselection") == "1", GetParam().kdeCut);
    EXPECT_EQ(data->text(), QStringList({upper, lower, missing, other}).join('\n'));
    EXPECT_TRUE(desktop.opened.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, Clipboard, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContextMenuTest, OnlyMissingFilesShowNoMenu)
{
    ScriptedMenu menu(desktop);
    EXPECT_TRUE(menu.ShowContextMenu(nullptr, QPoint(), {missing, dir + "/gone"}));
    EXPECT_EQ(menu.execs, 0);
}

TEST_F(ContextMenuTest, DismissingRunsNothing)
{
    ScriptedMenu menu(desktop);
    menu.ShowContextMenu(nullptr, QPoint(), {upper, lower});
    EXPECT_EQ(menu.execs, 1);
    EXPECT_TRUE(desktop.opened.isEmpty());
    EXPECT_TRUE(desktop.shown.isEmpty());
    EXPECT_EQ(menu.confirms, 0);
    // A cleared clipboard may give no data object at all, so null counts as empty here.
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    EXPECT_TRUE(!clip || !clip->hasUrls());
    EXPECT_TRUE(QFileInfo::exists(upper));
}

TEST_F(ContextMenuTest, OpenAndLocateTheExistingFiles)
{
    ScriptedMenu open(desktop);
    open.choice = CShellContextMenu::Open;
    open.ShowContextMenu(nullptr, QPoint(), {other, missing, upper});
    // Opening keeps the caller's order, so other comes before upper, unlike the sorted clipboard.
    EXPECT_EQ(desktop.opened, (QList<QUrl>{QUrl::fromLocalFile(other), QUrl::fromLocalFile(upper)}));
    EXPECT_TRUE(desktop.opened.front().toEncoded().endsWith("/sub/c%20d.txt"));
    // The row of a file moved or deleted since the search is named.
    EXPECT_EQ(open.informed, QStringList{"\"" + missing + "\" could not be opened: it no longer exists."});

    ScriptedMenu locate(desktop);
    locate.choice = CShellContextMenu::OpenContainingFolder;
    // One call per folder: a file manager opens a window per call.
    locate.ShowContextMenu(nullptr, QPoint(), {upper, other, missing, lower});
    // The files upper and lower share one call although other stood between them in the input.
    EXPECT_EQ(desktop.shownCalls, (QList<QStringList>{{upper, lower}, {other}}));
    EXPECT_EQ(locate.informed, QStringList{"\"" + missing + "\" could not be shown: it no longer exists."});

    ScriptedMenu properties(desktop);
    properties.choice = CShellContextMenu::Properties;
    properties.ShowContextMenu(nullptr, QPoint(), {missing, lower});
    EXPECT_EQ(properties.propertiesOf, QStringList{lower});
}

TEST_F(ContextMenuTest, MoveToTrashAfterConfirmation)
{
    const QString home = dir + "/home";
    QDir().mkpath(home + "/data");
    // The old values are kept because the environment is shared by the whole process. Both
    // variables are redirected before the desktop object is created, which keeps the test's files
    // out of the user's own trash.
    const QByteArray oldHome = qgetenv("HOME"), oldData = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
    brplatform::LinuxDesktop real;

    ScriptedMenu declined(real);
    declined.choice = CShellContextMenu::MoveToTrash;
    declined.answer = false;
    declined.ShowContextMenu(nullptr, QPoint(), {lower});
    EXPECT_EQ(declined.confirms, 1);
    EXPECT_TRUE(QFileInfo::exists(lower));

    ScriptedMenu trash(real);
    trash.choice = CShellContextMenu::MoveToTrash;
    // Two paths lead to a single confirmation, and the missing one does not stop the other from
    // being moved.
    trash.ShowContextMenu(nullptr, QPoint(), {lower, missing});
    EXPECT_EQ(trash.confirms, 1);
    EXPECT_FALSE(QFileInfo::exists(lower));
    EXPECT_TRUE(QFileInfo::exists(home + "/data/Trash/files/b.txt"));
    EXPECT_TRUE(QFileInfo::exists(upper));

    qputenv("HOME", oldHome);
    // qgetenv gives an empty array for an unset variable, so an empty old value is restored by
    // unsetting it. The checks above are EXPECTs, which do not return early, so a failed one still
    // reaches this cleanup.
    if (oldData.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
}
