// What the windows say when whisper-cli or the voice model is not there,
// wired as the running program wires them: a controller on private stores
// and its private home folder, the scenes with their tray item and popover,
// and the Settings and Dashboard windows opened through the window registry.
// The engine and the model are taken away while the windows are open, with
// no refresh asked for: the folders they were in are watched. A failed model
// download is said until the model is there or the next try starts. Pictures
// go to <build>/screenshots/statuses.

#include "../../app/AppControllerHarness.h"
#include "../UiTestSupport.h"
#include "support/LocalHttpServer.h"
#include "support/QtPrinters.h"

#include "models/OnboardingProgress.h"
#include "services/engines/WhisperCppTranscriber.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/StatusPill.h"
#include "ui/menubar/MenuBarIconView.h"
#include "ui/menubar/MenuBarPopover.h"
#include "ui/onboarding/WindowPresenter.h"
#include "ui/scenes/QuillaneScenes.h"
#include "ui/settings/SettingsView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

namespace quillane::test {
namespace {

class MissingSpeechPartsTest : public ::testing::Test {
protected:
    MissingSpeechPartsTest() { ui::QuillaneTheme::instance().setTheme(AppTheme::light); }
    ~MissingSpeechPartsTest() override
    {
        scenes.reset();
        ui::QuillaneTheme::instance().setTheme(AppTheme::light);
    }

    // whisper-cli where users put engines they built, the model where setup
    // downloads it, and onboarding finished or not.
    void start(bool onboardingFinished)
    {
        engine = QDir::homePath() + QStringLiteral("/.local/bin/whisper-cli");
        writeFile(engine, readFile(fixturePath(QStringLiteral("whisper-cli"))), true);
        harness.placeSpeechModel();
        OnboardingProgress progress;
        progress.isCompleted = onboardingFinished;
        progress.hasCompletedTestRecording = onboardingFinished;
        progress.skippedGuidedPractice = onboardingFinished;
        OnboardingStore(harness.defaults).save(progress);
        AppController &controller = harness.build([](AppControllerServices &services) {
            services.windowPresenterFactory = ui::onboarding::windowPresenterFactory();
        });
        scenes = std::make_unique<ui::QuillaneScenes>(controller);
        const auto openWindow = [this](const QString &identifier) { scenes->openWindow(identifier); };
        scenes->windows().setContentFactory(QStringLiteral("dashboard"), [&controller, openWindow] {
            return new ui::dashboard::DashboardView(
                controller.appState(), ui::dashboard::DashboardActions::forController(controller, openWindow));
        });
        scenes->windows().setContentFactory(QStringLiteral("settings"), [&controller, openWindow] {
            ui::SettingsViewActions actions;
            actions.openWindow = openWindow;
            OnboardingCoordinator *onboarding = &controller.onboardingCoordinator();
            actions.prepareModel = [onboarding](bool force) { onboarding->prepareModel(force); };
            return new ui::SettingsView(controller, std::move(actions));
        });
        controller.refreshEnvironmentSnapshot();
    }

    AppState &state() { return harness.controller->appState(); }

    ui::SettingsView *settingsView()
    {
        return find<ui::SettingsView>(QStringLiteral("settings"), QStringLiteral("settingsView"));
    }

    static void settle()
    {
        for (int round = 0; round < 8; ++round) {
            QCoreApplication::processEvents();
        }
    }

    QWidget *open(const QString &identifier)
    {
        QWidget *window = scenes->windows().openWindow(identifier);
        settle();
        return window;
    }

    // Looked up anew each time: the dashboard rebuilds its page on a change.
    template <typename T>
    T *find(const QString &window, const QString &name)
    {
        QWidget *shown = scenes->windows().window(window);
        return shown ? shown->findChild<T *>(name) : nullptr;
    }

    QString pillText(const QString &window)
    {
        const QString name =
            window == QStringLiteral("settings") ? QStringLiteral("settingsStatusPill") : QStringLiteral("statusPill");
        auto *pill = find<ui::StatusPill>(window, name);
        return pill ? pill->text() : QString();
    }

    QString labelText(const QString &window, const QString &name)
    {
        auto *label = find<QLabel>(window, name);
        return label ? label->text() : QString();
    }

