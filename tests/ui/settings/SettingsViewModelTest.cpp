/*
 * Checks the functions that turn settings, app state and status values into the texts, flags,
 * pills and new entries of the settings window. A test fills plain input values by hand, calls the
 * function and compares what comes back, so no window is built. The tests share no fixture and can
 * run in any order. Two outside influences are held still: the update card's clock is a fixed
 * number, and the date test swaps the process-wide default locale and puts it back.
 */
#include "ui/settings/SettingsViewModel.h"

#include "support/QtPrinters.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::ui;

TEST(SettingsViewModel, TabsKeepTheirOrderTitlesAndRoundTrip)
{
    QStringList titles;
    for (QuillaneSettingsTab tab : settingsTabAllCases()) {
        titles << title(tab);
        // The title doubles as a key: looking it up must give back the tab it came from, so two
        // tabs can't share one title.
        EXPECT_EQ(settingsTabFromTitle(title(tab)), tab);
        EXPECT_FALSE(icon(tab).isEmpty());
    }
    EXPECT_EQ(titles,
              QStringList({"General", "Speech & Model", "Refine", "Personalize", "Permissions", "Diagnostics"}));
    // The lookup minds the case: "General" finds its tab, "general" finds none and yields no value
    // instead of a fallback tab.
    EXPECT_EQ(settingsTabFromTitle(QStringLiteral("general")), std::nullopt);
}

TEST(SettingsViewModel, StatusPillFollowsTheDictationState)
{
    // The first flag says the engine is there, the second that the model is; the gaps table below
    // turns them off one at a time.
    const SpeechSetupGap ready = SpeechSetupGap::of(true, true, SpeechEngineKind::whisper);
    EXPECT_EQ(settingsStatusPill(DictationState::idle(), ready),
              (StatusPillContent{"Ready", StatusPillTone::success, "checkmark"}));
    EXPECT_EQ(settingsStatusPill(DictationState::recording(), ready),
              (StatusPillContent{"Recording...", StatusPillTone::recording, {}}));
    EXPECT_EQ(settingsStatusPill(DictationState::processing(true), ready),
              (StatusPillContent{"AI Processing...", StatusPillTone::warning, {}}));
    // Only the tone is pinned here; the flag changes the wording, not the warning colour.
    EXPECT_EQ(settingsStatusPill(DictationState::processing(false), ready).tone, StatusPillTone::warning);
    // The error's own text "x" must not reach the pill, which keeps a fixed wording whatever went
    // wrong.
    EXPECT_EQ(settingsStatusPill(DictationState::error("x"), ready),
              (StatusPillContent{"Error occurred", StatusPillTone::danger, {}}));

    // Idle without what a dictation needs is not "Ready": the pill says what is missing.
    const struct {
        bool engine;
        bool model;
        const char *text;
    } gaps[] = {
        {false, true, "Engine Not Found"}, {true, false, "Model Missing"}, {false, false, "Engine and Model Missing"}};
    for (const auto &gap : gaps) {
        // The state stays idle throughout, so the text can only come from the two flags: {true,
        // false} has its engine but no model and reads "Model Missing".
        EXPECT_EQ(settingsStatusPill(DictationState::idle(),
                                     SpeechSetupGap::of(gap.engine, gap.model, SpeechEngineKind::whisper)),
                  (StatusPillContent{gap.text, StatusPillTone::warning, "exclamationmark"}));
    }
    // A recording under way still says so.
    EXPECT_EQ(
        settingsStatusPill(DictationState::recording(), SpeechSetupGap::of(false, false, SpeechEngineKind::whisper))
            .text,
        "Recording...");

    // No error and an empty error string both mean no card, so a caller may pass either; other
    // text comes through unchanged.
    EXPECT_EQ(errorCardText(std::nullopt), std::nullopt);
    EXPECT_EQ(errorCardText(QString()), std::nullopt);
    EXPECT_EQ(errorCardText(QStringLiteral("Boom")), QStringLiteral("Boom"));
}

