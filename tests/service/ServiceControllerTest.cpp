// ServiceController against the probe service in a temporary root.
#include "service/ServiceController.h"
#include "tests/service/ServiceFixture.h"

namespace {

using ServiceControllerTest = brtest::ServiceFixture;

// Runs ServiceController against a real probe service in the fixture's temporary root and checks
// its answers against the service manager's state and the probe's own log. The tests install
// first, register the name for cleanup, start, wait for the running state and only then send
// requests. Comparing the whole log also shows that a refused request never reached the probe. The
// last test takes a name nobody installed and pins down what each query and command gives then.
TEST_F(ServiceControllerTest, QueriesAndCommandsAnInstalledService)
{
    // The gate holds the probe in start pending until a file named go appears in its folder, so
    // the pending state can be checked without racing the start.
    configureProbe("start_gate=go\n");
    ASSERT_TRUE(ServiceController::install(QString::fromStdString(probe_)));
    ServiceController controller(QStringLiteral("PROBE"));
    EXPECT_TRUE(controller.isInstalled());
    EXPECT_FALSE(controller.isRunning());
    // The registered path carries its own quotation marks, so the expected value has them too.
    EXPECT_EQ(controller.serviceFilePath().toStdString(), "\"" + probe_ + "\"");
    EXPECT_EQ(controller.serviceDescription(),
              QStringLiteral("A service that logs what it is asked to do."));
    EXPECT_EQ(controller.startupType(), 1);
    EXPECT_NE(scmctl({"qc", "PROBE"}).out.find("TYPE: 272\n"), std::string::npos)
        << "install passes empty account and password: LocalSystem";

    // Registered before the start, because only the scmctl helper records names by itself: a
    // failed assertion further down still leaves TearDown a name to kill.
    startedService("PROBE");
    ASSERT_TRUE(controller.start({QStringLiteral("x")}));
    // Start pending counts as running.
    EXPECT_EQ(status().dwCurrentState, scm::SERVICE_START_PENDING);
    EXPECT_TRUE(controller.isRunning());
    brtest::writeText(app_ + "/go", "");
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));

    // A command n travels as control 128 + n, as command 1 does as 129; user controls end at 255,
    // so 127 is the highest command and 128 would need 256.
    EXPECT_FALSE(controller.sendCommand(128));
    EXPECT_FALSE(controller.sendCommand(-1));
    EXPECT_TRUE(controller.sendCommand(2));
    EXPECT_EQ(probeLog(), "args PROBE x main\nstart main\nprocessCommand 2 main\n");
    // Flags 4: no pause, no continue.
    EXPECT_FALSE(controller.pause());
    EXPECT_FALSE(controller.resume());

    EXPECT_TRUE(controller.stop());
    EXPECT_FALSE(controller.isRunning());
    EXPECT_FALSE(controller.sendCommand(1));
    EXPECT_EQ(probeLog().find("processCommand 1"), std::string::npos);
}

TEST_F(ServiceControllerTest, ResumeOnlyContinues)
{
    // With flags 5 the probe accepts the pause and the resume that flags 4 refuses.
    configureProbe("flags=5\n");
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    ServiceController controller(QStringLiteral("PROBE"));
    startedService("PROBE");
    ASSERT_TRUE(controller.start());
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    EXPECT_TRUE(controller.pause());
    EXPECT_TRUE(controller.resume());
    EXPECT_EQ(status().dwCurrentState, scm::SERVICE_RUNNING);
    EXPECT_EQ(probeLog(), "args PROBE main\nstart main\npause main\nresume main\n");
}

TEST_F(ServiceControllerTest, UninstallWhileRunningTakesEffectAtTheStop)
{
    ASSERT_EQ(probe({"-i"}).exitCode, 0);
    ServiceController controller(QStringLiteral("PROBE"));
    startedService("PROBE");
    ASSERT_TRUE(controller.start());
    ASSERT_TRUE(waitForState(scm::SERVICE_RUNNING));
    // Deleting a running service only marks it: it still counts as installed, a second uninstall
    // fails, and the stop completes the removal.
    EXPECT_TRUE(controller.uninstall());
    EXPECT_TRUE(controller.isInstalled());
    EXPECT_FALSE(controller.uninstall());
    EXPECT_EQ(scm::GetLastError(), scm::ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_TRUE(controller.stop());
    EXPECT_FALSE(controller.isInstalled());
    // The name is free again once the marked service is gone, so a new installation succeeds.
    EXPECT_EQ(probe({"-i"}).exitCode, 0);
}

TEST_F(ServiceControllerTest, AServiceThatIsNotInstalledGivesTheFailureValues)
{
    ServiceController controller(QStringLiteral("NOPE"));
    EXPECT_EQ(controller.serviceName(), QStringLiteral("NOPE"));
    EXPECT_FALSE(controller.isInstalled());
    EXPECT_FALSE(controller.isRunning());
    EXPECT_TRUE(controller.serviceFilePath().isEmpty());
    EXPECT_TRUE(controller.serviceDescription().isEmpty());
    // An installed probe gives 1 as well, so this value alone does not tell whether the service
    // exists.
    EXPECT_EQ(controller.startupType(), 1);
    EXPECT_FALSE(controller.start());
    EXPECT_EQ(scm::GetLastError(), scm::ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_FALSE(controller.stop());
    EXPECT_FALSE(controller.uninstall());
}

}  // namespace
