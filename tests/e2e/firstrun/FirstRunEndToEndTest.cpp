// A first start of the real quillane program on a small screen: a laptop's
// 1366 by 768 with a 44 pixel panel along the bottom (trayer, reserving its
// strip of the screen and holding the tray), or the size and panel height
// the session names (QUILLANE_SCREEN_SIZE, QUILLANE_TEST_PANEL_HEIGHT), and no
// microphone until onboarding is under way. The onboarding window's frame
// fits between the screen's top and the panel with its title bar on the
// screen, under whichever window manager the session runs, and its stages
// scroll what no longer fits; the microphone plugged in while the window is
// open counts for the very first practice press; and a practice skipped,
// then reopened from the tray once everything is ready, still records, also
// once onboarding has completed behind the window.

#include "AccessibleWindow.h"
#include "DesktopDriver.h"
#include "OnboardingSession.h"
#include "QuillaneSession.h"

#include <QRegularExpression>

namespace quillane::test {
namespace {

// The session's screen, as run-with-x11.sh made it.
QSize screenSize()
{
    const QStringList size = qEnvironmentVariable("QUILLANE_SCREEN_SIZE", QStringLiteral("1366x768")).split(u'x');
    return {size.value(0).toInt(), size.value(1).toInt()};
}

int panelHeight()
{
    bool given = false;
    const int height = qEnvironmentVariableIntValue("QUILLANE_TEST_PANEL_HEIGHT", &given);
    return given ? height : 44;
}

// The sound server's commands, as the session's PulseAudio runs them.
QString pactl(const QStringList &arguments)
{
    return outputOf(QStringLiteral("pactl"), arguments);
}

// The virtual microphone comes and goes as a USB headset would.
void unplugMicrophone()
{
    const QStringList modules = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")})
                                    .split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : modules) {
        if (line.contains(QStringLiteral("module-remap-source"))) {
            ASSERT_EQ(run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), line.section(u'\t', 0, 0)}), 0);
        }
    }
}

void plugInMicrophone()
{
    const QString source = qEnvironmentVariable("QUILLANE_TEST_MIC_SOURCE");
    ASSERT_EQ(
        run(QStringLiteral("pactl"),
            {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
             QStringLiteral("master=") + qEnvironmentVariable("QUILLANE_TEST_MIC_SINK") + QStringLiteral(".monitor"),
             QStringLiteral("source_name=") + source,
             QStringLiteral("source_properties=device.description=VirtualMic")}),
        0);
    ASSERT_EQ(run(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), source}), 0);
}

bool onboardingWindowShown()
{
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QLatin1Char('^') + OnboardingSession::windowTitle + QLatin1Char('$')},
               5000)
        == 0;
}

