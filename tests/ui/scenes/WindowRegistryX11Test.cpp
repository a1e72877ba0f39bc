// The window registry's windows and the focus on a real X server, with the
// window manager deciding it as on a desktop.

#include "Peers.h"
#include "support/TestSupport.h"
#include "ui/scenes/WindowRegistry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::ui;

namespace {

// What the window manager and xdotool do on a machine loaded three times over
// takes seconds; the waits end as soon as it is seen.
constexpr int onALoadedMachineMs = 60000;

// The focused window as the window manager says, asked from another process
// so that this one handles none of its own events meanwhile.
quint32 activeWindow()
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
    if (!xdotool.waitForFinished(onALoadedMachineMs)) {
        xdotool.kill();
        xdotool.waitForFinished(1000);
        return 0;
    }
    return xdotool.readAllStandardOutput().trimmed().toUInt();
}

// Waits without handling this program's events, as a program busy elsewhere does.
bool becomesActiveWithoutEvents(quint32 window, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (activeWindow() == window) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

bool activateFromTaskbar(quint32 window)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
    return xdotool.waitForFinished(onALoadedMachineMs) && xdotool.exitCode() == 0;
}

// A program slow to handle its own events (a busy machine) opens its window;
// the window manager focuses it as it maps it, and the user then goes on to
// the editor. Once the program catches up, the editor keeps the focus: what
// the user types next, and where a dictation goes, is the editor. A window
// already open is brought forward and focused when asked for again.
TEST(WindowRegistryOnX11, AWindowOpenedLateTakesNoFocusBackAndAnOpenWindowComesForward)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    test::TextPeer editor(QStringLiteral("quillane-registry-editor"));
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(activateFromTaskbar(editor.window()));
    ASSERT_TRUE(becomesActiveWithoutEvents(editor.window(), onALoadedMachineMs));

    WindowRegistry windows;
    windows.registerScene(QStringLiteral("dashboard"), QStringLiteral("Dashboard"));
    QWidget *dashboard = windows.openWindow(QStringLiteral("dashboard"));
    ASSERT_NE(dashboard, nullptr);
    const auto dashboardWindow = quint32(dashboard->winId());
    ASSERT_TRUE(becomesActiveWithoutEvents(dashboardWindow, onALoadedMachineMs))
        << "the window manager never focused the window";
    ASSERT_TRUE(activateFromTaskbar(editor.window()));
    ASSERT_TRUE(becomesActiveWithoutEvents(editor.window(), onALoadedMachineMs));

    // The program now handles what the server told it meanwhile, its window's map among it.
    QTest::qWait(1500);
    EXPECT_EQ(activeWindow(), editor.window()) << "the window took the focus back from the editor";

    EXPECT_EQ(windows.openWindow(QStringLiteral("dashboard")), dashboard);
    EXPECT_TRUE(test::waitUntil([&] { return activeWindow() == dashboardWindow; }, onALoadedMachineMs))
        << "the open window was not brought forward";
}

} // namespace
