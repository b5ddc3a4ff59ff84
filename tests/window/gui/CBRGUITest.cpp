/*
 * Drives a real main window over a fake service control, fake prompts and a fake desktop, and
 * checks what the window shows and which calls it makes, from start-up through searches, menus and
 * the type dialog to closing. A test first sets the fixture's state (service flags, environment,
 * index databases), then makes the window, which reads that state while starting, and then acts
 * through widgets, slots or menu actions. Answers a user would give are queued in the prompts
 * beforehand, and the boxes shown are recorded there instead of blocking. Searching and loading
 * run alongside the event loop, so results are read only after a wait for a visible sign such as
 * the spinner stopping or sorting coming back on.
 */
#include "window/CBRGUI.h"

#include "platform/ApplicationFolder.h"
#include "platform/desktop/fake/FakeDesktop.h"
#include "platform/kobj/fake/FakeKernelObjects.h"
#include "store/CMemeryShare.h"
#include "store/Utilities.h"
#include "support/CWaitingSpinnerWidget.h"
#include "window/CExtMgr.h"
#include "window/CMsgLoop.h"
#include "window/CSearchMgr.h"
#include "window/CTreeWidget.h"

#include "tests/support/DocumentSamples.h"
#include "tests/window/WindowTestSupport.h"
#include "tests/window/gui/CellText.h"
#include "tests/window/gui/GuiFakes.h"
#include "tests/window/gui/MainWindowFixture.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <cstdio>
#include <QTreeWidget>
#include <memory>
#include <thread>

using brtest::Box;
using brtest::FakePrompts;
using brtest::FakeServiceControl;
using brtest::MainWindowTest;