// The work area the window manager publishes (_NET_WORKAREA of desktop 0).
QRect workArea()
{
    const QString value = outputOf(
        QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-notype"), QStringLiteral("_NET_WORKAREA")});
    const QStringList numbers = value.section(u'=', 1).split(u',', Qt::SkipEmptyParts);
    if (numbers.size() < 4) {
        return {};
    }
    return {numbers[0].trimmed().toInt(), numbers[1].trimmed().toInt(), numbers[2].trimmed().toInt(),
            numbers[3].trimmed().toInt()};
}

// The onboarding window with its frame as the X server has them: the
// client's place on the root window, widened by the frame the window manager
// says it draws around it (_NET_FRAME_EXTENTS: left, right, top, bottom).
struct FramedWindow {
    QRect client;
    QRect frame;
};

std::optional<FramedWindow> onboardingFrame()
{
    const QString id = outputOf(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QLatin1Char('^') + OnboardingSession::windowTitle + QLatin1Char('$')})
                           .section(u'\n', 0, 0)
                           .trimmed();
    if (id.isEmpty()) {
        return std::nullopt;
    }
    const QString info = outputOf(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const auto number = [&](const QString &label) {
        const QRegularExpressionMatch match = QRegularExpression(label + QStringLiteral(":\\s+(-?\\d+)")).match(info);
        return match.hasMatch() ? std::optional<int>(match.captured(1).toInt()) : std::nullopt;
    };
    const auto x = number(QStringLiteral("Absolute upper-left X"));
    const auto y = number(QStringLiteral("Absolute upper-left Y"));
    const auto width = number(QStringLiteral("Width"));
    const auto height = number(QStringLiteral("Height"));
    const QStringList extents =
        outputOf(QStringLiteral("xprop"),
                 {QStringLiteral("-id"), id, QStringLiteral("-notype"), QStringLiteral("_NET_FRAME_EXTENTS")})
            .section(u'=', 1)
            .split(u',', Qt::SkipEmptyParts);
    if (!x || !y || !width || !height || extents.size() != 4) {
        return std::nullopt;
    }
    const int left = extents[0].trimmed().toInt();
    const int right = extents[1].trimmed().toInt();
    const int top = extents[2].trimmed().toInt();
    const int bottom = extents[3].trimmed().toInt();
    const QRect client(*x, *y, *width, *height);
    return FramedWindow{client, client.adjusted(-left, -top, right, bottom)};
}

class FirstRunEndToEnd : public OnboardingSession {
protected:
    void SetUp() override
    {
        requireSession();
        QuillaneSession::SetUp();
        // Engine and model are in place; the microphone is not plugged in yet.
        unplugMicrophone();
        ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in the session: " << reader.failure().toStdString();
        // The panel along the bottom of the screen, reserving its strip.
        panel.setProcessChannelMode(QProcess::ForwardedChannels);
        panel.start(QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                     QStringLiteral("center"), QStringLiteral("--widthtype"), QStringLiteral("percent"),
                     QStringLiteral("--width"), QStringLiteral("100"), QStringLiteral("--height"),
                     QString::number(panelHeight()), QStringLiteral("--SetDockType"), QStringLiteral("true"),
                     QStringLiteral("--SetPartialStrut"), QStringLiteral("true"), QStringLiteral("--transparent"),
                     QStringLiteral("false")});
        ASSERT_TRUE(panel.waitForStarted(stepMs));
        ASSERT_TRUE(waitUntil(trayIsOwned, stepMs)) << "trayer never took the tray selection";
        ASSERT_TRUE(waitUntil(
            [] { return workArea() == QRect(0, 0, screenSize().width(), screenSize().height() - panelHeight()); },
            stepMs))
            << "the window manager never reserved the panel's strip";
    }

    void TearDown() override
    {
        QuillaneSession::TearDown();
        panel.terminate();
        panel.waitForFinished(stepMs);
        // The next test starts from the session's microphone as it was.
        unplugMicrophone();
        plugInMicrophone();
    }

    // From the welcome screen to the practice, past the microphone screen
    // that has no microphone to show.
    void walkToThePractice()
    {
        click(QStringLiteral("Let's get started"));
        click(QStringLiteral("Continue"));
        click(QStringLiteral("Continue"));
        expectShown(QStringLiteral("Verify microphone access"));
        expectShown(QStringLiteral("Allow Access"));
        captureScreen(QStringLiteral("first-run-microphone-missing"));
        click(QStringLiteral("Continue"));
        expectShown(QStringLiteral("Verify text insertion access"));
        click(QStringLiteral("Continue"));
        expectShown(QStringLiteral("Verify local setup"));
        click(QStringLiteral("Continue"));
        expectShown(QStringLiteral("Try guided practice"));
    }

    // The onboarding window once the window manager has framed and placed
    // it and the program has fitted it to the frame drawn: the whole frame
    // inside the work area, so its bottom is never under the panel, and its
    // title bar (the close button) on the screen.
    void expectFittedToTheWorkArea(const QString &picture)
    {
        std::optional<FramedWindow> window;
        ASSERT_TRUE(waitUntil(
            [&] {
                window = onboardingFrame();
                return window && window->frame != window->client && workArea().contains(window->frame);
            },
            stepMs))
            << "frame " << (window ? window->frame.x() : -1) << "," << (window ? window->frame.y() : -1) << " "
            << (window ? window->frame.width() : -1) << "x" << (window ? window->frame.height() : -1)
            << " is not inside the work area above the panel";
        captureScreen(picture);
        EXPECT_GE(window->frame.top(), workArea().top());
        EXPECT_GE(window->client.width(), 1020);
    }

    // One press of "Start Practice" records.
    void expectOnePressRecords(const QString &picture)
    {
        ASSERT_TRUE(recordings().isEmpty());
        click(QStringLiteral("Start Practice"));
        EXPECT_TRUE(waitUntil([&] { return !recordings().isEmpty(); }, stepMs))
            << "the first press recorded nothing: " << names();
        expectShown(QStringLiteral("Stop Practice"));
        EXPECT_FALSE(reader.find(pid(), windowTitle, QStringLiteral("Resolve setup issues before test recording.")));
        captureScreen(picture);
    }

    QProcess panel;
};

