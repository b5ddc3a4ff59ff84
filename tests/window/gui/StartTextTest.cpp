// The status bar's first text as a newcomer reads it: it warns of results
// still incomplete only while the service is indexing, and again as soon as
// indexing starts anew (a brief idle moment between two batches ends).
#include "tests/window/gui/MainWindowFixture.h"

#include <QStatusBar>

using brtest::MainWindowTest;

TEST_F(MainWindowTest, TheFirstTextChangesOnceIndexingHasFinished)
{
    setStatus(4);
    startLoaded();
    const QString busy = "Load all index database successful. But some files are still being processed and your "
                         "search results may be temporarily incomplete.";
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->statusBar()->currentMessage() == busy; }, 60000))
        << window->statusBar()->currentMessage().toStdString();
    setStatus(3);

    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->statusBar()->currentMessage() == "Load all index database successful."; }, 60000))
        << window->statusBar()->currentMessage().toStdString();
    setStatus(4);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->statusBar()->currentMessage() == busy; }, 60000))
        << window->statusBar()->currentMessage().toStdString();
    setStatus(3);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->statusBar()->currentMessage() == "Load all index database successful."; }, 60000))
        << window->statusBar()->currentMessage().toStdString();

    // A search's own text stays as it is.
    search("report");
    const QString finish = window->statusBar()->currentMessage();
    setStatus(4);
    for (int tick = 0; tick < 2; ++tick)
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnServiceTick"));
    EXPECT_EQ(window->statusBar()->currentMessage(), finish);
}