namespace {

// The installer's own line says why it failed, not "reinstall".
const char* const kInstallError =
    "The indexing service could not be installed: [SC] CreateService FAILED 5: Access is denied.";
// Compared with the box character for character, so spacing and quotes here must stay exactly as
// the window writes them.
const char* const kSpecialNotice =
    "Some special characters('*','(',')','\"',''','/') will be replaced with spaces(' ').";

// Start-up and the service: what the window asks of the service control
// for each state it finds.
struct StartCase {
    const char* name;
    bool installed, running, installWorks;
    const char* calls;  // joined with ","
    bool started;       // spinner made and search manager started
};

// The calls column follows from the flags: a service that is missing but installs well still has
// to be started, giving "install,start", while a failed installation ends the row at "install"
// because there is nothing to start.
const StartCase kStartCases[] = {
    {"installed and running", true, true, true, "", true},
    {"installed and stopped", true, false, true, "start", true},
    {"missing, installation works", false, false, true, "install,start", true},
    {"missing, installation fails", false, false, false, "install", false},
};

class StartUp : public MainWindowTest, public ::testing::WithParamInterface<StartCase> {};

// The flags are set before makeWindow and the recorded calls are read right after it without a
// wait, so the window has to settle installing and starting while it is being made. Both outcomes
// must leave an enabled window; they differ in whether the search engine runs and in what the
// window says.
TEST_P(StartUp, InstallsOrStartsTheService)
{
    const StartCase& sc = GetParam();
    service.installed = sc.installed;
    service.running = sc.running;
    service.installWorks = sc.installWorks;
    makeWindow();

    // Only the first word of each call is kept: "install" followed by a path becomes "install", so
    // a row's calls join to a text such as "install,start".
    QStringList calls;
    for (const QString& call : service.calls)
        calls << call.section(' ', 0, 0);
    EXPECT_EQ(calls.join(','), QString::fromLatin1(sc.calls));
    if (!sc.installed) {
        // The dropped path is checked here on its own. value(0) gives an empty string when no call
        // was made, so a failure is reported instead of the test aborting on a bad index.
        EXPECT_EQ(service.calls.value(0), "install " + brplatform::applicationFolder() + "/BRService");
    }
    EXPECT_EQ(window->engineStarted(), sc.started);

    if (sc.started) {
        EXPECT_TRUE(prompts.boxes.isEmpty());
        ASSERT_NE(window->waitingSpinner(), nullptr);
        ASSERT_TRUE(waitLoaded());
        // Lets events still queued from the end of the load reach the window before the spinner is
        // read.
        QCoreApplication::processEvents();
        EXPECT_FALSE(window->waitingSpinner()->isSpinning());
        EXPECT_TRUE(window->isEnabled());
    } else {
        ASSERT_EQ(prompts.boxes.size(), 1);
        EXPECT_EQ(prompts.boxes[0].title, "Error");
        EXPECT_EQ(prompts.boxes[0].text, kInstallError);
        EXPECT_FALSE(prompts.boxes[0].hasParent);
        // Still there once the box is closed.
        EXPECT_EQ(window->indexReasons()->text(), kInstallError);
        EXPECT_EQ(window->waitingSpinner(), nullptr);
        // Both are asked because a manager that had run and already ended would also answer false
        // to isRunning; only one that was not started is neither running nor finished.
        EXPECT_FALSE(window->searchManager()->isRunning() || window->searchManager()->isFinished());
        EXPECT_TRUE(window->isEnabled());
        // The reason stands without its full stop, because both status texts below put it inside a
        // sentence that they end themselves.
        const QString why = "the indexing service is not installed: [SC] CreateService FAILED 5: Access is denied";
        EXPECT_EQ(window->statusBar()->currentMessage(), "No index database loaded: " + why + ".");
        // A usable window whose searches list nothing, and say why at once.
        search("report");
        EXPECT_EQ(window->results()->topLevelItemCount(), 0);
        EXPECT_EQ(window->statusBar()->currentMessage(), "Nothing to search: " + why + ".");
    }
}

INSTANTIATE_TEST_SUITE_P(Service, StartUp, ::testing::ValuesIn(kStartCases),
                         brtest::CaseName());

// Status 0, set before the window is made, holds the load open so the waiting state can be looked
// at for as long as needed; setStatus(3) then releases it. Everything checked in between has to
// hold during the wait, and the last block checks that the wait is undone completely.
TEST_F(MainWindowTest, SpinnerTurnsWhileTheIndexesLoad)
{
    setStatus(0);  // the service shows no sign of life yet
    makeWindow();
    CWaitingSpinnerWidget* spinner = window->waitingSpinner();
    ASSERT_NE(spinner, nullptr);
    // The spinner need not turn at once when the window is made, so this waits for it; the checks
    // that follow are only meaningful while it spins.
    EXPECT_TRUE(QTest::qWaitFor([&] { return spinner->isSpinning(); }, 60000));
    EXPECT_TRUE(spinner->isVisible());
    // The search controls wait; the window itself, its close button and its
    // menus stay usable, since no modal window blocks it.
    EXPECT_FALSE(window->centralWidget()->isEnabled());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_TRUE(window->menuBar()->isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(spinner->parentWidget(), window->centralWidget());
    EXPECT_TRUE(window->centralWidget()->rect().contains(spinner->geometry()));
    EXPECT_EQ(spinner->numberOfLines(), 12);
    EXPECT_EQ(spinner->color(), QColor(81, 4, 71));
    // Enter does not search before the databases are loaded.
    window->queryBox()->lineEdit()->setText("report");
    // The slot is called directly by name, going round the disabled controls. A search that is
    // accepted adds its text to the history, so a count of 0 shows that this one was turned away.
    QMetaObject::invokeMethod(window.get(), "OnSearch");
    EXPECT_EQ(window->queryBox()->count(), 0);

    setStatus(3);
    ASSERT_TRUE(waitLoaded());
    QCoreApplication::processEvents();
    EXPECT_FALSE(spinner->isSpinning());
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_TRUE(window->centralWidget()->isEnabled());
    EXPECT_TRUE(prompts.boxes.isEmpty());
}

// A service that never starts: the manager reports it stopped, or it stays
// silent past the limit. The wait ends with a box that says so, and the
// window then searches the databases that exist.
struct NeverStartsCase {
    const char* name;
    bool running;       // what isRunning answers
    quint32 reported;   // the manager's state, whatever start() did
    // Start limit in milliseconds, handed to makeWindow. 600000 lies far beyond the test's own
    // wait of 60000, so in that case the box can only come from the reported state; 1500 is short
    // enough to run out during the test.
    int limitMs;
    // The expected box text is this, then state, then the sentence about the existing databases
    // that both cases share.
    const char* why;
    const char* state;
};

// The limit of 1500 ms appears in the text as whole seconds, "within 2 seconds".
const NeverStartsCase kNeverStarts[] = {
    {"reported stopped", false, ServiceState::kStopped, 600000, "The indexing service did not start. ",
     "Service state: stopped, exit code: 1053 (The service did not respond to the start or control request in a "
     "timely fashion.)."},
    {"silent past the limit", true, ServiceState::kStartPending, 1500,
     "The indexing service did not start within 2 seconds. ", "Service state: start pending, exit code: 0."},
};

class NeverStarts : public MainWindowTest, public ::testing::WithParamInterface<NeverStartsCase> {};

// Status 0 keeps the service without a sign of life, so the wait can end only through the
// manager's report or the limit. After the box the load must still go on, which the final search
// proves by finding all four files of the fixture.
TEST_P(NeverStarts, TheWaitEndsWithABoxAndTheWindowSearches)
{
    const NeverStartsCase& nc = GetParam();
    setStatus(0);
    service.running = nc.running;
    service.reportedState = nc.reported;
    // Set for both cases, yet the start pending row expects exit code 0 in its text: the code
    // comes through only together with the stopped state.
    service.exitCode = 1053;
    makeWindow(false, nc.limitMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts.boxes.isEmpty(); }, 60000))
        << "status: " << window->statusBar()->currentMessage().toStdString();
    // Shows that the manager was really asked for its state, not only isRunning.
    EXPECT_GT(service.statusCalls.load(), 0);
    ASSERT_EQ(prompts.boxes.size(), 1);
    EXPECT_EQ(prompts.boxes[0].title, "Error");
    EXPECT_EQ(prompts.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(prompts.boxes[0].text.toStdString(),
              std::string(nc.why) + nc.state + " Searches cover the index databases that already exist.");
    // The box comes before the load has ended, so the list may be searched only after this second
    // wait.
    ASSERT_TRUE(waitLoaded());
    EXPECT_FALSE(window->waitingSpinner()->isSpinning());
    EXPECT_TRUE(window->centralWidget()->isEnabled());
    search("report");
    EXPECT_EQ(shownNames(), (QStringList{"a.txt", "b.pdf", "c.txt", "e.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Service, NeverStarts, ::testing::ValuesIn(kNeverStarts),
                         brtest::CaseName());

TEST_F(MainWindowTest, WindowAndChoosersAfterStartUp)
{
    startLoaded();
    EXPECT_EQ(window->windowTitle(), "Brisel Searcher 1.0 Community");
    EXPECT_EQ(window->height(), 650);
    EXPECT_GE(window->width(), 901);
    // The leading blanks are part of the entries. Tests that pick an entry with choose() pass the
    // same text, blanks included.
    EXPECT_EQ(items(window->driveBox()),
              (QStringList{" *", " C: " + inst.c, " D: " + inst.d}));
    // 28 entries: the pattern for all files, 26 types, and the entry that opens the type dialog,
    // which has two leading blanks and stays last.
    EXPECT_EQ(items(window->typeBox()),
              (QStringList{" *.*", " *.txt", " *.doc", " *.ppt", " *.xls", " *.docx", " *.pptx", " *.xlsx",
                           " *.eml", " *.pdf", " *.rtf", " *.odt", " *.ods", " *.odp", " *.odg", " *.pps",
                           " *.ppsx", " *.xlsb", " *.fodt", " *.fods", " *.fodp", " *.fodg", " *.htm",
                           " *.html", " *.pages", " *.key", " *.numbers", "  Add New"}));
    EXPECT_EQ(window->queryBox()->lineEdit()->placeholderText(), "Input any text you like, then press enter.");
    EXPECT_EQ(window->queryBox()->insertPolicy(), QComboBox::NoInsert);
    // Asked first so that a resource missing from the program shows up as such, and not just as an
    // icon without sizes.
    EXPECT_TRUE(QFile::exists(":/ICO/Resources/find_48.png"));
    EXPECT_EQ(window->searchButton()->icon().availableSizes(), QList<QSize>{QSize(48, 48)});
    QStringList headers;
    for (int i = 0; i < 5; ++i)
        headers << window->results()->headerItem()->text(i);
    EXPECT_EQ(headers, (QStringList{"Name", "Path", "Type", "Modified", "Size"}));
}

// The expected time and size are taken from the file on disk, since the fixture writes it anew for
// each run and a fixed time could not match.
TEST_F(MainWindowTest, QueryAndEnterListTheHitsWithTheirColumns)
{
    startLoaded();
    search("annual");
    ASSERT_EQ(window->results()->topLevelItemCount(), 1);
    const QTreeWidgetItem* row = window->results()->topLevelItem(0);
    const QFileInfo info(a);
    EXPECT_EQ(row->text(0), "a.txt");
    EXPECT_EQ(row->text(1), inst.c);
    EXPECT_EQ(row->text(2), "plain text document");
    EXPECT_EQ(row->text(3), info.lastModified().toString("yyyy/MM/dd  HH:mm:ss"));
    EXPECT_EQ(row->text(4), formatFileSize(uint64_t(info.size())));
    EXPECT_EQ(window->queryBox()->count(), 1);

    // The current row's full path goes to the status bar.
    window->results()->setCurrentItem(window->results()->topLevelItem(0));
    EXPECT_EQ(window->statusBar()->currentMessage(), a);

    // These rows replace the earlier ones: a.txt is a hit of both searches and must be listed
    // once. The row pointer from above must not be used after this.
    search("report");
    EXPECT_EQ(shownNames(), (QStringList{"a.txt", "b.pdf", "c.txt", "e.txt"}));
}

// A chooser keeps its choice from one search to the next, so the drive is set back to " *" before
// the type is tested alone. In the last step both apply together: of the four hits for "report",
// b.pdf falls to the type and c.txt to the drive, which leaves a.txt and e.txt.
TEST_F(MainWindowTest, DriveAndTypeChoosersRestrictTheSearch)
{
    startLoaded();
    choose(window->driveBox(), " D: " + inst.d);
    search("report");
    EXPECT_EQ(shownNames(), QStringList{"c.txt"});

    choose(window->driveBox(), " *");
    choose(window->typeBox(), " *.pdf");
    search("report");
    EXPECT_EQ(shownNames(), QStringList{"b.pdf"});

    choose(window->driveBox(), " C: " + inst.c);
    choose(window->typeBox(), " *.txt");
    search("report");
    EXPECT_EQ(shownNames(), (QStringList{"a.txt", "e.txt"}));
}

TEST_F(MainWindowTest, ShortQueryShowsTheNoticeAndEmptiesTheList)
{
    startLoaded();
    search("report");
    ASSERT_GT(window->results()->topLevelItemCount(), 0);
    // The text is three characters long but holds one letter; blanks do not count towards the two
    // that are needed. The refused text empties the list all the same, and the history keeps its
    // single entry from the search before.
    search(" a ", false);
    ASSERT_EQ(prompts.boxes.size(), 1);
    EXPECT_EQ(prompts.boxes[0].title, "Notice");
    EXPECT_EQ(prompts.boxes[0].text, "Please input at least 2 letters.");
    EXPECT_EQ(window->results()->topLevelItemCount(), 0);
    EXPECT_EQ(window->queryBox()->count(), 1);
}

// The asterisk and both brackets turn into blanks, and the result is tidied: "annual*(report)"
// ends as "annual report", with one blank between the words and none at the end. The cleaned text
// is what is searched, what stays in the box and what enters the history.
TEST_F(MainWindowTest, SpecialCharactersAreReplacedWithANotice)
{
    startLoaded();
    search("annual*(report)");
    ASSERT_EQ(prompts.boxes.size(), 1);
    EXPECT_EQ(prompts.boxes[0].title, "Notice");
    EXPECT_EQ(prompts.boxes[0].text, kSpecialNotice);
    EXPECT_EQ(window->queryBox()->lineEdit()->text(), "annual report");
    EXPECT_EQ(shownNames(), QStringList{"a.txt"});
    EXPECT_EQ(window->queryBox()->itemText(0), "annual report");
}

TEST_F(MainWindowTest, HistoryKeepsTheFirstTenAndSkipsARepeatWhileRowsAreShown)
{
    startLoaded();
    search("report");
    search("report", false);
    // Gives a repeat that was wrongly taken as a new search time to show itself in the history or
    // the list.
    QTest::qWait(50);
    EXPECT_EQ(window->queryBox()->count(), 1);
    EXPECT_GT(window->results()->topLevelItemCount(), 0);
    for (int i = 0; i < 10; ++i)
        search(QStringLiteral("word%1").arg(i));
    // "report" and word0 to word8 fill the ten places, so word9 is searched but not kept. New
    // entries go to the end, which puts word8 at index 9.
    EXPECT_EQ(window->queryBox()->count(), 10);
    EXPECT_EQ(window->queryBox()->itemText(9), "word8");
}

TEST_F(MainWindowTest, TypingWhileRowsAreShownEmptiesTheList)
{
    startLoaded();
    search("report");
    ASSERT_GT(window->results()->topLevelItemCount(), 0);
    // A real key press in the edit field, because the list has to react to the user typing, before
    // Enter is pressed.
    QTest::keyClick(window->queryBox()->lineEdit(), Qt::Key_S);
    EXPECT_EQ(window->results()->topLevelItemCount(), 0);
}

// A search whose drive thread ends after Enter was pressed but before the
// next search starts has its texts and its finish queued for the window by
// then; they must not reach the next search. They are handed to the window
// right after the next search has started, before any of its own results
// can be taken, so the next search is still running when they arrive.
TEST_F(MainWindowTest, FinishOfTheSearchBeforeEnterDoesNotReachTheNextSearch)
{
    startLoaded();
    search("report");
    ASSERT_TRUE(window->results()->isSortingEnabled());
    // The number that marks which search a queued text or finish belongs to. It is taken before
    // the next search starts, as a late message of the older search would carry it.
    const quint64 older = window->relay()->generation();
    const QString finished = window->statusBar()->currentMessage();

    window->queryBox()->lineEdit()->setText("annual");
    // A direct call returns when the slot is done and gives the event loop no turn, so nothing the
    // new search reports can arrive before the stale messages are handed over below.
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnSearch", Qt::DirectConnection));
    ASSERT_EQ(window->queryBox()->count(), 2);  // the next search has started
    EXPECT_GT(window->relay()->generation(), older);
    const QString running = window->statusBar()->currentMessage();
    ASSERT_EQ(running, "Searching...");
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnSetStatusbar", Qt::DirectConnection,
                                          Q_ARG(QString, finished), Q_ARG(quint64, older)));
    // The older search's finish. If the window took it, sorting would be switched on again and the
    // status text would change while the new search still runs; the two checks below look for just
    // that.
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnSetStatus", Qt::DirectConnection, Q_ARG(quint32, 0),
                                          Q_ARG(quint64, older)));
    EXPECT_FALSE(window->results()->isSortingEnabled());
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), running.toStdString());
    // The next search then ends by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->results()->isSortingEnabled(); }, 60000));
    EXPECT_EQ(shownNames(), QStringList{"a.txt"});
}