TEST(SettingsViewModel, UpdateCardFollowsEachUpdateSituation)
{
    const Date now = 1'000'000;
    // The formatter asks this function for the present moment, so the result doesn't depend on
    // when the test runs.
    const RelativeDateFormatter formatter([now] { return now; });
    AppUpdateRelease release;
    release.version = QStringLiteral("2.1");
    release.message = QString();

    // The state of an app that has never looked for an update: no release, no progress and no
    // file.
    UpdateCardModel idle = updateCardModel(AppUpdateState::defaultValue(), formatter);
    EXPECT_EQ(idle.statusText, "Not checked yet");
    EXPECT_EQ(idle.checkButtonTitle, "Check Now");
    EXPECT_FALSE(idle.showsDownload);
    EXPECT_FALSE(idle.progress);

    AppUpdateState checking;
    checking.isChecking = true;
    EXPECT_EQ(updateCardModel(checking, formatter).checkButtonTitle, "Checking...");
    EXPECT_FALSE(updateCardModel(checking, formatter).checkEnabled);

    AppUpdateState available;
    available.availableRelease = release;
    UpdateCardModel offered = updateCardModel(available, formatter);
    EXPECT_EQ(offered.statusText, "Version 2.1 available");
    EXPECT_EQ(offered.availableVersion, "2.1");
    EXPECT_EQ(offered.releaseMessage, std::nullopt) << "an empty message shows no line";
    EXPECT_EQ(offered.downloadButtonTitle, "Download Package");

    // Each later state is a copy of an earlier one with a few fields changed, so a difference in
    // the card can be traced to those fields.
    AppUpdateState downloading = available;
    downloading.downloadProgress = 0.4;
    UpdateCardModel running = updateCardModel(downloading, formatter);
    EXPECT_EQ(running.progress, 0.4);
    EXPECT_EQ(running.downloadButtonTitle, "Downloading...");
    EXPECT_FALSE(running.downloadEnabled);

    AppUpdateState finished = available;
    // The progress stays set at 1.0 after the download, so the card can't show its bar merely
    // because a value is present.
    finished.downloadProgress = 1.0;
    finished.downloadedFilePath = QStringLiteral("/home/u/Downloads/Quillane Updates/quillane_2.1.deb");
    UpdateCardModel done = updateCardModel(finished, formatter);
    EXPECT_FALSE(done.progress) << "a finished download shows no bar";
    EXPECT_TRUE(done.downloadEnabled);
    // The card shows the last part of the path only; the blank in the folder name must not cut it
    // short.
    EXPECT_EQ(done.downloadedFileName, "quillane_2.1.deb");
    EXPECT_TRUE(done.showsRevealAndOpen);

    // The progress is still 1.0 here and only the path is emptied: the file name and the reveal
    // and open buttons hang on the path, not on the progress.
    AppUpdateState emptyPath = finished;
    emptyPath.downloadedFilePath = QString();
    emptyPath.lastError = QStringLiteral("App update request failed with HTTP 500.");
    UpdateCardModel failed = updateCardModel(emptyPath, formatter);
    EXPECT_FALSE(failed.downloadedFileName);
    EXPECT_FALSE(failed.showsRevealAndOpen);
    EXPECT_EQ(failed.errorText, "App update request failed with HTTP 500.");
}

