#pragma once

// What the settings window shows, as plain functions of the settings and the
// application state: texts, tones, enabled and visible flags, and the edits
// its buttons make to a copy of the settings. No widget here, so every rule
// is tested without a display.

#include "core/dictation/DictationState.h"
#include "models/AccountModels.h"
#include "models/AppSettings.h"
#include "models/ApplicationRecords.h"
#include "models/AuditModels.h"
#include "models/SystemRecords.h"
#include "ui/kit/QuillaneUI.h"
#include "ui/kit/SpeechReadiness.h"
#include "ui/kit/StatusPill.h"

#include <QString>

#include <optional>
#include <vector>

class QLocale;

namespace quillane::ui {

enum class QuillaneSettingsTab { general, speechAndModel, refine, personalize, permissions, diagnostics };

const std::vector<QuillaneSettingsTab> &settingsTabAllCases();
QString title(QuillaneSettingsTab tab);
QString icon(QuillaneSettingsTab tab);
std::optional<QuillaneSettingsTab> settingsTabFromTitle(const QString &title);

struct StatusPillContent {
    QString text;
    StatusPillTone tone = StatusPillTone::neutral;
    QString icon;

    bool operator==(const StatusPillContent &) const = default;
};

// The header's pill for a dictation state; an idle Quillane that lacks its
// engine or model says which instead of "Ready".
StatusPillContent settingsStatusPill(const DictationState &state, const SpeechSetupGap &gap);
// The error card's text; none when there is nothing (or only an empty text) to show.
std::optional<QString> errorCardText(const std::optional<QString> &lastError);

// --- General ------------------------------------------------------------------

bool isDefaultShortcut(const HotkeyShortcut &shortcut);

struct UpdateCardModel {
    QString statusText;
    std::optional<QString> availableVersion;
    std::optional<QString> releaseMessage;
    std::optional<double> progress;
    std::optional<QString> downloadedFileName;
    std::optional<QString> errorText;
    QString checkButtonTitle;
    bool checkEnabled = true;
    bool showsDownload = false;
    QString downloadButtonTitle;
    bool downloadEnabled = true;
    bool showsRevealAndOpen = false;
};

UpdateCardModel updateCardModel(const AppUpdateState &state, const RelativeDateFormatter &formatter);

// --- Speech and model -----------------------------------------------------------

bool isSelectedModelPreset(const AppSettings &settings, OnboardingModelPreset preset);
QString selectedModelPresetLabel(const AppSettings &settings);
QString selectedModelPresetDescription(const AppSettings &settings);
// The colour that marks a preset, by its title.
DynamicColor presetColor(OnboardingModelPreset preset);
// The change of one preset press: location, checksum, auxiliary fields and language.
void applyModelPreset(AppSettings &settings, OnboardingModelPreset preset);

// Where whisper-cli is looked for, in the order of the search: the set path,
// then `folders` (the home folder written as ~), then PATH.
QString whisperSearchText(const QStringList &folders, const QString &home);

struct EngineCardModel {
    QString engine;
    QString runtime;
    bool ready = false;
    QString resolvedPath;
    QString pathLabel;
    bool isWhisper = true;
};

EngineCardModel engineCardModel(const AppSettings &settings, bool whisperReady, const QString &whisperPath,
                                bool gemmaReady, const QString &gemmaPath);

// --- Refine ---------------------------------------------------------------------

// On appends a missing command at the end; off removes every occurrence.
void setRefinementCommand(std::vector<RefinementCommand> &commands, RefinementCommand command, bool on);
// The aggressiveness as a whole percentage, truncated: 0.6 reads "60%".
QString fillerPercentText(double aggressiveness);
double clampedAggressiveness(double value);
// The filler slider moves in steps of 5 %.
inline constexpr int fillerSliderSteps = 20;
int fillerSliderStep(double aggressiveness);
// The value of a step, divided rather than multiplied by 0.05, so a step
// gives the same number as its written decimal (12 is 0.6, not 0.6000000000000001).
double fillerAggressivenessAtStep(int step);

struct GrammarModelModel {
    StatusPillContent pill;
    QString buttonTitle;
    bool buttonEnabled = true;
    bool showsEnableHint = false;
    bool showsProgress = false;
    std::optional<double> fraction;
    QString progressText;
    // What is missing to run the model (its engine), empty when nothing is.
    QString engineMissingText;
};

// `engineMissingReason`: why no grammar engine was found, empty when one was.
GrammarModelModel grammarModelModel(bool grammarSuggestionsEnabled, bool ready, bool preparing,
                                    const std::optional<double> &fraction, const std::optional<QString> &statusText,
                                    const QString &engineMissingReason = {});

// --- Account and cloud sync -------------------------------------------------------

struct MetricRowContent {
    QString label;
    QString value;
    bool monospaced = false;

