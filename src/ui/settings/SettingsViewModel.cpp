/*
 * Turns settings and application state into the texts, tones, icons and flags that the settings
 * window shows, and carries out the edits behind its controls. Card builders take a snapshot of
 * state and return a filled model by value, so a card changes only when its builder is called
 * again. Three functions edit their argument in place instead: applyModelPreset,
 * setRefinementCommand and installCodingSnippets. The make functions return a finished entry or
 * nothing and leave storing it to the caller. Nothing is kept between calls except constant
 * tables, but the date texts depend on the default locale and time zone, and new entries are
 * stamped with the current time.
 */
#include "ui/settings/SettingsViewModel.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace quillane::ui {

// Returns a reference to one list built on the first call. settingsTabFromTitle searches this
// list, so a tab added to the enum but not here could never be found by its title, and the
// compiler would not notice.
const std::vector<QuillaneSettingsTab> &settingsTabAllCases()
{
    static const std::vector<QuillaneSettingsTab> cases{
        QuillaneSettingsTab::general,     QuillaneSettingsTab::speechAndModel, QuillaneSettingsTab::refine,
        QuillaneSettingsTab::personalize, QuillaneSettingsTab::permissions,    QuillaneSettingsTab::diagnostics,
    };
    return cases;
}

// The titles also serve as lookup keys in settingsTabFromTitle, so they must stay distinct; of two
// equal titles, the tab earlier in the list would win.
QString title(QuillaneSettingsTab tab)
{
    switch (tab) {
    case QuillaneSettingsTab::general:
        return QStringLiteral("General");
    case QuillaneSettingsTab::speechAndModel:
        return QStringLiteral("Speech & Model");
    case QuillaneSettingsTab::refine:
        return QStringLiteral("Refine");
    case QuillaneSettingsTab::personalize:
        return QStringLiteral("Personalize");
    case QuillaneSettingsTab::permissions:
        return QStringLiteral("Permissions");
    case QuillaneSettingsTab::diagnostics:
        return QStringLiteral("Diagnostics");
    }
    // Reached only by a value outside the enum. With no default label in the switch, a compiler
    // can warn when a new tab has no case.
    return {};
}

// Gives the name of an icon, not an image. It must be kept in step with title when a tab is added,
// or the new tab gets an empty name.
QString icon(QuillaneSettingsTab tab)
{
    switch (tab) {
    case QuillaneSettingsTab::general:
        return QStringLiteral("slider.horizontal.3");
    case QuillaneSettingsTab::speechAndModel:
        return QStringLiteral("waveform");
    case QuillaneSettingsTab::refine:
        return QStringLiteral("wand.and.stars");
    case QuillaneSettingsTab::personalize:
        return QStringLiteral("person.text.rectangle");
    case QuillaneSettingsTab::permissions:
        return QStringLiteral("hand.raised");
    case QuillaneSettingsTab::diagnostics:
        return QStringLiteral("wrench.and.screwdriver");
    }
    return {};
}

// The match is exact and case-sensitive: "Refine" finds its tab, while "refine" or an empty text
// gives none.
std::optional<QuillaneSettingsTab> settingsTabFromTitle(const QString &text)
{
    for (QuillaneSettingsTab tab : settingsTabAllCases()) {
        if (title(tab) == text) {
            return tab;
        }
    }
    return std::nullopt;
}

// The dictation state decides first, and a setup gap is looked at only while idle. A recording,
// processing or error pill therefore keeps its own text even when the engine or model is missing.
StatusPillContent settingsStatusPill(const DictationState &state, const SpeechSetupGap &gap)
{
    switch (state.kind()) {
    case DictationState::Case::idle:
        if (gap.any()) {
            return {speechSetupPillText(gap), StatusPillTone::warning, QStringLiteral("exclamationmark")};
        }
        return {state.statusText(), StatusPillTone::success, QStringLiteral("checkmark")};
    case DictationState::Case::recording:
        // The empty icon is deliberate content: the pills of the three active states carry text
        // and tone alone.
        return {state.statusText(), StatusPillTone::recording, {}};
    case DictationState::Case::processing:
        return {state.statusText(), StatusPillTone::warning, {}};
    case DictationState::Case::error:
        return {state.statusText(), StatusPillTone::danger, {}};
    }
    return {};
}

