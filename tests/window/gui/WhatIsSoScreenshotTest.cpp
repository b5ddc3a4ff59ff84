// The window as a user sees it when a drive's folder is missing, when a
// typed name is searched and while the service indexes: each state is
// checked by its texts and saved as a picture for a look by eye (under Xvfb
// with the X11 platform the whole screen, with the window manager's frame;
// offscreen the window alone).
#include "tests/window/gui/MainWindowFixture.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

using brtest::MainWindowTest;

namespace {

void saveShot(QWidget* window, const QString& name)
{
    window->raise();
    window->activateWindow();
    QTest::qWait(300);
    QPixmap shot;
    const bool x11 = QGuiApplication::platformName() == "xcb";
    if (x11)
        shot = window->screen()->grabWindow(0);
    if (shot.isNull())
        shot = window->grab();
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(BR_GUI_TEST_OUTPUT_DIR);
    ASSERT_TRUE(shot.save(QStringLiteral(BR_GUI_TEST_OUTPUT_DIR "/%1-%2.png").arg(name, QGuiApplication::platformName())));
}

// Starts a search with the Go button: under X11 the focus can move between
// the activation and a key press.
void clickSearch(CBRGUI* window, const QString& query)
{
    window->queryBox()->lineEdit()->setText(query);
    window->searchButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->results()->isSortingEnabled(); }, 60000))
        << window->statusBar()->currentMessage().toStdString();
    QCoreApplication::processEvents();
}

}  // namespace

TEST_F(MainWindowTest, ScreenshotOfAMissingDriveFolder)
{
    const QString away = inst.root + "/c-away";
    ASSERT_TRUE(QDir().rename(inst.c, away));
    startLoaded();
    clickSearch(window.get(), "report");
    EXPECT_TRUE(window->statusBar()->currentMessage().endsWith(
        "Not searched: the folder of drive C (" + inst.c + ") is missing."));
    EXPECT_TRUE(window->indexReasons()->text().contains("is missing: not searched"));
    saveShot(window.get(), "missing-drive");
}

TEST_F(MainWindowTest, ScreenshotOfATypedName)
{
    const QString site = inst.c + "/site.txt", prose = inst.c + "/prose.txt", conf = inst.c + "/conf.txt",
                  apart = inst.c + "/apart.txt";
    for (const QString& f : {site, prose, conf, apart})
        brtest::writeFile(f, "x");
    brtest::writeIndexDb(index + "/C.db", {{site, "example.com"},
                                           {prose, "The example committees meet weekly."},
                                           {conf, "set work_mem before the file_name"},
                                           {apart, "work memory of the file names"}});
    startLoaded();
    clickSearch(window.get(), "example.com");
    EXPECT_EQ(shownNames(), QStringList{"site.txt"});
    clickSearch(window.get(), "work_mem");
    EXPECT_EQ(shownNames(), QStringList{"conf.txt"});
    saveShot(window.get(), "typed-name");
}

TEST_F(MainWindowTest, ScreenshotOfTheStatusWhileIndexing)
{
    const QString busy = "Load all index database successful. But some files are still being processed and your "
                         "search results may be temporarily incomplete.";
    setStatus(3);
    startLoaded();
    ASSERT_EQ(window->statusBar()->currentMessage(), "Load all index database successful.");
    // Indexing starts (again) after an idle moment: the long text is back.
    setStatus(4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->statusBar()->currentMessage() == busy; }, 60000))
        << window->statusBar()->currentMessage().toStdString();
    saveShot(window.get(), "status-while-indexing");
}

// A result larger than the list shows: the first rows, in name order, are
// there before the rest of the first 10,000 is made, and those already
// shown stay where they are.
TEST_F(MainWindowTest, ScreenshotOfTheFirstRowsOfALargeResult)
{
    constexpr int kHits = 12000;
    std::vector<brtest::IndexedFile> files;
    QDir().mkpath(inst.c + "/minutes");
    // Indexed in the reverse of the name order.
    const auto nameOf = [](int i) { return QStringLiteral("minutes-%1.txt").arg(i, 5, 10, QLatin1Char('0')); };
    for (int i = kHits - 1; i >= 0; --i) {
        const QString path = inst.c + "/minutes/" + nameOf(i);
        brtest::writeFile(path);
        files.push_back({path, "minutes of the meeting"});
    }
    brtest::writeIndexDb(index + "/C.db", files);
    startLoaded();
    CTreeWidget* list = window->results();
    window->queryBox()->lineEdit()->setText("minutes");
    window->searchButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() > 0; }, 60000))
        << window->statusBar()->currentMessage().toStdString();
    QStringList first;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        first << list->topLevelItem(i)->text(0);
    ASSERT_GE(first.size(), CTreeWidget::kFirstRows);
    EXPECT_EQ(first[0], nameOf(0));
    EXPECT_EQ(first[CTreeWidget::kFirstRows - 1], nameOf(CTreeWidget::kFirstRows - 1));
    saveShot(window.get(), "large-result-first-rows");

    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isSortingEnabled(); }, 60000));
    ASSERT_EQ(list->topLevelItemCount(), CTreeWidget::kDeferAbove);
    EXPECT_EQ(list->deferredCount(), kHits - CTreeWidget::kDeferAbove);
    int misplaced = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        misplaced += list->topLevelItem(i)->text(0) != nameOf(i);
    EXPECT_EQ(misplaced, 0);
    EXPECT_TRUE(window->statusBar()->currentMessage().endsWith("10000 listed, scroll for more."))
        << window->statusBar()->currentMessage().toStdString();
    saveShot(window.get(), "large-result-listed");
}
