#pragma once

// Every user setting in one value. Construction through `make` (or reading
// from JSON) normalises what it is given, so values built that way obey the
// invariants the rest of the application relies on: canonical shortcuts, a
// non-empty lower-case language, nine hotbar slots in order, a clamped filler
// strength and a prompt limit of at least one.

#include "models/JsonCoding.h"
#include "models/Languages.h"
#include "models/OrganizationModels.h"
#include "models/RefinementModels.h"
#include "models/Shortcuts.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quillane {

struct CloudSettingsSnapshot;

struct AppSettings {
    HotkeyShortcut shortcut = HotkeyShortcut::commandShiftSpace;
    QString whisperCLIPath;
    QString modelDownloadURL;
    QString modelSHA256;
    QString auxiliaryModelDownloadURL;
    QString auxiliaryModelSHA256;
    QString auxiliaryModelArtifactID;
    QString transcriptionLanguage = QStringLiteral("auto");
    QStringList configuredTranscriptionLanguages{QStringLiteral("en")};
    WhisperDecodingProfile decodingProfile = WhisperDecodingProfile::balanced;
    AppTheme theme = AppTheme::light;
    bool launchAtLogin = false;
    bool showsDesktopStatusPill = true;
    HotkeyShortcut languageCycleShortcut = HotkeyShortcut::commandOptionL;
    bool grammarSuggestionsEnabled = false;
    bool autoApplyGrammarSuggestions = false;
    bool enableExperimentalGemmaTesting = false;
    QString grammarModelDownloadURL;
    QString grammarModelSHA256;
    QString grammarModelArtifactID;
    std::vector<HotbarSlotAssignment> hotbarAssignments;
    std::vector<RefinementCommand> enabledRefinementCommands;
    double fillerRemovalAggressiveness = 0.6;
    std::vector<PersonalDictionaryTerm> personalDictionary;
    std::vector<SnippetTemplate> snippetTemplates;
    std::vector<StyleProfile> styleProfiles;
    bool unknownWordPromptsEnabled = true;
    qint64 unknownWordPromptLimitPerTranscript = 1;
    QStringList ignoredUnknownWords;
    std::optional<OrganizationProfile> organizationProfile;
    std::optional<OrganizationMembership> organizationMembership;
    std::vector<OrganizationMembership> organizationMembers;
    OrganizationPolicy organizationPolicy = OrganizationPolicy::defaultValue();
    QString deviceIdentifier = QStringLiteral("macos-local");

    // The default settings, built once per process on first use (the local
    // organization records carry the time of that first use).
    static const AppSettings &defaultValue();

    // Builds settings from the given field values, normalised as every
    // constructed value must be. Start from `defaultValue()` and change
    // the fields you want, then pass the result here.
    static AppSettings make(AppSettings fields);

    static constexpr int firstHotbarSlot = 1;
    static constexpr int lastHotbarSlot = 9;
    static const QStringList &defaultGrammarSupportedLanguages();
    static QString defaultGrammarModelDownloadURL();
    static QString defaultGrammarModelArtifactID();
    static QString legacyGrammarModelDownloadURL();
    static QString legacyGrammarModelArtifactID();
    static QString defaultWhisperCLIPath();

    // Normalisers shared by construction, the JSON reader and writer, the
    // synchronised subset and the controller's settings update.
    static QString normalizedTranscriptionLanguage(const QString &language);
    static QStringList normalizedConfiguredTranscriptionLanguages(const QStringList &languages,
                                                                  const std::optional<QString> &activeLanguage);
    static std::vector<HotbarSlotAssignment> normalizedHotbarAssignments(
        const std::vector<HotbarSlotAssignment> &assignments);
    static std::vector<HotbarSlotAssignment> defaultHotbarAssignments();
    static QStringList normalizedIgnoredUnknownWords(const QStringList &words);

    // A Gemma model selected without the experimental flag falls back to the
    // large whisper model, with the grammar switches off.
    void normalizeUnsupportedSpeechModelSelection();

    // Derived, computed on every read.
    std::optional<OnboardingModelPreset> selectedTranscriptionModelPreset() const;
    SpeechEngineKind selectedSpeechEngine() const;
    OnboardingModelPreset activeSpeechModelPreset() const;
    QString currentSpeechEngineDisplayName() const;
    QString currentSpeechEngineRuntimeName() const;
    bool includesBundledGrammarCorrection() const;
    bool requiresStandaloneGrammarModel() const;
    bool shouldShowProcessingIndicator() const;
    QString processingStatusDetailText() const;

    // Hotbar.
    HotbarSlotAssignment assignment(int slotIndex) const;
    void setHotbarAssignment(int slotIndex, const std::optional<QString> &bundleIdentifier,
                             const std::optional<QString> &appName);
    void setHotbarShortcut(int slotIndex, const std::optional<HotkeyShortcut> &shortcut);

    // The enabled style profile for an application, else the first enabled general one.
    std::optional<StyleProfile> styleProfile(const std::optional<QString> &bundleIdentifier) const;

    // The synchronised subset (shortcut, theme, status pill, hotbar).
    CloudSettingsSnapshot cloudSettingsSnapshot() const;
    void applyCloudSettingsSnapshot(const CloudSettingsSnapshot &snapshot);
    // How many top-level keys of the written JSON differ from `previous`.
    int changedFieldCount(const AppSettings &previous) const;

    // The stored JSON form. Reading is tolerant (fallbacks per key, repairs and
    // migrations, using `now` for repaired dates); it throws JsonError when a
    // required key is missing or a present value is bad. Writing throws
    // JsonError for a number that is not finite.
    QJsonObject toJson() const;
    static AppSettings fromJson(const QJsonValue &value, Date now = currentDate());

    // Without the dictionary, snippets and style profiles, which are written
    // exactly as held and never repaired on reading: callers that only look
    // for repairs can leave these large lists out.
    QJsonObject toJson(bool includeVocabulary) const;

    bool operator==(const AppSettings &other) const;
};

struct CloudSettingsSnapshot {
    HotkeyShortcut shortcut;
    AppTheme theme = AppTheme::light;
    bool showsDesktopStatusPill = true;
    std::vector<HotbarSlotAssignment> hotbarAssignments;

    bool operator==(const CloudSettingsSnapshot &other) const;
    QJsonObject toJson() const;
    static CloudSettingsSnapshot fromJson(const QJsonValue &value);
};

namespace JSONObjectEncoder {
// Structural equality of parsed JSON; an undefined value stands for "absent".
bool deepEqual(const QJsonValue &lhs, const QJsonValue &rhs);
} // namespace JSONObjectEncoder

} // namespace quillane
