#include "models/AppSettings.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillane;

namespace {

AppSettings build(const std::function<void(AppSettings &)> &change)
{
    AppSettings fields = AppSettings::defaultValue();
    change(fields);
    return AppSettings::make(fields);
}

HotbarSlotAssignment slot(int index, std::optional<QString> bundle = std::nullopt,
                          std::optional<QString> name = std::nullopt,
                          std::optional<HotkeyShortcut> shortcut = std::nullopt)
{
    HotbarSlotAssignment s;
    s.slotIndex = index;
    s.bundleIdentifier = std::move(bundle);
    s.appName = std::move(name);
    s.shortcut = shortcut;
    return s;
}

QJsonObject minimal()
{
    QJsonObject o;
    o.insert("shortcut", QJsonObject{{"keyCode", 49}, {"modifiers", 0x120000}});
    o.insert("whisperCLIPath", "/opt/whisper-cli");
    o.insert("modelDownloadURL", downloadURL(OnboardingModelPreset::base));
    o.insert("modelSHA256", "abc");
    return o;
}

} // namespace

TEST(AppSettings, DefaultsHoldTheDocumentedValues)
{
    const AppSettings &d = AppSettings::defaultValue();
    EXPECT_EQ(d.shortcut, HotkeyShortcut::commandShiftSpace);
    EXPECT_EQ(d.languageCycleShortcut, HotkeyShortcut::commandOptionL);
    EXPECT_TRUE(d.whisperCLIPath.endsWith("/Quillane/bin/whisper-cli"));
    EXPECT_EQ(d.selectedTranscriptionModelPreset(), OnboardingModelPreset::base);
    EXPECT_EQ(d.transcriptionLanguage, "auto");
    EXPECT_EQ(d.configuredTranscriptionLanguages, QStringList{"en"});
    EXPECT_EQ(d.hotbarAssignments.size(), 9u);
    EXPECT_EQ(d.enabledRefinementCommands.size(), 7u);
    EXPECT_DOUBLE_EQ(d.fillerRemovalAggressiveness, 0.6);
    EXPECT_EQ(d.grammarModelArtifactID, "qwen-2.5-1.5b-instruct-q4_k_m");
    EXPECT_EQ(d.organizationProfile->id, "local-org");
    EXPECT_EQ(d.organizationProfile->name, "Local Team");
    EXPECT_EQ(d.organizationMembership->role, TeamRole::owner);
    ASSERT_EQ(d.organizationMembers.size(), 1u);
    EXPECT_EQ(d.deviceIdentifier, "macos-local");
    EXPECT_EQ(d.processingStatusDetailText(), QString::fromUtf8("Transcribing\u2026"));
    EXPECT_FALSE(d.shouldShowProcessingIndicator());
}

