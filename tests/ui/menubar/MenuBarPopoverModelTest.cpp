// What the popover shows, from the state alone.

#include "ui/menubar/MenuBarPopoverModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillane;
using namespace quillane::ui;

namespace {

// Fills an input, passes it with a scheme to MenuBarPopoverModel::make() and compares the texts,
// flags and colours that come back; no window is opened. This function gives the common starting
// point, an input with model, engine and both permissions ready, so a test has to change only what
// it is about. After a change make() is called again, as the input and the model are separate
// values.
MenuBarPopoverInput readyInput(DictationState state = DictationState::idle())
{
    MenuBarPopoverInput input;
    input.state = std::move(state);
    input.isModelReady = true;
    input.isCurrentSpeechEngineReady = true;
    input.permissions.microphoneAuthorized = true;
    input.permissions.accessibilityAuthorized = true;
    return input;
}

} // namespace

// One row per state, with everything ready, so the button stays enabled and the setup stays hidden
// throughout.
TEST(MenuBarPopoverModel, StatusAndRecordButtonFollowTheDictationState)
{
    struct Case {
        DictationState state;
        const char *status;
        StatusPillTone tone;
        const char *statusIcon;
        const char *buttonTitle;
        const char *buttonIcon;
        PrimaryAction action;
    };
    // Idle and error share title and icon but not the action: only idle closes first and then
    // toggles. The flag of processing() makes no difference to what is shown, hence two rows with
    // equal results. The error's own message, here with markup in it, must not turn up in the
    // status text.
    const Case cases[] = {
        {DictationState::idle(), "Ready", StatusPillTone::success, "checkmark", "Start Recording", "record.circle",
         PrimaryAction::closeThenToggleFromMenuBar},
        {DictationState::recording(), "Recording...", StatusPillTone::recording, "waveform", "Stop & Insert",
         "stop.fill", PrimaryAction::toggleWithDefaultTarget},
        {DictationState::processing(true), "AI Processing...", StatusPillTone::warning, "hourglass", "Cancel", "xmark",
         PrimaryAction::cancelProcessing},
        {DictationState::processing(false), "AI Processing...", StatusPillTone::warning, "hourglass", "Cancel", "xmark",
         PrimaryAction::cancelProcessing},
        {DictationState::error(QStringLiteral("<b>mic</b> failed")), "Error occurred", StatusPillTone::danger, "xmark",
         "Start Recording", "record.circle", PrimaryAction::toggleWithDefaultTarget},
    };
    for (const Case &c : cases) {
        const MenuBarPopoverModel model = MenuBarPopoverModel::make(readyInput(c.state), ColorScheme::light);
        // Names the row in a failure message; the two processing rows share the same text.
        SCOPED_TRACE(c.status);
        EXPECT_EQ(model.statusText, QString::fromUtf8(c.status));
        EXPECT_EQ(model.statusTone, c.tone);
        EXPECT_EQ(model.statusIcon, QString::fromUtf8(c.statusIcon));
        EXPECT_EQ(model.primaryButtonTitle, QString::fromUtf8(c.buttonTitle));
        EXPECT_EQ(model.primaryButtonIcon, QString::fromUtf8(c.buttonIcon));
        EXPECT_EQ(model.primaryAction, c.action);
        EXPECT_FALSE(model.primaryButtonDisabled);
        EXPECT_FALSE(model.showSetupExperience);
    }
}

// Takes away one requirement at a time and tries it in four states, sixteen models in all.
// Starting is blocked by a single missing requirement, stopping and cancelling by none.
TEST(MenuBarPopoverModel, RecordButtonIsDisabledWhileIdleOrFailedUntilEverythingIsReady)
{
    struct Case {
        const char *name;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*change)(MenuBarPopoverInput &);
    };
    const Case missing[] = {
        {"microphone", [](MenuBarPopoverInput &i) { i.permissions.microphoneAuthorized = false; }},
        {"accessibility", [](MenuBarPopoverInput &i) { i.permissions.accessibilityAuthorized = false; }},
        {"model", [](MenuBarPopoverInput &i) { i.isModelReady = false; }},
        {"engine", [](MenuBarPopoverInput &i) { i.isCurrentSpeechEngineReady = false; }},
    };
    for (const Case &c : missing) {
        SCOPED_TRACE(c.name);
        for (const DictationState &state : {DictationState::idle(), DictationState::error(QStringLiteral("x"))}) {
            // Built anew for each state, so exactly one requirement is missing and the result can
            // be put down to it.
            MenuBarPopoverInput input = readyInput(state);
            c.change(input);
            EXPECT_TRUE(MenuBarPopoverModel::make(input, ColorScheme::light).primaryButtonDisabled);
        }
        // Stopping or cancelling is always possible, also after a permission was revoked.
        for (const DictationState &state : {DictationState::recording(), DictationState::processing(false)}) {
            MenuBarPopoverInput input = readyInput(state);
            c.change(input);
            EXPECT_FALSE(MenuBarPopoverModel::make(input, ColorScheme::light).primaryButtonDisabled);
        }
    }
}