TEST(SettingsViewModel, PresetsAreRecognisedWhateverTheCaseAndSurroundingBlanks)
{
    AppSettings settings = AppSettings::defaultValue();
    // Two blanks in front, a line break behind and the whole address in capitals: the comparison
    // has to trim and ignore case to find the medium preset.
    settings.modelDownloadURL = QStringLiteral("  ") + downloadURL(OnboardingModelPreset::medium).toUpper() + "\n";
    EXPECT_TRUE(isSelectedModelPreset(settings, OnboardingModelPreset::medium));
    // Guards against a match so loose that it would accept another preset's address too.
    EXPECT_FALSE(isSelectedModelPreset(settings, OnboardingModelPreset::base));
    EXPECT_EQ(selectedModelPresetLabel(settings), "Improved");

    // An address that belongs to no preset is still a valid choice, and is labelled "Custom"
    // instead of falling back to a preset.
    settings.modelDownloadURL = QStringLiteral("https://example.com/mine.bin");
    EXPECT_EQ(selectedModelPresetLabel(settings), "Custom");
    EXPECT_EQ(selectedModelPresetDescription(settings), "A custom speech model is configured for this computer.");
    const EngineCardModel engine = engineCardModel(settings, true, "/usr/bin/whisper-cli", false, {});
    EXPECT_EQ(engine.engine, "Whisper");
    EXPECT_EQ(engine.runtime, "whisper-cli");
    EXPECT_EQ(engine.pathLabel, "Resolved runtime path");
    // The search is told as it runs, the home folder shortened only where it is the home folder.
    EXPECT_EQ(whisperSearchText({"/home/ada/.local/share/Quillane/bin", "/home/adam/bin", "/usr/bin"}, "/home/ada"),
              "Quillane looks for whisper-cli at the path set above, then in ~/.local/share/Quillane/bin, "
              "/home/adam/bin, /usr/bin and the folders on your PATH.");

    settings.enableExperimentalGemmaTesting = true;
    settings.modelDownloadURL = downloadURL(OnboardingModelPreset::gemmaE2B);
    EXPECT_EQ(selectedModelPresetLabel(settings), "Best");
    // A Whisper path is passed along with the Gemma model file, and the card must show the latter.
    // The true in second place doesn't make a Gemma card ready either.
    const EngineCardModel gemma = engineCardModel(settings, true, "/w", false, "/models/gemma.task");
    EXPECT_EQ(gemma.engine, "Gemma");
    EXPECT_EQ(gemma.runtime, "LiteRT-LM");
    EXPECT_FALSE(gemma.ready);
    EXPECT_EQ(gemma.pathLabel, "Model file path");
    EXPECT_EQ(gemma.resolvedPath, "/models/gemma.task");
}

TEST(SettingsViewModel, ApplyingAPresetAgainStillResetsLanguageChecksumAndAuxiliaryFields)
{
    AppSettings settings = AppSettings::defaultValue();
    applyModelPreset(settings, OnboardingModelPreset::base);
    settings.transcriptionLanguage = QStringLiteral("de");
    settings.modelSHA256 = QStringLiteral("abc");
    settings.auxiliaryModelArtifactID = QStringLiteral("aux");
    // The address is already the preset's own, so a shortcut that returns early when it is
    // unchanged would leave "de", "abc" and "aux" behind. A checksum left over from another model
    // would no longer match the download.
    applyModelPreset(settings, OnboardingModelPreset::base);
    EXPECT_EQ(settings.modelDownloadURL, downloadURL(OnboardingModelPreset::base));
    EXPECT_EQ(settings.transcriptionLanguage, "auto");
    EXPECT_TRUE(settings.modelSHA256.isEmpty());
    EXPECT_TRUE(settings.auxiliaryModelArtifactID.isEmpty());
}

TEST(SettingsViewModel, RefinementCommandsAppendOnceAndRemoveEveryCopy)
{
    using C = RefinementCommand;
    // The list can hold a command twice, so switching it off has to remove both copies; taking out
    // just the first would leave it active.
    std::vector<C> commands{C::fillerRemoval, C::spokenPunctuation, C::fillerRemoval};
    setRefinementCommand(commands, C::fillerRemoval, false);
    EXPECT_EQ(commands, std::vector<C>{C::spokenPunctuation});
    // Switching on a command that is already there leaves the list as it was, with no second copy.
    setRefinementCommand(commands, C::spokenPunctuation, true);
    EXPECT_EQ(commands, std::vector<C>{C::spokenPunctuation});
    // New commands go to the end in the order of the calls, and those already there keep their
    // places.
    setRefinementCommand(commands, C::styleAdjustment, true);
    setRefinementCommand(commands, C::backtrackCorrection, true);
    EXPECT_EQ(commands, (std::vector<C>{C::spokenPunctuation, C::styleAdjustment, C::backtrackCorrection}));
}

TEST(SettingsViewModel, FillerPercentageIsTruncatedAndClamped)
{
    // 0.649 is 64.9 percent and shows as 64%, where rounding would give 65%. Values out of range
    // are pulled to the nearest end: 1.7 gives 100% and -0.2 gives 0%.
    const std::vector<std::pair<double, QString>> cases{
        {0.6, "60%"}, {0.0, "0%"}, {1.0, "100%"}, {0.649, "64%"}, {0.05, "5%"}, {1.7, "100%"}, {-0.2, "0%"},
    };
    for (const auto &[value, text] : cases) {
        EXPECT_EQ(fillerPercentText(value), text) << value;
    }
    EXPECT_EQ(clampedAggressiveness(2.0), 1.0);
}

