// The onboarding window offscreen over a controller on the real stores of a
// private XDG folder: navigation, the texts each stage derives from the state,
// the presenter's open, close and dismissal bookkeeping, and a picture of
// every stage and state in the light and the dark scheme.

#include "../../app/AppControllerHarness.h"
#include "../AccessibleTree.h"
#include "../PictureContrast.h"
#include "../FocusWalk.h"
#include "../UiTestSupport.h"

#include "services/engines/EnvironmentBootstrapService.h"
#include "support/LocalHttpServer.h"
#include "services/engines/WhisperCppTranscriber.h"
#include "services/language/GrammarModelSuggestionService.h"
#include "services/storage/OnboardingStore.h"
#include "services/system/PermissionService.h"
#include "ui/kit/AccessibleButtons.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/onboarding/OnboardingBlocks.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/onboarding/WindowPresenter.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsViewModel.h"
#include "corvelin/Corvelin.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTest>
#include <QTextLayout>
#include <QToolTip>

#include <cmath>

#include <gtest/gtest.h>

namespace quillane::test {
namespace {

using ui::onboarding::OnboardingView;
using ui::onboarding::WindowPresenter;

// What the sound server and the desktop would say: as this machine answers
// (no sound server, no assistive technologies) until the test makes it ready.
class MachinePermissions final : public PermissionManaging {
public:
    explicit MachinePermissions(std::shared_ptr<bool> ready)
        : m_ready(std::move(ready))
    {
    }
    PermissionSnapshot currentPermissions() override
    {
        return *m_ready ? PermissionSnapshot{true, MicrophoneAuthorizationState::authorized, true}
                        : m_machine.currentPermissions();
    }
    QCoro::Task<bool> requestMicrophonePermission() override
    {
        if (*m_ready) {
            co_return true;
        }
        co_return co_await m_machine.requestMicrophonePermission();
    }
    bool requestAccessibilityPermissionPrompt() override
    {
        return *m_ready || m_machine.requestAccessibilityPermissionPrompt();
    }

private:
    std::shared_ptr<bool> m_ready;
    PermissionService m_machine;
};

class OnboardingViewTest : public ::testing::Test {
protected:
    OnboardingViewTest()
    {
        // As the program does before its first window.
        ui::installAccessibleButtons();
        // A user who has opened onboarding before: with everything ready and
        // no saved progress, the controller would take them for one who set
        // up without it and count onboarding as done.
        OnboardingStore(harness.defaults).save(OnboardingProgress{});
        build();
        ui::QuillaneTheme::instance().setTheme(AppTheme::light);
    }
    ~OnboardingViewTest() override { ui::QuillaneTheme::instance().setTheme(AppTheme::light); }

    AppController &controller() { return *harness.controller; }
    AppState &state() { return controller().appState(); }

    void changeOnboarding(const std::function<void(OnboardingState &)> &change)
    {
        OnboardingState onboarding = state().onboarding();
        change(onboarding);
        state().setOnboarding(onboarding);
    }

    void build(const std::function<void(AppControllerServices &)> &customize = {})
    {
        harness.build([&](AppControllerServices &services) {
            services.permissionService = std::make_unique<MachinePermissions>(machineReady);
            if (customize) {
                customize(services);
            }
        });
    }

    // This machine made ready the way setup leaves it: whisper-cli in the
    // install folder and the model the settings name, as files, since the
    // controller looks them up again whenever a watched folder changes or
    // the application becomes active; and a microphone and assistive
    // technologies reported.
    void makeReady()
    {
        *machineReady = true;
        writeFile(EnvironmentBootstrapService::installDirectory() + QStringLiteral("/whisper-cli"),
                  readFile(fixturePath(QStringLiteral("whisper-cli"))), true);
        writeFile(modelPath(), "model");
        controller().refreshEnvironmentSnapshot();
    }

    // A model mirror where nothing listens: a download from it fails at once.
    static QByteArray closedMirror()
    {
        QTcpServer closed;
        EXPECT_TRUE(closed.listen(QHostAddress::LocalHost));
        const QByteArray mirror = "http://127.0.0.1:" + QByteArray::number(closed.serverPort());
        closed.close();
        return mirror;
    }

    // A model mirror that sends the first part of any model and keeps the
    // rest back as long as it lives: setup runs until the test ends the
    // mirror, and with it the download.
    static std::unique_ptr<LocalHttpServer> heldMirror()
    {
        auto mirror = std::make_unique<LocalHttpServer>();
        auto hold = std::make_shared<std::atomic<bool>>(true);
        mirror->setHandler([hold](const HttpRequest &) {
            HttpResponse response = HttpResponse::text(200, QByteArray(4096, 'm'));
            response.chunkSize = 1024;
            response.holdLastChunk = hold;
            return response;
        });
        return mirror;
    }
    static QByteArray addressOf(const LocalHttpServer &mirror)
    {
        return "http://127.0.0.1:" + QByteArray::number(mirror.port());
    }

    // Where the model the settings name is kept.
    QString modelPath()
    {
        QDir().mkpath(harness.modelsFolder());
        return QDir(harness.modelsFolder()).filePath(QUrl(state().settings().modelDownloadURL).fileName());
    }

    static QStringList texts(QWidget *root)
    {
        QStringList all;
        for (QLabel *label : root->findChildren<QLabel *>()) {
            if (label->isVisibleTo(root) && !label->text().isEmpty()) {
                // As read: without the word joiners that keep paths whole.
                all << QString(label->text()).remove(QChar(0x2060));
            }
        }
        for (QPushButton *button : root->findChildren<QPushButton *>()) {
            if (button->isVisibleTo(root)) {
                all << button->text();
            }
        }
        return all;
    }

    static QPushButton *button(QWidget *root, const QString &text)
    {
        for (QPushButton *candidate : root->findChildren<QPushButton *>()) {
            if (candidate->text() == text && candidate->isVisibleTo(root)) {
                return candidate;
            }
        }
        return nullptr;
    }

    static void settle()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
        }
    }

    // The view at the window's own size, on the screen given.
    static void showAt(OnboardingView &view, int screen)
    {
        view.resize(1100, 760);
        while (view.screenIndex() < screen) {
            view.goToNextScreen();
        }
        view.show();
        settle();
    }

    // Whether all of `widget` can be seen: inside the stage's scrolled viewport
    // when it lies in the scrolled part, and inside the view in any case.
    static bool isWhollyInView(OnboardingView *view, QWidget *widget)
    {
        if (!widget->isVisible()) {
            return false;
        }
        auto *scroll = view->findChild<QScrollArea *>(QStringLiteral("stageScroll"));
        if (scroll->widget()->isAncestorOf(widget)) {
            const QRect inViewport(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
            if (!scroll->viewport()->rect().contains(inViewport)) {
                return false;
            }
        }
        return view->rect().contains(QRect(widget->mapTo(view, QPoint(0, 0)), widget->size()));
    }

    // Both schemes of one state, each a fresh view on the screen given.
    void picture(const QString &name, int screen, const std::function<void()> &arrange = {})
    {
        if (arrange) {
            arrange();
        }
        const QString folder = qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR") + QStringLiteral("/onboarding");
        QDir().mkpath(folder);
        for (const bool dark : {false, true}) {
            ui::QuillaneTheme::instance().setTheme(dark ? AppTheme::dark : AppTheme::light);
            OnboardingView view(controller());
            showAt(view, screen);
            view.grab().save(folder + QLatin1Char('/') + name
                             + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
        }
    }

    // The view as it is, in both schemes.
    static void savePictures(OnboardingView &view, const QString &name)
    {
        for (const bool dark : {false, true}) {
            ui::QuillaneTheme::instance().setTheme(dark ? AppTheme::dark : AppTheme::light);
            settle();
            ui::test::savePicture(view, QStringLiteral("onboarding"),
                                  name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
        }
        ui::QuillaneTheme::instance().setTheme(AppTheme::light);
        settle();
    }

    ControllerHarness harness;
    std::shared_ptr<bool> machineReady = std::make_shared<bool>(false);
};

TEST_F(OnboardingViewTest, NavigationRailAndTopBarFollowTheScreen)
{
    OnboardingView view(controller());
    EXPECT_EQ(view.screenIndex(), 0);
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("\u2022 STEP 1/7")));
    EXPECT_FALSE(view.findChild<QPushButton *>(QStringLiteral("helpButton"))->isVisibleTo(&view));
    view.goToPreviousScreen();
    EXPECT_EQ(view.screenIndex(), 0);

    const std::pair<OnboardingView::RailSection, int> jumps[] = {
        {OnboardingView::RailSection::permissions, 3},
        {OnboardingView::RailSection::setup, 5},
        {OnboardingView::RailSection::ready, 6},
        {OnboardingView::RailSection::welcome, 0},
    };
    for (const auto &[section, screen] : jumps) {
        view.navigateTo(section);
        EXPECT_EQ(view.screenIndex(), screen);
        EXPECT_EQ(view.activeRailSection(), section);
    }
    view.navigateTo(OnboardingView::RailSection::ready);
    view.goToNextScreen();
    EXPECT_EQ(view.screenIndex(), 6);
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("\u2022 STEP 7/7")));
    EXPECT_TRUE(view.findChild<QPushButton *>(QStringLiteral("helpButton"))->isVisibleTo(&view));

    // Rail items are buttons; "Let's get started" leads to the questionnaire.
    view.navigateTo(OnboardingView::RailSection::welcome);
    QTest::mouseClick(button(&view, QStringLiteral("Let's get started")), Qt::LeftButton);
    EXPECT_EQ(view.screenIndex(), 1);
}

TEST_F(OnboardingViewTest, StatusPanelBannerAndHelp)
{
    OnboardingView view(controller());
    EXPECT_EQ(view.systemStatusMessage(), QStringLiteral("Waiting for microphone permission."));
    changeOnboarding([](OnboardingState &o) { o.isEnvironmentBootstrapInProgress = true; });
    EXPECT_EQ(view.systemStatusMessage(), QStringLiteral("Looking for whisper-cli and downloading the model..."));
    changeOnboarding([](OnboardingState &o) { o.isEnvironmentBootstrapInProgress = false; });
    makeReady();
    settle();
    EXPECT_EQ(view.systemStatusMessage(), QStringLiteral("Quillane is ready for dictation."));
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("SYSTEM ACTIVE")));

    view.goToNextScreen();
    changeOnboarding([](OnboardingState &o) { o.errorMessage = QStringLiteral("<b>engine</b> failed"); });
    settle();
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("<b>engine</b> failed")));
    QTest::mouseClick(view.findChild<QPushButton *>(QStringLiteral("helpButton")), Qt::LeftButton);
    settle();
    EXPECT_FALSE(state().onboarding().errorMessage.has_value());
    EXPECT_EQ(state().onboarding().statusMessage,
              QStringLiteral("Tell us what you type most often so Quillane can recommend the right refinement flow."));
    changeOnboarding([](OnboardingState &o) { o.statusMessage = QString(); });
    settle();
    EXPECT_FALSE(view.findChild<QWidget *>(QStringLiteral("infoBanner"))->isVisibleTo(&view));
}

TEST_F(OnboardingViewTest, QuestionnaireAnswersAreSavedAndDriveTheRecommendation)
{
    OnboardingView view(controller());
    view.goToNextScreen();
    EXPECT_EQ(view.recommendationSummary(),
              QStringLiteral("We’ll start with a balanced dictation flow and personalize from there."));
    auto clickCard = [&](const QString &title) {
        for (QPushButton *card : view.findChildren<QPushButton *>(QStringLiteral("selectableCard"))) {
            if (texts(card).contains(title)) {
                QTest::mouseClick(card, Qt::LeftButton);
                settle();
                return;
            }
        }
        FAIL() << title.toStdString();
    };
    clickCard(QStringLiteral("Messages & Chats"));
    clickCard(QStringLiteral("Code & Prompts"));
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("recommendationSummary"))->text(),
              QStringLiteral("We’ll bias setup toward coding examples, syntax-aware refinement, and prompt-heavy "
                             "workflows."));
    clickCard(QStringLiteral("Code & Prompts"));
    EXPECT_EQ(view.recommendationSummary(),
              QStringLiteral("We’ll emphasize fast message-style dictation and lighter formatting examples."));

    view.goToNextScreen();
    settle();
    QTest::mouseClick(button(&view, QStringLiteral("Developer")), Qt::LeftButton);
    settle();
    clickCard(QStringLiteral("Around others"));
    const OnboardingProgress saved = controller().onboardingStore().load();
    EXPECT_EQ(saved.profile.role, OnboardingRoleCategory::developer);
    EXPECT_EQ(saved.profile.workEnvironment, OnboardingWorkEnvironment::aroundOthers);
    EXPECT_EQ(saved.profile.typingContexts, std::vector<OnboardingTypingContext>{OnboardingTypingContext::messaging});
    QTest::mouseClick(button(&view, QStringLiteral("Developer")), Qt::LeftButton);
    settle();
    EXPECT_FALSE(state().onboarding().profile.role.has_value());
}

TEST_F(OnboardingViewTest, PermissionAndSetupStagesShowTheState)
{
    OnboardingView view(controller());
    view.navigateTo(OnboardingView::RailSection::permissions);
    state().setPermissions({false, MicrophoneAuthorizationState::denied, false});
    settle();
    EXPECT_EQ(view.microphoneTaskStateText(), QStringLiteral("NEEDS ATTENTION"));
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Allow Access")));
    state().setPermissions({true, MicrophoneAuthorizationState::unknown, false});
    settle();
    EXPECT_EQ(view.microphoneTaskStateText(), QStringLiteral("VERIFIED"));
    EXPECT_FALSE(button(&view, QStringLiteral("Verified"))->isEnabled());
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Continue")));

    // Granting accessibility while screen 3 is shown does not advance; on 4 it does.
    state().setPermissions({true, MicrophoneAuthorizationState::authorized, true});
    settle();
    EXPECT_EQ(view.screenIndex(), 3);
    state().setPermissions({true, MicrophoneAuthorizationState::authorized, false});
    view.goToNextScreen();
    settle();
    // The desktop has one switch for assistive technologies, not one per
    // application: the words and the picture show that switch.
    const QStringList accessibilityTexts = texts(&view);
    EXPECT_TRUE(accessibilityTexts.contains(QStringLiteral("Assistive Technologies")));
    for (const QString &text : accessibilityTexts) {
        EXPECT_FALSE(text.contains(QStringLiteral("Allow Quillane"))
                     || text.contains(QStringLiteral("Quillane is enabled")))
            << text.toStdString();
    }
    state().setPermissions({true, MicrophoneAuthorizationState::authorized, true});
    settle();
    EXPECT_EQ(view.screenIndex(), 5);

    // Nothing done yet: the bar starts empty.
    EXPECT_EQ(view.setupProgressValue(), 0.0);
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("setupPercent"))->text(), QStringLiteral("0%"));
    EXPECT_EQ(view.setupPrimaryStatus(), QStringLiteral("Install whisper-cli, then download your selected model."));
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Whisper waiting")));
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Basic pending")));
    // Nothing ships or installs whisper-cli: the screen says where setup looks for the user's own.
    EXPECT_TRUE(view.setupFooterMessage().contains(QStringLiteral("~/.local/bin")));
    for (const QString &text : texts(&view)) {
        EXPECT_FALSE(text.contains(QStringLiteral("bundled")) || text.contains(QStringLiteral("already include")))
            << text.toStdString();
    }
    changeOnboarding([](OnboardingState &o) {
        o.isEnvironmentBootstrapInProgress = true;
        o.environmentProgress = 0;
    });
    settle();
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("setupPercent"))->text(), QStringLiteral("5%"));
    // No control of the card, rail included, can be used while setup runs.
    for (const QAbstractButton *control :
         view.findChild<QWidget *>(QStringLiteral("onboardingCard"))->findChildren<QAbstractButton *>()) {
        EXPECT_FALSE(control->isEnabled()) << ui::focuswalk::describe(control).toStdString();
    }
    // The bootstrap ending with everything ready moves on to the practice.
    state().setIsWhisperCLIReady(true);
    state().setIsModelReady(true);
    changeOnboarding([](OnboardingState &o) { o.isEnvironmentBootstrapInProgress = false; });
    settle();
    EXPECT_EQ(view.screenIndex(), 6);
}