// The help event is sent to the viewport by hand, which avoids waiting for a resting mouse. The
// tip must colour the hit and escape the file's own text, since it is shown as rich text.
TEST_F(MainWindowTest, TooltipShowsTheSnippetOfTheRowUnderTheMouse)
{
    startLoaded();
    search("markup");
    ASSERT_EQ(window->results()->topLevelItemCount(), 1);
    QWidget* viewport = window->results()->viewport();
    const QRect rowRect = window->results()->visualItemRect(window->results()->topLevelItem(0));
    const QPoint local = rowRect.center();
    QHelpEvent over(QEvent::ToolTip, local, viewport->mapToGlobal(local));
    QCoreApplication::sendEvent(viewport, &over);
    const QString tip = QToolTip::text();
    EXPECT_TRUE(tip.contains("color:#0000ff")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("markup"));
    // The file's own markup is shown as text, not interpreted.
    EXPECT_TRUE(tip.contains("&lt;b&gt;")) << tip.toStdString();
    QToolTip::hideText();
    // Hiding a tip can take a moment. Without this wait the last check could see the first tip and
    // fail, although the empty area raised none.
    ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 60000));

    // Two pixels above the lower edge of the viewport, well below the single row, so no item lies
    // there.
    const QPoint empty(rowRect.center().x(), viewport->height() - 2);
    QHelpEvent overNothing(QEvent::ToolTip, empty, viewport->mapToGlobal(empty));
    QCoreApplication::sendEvent(viewport, &overNothing);
    EXPECT_FALSE(QToolTip::isVisible());
}