TEST(SettingsViewModel, GrammarModelStatusFollowsReadinessAndPreparation)
{
    // The three flags are suggestions switched on, model installed and download under way.
    GrammarModelModel missing = grammarModelModel(false, false, false, std::nullopt, std::nullopt);
    EXPECT_EQ(missing.pill, (StatusPillContent{"Not Installed", StatusPillTone::warning, "arrow.down"}));
    EXPECT_EQ(missing.buttonTitle, "Download Grammar Model");
    EXPECT_TRUE(missing.buttonEnabled) << "the model can be downloaded before suggestions are on";
    EXPECT_TRUE(missing.showsEnableHint);

    GrammarModelModel downloading = grammarModelModel(true, false, true, std::nullopt, std::nullopt);
    EXPECT_EQ(downloading.pill.text, "Downloading");
    EXPECT_EQ(downloading.buttonTitle, "Downloading...");
    EXPECT_FALSE(downloading.buttonEnabled);
    EXPECT_TRUE(downloading.showsProgress);
    // With no fraction given the model holds none, rather than 0, so a bar of unknown length can
    // be told from one that has just begun.
    EXPECT_FALSE(downloading.fraction) << "indeterminate until a fraction arrives";
    EXPECT_EQ(downloading.progressText, "Downloading grammar model...");
    EXPECT_FALSE(downloading.showsEnableHint);

    GrammarModelModel installed = grammarModelModel(true, true, false, std::nullopt, std::nullopt);
    EXPECT_EQ(installed.pill, (StatusPillContent{"Installed", StatusPillTone::success, "checkmark"}));
    // An installed model can still be fetched again; only the button's title changes.
    EXPECT_EQ(installed.buttonTitle, "Re-download Grammar Model");
    EXPECT_TRUE(installed.engineMissingText.isEmpty());

    // A model with nothing to run it is not "Installed": the card says what is missing.
    GrammarModelModel noEngine = grammarModelModel(true, true, false, std::nullopt, std::nullopt,
                                                   QStringLiteral("llama-completion is missing."));
    // The flags are those of the installed case above; the added text alone turns the pill from
    // success to warning, and the card shows it word for word.
    EXPECT_EQ(noEngine.pill, (StatusPillContent{"Engine Missing", StatusPillTone::warning, "exclamationmark"}));
    EXPECT_EQ(noEngine.engineMissingText, "llama-completion is missing.");
}

TEST(SettingsViewModel, AccountCardTexts)
{
    const AccountCardModel unavailable =
        accountCardModel(false, DesktopAccountStatus::error("account-sign-in-unavailable"), std::nullopt, std::nullopt,
                         QStringLiteral("Browser sign-in is not configured for this build."));
    EXPECT_EQ(unavailable.status, "Account Error");
    // The detail comes from the status itself, while the error line below is built from the
    // separate message, with a prefix.
    EXPECT_EQ(unavailable.detail, "account-sign-in-unavailable");
    EXPECT_EQ(unavailable.signInButtonTitle, "Try browser sign-in again");
    // A failed sign-in must leave the button usable, or the user could not try again.
    EXPECT_TRUE(unavailable.signInEnabled);
    EXPECT_EQ(unavailable.errorLine, "Last account error: Browser sign-in is not configured for this build.");

    for (const DesktopAccountStatus &busy : {DesktopAccountStatus::signingIn(), DesktopAccountStatus::refreshing()}) {
        // A second sign-in must not be started while one is running or the account is being
        // refreshed.
        EXPECT_FALSE(accountCardModel(false, busy, {}, {}, {}).signInEnabled) << busy.title().toStdString();
    }
    EXPECT_EQ(accountCardModel(false, DesktopAccountStatus::signingIn(), {}, {}, {}).signInButtonTitle,
              QString::fromUtf8("Waiting for browser sign-in\u2026"));

    const AccountCardModel blankName = accountCardModel(true, DesktopAccountStatus::signedIn(), QStringLiteral("a@b.c"),
                                                        QStringLiteral("   "), QString());
    // A name of nothing but blanks counts as missing, so the row doesn't look empty.
    EXPECT_EQ(blankName.name, "Not provided");
    EXPECT_EQ(blankName.email, "a@b.c");
    EXPECT_FALSE(blankName.errorLine) << "an empty error string shows no line";
}