std::optional<QString> errorCardText(const std::optional<QString> &lastError)
{
    // The null test must come first, because the second test reads through the optional.
    if (!lastError || lastError->isEmpty()) {
        return std::nullopt;
    }
    return lastError;
}

// --- General ------------------------------------------------------------------

bool isDefaultShortcut(const HotkeyShortcut &shortcut)
{
    // Key code and modifiers alone decide; no other part of the shortcut is compared.
    return shortcut.keyCode == HotkeyShortcut::commandShiftSpace.keyCode
        && shortcut.modifiers == HotkeyShortcut::commandShiftSpace.modifiers;
}

// The download button depends on an available release, while progress, downloaded file and error
// are each filled on their own. A card can thus show a finished file next to an error, or progress
// without a release.
UpdateCardModel updateCardModel(const AppUpdateState &state, const RelativeDateFormatter &formatter)
{
    UpdateCardModel model;
    model.statusText = state.statusText(formatter);
    // A fraction of 1 counts as finished. At 0.4 the button is disabled, reads "Downloading..."
    // and progress is 0.4; at 1.0 the button is enabled again as "Download Package" and progress
    // stays unset.
    const bool downloading = state.downloadProgress && *state.downloadProgress < 1;
    if (state.availableRelease) {
        model.availableVersion = state.availableRelease->version;
        // An empty release message is treated like a missing one, so the model never holds a blank
        // text to lay out.
        if (state.availableRelease->message && !state.availableRelease->message->isEmpty()) {
            model.releaseMessage = state.availableRelease->message;
        }
        model.showsDownload = true;
        model.downloadButtonTitle = downloading ? QStringLiteral("Downloading...") : QStringLiteral("Download Package");
        model.downloadEnabled = !downloading;
    }
    if (downloading) {
        model.progress = state.downloadProgress;
    }
    if (state.downloadedFilePath && !state.downloadedFilePath->isEmpty()) {
        // Only the last path component is shown; the full path stays in the state.
        model.downloadedFileName = QFileInfo(*state.downloadedFilePath).fileName();
        model.showsRevealAndOpen = true;
    }
    if (state.lastError && !state.lastError->isEmpty()) {
        model.errorText = state.lastError;
    }
    model.checkButtonTitle = state.isChecking ? QStringLiteral("Checking...") : QStringLiteral("Check Now");
    model.checkEnabled = !state.isChecking;
    return model;
}

// --- Speech and model -----------------------------------------------------------

QString whisperSearchText(const QStringList &folders, const QString &home)
{
    QStringList shown;
    for (const QString &folder : folders) {
        // The slash keeps a sibling folder from matching: with home "/home/me", "/home/me/bin"
        // becomes "~/bin" but "/home/men/bin" stays whole. Without the empty check, an empty home
        // would match every absolute path and "/usr/bin" would read "~/usr/bin".
        const bool inHome = !home.isEmpty() && (folder == home || folder.startsWith(home + QLatin1Char('/')));
        shown << (inHome ? QLatin1Char('~') + folder.mid(home.size()) : folder);
    }
    return QStringLiteral("Quillane looks for whisper-cli at the path set above, then in ")
        + shown.join(QStringLiteral(", ")) + QStringLiteral(" and the folders on your PATH.");
}

// With custom settings the selection is empty and this is false for every preset, which goes with
// the "Custom" label below.
bool isSelectedModelPreset(const AppSettings &settings, OnboardingModelPreset preset)
{
    const std::optional<OnboardingModelPreset> selected = settings.selectedTranscriptionModelPreset();
    return selected && *selected == preset;
}