// The setup stage names folders in its footer and, with a grammar model but
// no llama.cpp, in the grammar card: at any width their lines break between
// words, never inside a path ("/usr/" above "local/bin").
TEST_F(OnboardingViewTest, TheSetupStageKeepsEveryPathOnOneLine)
{
    OnboardingView view(controller());
    state().setPermissions({true, MicrophoneAuthorizationState::authorized, true});
    showAt(view, 5);
    state().setIsWhisperCLIReady(false);
    state().setIsGrammarModelReady(true);
    state().setGrammarEngineMissingReason(GrammarModelSuggestionService::missingEngineMessage());
    settle();
    auto *banner = view.findChild<ui::onboarding::InfoBanner *>();
    ASSERT_TRUE(banner && banner->isVisible());
    EXPECT_EQ(banner->message(), view.setupFooterMessage());
    ASSERT_TRUE(banner->message().contains(QStringLiteral("/usr/local/bin")));
    EXPECT_EQ(banner->textLabel()->accessibleName(), banner->message());
    auto *engineMissing = view.findChild<QLabel *>(QStringLiteral("grammarEngineMissing"));
    ASSERT_NE(engineMissing, nullptr);
    EXPECT_EQ(engineMissing->accessibleName(), GrammarModelSuggestionService::missingEngineMessage());

    // The paths a line ends inside of at `width`, a "|" where it ends.
    const auto brokenPaths = [](const QLabel &label, int width) {
        const QString shown = label.text();
        QTextLayout layout(shown, label.font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        QStringList broken;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            const qsizetype start = line.textStart();
            if (start == 0 || shown.at(start - 1).isSpace()) {
                continue;
            }
            qsizetype first = start;
            while (first > 0 && !shown.at(first - 1).isSpace()) {
                --first;
            }
            qsizetype end = start;
            while (end < shown.size() && !shown.at(end).isSpace()) {
                ++end;
            }
            if (shown.mid(first, end - first).contains(QLatin1Char('/'))) {
                broken << shown.mid(first, start - first) + QLatin1Char('|') + shown.mid(start, end - start);
            }
        }
        layout.endLayout();
        return broken.join(QStringLiteral(", ")).toStdString();
    };
    for (QLabel *label : {banner->textLabel(), engineMissing}) {
        SCOPED_TRACE(label->objectName().toStdString());
        // The window's own width first (as on a 1366 x 768 screen), then any narrower.
        const int own = label->contentsRect().width();
        EXPECT_EQ(brokenPaths(*label, own), "");
        for (int width = 120; width < own; ++width) {
            const std::string broken = brokenPaths(*label, width);
            ASSERT_EQ(broken, "") << width << " px";
        }
    }
    ui::test::savePicture(*banner, QStringLiteral("onboarding"), QStringLiteral("setup-footer-paths-light"));
    ui::test::savePicture(*engineMissing->parentWidget(), QStringLiteral("onboarding"),
                          QStringLiteral("setup-grammar-engine-paths-light"));
}

TEST_F(OnboardingViewTest, PracticeStageFollowsItsTwoFlags)
{
    OnboardingView view(controller());
    view.navigateTo(OnboardingView::RailSection::ready);
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Start Practice")));
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Skip Practice")));
    EXPECT_TRUE(
        texts(&view).contains(QStringLiteral("Quillane should turn this short dictation into clean, readable text.")));
    changeOnboarding([](OnboardingState &o) {
        o.isTestRecordingInProgress = true;
        o.profile.typingContexts = {OnboardingTypingContext::notes, OnboardingTypingContext::coding};
    });
    settle();
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Stop Practice")));
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("expectedOutput"))->text(),
              QStringLiteral("1. Review onboarding flow\n2. Verify permissions\n3. Ship Home improvements"));
    changeOnboarding([](OnboardingState &o) {
        o.isTestRecordingInProgress = false;
        o.hasCompletedGuidedPractice = true;
    });
    settle();
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Finish Onboarding")));
    EXPECT_NE(view.findChild<QWidget *>(QStringLiteral("practiceVerified")), nullptr);

    // Pressing the practice button with nothing ready reports the gate's refusal.
    changeOnboarding([](OnboardingState &o) { o.hasCompletedGuidedPractice = false; });
    settle();
    QTest::mouseClick(button(&view, QStringLiteral("Start Practice")), Qt::LeftButton);
    settle();
    EXPECT_EQ(state().onboarding().failedStep, OnboardingStep::testRecording);
    EXPECT_TRUE(state().onboarding().errorMessage.has_value());
}

// The practice dictation is typed into the practice field: the field must
// outlive the redraws that every state change causes, keep its words and the
// keyboard focus, and start each practice empty.
TEST_F(OnboardingViewTest, PracticeFieldKeepsItsWordsAndFocusAcrossRedraws)
{
    OnboardingView view(controller());
    view.resize(1100, 760);
    view.navigateTo(OnboardingView::RailSection::ready);
    view.show();
    view.activateWindow();
    QApplication::setActiveWindow(&view);
    ASSERT_EQ(QApplication::activeWindow(), &view);
    settle();
    QPointer<QPlainTextEdit> field = view.practiceField();
    ASSERT_TRUE(field && field->isVisibleTo(&view));
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Practice field"));
    EXPECT_TRUE(field->toPlainText().isEmpty());

    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("typed before"));
    changeOnboarding([](OnboardingState &o) { o.statusMessage = QStringLiteral("Something changed"); });
    settle();
    ASSERT_EQ(field, view.practiceField());
    EXPECT_EQ(field->toPlainText(), QStringLiteral("typed before"));
    EXPECT_TRUE(field->hasFocus());

    // Leaving the stage and coming back keeps the field and its words.
    view.goToPreviousScreen();
    settle();
    EXPECT_FALSE(field.isNull());
    EXPECT_FALSE(field->isVisibleTo(&view));
    view.goToNextScreen();
    settle();
    ASSERT_FALSE(field.isNull());
    EXPECT_TRUE(field->isVisibleTo(&view));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("typed before"));

    // The keyboard reaches the practice button, just before the field.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), button(&view, QStringLiteral("Start Practice")));

    // A practice that starts empties the field and gives it the focus, wherever
    // the focus was (the button that started it, for one).
    button(&view, QStringLiteral("Skip Practice"))->setFocus();
    changeOnboarding([](OnboardingState &o) {
        o.statusMessage.reset();
        o.isTestRecordingInProgress = true;
    });
    settle();
    EXPECT_TRUE(field->toPlainText().isEmpty());
    EXPECT_TRUE(field->hasFocus());

    // The desktop types the transcript into the focused field; then the
    // controller reports the insertion and the banner confirms the practice.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hello, this is a dictation test"));
    controller().onboardingCoordinator().handleTranscriptInserted();
    settle();
    EXPECT_EQ(field->toPlainText(), QStringLiteral("hello, this is a dictation test"));
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Guided practice successful.")));
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Finish Onboarding")));
    const QString folder = qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR") + QStringLiteral("/onboarding");
    QDir().mkpath(folder);
    view.grab().save(folder + QStringLiteral("/practice-field-filled-light.png"));

    // A practice that ends without text leaves the field empty and says so.
    changeOnboarding([](OnboardingState &o) { o.isTestRecordingInProgress = true; });
    settle();
    controller().onboardingCoordinator().handleDictationStateChanged(DictationState::idle());
    settle();
    EXPECT_TRUE(field->toPlainText().isEmpty());
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Test recording did not complete. Try again.")));
}

// "Prepare Quillane" sits below the progress it starts, and the stage cannot
// be scrolled while setup runs: the start brings the progress into view,
// while other redraws keep the reader's place.
TEST_F(OnboardingViewTest, SetupThatStartsScrollsItsProgressIntoView)
{
    OnboardingView view(controller());
    view.resize(1100, 760);
    view.navigateTo(OnboardingView::RailSection::setup);
    view.show();
    settle();
    QScrollBar *bar = view.findChild<QScrollArea *>(QStringLiteral("stageScroll"))->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the setup stage fits; nothing to scroll";

    bar->setValue(bar->maximum());
    changeOnboarding([](OnboardingState &o) { o.statusMessage = QStringLiteral("Something changed"); });
    settle();
    EXPECT_EQ(bar->value(), bar->maximum());

    changeOnboarding([](OnboardingState &o) {
        o.isEnvironmentBootstrapInProgress = true;
        o.environmentProgress = 0.5;
    });
    settle();
    bar = view.findChild<QScrollArea *>(QStringLiteral("stageScroll"))->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);
}

// At the window's own size, light and dark, every stage opens with its main
// action in view; what still overflows is reached by a bar and the keyboard.
TEST_F(OnboardingViewTest, MainActionOfEveryStageIsInViewAndTheRestScrolls)
{
    struct Case {
        int screen;
        QStringList mainActions;
    };
    const Case cases[] = {
        {0, {QStringLiteral("Let's get started")}},
        {1, {QStringLiteral("Continue")}},
        {2, {QStringLiteral("Continue")}},
        {3, {QStringLiteral("Request Access"), QStringLiteral("Allow Access")}},
        {4, {QStringLiteral("Open Accessibility Settings"), QStringLiteral("Continue")}},
        {5, {QStringLiteral("Prepare Quillane")}},
        {6, {QStringLiteral("Start Practice"), QStringLiteral("Skip Practice")}},
    };
    state().setPermissions({false, MicrophoneAuthorizationState::denied, false});
    for (const bool dark : {false, true}) {
        ui::QuillaneTheme::instance().setTheme(dark ? AppTheme::dark : AppTheme::light);
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "screen " << c.screen << (dark ? " dark" : " light"));
            OnboardingView view(controller());
            view.resize(1100, 760);
            while (view.screenIndex() < c.screen) {
                view.goToNextScreen();
            }
            view.show();
            settle();
            for (const QString &name : c.mainActions) {
                QPushButton *action = button(&view, name);
                ASSERT_NE(action, nullptr) << name.toStdString();
                EXPECT_TRUE(isWhollyInView(&view, action)) << name.toStdString();
            }
        }
    }

    // The setup stage is taller than its region: a bar shows, and the keyboard
    // alone reaches its end (its last card), from inside the stage and from the rail.
    OnboardingView view(controller());
    view.resize(1100, 760);
    view.navigateTo(OnboardingView::RailSection::setup);
    view.show();
    settle();
    auto *scroll = view.findChild<QScrollArea *>(QStringLiteral("stageScroll"));
    QScrollBar *bar = scroll->verticalScrollBar();
    const QList<QWidget *> cards = scroll->widget()->findChildren<QWidget *>(QStringLiteral("onboardingGlassCard"));
    ASSERT_FALSE(cards.isEmpty());
    QWidget *last = cards.last();
    ASSERT_FALSE(isWhollyInView(&view, last)) << "the stage fits; nothing to reach";
    EXPECT_TRUE(bar->isVisible());
    QPushButton *inStage = scroll->widget()->findChildren<QPushButton *>().first();
    for (int press = 0; press < 10 && bar->value() < bar->maximum(); ++press) {
        QTest::keyClick(inStage, Qt::Key_PageDown);
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(isWhollyInView(&view, last));
    QPushButton *rail = view.findChildren<QPushButton *>(QStringLiteral("railItem")).first();
    for (int press = 0; press < 10 && bar->value() > 0; ++press) {
        QTest::keyClick(rail, Qt::Key_PageUp);
    }
    EXPECT_EQ(bar->value(), 0);
}

// Every text of every stage reads at 4.5 : 1 on the window's picture in both
// schemes: the labels on the orange buttons, the rail's captions and the
// checklist's heading included.
TEST_F(OnboardingViewTest, EveryTextReadsInBothSchemes)
{
    state().setPermissions({false, MicrophoneAuthorizationState::denied, false});
    for (const bool dark : {false, true}) {
        ui::QuillaneTheme::instance().setTheme(dark ? AppTheme::dark : AppTheme::light);
        for (int screen = 0; screen < OnboardingView::totalScreens; ++screen) {
            OnboardingView view(controller());
            showAt(view, screen);
            EXPECT_EQ(
                ui::pictures::unreadableTexts(&view, view.findChild<QScrollArea *>(QStringLiteral("stageScroll"))), "")
                << "screen " << screen << (dark ? " dark" : " light");
            ui::test::savePicture(view, QStringLiteral("onboarding"),
                                  QStringLiteral("contrast-screen-%1-%2").arg(screen).arg(dark ? "dark" : "light"));
        }
    }
}

// The Accessibility step's pictured switch, off, reads as a switch (its
// track at 3 : 1 on the panel, its knob at 3 : 1 on the track) and the step
// counter reads at 4.5 : 1, light and dark.
TEST_F(OnboardingViewTest, ThePicturedSwitchAndTheStepCounterRead)
{
    state().setPermissions({false, MicrophoneAuthorizationState::denied, false});
    for (const bool dark : {false, true}) {
        ui::QuillaneTheme::instance().setTheme(dark ? AppTheme::dark : AppTheme::light);
        OnboardingView view(controller());
        showAt(view, 4);
        auto *track = view.findChild<QWidget *>(QStringLiteral("mockSwitch"));
        ASSERT_NE(track, nullptr);
        ASSERT_FALSE(track->property("on").toBool());
        view.findChild<QScrollArea *>(QStringLiteral("stageScroll"))->ensureWidgetVisible(track, 0, 24);
        QApplication::processEvents();
        const QImage whole = view.grab().toImage();
        const auto at = [&](QPoint point) { return whole.pixelColor(track->mapTo(&view, point)); };
        const QColor panel = at({-6, track->height() / 2});
        const QColor groove = at({track->width() * 3 / 4, track->height() / 2});
        const QColor knob = at({15, track->height() / 2});
        EXPECT_GE(ui::contrastRatio(groove, panel), 3.0) << (dark ? "dark" : "light");
        EXPECT_GE(ui::contrastRatio(knob, groove), 3.0) << (dark ? "dark" : "light");
        auto *counter = view.findChild<QLabel *>(QStringLiteral("stepCounter"));
        ASSERT_NE(counter, nullptr);
        EXPECT_EQ(counter->text(), QStringLiteral("\u2022 STEP 5/7"));
        EXPECT_GE(ui::pictures::inkContrast(ui::pictures::pictureOf(counter)), 4.5) << (dark ? "dark" : "light");
        ui::test::savePicture(view, QStringLiteral("onboarding"),
                              QStringLiteral("accessibility-switch-off-%1").arg(dark ? "dark" : "light"));
    }
}

// A screen reader finds on no stage an object announced as a window of its
// own (the choice cards, the chips, their groups), a nameless filler or a
// hidden twin of a control.
TEST_F(OnboardingViewTest, ScreenReadersHearWhatEveryStageShows)
{
    for (int screen = 0; screen < OnboardingView::totalScreens; ++screen) {
        OnboardingView view(controller());
        showAt(view, screen);
        EXPECT_EQ(ui::accessibility::treeFaults(&view).join(QStringLiteral("; ")).toStdString(), "")
            << "screen " << screen;
    }
}