TEST(SettingsViewModel, CloudSyncCardBranchesAndRows)
{
    CloudSyncInputs inputs;
    inputs.syncSignedIn = true;
    inputs.status = CloudSyncStatus::paused();
    inputs.queueDepth = 3;
    inputs.lastError = QString();
    const CloudSyncCardModel never = cloudSyncCardModel(inputs);
    // The size is asserted because the checks below index the rows; with fewer of them they would
    // read past the end.
    ASSERT_EQ(never.rows.size(), 7u);
    EXPECT_EQ(never.rows[0], (MetricRowContent{"Account", "Unknown", false}));
    EXPECT_EQ(never.rows[1].value, "Paused");
    EXPECT_EQ(never.rows[2], (MetricRowContent{"Pending operations", "3", true}));
    // These inputs were left at their defaults, so the rows fall back to words instead of showing
    // an empty value.
    EXPECT_EQ(never.rows[5].value, "Never");
    EXPECT_EQ(never.rows[6].value, "Pending");
    EXPECT_FALSE(never.errorLine);

    inputs.syncSignedIn = false;
    inputs.accountSignedIn = true;
    inputs.lastError = QStringLiteral("Sign in to your Quillane account first.");
    const CloudSyncCardModel accountOnly = cloudSyncCardModel(inputs);
    EXPECT_EQ(accountOnly.branch, CloudSyncBranch::accountOnly);
    // The paused status and the queue of 3 are still set in the inputs, yet without a sync sign-in
    // no row shows them. The error line stays, as it tells the user what to do.
    EXPECT_TRUE(accountOnly.rows.empty());
    EXPECT_EQ(accountOnly.errorLine, "Last sync error: Sign in to your Quillane account first.");
    inputs.accountSignedIn = false;
    EXPECT_EQ(cloudSyncCardModel(inputs).branch, CloudSyncBranch::neither);
}

// The sync card and the audit list show the abbreviated date style, not the
// numeric one ("12/14/26").
TEST(SettingsViewModel, DatesUseTheAbbreviatedStyleOfTheLocale)
{
    // The 14th can't be taken for a month, so a swapped order of day and month shows up in the
    // text.
    const QDate day(2026, 12, 14);
    const struct {
        QLocale::Language language;
        QLocale::Territory territory;
        const char *expected;
    } cases[] = {
        {QLocale::English, QLocale::UnitedStates, "Dec 14, 2026"},
        {QLocale::English, QLocale::UnitedKingdom, "14 Dec 2026"},
        {QLocale::German, QLocale::Germany, "14. Dez. 2026"},
    };
    for (const auto &c : cases) {
        const QLocale locale(c.language, c.territory);
        EXPECT_EQ(locale.toString(day, abbreviatedDateFormat(locale)), QString::fromUtf8(c.expected))
            << locale.name().toStdString();
    }

    // A default-constructed QLocale is the current default, kept here to be restored. The default
    // holds for the whole process, so it goes back right after the one call that needs it.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime local(day, QTime(15, 4));
    const QString text = shortDateTime(dateFromDateTime(local));
    QLocale::setDefault(before);
    // 15:04 reads 3:04 on the American clock. The end is left open because the blank before the AM
    // or PM mark differs between releases of the locale data.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Dec 14, 2026, 3:04"))) << text.toStdString();
}