// The file-type dialog from the window: the types listed, one added from a
// sample, and the service told to reload (or started).
struct ReloadCase {
    const char* name;
    bool running;
    const char* call;
};

const ReloadCase kReloadCases[] = {
    {"running service reloads", true, "command 1"},
    {"stopped service starts", false, "start"},
};

class AddType : public MainWindowTest, public ::testing::WithParamInterface<ReloadCase> {};

// An installation from before OpenDocument was listed by default: its user
// adds the type from a document, after trying a picture.
TEST_P(AddType, FromASampleThenReloadsTheService)
{
    {
        // The inner block closes this connection before the window opens the same database.
        CppSQLite3DB db;
        db.open((inst.app + "/config.db").toUtf8().constData(), false);
        // Rows 1 to 9 stay, which gives the nine types the dialog must list before anything is
        // added.
        db.execDML("DELETE FROM IndexStat WHERE id > 9;");
    }
    startLoaded();
    // These counts are set after start-up and are what the dialog shows for .txt: state 3 appears
    // as "Finish" and the total as 12.
    setIndexStatStat(".txt", 3);
    setIndexStatTotal(".txt", 12);
    const QString picture = inst.root + "/photo.png";
    // The length is given because the data holds zero bytes; taken as a plain C string it would
    // end at the first of them.
    brtest::writeFile(picture, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 29));
    const QString sample = inst.root + "/minutes.odt";
    brtest::writeFile(sample, QByteArray::fromStdString(brtest::odtBytes("minutes of the meeting")));
    // The file chooser hands these out in order: the first click on Add gets the picture, which
    // yields no text, the second gets the document.
    prompts.files << picture << sample;
    // Changed only after start-up, since a window that finds the service stopped would start it by
    // itself. Clearing the calls then leaves only those the dialog causes.
    service.running = GetParam().running;
    service.calls.clear();

    QStringList rowsBeforeOk;
    // Runs in place of the user while the dialog is open. A failing ASSERT in here leaves only
    // this function, not the test, so the checks after the dialog read rowsBeforeOk with value(),
    // which stands a list that was left empty.
    prompts.onDialog = [&](QDialog& dialog) {
        auto& mgr = static_cast<CExtMgr&>(dialog);
        EXPECT_EQ(mgr.windowTitle(), "File Index Manager");
        QTreeWidget* list = mgr.list();
        ASSERT_EQ(list->topLevelItemCount(), 9);
        EXPECT_EQ(list->topLevelItem(0)->text(0), ".txt");
        EXPECT_EQ(list->topLevelItem(0)->text(2), "Finish");
        EXPECT_EQ(list->topLevelItem(0)->text(3), "12");
        // A type stored as pending has no file left to index while the
        // service runs idle.
        EXPECT_EQ(list->topLevelItem(1)->text(2), GetParam().running ? "Finish" : "Pending");
        EXPECT_EQ(list->topLevelItem(1)->text(3), "0");
        QTest::mouseClick(mgr.addButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(prompts.titles(), QStringList{"Failed To Get Text"});
        ASSERT_EQ(list->topLevelItemCount(), 9);
        QTest::mouseClick(mgr.addButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        // The titles add up over the whole test, so an unchanged list means the second click
        // brought no box.
        EXPECT_EQ(prompts.titles(), QStringList{"Failed To Get Text"});
        ASSERT_EQ(list->topLevelItemCount(), 10);
        for (int col = 0; col < 4; ++col)
            rowsBeforeOk << list->topLevelItem(9)->text(col);
        QTest::mouseClick(mgr.okButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
    };
    choose(window->typeBox(), "  Add New");
    QCoreApplication::processEvents();

    EXPECT_EQ(prompts.dialogRuns, 1);
    // The entry that opens the dialog is not a type to search for, so the chooser must go back to
    // all files.
    EXPECT_EQ(window->typeBox()->currentIndex(), 0);
    EXPECT_EQ(rowsBeforeOk.value(0), ".odt");
    EXPECT_EQ(rowsBeforeOk.value(2), "New");
    EXPECT_EQ(rowsBeforeOk.value(3), "...");
    QStringList exts;
    indexStatExtensions(exts);
    // Everything after the nine types kept above, so this also fails if the picture's type was
    // added.
    EXPECT_EQ(exts.mid(9), QStringList{".odt"});
    const QStringList types = items(window->typeBox());
    // The new type goes in front of the last entry, so the one that opens the dialog keeps its
    // place at the end.
    EXPECT_EQ(types.value(types.size() - 2), " *.odt");
    EXPECT_EQ(types.last(), "  Add New");
    EXPECT_EQ(service.calls, QStringList{GetParam().call});
}

INSTANTIATE_TEST_SUITE_P(Service, AddType, ::testing::ValuesIn(kReloadCases),
                         brtest::CaseName());

TEST_F(MainWindowTest, ClosingTheDialogWithoutAdditionsLeavesTheServiceAlone)
{
    startLoaded();
    service.calls.clear();
    const QString sample = inst.root + "/notes.md";
    brtest::writeFile(sample, "plain words\n");
    // Cancel after adding; OK without adding; closing by Escape.
    const std::function<void(CExtMgr&)> endings[] = {
        [&](CExtMgr& mgr) {
            // Each opening of the dialog gets the sample only if its ending queues one. This one
            // really adds .md to the dialog's list, so Cancel has something to throw away.
            prompts.files << sample;
            QTest::mouseClick(mgr.addButton(), Qt::LeftButton);
            QCoreApplication::processEvents();
            QTest::mouseClick(mgr.cancelButton(), Qt::LeftButton);
            QCoreApplication::processEvents();
        },
        [&](CExtMgr& mgr) {
            QTest::mouseClick(mgr.okButton(), Qt::LeftButton);
            QCoreApplication::processEvents();
        },
        [&](CExtMgr& mgr) { QTest::keyClick(&mgr, Qt::Key_Escape); },
    };
    for (const auto& end : endings) {
        prompts.onDialog = [&](QDialog& dialog) { end(static_cast<CExtMgr&>(dialog)); };
        QMetaObject::invokeMethod(window.get(), "OnActIndexMgr");
        QCoreApplication::processEvents();
    }
    // Proves that all three endings ran; otherwise the checks for nothing added and no calls below
    // would pass without having tested anything.
    EXPECT_EQ(prompts.dialogRuns, 3);
    QStringList exts;
    indexStatExtensions(exts);
    EXPECT_FALSE(exts.contains(".md"));
    EXPECT_TRUE(service.calls.isEmpty());
    // The same 28 entries as after start-up.
    EXPECT_EQ(window->typeBox()->count(), 28);
}

// The actions of all four menus go into one list, so an action that moves to another place or
// another menu changes the result. The other tests here fetch actions by position, menu 1 with
// actions 0, 1 and 2 for Locate, Copy To and Move To, and so depend on this order.
TEST_F(MainWindowTest, MenusHoldTheActionsInOrder)
{
    startLoaded();
    QStringList titles;
    QStringList actions;
    for (QAction* menu : window->menuBar()->actions()) {
        titles << menu->text();
        for (QAction* action : menu->menu()->actions())
            actions << (action->isSeparator() ? QStringLiteral("-")
                                              : action->text() + "=" + action->shortcut().toString());
    }
    EXPECT_EQ(titles, (QStringList{"File(&F)", "Edit(&E)", "Tool(&T)", "Help(&H)"}));
    // Standard keys take the platform's sequences.
    auto standard = [](QKeySequence::StandardKey key) { return QKeySequence(key).toString(); };
    EXPECT_EQ(actions, (QStringList{"New Search=" + standard(QKeySequence::New), "-",
                                    "Exit=" + standard(QKeySequence::Quit), "Locate=Ctrl+E", "Copy To=Ctrl+C",
                                    "Move To=Ctrl+M", "Index Manager=Ctrl+I",
                                    "Support=" + standard(QKeySequence::HelpContents), "About="}));
    QAction* locate = window->menuBar()->actions()[1]->menu()->actions()[0];
    EXPECT_EQ(locate->statusTip(), "Locate current file in the file manager.");
}

TEST_F(MainWindowTest, ActionsOnTheSelectedRows)
{
    startLoaded();
    QAction* locate = window->menuBar()->actions()[1]->menu()->actions()[0];
    QAction* copyTo = window->menuBar()->actions()[1]->menu()->actions()[1];
    QAction* moveTo = window->menuBar()->actions()[1]->menu()->actions()[2];

    // Nothing selected: no dialog, nothing done.
    locate->trigger();
    copyTo->trigger();
    moveTo->trigger();
    EXPECT_EQ(prompts.folderChooserRuns, 0);
    EXPECT_TRUE(desktop.shown.isEmpty());

    search("report");
    window->results()->selectAll();
    // The paths come in the order of the rows, so they are sorted before comparing. Sorting goes
    // by the full path, which puts c last because it lies on the second drive.
    QStringList selected = window->selectedPaths();
    selected.sort();
    EXPECT_EQ(selected, (QStringList{a, b, e, c}));

    locate->trigger();
    QStringList shown = desktop.shown;
    shown.sort();
    EXPECT_EQ(shown, selected);
    EXPECT_TRUE(prompts.boxes.isEmpty());

    const QString target = inst.root + "/target";
    prompts.folders << target;
    copyTo->trigger();
    ASSERT_EQ(copies.size(), 1);
    // The fixture records file operations here instead of carrying them out. A record holds the
    // kind ("2" for the copy, "1" for the move), the target and then each source, so four files
    // give 2 + 4 entries.
    EXPECT_EQ(copies[0].value(0), "2");
    EXPECT_EQ(copies[0].value(1), target);
    EXPECT_EQ(copies[0].size(), 2 + 4);
    // A cancelled folder chooser does nothing.
    moveTo->trigger();
    EXPECT_EQ(copies.size(), 1);
    prompts.folders << target;
    moveTo->trigger();
    ASSERT_EQ(copies.size(), 2);
    EXPECT_EQ(copies[1].value(0), "1");
    EXPECT_EQ(window->results()->topLevelItemCount(), 4);
}

TEST_F(MainWindowTest, CopyToAndMoveToCopyAndMoveTheFilesAndKeepTheRows)
{
    // With true the files are really copied and moved, so the results can be checked on disk.
    startLoaded(true);
    search("annual");
    ASSERT_EQ(window->results()->topLevelItemCount(), 1);
    window->results()->selectAll();
    const QString target = inst.root + "/target";
    QDir().mkpath(target);
    // The name is already taken in the target, so the copy has to go to "a (2).txt". Its content
    // is read below to tell it from this file.
    brtest::writeFile(target + "/a.txt", "taken");
    QAction* copyTo = window->menuBar()->actions()[1]->menu()->actions()[1];
    QAction* moveTo = window->menuBar()->actions()[1]->menu()->actions()[2];

    prompts.folders << target;
    copyTo->trigger();
    EXPECT_TRUE(QFile::exists(a));
    QFile copied(target + "/a (2).txt");
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), "the annual report\n");

    // This folder does not exist yet; the move has to make it.
    const QString elsewhere = inst.root + "/moved";
    prompts.folders << elsewhere;
    moveTo->trigger();
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(elsewhere + "/a.txt"));
    // Moved files stay listed until the next search.
    EXPECT_EQ(window->results()->topLevelItemCount(), 1);
}