TEST(AppSettings, LanguagesNormalise)
{
    EXPECT_EQ(AppSettings::normalizedTranscriptionLanguage(" FR \n"), "fr");
    EXPECT_EQ(AppSettings::normalizedTranscriptionLanguage("   "), "auto");
    EXPECT_EQ(AppSettings::normalizedTranscriptionLanguage("de"), "de");

    const QStringList input{"EN", "auto", "de", "en", "fr"};
    struct Case {
        std::optional<QString> active;
        QStringList expected;
    };
    const Case cases[] = {
        {QString("fr"), {"en", "fr"}}, {QString("es"), {"es", "en", "fr"}}, {QString("auto"), {"en", "fr"}},
        {QString("de"), {"en", "fr"}}, {std::nullopt, {"en", "fr"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AppSettings::normalizedConfiguredTranscriptionLanguages(input, c.active), c.expected)
            << c.active.value_or("none").toStdString();
    }
    EXPECT_EQ(AppSettings::normalizedConfiguredTranscriptionLanguages({}, std::nullopt), QStringList{"en"});
    EXPECT_EQ(AppSettings::normalizedConfiguredTranscriptionLanguages({"xx", "auto"}, std::nullopt), QStringList{"en"});
}

TEST(AppSettings, ConstructionClampsAndNormalises)
{
    struct Case {
        double aggressiveness;
        qint64 limit;
        double expectedAggressiveness;
        qint64 expectedLimit;
    };
    const Case cases[] = {{-0.5, 0, 0.0, 1},
                          {1.7, -3, 1.0, 1},
                          {0.25, 4, 0.25, 4},
                          {std::numeric_limits<double>::quiet_NaN(), 1, 0.0, 1}};
    for (const Case &c : cases) {
        const AppSettings s = build([&](AppSettings &f) {
            f.fillerRemovalAggressiveness = c.aggressiveness;
            f.unknownWordPromptLimitPerTranscript = c.limit;
        });
        EXPECT_DOUBLE_EQ(s.fillerRemovalAggressiveness, c.expectedAggressiveness);
        EXPECT_EQ(s.unknownWordPromptLimitPerTranscript, c.expectedLimit);
    }

    const AppSettings words = build([](AppSettings &f) {
        f.ignoredUnknownWords = {"  Kubectl ", "kubectl", "", "grpc"};
    });
    EXPECT_EQ(words.ignoredUnknownWords, (QStringList{"kubectl", "grpc"}));

    const AppSettings hotbar = build([](AppSettings &f) {
        f.hotbarAssignments = {slot(3, QString("a.A")), slot(3, QString("b.B")), slot(12, QString("c.C"))};
    });
    ASSERT_EQ(hotbar.hotbarAssignments.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(hotbar.hotbarAssignments[i].slotIndex, i + 1);
    }
    EXPECT_EQ(hotbar.hotbarAssignments[2].bundleIdentifier, QString("b.B"));

    const AppSettings appKit = build([](AppSettings &f) { f.shortcut = HotkeyShortcut{49, 0x120000}; });
    EXPECT_EQ(appKit.shortcut, HotkeyShortcut::commandShiftSpace);
}

TEST(AppSettings, GemmaNeedsTheExperimentalFlag)
{
    const QString gemma = downloadURL(OnboardingModelPreset::gemmaE2B).toUpper() + "\n";
    const AppSettings off = build([&](AppSettings &f) {
        f.modelDownloadURL = gemma;
        f.modelSHA256 = "sum";
        f.auxiliaryModelArtifactID = "aux";
        f.grammarSuggestionsEnabled = true;
        f.autoApplyGrammarSuggestions = true;
    });
    EXPECT_EQ(off.modelDownloadURL, downloadURL(OnboardingModelPreset::largeV3));
    EXPECT_TRUE(off.modelSHA256.isEmpty());
    EXPECT_TRUE(off.auxiliaryModelArtifactID.isEmpty());
    EXPECT_FALSE(off.grammarSuggestionsEnabled);
    EXPECT_FALSE(off.autoApplyGrammarSuggestions);

    const AppSettings on = build([&](AppSettings &f) {
        f.modelDownloadURL = gemma;
        f.enableExperimentalGemmaTesting = true;
    });
    EXPECT_EQ(on.selectedTranscriptionModelPreset(), OnboardingModelPreset::gemmaE2B);
    EXPECT_EQ(on.selectedSpeechEngine(), SpeechEngineKind::gemma);
    EXPECT_TRUE(on.includesBundledGrammarCorrection());
    EXPECT_EQ(on.currentSpeechEngineRuntimeName(), "LiteRT-LM");

    const AppSettings custom = build([](AppSettings &f) { f.modelDownloadURL = "https://models.example/mine.bin"; });
    EXPECT_FALSE(custom.selectedTranscriptionModelPreset().has_value());
    EXPECT_EQ(custom.selectedSpeechEngine(), SpeechEngineKind::whisper);
    EXPECT_EQ(custom.activeSpeechModelPreset(), OnboardingModelPreset::base);
    EXPECT_TRUE(custom.requiresStandaloneGrammarModel());
    EXPECT_FALSE(custom.shouldShowProcessingIndicator());
}

TEST(AppSettings, HotbarOperations)
{
    AppSettings s = AppSettings::defaultValue();
    const AppSettings before = s;
    s.setHotbarAssignment(0, QString("x"), QString("X"));
    s.setHotbarShortcut(10, HotkeyShortcut{0, 0x100});
    EXPECT_EQ(s, before);

    s.setHotbarShortcut(4, HotkeyShortcut{0, 0x100000});
    s.setHotbarAssignment(4, QString("org.gnome.TextEditor"), QString("Text Editor"));
    EXPECT_EQ(s.assignment(4).shortcut, (HotkeyShortcut{0, 0x100}));
    EXPECT_EQ(s.assignment(4).appName, QString("Text Editor"));
    s.setHotbarAssignment(4, QString(""), QString(""));
    EXPECT_FALSE(s.assignment(4).isAssigned());
    EXPECT_FALSE(s.assignment(4).appName.has_value());
    EXPECT_EQ(s.assignment(42).slotIndex, 42);
}

TEST(AppSettings, StyleProfileForApplication)
{
    StyleProfile general;
    general.name = "general";
    StyleProfile disabled;
    disabled.name = "disabled";
    disabled.bundleIdentifier = QString("org.app");
    disabled.isEnabled = false;
    StyleProfile specific;
    specific.name = "specific";
    specific.bundleIdentifier = QString("org.app");
    StyleProfile emptyID;
    emptyID.name = "empty";
    emptyID.bundleIdentifier = QString("");
    AppSettings s = AppSettings::defaultValue();
    s.styleProfiles = {emptyID, general, disabled, specific};

    EXPECT_EQ(s.styleProfile(QString("org.app"))->name, "specific");
    EXPECT_EQ(s.styleProfile(QString(""))->name, "general");
    EXPECT_EQ(s.styleProfile(std::nullopt)->name, "general");
    EXPECT_EQ(s.styleProfile(QString("other"))->name, "general");
    s.styleProfiles = {disabled};
    EXPECT_FALSE(s.styleProfile(QString("org.app")).has_value());
}

TEST(AppSettingsJson, MinimalObjectReadsAsDefaults)
{
    const AppSettings s = AppSettings::fromJson(minimal());
    EXPECT_EQ(s.shortcut, HotkeyShortcut::commandShiftSpace);
    EXPECT_EQ(s.whisperCLIPath, "/opt/whisper-cli");
    EXPECT_EQ(s.modelSHA256, "abc");
    EXPECT_EQ(s.configuredTranscriptionLanguages, QStringList{"en"});
    EXPECT_EQ(s.hotbarAssignments, AppSettings::defaultHotbarAssignments());
    EXPECT_EQ(s.organizationProfile, AppSettings::defaultValue().organizationProfile);
    EXPECT_EQ(s.organizationMembership, AppSettings::defaultValue().organizationMembership);
    EXPECT_EQ(s.enabledRefinementCommands, AppSettings::defaultValue().enabledRefinementCommands);
    EXPECT_DOUBLE_EQ(s.fillerRemovalAggressiveness, 0.6);
    EXPECT_EQ(s.deviceIdentifier, "macos-local");
}

TEST(AppSettingsJson, BadValuesFailTheWholeReading)
{
    const std::vector<std::pair<QString, QJsonValue>> changes = {
        {"shortcut", QJsonValue::Undefined},
        {"modelSHA256", QJsonValue::Null},
        {"theme", "System"},
        {"decodingProfile", "fast"},
        {"hotbarAssignments", QJsonArray{QJsonObject{{"bundleIdentifier", "x"}}}},
        {"enabledRefinementCommands", QJsonArray{"FillerRemoval"}},
        {"launchAtLogin", "yes"},
    };
    for (const auto &[key, value] : changes) {
        QJsonObject o = minimal();
        if (value.isUndefined()) {
            o.remove(key);
        } else {
            o.insert(key, value);
        }
        EXPECT_THROW(AppSettings::fromJson(o), JsonError) << key.toStdString();
    }
}

TEST(AppSettingsJson, GrammarFlagAndLegacyMigration)
{
    QJsonObject legacyOnly = minimal();
    legacyOnly.insert("postTranscriptionGrammarSuggestionsEnabled", true);
    EXPECT_TRUE(AppSettings::fromJson(legacyOnly).grammarSuggestionsEnabled);
    QJsonObject both = legacyOnly;
    both.insert("grammarSuggestionsEnabled", false);
    EXPECT_FALSE(AppSettings::fromJson(both).grammarSuggestionsEnabled);
    both.insert("grammarSuggestionsEnabled", true);
    both.insert("postTranscriptionGrammarSuggestionsEnabled", "yes");
    EXPECT_TRUE(AppSettings::fromJson(both).grammarSuggestionsEnabled);

    AppSettings on = AppSettings::defaultValue();
    on.grammarSuggestionsEnabled = true;
    const QJsonObject written = on.toJson();
    EXPECT_TRUE(written.value("grammarSuggestionsEnabled").toBool());
    EXPECT_TRUE(written.value("postTranscriptionGrammarSuggestionsEnabled").toBool());

    QJsonObject legacyModel = minimal();
    legacyModel.insert("grammarModelDownloadURL", AppSettings::legacyGrammarModelDownloadURL());
    legacyModel.insert("grammarModelArtifactID", AppSettings::legacyGrammarModelArtifactID());
    legacyModel.insert("grammarModelSHA256", "keep");
    const AppSettings migrated = AppSettings::fromJson(legacyModel);
    EXPECT_EQ(migrated.grammarModelDownloadURL, AppSettings::defaultGrammarModelDownloadURL());
    EXPECT_EQ(migrated.grammarModelArtifactID, AppSettings::defaultGrammarModelArtifactID());
    EXPECT_EQ(migrated.grammarModelSHA256, "keep");

    legacyModel.insert("grammarModelArtifactID", "custom");
    EXPECT_EQ(AppSettings::fromJson(legacyModel).grammarModelDownloadURL, AppSettings::legacyGrammarModelDownloadURL());
}

TEST(AppSettingsJson, ValuesAreRepairedOnReading)
{
    struct Case {
        const char *key;
        QJsonValue value;
        std::function<void(const AppSettings &)> check;
    };
    const std::vector<Case> cases = {
        {"fillerRemovalAggressiveness", 3,
         [](const AppSettings &s) { EXPECT_DOUBLE_EQ(s.fillerRemovalAggressiveness, 1.0); }},
        {"fillerRemovalAggressiveness", -1,
         [](const AppSettings &s) { EXPECT_DOUBLE_EQ(s.fillerRemovalAggressiveness, 0.0); }},
        {"unknownWordPromptLimitPerTranscript", 0,
         [](const AppSettings &s) { EXPECT_EQ(s.unknownWordPromptLimitPerTranscript, 1); }},
        {"transcriptionLanguage", "EN",
         [](const AppSettings &s) {
             EXPECT_EQ(s.transcriptionLanguage, "en");
             EXPECT_EQ(s.configuredTranscriptionLanguages, (QStringList{"en", "fr"}));
         }},
        {"modelDownloadURL", downloadURL(OnboardingModelPreset::gemmaE2B),
         [](const AppSettings &s) { EXPECT_EQ(s.modelDownloadURL, downloadURL(OnboardingModelPreset::largeV3)); }},
    };
    for (const Case &c : cases) {
        QJsonObject o = minimal();
        o.insert("configuredTranscriptionLanguages", QJsonArray{"fr"});
        o.insert(c.key, c.value);
        c.check(AppSettings::fromJson(o));
    }
}

TEST(AppSettingsJson, OrganizationPlaceholderDatesAreRepaired)
{
    const Date now = 800000000.0;
    const Date epochPlus30 = dateFromUnixSeconds(30);
    const Date in2020 = 600000000.0;
    auto membership = [](QString org, QString user, std::optional<Date> joined) {
        QJsonObject o{{"orgID", org}, {"userID", user}, {"role", "member"}, {"status", "active"}};
        if (joined) {
            o.insert("joinedAt", *joined);
        }
        return o;
    };
    QJsonObject o = minimal();
    o.insert("organizationProfile",
             QJsonObject{{"id", "local-org"}, {"name", "Team"}, {"createdAt", dateFromUnixSeconds(0)}});
    o.insert("organizationMembership", membership("local-org", "local-user", epochPlus30));
    o.insert("organizationMembers",
             QJsonArray{membership("acme", "bob", epochPlus30), membership("acme", "eve", in2020)});
    const AppSettings s = AppSettings::fromJson(o, now);
    EXPECT_EQ(s.organizationProfile->createdAt, now);
    EXPECT_EQ(s.organizationMembership->joinedAt, now);
    ASSERT_EQ(s.organizationMembers.size(), 3u); // own membership appended last
    EXPECT_FALSE(s.organizationMembers[0].joinedAt.has_value());
    EXPECT_EQ(s.organizationMembers[1].joinedAt, in2020);
    EXPECT_EQ(s.organizationMembers[2].userID, "local-user");

    QJsonObject other = minimal();
    other.insert("organizationProfile",
                 QJsonObject{{"id", "acme"}, {"name", "Acme"}, {"createdAt", dateFromUnixSeconds(0)}});
    other.insert("organizationMembers",
                 QJsonArray{QJsonObject{
                     {"orgID", "local-org"}, {"userID", "local-user"}, {"role", "viewer"}, {"status", "active"}}});
    const AppSettings t = AppSettings::fromJson(other, now);
    EXPECT_EQ(t.organizationProfile->createdAt, dateFromUnixSeconds(0));
    ASSERT_EQ(t.organizationMembers.size(), 1u);
    EXPECT_EQ(t.organizationMembers[0].role, TeamRole::viewer);

    // The own membership in another Unicode form of the same user ID is not appended again.
    QJsonObject composed = minimal();
    composed.insert("organizationMembership", membership("acme", QString::fromUtf8("jos\u00E9"), in2020));
    composed.insert("organizationMembers", QJsonArray{membership("acme", QString::fromUtf8("jose\u0301"), in2020)});
    EXPECT_EQ(AppSettings::fromJson(composed, now).organizationMembers.size(), 1u);
}

TEST(AppSettingsJson, RoundTripsAndIgnoresUnknownKeys)
{
    AppSettings s = AppSettings::defaultValue();
    s.deviceIdentifier = "device-1";
    s.theme = AppTheme::dark;
    PersonalDictionaryTerm term;
    term.spokenForm = "cube control";
    term.writtenForm = "kubectl";
    s.personalDictionary = {term};
    SnippetTemplate snippet;
    snippet.cuePhrase = "my address";
    snippet.content = "1 Main St";
    s.snippetTemplates = {snippet};
    s.organizationProfile.reset();
    QJsonObject written = s.toJson();
    EXPECT_FALSE(written.contains("organizationProfile"));
    written.insert("someFutureKey", 42);
    AppSettings back = AppSettings::fromJson(json::parseObject(json::compact(written)));
    EXPECT_FALSE(back.toJson().contains("someFutureKey"));
    EXPECT_EQ(back.organizationProfile, AppSettings::defaultValue().organizationProfile);
    back.organizationProfile.reset();
    EXPECT_EQ(back, s);
}

TEST(AppSettingsSync, SnapshotAndChangeCount)
{
    const AppSettings base = AppSettings::defaultValue();
    EXPECT_EQ(base.changedFieldCount(base), 0);

    AppSettings themed = base;
    themed.theme = AppTheme::dark;
    EXPECT_EQ(themed.changedFieldCount(base), 1);

    AppSettings grammar = base;
    grammar.grammarSuggestionsEnabled = true;
    EXPECT_EQ(grammar.changedFieldCount(base), 2);

    AppSettings upper = base;
    upper.transcriptionLanguage = "EN";
    AppSettings lower = base;
    lower.transcriptionLanguage = "en";
    EXPECT_EQ(lower.changedFieldCount(upper), 0);

    AppSettings noProfile = base;
    noProfile.organizationProfile.reset();
    EXPECT_EQ(noProfile.changedFieldCount(base), 1);

    AppSettings slotted = base;
    slotted.setHotbarAssignment(2, QString("org.app"), QString("App"));
    EXPECT_EQ(slotted.changedFieldCount(base), 1);

    // A value that cannot be written: 0 when equal, 1 otherwise, however many fields differ.
    AppSettings unwritable = base;
    unwritable.organizationProfile->createdAt = std::numeric_limits<double>::infinity();
    EXPECT_EQ(unwritable.changedFieldCount(unwritable), 0);
    EXPECT_EQ(unwritable.changedFieldCount(base), 1);
    AppSettings unwritableThemed = unwritable;
    unwritableThemed.theme = AppTheme::dark;
    unwritableThemed.launchAtLogin = true;
    EXPECT_EQ(base.changedFieldCount(unwritableThemed), 1);

    CloudSettingsSnapshot snapshot = base.cloudSettingsSnapshot();
    EXPECT_EQ(snapshot,
              (CloudSettingsSnapshot{base.shortcut, base.theme, base.showsDesktopStatusPill, base.hotbarAssignments}));
    snapshot.hotbarAssignments = {slot(4, QString("first")), slot(4, QString("second"))};
    AppSettings applied = base;
    applied.applyCloudSettingsSnapshot(snapshot);
    ASSERT_EQ(applied.hotbarAssignments.size(), 9u);
    EXPECT_EQ(applied.assignment(4).bundleIdentifier, QString("second"));
    EXPECT_FALSE(applied.assignment(7).isAssigned());

    EXPECT_THROW(CloudSettingsSnapshot::fromJson(QJsonObject{
                     {"shortcut", base.shortcut.toJson()}, {"theme", "dark"}, {"showsDesktopStatusPill", true}}),
                 JsonError);
    const CloudSettingsSnapshot dark =
        CloudSettingsSnapshot::fromJson(QJsonObject{{"shortcut", base.shortcut.toJson()},
                                                    {"theme", "dark"},
                                                    {"showsDesktopStatusPill", true},
                                                    {"hotbarAssignments", QJsonArray{}}});
    EXPECT_EQ(dark.theme, AppTheme::dark);
}

TEST(JSONObjectEncoder, DeepEqual)
{
    using JSONObjectEncoder::deepEqual;
    EXPECT_TRUE(deepEqual(QJsonValue::Undefined, QJsonValue::Undefined));
    EXPECT_FALSE(deepEqual(QJsonValue::Undefined, QJsonValue::Null));
    EXPECT_FALSE(deepEqual(QJsonArray{1, 2}, QJsonArray{1, 2, 3}));
    EXPECT_FALSE(deepEqual(QJsonObject{{"a", QJsonObject{{"b", 1}}}}, QJsonObject{{"a", QJsonObject{{"b", 2}}}}));
    EXPECT_FALSE(deepEqual("1", 1));
    EXPECT_TRUE(deepEqual(QJsonObject{{"a", 1}, {"b", "x"}}, QJsonObject{{"b", "x"}, {"a", 1.0}}));
}
