// The window's actions and texts as a user meets them: the trash, opening
// files, copying, and what the window says when it cannot use the service
// or the indexes. The context menu and its boxes are the real ones, answered
// the way a user answers them.
#include "window/CBRGUI.h"

#include "platform/desktop/linux/LinuxDesktop.h"
#include "store/CMemeryShare.h"
#include "window/CSearchMgr.h"
#include "window/CShellContextMenu.h"
#include "window/CTreeWidget.h"

#include "tests/window/WindowTestSupport.h"
#include "tests/window/gui/GuiFakes.h"
#include "tests/window/gui/MainWindowFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using brtest::MainWindowTest;

namespace {

// Answers the real menu and boxes the window shows while it is active: picks
// the menu entry named entry, presses button in a question, OK in any other
// box, and records the text of every box.
class UserAtTheScreen {
public:
    UserAtTheScreen(const QString& entry, QMessageBox::StandardButton answer) : entry_(entry), answer_(answer)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start(20);
    }
    QStringList boxes;

private:
    void look()
    {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) {
                if (action->text() == entry_) {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            }
        }
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->text();
            QAbstractButton* button = box->button(answer_) ? box->button(answer_) : box->button(QMessageBox::Ok);
            if (button)
                button->click();
        }
    }
    QString entry_;
    QMessageBox::StandardButton answer_;
    QTimer timer_;
};

// A right click on the selection; returns once the command has run.
void rightClick(CTreeWidget* list)
{
    const QRect row = list->visualItemRect(list->selectedItems().front());
    QContextMenuEvent event(QContextMenuEvent::Mouse, row.center(), list->viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(list->viewport(), &event);
}

QStringList rowNames(CTreeWidget* list)
{
    QStringList names;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        names << list->topLevelItem(i)->text(0);
    names.sort();
    return names;
}

void selectRows(CTreeWidget* list, const QStringList& names)
{
    list->clearSelection();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (names.contains(list->topLevelItem(i)->text(0)))
            list->topLevelItem(i)->setSelected(true);
}

// The environment variables a test changes, put back when it ends.
class SavedVariables {
public:
    explicit SavedVariables(std::initializer_list<const char*> names)
    {
        for (const char* n : names)
            saved_.append({n, qgetenv(n), qEnvironmentVariableIsSet(n)});
    }
    ~SavedVariables()
    {
        for (const auto& v : saved_) {
            if (v.set)
                qputenv(v.name, v.value);
            else
                qunsetenv(v.name);
        }
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool set;
    };
    QList<Saved> saved_;
};

// The window over the machine's desktop with script as the xdg-open on the
// PATH and no session bus (the caller saves PATH and
// DBUS_SESSION_BUS_ADDRESS), after a search that lists a.txt alone.
class XdgOpenWindowTest : public MainWindowTest {
protected:
    brplatform::LinuxDesktop& searchWithXdgOpen(const QString& script)
    {
        const QString bin = inst.root + "/bin";
        brtest::writeFile(bin + "/xdg-open", script.toUtf8());
        QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", (bin + ":/usr/bin:/bin").toUtf8());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        realDesktop = true;
        startLoaded();
        search("annual");
        EXPECT_EQ(window->results()->topLevelItemCount(), 1);
        return static_cast<brplatform::LinuxDesktop&>(brplatform::systemDesktop());
    }
};

}  // namespace

