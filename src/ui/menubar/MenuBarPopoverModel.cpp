/*
 * Turns the application state into the texts, icons, colours and flags that the tray popover
 * shows. It works in two steps: from() copies the needed values out of the live state into a plain
 * input, and make() derives the whole model from that input and the colour scheme alone. make()
 * therefore gives the same model for the same input, without a widget or a running controller.
 * Readiness, permissions, a kept recording and the dictation state each influence several parts of
 * the result, so a change to one rule can show in more than one card.
 */
#include "ui/menubar/MenuBarPopoverModel.h"

#include "app/AppState.h"

#include <cmath>
#include <limits>

namespace quillane::ui {

// A field added to the input needs its line here too, or make() sees its initial value whatever
// the application state holds.
MenuBarPopoverInput MenuBarPopoverInput::from(const AppState &appState)
{
    MenuBarPopoverInput input;
    input.state = appState.state();
    input.isModelReady = appState.isModelReady();
    input.isCurrentSpeechEngineReady = appState.isCurrentSpeechEngineReady();
    input.selectedSpeechEngine = appState.settings().selectedSpeechEngine();
    input.onboardingCompleted = appState.onboarding().isCompleted;
    input.permissions = appState.permissions();
    input.lastError = appState.lastError();
    input.waitingForApplication = appState.waitingForApplication();
    input.hasKeptRecording = appState.hasKeptRecording();
    input.sessionWordCount = appState.sessionWordCount();
    input.lastTranscriptionConfidence = appState.lastTranscriptionConfidence();
    input.shortcutDisplayText = appState.settings().shortcut.displayText();
    input.lastTranscript = appState.lastTranscript();
    input.untypedTranscripts = appState.untypedTranscripts();
    input.appUpdateState = appState.appUpdateState();
    return input;
}

QString MenuBarPopoverModel::confidencePercentText(double confidence)
{
    // A fraction becomes a whole percentage, cut towards zero and not rounded: 0.876 gives 87.6
    // and then "87%". NaN and infinity, including an overflow from this multiplication, read "0%".
    const double percent = confidence * 100.0;
    if (!std::isfinite(percent)) {
        return QStringLiteral("0%");
    }
    constexpr double largest = double(std::numeric_limits<int>::max());
    constexpr double smallest = double(std::numeric_limits<int>::min());
    // The clamp must come before the cast, since converting a double outside the integer's range
    // is undefined behaviour. A finite but absurd 1e300 ends as 2147483647%.
    const double truncated = std::trunc(std::clamp(percent, smallest, largest));
    return QString::number(static_cast<qint64>(truncated)) + QLatin1Char('%');
}

// The order of the steps matters: the kept recording replaces titles set by the switch, and the
// colours depend on primaryButtonDisabled being settled first.
MenuBarPopoverModel MenuBarPopoverModel::make(const MenuBarPopoverInput &input, ColorScheme scheme)
{
    MenuBarPopoverModel model;
    const bool dark = scheme == ColorScheme::dark;
    // Missing permissions do not lead to the setup view; they show a card and disable the record
    // button further down. The dictation fields are filled in either way.
    model.showSetupExperience = !input.isModelReady || !input.isCurrentSpeechEngineReady;
    const SpeechSetupGap gap =
        SpeechSetupGap::of(input.isCurrentSpeechEngineReady, input.isModelReady, input.selectedSpeechEngine);
    // Someone who finished onboarding but lacks a speech component is sent to settings, not
    // through onboarding again.
    if (input.onboardingCompleted && gap.any()) {
        model.setupTitle = QStringLiteral("Welcome back");
        model.setupCaption = speechSetupTitle(gap) + QLatin1Char('.');
        model.setupText = speechSetupExplanation(gap);
        model.setupButtonTitle = QStringLiteral("Open Settings");
        model.setupButtonName = QStringLiteral("Open Speech & Model Settings");
        model.setupButtonOpensSettings = true;
    } else {
        model.setupTitle = QStringLiteral("Welcome to Quillane");
        model.setupCaption = QStringLiteral("Let's finish setup so you can start dictating.");
        model.setupText = QStringLiteral("Finish onboarding to enable recording and auto-paste.");
        model.setupButtonTitle = QStringLiteral("Setup Quillane");
        model.setupButtonName = model.setupButtonTitle;
    }

    model.statusText = input.state.statusText();
    // There is no default label, so a new dictation state needs its own case here, or the pill and
    // button keep their initial values.
    switch (input.state.kind()) {
    case DictationState::Case::idle:
        model.statusTone = StatusPillTone::success;
        model.statusIcon = QStringLiteral("checkmark");
        model.primaryButtonTitle = QStringLiteral("Start Recording");
        model.primaryButtonIcon = QStringLiteral("record.circle");
        model.primaryAction = PrimaryAction::closeThenToggleFromMenuBar;
        break;
    case DictationState::Case::recording:
        model.statusTone = StatusPillTone::recording;
        model.statusIcon = QStringLiteral("waveform");
        model.primaryButtonTitle = QStringLiteral("Stop & Insert");
        model.primaryButtonIcon = QStringLiteral("stop.fill");
        model.primaryAction = PrimaryAction::toggleWithDefaultTarget;
        break;
    case DictationState::Case::processing:
        model.statusTone = StatusPillTone::warning;
        model.statusIcon = QStringLiteral("hourglass");
        model.primaryButtonTitle = QStringLiteral("Cancel");
        model.primaryButtonIcon = QStringLiteral("xmark");
        model.primaryAction = PrimaryAction::cancelProcessing;
        if (input.waitingForApplication) {
            // Both values go into one arg() call, so an application name that itself contains "%2"
            // is inserted as it stands.
            model.statusText = QStringLiteral("Waiting for %1%2").arg(*input.waitingForApplication, QChar(0x2026));
        }
        break;
    case DictationState::Case::error:
        model.statusTone = StatusPillTone::danger;
        model.statusIcon = QStringLiteral("xmark");
        model.primaryButtonTitle = QStringLiteral("Start Recording");
        model.primaryButtonIcon = QStringLiteral("record.circle");
        // Title and icon match the idle state but the action does not, so the action can't be
        // inferred from what the button says.
        model.primaryAction = PrimaryAction::toggleWithDefaultTarget;
        break;
    }

    // A press transcribes the kept recording rather than recording: the
    // button says so.
    if (input.hasKeptRecording
        && (input.state.kind() == DictationState::Case::idle || input.state.kind() == DictationState::Case::error)) {
        // Only the title and icon change; the action chosen by the switch stays. While recording
        // or processing, Stop and Cancel keep their titles even if a recording is kept.
        model.primaryButtonTitle = keptRecordingButtonTitle;
        // Not the footer's refresh arrow: a replay of what was recorded.
        model.primaryButtonIcon = QStringLiteral("gobackward");
    }

    model.wordsProcessedText = QString::number(input.sessionWordCount);
    model.confidenceText = confidencePercentText(input.lastTranscriptionConfidence);
    model.shortcutText = input.shortcutDisplayText;

    const bool permissionsGranted = input.permissions.microphoneAuthorized && input.permissions.accessibilityAuthorized;
    model.showPermissionCard = !permissionsGranted;

    if (const auto &release = input.appUpdateState.availableRelease) {
        model.showUpdateCard = true;
        model.updateTitle = QStringLiteral("Version ") + release->version + QStringLiteral(" is available.");
        model.updateMessage = release->message.value_or(QString());
        const auto &downloaded = input.appUpdateState.downloadedFilePath;
        // A missing path and an empty one both count as not downloaded, and the button then offers
        // the download.
        model.updateOpensDownloadedFile = downloaded && !downloaded->isEmpty();
        model.updateButtonTitle = model.updateOpensDownloadedFile ? QStringLiteral("Open") : QStringLiteral("Download");
    }

    const auto kind = input.state.kind();
    if (kind == DictationState::Case::recording || kind == DictationState::Case::processing) {
        // Stop and Cancel stay usable even if a permission or the model goes away midway;
        // otherwise this button could not end what is running.
        model.primaryButtonDisabled = false;
    } else {
        // All four conditions must hold. With the microphone allowed but accessibility refused,
        // the button is disabled and the permission card is shown.
        model.primaryButtonDisabled = !(input.isModelReady && input.isCurrentSpeechEngineReady && permissionsGranted);
    }

    const QColor accent = QuillaneUI::accent().resolve(scheme);
    // Disabled can only mean idle or error here, as the two running states were just enabled. The
    // last branch is thus an enabled idle or error button.
    if (model.primaryButtonDisabled) {
        model.primaryButtonForeground =
            withOpacity(dark ? QuillaneUI::darkCaption() : QuillaneUI::mutedText().resolve(scheme), 0.7);
        model.primaryButtonBackground = dark ? withOpacity(Qt::white, 0.04) : withOpacity(Qt::gray, 0.08);
        model.primaryButtonStroke = dark ? withOpacity(Qt::white, 0.08) : withOpacity(Qt::gray, 0.2);
    } else if (kind == DictationState::Case::processing) {
        model.primaryButtonForeground = QuillaneUI::primaryText().resolve(scheme);
        model.primaryButtonBackground = QuillaneUI::tertiarySoft().resolve(scheme);
        model.primaryButtonStroke = withOpacity(QuillaneUI::tertiary().resolve(scheme), 0.34);
    } else if (kind == DictationState::Case::recording) {
        model.primaryButtonForeground = inkOn(accent);
        model.primaryButtonBackground = accent;
        model.primaryButtonStroke = withOpacity(accent, 0.75);
    } else {
        model.primaryButtonForeground = accent;
        model.primaryButtonBackground =
            dark ? withOpacity(QuillaneUI::accentDeep().resolve(scheme), 0.42) : withOpacity(accent, 0.14);
        model.primaryButtonStroke = withOpacity(accent, dark ? 0.3 : 0.28);
    }

    model.transcript = input.lastTranscript;
    model.showTranscriptCard = !input.lastTranscript.isEmpty();
    model.showUntypedCard = !input.untypedTranscripts.isEmpty();
    // The number is the total, not the count left out: if the limit were 3, five transcripts would
    // read "Not Typed (5)" above three rows.
    model.untypedTitle = input.untypedTranscripts.size() > untypedRowsShown
        ? QStringLiteral("Not Typed (%1)").arg(input.untypedTranscripts.size())
        : QStringLiteral("Not Typed");
    // Taken from the front, so a row's position is also its index in the full list. A shorter list
    // is returned whole.
    model.untypedTexts = input.untypedTranscripts.mid(0, untypedRowsShown);
    model.errorText = input.lastError.value_or(QString());
    // The failure that kept the recording may have gone by since (another
    // error, a refusal); the recording still waits, and says so.
    if (model.errorText.isEmpty() && input.hasKeptRecording) {
        model.errorText = keptRecordingText;
    }
    // Must follow the fallback above, or a kept recording without a current error would get no
    // card.
    model.showErrorCard = !model.errorText.isEmpty();
    // Depends on the recording alone, so discarding is offered even when the text shown is about
    // another error.
    model.showDiscardRecording = input.hasKeptRecording;
    return model;
}

} // namespace quillane::ui
