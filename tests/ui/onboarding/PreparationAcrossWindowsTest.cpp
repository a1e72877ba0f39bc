// Settings and onboarding open side by side, wired as the running program
// wires them: a controller on private stores with the real window presenter,
// the scenes with their tray item and window registry, whisper-cli where
// users put the engines they built, and the speech models from a mirror on
// this machine. One preparation of the speech model runs at a time; the
// window that waits keeps the keyboard where it was, shows the other's
// download, and says no more than is so. Pictures go to
// <build>/screenshots/onboarding and <build>/screenshots/settings.

#include "../../app/AppControllerHarness.h"
#include "../UiTestSupport.h"
#include "support/LocalHttpServer.h"

#include "models/OnboardingProgress.h"
#include "services/storage/OnboardingStore.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/SpeechReadiness.h"
#include "ui/kit/StatusPill.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/onboarding/WindowPresenter.h"
#include "ui/scenes/QuillaneScenes.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsViewModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace quillane::test {
namespace {

using ui::onboarding::OnboardingView;
using ui::onboarding::WindowPresenter;

class PreparationAcrossWindowsTest : public ::testing::Test {
protected:
    PreparationAcrossWindowsTest()
    {
        ui::QuillaneTheme::instance().setTheme(AppTheme::light);
        // The engine where users put the ones they built, Basic in place,
        // and an onboarding under way.
        writeFile(QDir::homePath() + QStringLiteral("/.local/bin/whisper-cli"),
                  readFile(fixturePath(QStringLiteral("whisper-cli"))), true);
        harness.placeSpeechModel();
        OnboardingStore(harness.defaults).save(OnboardingProgress{});
        AppController &controller = harness.build([](AppControllerServices &services) {
            services.windowPresenterFactory = ui::onboarding::windowPresenterFactory();
        });
        scenes = std::make_unique<ui::QuillaneScenes>(controller);
        const auto openWindow = [this](const QString &identifier) { scenes->openWindow(identifier); };
        scenes->windows().setContentFactory(QStringLiteral("settings"), [&controller, openWindow] {
            ui::SettingsViewActions actions;
            actions.openWindow = openWindow;
            OnboardingCoordinator *onboarding = &controller.onboardingCoordinator();
            actions.prepareModel = [onboarding](bool force) { onboarding->prepareModel(force); };
            return new ui::SettingsView(controller, std::move(actions));
        });
        controller.refreshEnvironmentSnapshot();
    }
    ~PreparationAcrossWindowsTest() override
    {
        scenes.reset();
        ui::QuillaneTheme::instance().setTheme(AppTheme::light);
    }

    AppState &state() { return harness.controller->appState(); }

    static void settle()
    {
        for (int round = 0; round < 8; ++round) {
            QCoreApplication::processEvents();
        }
    }