// Two separate questions: a missing engine or model brings up the setup, a missing permission the
// permission card.
TEST(MenuBarPopoverModel, ExperienceAndPermissionCardByReadiness)
{
    MenuBarPopoverInput input = readyInput();
    input.isCurrentSpeechEngineReady = false;
    EXPECT_TRUE(MenuBarPopoverModel::make(input, ColorScheme::light).showSetupExperience)
        << "model ready, engine not: setup";
    // Starts again from a ready input; otherwise the engine would still be missing and the model's
    // part would not be shown.
    input = readyInput();
    input.isModelReady = false;
    EXPECT_TRUE(MenuBarPopoverModel::make(input, ColorScheme::light).showSetupExperience);

    input = readyInput();
    EXPECT_FALSE(MenuBarPopoverModel::make(input, ColorScheme::light).showPermissionCard);
    // One missing permission is enough for the card, and the same is checked for the microphone
    // below.
    input.permissions.accessibilityAuthorized = false;
    EXPECT_TRUE(MenuBarPopoverModel::make(input, ColorScheme::light).showPermissionCard);
    input = readyInput();
    input.permissions.microphoneAuthorized = false;
    EXPECT_TRUE(MenuBarPopoverModel::make(input, ColorScheme::light).showPermissionCard);
}

// A first run is sent to onboarding; a user who finished it and then lost
// the engine or the model is told what is missing and sent to Settings.
TEST(MenuBarPopoverModel, SetupTextsSayOnboardingOnlyBeforeItWasFinished)
{
    // In the first row engine and model are both missing, yet the text speaks of onboarding,
    // because that comes first until it is completed. The other two rows differ only in which part
    // is missing, and the text names that part.
    const struct {
        bool completed;
        bool engine;
        bool model;
        const char *text;
        const char *button;
    } cases[] = {
        {false, false, false, "Finish onboarding to enable recording and auto-paste.", "Setup Quillane"},
        {true, false, true,
         "whisper-cli is no longer found. Put it back in ~/.local/bin, /usr/local/bin or a folder on your PATH, or "
         "set its path in Settings > Speech & Model.",
         "Open Settings"},
        {true, true, false, "The voice model file is missing. Download it again in Settings > Speech & Model.",
         "Open Settings"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        MenuBarPopoverInput input = readyInput();
        input.onboardingCompleted = c.completed;
        input.isCurrentSpeechEngineReady = c.engine;
        input.isModelReady = c.model;
        const MenuBarPopoverModel model = MenuBarPopoverModel::make(input, ColorScheme::light);
        EXPECT_TRUE(model.showSetupExperience);
        EXPECT_EQ(model.setupText, QString::fromUtf8(c.text));
        EXPECT_EQ(model.setupButtonTitle, QString::fromUtf8(c.button));
        // Title and button target depend on onboarding alone, not on whether the engine or the
        // model is missing.
        EXPECT_EQ(model.setupButtonOpensSettings, c.completed);
        EXPECT_EQ(model.setupTitle,
                  c.completed ? QStringLiteral("Welcome back") : QStringLiteral("Welcome to Quillane"));
    }
}

// The value is a fraction that is multiplied by 100 and cut to a whole number, after values that
// are not finite have been sorted out.
TEST(MenuBarPopoverModel, ConfidenceIsWholePercentTruncatedAndZeroWhenNotFinite)
{
    // 0.505 gives 50.5 and is cut to 50 where rounding would give 51; in the same way 0.999 stays
    // at 99%. The huge finite values are held at the limits of a 32-bit int, since converting a
    // double outside that range is undefined in C++. Infinity gives 0% and not a limit, so the
    // finite check has to come before the clamping.
    const std::pair<double, const char *> cases[] = {
        {0.999, "99%"},
        {1.0, "100%"},
        {0.0, "0%"},
        {0.505, "50%"},
        {std::numeric_limits<double>::quiet_NaN(), "0%"},
        {std::numeric_limits<double>::infinity(), "0%"},
        {-std::numeric_limits<double>::infinity(), "0%"},
        {1e300, "2147483647%"},
        {-1e300, "-2147483648%"},
    };
    for (const auto &[confidence, text] : cases) {
        EXPECT_EQ(MenuBarPopoverModel::confidencePercentText(confidence), QString::fromUtf8(text)) << confidence;
    }
    MenuBarPopoverInput input = readyInput();
    // The same rule must hold on the way through make(), not only in the helper.
    input.lastTranscriptionConfidence = std::nan("");
    input.sessionWordCount = 0;
    input.shortcutDisplayText = QStringLiteral("Ctrl+Shift+Space");
    const MenuBarPopoverModel model = MenuBarPopoverModel::make(input, ColorScheme::light);
    EXPECT_EQ(model.confidenceText, QStringLiteral("0%"));
    // No words yet is shown as "0", not as an empty text.
    EXPECT_EQ(model.wordsProcessedText, QStringLiteral("0"));
    EXPECT_EQ(model.shortcutText, QStringLiteral("Ctrl+Shift+Space"));
}

// Goes through three stages: no release, a release without a file, and a release with a path.
TEST(MenuBarPopoverModel, UpdateCardOffersDownloadUntilAFileIsThere)
{
    MenuBarPopoverInput input = readyInput();
    EXPECT_FALSE(MenuBarPopoverModel::make(input, ColorScheme::light).showUpdateCard);

    AppUpdateRelease release;
    release.version = QStringLiteral("2.1");
    release.message = QString();
    input.appUpdateState.availableRelease = release;
    // The path is set but empty, which must count the same as not set.
    input.appUpdateState.downloadedFilePath = QString();
    MenuBarPopoverModel model = MenuBarPopoverModel::make(input, ColorScheme::light);
    EXPECT_TRUE(model.showUpdateCard);
    EXPECT_EQ(model.updateTitle, QStringLiteral("Version 2.1 is available."));
    // A release without a message still gets its card.
    EXPECT_TRUE(model.updateMessage.isEmpty());
    EXPECT_EQ(model.updateButtonTitle, QStringLiteral("Download")) << "an empty downloaded path is no file";
    EXPECT_FALSE(model.updateOpensDownloadedFile);

    input.appUpdateState.downloadedFilePath = QStringLiteral("/tmp/quillane-2.1.deb");
    release.message = QStringLiteral("Faster start.");
    input.appUpdateState.availableRelease = release;
    model = MenuBarPopoverModel::make(input, ColorScheme::light);
    // The test creates no file at this path, so the path alone turns "Download" into "Open".
    EXPECT_EQ(model.updateButtonTitle, QStringLiteral("Open"));
    EXPECT_TRUE(model.updateOpensDownloadedFile);
    EXPECT_EQ(model.updateMessage, QStringLiteral("Faster start."));
}

TEST(MenuBarPopoverModel, EmptyTextsHideTheirCards)
{
    MenuBarPopoverInput input = readyInput();
    // An error that is set but empty must not bring up an empty card.
    input.lastError = QString();
    MenuBarPopoverModel model = MenuBarPopoverModel::make(input, ColorScheme::light);
    EXPECT_FALSE(model.showErrorCard);
    // readyInput() leaves the transcript unset, so this card stays hidden too.
    EXPECT_FALSE(model.showTranscriptCard);

    input.lastError = QStringLiteral("Microphone unavailable");
    input.lastTranscript = QStringLiteral("hello");
    model = MenuBarPopoverModel::make(input, ColorScheme::light);
    EXPECT_TRUE(model.showErrorCard);
    EXPECT_TRUE(model.showTranscriptCard);
}

// The button has three looks: filled with the accent while recording, a translucent tint of it
// when ready, and a faint white when disabled.
TEST(MenuBarPopoverModel, RecordButtonColours)
{
    const QColor accentLight = QColor::fromRgbF(0.98f, 0.45f, 0.09f, 1.0f);
    MenuBarPopoverModel model = MenuBarPopoverModel::make(readyInput(DictationState::recording()), ColorScheme::light);
    // On the solid fill the text colour comes from inkOn(), so it stays readable if the accent
    // changes.
    EXPECT_EQ(model.primaryButtonForeground, inkOn(accentLight));
    EXPECT_EQ(model.primaryButtonBackground, accentLight);

    model = MenuBarPopoverModel::make(readyInput(), ColorScheme::light);
    EXPECT_EQ(model.primaryButtonForeground, accentLight);
    // Alpha is stored in 16 bits and doesn't return exactly 0.14, hence the tolerance.
    EXPECT_NEAR(model.primaryButtonBackground.alphaF(), 0.14, 0.01);
    EXPECT_NEAR(model.primaryButtonStroke.alphaF(), 0.28, 0.01);
    model = MenuBarPopoverModel::make(readyInput(), ColorScheme::dark);
    // On dark the same idle button needs a much stronger fill, 0.42 in place of 0.14, while the
    // stroke hardly changes.
    EXPECT_NEAR(model.primaryButtonBackground.alphaF(), 0.42, 0.01);
    EXPECT_NEAR(model.primaryButtonStroke.alphaF(), 0.3, 0.01);

    // A disabled button looks disabled whatever the state.
    MenuBarPopoverInput input = readyInput(DictationState::error(QStringLiteral("x")));
    // The error state is used because recording and processing never disable the button.
    input.permissions.microphoneAuthorized = false;
    model = MenuBarPopoverModel::make(input, ColorScheme::dark);
    EXPECT_NEAR(model.primaryButtonBackground.alphaF(), 0.04, 0.01);
    // rgb() leaves the alpha out, so this compares the colour alone; the opacity is checked just
    // above.
    EXPECT_EQ(model.primaryButtonBackground.rgb(), QColor(Qt::white).rgb());
}