TEST_F(MainWindowTest, DriveChooserListsOnlyReadableDrives)
{
    // Set before the window is made, which fills the chooser. E names a folder that is not there
    // and must be left out.
    qputenv("BR_DRIVES", QStringLiteral("C=%1;D=%2;E=%3").arg(inst.c, inst.d, inst.root + "/gone").toUtf8());
    startLoaded();
    EXPECT_EQ(items(window->driveBox()), (QStringList{" *", " C: " + inst.c, " D: " + inst.d}));
    const QIcon first = window->driveBox()->itemIcon(1);
    // Equal keys mean that both entries hold the same icon, shared and not loaded once for each
    // drive.
    EXPECT_EQ(window->driveBox()->itemIcon(2).cacheKey(), first.cacheKey());
}

// The file manager shows the files of one folder in one window: one call
// per folder, and the question before more than ten of them.
TEST_F(MainWindowTest, LocateAsksBeforeMoreThanTenFileManagerWindows)
{
    // Eleven files in eleven folders, found by "crowd", then twelve files in one folder, found by
    // "together". The count of folders and the count of files thus lie on different sides of the
    // limit of ten.
    std::vector<brtest::IndexedFile> files;
    for (int i = 0; i < 11; ++i)
        files.push_back({inst.c + QStringLiteral("/f%1/many.txt").arg(i), "crowd"});
    QStringList sameFolder;
    for (int i = 0; i < 12; ++i) {
        sameFolder << inst.d + QStringLiteral("/same/s%1.txt").arg(i);
        files.push_back({sameFolder.back(), "together"});
    }
    // The files must exist on disk to be located. Their content does not matter, because the
    // searches read the words stored in the index databases.
    for (const brtest::IndexedFile& f : files)
        brtest::writeFile(f.path, "x");
    brtest::writeIndexDb(index + "/C.db", {files.begin(), files.begin() + 11});
    brtest::writeIndexDb(index + "/D.db", {files.begin() + 11, files.end()});
    startLoaded();
    QAction* locate = window->menuBar()->actions()[1]->menu()->actions()[0];

    // Twelve files of one folder: one call with all of them, no question.
    search("together");
    ASSERT_EQ(window->results()->topLevelItemCount(), 12);
    window->results()->selectAll();
    locate->trigger();
    EXPECT_TRUE(prompts.boxes.isEmpty());
    ASSERT_EQ(desktop.shownCalls.size(), 1);
    EXPECT_EQ(desktop.shownCalls[0], window->selectedPaths());

    // Ten folders: ten calls without a question.
    desktop.shownCalls.clear();
    search("crowd");
    ASSERT_EQ(window->results()->topLevelItemCount(), 11);
    for (int i = 0; i < 10; ++i)
        window->results()->topLevelItem(i)->setSelected(true);
    locate->trigger();
    // Ten is still within the limit: ten folders bring ten calls and no box, the eleventh brings
    // the question.
    EXPECT_EQ(desktop.shownCalls.size(), 10);
    EXPECT_TRUE(prompts.boxes.isEmpty());

    desktop.shownCalls.clear();
    window->results()->selectAll();
    locate->trigger();  // default answer No
    ASSERT_EQ(prompts.boxes.size(), 1);
    EXPECT_EQ(prompts.boxes[0].title, "Locate File");
    EXPECT_TRUE(desktop.shownCalls.isEmpty());
    prompts.answers << QMessageBox::Yes;
    // The same selection again, now with Yes queued, so the eleven calls follow from the answer
    // alone.
    locate->trigger();
    EXPECT_EQ(desktop.shownCalls.size(), 11);
}