    // Settings on its Speech & Model tab, through the registry.
    QWidget *openSettings()
    {
        scenes->openWindow(ui::speechSetupWindowIdentifier);
        settle();
        return scenes->windows().window(QStringLiteral("settings"));
    }
    template <typename T = QWidget>
    T *inSettings(const char *name)
    {
        QWidget *window = scenes->windows().window(QStringLiteral("settings"));
        T *found = window ? window->findChild<T *>(QLatin1String(name)) : nullptr;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Onboarding, as the tray opens it, on its setup stage.
    QWidget *openOnboarding()
    {
        scenes->openWindow(QStringLiteral("onboarding"));
        EXPECT_TRUE(waitUntil([&] { return onboardingWindow() != nullptr; }));
        settle();
        return onboardingWindow();
    }
    static QWidget *onboardingWindow()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->windowTitle() == WindowPresenter::windowTitle && window->isVisible()) {
                return window;
            }
        }
        return nullptr;
    }
    static OnboardingView *onboardingView() { return onboardingWindow()->findChild<OnboardingView *>(); }
    static void toSetup()
    {
        while (onboardingView()->screenIndex() < 5) {
            onboardingView()->goToNextScreen();
        }
        settle();
    }
    static QPushButton *setupChip(const QString &preset)
    {
        for (auto *chip : onboardingView()->findChildren<QPushButton *>(QStringLiteral("onboardingChip"))) {
            if (chip->property("preset").toString() == preset) {
                return chip;
            }
        }
        return nullptr;
    }
    static QPushButton *setupButton(const QString &text)
    {
        for (auto *button : onboardingView()->findChildren<QPushButton *>()) {
            if (button->text() == text && button->isVisibleTo(onboardingView())) {
                return button;
            }
        }
        return nullptr;
    }

    static QString focusIn(QWidget *window)
    {
        QWidget *focused = window ? window->focusWidget() : nullptr;
        if (!focused) {
            return QStringLiteral("nothing");
        }
        const QString text = qobject_cast<QAbstractButton *>(focused)
            ? QStringLiteral(" \"") + static_cast<QAbstractButton *>(focused)->text() + QLatin1Char('"')
            : QString();
        return focused->objectName() + text;
    }

    // Each model in 16 KB pieces, its last piece kept back while `held` is set.
    static std::unique_ptr<LocalHttpServer> heldMirror(std::shared_ptr<std::atomic<bool>> held)
    {
        auto mirror = std::make_unique<LocalHttpServer>();
        mirror->setHandler([held](const HttpRequest &) {
            HttpResponse response = HttpResponse::text(200, QByteArray(1024 * 1024, 'm'));
            response.chunkSize = 16 * 1024;
            response.chunkDelayMs = 5;
            response.holdLastChunk = held;
            return response;
        });
        return mirror;
    }
    static QByteArray addressOf(const LocalHttpServer &mirror)
    {
        return "http://127.0.0.1:" + QByteArray::number(mirror.port());
    }

    // The window once its layout has settled.
    static void picture(QWidget &window, const QString &area, const QString &state)
    {
        QTest::qWait(200);
        settle();
        ui::test::savePicture(window, area, state);
    }

    ControllerHarness harness;
    std::unique_ptr<ui::QuillaneScenes> scenes;
};