// At the window's own size, light and dark, every step of the practice shows
// its title, its practice button, the practice field and the status banner
// together, without scrolling; every other stage shows its main action with
// a message. A message that appears never scrolls the stage.
TEST_F(OnboardingViewTest, EveryStepShowsItsTitleActionFieldAndStatusTogether)
{
    struct Case {
        QString picture;
        int screen;
        std::function<void()> arrange;
        QStringList inView; // button titles, label texts, or "field"
    };
    const QString longError = QStringLiteral(
        "Model checksum mismatch. Expected 60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe, "
        "got 0000. Quillane removed the damaged file; prepare the model again to retry.");
    const QString title = QStringLiteral("Try guided practice");
    const QString field = QStringLiteral("field");
    const auto status = [this](const QString &text, bool recording, bool done) {
        return [this, text, recording, done] {
            changeOnboarding([&](OnboardingState &o) {
                o.statusMessage = text;
                o.isTestRecordingInProgress = recording;
                o.hasCompletedGuidedPractice = done;
            });
        };
    };
    const Case cases[] = {
        {QStringLiteral("practice-step-arrived"),
         6,
         status(QStringLiteral("Speech engine and selected model are ready."), false, false),
         {title, QStringLiteral("Start Practice"), field, QStringLiteral("Skip Practice")}},
        {QStringLiteral("practice-step-recording"),
         6,
         status(QStringLiteral("Recording test audio..."), true, false),
         {title, QStringLiteral("Stop Practice"), field}},
        {QStringLiteral("practice-step-done"),
         6,
         status(QStringLiteral("Guided practice successful."), false, true),
         {title, QStringLiteral("Start Practice"), field, QStringLiteral("Finish Onboarding")}},
        {QStringLiteral("practice-step-failed"),
         6,
         [&] { changeOnboarding([&](OnboardingState &o) { o.errorMessage = longError; }); },
         {title, QStringLiteral("Start Practice"), field}},
        {QStringLiteral("welcome-message"),
         0,
         [&] { changeOnboarding([&](OnboardingState &o) { o.errorMessage = longError; }); },
         {QStringLiteral("Let's get started")}},
        {QStringLiteral("microphone-message"),
         3,
         [&] { changeOnboarding([&](OnboardingState &o) { o.errorMessage = longError; }); },
         {QStringLiteral("Request Access"), QStringLiteral("Allow Access")}},
        {QStringLiteral("accessibility-message"),
         4,
         [&] { changeOnboarding([&](OnboardingState &o) { o.errorMessage = longError; }); },
         {QStringLiteral("Open Accessibility Settings"), QStringLiteral("Continue")}},
        {QStringLiteral("setup-message"),
         5,
         [&] { changeOnboarding([&](OnboardingState &o) { o.errorMessage = longError; }); },
         {QStringLiteral("Verify local setup"), QStringLiteral("Prepare Quillane")}},
    };
    const QString folder = qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR") + QStringLiteral("/onboarding");
    QDir().mkpath(folder);
    for (const bool dark : {false, true}) {
        ui::QuillaneTheme::instance().setTheme(dark ? AppTheme::dark : AppTheme::light);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.picture.toStdString() + (dark ? " dark" : " light"));
            state().setPermissions({false, MicrophoneAuthorizationState::notDetermined, false});
            changeOnboarding([](OnboardingState &o) { o = OnboardingState{}; });
            OnboardingView view(controller());
            view.resize(1100, 760);
            while (view.screenIndex() < c.screen) {
                view.goToNextScreen();
            }
            view.show();
            settle();
            c.arrange();
            settle();
            auto *banner = view.findChild<ui::onboarding::InfoBanner *>(QStringLiteral("infoBanner"));
            ASSERT_TRUE(banner && banner->isVisible());
            EXPECT_TRUE(isWhollyInView(&view, banner));
            for (const QString &name : c.inView) {
                QWidget *widget = name == field ? static_cast<QWidget *>(view.practiceField()) : button(&view, name);
                for (QLabel *label : view.findChildren<QLabel *>()) {
                    if (!widget && label->text() == name) {
                        widget = label;
                    }
                }
                ASSERT_NE(widget, nullptr) << name.toStdString();
                EXPECT_TRUE(isWhollyInView(&view, widget)) << name.toStdString();
            }
            EXPECT_EQ(view.findChild<QScrollArea *>(QStringLiteral("stageScroll"))->verticalScrollBar()->value(), 0);
            view.grab().save(folder + QLatin1Char('/') + c.picture
                             + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
        }
    }
}

// Every text and button of every stage gets the height it asks for: a column
// that reckons a narrower child's wrapped height at its own width squeezes the
// cards above it and cuts their lines (the accessibility task card did). So
// at the window's own width and at the width an 800 pixel screen leaves it,
// where more lines wrap, and with setup's longest line, a download's: there
// the narrow window cut setup's status line and its rows through.
TEST_F(OnboardingViewTest, NoStageSqueezesItsTextsOrButtons)
{
    state().setPermissions({false, MicrophoneAuthorizationState::denied, false});
    const auto expectNothingSqueezed = [](OnboardingView &view) {
        QWidget *content = view.findChild<QScrollArea *>(QStringLiteral("stageScroll"))->widget();
        for (QLabel *label : content->findChildren<QLabel *>()) {
            if (!label->isVisibleTo(content) || label->text().isEmpty()) {
                continue;
            }
            const int wanted = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            EXPECT_GE(label->height(), wanted) << label->text().toStdString();
        }
        for (QPushButton *pushButton : content->findChildren<QPushButton *>()) {
            if (pushButton->isVisibleTo(content)) {
                EXPECT_GE(pushButton->height(), pushButton->minimumSizeHint().height())
                    << pushButton->text().toStdString();
            }
        }
    };
    const auto showSized = [](OnboardingView &view, int screen, int width) {
        showAt(view, screen);
        view.resize(width, 760);
        settle();
    };
    for (const int width : {1100, 800}) {
        for (const bool dark : {false, true}) {
            ui::QuillaneTheme::instance().setTheme(dark ? AppTheme::dark : AppTheme::light);
            for (int screen = 0; screen < OnboardingView::totalScreens; ++screen) {
                SCOPED_TRACE(testing::Message() << "screen " << screen << (dark ? " dark " : " light ") << width);
                OnboardingView view(controller());
                showSized(view, screen, width);
                expectNothingSqueezed(view);
            }
        }
    }
    ui::QuillaneTheme::instance().setTheme(AppTheme::light);

    changeOnboarding([](OnboardingState &o) {
        o.selectedModelPreset = OnboardingModelPreset::largeV3;
        o.isEnvironmentBootstrapInProgress = true;
        o.environmentProgress = 0.9;
        o.statusMessage = QStringLiteral("Downloading Best model... 966.7 kB of 1.0 MB");
    });
    for (const int width : {1100, 800}) {
        SCOPED_TRACE(testing::Message() << "setup downloading " << width);
        OnboardingView view(controller());
        showSized(view, 5, width);
        expectNothingSqueezed(view);
        if (width == 800) {
            ui::test::savePicture(view, QStringLiteral("onboarding"), QStringLiteral("setup-downloading-narrow"));
        }
    }
}

// A grammar-model download reports its progress many times a second, from
// this window or the settings. Clicked the way a person clicks (press, hold,
// release) while reports arrive, every button still acts; the progress changes
// in place, and the focus and the scroll position stay where they were.
TEST_F(OnboardingViewTest, ClicksLandWhileADownloadReportsProgress)
{
    OnboardingView view(controller());
    view.resize(1100, 760);
    view.show();
    view.activateWindow();
    QApplication::setActiveWindow(&view);
    ASSERT_EQ(QApplication::activeWindow(), &view);
    state().setIsPreparingGrammarModel(true);
    double fraction = 0;
    const auto report = [&] {
        fraction = std::min(1.0, fraction + 0.01);
        state().setGrammarModelDownloadFraction(fraction);
        state().setGrammarModelDownloadStatusText(
            QStringLiteral("Downloading grammar model... %1%").arg(std::lround(fraction * 100)));
        settle();
    };
    const auto personClick = [&](QPushButton *target) {
        ASSERT_NE(target, nullptr);
        const QPointer<QPushButton> pressed(target);
        QTest::mousePress(target, Qt::LeftButton, {}, target->rect().center());
        for (int tick = 0; tick < 5; ++tick) {
            report();
            QTest::qWait(10);
        }
        ASSERT_TRUE(pressed) << "the pressed button was built again before the release";
        QTest::mouseRelease(target, Qt::LeftButton, {}, target->rect().center());
        settle();
    };
    const auto railItem = [&](OnboardingView::RailSection section) -> QPushButton * {
        for (QPushButton *item : view.findChildren<QPushButton *>(QStringLiteral("railItem"))) {
            if (item->property("section").toInt() == static_cast<int>(section)) {
                return item;
            }
        }
        return nullptr;
    };

    personClick(button(&view, QStringLiteral("Let's get started")));
    EXPECT_EQ(view.screenIndex(), 1);
    personClick(button(&view, QStringLiteral("Continue")));
    EXPECT_EQ(view.screenIndex(), 2);
    personClick(button(&view, QStringLiteral("Back")));
    EXPECT_EQ(view.screenIndex(), 1);
    personClick(railItem(OnboardingView::RailSection::setup));
    ASSERT_EQ(view.screenIndex(), 5);

    // On the setup stage the download's own bar and line follow in place.
    const int builds = view.stageBuilds();
    auto *status = view.findChild<QLabel *>(QStringLiteral("grammarStatus"));
    ASSERT_NE(status, nullptr);
    QScrollBar *bar = view.findChild<QScrollArea *>(QStringLiteral("stageScroll"))->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    QPushButton *back = button(&view, QStringLiteral("Back"));
    back->setFocus();
    report();
    report();
    EXPECT_EQ(view.stageBuilds(), builds);
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("grammarStatus")), status);
    EXPECT_EQ(status->text(), QStringLiteral("Downloading grammar model... %1%").arg(std::lround(fraction * 100)));
    EXPECT_EQ(view.findChild<QProgressBar *>(QStringLiteral("grammarProgress"))->value(),
              static_cast<int>(std::lround(fraction * 1000)));
    EXPECT_TRUE(back->hasFocus());
    EXPECT_EQ(bar->value(), scrolled);

    // A change of structure (the preset chosen) builds the stage again and
    // keeps the focus on the control of the same name and the place.
    QPushButton *improved = button(&view, QStringLiteral("Improved"));
    improved->setFocus();
    personClick(improved);
    EXPECT_EQ(state().onboarding().selectedModelPreset, OnboardingModelPreset::medium);
    EXPECT_GT(view.stageBuilds(), builds);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(qobject_cast<QPushButton *>(QApplication::focusWidget())->text(), QStringLiteral("Improved"));
    EXPECT_EQ(bar->value(), scrolled);

    personClick(button(&view, QStringLiteral("Back")));
    EXPECT_EQ(view.screenIndex(), 4);
    personClick(railItem(OnboardingView::RailSection::ready));
    EXPECT_EQ(view.screenIndex(), 6);
    personClick(button(&view, QStringLiteral("Back")));
    EXPECT_EQ(view.screenIndex(), 5);
}

// Each failure's banner shows where it is seen when it appears, whatever the
// stage's scroll position, with all its lines (the pictures are named for it).
TEST_F(OnboardingViewTest, FailureBannersAppearInViewAndWhole)
{
    struct Case {
        QString picture;
        int screen;
        std::function<void()> fail;
        QString text;
    };
    // The real recovery text: two sentences on its first line, more on its second.
    const QString denied = controller().recordingFlowCoordinator().microphonePermissionRecoveryMessage(
        MicrophoneAuthorizationState::denied);
    const QString checksum =
        QStringLiteral("Model checksum mismatch. Expected "
                       "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe, got 0000.");
    const QString noDevice = controller().recordingFlowCoordinator().microphonePermissionRecoveryMessage(
        MicrophoneAuthorizationState::unknown);
    const Case cases[] = {
        {QStringLiteral("microphone-no-device"), 3,
         [&] {
             state().setPermissions({false, MicrophoneAuthorizationState::unknown, false});
             changeOnboarding([&](OnboardingState &o) { o.errorMessage = noDevice; });
         },
         noDevice},
        {QStringLiteral("microphone-denied"), 3,
         [&] {
             state().setPermissions({false, MicrophoneAuthorizationState::denied, false});
             changeOnboarding([&](OnboardingState &o) { o.errorMessage = denied; });
         },
         denied},
        {QStringLiteral("accessibility-waiting"), 4,
         [&] {
             state().setPermissions({true, MicrophoneAuthorizationState::authorized, false});
             changeOnboarding([](OnboardingState &o) { o.statusMessage = OnboardingCoordinator::accessibilityHint; });
         },
         OnboardingCoordinator::accessibilityHint},
        {QStringLiteral("setup-failed"), 5,
         [&] {
             changeOnboarding([](OnboardingState &o) {
                 o.isEnvironmentBootstrapInProgress = true;
                 o.environmentProgress = 0.4;
             });
             settle();
             changeOnboarding([&](OnboardingState &o) {
                 o.isEnvironmentBootstrapInProgress = false;
                 o.errorMessage = checksum;
             });
         },
         checksum},
        {QStringLiteral("practice-failed"), 6,
         [&] { controller().onboardingCoordinator().toggleOnboardingTestRecording(); }, QString()},
    };
    const QString folder = qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR") + QStringLiteral("/onboarding");
    QDir().mkpath(folder);
    for (const bool dark : {false, true}) {
        ui::QuillaneTheme::instance().setTheme(dark ? AppTheme::dark : AppTheme::light);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.picture.toStdString() + (dark ? " dark" : " light"));
            changeOnboarding([](OnboardingState &o) {
                o.errorMessage.reset();
                o.statusMessage.reset();
            });
            state().setPermissions({false, MicrophoneAuthorizationState::notDetermined, false});
            OnboardingView view(controller());
            view.resize(1100, 760);
            while (view.screenIndex() < c.screen) {
                view.goToNextScreen();
            }
            view.show();
            settle();
            view.findChild<QScrollArea *>(QStringLiteral("stageScroll"))->verticalScrollBar()->setValue(0);
            c.fail();
            settle();
            auto *banner = view.findChild<ui::onboarding::InfoBanner *>(QStringLiteral("infoBanner"));
            ASSERT_NE(banner, nullptr);
            ASSERT_TRUE(banner->isVisible());
            const QString expected = c.text.isEmpty() ? state().onboarding().errorMessage.value_or(QString()) : c.text;
            ASSERT_FALSE(expected.isEmpty());
            EXPECT_EQ(banner->message(), expected);
            EXPECT_TRUE(isWhollyInView(&view, banner));
            // Whole: every word of it, as high as all its lines, and no markup quotes.
            QLabel *label = banner->textLabel();
            EXPECT_EQ(label->text(), expected);
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            EXPECT_FALSE(label->text().contains(QLatin1Char('`'))) << label->text().toStdString();
            view.grab().save(folder + QLatin1Char('/') + c.picture
                             + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
        }
    }
}