    void removeEngineAndModel()
    {
        ASSERT_TRUE(QFile::remove(engine));
        ASSERT_TRUE(QFile::remove(QDir(harness.modelsFolder()).filePath(QStringLiteral("ggml-base.bin"))));
    }

    // The widget in both schemes, named for the state it shows.
    static void pictures(QWidget &widget, const QString &state)
    {
        for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
            ui::QuillaneTheme::instance().setTheme(theme);
            settle();
            ui::test::savePicture(widget, QStringLiteral("statuses"),
                                  state
                                      + (theme == AppTheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
        }
        ui::QuillaneTheme::instance().setTheme(AppTheme::light);
        settle();
    }

    void clickTray()
    {
        Q_EMIT scenes->icon().trayIcon().activated(QSystemTrayIcon::Trigger);
        settle();
    }

    ControllerHarness harness;
    std::unique_ptr<ui::QuillaneScenes> scenes;
    QString engine;
};

// A user who finished onboarding, then lost whisper-cli and the model: the
// pills say what is missing instead of "Ready", the dashboard's next step and
// the tray panel say what is gone and lead to Settings, not to onboarding.
TEST_F(MissingSpeechPartsTest, AUsedProfileIsToldWhatWentMissing)
{
    if (WhisperCppTranscriber::resolveExecutablePath(QString())) {
        GTEST_SKIP() << "whisper-cli is installed on this machine";
    }
    start(true);
    ASSERT_TRUE(state().isCurrentSpeechEngineReady() && state().isModelReady());
    open(QStringLiteral("settings"));
    open(QStringLiteral("dashboard"));
    EXPECT_EQ(pillText(QStringLiteral("settings")), QStringLiteral("Ready"));
    EXPECT_EQ(pillText(QStringLiteral("dashboard")), QStringLiteral("Ready"));

    removeEngineAndModel();
    const QString missing = QStringLiteral("Engine and Model Missing");
    EXPECT_TRUE(waitUntil(
        [&] {
            settle();
            return pillText(QStringLiteral("settings")) == missing && pillText(QStringLiteral("dashboard")) == missing;
        },
        10000))
        << pillText(QStringLiteral("settings")).toStdString() << " / "
        << pillText(QStringLiteral("dashboard")).toStdString();
    EXPECT_EQ(labelText(QStringLiteral("dashboard"), QStringLiteral("nextActionTitle")),
              QStringLiteral("Speech engine and model missing"));
    auto *next = find<QAbstractButton>(QStringLiteral("dashboard"), QStringLiteral("nextActionButton"));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->text(), QStringLiteral("Open Settings"));
    // The step names "Settings > Speech & Model": that is the tab it opens,
    // also in a window that was left on another one.
    settingsView()->selectTab(ui::QuillaneSettingsTab::refine);
    scenes->windows().window(QStringLiteral("settings"))->close();
    settle();
    QTest::mouseClick(next, Qt::LeftButton);
    settle();
    ASSERT_TRUE(scenes->windows().window(QStringLiteral("settings"))->isVisible());
    EXPECT_EQ(settingsView()->selectedTab(), ui::QuillaneSettingsTab::speechAndModel);
    // The keyboard starts on that tab's row too, not on General's.
    QWidget *focused = scenes->windows().window(QStringLiteral("settings"))->focusWidget();
    EXPECT_EQ(focused ? focused->objectName() : QString(), QStringLiteral("settingsTab_SpeechModel"));
    pictures(*scenes->windows().window(QStringLiteral("settings")),
             QStringLiteral("settings-opened-from-dashboard-next-step"));
    pictures(*scenes->windows().window(QStringLiteral("dashboard")),
             QStringLiteral("dashboard-used-profile-engine-and-model-missing"));
    pictures(*scenes->windows().window(QStringLiteral("settings")),
             QStringLiteral("settings-used-profile-engine-and-model-missing"));