TEST_F(FirstRunEndToEnd, WindowFitsAboveThePanelAndAMicrophonePluggedInCountsForTheFirstPress)
{
    startQuillane();
    ASSERT_TRUE(waitUntil(onboardingWindowShown, startupMs)) << "the first start opened no onboarding window";
    expectShown(QStringLiteral("Welcome to Quillane"));
    expectFittedToTheWorkArea(QStringLiteral("first-run-small-screen-welcome"));

    walkToThePractice();
    // The microphone is plugged in while the practice screen is shown. The
    // program's device list follows the sound server's announcement, which
    // nothing on the screen shows: give it a moment.
    plugInMicrophone();
    spin(2000);
    expectOnePressRecords(QStringLiteral("first-run-practice-after-plugging-in"));
    click(QStringLiteral("Stop Practice"));
}

// The frame fits the work area, and every stage up to the practice is used
// through the window fitted to it.
TEST_F(FirstRunEndToEnd, FrameFitsTheWorkAreaAndTheStagesScroll)
{
    const QString screen = QStringLiteral("%1x%2-%3")
                               .arg(screenSize().width())
                               .arg(screenSize().height())
                               .arg(qEnvironmentVariable("QUILLANE_WINDOW_MANAGER", QStringLiteral("openbox")));
    startQuillane();
    ASSERT_TRUE(waitUntil(onboardingWindowShown, startupMs)) << "the first start opened no onboarding window";
    expectShown(QStringLiteral("Welcome to Quillane"));
    expectFittedToTheWorkArea(QStringLiteral("first-run-fit-welcome-") + screen);
    // Through every stage to the practice with the buttons of the fitted window.
    walkToThePractice();
    expectShown(QStringLiteral("Start Practice"));
    captureScreen(QStringLiteral("first-run-fit-practice-") + screen);
    expectFittedToTheWorkArea(QStringLiteral("first-run-fit-practice-frame-") + screen);
}

TEST_F(FirstRunEndToEnd, PracticeSkippedThenReopenedFromTheTrayStillRecords)
{
    startQuillane();
    ASSERT_TRUE(waitUntil(onboardingWindowShown, startupMs)) << "the first start opened no onboarding window";
    expectShown(QStringLiteral("Welcome to Quillane"));
    walkToThePractice();
    click(QStringLiteral("Skip Practice"));
    ASSERT_TRUE(waitUntil([] { return !onboardingWindowShown(); }, stepMs)) << "Skip Practice left the window open";

    // The tray brings onboarding back while the microphone is still missing.
    std::optional<QRect> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs))
        << "quillane's icon never appeared in the panel";
    test::click(icon->center());
    ASSERT_TRUE(waitUntil(onboardingWindowShown, stepMs)) << "the tray did not bring onboarding back";
    expectShown(QStringLiteral("Welcome to Quillane"));
    // Then it is plugged in, and the accessibility screen's look at the
    // machine finds everything ready: onboarding completes behind the window.
    plugInMicrophone();
    spin(2000);
    click(QStringLiteral("PERMISSIONS"));
    expectShown(QStringLiteral("Verify microphone access"));
    click(QStringLiteral("Continue"));
    expectShown(QStringLiteral("Verify text insertion access"));
    click(QStringLiteral("READY"));
    expectShown(QStringLiteral("Try guided practice"));
    expectOnePressRecords(QStringLiteral("first-run-practice-after-skip-and-reopen"));
    click(QStringLiteral("Stop Practice"));
}

} // namespace
} // namespace quillane::test
