// The window over the real indexing service, both as a user has them: the
// window installs and starts BRService through the service-manager stand-in
// (in the test's own roots), finds what the service indexed, and says so
// when the service is stopped from outside.
#include "window/CBRGUI.h"

#include "platform/desktop/fake/FakeDesktop.h"
#include "store/CConfigDB.h"
#include "support/CWaitingSpinnerWidget.h"
#include "window/CSearchMgr.h"
#include "window/CTreeWidget.h"

#include "tests/service/ServiceFixture.h"
#include "tests/window/WindowTestSupport.h"
#include "tests/window/gui/GuiFakes.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <sys/mman.h>

namespace {

constexpr int kFiles = 30;

class RealServiceWindowTest : public brtest::ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        std::filesystem::copy_file(BR_BINARY_DIR "/service/BRService", app_ + "/BRService");
        std::filesystem::copy_file(BR_BINARY_DIR "/service/libbrdumpwriter.so", app_ + "/libbrdumpwriter.so");
        drive_ = QString::fromStdString(dir_.path() + "/c");
        for (int i = 0; i < kFiles; ++i)
            brtest::writeFile(drive_ + QStringLiteral("/f%1/tulip%2.txt").arg(i % 3).arg(i),
                              QStringLiteral("a tulipword of file %1\n").arg(i).toUtf8());
        shmName_ = "/brtest-window-" + std::to_string(getpid());
        setenv("BR_APPDIR", app_.c_str(), 1);
        setenv("BR_DRIVES", ("C=" + drive_.toStdString()).c_str(), 1);
        setenv("BR_SHM_NAME", shmName_.c_str(), 1);
        closeConfigStore();
        startedService("BRService");
    }

    void TearDown() override
    {
        window.reset();
        ServiceFixture::TearDown();
        closeConfigStore();
        shm_unlink(shmName_.c_str());
        unsetenv("BR_APPDIR");
        unsetenv("BR_DRIVES");
        unsetenv("BR_SHM_NAME");
    }

    // The rows of a fresh search for words.
    int searchRows(const QString& words)
    {
        QLineEdit* edit = window->queryBox()->lineEdit();
        edit->setText(QString());
        edit->setText(words);
        QMetaObject::invokeMethod(window.get(), "OnSearch", Qt::DirectConnection);
        if (!QTest::qWaitFor([&] { return window->results()->isSortingEnabled(); }, 60000))
            return -1;
        return window->results()->topLevelItemCount();
    }

    QString drive_;
    std::string shmName_;
    brtest::FakePrompts prompts;
    brplatform::FakeDesktop desktop;
    std::unique_ptr<CBRGUI> window;
};

}  // namespace

TEST_F(RealServiceWindowTest, InstallsStartsFindsAndSaysWhenTheServiceStops)
{
    WindowSeams seams;
    seams.prompts = &prompts;
    seams.desktop = &desktop;
    window = std::make_unique<CBRGUI>(seams);
    window->show();
    ASSERT_TRUE(window->engineStarted()) << prompts.titles().join(',').toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->searchManager()->isFinished() && !window->waitingSpinner()->isSpinning(); }, 90000));
    EXPECT_TRUE(prompts.boxes.isEmpty()) << prompts.boxes.value(0).text.toStdString();

    // Every file, once the service has indexed them.
    int rows = 0;
    for (int attempt = 0; attempt < 120 && rows != kFiles; ++attempt) {
        rows = searchRows("tulipword");
        if (rows != kFiles)
            QTest::qWait(500);
    }
    EXPECT_EQ(rows, kFiles) << window->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(window->statusBar()->currentMessage().endsWith(" s, search finish."))
        << window->statusBar()->currentMessage().toStdString();

    // Stopped from outside while the window runs (asked without scmctl's own
    // wait for the end: the field below is what this test waits on).
    ASSERT_EQ(scmctl({"control", "BRService", "1"}).exitCode, 0);
    QLabel* field = window->serviceStatus();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return field->text() == "The indexing service is stopped; the index is not kept up to date. Start it with: " +
                                        CBRGUI::serviceStartCommand();
        },
        60000))
        << field->text().toStdString();
}
