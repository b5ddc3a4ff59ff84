/*
 * Checks a spinner widget through its public calls: what starting and stopping do to its
 * visibility and its parent, how it is sized and placed, how line opacity falls off, and how
 * out-of-range settings are bounded. A global test environment creates the one QApplication before
 * the tests run, since no QWidget may be built without it. Tests that compare exact sizes, timings
 * or opacities first pass the spinner through a shared set of settings, so changing a value there
 * changes the numbers they expect.
 */
#include "support/CWaitingSpinnerWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

namespace {

class SpinnerLayer : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Must come before the QApplication, which picks its platform plugin while being
        // constructed; a platform already chosen in the environment is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, so both are static to outlive this call.
        static int argc = 1;
        static char name[] = "spinner_test";
        static char* argv[] = {name, nullptr};
        // Kept until the process ends, like the programs' own.
        static QApplication* app = new QApplication(argc, argv);
        (void)app;
    }
};

::testing::Environment* const kLayer = ::testing::AddGlobalTestEnvironment(new SpinnerLayer);

// The window's settings.
void configure(CWaitingSpinnerWidget& s)
{
    s.setRoundness(70.0);
    s.setMinimumTrailOpacity(15.0);
    s.setTrailFadePercentage(70.0);
    s.setNumberOfLines(12);
    s.setLineLength(10);
    s.setLineWidth(5);
    s.setInnerRadius(10);
    s.setRevolutionsPerSecond(1);
    s.setColor(QColor(81, 4, 71));
}

TEST(WaitingSpinner, ModalSpinnerDisablesItsParentWhileItTurns)
{
    QWidget parent;
    parent.resize(300, 200);
    parent.show();
    CWaitingSpinnerWidget spinner(Qt::ApplicationModal, &parent, false, true);
    configure(spinner);
    EXPECT_TRUE(spinner.isWindow());
    EXPECT_EQ(spinner.windowModality(), Qt::ApplicationModal);
    EXPECT_FALSE(spinner.isVisible());

    spinner.start();
    EXPECT_TRUE(spinner.isSpinning());
    EXPECT_TRUE(spinner.isVisible());
    EXPECT_FALSE(parent.isEnabled());
    // 12 lines at one turn a second: a step every 83 ms.
    EXPECT_EQ(spinner.stepInterval(), 83);
    const int first = spinner.currentLine();
    // qWaitFor runs the event loop, without which no timer could advance the line; 1000 ms leaves
    // room for about 12 steps of 83 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return spinner.currentLine() != first; }, 1000));

    spinner.stop();
    EXPECT_FALSE(spinner.isSpinning());
    EXPECT_FALSE(spinner.isVisible());
    EXPECT_TRUE(parent.isEnabled());
}

TEST(WaitingSpinner, PlainSpinnerCentresOnItsParentAndLeavesItEnabled)
{
    QWidget parent;
    parent.resize(300, 200);
    CWaitingSpinnerWidget spinner(&parent, true, false);
    configure(spinner);
    EXPECT_FALSE(spinner.isWindow());
    // Ring of inner radius 10 and lines of 10, plus room for the line width.
    EXPECT_EQ(spinner.size(), QSize(47, 47));
    parent.show();
    spinner.start();
    EXPECT_TRUE(parent.isEnabled());
    // Both points are in the parent's coordinates, as the spinner is a child: a 300 x 200 rect has
    // its integer centre at (149, 99), which puts the 47-pixel square at (126, 76).
    EXPECT_EQ(spinner.geometry().center(), parent.rect().center());
    spinner.stop();
}

TEST(WaitingSpinner, TrailFadesFromTheBrightLineToTheMinimum)
{
    CWaitingSpinnerWidget spinner;
    configure(spinner);
    // 70 % of the 11 other lines trail: 8 of them fade, the rest stay faint.
    EXPECT_DOUBLE_EQ(spinner.lineOpacity(0), 1.0);
    for (int d = 1; d <= 8; ++d) {
        EXPECT_LT(spinner.lineOpacity(d), spinner.lineOpacity(d - 1)) << d;
        EXPECT_GT(spinner.lineOpacity(d), 0.15) << d;
    }
    // Distances 9 to 11 lie past the trail and sit exactly at the configured minimum of 15 %.
    for (int d = 9; d < 12; ++d)
        EXPECT_DOUBLE_EQ(spinner.lineOpacity(d), 0.15) << d;

    // A painted spinner shows the colour, strongest on the bright line.
    QImage image(spinner.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would spoil the alpha maximum taken below.
    image.fill(Qt::transparent);
    spinner.render(&image);
    int maxAlpha = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            maxAlpha = qMax(maxAlpha, qAlpha(image.pixel(x, y)));
    EXPECT_EQ(maxAlpha, 255);
}

TEST(WaitingSpinner, SettingsOutsideTheirRangeAreBounded)
{
    CWaitingSpinnerWidget spinner;
    spinner.setNumberOfLines(0);
    spinner.setRevolutionsPerSecond(0);
    spinner.setRoundness(250);
    spinner.setTrailFadePercentage(-5);
    EXPECT_EQ(spinner.numberOfLines(), 1);
    EXPECT_GT(spinner.revolutionsPerSecond(), 0);
    EXPECT_EQ(spinner.roundness(), 100);
    EXPECT_EQ(spinner.trailFadePercentage(), 0);
    // The interval is 1000 ms shared among lines times turns, so the zeros set above must not
    // reach that division.
    EXPECT_GE(spinner.stepInterval(), 1);
}

}  // namespace