TEST_F(MainWindowTest, NewSearchSupportAndAbout)
{
    startLoaded();
    const QList<QAction*> file = window->menuBar()->actions()[0]->menu()->actions();
    const QList<QAction*> help = window->menuBar()->actions()[3]->menu()->actions();
    file[0]->trigger();
    ASSERT_EQ(started.size(), 1);
    // The start of the second program is recorded, not carried out: this program's own path and
    // the current folder, in which it is to run.
    EXPECT_EQ(started[0], (QStringList{QCoreApplication::applicationFilePath(), QDir::currentPath()}));

    help[0]->trigger();
    ASSERT_EQ(desktop.opened.size(), 1);
    EXPECT_EQ(desktop.opened[0].scheme(), "https");

    help[1]->trigger();
    ASSERT_EQ(prompts.boxes.size(), 1);
    const Box& about = prompts.boxes[0];
    // isNull is stricter than isEmpty: no title at all is given, not an empty one.
    EXPECT_TRUE(about.title.isNull());
    EXPECT_EQ(about.format, Qt::RichText);
    EXPECT_FALSE(about.hasParent);
    EXPECT_TRUE(about.text.contains("<p>Version 1.0.75.1906190 Community</p>"));
    EXPECT_TRUE(about.text.contains("<li>Portable Document Format (pdf) (beta)</li>"));
}