// A failed grammar-model download, from here or the settings, is said in the
// setup stage beside the button that retries it, until the next try.
TEST_F(OnboardingViewTest, FailedGrammarDownloadIsShownInTheSetupStage)
{
    OnboardingView view(controller());
    view.resize(1100, 760);
    view.navigateTo(OnboardingView::RailSection::setup);
    view.show();
    state().setIsPreparingGrammarModel(true);
    settle();
    // What the coordinator reports when the download fails.
    state().setIsPreparingGrammarModel(false);
    state().setLastError(QStringLiteral("The grammar model download failed (HTTP 404)."));
    state().setState(DictationState::error(QStringLiteral("The grammar model download failed (HTTP 404).")));
    settle();
    auto *error = view.findChild<QLabel *>(QStringLiteral("grammarError"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), QStringLiteral("The grammar model download failed (HTTP 404)."));
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("The grammar model could not be installed.")));
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Download Grammar Model")));
    const QString folder = qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR") + QStringLiteral("/onboarding");
    QDir().mkpath(folder);
    view.grab().save(folder + QStringLiteral("/setup-grammar-failed-light.png"));

    // The next try clears it; a success leaves none.
    state().setIsPreparingGrammarModel(true);
    settle();
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("grammarError")), nullptr);
    // llama.cpp's program where setup looks for engines built by hand: the model is then usable.
    writeFile(EnvironmentBootstrapService::installDirectory() + QStringLiteral("/llama-completion"),
              readFile(fixturePath(QStringLiteral("llama-cli"))), true);
    ASSERT_TRUE(waitUntil([&] { return state().grammarEngineMissingReason().isEmpty(); }));
    state().setIsGrammarModelReady(true);
    state().setIsPreparingGrammarModel(false);
    settle();
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("grammarError")), nullptr);
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Installed")));
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Grammar suggestions are enabled.")));
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("grammarEngineMissing")), nullptr);

    // Without it the card says what is missing instead of "Installed".
    QFile::remove(EnvironmentBootstrapService::installDirectory() + QStringLiteral("/llama-completion"));
    if (!GrammarModelSuggestionService::findGrammarEngine().executablePath) {
        ASSERT_TRUE(waitUntil([&] { return !state().grammarEngineMissingReason().isEmpty(); }));
        // The model stands for one in place (the refresh found no file of it).
        state().setIsGrammarModelReady(true);
        settle();
        EXPECT_FALSE(texts(&view).contains(QStringLiteral("Installed")));
        EXPECT_FALSE(texts(&view).contains(QStringLiteral("Grammar suggestions are enabled.")));
        auto *missing = view.findChild<QLabel *>(QStringLiteral("grammarEngineMissing"));
        ASSERT_NE(missing, nullptr);
        EXPECT_EQ(missing->accessibleName(), GrammarModelSuggestionService::missingEngineMessage());
        // The grammar card itself: the stage scrolls it below the fold.
        missing->parentWidget()->grab().save(folder + QStringLiteral("/setup-grammar-engine-missing-light.png"));
    }
}

// The window has one size, and follows the theme while open and when reopened.
TEST_F(OnboardingViewTest, WindowHasAFixedSizeAndFollowsTheTheme)
{
    WindowPresenter presenter(state(), [this] { return new OnboardingView(controller()); });
    presenter.presentOnboardingWindowOnRequest();
    ASSERT_TRUE(waitUntil([&] { return presenter.onboardingWindow() && presenter.onboardingWindow()->isVisible(); }));
    QWidget *window = presenter.onboardingWindow();
    // Fitted to the screen (see WindowFitsTheWorkAreaWithItsTitleBarOnIt), never resized by the user.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    auto *view = window->findChild<OnboardingView *>();
    ASSERT_NE(view, nullptr);
    const auto titleColor = [&] {
        return view->findChild<QScrollArea *>(QStringLiteral("stageScroll"))
            ->widget()
            ->findChildren<QLabel *>()
            .at(1)
            ->styleSheet();
    };
    EXPECT_FALSE(view->isDark());
    const QString light = titleColor();
    QPushButton *started = button(view, QStringLiteral("Let's get started"));
    ui::QuillaneTheme::instance().setTheme(AppTheme::dark);
    settle();
    EXPECT_TRUE(view->isDark());
    EXPECT_NE(titleColor(), light);
    EXPECT_EQ(window->palette().color(QPalette::Window), ui::QuillaneUI::canvas().resolve(ui::ColorScheme::dark));
    EXPECT_NE(button(view, QStringLiteral("Let's get started")), started);
    window->grab().save(qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR")
                        + QStringLiteral("/onboarding/theme-changed-while-open-dark.png"));

    window->close();
    ASSERT_TRUE(waitUntil([&] { return !presenter.isOnboardingWindowClosing(); }));
    ui::QuillaneTheme::instance().setTheme(AppTheme::light);
    presenter.presentOnboardingWindowOnRequest();
    ASSERT_TRUE(waitUntil([&] { return presenter.onboardingWindow() && presenter.onboardingWindow()->isVisible(); }));
    EXPECT_EQ(presenter.onboardingWindow()->findChild<OnboardingView *>(), view);
    EXPECT_FALSE(view->isDark());
    EXPECT_EQ(titleColor(), light);
}

TEST_F(OnboardingViewTest, PresenterShowsOneWindowAndTellsUserCloseFromDismissal)
{
    WindowPresenter presenter(state(), [this] { return new OnboardingView(controller()); });
    changeOnboarding([](OnboardingState &o) { o.shouldAutoPresentWindow = true; });
    presenter.presentOnboardingWindowIfNeeded(false);
    ASSERT_TRUE(waitUntil([&] { return presenter.onboardingWindow() != nullptr; }));
    QWidget *window = presenter.onboardingWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Onboarding"));
    EXPECT_FALSE(state().onboarding().shouldAutoPresentWindow);
    EXPECT_TRUE(presenter.shouldPresentOnboardingFromMenuBar());

    // The user closes it: the tray offers onboarding again, even once completed.
    window->close();
    EXPECT_TRUE(presenter.isOnboardingWindowClosing());
    EXPECT_TRUE(state().onboarding().shouldAutoPresentWindow);
    // A request while closing is retried until the close has finished.
    presenter.presentOnboardingWindowOnRequest();
    ASSERT_TRUE(waitUntil([&] { return presenter.onboardingWindow() && presenter.onboardingWindow()->isVisible(); }));
    EXPECT_EQ(QApplication::topLevelWidgets().count(presenter.onboardingWindow()), 1);

    changeOnboarding([](OnboardingState &o) { o.isCompleted = true; });
    presenter.onboardingWindow()->close();
    ASSERT_TRUE(waitUntil([&] { return !presenter.isOnboardingWindowClosing(); }));
    EXPECT_TRUE(presenter.reopenOnboardingFromMenuBar());
    EXPECT_TRUE(presenter.shouldPresentOnboardingFromMenuBar());

    // A dismissal hides it without offering it again.
    presenter.presentOnboardingWindowOnRequest();
    ASSERT_TRUE(waitUntil([&] { return presenter.onboardingWindow() && presenter.onboardingWindow()->isVisible(); }));
    presenter.dismissOnboardingWindow();
    presenter.dismissOnboardingWindow();
    ASSERT_TRUE(waitUntil([&] { return !presenter.isOnboardingWindowClosing(); }));
    EXPECT_EQ(presenter.onboardingWindow(), nullptr);
    EXPECT_FALSE(presenter.reopenOnboardingFromMenuBar());
    EXPECT_FALSE(state().onboarding().shouldAutoPresentWindow);
    EXPECT_FALSE(presenter.shouldPresentOnboardingFromMenuBar());
}

// Closed by the user (Alt+F4 asks the window to close), the window takes a
// running practice with it: the recording is dropped unheard, nothing is
// typed, and no failure is left for the practice screen.
TEST_F(OnboardingViewTest, ClosingTheWindowEndsARunningPractice)
{
    const std::unique_ptr<WindowPresenting> presenting = ui::onboarding::windowPresenterFactory()(controller());
    auto *presenter = dynamic_cast<WindowPresenter *>(presenting.get());
    ASSERT_NE(presenter, nullptr);
    makeReady();
    presenter->presentOnboardingWindowOnRequest();
    ASSERT_TRUE(waitUntil([&] { return presenter->onboardingWindow() && presenter->onboardingWindow()->isVisible(); }));
    QWidget *window = presenter->onboardingWindow();
    auto *view = window->findChild<OnboardingView *>();
    ASSERT_NE(view, nullptr);
    view->navigateTo(OnboardingView::RailSection::ready);
    settle();
    QTest::mouseClick(button(view, QStringLiteral("Start Practice")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state().state().kind() == DictationState::Case::recording; }));
    ASSERT_TRUE(state().onboarding().isTestRecordingInProgress);

    window->close();
    ASSERT_TRUE(waitUntil([&] { return state().state().kind() == DictationState::Case::idle; }));
    spin(100);
    EXPECT_EQ(state().state(), DictationState::idle());
    EXPECT_FALSE(state().onboarding().isTestRecordingInProgress);
    EXPECT_FALSE(state().onboarding().errorMessage.has_value());
    EXPECT_FALSE(state().onboarding().failedStep.has_value());
    EXPECT_FALSE(state().onboarding().statusMessage.has_value());
    EXPECT_TRUE(state().lastTranscript().isEmpty());

    // Back on screen, the practice offers a fresh start.
    presenter->presentOnboardingWindowOnRequest();
    ASSERT_TRUE(waitUntil([&] { return presenter->onboardingWindow() && presenter->onboardingWindow()->isVisible(); }));
    view->navigateTo(OnboardingView::RailSection::ready);
    settle();
    EXPECT_NE(button(view, QStringLiteral("Start Practice")), nullptr);
    EXPECT_EQ(state().onboarding().testRecordingStepStatus, OnboardingStepStatus::pending);
}

// The window fits the screen's work area (the screen without its panels):
// its full size where there is room, else as much as the area holds, whole
// frame included, and its title bar is never above the area, wherever the
// panel is and whatever the window manager's title bar.
TEST_F(OnboardingViewTest, WindowFitsTheWorkAreaWithItsTitleBarOnIt)
{
    const QMargins openbox(1, 23, 1, 1);
    const QMargins xfwm4(1, 29, 1, 1);
    struct Case {
        const char *screen;
        QRect workArea;
        QMargins frame;
        QRect client;
    };
    const Case cases[] = {
        {"1280x800 without panel", QRect(0, 0, 1280, 800), openbox, QRect(90, 31, 1100, 760)},
        {"1366x768 with a 44 px panel below", QRect(0, 0, 1366, 724), openbox, QRect(133, 23, 1100, 700)},
        {"1366x768 with a 44 px panel above", QRect(0, 44, 1366, 724), openbox, QRect(133, 67, 1100, 700)},
        {"1366x768 with a 44 px panel below, xfwm4", QRect(0, 0, 1366, 724), xfwm4, QRect(133, 29, 1100, 694)},
        {"1280x720 with a 27 px panel below, xfwm4", QRect(0, 0, 1280, 693), xfwm4, QRect(90, 29, 1100, 663)},
        {"1920x1080 with a panel at the left", QRect(48, 0, 1872, 1080), openbox, QRect(434, 171, 1100, 760)},
        {"1000x600", QRect(0, 0, 1000, 600), openbox, QRect(1, 23, 998, 576)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screen);
        const QRect client = WindowPresenter::fittedGeometry(c.workArea, c.frame);
        EXPECT_EQ(client, c.client);
        const QRect framed = client.marginsAdded(c.frame);
        EXPECT_GE(framed.top(), c.workArea.top()) << "the title bar is above the work area";
        EXPECT_TRUE(c.workArea.contains(framed));
    }

    // The window made on this screen has the fitted size, fixed, and its
    // content keeps the whole card in view.
    WindowPresenter presenter(state(), [this] { return new OnboardingView(controller()); });
    presenter.presentOnboardingWindowOnRequest();
    ASSERT_TRUE(waitUntil([&] { return presenter.onboardingWindow() && presenter.onboardingWindow()->isVisible(); }));
    QWidget *window = presenter.onboardingWindow();
    const QSize fitted = WindowPresenter::fittedGeometry(QGuiApplication::primaryScreen()->availableGeometry(),
                                                         WindowPresenter::assumedFrame)
                             .size();
    EXPECT_EQ(window->minimumSize(), fitted);
    EXPECT_EQ(window->maximumSize(), fitted);
    window->setFixedSize(1100, 700);
    settle();
    QWidget *card = window->findChild<QWidget *>(QStringLiteral("onboardingCard"));
    EXPECT_TRUE(window->rect().contains(QRect(card->mapTo(window, QPoint(0, 0)), card->size())));
    ui::test::savePicture(*window, QStringLiteral("onboarding"), QStringLiteral("window-1100x700-light"));
    const QRect placed(card->mapTo(window, QPoint(0, 0)), card->size());
    EXPECT_LE(std::abs(placed.left() - (window->width() - 1 - placed.right())), 1) << "the card is not centred";
    window->setFixedSize(1020, 700);
    settle();
    EXPECT_TRUE(window->rect().contains(QRect(card->mapTo(window, QPoint(0, 0)), card->size())));
    ui::test::savePicture(*window, QStringLiteral("onboarding"), QStringLiteral("window-1020x700-light"));

    // Fitted to 1280 x 720 with a panel and xfwm4's title bar: the card and
    // the stage's main action are still whole in view, the stage scrolls.
    window->setFixedSize(1100, 663);
    auto *view = window->findChild<OnboardingView *>();
    view->navigateTo(OnboardingView::RailSection::setup);
    settle();
    EXPECT_TRUE(window->rect().contains(QRect(card->mapTo(window, QPoint(0, 0)), card->size())));
    QPushButton *prepare = button(view, QStringLiteral("Prepare Quillane"));
    ASSERT_NE(prepare, nullptr);
    EXPECT_TRUE(isWhollyInView(view, prepare));
    EXPECT_TRUE(view->findChild<QScrollArea *>(QStringLiteral("stageScroll"))->verticalScrollBar()->isVisible());
    for (QWidget *rail : view->findChildren<QWidget *>(QStringLiteral("railItem"))) {
        EXPECT_TRUE(isWhollyInView(view, rail)) << qobject_cast<QPushButton *>(rail)->text().toStdString();
    }
    ui::test::savePicture(*window, QStringLiteral("onboarding"), QStringLiteral("window-1100x663-light"));
}

// whisper-cli and the model were put in place by hand after a setup had
// failed, and "Prepare Quillane" finds both; its fresh download of the model
// fails at once (offline: nothing listens at the mirror). The practice step
// it moves on to shows no download, also a while later, and the setup bar of
// a machine with nothing in place started empty.
TEST_F(OnboardingViewTest, APrepareWhoseDownloadFailedLeavesNoDownloadShowing)
{
    ScopedEnv mirrorEnv("QUILLANE_MODEL_MIRROR_URL", closedMirror());
    OnboardingView view(controller());
    showAt(view, 5);
    ASSERT_EQ(view.screenIndex(), 5);
    if (!state().isCurrentSpeechEngineReady()) {
        EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("setupPercent"))->text(), QStringLiteral("0%"));
    }

    harness.placeSpeechModel();
    controller().updateSettings([](AppSettings &s) { s.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli")); });
    controller().refreshEnvironmentSnapshot();
    settle();
    QPushButton *prepare = button(&view, QStringLiteral("Prepare Quillane"));
    ASSERT_NE(prepare, nullptr);
    QTest::mouseClick(prepare, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view.screenIndex() == 6; }, 20000));
    QTest::qWait(500);
    settle();
    EXPECT_FALSE(state().onboarding().isEnvironmentBootstrapInProgress);
    auto *banner = view.findChild<ui::onboarding::InfoBanner *>(QStringLiteral("infoBanner"));
    ASSERT_NE(banner, nullptr);
    if (banner->isVisible()) {
        EXPECT_FALSE(banner->message().contains(QStringLiteral("Downloading"))) << banner->message().toStdString();
    }
    for (const QString &text : texts(&view)) {
        EXPECT_FALSE(text.contains(QStringLiteral("Downloading"))) << text.toStdString();
    }
    savePictures(view, QStringLiteral("practice-after-failed-download"));
}