QString selectedModelPresetLabel(const AppSettings &settings)
{
    const std::optional<OnboardingModelPreset> selected = settings.selectedTranscriptionModelPreset();
    return selected ? title(*selected) : QStringLiteral("Custom");
}

QString selectedModelPresetDescription(const AppSettings &settings)
{
    const std::optional<OnboardingModelPreset> selected = settings.selectedTranscriptionModelPreset();
    if (!selected) {
        return QStringLiteral("A custom speech model is configured for this computer.");
    }
    // Each preset has its own text and there is no default label, so a new preset needs a case
    // here or its description is empty.
    switch (*selected) {
    case OnboardingModelPreset::base:
        return QStringLiteral("Best for the fastest setup and the lightest local dictation experience. Grammar "
                              "correction still uses a separate local model.");
    case OnboardingModelPreset::medium:
        return QStringLiteral("Best for most people. It improves transcription quality while staying practical for "
                              "everyday use. Grammar correction still uses a separate local model.");
    case OnboardingModelPreset::largeV3:
        return QStringLiteral("Best Whisper option for higher-quality audio transcription when accuracy matters more "
                              "than speed. Grammar correction still uses a separate local model.");
    case OnboardingModelPreset::gemmaE2B:
        return QStringLiteral("Experimental Gemma testing path. Quillane will try to use the configured LiteRT-LM "
                              "helper runtime instead of Whisper.");
    }
    return {};
}

// The choice hangs on the exact title text. If title(preset) is reworded there, the preset falls
// through to the accent colour without any compile error.
DynamicColor presetColor(OnboardingModelPreset preset)
{
    const QString name = title(preset);
    if (name == QLatin1String("Improved")) {
        return QuillaneUI::secondary();
    }
    if (name == QLatin1String("Best")) {
        return QuillaneUI::tertiary();
    }
    return QuillaneUI::accent();
}

// All five model fields are overwritten together, so no address is left paired with the checksum
// of an earlier preset.
void applyModelPreset(AppSettings &settings, OnboardingModelPreset preset)
{
    settings.modelDownloadURL = downloadURL(preset);
    settings.modelSHA256 = expectedSHA256(preset);
    // A preset without an auxiliary file writes empty texts here, which clears what the previous
    // preset had set.
    settings.auxiliaryModelDownloadURL = auxiliaryDownloadURL(preset).value_or(QString());
    settings.auxiliaryModelSHA256 = auxiliaryExpectedSHA256(preset).value_or(QString());
    settings.auxiliaryModelArtifactID = auxiliaryArtifactID(preset).value_or(QString());
    // A language chosen earlier is replaced as well, whichever preset is applied.
    settings.transcriptionLanguage = QStringLiteral("auto");
}

EngineCardModel engineCardModel(const AppSettings &settings, bool whisperReady, const QString &whisperPath,
                                bool gemmaReady, const QString &gemmaPath)
{
    EngineCardModel model;
    model.engine = settings.currentSpeechEngineDisplayName();
    model.runtime = settings.currentSpeechEngineRuntimeName();
    // Set before the three lines below, which all branch on it. Any engine other than Whisper
    // takes the Gemma readiness, path and label.
    model.isWhisper = settings.selectedSpeechEngine() == SpeechEngineKind::whisper;
    model.ready = model.isWhisper ? whisperReady : gemmaReady;
    model.resolvedPath = model.isWhisper ? whisperPath : gemmaPath;
    model.pathLabel = model.isWhisper ? QStringLiteral("Resolved runtime path") : QStringLiteral("Model file path");
    return model;
}

// --- Refine ---------------------------------------------------------------------

void setRefinementCommand(std::vector<RefinementCommand> &commands, RefinementCommand command, bool on)
{
    if (on) {
        // Switching on a command that is already present changes nothing, so repeated calls add no
        // duplicate and keep its position.
        if (std::find(commands.begin(), commands.end(), command) == commands.end()) {
            commands.push_back(command);
        }
        return;
    }
    // remove shifts the kept commands forward in their order and erase cuts off the rest; off with
    // an absent command leaves the list as it was.
    commands.erase(std::remove(commands.begin(), commands.end(), command), commands.end());
}