// Runs under Xvfb (the window_gui_xvfb_screenshot test) and offscreen alike:
// saves the window with results for a look by eye, and reads the cells of a
// row with a 30-character name in the platform's font.
TEST_F(MainWindowTest, ScreenshotOfTheWindowWithResults)
{
    const QString longName = inst.c + "/quarterly_sales_report_v02.txt";
    // Guards the length the test depends on, should the name be changed.
    ASSERT_EQ(QFileInfo(longName).fileName().size(), 30);
    brtest::writeFile(longName, "the quarterly report\n");
    brtest::writeIndexDb(index + "/C.db", {{longName, "the quarterly report"}});  // added to the fixture's
    startLoaded();
    // Under X11 without a window manager the focus can move between the
    // activation and the key press, and the Enter shortcut then goes
    // elsewhere; the keyboard road is tested offscreen, so the button starts
    // this search.
    window->queryBox()->lineEdit()->setText("report");
    window->searchButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->results()->isSortingEnabled(); }, 60000));
    QCoreApplication::processEvents();
    // The fixture's four hits for "report" and the file added above.
    ASSERT_EQ(window->results()->topLevelItemCount(), 5);
    const QList<QTreeWidgetItem*> rows =
        window->results()->findItems(QFileInfo(longName).fileName(), Qt::MatchExactly, 0);
    ASSERT_EQ(rows.size(), 1);
    window->results()->setCurrentItem(rows[0]);
    window->raise();
    window->activateWindow();
    // Time for the raised window to be painted, so the picture shows the rows and the highlighted
    // one.
    QTest::qWait(300);

    // The time keeps its seconds and the name is not cut.
    EXPECT_EQ(rows[0]->text(3), QFileInfo(longName).lastModified().toString("yyyy/MM/dd  HH:mm:ss"));
    brtest::expectCellsShownWhole(window->results());
    // Where the screen has room the window is wide enough for every column,
    // so the time is in view, not scrolled off.
    CTreeWidget* list = window->results();
    // The width at which no column is cut: all sections of the header, the frame on both sides and
    // the vertical scroll bar.
    const int columns = list->header()->length() + 2 * list->frameWidth() +
                        list->verticalScrollBar()->sizeHint().width();
    // On a narrower screen the columns cannot all fit and the list has to scroll, so the position
    // of column 3, Modified, is checked only where there is room.
    if (window->screen()->availableGeometry().width() >= columns) {
        const QRect modified = list->visualRect(list->model()->index(list->indexOfTopLevelItem(rows[0]), 3));
        EXPECT_LE(modified.right(), list->viewport()->width()) << "the Modified cell is out of view";
    }

    QPixmap shot;
    const bool x11 = QGuiApplication::platformName() == "xcb";
    // Under X11 the whole screen is taken and cut to the window with its frame. Elsewhere, or when
    // that gives nothing, the window draws itself into the picture.
    if (x11)
        shot = window->screen()->grabWindow(0).copy(window->frameGeometry());
    if (shot.isNull())
        shot = window->grab();
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(BR_GUI_TEST_OUTPUT_DIR);
    const QString name = QStringLiteral(BR_GUI_TEST_OUTPUT_DIR "/main-window-%1.png")
                             .arg(QGuiApplication::platformName());
    ASSERT_TRUE(shot.save(name));
    EXPECT_GE(shot.width(), 800);
}