// Setup moves on by itself only once the model chosen on it is ready. Basic
// is in place, Best is chosen, and "Prepare Quillane" fails before it gets
// to Best (the whisper-cli it finds does not run): Basic still counts as
// ready, yet the window stays on setup, where Best is still pending. Before,
// it moved on to the practice as if Best had been set up. The step's status
// counts Basic and forgets the failure, yet setup's banner goes on saying why
// Best is still pending, until Basic is chosen again: Basic is ready.
TEST_F(OnboardingViewTest, SetupThatEndsWithoutTheChosenModelStaysOnSetup)
{
    *machineReady = true;
    // There and executable, as a build that misses one of its libraries.
    writeFile(EnvironmentBootstrapService::installDirectory() + QStringLiteral("/whisper-cli"), "#!/bin/sh\nexit 127\n",
              true);
    writeFile(modelPath(), "model");
    controller().refreshEnvironmentSnapshot();
    ASSERT_TRUE(state().isCurrentSpeechEngineReady());
    ASSERT_TRUE(state().isModelReady());
    const QString basicModel = state().settings().modelDownloadURL;
    OnboardingView view(controller());
    showAt(view, 5);
    QPushButton *best = nullptr;
    for (QPushButton *chip : view.findChildren<QPushButton *>(QStringLiteral("onboardingChip"))) {
        best = chip->property("preset").toString() == QStringLiteral("largeV3") ? chip : best;
    }
    ASSERT_NE(best, nullptr);
    QTest::mouseClick(best, Qt::LeftButton);
    settle();
    QString failure;
    QObject::connect(&state(), &AppState::onboardingChanged, &view,
                     [&] { failure = state().onboarding().errorMessage.value_or(failure); });
    QPushButton *prepare = button(&view, QStringLiteral("Prepare Quillane"));
    ASSERT_NE(prepare, nullptr);
    QTest::mouseClick(prepare, Qt::LeftButton);
    ASSERT_TRUE(state().onboarding().isEnvironmentBootstrapInProgress);
    ASSERT_TRUE(waitUntil([&] { return !state().onboarding().isEnvironmentBootstrapInProgress; }, 20000));
    QTest::qWait(200);
    settle();
    EXPECT_EQ(view.screenIndex(), 5);
    EXPECT_EQ(state().settings().modelDownloadURL, basicModel);
    EXPECT_TRUE(state().isModelReady());
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Best pending"))) << texts(&view).join(u'|').toStdString();
    ASSERT_FALSE(failure.isEmpty()) << "setup never said it failed";
    auto *banner = view.findChild<ui::onboarding::InfoBanner *>(QStringLiteral("infoBanner"));
    ASSERT_TRUE(banner && banner->isVisible());
    EXPECT_EQ(banner->message(), failure);
    EXPECT_TRUE(isWhollyInView(&view, banner));
    savePictures(view, QStringLiteral("setup-ended-without-the-chosen-model"));

    QPushButton *basic = nullptr;
    for (QPushButton *chip : view.findChildren<QPushButton *>(QStringLiteral("onboardingChip"))) {
        basic = chip->property("preset").toString() == QStringLiteral("base") ? chip : basic;
    }
    ASSERT_NE(basic, nullptr);
    QTest::mouseClick(basic, Qt::LeftButton);
    settle();
    banner = view.findChild<ui::onboarding::InfoBanner *>(QStringLiteral("infoBanner"));
    ASSERT_TRUE(banner && banner->isVisible());
    EXPECT_EQ(banner->message(), view.setupFooterMessage());
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Basic ready"))) << texts(&view).join(u'|').toStdString();
}

// "Prepare Quillane" found no whisper-cli and said so; whisper-cli is then
// put where setup looks for it, with the window open and no refresh asked
// for. The row says "Whisper ready" and the banner no longer says it is
// missing.
TEST_F(OnboardingViewTest, TheMissingEngineBannerGoesWhenWhisperCliArrives)
{
    if (WhisperCppTranscriber::resolveExecutablePath(QString())) {
        GTEST_SKIP() << "whisper-cli is installed on this machine";
    }
    OnboardingView view(controller());
    showAt(view, 5);
    QPushButton *prepare = button(&view, QStringLiteral("Prepare Quillane"));
    ASSERT_NE(prepare, nullptr);
    QTest::mouseClick(prepare, Qt::LeftButton);
    // Looked up anew: a change of scheme builds the window's frame again.
    const auto shownBanner = [&] {
        auto *banner = view.findChild<ui::onboarding::InfoBanner *>(QStringLiteral("infoBanner"));
        return banner && banner->isVisible() ? banner->message() : QString();
    };
    const QString missing = EnvironmentBootstrapService::missingWhisperEngineMessage();
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            return shownBanner() == missing;
        },
        20000))
        << shownBanner().toStdString();
    savePictures(view, QStringLiteral("setup-whisper-cli-missing"));

    writeFile(EnvironmentBootstrapService::installDirectory() + QStringLiteral("/whisper-cli"),
              readFile(fixturePath(QStringLiteral("whisper-cli"))), true);
    ASSERT_TRUE(waitUntil(
        [&] {
            settle();
            return texts(&view).contains(QStringLiteral("Whisper ready"));
        },
        20000))
        << texts(&view).join(u'|').toStdString();
    EXPECT_NE(shownBanner(), missing) << "the banner still says whisper-cli is missing";
    EXPECT_FALSE(state().onboarding().errorMessage.has_value());
    savePictures(view, QStringLiteral("setup-whisper-cli-arrived"));
}

// What the screens say on a first run matches what is there: a screen's
// help goes with it, the microphone screen lets setup go on without a
// device, the chosen model is ready only once it is the one set up, and a
// refusal for the missing model goes when the model arrives.
TEST_F(OnboardingViewTest, FirstRunScreensSayWhatIsThere)
{
    OnboardingView view(controller());
    view.resize(1100, 760);
    view.show();
    view.goToNextScreen();
    view.goToNextScreen();
    QTest::mouseClick(view.findChild<QPushButton *>(QStringLiteral("helpButton")), Qt::LeftButton);
    settle();
    const QString workStyleHelp =
        QStringLiteral("Set your work environment and defaults for language and hands-free usage.");
    auto *banner = view.findChild<ui::onboarding::InfoBanner *>(QStringLiteral("infoBanner"));
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->message(), workStyleHelp);
    QTest::mouseClick(button(&view, QStringLiteral("Continue")), Qt::LeftButton);
    settle();
    EXPECT_EQ(view.screenIndex(), 3);
    EXPECT_FALSE(state().onboarding().statusMessage.has_value());
    EXPECT_FALSE(banner->isVisible()) << banner->message().toStdString();

    // No input device: the microphone screen asks for one and still lets setup go on.
    state().setPermissions({false, MicrophoneAuthorizationState::unknown, false});
    settle();
    EXPECT_NE(button(&view, QStringLiteral("Allow Access")), nullptr);
    ASSERT_NE(button(&view, QStringLiteral("Continue")), nullptr);
    savePictures(view, QStringLiteral("microphone-missing"));
    QTest::mouseClick(button(&view, QStringLiteral("Continue")), Qt::LeftButton);
    settle();
    EXPECT_EQ(view.screenIndex(), 4);

    // Basic is set up and ready; "Improved" is only chosen until setup fetches it.
    makeReady();
    view.navigateTo(OnboardingView::RailSection::setup);
    settle();
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Basic ready")));
    QPushButton *improved = nullptr;
    for (QPushButton *chip : view.findChildren<QPushButton *>(QStringLiteral("onboardingChip"))) {
        if (chip->text() == QStringLiteral("Improved")) {
            improved = chip;
        }
    }
    ASSERT_NE(improved, nullptr);
    QTest::mouseClick(improved, Qt::LeftButton);
    settle();
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Improved pending")));
    EXPECT_FALSE(texts(&view).contains(QStringLiteral("Improved ready")));
    savePictures(view, QStringLiteral("setup-improved-chosen"));
    // Setup has fetched it and set it up.
    const QString medium = downloadURL(OnboardingModelPreset::medium);
    {
        QDir().mkpath(harness.modelsFolder());
        QFile file(QDir(harness.modelsFolder()).filePath(QUrl(medium).fileName()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("model");
    }
    // The new model warms the engine up, which ends with a refresh of its own.
    const int warmups = controller().completedWarmups();
    controller().updateSettings([&](AppSettings &s) { s.modelDownloadURL = medium; });
    ASSERT_TRUE(waitUntil([&] { return controller().completedWarmups() > warmups; }, 20000));
    spin(200);
    controller().refreshEnvironmentSnapshot();
    makeReady();
    settle();
    EXPECT_TRUE(texts(&view).contains(QStringLiteral("Improved ready")));

    // The practice refused for the missing model; the model then arrives.
    const QByteArray model = readFile(modelPath());
    ASSERT_TRUE(QFile::remove(modelPath()));
    ASSERT_TRUE(waitUntil([&] { return !state().isModelReady(); }, 10000));
    view.navigateTo(OnboardingView::RailSection::ready);
    settle();
    QTest::mouseClick(button(&view, QStringLiteral("Start Practice")), Qt::LeftButton);
    settle();
    banner = view.findChild<ui::onboarding::InfoBanner *>(QStringLiteral("infoBanner"));
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->message(), QStringLiteral("Voice model is not ready. Download it before recording."));
    savePictures(view, QStringLiteral("practice-model-missing"));
    writeFile(modelPath(), model);
    ASSERT_TRUE(waitUntil([&] { return state().isModelReady(); }, 10000));
    settle();
    banner = view.findChild<ui::onboarding::InfoBanner *>(QStringLiteral("infoBanner"));
    EXPECT_FALSE(banner->isVisible()) << banner->message().toStdString();
    EXPECT_FALSE(state().lastError().has_value());
    EXPECT_NE(state().state().kind(), DictationState::Case::error);
    savePictures(view, QStringLiteral("practice-model-arrived"));
}

// Once stopped, the practice says that its words are being transcribed
// until they arrive.
TEST_F(OnboardingViewTest, StoppedPracticeSaysItIsTranscribing)
{
    const std::unique_ptr<WindowPresenting> presenting = ui::onboarding::windowPresenterFactory()(controller());
    auto *presenter = dynamic_cast<WindowPresenter *>(presenting.get());
    ASSERT_NE(presenter, nullptr);
    harness.placeSpeechModel();
    controller().updateSettings([](AppSettings &s) { s.whisperCLIPath = fixturePath(QStringLiteral("whisper-cli")); });
    ASSERT_TRUE(waitUntil([&] { return !controller().isWarmupRunning(); }, 20000));
    // The engine takes a while over the practice.
    ScopedEnv delay("FAKE_WHISPER_DELAY", "2");
    ScopedEnv words("FAKE_WHISPER_TEXT", "hello there");
    makeReady();
    presenter->presentOnboardingWindowOnRequest();
    ASSERT_TRUE(waitUntil([&] { return presenter->onboardingWindow() && presenter->onboardingWindow()->isVisible(); }));
    auto *view = presenter->onboardingWindow()->findChild<OnboardingView *>();
    view->navigateTo(OnboardingView::RailSection::ready);
    settle();
    QTest::mouseClick(button(view, QStringLiteral("Start Practice")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return button(view, QStringLiteral("Stop Practice")) != nullptr; }));
    QTest::mouseClick(button(view, QStringLiteral("Stop Practice")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return button(view, QStringLiteral("Transcribing...")) != nullptr; }, 10000))
        << texts(view).join(u'|').toStdString();
    EXPECT_FALSE(button(view, QStringLiteral("Transcribing..."))->isEnabled());
    auto *banner = view->findChild<ui::onboarding::InfoBanner *>(QStringLiteral("infoBanner"));
    EXPECT_EQ(banner->message(), QStringLiteral("Transcribing test audio..."));
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("guidedPracticeSummary"))->text(),
              QStringLiteral("Transcribing your practice. The words appear in the field in a moment."));
    settle();
    ui::test::savePicture(*view, QStringLiteral("onboarding"), QStringLiteral("practice-transcribing-light"));
    ASSERT_TRUE(waitUntil([&] { return !state().onboarding().isTestRecordingInProgress; }, 20000));
    settle();
    EXPECT_EQ(state().onboarding().statusMessage, QStringLiteral("Guided practice successful."));
    EXPECT_NE(button(view, QStringLiteral("Finish Onboarding")), nullptr);
}

// "Skip Practice" completes onboarding and closes the window; opened again,
// the window's practice still records.
TEST_F(OnboardingViewTest, PracticeRunsInAWindowReopenedAfterOnboardingCompleted)
{
    // The controller's own presenter, which onboarding's skip dismisses.
    harness.controller.reset();
    build([](AppControllerServices &services) {
        services.windowPresenterFactory = ui::onboarding::windowPresenterFactory();
    });
    auto *presenter = dynamic_cast<WindowPresenter *>(controller().windowPresenter());
    ASSERT_NE(presenter, nullptr);
    makeReady();
    presenter->presentOnboardingWindowOnRequest();
    ASSERT_TRUE(waitUntil([&] { return presenter->onboardingWindow() && presenter->onboardingWindow()->isVisible(); }));
    QWidget *window = presenter->onboardingWindow();
    auto *view = window->findChild<OnboardingView *>();
    view->navigateTo(OnboardingView::RailSection::ready);
    settle();
    QTest::mouseClick(button(view, QStringLiteral("Skip Practice")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible() && !presenter->isOnboardingWindowClosing(); }));
    ASSERT_TRUE(state().onboarding().isCompleted);

    presenter->presentOnboardingWindowOnRequest();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    view->navigateTo(OnboardingView::RailSection::ready);
    settle();
    QTest::mouseClick(button(view, QStringLiteral("Start Practice")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state().state().kind() == DictationState::Case::recording; }))
        << "the practice of a reopened window did not record";
    EXPECT_TRUE(state().onboarding().isTestRecordingInProgress);
    EXPECT_FALSE(state().onboarding().errorMessage.has_value());
    window->close();
    ASSERT_TRUE(waitUntil([&] { return state().state().kind() == DictationState::Case::idle; }));
}