// The common gate for the filler functions: each one passes its value through here, so a stored or
// computed value outside 0 to 1 cannot reach the slider or the text.
double clampedAggressiveness(double value)
{
    // NaN fails every comparison, so std::clamp would hand it back unchanged and the later
    // conversion to an integer would have no defined result. Infinities need no such case; they
    // clamp to 0 or 1.
    if (std::isnan(value)) {
        return 0;
    }
    return std::clamp(value, 0.0, 1.0);
}

int fillerSliderStep(double aggressiveness)
{
    // Rounds to the nearest step, halves upward: 0.33 gives 6.6 and so step 7, which reads back as
    // 0.35. A value between steps is therefore changed once it is written back from the slider.
    return static_cast<int>(std::lround(clampedAggressiveness(aggressiveness) * fillerSliderSteps));
}

double fillerAggressivenessAtStep(int step)
{
    // The cast comes before the division, since 12 / 20 in integers would be 0. Steps outside the
    // slider are held at the ends: 25 gives 1.25 and then 1, and -3 gives 0.
    return clampedAggressiveness(double(step) / fillerSliderSteps);
}

QString fillerPercentText(double aggressiveness)
{
    // A small tolerance keeps 0.6 (stored as 0.59999…) at 60 while still
    // truncating a value that lies between two steps.
    const auto percent = static_cast<long long>(std::trunc(clampedAggressiveness(aggressiveness) * 100 + 1e-9));
    // For example, 0.29 * 100 comes out just under 29 and the tolerance lifts it to "29%", while
    // 0.678 gives 67.8 and reads "67%".
    return QString::number(percent) + QLatin1Char('%');
}

// The pill tells what is installed and the button tells what is going on, so they can differ:
// during a re-download with ready and preparing both true, the pill stays "Installed" while the
// button reads "Downloading..." and is disabled.
GrammarModelModel grammarModelModel(bool grammarSuggestionsEnabled, bool ready, bool preparing,
                                    const std::optional<double> &fraction, const std::optional<QString> &statusText,
                                    const QString &engineMissingReason)
{
    GrammarModelModel model;
    // A model without the program that runs it suggests nothing.
    model.engineMissingText = engineMissingReason;
    // Readiness is tested before the engine, so a missing engine changes the pill only once the
    // model is there. Until then the pill speaks of the download, though engineMissingText is
    // already filled.
    if (ready && !engineMissingReason.isEmpty()) {
        model.pill = {QStringLiteral("Engine Missing"), StatusPillTone::warning, QStringLiteral("exclamationmark")};
    } else if (ready) {
        model.pill = {QStringLiteral("Installed"), StatusPillTone::success, QStringLiteral("checkmark")};
    } else {
        model.pill = {preparing ? QStringLiteral("Downloading") : QStringLiteral("Not Installed"),
                      StatusPillTone::warning, QStringLiteral("arrow.down")};
    }
    model.buttonTitle = preparing ? QStringLiteral("Downloading...")
        : ready                   ? QStringLiteral("Re-download Grammar Model")
                                  : QStringLiteral("Download Grammar Model");
    model.buttonEnabled = !preparing;
    model.showsEnableHint = !grammarSuggestionsEnabled;
    model.showsProgress = preparing;
    // A fraction left over from an earlier download is dropped when none is running. While
    // preparing, an unset fraction is passed on as unset, meaning the amount is not known.
    model.fraction = preparing ? fraction : std::nullopt;
    // Filled even when no progress is shown; showsProgress decides whether the text counts.
    model.progressText = statusText.value_or(QStringLiteral("Downloading grammar model..."));
    return model;
}

// --- Account and cloud sync -------------------------------------------------------