    // The tray's panel: what is missing, and Settings, where it is set up.
    clickTray();
    ui::MenuBarPopover &popover = scenes->popover();
    ASSERT_TRUE(popover.isVisible());
    for (QWidget *window : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(window->isVisible() && window->windowTitle() == ui::onboarding::WindowPresenter::windowTitle)
            << "the tray gave way to onboarding";
    }
    for (QLabel *label : popover.findChildren<QLabel *>()) {
        if (label->isVisibleTo(&popover)) {
            EXPECT_FALSE(label->text().contains(QStringLiteral("onboarding"), Qt::CaseInsensitive))
                << label->text().toStdString();
        }
    }
    auto *setupText = popover.findChild<QLabel *>(QStringLiteral("setupText"));
    ASSERT_NE(setupText, nullptr);
    EXPECT_TRUE(setupText->isVisibleTo(&popover));
    EXPECT_TRUE(setupText->text().startsWith(QStringLiteral("whisper-cli is no longer found.")))
        << setupText->text().toStdString();
    pictures(popover, QStringLiteral("tray-used-profile-engine-and-model-missing"));
    auto *setupButton = popover.findChild<QAbstractButton *>(QStringLiteral("setupButton"));
    ASSERT_NE(setupButton, nullptr);
    EXPECT_EQ(setupButton->text(), QStringLiteral("Open Settings"));
    scenes->windows().window(QStringLiteral("settings"))->close();
    settle();
    QTest::mouseClick(setupButton, Qt::LeftButton);
    settle();
    EXPECT_FALSE(popover.isVisible());
    EXPECT_TRUE(waitUntil([&] {
        QWidget *settings = scenes->windows().window(QStringLiteral("settings"));
        return settings && settings->isVisible();
    }));
    EXPECT_EQ(settingsView()->selectedTab(), ui::QuillaneSettingsTab::speechAndModel);