namespace {

double relativeLuminance(QColor color)
{
    const auto channel = [](double value) {
        value /= 255.0;
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.red()) + 0.7152 * channel(color.green()) + 0.0722 * channel(color.blue());
}

double contrast(QColor a, QColor b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// A tooltip of the window reads well in both schemes: its text against its
// own background, measured on its picture.
TEST_F(OnboardingViewTest, TooltipsAreReadable)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ui::QuillaneTheme::instance().setTheme(dark ? AppTheme::dark : AppTheme::light);
        OnboardingView view(controller());
        view.resize(1100, 760);
        view.goToNextScreen();
        view.show();
        settle();
        auto *help = view.findChild<QPushButton *>(QStringLiteral("helpButton"));
        QToolTip::showText(help->mapToGlobal(help->rect().center()), help->toolTip(), help);
        settle();
        QWidget *tip = nullptr;
        for (QWidget *candidate : QApplication::topLevelWidgets()) {
            if (candidate->inherits("QTipLabel") && candidate->isVisible()) {
                tip = candidate;
            }
        }
        ASSERT_NE(tip, nullptr);
        const QImage picture = tip->grab().toImage();
        ui::test::savePicture(*tip, QStringLiteral("onboarding"),
                              QStringLiteral("tooltip-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
        const QColor background = picture.pixelColor(picture.width() - 4, picture.height() / 2);
        double best = 1;
        for (int y = 2; y < picture.height() - 2; ++y) {
            for (int x = 2; x < picture.width() - 2; ++x) {
                best = std::max(best, contrast(picture.pixelColor(x, y), background));
            }
        }
        EXPECT_GE(best, 4.5) << "background " << background.name().toStdString();
        QToolTip::hideText();
        settle();
    }
}

TEST_F(OnboardingViewTest, PicturesOfEveryStageAndState)
{
    picture(QStringLiteral("welcome"), 0);
    picture(QStringLiteral("typing-contexts"), 1, [this] {
        changeOnboarding([](OnboardingState &o) { o.profile.typingContexts = {OnboardingTypingContext::email}; });
    });
    picture(QStringLiteral("work-style"), 2, [this] {
        changeOnboarding([](OnboardingState &o) { o.profile.role = OnboardingRoleCategory::developer; });
    });
    picture(QStringLiteral("setup-idle"), 5,
            [this] { changeOnboarding([](OnboardingState &o) { o.statusMessage.reset(); }); });
    picture(QStringLiteral("setup-downloading"), 5, [this] {
        changeOnboarding([](OnboardingState &o) {
            o.isEnvironmentBootstrapInProgress = true;
            o.environmentProgress = 0.65;
            o.statusMessage = QStringLiteral("Downloading Basic model... 1.5 MB of 3 MB");
        });
        state().setIsPreparingGrammarModel(true);
        state().setGrammarModelDownloadFraction(0.4);
        state().setGrammarModelDownloadStatusText(QStringLiteral("Downloading grammar model... 40%"));
    });
    picture(QStringLiteral("setup-ready"), 5, [this] {
        changeOnboarding([](OnboardingState &o) {
            o.isEnvironmentBootstrapInProgress = false;
            o.statusMessage.reset();
        });
        state().setIsPreparingGrammarModel(false);
        makeReady();
        state().setIsGrammarModelReady(true);
    });
    picture(QStringLiteral("practice-idle"), 6);
    picture(QStringLiteral("practice-recording"), 6, [this] {
        changeOnboarding([](OnboardingState &o) {
            o.isTestRecordingInProgress = true;
            o.statusMessage = QStringLiteral("Recording test audio...");
        });
    });
    picture(QStringLiteral("practice-done"), 6, [this] {
        changeOnboarding([](OnboardingState &o) {
            o.errorMessage.reset();
            o.hasCompletedGuidedPractice = true;
            o.statusMessage = QStringLiteral("Guided practice successful.");
        });
    });
    EXPECT_TRUE(QFile::exists(qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR")
                              + QStringLiteral("/onboarding/practice-done-dark.png")));
}

// Return presses the focused button as Space does: a card of the
// questionnaire, then the stage's Continue. The cards are named by their
// titles, which are labels inside them.
TEST_F(OnboardingViewTest, ReturnPressesTheFocusedButton)
{
    OnboardingView view(controller());
    view.resize(1100, 760);
    view.show();
    QApplication::setActiveWindow(&view);
    ASSERT_EQ(QApplication::activeWindow(), &view);
    view.goToNextScreen();
    settle();
    const QList<QPushButton *> cards = view.findChildren<QPushButton *>(QStringLiteral("selectableCard"));
    ASSERT_FALSE(cards.isEmpty());
    QPushButton *card = cards.constFirst();
    EXPECT_FALSE(card->accessibleName().isEmpty());
    EXPECT_TRUE(texts(card).contains(card->accessibleName())) << card->accessibleName().toStdString();
    ASSERT_TRUE(state().onboarding().profile.typingContexts.empty());
    card->setFocus(Qt::TabFocusReason);
    // Only the press: the stage is drawn anew under it.
    QTest::keyPress(card, Qt::Key_Return);
    settle();
    EXPECT_EQ(state().onboarding().profile.typingContexts.size(), 1u);

    QPushButton *next = button(&view, QStringLiteral("Continue"));
    ASSERT_NE(next, nullptr);
    next->setFocus(Qt::TabFocusReason);
    QTest::keyPress(next, Qt::Key_Enter, Qt::KeypadModifier);
    settle();
    EXPECT_EQ(view.screenIndex(), 2);
}

// Continue by the keyboard leaves the focus on the new stage's first control
// (not nowhere, which sent the next Tab back to the rail), and every kind of
// control shows the ring when focused: rail item, card, chip, the filled and
// the plain button, in both schemes.
TEST_F(OnboardingViewTest, ANewStageFocusesItsFirstControlAndEveryFocusShowsTheRing)
{
    for (const bool dark : {false, true}) {
        ui::QuillaneTheme::instance().setTheme(dark ? AppTheme::dark : AppTheme::light);
        const std::string scheme = dark ? "dark" : "light";
        OnboardingView view(controller());
        showAt(view, 1);
        QApplication::setActiveWindow(&view);
        ASSERT_EQ(QApplication::activeWindow(), &view);
        QPushButton *next = button(&view, QStringLiteral("Continue"));
        ASSERT_NE(next, nullptr);
        next->setFocus(Qt::TabFocusReason);
        QTest::keyPress(next, Qt::Key_Return);
        settle();
        ASSERT_EQ(view.screenIndex(), 2);
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << scheme;
        // The first control is the set of environments, at its chosen one.
        ASSERT_EQ(state().onboarding().profile.workEnvironment, OnboardingWorkEnvironment::mixed);
        EXPECT_EQ(focused->accessibleName(), QStringLiteral("Mixed spaces")) << scheme;
        ui::test::savePicture(view, QStringLiteral("onboarding"),
                              QStringLiteral("focus-ring-new-stage-") + QString::fromStdString(scheme));

        for (const char *name : {"railItem", "selectableCard", "onboardingChip", "primaryButton", "secondaryButton"}) {
            QWidget *control = view.findChild<QWidget *>(QString::fromLatin1(name));
            ASSERT_NE(control, nullptr) << name;
            EXPECT_GE(ui::pictures::focusRingPixels(control), control->width() + control->height())
                << name << " " << scheme;
        }
        view.findChild<QWidget *>(QStringLiteral("railItem"))->setFocus(Qt::TabFocusReason);
        settle();
        ui::test::savePicture(view, QStringLiteral("onboarding"),
                              QStringLiteral("focus-ring-rail-") + QString::fromStdString(scheme));
    }
}

} // namespace
} // namespace quillane::test

namespace quillane::test {
namespace {

// Onboarding by the keyboard alone on a machine where the microphone is
// already allowed, in both schemes: after every key one control has the
// focus, in sight (not under the banner or the footer) and ringed. Space on
// a choice keeps the focus on it, a stage reached by Continue or Back starts
// at its first control, and once "Prepare Quillane" has run the keyboard
// has a place again. A chosen card's ring stands apart from its outline.
TEST_F(OnboardingViewTest, TheKeyboardFocusIsAlwaysSeenFromWelcomeToPractice)
{
    makeReady();
    for (const bool dark : {false, true}) {
        ui::QuillaneTheme::instance().setTheme(dark ? AppTheme::dark : AppTheme::light);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        OnboardingView view(controller());
        showAt(view, 0);
        QApplication::setActiveWindow(&view);
        ASSERT_EQ(QApplication::activeWindow(), &view);
        ui::focuswalk::Walk walk(&view, QStringLiteral("onboarding"), QStringLiteral("focus-walk-") + scheme);
        walk.note(walk.check(QStringLiteral("welcome")));
        walk.note(walk.press(Qt::Key_Return, QStringLiteral("lets-get-started")));
        EXPECT_EQ(view.screenIndex(), 1);
        walk.note(walk.press(Qt::Key_Space, QStringLiteral("first-card-chosen")));
        walk.note(walk.tabTo(QStringLiteral("Continue")));
        walk.note(walk.press(Qt::Key_Return, QStringLiteral("to-work-style")));
        ASSERT_EQ(view.screenIndex(), 2);
        // The cards are one set of choices: Tab reaches it once, the arrows go along it.
        const QStringList environments{QStringLiteral("Mostly private"), QStringLiteral("Mixed spaces"),
                                       QStringLiteral("Around others")};
        for (int step = 0; step < 30 && !environments.contains(ui::focuswalk::focusedName()); ++step) {
            walk.note(walk.press(Qt::Key_Tab, QStringLiteral("to-the-environments")));
        }
        for (const QString &choice : {QStringLiteral("Mixed spaces"), QStringLiteral("Around others")}) {
            const Qt::Key arrow = environments.indexOf(choice) > environments.indexOf(ui::focuswalk::focusedName())
                ? Qt::Key_Right
                : Qt::Key_Left;
            for (int step = 0; step < 3 && ui::focuswalk::focusedName() != choice; ++step) {
                walk.note(walk.press(arrow, QStringLiteral("along-to-") + choice));
            }
            walk.note(walk.press(Qt::Key_Space, QStringLiteral("chose-") + choice));
            QWidget *focused = QApplication::focusWidget();
            EXPECT_TRUE(focused && focused->accessibleName() == choice)
                << scheme.toStdString() << ": the focus went from " << choice.toStdString() << " to "
                << ui::focuswalk::describe(focused).toStdString();
        }
        EXPECT_EQ(state().onboarding().profile.workEnvironment, OnboardingWorkEnvironment::aroundOthers);
        // The chosen card, focused: its ring is no copy of its outline.
        walk.note(walk.check(QStringLiteral("chosen-card-focused")));
        // Come back to the stage: it starts at the set's chosen card, which
        // a Space keeps, not at the set's first.
        walk.note(walk.tabTo(QStringLiteral("Back")));
        walk.note(walk.press(Qt::Key_Return, QStringLiteral("back-to-typing-contexts")));
        walk.note(walk.tabTo(QStringLiteral("Continue")));
        walk.note(walk.press(Qt::Key_Return, QStringLiteral("again-to-work-style")));
        ASSERT_EQ(view.screenIndex(), 2);
        EXPECT_EQ(ui::focuswalk::focusedName(), QStringLiteral("Around others"));
        walk.note(walk.tabTo(QStringLiteral("Continue")));
        walk.note(walk.press(Qt::Key_Return, QStringLiteral("to-microphone")));
        ASSERT_EQ(view.screenIndex(), 3);
        // Nothing to do on the stage: the keyboard is on Continue, never on
        // Back, which the next Space would take.
        EXPECT_EQ(ui::focuswalk::describe(QApplication::focusWidget()).section(u'"', 1, 1), "Continue")
            << ui::focuswalk::describe(QApplication::focusWidget()).toStdString();
        walk.note(walk.press(Qt::Key_Return, QStringLiteral("to-accessibility")));
        ASSERT_EQ(view.screenIndex(), 4);
        walk.note(walk.tabTo(QStringLiteral("Back")));
        walk.note(walk.press(Qt::Key_Return, QStringLiteral("back-to-microphone")));
        ASSERT_EQ(view.screenIndex(), 3);
        walk.note(walk.tabTo(QStringLiteral("Continue")));
        walk.note(walk.press(Qt::Key_Return, QStringLiteral("to-accessibility-again")));
        walk.note(walk.tabTo(QStringLiteral("Continue")));
        walk.note(walk.press(Qt::Key_Return, QStringLiteral("to-setup")));
        ASSERT_EQ(view.screenIndex(), 5);
        walk.note(walk.tabTo(QStringLiteral("Prepare Quillane")));
        // While setup runs no control can be used: the keyboard rests on its
        // progress, which no key moves it from or acts on, and is on the
        // practice's first control once setup has moved on to it.
        std::unique_ptr<LocalHttpServer> mirror = heldMirror();
        ScopedEnv mirrorEnv("QUILLANE_MODEL_MIRROR_URL", addressOf(*mirror));
        walk.note(walk.press(Qt::Key_Return, QStringLiteral("preparing")));
        ASSERT_TRUE(state().onboarding().isEnvironmentBootstrapInProgress);
        ASSERT_TRUE(mirror->waitForRequests(1, 60000)) << "setup never asked for the model";
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Space, Qt::Key_PageDown, Qt::Key_End}) {
            walk.note(walk.press(key, QStringLiteral("preparing-after-key")));
            EXPECT_EQ(ui::focuswalk::describe(QApplication::focusWidget()),
                      QStringLiteral("QProgressBar \"Setup progress\" (setupProgress)"))
                << scheme.toStdString() << " after key " << key;
        }
        EXPECT_TRUE(state().onboarding().isEnvironmentBootstrapInProgress);
        mirror.reset();
        ASSERT_TRUE(waitUntil([&] { return !state().onboarding().isEnvironmentBootstrapInProgress; }, 60000));
        ASSERT_TRUE(waitUntil([&] { return view.screenIndex() == 6; }, 60000));
        walk.note(walk.check(QStringLiteral("after-prepare")));
        EXPECT_TRUE(ui::focuswalk::describe(QApplication::focusWidget()).contains(QStringLiteral("Start Practice")))
            << scheme.toStdString() << ": " << ui::focuswalk::describe(QApplication::focusWidget()).toStdString();
        EXPECT_EQ(walk.faults(), "") << scheme.toStdString();
    }
}

// Setup that ends without a model leaves the user on its stage: the keyboard,
// which rested on the progress while setup ran (read by a screen reader as a
// progress bar with its value and what setup is doing), is back on "Prepare
// Quillane" for another try.
TEST_F(OnboardingViewTest, WhileSetupRunsTheFocusRestsOnItsProgressAndThenReturnsToPrepare)
{
    makeReady();
    ASSERT_TRUE(QFile::remove(modelPath()));
    controller().refreshEnvironmentSnapshot();
    ASSERT_FALSE(state().isModelReady());
    std::unique_ptr<LocalHttpServer> mirror = heldMirror();
    ScopedEnv mirrorEnv("QUILLANE_MODEL_MIRROR_URL", addressOf(*mirror));
    OnboardingView view(controller());
    showAt(view, 5);
    QApplication::setActiveWindow(&view);
    QPushButton *prepare = button(&view, QStringLiteral("Prepare Quillane"));
    ASSERT_NE(prepare, nullptr);
    prepare->setFocus(Qt::TabFocusReason);
    QTest::keyClick(prepare, Qt::Key_Return);
    settle();
    ASSERT_TRUE(state().onboarding().isEnvironmentBootstrapInProgress);
    ASSERT_TRUE(mirror->waitForRequests(1, 60000)) << "setup never asked for the model";
    ASSERT_TRUE(waitUntil([&] { return view.setupPrimaryStatus().startsWith(QStringLiteral("Downloading")); }, 60000));
    settle();

    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "nothing has the focus while setup runs";
    EXPECT_EQ(focused->objectName(), QStringLiteral("setupProgress"));
    EXPECT_EQ(ui::focuswalk::focusFault(&view), "");
    QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(focused);
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(reading->role(), QAccessible::ProgressBar);
    EXPECT_TRUE(reading->state().focused);
    ASSERT_NE(reading->valueInterface(), nullptr);
    EXPECT_GT(reading->valueInterface()->currentValue().toDouble(), 0);
    EXPECT_EQ(reading->text(QAccessible::Description),
              view.setupPrimaryStatus() + QLatin1Char(' ')
                  + view.findChild<QLabel *>(QStringLiteral("setupPercent"))->text());
    ui::test::savePicture(view, QStringLiteral("onboarding"), QStringLiteral("setup-preparing-focus-on-progress"));

    mirror.reset();
    ASSERT_TRUE(waitUntil([&] { return !state().onboarding().isEnvironmentBootstrapInProgress; }, 60000));
    settle();
    ASSERT_EQ(view.screenIndex(), 5);
    EXPECT_EQ(QApplication::focusWidget(), button(&view, QStringLiteral("Prepare Quillane")))
        << ui::focuswalk::describe(QApplication::focusWidget()).toStdString();
    EXPECT_EQ(ui::focuswalk::focusFault(&view), "");
    // Outside setup the progress is no stop of Tab.
    EXPECT_EQ(view.findChild<QWidget *>(QStringLiteral("setupProgress"))->focusPolicy(), Qt::NoFocus);
    ui::test::savePicture(view, QStringLiteral("onboarding"), QStringLiteral("setup-failed-focus-on-prepare"));
}