// The keyboard on a preset in one window, the other window prepares: the
// preset waits, the focus rests on that window's progress, which shows the
// other's download, and it is on the preset again when the download ends.
// Before, Settings handed it to its sidebar's "General" (one Space changed
// the page) and setup to "Download Grammar Model" (one Space started that).
// Onboarding reopened from the tray meanwhile opens on setup's progress,
// not on a Welcome with everything disabled; and once Settings prepared
// another model than setup's chosen one, setup does not call itself done.
TEST_F(PreparationAcrossWindowsTest, TheKeyboardStaysWhereItWasWhileTheOtherWindowPrepares)
{
    auto held = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<LocalHttpServer> mirror = heldMirror(held);
    ScopedEnv mirrorEnv("QUILLANE_MODEL_MIRROR_URL", addressOf(*mirror));
    QWidget *settings = openSettings();
    ASSERT_NE(settings, nullptr);
    QWidget *onboarding = openOnboarding();
    ASSERT_NE(onboarding, nullptr);
    toSetup();

    // Setup prepares Best while the keyboard is on Settings' Basic.
    QApplication::setActiveWindow(settings);
    inSettings("preset_base_selected")->setFocus(Qt::TabFocusReason);
    settle();
    QApplication::setActiveWindow(onboarding);
    QTest::mouseClick(setupChip(QStringLiteral("largeV3")), Qt::LeftButton);
    settle();
    QPushButton *prepare = setupButton(QStringLiteral("Prepare Quillane"));
    ASSERT_NE(prepare, nullptr);
    prepare->setFocus(Qt::TabFocusReason);
    QTest::keyClick(prepare, Qt::Key_Space);
    ASSERT_TRUE(state().onboarding().isEnvironmentBootstrapInProgress);
    ASSERT_TRUE(
        waitUntil([&] { return state().onboarding().statusMessage.value_or(QString()).contains(" of "); }, 60000))
        << "setup never downloaded Best";
    settle();
    EXPECT_EQ(focusIn(settings), QStringLiteral("modelProgress")) << "the preset handed the keyboard on";
    // Settings shows setup's download as setup shows it.
    EXPECT_TRUE(inSettings("modelProgress")->isVisible());
    EXPECT_EQ(inSettings<QLabel>("modelProgressText")->text(), onboardingView()->setupPrimaryStatus());
    EXPECT_TRUE(inSettings("preparingElsewhere")->isVisible());
    // In sight, though no focus event came in a window that is not active.
    auto *detail = qobject_cast<QScrollArea *>(inSettings("settingsDetail"));
    QWidget *bar = inSettings("modelProgress");
    EXPECT_TRUE(detail->viewport()->rect().contains(QRect(bar->mapTo(detail->viewport(), QPoint(0, 0)), bar->size())))
        << "the progress that holds the keyboard is out of sight";
    picture(*settings, QStringLiteral("settings"), QStringLiteral("speech-shows-setups-download"));

    // Closed and opened again from the tray, onboarding is on setup, the
    // keyboard on its progress.
    onboarding->close();
    ASSERT_TRUE(waitUntil([&] { return onboardingWindow() == nullptr; }));
    onboarding = openOnboarding();
    ASSERT_NE(onboarding, nullptr);
    QApplication::setActiveWindow(onboarding);
    settle();
    EXPECT_EQ(onboardingView()->screenIndex(), 5);
    EXPECT_EQ(focusIn(onboarding), QStringLiteral("setupProgress"));
    picture(*onboarding, QStringLiteral("onboarding"), QStringLiteral("setup-reopened-while-preparing"));

    *held = false;
    ASSERT_TRUE(waitUntil([&] { return !state().onboarding().isEnvironmentBootstrapInProgress; }, 60000));
    settle();
    ASSERT_TRUE(ui::isSelectedModelPreset(state().settings(), OnboardingModelPreset::largeV3));
    // Basic, now unchosen, has the keyboard again, ringed.
    EXPECT_EQ(focusIn(settings), QStringLiteral("preset_base \"Basic\""));
    EXPECT_TRUE(ui::keyboardBroughtFocus(*settings->focusWidget()));
    EXPECT_TRUE(inSettings("preset_base")->isEnabled());

    // Settings prepares Improved while the keyboard is on setup's Best.
    *held = true;
    while (onboardingView()->screenIndex() > 5) {
        onboardingView()->goToPreviousScreen();
    }
    settle();
    QPushButton *best = setupChip(QStringLiteral("largeV3"));
    ASSERT_NE(best, nullptr);
    best->setFocus(Qt::TabFocusReason);
    QApplication::setActiveWindow(settings);
    QTest::mouseClick(inSettings("preset_medium"), Qt::LeftButton);
    QTest::mouseClick(inSettings("prepareModel"), Qt::LeftButton);
    ASSERT_TRUE(state().isPreparingModel());
    ASSERT_TRUE(waitUntil([&] { return state().modelDownloadFraction().value_or(0) > 0; }, 60000))
        << "Settings never downloaded Improved";
    settle();
    EXPECT_EQ(focusIn(onboarding), QStringLiteral("setupProgress")) << "the chip handed the keyboard on";
    // Setup shows Settings' download, one figure for it.
    EXPECT_EQ(onboarding->findChild<QLabel *>(QStringLiteral("setupPrimaryStatus"))->text(),
              *state().modelDownloadStatusText());
    EXPECT_FALSE(onboarding->findChild<QLabel *>(QStringLiteral("setupPercent"))->isVisible());
    EXPECT_GT(onboarding->findChild<QProgressBar *>(QStringLiteral("setupProgress"))->value(), 0);
    picture(*onboarding, QStringLiteral("onboarding"), QStringLiteral("setup-shows-settings-download"));

    *held = false;
    ASSERT_TRUE(waitUntil([&] { return !state().isPreparingModel(); }, 60000));
    settle();
    EXPECT_EQ(onboarding->focusWidget(), setupChip(QStringLiteral("largeV3"))) << focusIn(onboarding).toStdString();
    // Improved is ready, setup's chosen Best is not: setup is not done.
    ASSERT_TRUE(state().isModelReady());
    EXPECT_NE(onboardingView()->setupPrimaryStatus(), QStringLiteral("Speech engine and model are ready."));
    EXPECT_FALSE(onboardingView()->setupFooterMessage().startsWith(QStringLiteral("Setup complete")))
        << onboardingView()->setupFooterMessage().toStdString();
    bool bestPending = false;
    for (QLabel *label : onboarding->findChildren<QLabel *>()) {
        bestPending = bestPending || (label->isVisible() && label->text() == QStringLiteral("Best pending"));
    }
    EXPECT_TRUE(bestPending);
    picture(*onboarding, QStringLiteral("onboarding"), QStringLiteral("setup-after-settings-prepared-another-model"));
}