AccountCardModel accountCardModel(bool signedIn, const DesktopAccountStatus &status,
                                  const std::optional<QString> &email, const std::optional<QString> &displayName,
                                  const std::optional<QString> &lastError)
{
    AccountCardModel model;
    model.status = status.title();
    model.detail = status.detailText();
    model.signedIn = signedIn;
    // Only an unset address becomes "Unknown"; an empty one is passed through. The name below is
    // stricter and treats blank text as missing too.
    model.email = email.value_or(QStringLiteral("Unknown"));
    // Trimming serves the test alone: a name with outer spaces is shown as stored.
    model.name = displayName && !displayName->trimmed().isEmpty() ? *displayName : QStringLiteral("Not provided");
    model.signInButtonTitle = status.actionTitle();
    // The button is blocked while the status is busy, whether or not someone is signed in.
    model.signInEnabled = !status.isBusy();
    if (lastError && !lastError->isEmpty()) {
        model.errorLine = QStringLiteral("Last account error: ") + *lastError;
    }
    return model;
}

// Works on the format pattern, not on a finished date, so the locale's own order and separators
// survive.
QString abbreviatedDateFormat(const QLocale &locale)
{
    // Qt names no medium date style: the locale's long style without the
    // weekday and with the month's short name ("MMMM d, yyyy" gives "Dec 14, 2026").
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Matches the weekday only at the start or the end of the pattern, together with the commas
    // and spaces beside it: "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy". Without those separators
    // in the match, a stray ", " would be left over. The expression is static so that it is
    // compiled once.
    static const QRegularExpression weekday(QStringLiteral("^dddd[,\\s]*|[,\\s]*dddd$"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format;
}

QString shortDateTime(Date date)
{
    // Converted to local time before date and time are split, because the day can change: 23:30
    // UTC on the 14th is 01:30 on the 15th at UTC+2.
    const QDateTime when = dateTimeFromDate(date).toLocalTime();
    const QLocale locale;
    return locale.toString(when.date(), abbreviatedDateFormat(locale)) + QStringLiteral(", ")
        + locale.toString(when.time(), QLocale::ShortFormat);
}

// A sync sign-in takes precedence over the account sign-in and is the only case that fills rows;
// in the other two branches the list stays empty.
CloudSyncCardModel cloudSyncCardModel(const CloudSyncInputs &inputs)
{
    CloudSyncCardModel model;
    if (inputs.syncSignedIn) {
        model.branch = CloudSyncBranch::signedIn;
        // The order here is the order of the rows in the model. The last value of each row asks
        // for monospaced digits and is set for the three counters.
        model.rows = {
            {QStringLiteral("Account"), inputs.email.value_or(QStringLiteral("Unknown")), false},
            {QStringLiteral("Status"), inputs.status.title(), false},
            {QStringLiteral("Pending operations"), QString::number(inputs.queueDepth), true},
            {QStringLiteral("Last acknowledged"), QString::number(inputs.acknowledged), true},
            {QStringLiteral("Remote updates"), QString::number(inputs.pulled), true},
            {QStringLiteral("Last successful sync"),
             inputs.lastSuccess ? shortDateTime(*inputs.lastSuccess) : QStringLiteral("Never"), false},
            {QStringLiteral("Initial restore"),
             inputs.initialRestoreDone ? QStringLiteral("Complete") : QStringLiteral("Pending"), false},
        };
    } else {
        model.branch = inputs.accountSignedIn ? CloudSyncBranch::accountOnly : CloudSyncBranch::neither;
    }
    // Independent of the branch, so a sync error is still reported after signing out.
    if (inputs.lastError && !inputs.lastError->isEmpty()) {
        model.errorLine = QStringLiteral("Last sync error: ") + *inputs.lastError;
    }
    // The warning concerns a running sync session, so one left in the inputs is ignored when sync
    // is not signed in.
    if (inputs.syncSignedIn && inputs.sessionWarning && !inputs.sessionWarning->isEmpty()) {
        model.sessionWarningLine = inputs.sessionWarning;
    }
    return model;
}

// --- Personalize ----------------------------------------------------------------

QString trimmed(const QString &text)
{
    // QString::trimmed removes Unicode white space at both ends, line breaks included.
    return text.trimmed();
}

// Both forms are trimmed before the blank test, so a text of spaces counts as missing. Spaces
// inside a form are kept.
std::optional<PersonalDictionaryTerm> makeDictionaryTerm(const QString &spoken, const QString &written,
                                                         const QString &bundleID, DictionaryScope scope)
{
    const QString spokenForm = trimmed(spoken);
    const QString writtenForm = trimmed(written);
    if (spokenForm.isEmpty() || writtenForm.isEmpty()) {
        return std::nullopt;
    }
    PersonalDictionaryTerm term;
    term.spokenForm = spokenForm;
    term.writtenForm = writtenForm;
    term.isCaseSensitive = false;
    term.scope = scope;
    // A blank identifier leaves the field unset instead of storing an empty text; appScopeText
    // shows "All apps" only for an unset one.
    if (const QString bundle = trimmed(bundleID); !bundle.isEmpty()) {
        term.bundleIdentifier.emplace(bundle);
    }
    term.updatedAt = currentDate();
    return term;
}

std::optional<SnippetTemplate> makeSnippetTemplate(const QString &titleText, const QString &cue, const QString &content,
                                                   SnippetScope scope)
{
    SnippetTemplate snippet;
    snippet.title = trimmed(titleText);
    snippet.cuePhrase = trimmed(cue);
    snippet.content = trimmed(content);
    // Tested after trimming, so all three texts need visible content. Trimming also takes leading
    // and trailing line breaks off the snippet's content. Cue phrases already in use are not
    // checked here.
    if (snippet.title.isEmpty() || snippet.cuePhrase.isEmpty() || snippet.content.isEmpty()) {
        return std::nullopt;
    }
    snippet.scope = scope;
    snippet.isEnabled = true;
    snippet.updatedAt = currentDate();
    return snippet;
}

std::optional<StyleProfile> makeStyleProfile(const QString &name, const QString &bundleID,
                                             StyleCapitalization capitalization)
{
    StyleProfile profile;
    profile.name = trimmed(name);
    // The name is the one required input; a blank bundle identifier merely makes the profile apply
    // without a named app.
    if (profile.name.isEmpty()) {
        return std::nullopt;
    }
    // Built in place: GCC's release build misreads a moved-in optional text as uninitialised.
    if (const QString bundle = trimmed(bundleID); !bundle.isEmpty()) {
        profile.bundleIdentifier.emplace(bundle);
    }
    profile.toneHint = QString();
    profile.capitalization = capitalization;
    profile.languageCode = QStringLiteral("en");
    profile.isEnabled = true;
    profile.updatedAt = currentDate();
    return profile;
}

// Can be called repeatedly: a second call finds all three cues taken and adds nothing. A preset
// whose cue the user has changed counts as absent and is added again.
void installCodingSnippets(AppSettings &settings)
{
    struct Preset {
        const char *title;
        const char *cue;
        const char *content;
    };
    static const Preset presets[] = {
        {"PR Summary", "insert pr summary preset",
         "Summary colon newline Changes colon newline Risks colon newline Validation colon"},
        {"Release Notes", "insert release notes preset",
         "Highlights colon newline Fixes colon newline Known issues colon"},
        {"Standup", "insert engineering standup preset", "Yesterday colon newline Today colon newline Blockers colon"},
    };
    // Read once so that all presets added by one call carry the same time.
    const Date now = currentDate();
    for (const Preset &preset : presets) {
        const QString cue = QString::fromUtf8(preset.cue);
        // Looks through every snippet, whatever its scope and even if disabled. The iterators are
        // fetched anew for each preset, which matters because push_back below may move the
        // vector's storage.
        const bool taken = std::any_of(
            settings.snippetTemplates.begin(), settings.snippetTemplates.end(),
            [&](const SnippetTemplate &snippet) { return snippet.cuePhrase.compare(cue, Qt::CaseInsensitive) == 0; });
        if (taken) {
            continue;
        }
        SnippetTemplate snippet;
        snippet.title = QString::fromUtf8(preset.title);
        snippet.cuePhrase = cue;
        // The words "colon" and "newline" are stored as they stand; nothing here turns them into
        // punctuation.
        snippet.content = QString::fromUtf8(preset.content);
        snippet.scope = SnippetScope::personal;
        snippet.isEnabled = true;
        snippet.updatedAt = now;
        settings.snippetTemplates.push_back(snippet);
    }
}

// Returns copies in stored order. Changing them does not touch the settings, and a position in
// this list is not an index into personalDictionary, since entries of other scopes are skipped.
std::vector<PersonalDictionaryTerm> visiblePersonalDictionaryTerms(const AppSettings &settings)
{
    std::vector<PersonalDictionaryTerm> terms;
    std::copy_if(settings.personalDictionary.begin(), settings.personalDictionary.end(), std::back_inserter(terms),
                 [](const PersonalDictionaryTerm &term) { return term.scope == DictionaryScope::personal; });
    return terms;
}

// The same rule applies as for dictionary terms: copies, with positions that may differ from those
// in snippetTemplates. Disabled snippets are included.
std::vector<SnippetTemplate> visiblePersonalSnippets(const AppSettings &settings)
{
    std::vector<SnippetTemplate> snippets;
    std::copy_if(settings.snippetTemplates.begin(), settings.snippetTemplates.end(), std::back_inserter(snippets),
                 [](const SnippetTemplate &snippet) { return snippet.scope == SnippetScope::personal; });
    return snippets;
}

QString dictionaryTermText(const PersonalDictionaryTerm &term)
{
    // The escapes are curly quotes and an arrow, so "pr" with "pull request" reads “pr” → pull
    // request.
    return QStringLiteral("\u201C") + term.spokenForm + QStringLiteral("\u201D \u2192 ") + term.writtenForm;
}

QString appScopeText(const std::optional<QString> &bundleIdentifier)
{
    return QStringLiteral("App: ") + bundleIdentifier.value_or(QStringLiteral("All apps"));
}

QString styleProfileDetailText(const StyleProfile &profile)
{
    // An unset identifier gives "App: All apps", followed by a bullet and the capitalization's
    // title.
    return appScopeText(profile.bundleIdentifier) + QStringLiteral(" \u2022 ") + title(profile.capitalization);
}

// --- Permissions and diagnostics --------------------------------------------------

StatusPillContent permissionPill(bool granted)
{
    if (granted) {
        return {QStringLiteral("Granted"), StatusPillTone::success, QStringLiteral("checkmark")};
    }
    return {QStringLiteral("Not Granted"), StatusPillTone::warning, QStringLiteral("exclamationmark")};
}

QString microphoneRecoveryPrefix()
{
    return QStringLiteral("If Quillane is missing in the sound settings (Input): ");
}

QString microphoneRecoveryCommand()
{
    return QStringLiteral("pactl list short sources");
}

std::vector<AuditEvent> visibleAuditEvents(const std::vector<AuditEvent> &events)
{
    // The bound keeps the end iterator inside the list: 3 events give 3, 20 give 8, none gives an
    // empty list. Nothing is sorted here, so the caller must pass the newest events first.
    const std::size_t count = std::min<std::size_t>(events.size(), 8);
    return std::vector<AuditEvent>(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(count));
}

QString auditEventTitle(const AuditEvent &event)
{
    // Only the action is put in upper case; the entity type keeps its spelling.
    return toRaw(event.action).toUpper() + QStringLiteral(" \u2022 ") + event.entityType;
}

} // namespace quillane::ui