// The keyboard on a preset of a short window scrolled to its end, and Settings starts "Prepare Model": the keyboard
// rests on setup's progress, which comes into sight with the line above it that says what it measures, and the
// percentage under it. Before, the stage scrolled only as far as the bar, and that line stayed above the view.
TEST_F(OnboardingViewTest, TheKeyboardOnSetupsProgressSeesItsStatusLine)
{
    makeReady();
    std::unique_ptr<LocalHttpServer> mirror = heldMirror();
    ScopedEnv mirrorEnv("QUILLANE_MODEL_MIRROR_URL", addressOf(*mirror));
    OnboardingView view(controller());
    showAt(view, 5);
    view.resize(1100, 520);
    QApplication::setActiveWindow(&view);
    settle();
    QPushButton *best = nullptr;
    for (QPushButton *chip : view.findChildren<QPushButton *>(QStringLiteral("onboardingChip"))) {
        best = chip->property("preset").toString() == QStringLiteral("largeV3") ? chip : best;
    }
    ASSERT_NE(best, nullptr);
    QScrollBar *scrolled = view.findChild<QScrollArea *>(QStringLiteral("stageScroll"))->verticalScrollBar();
    scrolled->setValue(scrolled->maximum());
    best->setFocus(Qt::TabFocusReason);
    QTest::qWait(50);
    settle();
    const auto status = [&view] { return view.findChild<QLabel *>(QStringLiteral("setupPrimaryStatus")); };
    ASSERT_FALSE(isWhollyInView(&view, status())) << "the status line is in view anyway: nothing to show";

    controller().onboardingCoordinator().prepareModel(true);
    ASSERT_TRUE(state().isPreparingModel());
    ASSERT_TRUE(mirror->waitForRequests(1, 60000)) << "Settings never asked for the model";
    QTest::qWait(50);
    settle();
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    ASSERT_EQ(focused->objectName(), QStringLiteral("setupProgress"));
    EXPECT_TRUE(isWhollyInView(&view, focused));
    EXPECT_TRUE(isWhollyInView(&view, status())) << status()->text().toStdString();
    ui::test::savePicture(view, QStringLiteral("onboarding"), QStringLiteral("setup-short-window-focus-on-progress"));
}

} // namespace
} // namespace quillane::test

namespace quillane::test {
namespace {

// The colour of most of the pixels that the focus changed at 3 : 1 (the ring).
QColor ringColour(const QImage &plain, const QImage &ringed)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < std::min(plain.height(), ringed.height()); ++y) {
        for (int x = 0; x < std::min(plain.width(), ringed.width()); ++x) {
            if (ui::contrastRatio(QColor(plain.pixel(x, y)), QColor(ringed.pixel(x, y))) >= 3.0) {
                ++counts[ringed.pixel(x, y)];
            }
        }
    }
    QRgb most = 0;
    int best = 0;
    for (auto at = counts.cbegin(); at != counts.cend(); ++at) {
        if (at.value() > best) {
            best = at.value();
            most = at.key();
        }
    }
    return best > 0 ? QColor(most) : QColor();
}

// A chosen card or chip is outlined in the accent. The ring of a focused
// one, the chosen one or another, is a line of another tone, as far from
// that outline as in the light scheme (about 2 : 1): in the dark one the
// ring was the accent itself, and a focused card looked like a second chosen
// one; a chosen chip's ring was its outline a pixel thicker.
TEST_F(OnboardingViewTest, AFocusedCardsRingIsToldApartFromTheChosenCardsOutline)
{
    for (const bool dark : {false, true}) {
        ui::QuillaneTheme::instance().setTheme(dark ? AppTheme::dark : AppTheme::light);
        const std::string scheme = dark ? "dark" : "light";
        OnboardingView view(controller());
        showAt(view, 2);
        QApplication::setActiveWindow(&view);
        for (const QString &kind : {QStringLiteral("selectableCard"), QStringLiteral("onboardingChip")}) {
            // A chosen one and another of its own set.
            QPushButton *chosen = nullptr;
            QPushButton *other = nullptr;
            for (QPushButton *card : view.findChildren<QPushButton *>(kind)) {
                chosen = chosen ? chosen : (card->isChecked() ? card : nullptr);
            }
            for (QPushButton *card : view.findChildren<QPushButton *>(kind)) {
                other = other
                    ? other
                    : (chosen && !card->isChecked() && card->parentWidget() == chosen->parentWidget() ? card : nullptr);
            }
            ASSERT_TRUE(chosen && other) << scheme << " " << kind.toStdString();
            chosen->clearFocus();
            other->clearFocus();
            view.findChild<QScrollArea *>(QStringLiteral("stageScroll"))->ensureWidgetVisible(chosen, 0, 24);
            settle();
            // The outline: of the top edge's middle, where the chosen one
            // differs from another, the pixel farthest from the fill.
            const QImage chosenPlain = ui::pictures::pictureOf(chosen).convertToFormat(QImage::Format_RGB32);
            const QImage otherPlain = ui::pictures::pictureOf(other).convertToFormat(QImage::Format_RGB32);
            // The fill: left of the label, inside where a ring would go.
            const QColor fill = chosenPlain.pixelColor(8, chosen->height() / 2);
            QColor outline = fill;
            for (int y = 0; y < 6; ++y) {
                const QColor edge = chosenPlain.pixelColor(chosen->width() / 2, y);
                if (ui::contrastRatio(edge, otherPlain.pixelColor(other->width() / 2, y)) < 1.2) {
                    continue;
                }
                outline = ui::contrastRatio(edge, fill) > ui::contrastRatio(outline, fill) ? edge : outline;
            }
            for (QPushButton *card : {other, chosen}) {
                card->clearFocus();
                settle();
                const QImage plain = ui::pictures::pictureOf(card).convertToFormat(QImage::Format_RGB32);
                card->setFocus(Qt::TabFocusReason);
                settle();
                ASSERT_TRUE(card->hasFocus()) << scheme;
                const QImage ringed = ui::pictures::pictureOf(card).convertToFormat(QImage::Format_RGB32);
                const QColor ring = ringColour(plain, ringed);
                ASSERT_TRUE(ring.isValid()) << scheme << ": no ring on " << kind.toStdString();
                EXPECT_GE(ui::contrastRatio(ring, outline), 1.8)
                    << scheme << ": the ring of a " << (card == chosen ? "chosen " : "") << kind.toStdString() << " is "
                    << ring.name().toStdString() << ", the chosen outline " << outline.name().toStdString();
                EXPECT_GE(ui::pictures::ringPixels(plain, ringed), card->width() + card->height())
                    << scheme << " " << kind.toStdString();
                ui::test::savePicture(view, QStringLiteral("onboarding"),
                                      QStringLiteral("%1-ring-beside-chosen-outline-%2-%3")
                                          .arg(kind, QString::fromStdString(scheme),
                                               card == chosen ? QStringLiteral("chosen") : QStringLiteral("other")));
            }
        }
    }
}

} // namespace
} // namespace quillane::test

namespace quillane::test {
namespace {

// The keyboard over the sets of choices of the questionnaire and of setup,
// in both schemes. Un-choosing the chosen role (Space, or a click) leaves
// the keyboard on it: it went on into the language modes, whose next Right
// wrote "English only". Over the model presets the arrows only move (the
// chosen one is what setup downloads); Space chooses. Elsewhere the arrows
// choose as before.
TEST_F(OnboardingViewTest, UnchoosingARoleKeepsTheFocusAndArrowsOverTheModelsChooseNothing)
{
    for (const bool dark : {false, true}) {
        ui::QuillaneTheme::instance().setTheme(dark ? AppTheme::dark : AppTheme::light);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        changeOnboarding([](OnboardingState &o) {
            o.profile.role.reset();
            o.profile.preferredLanguageMode = OnboardingLanguageMode::autoDetect;
            o.selectedModelPreset = OnboardingModelPreset::base;
        });
        controller().onboardingCoordinator().persistOnboardingProgress();
        OnboardingView view(controller());
        showAt(view, 2);
        QApplication::setActiveWindow(&view);
        ui::focuswalk::Walk walk(&view, QStringLiteral("onboarding"), QStringLiteral("sets-") + scheme);
        const auto focusedText = [] {
            auto *focused = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
            return focused ? focused->text().toStdString() : std::string();
        };
        // With no role chosen the set is one stop, on its first.
        walk.note(walk.tabTo(QStringLiteral("Developer")));
        walk.note(walk.press(Qt::Key_Tab, QStringLiteral("roles-left")));
        EXPECT_EQ(ui::focuswalk::focusedName().toStdString(), "Language Mode Auto") << scheme.toStdString();
        walk.note(walk.press(Qt::Key_Backtab, QStringLiteral("roles-from-behind")));
        EXPECT_EQ(focusedText(), "Other") << scheme.toStdString();
        button(&view, QStringLiteral("Developer"))->setFocus(Qt::TabFocusReason);
        walk.note(walk.press(Qt::Key_Right, QStringLiteral("founder-chosen")));
        settle();
        EXPECT_EQ(state().onboarding().profile.role, OnboardingRoleCategory::founder);
        walk.note(walk.press(Qt::Key_Space, QStringLiteral("founder-unchosen")));
        settle();
        EXPECT_FALSE(state().onboarding().profile.role.has_value());
        EXPECT_EQ(focusedText(), "Founder") << scheme.toStdString();
        walk.note(walk.press(Qt::Key_Right, QStringLiteral("product-chosen")));
        settle();
        EXPECT_EQ(state().onboarding().profile.role, OnboardingRoleCategory::product);
        EXPECT_EQ(state().onboarding().profile.preferredLanguageMode, OnboardingLanguageMode::autoDetect);
        // A click on the chosen role does the same.
        QTest::mouseClick(button(&view, QStringLiteral("Product")), Qt::LeftButton);
        settle();
        EXPECT_FALSE(state().onboarding().profile.role.has_value());
        EXPECT_EQ(focusedText(), "Product") << scheme.toStdString();
        EXPECT_EQ(state().onboarding().profile.preferredLanguageMode, OnboardingLanguageMode::autoDetect);
        // The language modes still choose with the arrows.
        walk.note(walk.tabTo(QStringLiteral("Language Mode Auto")));
        walk.note(walk.press(Qt::Key_Right, QStringLiteral("english-chosen")));
        settle();
        EXPECT_EQ(state().onboarding().profile.preferredLanguageMode, OnboardingLanguageMode::englishOnly);

        // Setup: the stage starts on the model presets, at the chosen one.
        while (view.screenIndex() < 5) {
            view.goToNextScreen();
        }
        settle();
        EXPECT_EQ(focusedText(), "Basic") << scheme.toStdString();
        walk.note(walk.press(Qt::Key_Down, QStringLiteral("arrow-to-improved")));
        walk.note(walk.press(Qt::Key_Right, QStringLiteral("arrow-to-best")));
        settle();
        EXPECT_EQ(focusedText(), "Best") << scheme.toStdString();
        EXPECT_EQ(state().onboarding().selectedModelPreset, OnboardingModelPreset::base) << "an arrow chose a model";
        EXPECT_EQ(OnboardingStore(harness.defaults).load().selectedModelPreset, OnboardingModelPreset::base);
        walk.note(walk.press(Qt::Key_Space, QStringLiteral("best-chosen")));
        settle();
        EXPECT_EQ(state().onboarding().selectedModelPreset, OnboardingModelPreset::largeV3);
        EXPECT_EQ(OnboardingStore(harness.defaults).load().selectedModelPreset, OnboardingModelPreset::largeV3);
        EXPECT_EQ(focusedText(), "Best") << scheme.toStdString();
        EXPECT_EQ(walk.faults(), "") << scheme.toStdString();
    }
}

// The missing model that the engine's warm-up fetches in the background (as
// at every start) shows in setup, where the model is chosen, in sight with
// the preset the keyboard starts on; it goes once the download has ended.
TEST_F(OnboardingViewTest, ABackgroundDownloadShowsWhereSetupChoosesTheModel)
{
    LocalHttpServer mirror;
    auto held = std::make_shared<std::atomic<bool>>(true);
    mirror.setHandler([held](const HttpRequest &) {
        // Big enough for Qt to report the download on its way.
        HttpResponse response = HttpResponse::text(200, QByteArray(1024 * 1024, 'm'));
        response.chunkSize = 16 * 1024;
        response.chunkDelayMs = 5;
        response.holdLastChunk = held;
        return response;
    });
    ScopedEnv mirrorEnv("QUILLANE_MODEL_MIRROR_URL", addressOf(mirror));
    ASSERT_FALSE(QFile::exists(modelPath()));
    controller().scheduleSelectedSpeechEngineWarmup();
    ASSERT_TRUE(mirror.waitForRequests(1, 60000)) << "the warm-up never fetched the model";
    for (const bool dark : {false, true}) {
        ui::QuillaneTheme::instance().setTheme(dark ? AppTheme::dark : AppTheme::light);
        OnboardingView view(controller());
        showAt(view, 4);
        QApplication::setActiveWindow(&view);
        view.goToNextScreen();
        settle();
        auto *line = view.findChild<QLabel *>(QStringLiteral("backgroundModelDownload"));
        ASSERT_NE(line, nullptr);
        ASSERT_TRUE(waitUntil([&] { return line->isVisible(); }, 60000)) << "no download shown";
        settle();
        EXPECT_TRUE(line->text().startsWith(QStringLiteral("Downloading the Basic model in the background")))
            << line->text().toStdString();
        EXPECT_EQ(ui::focuswalk::describe(QApplication::focusWidget()).section(u'"', 1, 1), "Basic");
        EXPECT_TRUE(ui::focuswalk::seenPartOfWindow(line).contains(ui::focuswalk::placeInWindow(line)))
            << "the download's line is out of sight";
        ui::test::savePicture(view, QStringLiteral("onboarding"),
                              QStringLiteral("setup-background-download-") + (dark ? "dark" : "light"));
        if (dark) {
            *held = false;
            EXPECT_TRUE(waitUntil([&] { return !line->isVisible(); }, 60000)) << "the ended download still shows";
        }
    }
}

// Opened by its presenter, as the program opens it, the window starts with
// the keyboard on the first stage's control, not on the rail's "INTRO":
// the stage was built before the view was put into its window.
TEST_F(OnboardingViewTest, TheWindowOpensWithTheKeyboardOnTheStage)
{
    WindowPresenter presenter(state(), [this] { return new OnboardingView(controller()); });
    changeOnboarding([](OnboardingState &o) { o.shouldAutoPresentWindow = true; });
    presenter.presentOnboardingWindowIfNeeded(false);
    ASSERT_TRUE(waitUntil([&] { return presenter.onboardingWindow() != nullptr; }));
    QWidget *window = presenter.onboardingWindow();
    QApplication::setActiveWindow(window);
    settle();
    ASSERT_EQ(QApplication::activeWindow(), window);
    EXPECT_EQ(ui::focuswalk::describe(QApplication::focusWidget()).section(u'"', 1, 1), "Let's get started")
        << ui::focuswalk::describe(QApplication::focusWidget()).toStdString();
    ui::test::savePicture(*window, QStringLiteral("onboarding"), QStringLiteral("opened-keyboard-on-the-stage"));
}

} // namespace
} // namespace quillane::test