// A failed download of the model in the background ("Model download
// failed: …" under Settings' presets and setup's Model) goes once the model
// is there, placed by hand, in both windows and in both opened again.
TEST_F(PreparationAcrossWindowsTest, AModelPlacedByHandClearsTheFailedBackgroundDownload)
{
    LocalHttpServer mirror;
    mirror.setHandler([](const HttpRequest &) { return HttpResponse::text(404, "gone"); });
    ScopedEnv mirrorEnv("QUILLANE_MODEL_MIRROR_URL", addressOf(mirror));
    QWidget *settings = openSettings();
    QWidget *onboarding = openOnboarding();
    toSetup();
    QTest::mouseClick(inSettings("preset_medium"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state().backgroundModelDownloadError().has_value(); }, 60000));
    settle();
    const auto settingsLine = [&] { return inSettings<QLabel>("modelProgressText"); };
    const auto setupLine = [&] {
        return onboardingWindow()->findChild<QLabel *>(QStringLiteral("backgroundModelDownload"));
    };
    ASSERT_TRUE(settingsLine()->isVisible());
    ASSERT_TRUE(settingsLine()->text().startsWith(QStringLiteral("Model download failed:")));
    ASSERT_TRUE(setupLine()->isVisible());

    writeFile(QDir(harness.modelsFolder()).filePath(QStringLiteral("ggml-medium.bin")), "model");
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            return inSettings<ui::StatusPill>("modelPill")->text() == QStringLiteral("Model Ready");
        },
        10000));
    EXPECT_FALSE(settingsLine()->isVisible()) << settingsLine()->text().toStdString();
    EXPECT_FALSE(setupLine()->isVisible()) << setupLine()->text().toStdString();
    onboarding->findChild<QScrollArea *>(QStringLiteral("stageScroll"))->ensureWidgetVisible(setupLine(), 0, 40);
    settle();
    picture(*onboarding, QStringLiteral("onboarding"),
            QStringLiteral("setup-model-placed-by-hand-after-failed-download"));
    picture(*settings, QStringLiteral("settings"), QStringLiteral("speech-model-placed-by-hand-after-failed-download"));

    settings->close();
    onboarding->close();
    settle();
    openSettings();
    openOnboarding();
    toSetup();
    EXPECT_FALSE(settingsLine()->isVisible()) << settingsLine()->text().toStdString();
    EXPECT_FALSE(setupLine()->isVisible()) << setupLine()->text().toStdString();
    EXPECT_FALSE(state().backgroundModelDownloadError().has_value());
}

} // namespace
} // namespace quillane::test