// A new account has no ~/.local/share: the trash is made there, the trashed
// rows leave the list, and a file that could not be trashed is named with
// the reason while its row stays.
TEST_F(MainWindowTest, TrashedRowsLeaveTheListAndFailuresAreNamed)
{
    SavedVariables saved{"HOME", "XDG_DATA_HOME"};
    const QString home = inst.root + "/home";
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qunsetenv("XDG_DATA_HOME");
    realDesktop = true;
    startLoaded();
    search("report");
    CTreeWidget* list = window->results();
    ASSERT_EQ(rowNames(list), (QStringList{"a.txt", "b.pdf", "c.txt", "e.txt"}));

    selectRows(list, {"a.txt", "e.txt"});
    {
        UserAtTheScreen user("Move to Trash", QMessageBox::Yes);
        rightClick(list);
        EXPECT_EQ(user.boxes, QStringList{"Move these 2 files to the trash?"});
    }
    const QString trash = home + "/.local/share/Trash";
    EXPECT_TRUE(QFileInfo::exists(trash + "/files/a.txt"));
    EXPECT_TRUE(QFileInfo::exists(trash + "/info/e.txt.trashinfo"));
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/info/a.txt.trashinfo"));
    EXPECT_EQ(rowNames(list), (QStringList{"b.pdf", "c.txt"}));

    // A trash that cannot take the file: named, with the reason.
    QDir(trash + "/info").removeRecursively();
    brtest::writeFile(trash + "/info", "not a folder");
    selectRows(list, {"b.pdf"});
    {
        UserAtTheScreen user("Move to Trash", QMessageBox::Yes);
        rightClick(list);
        ASSERT_EQ(user.boxes.size(), 2);
        EXPECT_EQ(user.boxes[1],
                  "\"" + b + "\" could not be moved to the trash: the trash folder " + trash + "/info is not a folder.");
    }
    EXPECT_TRUE(QFileInfo::exists(b));
    EXPECT_EQ(rowNames(list), (QStringList{"b.pdf", "c.txt"}));
}

// Open starts a program per file: above ten files it asks first, as Locate
// does, and No opens none.
TEST_F(MainWindowTest, OpenOnMoreThanTenFilesAsksFirst)
{
    std::vector<brtest::IndexedFile> files;
    for (int i = 0; i < 11; ++i) {
        files.push_back({inst.c + QStringLiteral("/many%1.txt").arg(i), "crowd"});
        brtest::writeFile(files.back().path, "crowd");
    }
    brtest::writeIndexDb(index + "/C.db", files);
    startLoaded();
    search("crowd");
    CTreeWidget* list = window->results();
    ASSERT_EQ(list->topLevelItemCount(), 11);
    for (int i = 0; i < 10; ++i)
        list->topLevelItem(i)->setSelected(true);
    {
        UserAtTheScreen user("Open", QMessageBox::No);
        rightClick(list);
        EXPECT_TRUE(user.boxes.isEmpty());
    }
    EXPECT_EQ(desktop.opened.size(), 10);

    desktop.opened.clear();
    list->selectAll();
    {
        UserAtTheScreen user("Open", QMessageBox::No);
        rightClick(list);
        EXPECT_EQ(user.boxes, QStringList{"You selected 11 files, each of which opens in a program of its own. Are "
                                          "you sure to open them all?"});
    }
    EXPECT_TRUE(desktop.opened.isEmpty());
    {
        UserAtTheScreen user("Open", QMessageBox::Yes);
        rightClick(list);
    }
    EXPECT_EQ(desktop.opened.size(), 11);
}

// Copy To a folder that cannot be made names each file and why; Move To
// names what it could not move.
TEST_F(MainWindowTest, CopyToAndMoveToNameTheFilesTheyCouldNotHandle)
{
    startLoaded(true);
    search("report");
    window->results()->selectAll();
    brtest::writeFile(inst.root + "/a file", "in the way");
    const QString target = inst.root + "/a file/copies";
    prompts.folders << target;
    window->menuBar()->actions()[1]->menu()->actions()[1]->trigger();
    ASSERT_EQ(prompts.boxes.size(), 1);
    EXPECT_EQ(prompts.boxes[0].title, "Copy To");
    QStringList lines = prompts.boxes[0].text.split('\n');
    ASSERT_EQ(lines.size(), 5) << prompts.boxes[0].text.toStdString();
    EXPECT_EQ(lines[0], "These 4 files could not be copied to " + target + ":");
    lines.removeFirst();
    lines.sort();
    const QString why = "\": the folder " + target + " could not be made";
    EXPECT_EQ(lines.join("|").toStdString(),
              (QStringList{"\"" + a + why, "\"" + b + why, "\"" + e + why, "\"" + c + why}).join("|").toStdString());

    // Everything moved: no box.
    prompts.boxes.clear();
    prompts.folders << inst.root + "/moved";
    window->menuBar()->actions()[1]->menu()->actions()[2]->trigger();
    EXPECT_TRUE(prompts.boxes.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(inst.root + "/moved/a.txt"));
}

