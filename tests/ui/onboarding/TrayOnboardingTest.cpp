// The tray and the onboarding window together, wired as the running program
// wires them: a controller on private stores with the real window presenter,
// the scenes with their tray item, popover and window registry, and clicks
// on the tray item as the tray host reports them. However often onboarding
// is closed, the tray gives way to it at most once and then opens its panel,
// where Quit, Settings and Dashboard are, and where onboarding is offered.

#include "../../app/AppControllerHarness.h"

#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/SurfaceCard.h"
#include "ui/menubar/MenuBarIconView.h"
#include "ui/menubar/MenuBarPopover.h"
#include "ui/onboarding/WindowPresenter.h"
#include "ui/scenes/QuillaneScenes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

namespace quillane::test {
namespace {

using ui::onboarding::WindowPresenter;

class TrayOnboardingTest : public ::testing::Test {
protected:
    TrayOnboardingTest()
    {
        ui::QuillaneTheme::instance().setTheme(AppTheme::light);
        // Model and engine in place, so the panel shows its dictation face
        // (stored before the start: a change of engine would warm it up).
        harness.placeSpeechModel();
        AppSettings settings = AppSettings::defaultValue();
        settings.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli"));
        SettingsStore(harness.defaults).save(settings);
        harness.build([](AppControllerServices &services) {
            services.windowPresenterFactory = ui::onboarding::windowPresenterFactory();
        });
        scenes = std::make_unique<ui::QuillaneScenes>(controller());
    }
    ~TrayOnboardingTest() override
    {
        scenes.reset();
        ui::QuillaneTheme::instance().setTheme(AppTheme::light);
    }

    AppController &controller() { return *harness.controller; }
    ui::MenuBarPopover &popover() { return scenes->popover(); }

    static void settle()
    {
        for (int round = 0; round < 8; ++round) {
            QCoreApplication::processEvents();
        }
    }

    // A click on the icon, as the tray host reports it.
    void clickTray()
    {
        Q_EMIT scenes->icon().trayIcon().activated(QSystemTrayIcon::Trigger);
        settle();
    }

    QWidget *onboardingWindow() const
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->windowTitle() == WindowPresenter::windowTitle && window->isVisible()) {
                return window;
            }
        }
        return nullptr;
    }

    void closeOnboardingByHand()
    {
        QWidget *window = onboardingWindow();
        ASSERT_NE(window, nullptr);
        window->close();
        ASSERT_TRUE(waitUntil([&] { return onboardingWindow() == nullptr; }));
        settle();
    }

    QAbstractButton *popoverButton(const char *name)
    {
        auto *button = popover().findChild<QAbstractButton *>(QString::fromLatin1(name));
        EXPECT_NE(button, nullptr) << name;
        return button;
    }

    bool reachable(const char *name)
    {
        QAbstractButton *button = popoverButton(name);
        return button && button->isVisible() && button->isEnabled();
    }

    void savePicture(const QString &name)
    {
        const QString folder = qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR") + QStringLiteral("/menubar");
        QDir().mkpath(folder);
        popover().grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    ControllerHarness harness;
    std::unique_ptr<ui::QuillaneScenes> scenes;
};

TEST_F(TrayOnboardingTest, AfterOnboardingIsClosedTheTrayGivesWayOnceThenOpensThePanelThatOffersIt)
{
    ASSERT_FALSE(controller().appState().onboarding().isCompleted);
    // The dashboard's "Resume Onboarding", then the user closes the window.
    scenes->openWindow(QStringLiteral("onboarding"));
    ASSERT_TRUE(waitUntil([&] { return onboardingWindow() != nullptr; }));
    closeOnboardingByHand();

    // The first click after the close may bring onboarding back.
    clickTray();
    ASSERT_TRUE(waitUntil([&] { return onboardingWindow() != nullptr; })) << "the first click gave no onboarding";
    EXPECT_FALSE(popover().isVisible());
    closeOnboardingByHand();

    // After that the panel opens, again and again, with its footer and the
    // way back to onboarding.
    for (int click = 0; click < 3; ++click) {
        clickTray();
        ASSERT_TRUE(popover().isVisible()) << "click " << click << " opened no panel";
        EXPECT_EQ(onboardingWindow(), nullptr);
        EXPECT_TRUE(reachable("quitButton"));
        EXPECT_TRUE(reachable("settingsButton"));
        EXPECT_TRUE(reachable("dashboardButton"));
        EXPECT_TRUE(reachable("resumeOnboardingButton"));
        if (click == 0) {
            savePicture(QStringLiteral("popover-offers-onboarding-light"));
            ui::QuillaneTheme::instance().setTheme(AppTheme::dark);
            settle();
            savePicture(QStringLiteral("popover-offers-onboarding-dark"));
            ui::QuillaneTheme::instance().setTheme(AppTheme::light);
        }
        popover().close();
        settle();
    }

    // Its Settings button opens the settings window through the registry.
    clickTray();
    QTest::mouseClick(popoverButton("settingsButton"), Qt::LeftButton);
    settle();
    QWidget *settings = scenes->windows().window(QStringLiteral("settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_FALSE(popover().isVisible());
    settings->close();

    // Its onboarding button brings the window back. A click on the tray while
    // it is open may raise it once; the next one opens the panel over it.
    clickTray();
    QTest::mouseClick(popoverButton("resumeOnboardingButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return onboardingWindow() != nullptr; }));
    // The panel's button brings the window to the front once more 100 ms
    // later, against window managers that hand the focus back; a panel
    // opened before that would be closed by it. A user's next click on the
    // tray comes later than that.
    QTest::qWait(500);
    settle();
    EXPECT_FALSE(popover().isVisible());
    clickTray();
    EXPECT_FALSE(popover().isVisible());
    EXPECT_NE(onboardingWindow(), nullptr);
    clickTray();
    EXPECT_TRUE(popover().isVisible()) << "the open onboarding window keeps the panel out of reach";
    EXPECT_TRUE(reachable("quitButton"));
    popover().close();
    settle();
}

// Once onboarding is finished the panel offers it no more, and opens at once.
TEST_F(TrayOnboardingTest, FinishedOnboardingIsNotOffered)
{
    OnboardingState onboarding = controller().appState().onboarding();
    onboarding.isCompleted = true;
    controller().appState().setOnboarding(onboarding);
    clickTray();
    ASSERT_TRUE(popover().isVisible());
    EXPECT_FALSE(popover().findChild<QWidget *>(QStringLiteral("onboardingCard"))->isVisible());
    EXPECT_EQ(onboardingWindow(), nullptr);
    popover().close();
    settle();
}

} // namespace
} // namespace quillane::test
