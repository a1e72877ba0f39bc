#pragma once

// What the tray popover shows, worked out from the application state alone:
// texts, tones, symbols, colours and which cards are visible. The popover
// widget only binds this to its controls, so every rule here is tested
// without a window.

#include "core/dictation/DictationState.h"
#include "models/ApplicationRecords.h"
#include "models/SystemRecords.h"
#include "ui/kit/QuillaneUI.h"
#include "ui/kit/SpeechReadiness.h"
#include "ui/kit/StatusPill.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillane {
class AppState;
}

namespace quillane::ui {

// The fields of the application state the popover reads.
struct MenuBarPopoverInput {
    DictationState state = DictationState::idle();
    bool isModelReady = false;
    bool isCurrentSpeechEngineReady = false;
    SpeechEngineKind selectedSpeechEngine = SpeechEngineKind::whisper;
    // Onboarding was finished once: a part that went missing since is said
    // as such, not as onboarding left to do.
    bool onboardingCompleted = false;
    PermissionSnapshot permissions;
    std::optional<QString> lastError;
    // The application the typing of the words waits on, for a while now.
    std::optional<QString> waitingForApplication;
    bool hasKeptRecording = false;
    qint64 sessionWordCount = 0;
    double lastTranscriptionConfidence = 0;
    QString shortcutDisplayText;
    QString lastTranscript;
    // Words of dictations ended before they were typed, newest first.
    QStringList untypedTranscripts;
    AppUpdateState appUpdateState;

    static MenuBarPopoverInput from(const AppState &appState);
};

// What the record button does when pressed.
enum class PrimaryAction {
    closeThenToggleFromMenuBar, // idle: the popover goes, then the menu-bar trigger
    toggleWithDefaultTarget,    // recording or error: the popover stays open
    cancelProcessing,           // processing: the popover stays open
};

struct MenuBarPopoverModel {
    bool showSetupExperience = false;
    // The setup experience's texts and what its button does.
    QString setupTitle;
    QString setupCaption;
    QString setupText;
    QString setupButtonTitle;
    // What a screen reader calls the button: by what it opens, apart from
    // the footer's "Open Settings".
    QString setupButtonName;
    bool setupButtonOpensSettings = false;

    // Status header.
    QString statusText;
    StatusPillTone statusTone = StatusPillTone::success;
    QString statusIcon;

    // Statistics card.
    QString wordsProcessedText;
    QString confidenceText;
    QString shortcutText;

    bool showPermissionCard = false;

    bool showUpdateCard = false;
    QString updateTitle;
    QString updateMessage;     // empty: no message line
    QString updateButtonTitle; // "Open" or "Download"
    bool updateOpensDownloadedFile = false;

    // Record button.
    QString primaryButtonTitle;
    QString primaryButtonIcon;
    bool primaryButtonDisabled = false;
    QColor primaryButtonForeground;
    QColor primaryButtonBackground;
    QColor primaryButtonStroke;
    PrimaryAction primaryAction = PrimaryAction::closeThenToggleFromMenuBar;

    bool showTranscriptCard = false;
    QString transcript;

    // Words not typed (the next press or Cancel ended their typing), each
    // with its Copy button: the newest few; the title counts them all.
    bool showUntypedCard = false;
    QString untypedTitle;
    QStringList untypedTexts;
    static constexpr qsizetype untypedRowsShown = 3;

    bool showErrorCard = false;
    QString errorText;
    // A recording waits for a model: the error card offers to discard it.
    bool showDiscardRecording = false;

    static MenuBarPopoverModel make(const MenuBarPopoverInput &input, ColorScheme scheme);

    static inline const QString keptRecordingButtonTitle = QStringLiteral("Transcribe Kept Recording");
    static inline const QString keptRecordingText =
        QStringLiteral("A recording could not be transcribed and is kept. Press the dictation shortcut to transcribe "
                       "it once the speech engine and model are ready.");

    // The confidence 0…1 as whole percent, truncated toward zero ("99%"); a
    // value that is not a finite number shows as "0%", and the result stays
    // within what an integer holds.
    static QString confidencePercentText(double confidence);
};

} // namespace quillane::ui