// Rows stay listed after their files were moved (until the next search):
// every action on them names each file that no longer exists instead of
// skipping it without a word, and still acts on the others.
TEST_F(MainWindowTest, ActionsOnFilesThatAreGoneNameThem)
{
    SavedVariables saved{"HOME", "XDG_DATA_HOME"};
    qputenv("XDG_DATA_HOME", (inst.root + "/data").toUtf8());
    startLoaded(true);
    search("report");
    CTreeWidget* list = window->results();
    list->selectAll();
    const QString moved = inst.root + "/moved";
    prompts.folders << moved;
    QMenu* edit = window->menuBar()->actions()[1]->menu();
    edit->actions()[2]->trigger();  // Move To
    ASSERT_TRUE(prompts.boxes.isEmpty());
    ASSERT_EQ(rowNames(list), (QStringList{"a.txt", "b.pdf", "c.txt", "e.txt"}));

    auto goneLines = [](const QString& head, QStringList paths) {
        paths.sort();
        QStringList lines{head};
        for (const QString& p : paths)
            lines << "\"" + p + "\": it no longer exists";
        return lines.join('\n');
    };
    auto sortedBody = [](const QString& text) {
        QStringList lines = text.split('\n');
        const QString head = lines.takeFirst();
        lines.sort();
        return (QStringList{head} + lines).join('\n');
    };
    struct MenuCase {
        const char* name;
        int action;
        const char* title;
        const char* head;
    };
    const MenuCase cases[] = {{"Copy To", 1, "Copy To", "These 4 files could not be copied:"},
                              {"Move To", 2, "Move To", "These 4 files could not be moved:"},
                              {"Locate", 0, "Locate File", "These 4 files could not be located:"}};
    for (const MenuCase& m : cases) {
        SCOPED_TRACE(m.name);
        prompts.boxes.clear();
        list->selectAll();
        edit->actions()[m.action]->trigger();
        ASSERT_EQ(prompts.boxes.size(), 1);
        EXPECT_EQ(prompts.boxes[0].title, m.title);
        EXPECT_EQ(sortedBody(prompts.boxes[0].text), goneLines(m.head, {a, b, c, e}));
    }
    EXPECT_TRUE(prompts.folders.isEmpty());
    EXPECT_TRUE(desktop.shownCalls.isEmpty());

    // One file back where its row says: the actions act on it and name the
    // other.
    ASSERT_TRUE(QFile::rename(moved + "/c.txt", c));
    selectRows(list, {"a.txt", "c.txt"});
    {
        UserAtTheScreen user("Open", QMessageBox::Yes);
        rightClick(list);
        EXPECT_EQ(user.boxes, QStringList{"\"" + a + "\" could not be opened: it no longer exists."});
    }
    EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(c)});
    {
        UserAtTheScreen user("Move to Trash", QMessageBox::Yes);
        rightClick(list);
        EXPECT_EQ(user.boxes, (QStringList{"Move \"" + c + "\" to the trash?",
                                           "\"" + a + "\" could not be moved to the trash: it no longer exists."}));
    }
    EXPECT_EQ(desktop.trashed, QStringList{c});
    EXPECT_EQ(rowNames(list), (QStringList{"a.txt", "b.pdf", "e.txt"}));
}

// xdg-open without a desktop runs the program in the foreground and passes
// its exit code on. A program that opened the file and fails later brings
// no box; the answer is awaited with a busy cursor, and one that comes at
// once (no program) is shown.
TEST_F(XdgOpenWindowTest, OpenSaysOnlyWhatXdgOpenAnswersAtOnce)
{
    SavedVariables saved{"PATH", "DBUS_SESSION_BUS_ADDRESS"};
    const QString done = inst.root + "/done";
    auto& xdg = searchWithXdgOpen(QStringLiteral("#!/bin/sh\nsleep 3\ntouch '%1'\nexit 4\n").arg(done));

    window->results()->OnItemDoubleClicked(window->results()->topLevelItem(0), 0);
    ASSERT_EQ(xdg.undecidedCalls(), 1);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return xdg.runningCalls() == 0; }, 60000));
    EXPECT_TRUE(QFileInfo::exists(done));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(prompts.boxes.isEmpty());

    // Locate without a file manager waits the same way.
    window->results()->selectAll();
    window->menuBar()->actions()[1]->menu()->actions()[0]->trigger();
    EXPECT_EQ(xdg.undecidedCalls(), 1);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return xdg.runningCalls() == 0; }, 60000));
    EXPECT_TRUE(prompts.boxes.isEmpty());
}