TEST(SettingsViewModel, NewEntriesNeedTheirRequiredInputsAndAreTrimmed)
{
    EXPECT_FALSE(makeDictionaryTerm("   ", "John", {}, DictionaryScope::personal));
    // Tabs and line breaks count as blanks too, so this written form is empty and no term is made.
    EXPECT_FALSE(makeDictionaryTerm("john", "\n\t", {}, DictionaryScope::personal));
    const auto term = makeDictionaryTerm("  john smith ", " John Smith\n", "   ", DictionaryScope::personal);
    ASSERT_TRUE(term);
    EXPECT_EQ(term->spokenForm, "john smith");
    EXPECT_EQ(term->writtenForm, "John Smith");
    EXPECT_EQ(term->bundleIdentifier, std::nullopt) << "a blank bundle identifier means every application";
    EXPECT_EQ(appScopeText(term->bundleIdentifier), "App: All apps");
    EXPECT_EQ(dictionaryTermText(*term), QString::fromUtf8("\u201Cjohn smith\u201D \u2192 John Smith"));
    // Equal inputs still get different identifiers, so two entries with the same text can be told
    // apart when one is edited or removed.
    EXPECT_NE(makeDictionaryTerm("a", "b", {}, DictionaryScope::personal)->id,
              makeDictionaryTerm("a", "b", {}, DictionaryScope::personal)->id);

    // A title and a cue are not enough: content of blanks and line breaks alone is refused.
    EXPECT_FALSE(makeSnippetTemplate("Title", "cue", "  \n ", SnippetScope::personal));
    const auto snippet = makeSnippetTemplate("Sig", "insert sig", "\n\n  Best,\n\nAnna  \n\n", SnippetScope::personal);
    ASSERT_TRUE(snippet);
    // Trimming works on the whole text, not line by line, so the two blanks before "Best," go as
    // well.
    EXPECT_EQ(snippet->content, "Best,\n\nAnna") << "outer blank lines go, inner line breaks stay";

    EXPECT_FALSE(makeStyleProfile(" ", "org.x", StyleCapitalization::lowercase));
    const auto profile = makeStyleProfile(" Chat ", " org.chat ", StyleCapitalization::lowercase);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->bundleIdentifier, "org.chat");
    // No language was passed in; a new profile starts out as English.
    EXPECT_EQ(profile->languageCode, "en");
    EXPECT_EQ(styleProfileDetailText(*profile), QString::fromUtf8("App: org.chat \u2022 Lowercase"));
}

TEST(SettingsViewModel, CodingPresetsSkipTakenCuePhrasesOfAnyScopeAndCase)
{
    AppSettings settings = AppSettings::defaultValue();
    settings.snippetTemplates.clear();
    installCodingSnippets(settings);
    QStringList titles;
    for (const SnippetTemplate &snippet : settings.snippetTemplates) {
        titles << snippet.title;
    }
    EXPECT_EQ(titles, QStringList({"PR Summary", "Release Notes", "Standup"}));
    // The second call finds all three cue phrases taken and adds nothing, so installing again is
    // harmless.
    installCodingSnippets(settings);
    EXPECT_EQ(settings.snippetTemplates.size(), 3u);

    AppSettings team = AppSettings::defaultValue();
    SnippetTemplate mine;
    mine.title = QStringLiteral("Other");
    // Only this phrase links the snippet to the preset, in other letter case and with another
    // title and scope, so a preset skipped here was skipped for its phrase.
    mine.cuePhrase = QStringLiteral("Insert PR Summary Preset");
    mine.content = QStringLiteral("x");
    mine.scope = SnippetScope::team;
    team.snippetTemplates = {mine};
    installCodingSnippets(team);
    // The user's own snippet and two presets make three: "PR Summary" is left out and "Release
    // Notes" follows directly.
    ASSERT_EQ(team.snippetTemplates.size(), 3u);
    EXPECT_EQ(team.snippetTemplates[1].title, "Release Notes");
    EXPECT_TRUE(visiblePersonalSnippets(team).size() == 2) << "the team snippet is not listed";
}

TEST(SettingsViewModel, AuditListShowsTheNewestEight)
{
    // No times are set, so the position in the list decides: the front counts as newest, and of
    // "0" to "19" the entry "0" has to come first.
    std::vector<AuditEvent> events(20);
    for (int index = 0; index < 20; ++index) {
        events[static_cast<std::size_t>(index)].entityID = QString::number(index);
        events[static_cast<std::size_t>(index)].entityType = QStringLiteral("AppSettings");
    }
    const std::vector<AuditEvent> shown = visibleAuditEvents(events);
    ASSERT_EQ(shown.size(), 8u);
    EXPECT_EQ(shown.front().entityID, "0");
    // No action was set on the event; a new one reads as an update.
    EXPECT_EQ(auditEventTitle(shown.front()), QString::fromUtf8("UPDATED \u2022 AppSettings"));
    events[0].action = AuditEventAction::policyChanged;
    // The action's name is put in capitals as one word, with no blank between its parts.
    EXPECT_TRUE(auditEventTitle(events[0]).startsWith("POLICYCHANGED"));
}