    bool operator==(const MetricRowContent &) const = default;
};

struct AccountCardModel {
    QString status;
    QString detail;
    bool signedIn = false;
    QString email;
    QString name;
    QString signInButtonTitle;
    bool signInEnabled = true;
    std::optional<QString> errorLine;
};

AccountCardModel accountCardModel(bool signedIn, const DesktopAccountStatus &status,
                                  const std::optional<QString> &email, const std::optional<QString> &displayName,
                                  const std::optional<QString> &lastError);

struct CloudSyncInputs {
    bool syncSignedIn = false;
    bool accountSignedIn = false;
    std::optional<QString> email;
    CloudSyncStatus status = CloudSyncStatus::signedOut();
    qint64 queueDepth = 0;
    qint64 acknowledged = 0;
    qint64 pulled = 0;
    std::optional<Date> lastSuccess;
    bool initialRestoreDone = false;
    std::optional<QString> lastError;
    // Set while the sync sign-in lasts only until Quillane quits.
    std::optional<QString> sessionWarning;
};

// Which branch of the sync card is shown.
enum class CloudSyncBranch { signedIn, accountOnly, neither };

struct CloudSyncCardModel {
    CloudSyncBranch branch = CloudSyncBranch::neither;
    std::vector<MetricRowContent> rows;
    std::optional<QString> errorLine;
    std::optional<QString> sessionWarningLine;
};

CloudSyncCardModel cloudSyncCardModel(const CloudSyncInputs &inputs);
// The abbreviated date style of a locale: its long date without the weekday,
// with the month's short name.
QString abbreviatedDateFormat(const QLocale &locale);
// Abbreviated date and short time in the user's locale ("Dec 14, 2026, 3:04 PM").
QString shortDateTime(Date date);

// --- Personalize ----------------------------------------------------------------

// White space and line breaks removed at both ends only.
QString trimmed(const QString &text);

// The new entry, or none when a required input is blank after trimming.
std::optional<PersonalDictionaryTerm> makeDictionaryTerm(const QString &spoken, const QString &written,
                                                         const QString &bundleID, DictionaryScope scope);
std::optional<SnippetTemplate> makeSnippetTemplate(const QString &title, const QString &cue, const QString &content,
                                                   SnippetScope scope);
std::optional<StyleProfile> makeStyleProfile(const QString &name, const QString &bundleID,
                                             StyleCapitalization capitalization);
// Appends the three coding presets whose cue phrase (ignoring case) no snippet has yet.
void installCodingSnippets(AppSettings &settings);

std::vector<PersonalDictionaryTerm> visiblePersonalDictionaryTerms(const AppSettings &settings);
std::vector<SnippetTemplate> visiblePersonalSnippets(const AppSettings &settings);
QString dictionaryTermText(const PersonalDictionaryTerm &term);
QString appScopeText(const std::optional<QString> &bundleIdentifier);
QString styleProfileDetailText(const StyleProfile &profile);

// --- Permissions and diagnostics --------------------------------------------------

struct PermissionRowContent {
    StatusPillContent pill;
};

StatusPillContent permissionPill(bool granted);
// The recovery line under a microphone that is not granted, with its command
// in code style; markup-free apart from that command.
QString microphoneRecoveryCommand();
QString microphoneRecoveryPrefix();

// The newest eight events, newest first.
std::vector<AuditEvent> visibleAuditEvents(const std::vector<AuditEvent> &events);
QString auditEventTitle(const AuditEvent &event);

} // namespace quillane::ui