// A handler search that gives up only after its first moments (xdg-open
// exiting 3: no program is set) is still followed to its end and told; the
// window stays usable meanwhile.
TEST_F(XdgOpenWindowTest, AHandlerSearchThatGivesUpLateIsStillTold)
{
    SavedVariables saved{"PATH", "DBUS_SESSION_BUS_ADDRESS"};
    auto& xdg = searchWithXdgOpen("#!/bin/sh\nsleep 3\nexit 3\n");

    window->results()->OnItemDoubleClicked(window->results()->topLevelItem(0), 0);
    EXPECT_EQ(xdg.undecidedCalls(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return xdg.runningCalls() == 0; }, 60000));
    EXPECT_EQ(xdg.undecidedCalls(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_EQ(prompts.boxes.size(), 1);
    EXPECT_EQ(prompts.boxes[0].title, "Open");
    EXPECT_EQ(prompts.boxes[0].text, "\"" + a + "\" could not be opened. No program is set to open .txt files.");

    // A row whose file is gone says so at once, without a handler search.
    prompts.boxes.clear();
    ASSERT_TRUE(QFile::remove(a));
    window->results()->OnItemDoubleClicked(window->results()->topLevelItem(0), 0);
    EXPECT_EQ(xdg.runningCalls(), 0);
    ASSERT_EQ(prompts.boxes.size(), 1);
    EXPECT_EQ(prompts.boxes[0].text, "\"" + a + "\" could not be opened: it does not exist.");
}

// Another user's window cannot use this installation: it is named, not
// "reinstall". Checked as that user (the installation is root's, closed).
TEST(AnotherUsersWindow, IsToldWhoseInstallationItIs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    brtest::Installation inst;
    // As an installation lies: in a folder others may enter, its own closed.
    ::chmod(QFile::encodeName(inst.root).constData(), 0755);
    ::chmod(QFile::encodeName(inst.app).constData(), 0700);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const QByteArray text = CBRGUI::installationRefusal().toUtf8();
        const bool written = ::write(pipeFds[1], text.constData(), size_t(text.size())) == text.size();
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    QByteArray said;
    char buf[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        said.append(buf, int(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(QString::fromUtf8(said),
              "The installation in " + inst.app + " belongs to user root; only that user can search it.");
    // Its owner may use it.
    EXPECT_EQ(CBRGUI::installationRefusal(), QString());
}

// A service that refused to start (a folder of another user's where its
// objects belong) is named with its own line, in the box and in the service
// line; the reasons stay below the list once the box is closed, and the
// status bar's text stays whole in its tooltip.
TEST_F(MainWindowTest, TheServicesOwnReasonStaysReadable)
{
    const QString line = "BRService: cannot make sure that no other instance runs: the folder of the named objects "
                         "/run/brisel is not this user's own (owner 0, mode 0755; it must belong to user 0 with mode "
                         "0700)";
    setStatus(0);
    service.running = false;
    service.reportedState = ServiceState::kStopped;
    service.exitCode = 1067;
    service.serviceLine = line;
    makeWindow(false, 600000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts.boxes.isEmpty(); }, 60000));
    ASSERT_TRUE(waitLoaded());
    const QString box = prompts.boxes[0].text;
    EXPECT_TRUE(box.contains("exit code: 1067. The service said: " + line + ". Searches cover")) << box.toStdString();
    QLabel* reasons = window->indexReasons();
    EXPECT_EQ(reasons->text(), box);
    EXPECT_FALSE(reasons->isHidden());
    // Neither line lies in the status bar, where it would cover the search
    // status.
    EXPECT_FALSE(window->statusBar()->isAncestorOf(reasons));
    EXPECT_FALSE(window->statusBar()->isAncestorOf(window->serviceStatus()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->serviceStatus()->text().contains(line); }, 60000))
        << window->serviceStatus()->text().toStdString();
    search("report");
    EXPECT_EQ(window->statusBar()->toolTip(), window->statusBar()->currentMessage());
    EXPECT_EQ(reasons->text(), box);

    // Once the service runs, its failed start is no reason any more.
    service.running = true;
    service.reportedState = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return reasons->isHidden(); }, 60000)) << reasons->text().toStdString();
}
