#include "window/SystemServiceControl.h"

#include "window/CBRGUI.h"

#include "tests/service/ServiceFixture.h"

#include <filesystem>
#include <thread>

namespace {

// The window's control of the real service-manager stand-in, with the probe
// service standing in for BRService in the application folder.
class SystemServiceControlTest : public brtest::ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        program = app_ + "/BRService";
        std::filesystem::copy_file(probe_, program);
        configureProbe("name=BRService\nstartup=0\n");
        startedService("BRService");
    }
    std::string program;
};

TEST_F(SystemServiceControlTest, InstallsStartsAndReloadsTheService)
{
    SystemServiceControl control;
    EXPECT_FALSE(control.isInstalled());
    EXPECT_FALSE(control.isRunning());
    EXPECT_EQ(control.status().state, ServiceState::kUnknown);
    EXPECT_FALSE(control.start());
    EXPECT_FALSE(control.install(QString::fromStdString(app_ + "/missing")));
    EXPECT_FALSE(control.isInstalled());

    ASSERT_TRUE(control.install(QString::fromStdString(program)));
    EXPECT_TRUE(control.isInstalled());
    EXPECT_FALSE(control.isRunning());
    EXPECT_EQ(control.status().state, ServiceState::kStopped);

    ASSERT_TRUE(control.start());
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING, "BRService"));
    EXPECT_TRUE(control.isRunning());
    // Asked from another thread, as the search manager's wait asks.
    ServiceState running;
    std::thread([&] { running = control.status(); }).join();
    EXPECT_EQ(running.state, ServiceState::kRunning);
    EXPECT_EQ(running.exitCode, 0u);
    EXPECT_TRUE(running.exitText.isEmpty());

    EXPECT_TRUE(control.sendCommand(1));
    EXPECT_NE(probeLog().find("processCommand 1"), std::string::npos) << probeLog();

    // Stopped from outside: the window's service field says so.
    EXPECT_EQ(CBRGUI::serviceStatusText(control.status(), 3, 0, 0), QString());
    ASSERT_EQ(scmctl({"stop", "BRService"}).exitCode, 0);
    ASSERT_TRUE(waitForState(scm::SERVICE_STOPPED, "BRService"));
    EXPECT_EQ(CBRGUI::serviceStatusText(control.status(), 3, 0, 0),
              "The indexing service is stopped; the index is not kept up to date.");
}

}  // namespace