    // whisper-cli is back: only the model is missing.
    writeFile(engine, readFile(fixturePath(QStringLiteral("whisper-cli"))), true);
    EXPECT_TRUE(waitUntil(
        [&] {
            settle();
            return pillText(QStringLiteral("settings")) == QStringLiteral("Model Missing");
        },
        10000))
        << pillText(QStringLiteral("settings")).toStdString();
}

// A first run without whisper-cli and a model is not "Ready" either; there
// onboarding is what is left to do.
TEST_F(MissingSpeechPartsTest, AFirstRunWithoutEngineOrModelIsNotReady)
{
    if (WhisperCppTranscriber::resolveExecutablePath(QString())) {
        GTEST_SKIP() << "whisper-cli is installed on this machine";
    }
    start(false);
    removeEngineAndModel();
    harness.controller->refreshEnvironmentSnapshot();
    open(QStringLiteral("settings"));
    open(QStringLiteral("dashboard"));
    EXPECT_EQ(pillText(QStringLiteral("settings")), QStringLiteral("Engine and Model Missing"));
    EXPECT_EQ(pillText(QStringLiteral("dashboard")), QStringLiteral("Engine and Model Missing"));
    EXPECT_EQ(labelText(QStringLiteral("dashboard"), QStringLiteral("nextActionTitle")),
              QStringLiteral("Finish your guided setup"));
    pictures(*scenes->windows().window(QStringLiteral("dashboard")), QStringLiteral("dashboard-first-run"));
}

// The model's download failed ("Connection closed"): that is said until the
// model is there, copied in by hand, and again only until the next "Prepare
// Model" starts. The pills of Settings and of the tray panel, and both error
// cards, follow.
TEST_F(MissingSpeechPartsTest, AFailedModelDownloadIsSaidOnlyUntilTheModelIsThereOrTheNextTry)
{
    if (WhisperCppTranscriber::resolveExecutablePath(QString())) {
        GTEST_SKIP() << "whisper-cli is installed on this machine";
    }
    LocalHttpServer server;
    const QByteArray body(4096, 'm');
    // Every request fails while `failing`, its connection closed halfway;
    // then the downloads run until `hold` lets them end.
    std::atomic<bool> failing{true};
    auto hold = std::make_shared<std::atomic<bool>>(true);
    server.setHandler([&](const HttpRequest &) {
        HttpResponse response = HttpResponse::text(200, body);
        if (failing) {
            response.dropAfterBytes = 100;
        } else {
            response.holdLastChunk = hold;
            response.chunkSize = 1024;
        }
        return response;
    });
    start(true);
    harness.controller->updateSettings(
        [&](AppSettings &s) { s.modelDownloadURL = server.url(QStringLiteral("/ggml-base.bin")).toString(); });
    const QString model = QDir(harness.modelsFolder()).filePath(QStringLiteral("ggml-base.bin"));
    ASSERT_TRUE(QFile::remove(model));
    ASSERT_TRUE(waitUntil([&] { return !state().isModelReady(); }, 10000));
    open(QStringLiteral("settings"));
    settingsView()->selectTab(ui::QuillaneSettingsTab::speechAndModel);
    auto *prepare = find<QAbstractButton>(QStringLiteral("settings"), QStringLiteral("prepareModel"));
    ASSERT_NE(prepare, nullptr);
    const auto errorCardShown = [&] {
        auto *card = find<QWidget>(QStringLiteral("settings"), QStringLiteral("settingsErrorCard"));
        return card && card->isVisible();
    };
    const auto modelPillText = [&] {
        auto *pill = find<ui::StatusPill>(QStringLiteral("settings"), QStringLiteral("modelPill"));
        return pill ? pill->text() : QString();
    };

    QTest::mouseClick(prepare, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state().lastError().has_value() && !state().isPreparingModel(); }, 20000))
        << "preparing " << state().isPreparingModel() << ", " << server.requestCount() << " requests, "
        << state().modelDownloadStatusText().value_or(QString()).toStdString();
    const QString failure = *state().lastError();
    // The connection closed halfway is told as an error of the network, or,
    // where the network takes the close for the end of the answer, as a
    // download that stopped short of the size announced.
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Model download failed"))
                || failure.startsWith(QStringLiteral("Model download was interrupted after 100 of 4096 bytes")))
        << failure.toStdString();
    settle();
    EXPECT_EQ(pillText(QStringLiteral("settings")), QStringLiteral("Error occurred"));
    EXPECT_TRUE(errorCardShown());
    pictures(*scenes->windows().window(QStringLiteral("settings")), QStringLiteral("settings-model-download-failed"));

    // Copied in by hand: the model is ready, and the failure is over.
    writeFile(model, "model");
    EXPECT_TRUE(waitUntil(
        [&] {
            settle();
            return state().isModelReady() && modelPillText() == QStringLiteral("Model Ready");
        },
        10000));
    EXPECT_FALSE(state().lastError().has_value()) << state().lastError().value_or(QString()).toStdString();
    EXPECT_NE(pillText(QStringLiteral("settings")), QStringLiteral("Error occurred"));
    EXPECT_FALSE(errorCardShown());
    clickTray();
    ui::MenuBarPopover &popover = scenes->popover();
    ASSERT_TRUE(popover.isVisible());
    const auto panelShowsError = [&] {
        for (const QString &name : {QStringLiteral("errorCard"), QStringLiteral("setupErrorCard")}) {
            auto *card = popover.findChild<QWidget *>(name);
            if (!card || card->isVisibleTo(&popover)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_NE(popover.findChild<ui::StatusPill *>(QStringLiteral("statusPill"))->text(),
              QStringLiteral("Error occurred"));
    EXPECT_FALSE(panelShowsError());
    pictures(popover, QStringLiteral("tray-model-placed-by-hand-after-failed-download"));
    popover.close();
    pictures(*scenes->windows().window(QStringLiteral("settings")),
             QStringLiteral("settings-model-placed-by-hand-after-failed-download"));

    // Gone again, and its download fails again; the next try shows no
    // earlier failure while it runs.
    ASSERT_TRUE(QFile::remove(model));
    ASSERT_TRUE(waitUntil([&] { return !state().isModelReady(); }, 10000));
    QTest::mouseClick(prepare, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state().lastError().has_value() && !state().isPreparingModel(); }, 20000));
    failing = false;
    QTest::mouseClick(prepare, Qt::LeftButton);
    ASSERT_TRUE(state().isPreparingModel());
    settle();
    EXPECT_FALSE(state().lastError().has_value()) << state().lastError().value_or(QString()).toStdString();
    EXPECT_NE(pillText(QStringLiteral("settings")), QStringLiteral("Error occurred"));
    EXPECT_FALSE(errorCardShown());
    clickTray();
    ASSERT_TRUE(popover.isVisible());
    EXPECT_FALSE(panelShowsError());
    pictures(popover, QStringLiteral("tray-second-model-download-running"));
    popover.close();
    hold->store(false);
    EXPECT_TRUE(waitUntil([&] { return !state().isPreparingModel(); }, 20000));
}

} // namespace
} // namespace quillane::test