namespace quillane::test {
namespace {

// A model mirror on this machine that records every request: each model
// comes in 16 KB pieces, its last piece kept back while `held` is set.
std::unique_ptr<LocalHttpServer> recordingMirror(std::shared_ptr<std::atomic<bool>> held)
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

int requestsFor(const LocalHttpServer &mirror, const QByteArray &file)
{
    int count = 0;
    for (const HttpRequest &request : mirror.requests()) {
        count += request.path.endsWith("/" + file) ? 1 : 0;
    }
    return count;
}

// Settings and onboarding open side by side over one controller: while one
// window prepares the speech model, the other's presets and prepare button
// wait and say why. "Prepare Quillane" pressed while the settings prepared
// Improved wrote Basic into the settings, stopped the Improved download that
// "Prepare Model" had joined and started it again from zero.
TEST_F(OnboardingViewTest, OnePreparationOfTheModelAtATimeAcrossTheWindows)
{
    makeReady();
    auto held = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<LocalHttpServer> mirror = recordingMirror(held);
    ScopedEnv mirrorEnv("QUILLANE_MODEL_MIRROR_URL", addressOf(*mirror));
    ui::SettingsViewActions actions;
    actions.prepareModel = [this](bool force) { controller().onboardingCoordinator().prepareModel(force); };
    ui::SettingsView settings(controller(), actions);
    settings.resize(900, 700);
    settings.show();
    settings.selectTab(ui::QuillaneSettingsTab::speechAndModel);
    OnboardingView onboarding(controller());
    showAt(onboarding, 5);
    const auto inSettings = [&settings](const char *name) {
        QWidget *found = settings.findChild<QWidget *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    const auto presetsEnabled = [&onboarding] {
        int enabled = 0;
        for (QPushButton *chip : onboarding.findChildren<QPushButton *>(QStringLiteral("onboardingChip"))) {
            enabled += chip->isEnabled() ? 1 : 0;
        }
        return enabled;
    };

    // Improved chosen in the settings: the warm-up fetches it, and "Prepare
    // Model" joins that download.
    QTest::mouseClick(inSettings("preset_medium"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state().backgroundModelDownloadStatusText().has_value(); }, 60000))
        << "Improved was never fetched in the background";
    QTest::mouseClick(inSettings("prepareModel"), Qt::LeftButton);
    ASSERT_TRUE(state().isPreparingModel());
    settle();
    QPushButton *prepare = button(&onboarding, QStringLiteral("Prepare Quillane"));
    ASSERT_NE(prepare, nullptr);
    EXPECT_FALSE(prepare->isEnabled()) << "setup could switch the model the settings prepare";
    EXPECT_EQ(presetsEnabled(), 0);
    auto *reason = onboarding.findChild<QLabel *>(QStringLiteral("preparingElsewhere"));
    ASSERT_NE(reason, nullptr) << "onboarding does not say why it waits";
    EXPECT_TRUE(reason->isVisible());
    EXPECT_TRUE(reason->text().startsWith(QStringLiteral("Settings is preparing the speech model.")));
    EXPECT_EQ(prepare->accessibleDescription(), reason->text());
    ui::test::savePicture(onboarding, QStringLiteral("onboarding"),
                          QStringLiteral("setup-waits-while-settings-prepares"));
    // Asked for all the same (a press queued before the lock), setup waits.
    controller().onboardingCoordinator().runOnboardingEnvironmentBootstrap();
    EXPECT_FALSE(state().onboarding().isEnvironmentBootstrapInProgress);
    EXPECT_TRUE(ui::isSelectedModelPreset(state().settings(), OnboardingModelPreset::medium));

    *held = false;
    ASSERT_TRUE(waitUntil([&] { return !state().isPreparingModel(); }, 60000)) << "Prepare Model never ended";
    EXPECT_TRUE(state().isModelReady());
    EXPECT_EQ(requestsFor(*mirror, "ggml-medium.bin"), 1) << "the download of Improved was started again";
    settle();
    prepare = button(&onboarding, QStringLiteral("Prepare Quillane"));
    ASSERT_NE(prepare, nullptr);
    EXPECT_TRUE(prepare->isEnabled());
    EXPECT_EQ(presetsEnabled(), 3);
    EXPECT_EQ(onboarding.findChild<QLabel *>(QStringLiteral("preparingElsewhere")), nullptr);

    // The other way: setup prepares Best, and the settings' presets and
    // "Prepare Model" wait, saying why.
    *held = true;
    for (QPushButton *chip : onboarding.findChildren<QPushButton *>(QStringLiteral("onboardingChip"))) {
        if (chip->property("preset").toString() == QStringLiteral("largeV3")) {
            QTest::mouseClick(chip, Qt::LeftButton);
        }
    }
    settle();
    QTest::mouseClick(button(&onboarding, QStringLiteral("Prepare Quillane")), Qt::LeftButton);
    ASSERT_TRUE(state().onboarding().isEnvironmentBootstrapInProgress);
    ASSERT_TRUE(waitUntil([&] { return requestsFor(*mirror, "ggml-large-v3.bin") > 0; }, 60000))
        << "setup never asked for Best";
    // Setup shows the download as its own, one figure for it: the warm-up
    // that its new preset starts waits on the same file without a line of
    // its own, in either window; the settings show setup's.
    QTest::qWait(500);
    settle();
    EXPECT_FALSE(state().backgroundModelDownloadStatusText().has_value())
        << state().backgroundModelDownloadStatusText()->toStdString();
    EXPECT_EQ(static_cast<QLabel *>(inSettings("modelProgressText"))->text(), onboarding.setupPrimaryStatus());
    EXPECT_FALSE(inSettings("prepareModel")->isEnabled()) << "Prepare Model could run beside setup";
    EXPECT_FALSE(inSettings("preset_base")->isEnabled());
    QWidget *settingsReason = inSettings("preparingElsewhere");
    EXPECT_TRUE(settingsReason->isVisible()) << "the settings do not say why they wait";
    EXPECT_EQ(inSettings("prepareModel")->accessibleDescription(), static_cast<QLabel *>(settingsReason)->text());
    qobject_cast<QScrollArea *>(inSettings("settingsDetail"))->ensureWidgetVisible(settingsReason, 0, 40);
    settle();
    ui::test::savePicture(settings, QStringLiteral("settings"), QStringLiteral("speech-waits-while-setup-prepares"));
    controller().onboardingCoordinator().prepareModel(true);
    EXPECT_FALSE(state().isPreparingModel());

    *held = false;
    ASSERT_TRUE(waitUntil([&] { return !state().onboarding().isEnvironmentBootstrapInProgress; }, 60000));
    EXPECT_EQ(requestsFor(*mirror, "ggml-large-v3.bin"), 1);
    settle();
    EXPECT_TRUE(inSettings("prepareModel")->isEnabled());
    EXPECT_FALSE(settingsReason->isVisible());
}

class TelemetryRecorder final : public corvelin::TelemetrySink {
public:
    void record(const corvelin::TelemetryEvent &event) override
    {
        QMutexLocker lock(&m_mutex);
        m_lines << event.name() + QLatin1Char(' ') + event.message().value_or(QString());
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// A download the settings start by choosing a preset (the warm-up fetching
// the missing model) that fails is told where it was shown, in the settings
// under the presets and in setup under its own, as "Prepare Model" tells its
// failure, and logged. Before, the line went and only "Model Missing" stayed.
TEST_F(OnboardingViewTest, AFailedBackgroundDownloadIsToldWhereItWasShownAndLogged)
{
    auto recorder = std::make_shared<TelemetryRecorder>();
    corvelin::Corvelin::shared().registerSink(recorder);
    ui::SettingsView settings(controller(), ui::SettingsViewActions{});
    settings.resize(900, 700);
    settings.show();
    settings.selectTab(ui::QuillaneSettingsTab::speechAndModel);
    OnboardingView onboarding(controller());
    showAt(onboarding, 5);
    LocalHttpServer mirror;
    mirror.setHandler([](const HttpRequest &request) {
        return request.path.endsWith("/ggml-base.bin") ? HttpResponse::text(200, QByteArray(64 * 1024, 'm'))
                                                       : HttpResponse::text(404, "gone");
    });
    struct Case {
        const char *name;
        QByteArray mirror;
        std::function<void()> choose;
        QString told;
    };
    const auto click = [&settings](const char *preset) {
        return [&settings, preset] {
            QTest::mouseClick(settings.findChild<QWidget *>(QLatin1String(preset)), Qt::LeftButton);
        };
    };
    const QString zeros(64, u'0');
    const Case cases[] = {
        {"not found", addressOf(mirror), click("preset_medium"),
         QStringLiteral("Model download failed: the server answered with HTTP status 404.")},
        {"unreachable", closedMirror(), click("preset_largeV3"),
         QStringLiteral("Model download failed: Connection refused")},
        {"checksum mismatch", addressOf(mirror),
         [&] {
             controller().updateSettings([&zeros](AppSettings &changed) {
                 ui::applyModelPreset(changed, OnboardingModelPreset::base);
                 changed.modelSHA256 = zeros;
             });
         },
         QStringLiteral("Model checksum mismatch. Expected ") + zeros},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv mirrorEnv("QUILLANE_MODEL_MIRROR_URL", c.mirror);
        c.choose();
        ASSERT_TRUE(waitUntil([&] { return state().backgroundModelDownloadError().has_value(); }, 60000))
            << "the failure was never told";
        settle();
        EXPECT_TRUE(state().backgroundModelDownloadError()->startsWith(c.told))
            << state().backgroundModelDownloadError()->toStdString();
        auto *settingsLine = settings.findChild<QLabel *>(QStringLiteral("modelProgressText"));
        EXPECT_TRUE(settingsLine->isVisible());
        EXPECT_EQ(settingsLine->text(), *state().backgroundModelDownloadError());
        auto *setupLine = onboarding.findChild<QLabel *>(QStringLiteral("backgroundModelDownload"));
        ASSERT_NE(setupLine, nullptr);
        EXPECT_TRUE(setupLine->isVisible());
        EXPECT_EQ(setupLine->text(), *state().backgroundModelDownloadError());
        EXPECT_TRUE(recorder->lines().contains(QStringLiteral("background_model_download_failed ")
                                               + *state().backgroundModelDownloadError()))
            << recorder->lines().join(u'\n').toStdString();
        if (QLatin1String(c.name) == QLatin1String("not found")) {
            onboarding.findChild<QScrollArea *>(QStringLiteral("stageScroll"))->ensureWidgetVisible(setupLine, 0, 40);
            settle();
            ui::test::savePicture(onboarding, QStringLiteral("onboarding"),
                                  QStringLiteral("setup-background-download-failed"));
            qobject_cast<QScrollArea *>(settings.findChild<QWidget *>(QStringLiteral("settingsDetail")))
                ->ensureWidgetVisible(settingsLine, 0, 40);
            settle();
            ui::test::savePicture(settings, QStringLiteral("settings"),
                                  QStringLiteral("speech-background-download-failed"));
        }
    }
    // Another choice is a new try: the old failure goes with it.
    ScopedEnv mirrorEnv("QUILLANE_MODEL_MIRROR_URL", addressOf(mirror));
    controller().updateSettings(
        [](AppSettings &changed) { ui::applyModelPreset(changed, OnboardingModelPreset::base); });
    EXPECT_FALSE(state().backgroundModelDownloadError().has_value());
    ASSERT_TRUE(waitUntil([&] { return state().isModelReady(); }, 60000));
    EXPECT_FALSE(state().backgroundModelDownloadError().has_value());
}

// Setup's chosen model chosen again, by Space and by a click, changes
// nothing saved and still reads as checked, as Qt hands it to the desktop's
// accessibility bus; Shift+Tab back into the set lands on it. The press used
// to flip the option's checked state with nothing to rebuild it: no option
// read as checked and Shift+Tab went to the set's last option ("Best").
TEST_F(OnboardingViewTest, TheChosenModelChosenAgainStaysChosenForAScreenReader)
{
    OnboardingView view(controller());
    showAt(view, 5);
    QApplication::setActiveWindow(&view);
    settle();
    const auto chip = [&view](const QString &preset) -> QPushButton * {
        for (QPushButton *candidate : view.findChildren<QPushButton *>(QStringLiteral("onboardingChip"))) {
            if (candidate->property("preset").toString() == preset) {
                return candidate;
            }
        }
        return nullptr;
    };
    const auto checkedForAScreenReader = [&] {
        QStringList checked;
        for (const QString &preset : {QStringLiteral("base"), QStringLiteral("medium"), QStringLiteral("largeV3")}) {
            QAccessibleInterface *node = QAccessible::queryAccessibleInterface(chip(preset));
            if (node && node->state().checked) {
                checked << preset;
            }
        }
        return checked;
    };
    ASSERT_EQ(state().onboarding().selectedModelPreset, OnboardingModelPreset::base);
    ASSERT_EQ(checkedForAScreenReader(), QStringList{QStringLiteral("base")});
    chip(QStringLiteral("base"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(chip(QStringLiteral("base")), Qt::Key_Space);
    settle();
    EXPECT_EQ(checkedForAScreenReader(), QStringList{QStringLiteral("base")}) << "after Space";
    QTest::mouseClick(chip(QStringLiteral("base")), Qt::LeftButton);
    settle();
    EXPECT_EQ(checkedForAScreenReader(), QStringList{QStringLiteral("base")}) << "after a click";
    EXPECT_EQ(state().onboarding().selectedModelPreset, OnboardingModelPreset::base);
    // Out of the set and back.
    chip(QStringLiteral("base"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_NE(QApplication::focusWidget()->objectName(), QStringLiteral("onboardingChip"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), chip(QStringLiteral("base")))
        << ui::focuswalk::describe(QApplication::focusWidget()).toStdString();
    ui::test::savePicture(view, QStringLiteral("onboarding"), QStringLiteral("setup-chosen-model-chosen-again"));
}

// The microphone stage's buttons read Back, Continue, Allow Access: Tab goes
// the same way. It went Back, Allow Access, Continue.
TEST_F(OnboardingViewTest, TabFollowsTheMicrophoneButtonsAsTheyRead)
{
    OnboardingView view(controller());
    showAt(view, 3);
    QApplication::setActiveWindow(&view);
    settle();
    QPushButton *back = button(&view, QStringLiteral("Back"));
    QPushButton *skip = button(&view, QStringLiteral("Continue"));
    QPushButton *allow = button(&view, QStringLiteral("Allow Access"));
    ASSERT_TRUE(back && skip && allow) << "no microphone to allow on this machine's stage";
    const auto left = [&view](QWidget *widget) { return widget->mapTo(&view, QPoint(0, 0)).x(); };
    ASSERT_LT(left(back), left(skip));
    ASSERT_LT(left(skip), left(allow));
    back->setFocus(Qt::TabFocusReason);
    QTest::keyClick(back, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), skip) << ui::focuswalk::describe(QApplication::focusWidget()).toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), allow) << ui::focuswalk::describe(QApplication::focusWidget()).toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), skip) << ui::focuswalk::describe(QApplication::focusWidget()).toStdString();
}

} // namespace
} // namespace quillane::test