// Small and large fonts: the columns and the choosers follow them.
class FontSize : public MainWindowTest, public ::testing::WithParamInterface<int> {
protected:
    // The font is changed in the constructor so that it is in force before the test makes the
    // window, which measures its columns and choosers while starting.
    FontSize() : saved_(QApplication::font())
    {
        QFont font = saved_;
        font.setPointSize(GetParam());
        QApplication::setFont(font);
    }
    ~FontSize() override
    {
        // The window goes first; otherwise it would still be alive when the font changes back,
        // since the fixture's own members are destroyed only after this body.
        window.reset();
        QApplication::setFont(saved_);
    }

private:
    QFont saved_;
};

// Both kinds of text are made long: a 30-character file name for the list and a long mount point
// for the drive chooser. The mount folder has to exist, as a drive that cannot be read is not
// listed.
TEST_P(FontSize, ColumnsAndChoosersShowTheirTextWhole)
{
    const QString longName = inst.d + "/Minutes of Annual Meeting.docx";
    ASSERT_EQ(QFileInfo(longName).fileName().size(), 30);
    brtest::writeFile(longName, "x");
    brtest::writeIndexDb(index + "/D.db", {{longName, "a report"}});  // added to the fixture's
    const QString mount = inst.root + "/media/a rather long mount point name";
    QDir().mkpath(mount);
    qputenv("BR_DRIVES", QStringLiteral("C=%1;D=%2;E=%3").arg(inst.c, inst.d, mount).toUtf8());
    startLoaded();
    search("report");
    ASSERT_EQ(window->results()->topLevelItemCount(), 5);
    brtest::expectCellsShownWhole(window->results());
    for (QComboBox* box : {window->driveBox(), window->typeBox()}) {
        // A chooser that was not filled would pass the loop below without one check.
        ASSERT_GT(box->count(), 2);
        for (int i = 0; i < box->count(); ++i) {
            const brtest::TextRoom room = brtest::comboTextRoom(box, i);
            EXPECT_TRUE(room.fits()) << "\"" << box->itemText(i).toStdString() << "\" needs " << room.needed
                                     << " px, has " << room.available;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Points, FontSize, ::testing::Values(7, 10, 16, 24));

// Run as a child process by the test below, which names the way to close in
// BR_GUI_TEST_CLOSE: the window over a service that never starts, closed as
// a user closes it while the spinner turns; the program must then end.
TEST(ChildProcess, ClosesTheWindowWhileTheSpinnerTurns)
{
    // In a plain run of all tests the variable is not set and the test is skipped; only the parent
    // process sets it.
    const QByteArray how = qgetenv("BR_GUI_TEST_CLOSE");
    if (how.isEmpty())
        GTEST_SKIP() << "run by WindowClosedDuringTheWait";
    brtest::Installation inst;
    brplatform::FakeKernelObjects kobj;
    FakeServiceControl service;
    // The service stays start pending and no status is ever set here, so the spinner keeps turning
    // until the window is closed.
    service.reportedState = ServiceState::kStartPending;
    FakePrompts prompts;
    brplatform::FakeDesktop desktop;
    WindowSeams seams;
    seams.service = &service;
    seams.prompts = &prompts;
    seams.desktop = &desktop;
    seams.kernelObjects = &kobj;
    // Made after the fakes that the seams point to, and reset before they go, so the window does
    // not outlive them.
    auto window = std::make_unique<CBRGUI>(seams);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    // The key press for Exit reaches its shortcut only in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->waitingSpinner()->isSpinning(); }, 60000));
    // Fires once exec() below runs, so the close meets a running event loop as it would in the
    // program. exec() must then return because the window closed; nothing here calls quit.
    QTimer::singleShot(0, window.get(), [&] {
        if (how == "button") {
            // What the window manager's close button sends.
            window->windowHandle()->close();
        } else {
            QAction* exit = window->menuBar()->actions()[0]->menu()->actions()[2];
            // The offscreen platform has no standard key bindings; Quit is
            // Ctrl+Q on the X11 desktops.
            if (exit->shortcut().isEmpty())
                exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
            // The shortcut is one number holding key and modifiers together; the mask splits it,
            // so Ctrl+Q becomes the key Q with the Ctrl modifier.
            const int key = exit->shortcut()[0];
            QTest::keyClick(window.get(), Qt::Key(key & ~Qt::KeyboardModifierMask),
                            Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
        }
    });
    QApplication::exec();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(prompts.boxes.isEmpty());
    // Destroyed before the line is printed, so the line also proves that the window could be taken
    // down while its wait was unfinished.
    window.reset();
    std::printf("window closed\n");
}

struct CloseCase {
    const char* name;
    const char* how;
};

const CloseCase kCloses[] = {{"close button", "button"}, {"Ctrl+Q", "quit"}};

class ClosedDuringTheWait : public ::testing::TestWithParam<CloseCase> {};

// Runs this same test program again as a child with a filter for the one test above. Whether a
// program ends can only be seen from outside, and a child that hangs can be stopped without taking
// the other tests along.
TEST_P(ClosedDuringTheWait, EndsTheProgram)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BR_GUI_TEST_CLOSE", GetParam().how);
    child.setProcessEnvironment(env);
    // Both output streams in one, so a failure message below shows all the child said.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ChildProcess.ClosesTheWindowWhileTheSpinnerTurns"});
    ASSERT_TRUE(child.waitForStarted(60000));
    // Far below the start limit of 60 s, which would end the wait otherwise.
    const bool ended = child.waitForFinished(45000);
    if (!ended) {
        // A child that hangs must not outlive the test; the second wait collects it and its last
        // output.
        child.kill();
        child.waitForFinished(10000);
    }
    const QByteArray output = child.readAll();
    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Exit code 0 is not enough, as a skipped test gives it too. The printed line shows that the
    // child really ran to the end.
    EXPECT_TRUE(output.contains("window closed")) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosedDuringTheWait, ::testing::ValuesIn(kCloses),
                         brtest::CaseName());

}  // namespace
