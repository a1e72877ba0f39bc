/*
 * Brings the application settings into one canonical form and moves them to and from JSON. The
 * same normalisers serve construction, editing, encoding and decoding, so a hotbar list or
 * language code ends up alike whichever way it arrived. The chosen speech model is not stored as
 * such: it is recognised from the download address, and the engine, grammar and indicator answers
 * follow from that. Reading fills absent keys with defaults, repairs the local organization's
 * dates and membership, and must finish with the unsupported-model check, which depends on fields
 * read earlier. Change counting works on the encoded form, so it sees a field only through what
 * toJson writes for it.
 */
#include "models/AppSettings.h"

#include "models/ValueRules.h"

#include <QJsonArray>
#include <QStandardPaths>

#include <cmath>
#include <map>

namespace quillane {
namespace {

// Placeholder dates: anything up to a minute after the Unix epoch was written
// by builds that had no real time at hand.
const Date kPlaceholderLimit = dateFromUnixSeconds(60.0);

// These two identifiers mark the built-in local organization and its user. They are written into
// the defaults and later compared exactly, so changing either would stop already stored local
// records from being recognised when their dates are repaired.
const QString kLocalOrgID = QStringLiteral("local-org");
const QString kLocalUserID = QStringLiteral("local-user");

// Limits a strength to 0…1: -0.5 gives 0, 0.6 stays, 1.7 gives 1. The result is finite for every
// input, since NaN ends as 0 and positive infinity as 1.
double clampedAggressiveness(double value)
{
    const double atLeastZero = (value >= 0.0) ? value : 0.0; // NaN fails the comparison
    return std::min(atLeastZero, 1.0);
}

// Zero and negative limits become 1; there is no upper bound.
qint64 clampedPromptLimit(qint64 value)
{
    return value > 1 ? value : 1;
}

// Strips whitespace at both ends only, so " New York " becomes "new york" with its inner space
// kept. Language codes and ignored words are both compared in this form.
QString trimmedLower(const QString &text)
{
    return text.trimmed().toLower();
}

// Drops every entry of the slot, not just the first, and keeps the others in order, so a setter
// can append its replacement without leaving a second entry for that slot behind.
std::vector<HotbarSlotAssignment> withoutSlot(const std::vector<HotbarSlotAssignment> &assignments, int slotIndex)
{
    std::vector<HotbarSlotAssignment> result;
    for (const auto &entry : assignments) {
        if (entry.slotIndex != slotIndex) {
            result.push_back(entry);
        }
    }
    return result;
}

// Repairs a join date that carries no real time. A missing date, or one no later than the
// placeholder limit, becomes `now` for the local user in the local organization and is cleared for
// anyone else, whose joining time is unknown. With a date 30 seconds after the Unix epoch,
// local-org/local-user gets `now` and another user gets no date. Later dates pass through
// untouched.
OrganizationMembership normalizedMembershipDate(OrganizationMembership membership, Date now)
{
    const bool isLocal = membership.orgID == kLocalOrgID && membership.userID == kLocalUserID;
    // The missing-date test has to come first: it short-circuits before the optional is
    // dereferenced.
    const bool isPlaceholder = !membership.joinedAt || *membership.joinedAt <= kPlaceholderLimit;
    if (isPlaceholder) {
        membership.joinedAt = isLocal ? std::optional<Date>(now) : std::nullopt;
    }
    return membership;
}

// Reads a list of any type with a static fromJson. An absent list counts as empty, which is how
// settings stored before a list existed still load.
template <typename T>
std::vector<T> decodeList(const QJsonObject &object, const QString &key)
{
    const auto array = json::optionalArray(object, key);
    if (!array) {
        return {};
    }
    return json::decodeArray<T>(*array, [](const QJsonValue &value) { return T::fromJson(value); });
}

// Counterpart of decodeList for any type with a const toJson().
template <typename T>
QJsonArray encodeList(const std::vector<T> &values)
{
    return json::encodeArray(values, [](const T &value) { return value.toJson(); });
}

// Absent and null both mean an empty list; any other value must satisfy requireStringArray, so a
// wrong type is not quietly taken as empty.
QStringList optionalStringList(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    return json::requireStringArray(object, key);
}

} // namespace

// ---------------------------------------------------------------------------
// Constants and defaults

const QStringList &AppSettings::defaultGrammarSupportedLanguages()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid for
    // later callers.
    static const QStringList languages{QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("es"),
                                       QStringLiteral("fr"), QStringLiteral("hi"), QStringLiteral("it"),
                                       QStringLiteral("pt"), QStringLiteral("th")};
    return languages;
}

// Belongs together with defaultGrammarModelArtifactID: the two describe one model and have to
// change as a pair. fromJson uses them for absent keys and as the target of the legacy migration.
QString AppSettings::defaultGrammarModelDownloadURL()
{
    return QStringLiteral(
               "%1/bartowski/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/Qwen2.5-1.5B-Instruct-Q4_K_M.gguf?download=true")
        .arg(QLatin1String(ModelHub::host));
}

QString AppSettings::defaultGrammarModelArtifactID()
{
    return QStringLiteral("qwen-2.5-1.5b-instruct-q4_k_m");
}

QString AppSettings::legacyGrammarModelDownloadURL()
{
    // Exactly what earlier versions stored as their default; the migration
    // compares against it character for character.
    return QStringLiteral("%1/QuantFactory/Llama-3.2-3B-Instruct-GGUF/resolve/main/Llama-3.2-3B-Instruct.Q4_K_M.gguf")
        .arg(QLatin1String(ModelHub::host));
}

// Half of the migration test in fromJson, which also requires the legacy address. A stored ID that
// matches beside some other address is left alone.
QString AppSettings::legacyGrammarModelArtifactID()
{
    return QStringLiteral("llama-3.2-3b-instruct-q4_k_m");
}

// Only composes the path under the user's generic data folder; nothing here creates the folder or
// checks that the program exists.
QString AppSettings::defaultWhisperCLIPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Quillane/bin/whisper-cli");
}

// Built once, on first use, so its organization dates are the time of that first call and stay the
// same for the rest of the run. fromJson borrows the organization values from here.
const AppSettings &AppSettings::defaultValue()
{
    static const AppSettings value = [] {
        // One clock reading serves the profile, the membership and the member list, so the three
        // dates agree exactly.
        const Date now = currentDate();
        AppSettings fields;
        fields.whisperCLIPath = defaultWhisperCLIPath();
        fields.modelDownloadURL = downloadURL(OnboardingModelPreset::base);
        fields.grammarModelDownloadURL = defaultGrammarModelDownloadURL();
        fields.grammarModelArtifactID = defaultGrammarModelArtifactID();
        fields.hotbarAssignments = defaultHotbarAssignments();
        fields.enabledRefinementCommands = refinementCommandDefaultLocalPipeline();
        fields.organizationProfile = OrganizationProfile{kLocalOrgID, QStringLiteral("Local Team"), std::nullopt, now};
        const OrganizationMembership membership{kLocalOrgID, kLocalUserID, TeamRole::owner, MembershipStatus::active,
                                                now};
        // The same membership is both the user's own record and the only entry of the member list,
        // matching the rule fromJson enforces that the user's own membership appears among the
        // members.
        fields.organizationMembership = membership;
        fields.organizationMembers = {membership};
        return make(fields);
    }();
    return value;
}

// Takes the settings by value and returns them normalised, leaving the caller's copy alone. Fields
// not named here, such as the dictionary, the style profiles and the organization data, pass
// through unchanged. fromJson applies the same normalisers itself instead of calling this, so a
// new rule has to be added in both places.
AppSettings AppSettings::make(AppSettings fields)
{
    AppSettings s = std::move(fields);
    s.shortcut = s.shortcut.normalized();
    s.transcriptionLanguage = normalizedTranscriptionLanguage(s.transcriptionLanguage);
    // The active language is passed along so that it is among the configured ones, unless it is
    // "auto" or not an offered option.
    s.configuredTranscriptionLanguages =
        normalizedConfiguredTranscriptionLanguages(s.configuredTranscriptionLanguages, s.transcriptionLanguage);
    s.languageCycleShortcut = s.languageCycleShortcut.normalized();
    s.hotbarAssignments = normalizedHotbarAssignments(s.hotbarAssignments);
    s.fillerRemovalAggressiveness = clampedAggressiveness(s.fillerRemovalAggressiveness);
    s.unknownWordPromptLimitPerTranscript = clampedPromptLimit(s.unknownWordPromptLimitPerTranscript);
    s.ignoredUnknownWords = normalizedIgnoredUnknownWords(s.ignoredUnknownWords);
    // Works on the assembled value because it needs both the model address and the experimental
    // switch. It may replace the address and turn off the grammar switches the caller asked for.
    s.normalizeUnsupportedSpeechModelSelection();
    return s;
}

// ---------------------------------------------------------------------------
// Normalisers

QString AppSettings::normalizedTranscriptionLanguage(const QString &language)
{
    // Blank text means "auto". The code is not checked against the offered options here, so an
    // unknown " XX " is kept as "xx".
    const QString normalized = trimmedLower(language);
    return normalized.isEmpty() ? QStringLiteral("auto") : normalized;
}

// Builds an ordered list without duplicates, holding offered codes only and never "auto". If all
// the codes are offered, {" DE", "auto", "de", "en"} with active language "fr" gives {"fr", "de",
// "en"}: the second "de" is dropped, and the missing active language goes to the front. The result
// is never empty.
QStringList AppSettings::normalizedConfiguredTranscriptionLanguages(const QStringList &languages,
                                                                    const std::optional<QString> &activeLanguage)
{
    QStringList result;
    for (const QString &language : languages) {
        QString code = trimmedLower(language);
        // Folding blank into "auto" lets the single test below discard both.
        if (code.isEmpty()) {
            code = QStringLiteral("auto");
        }
        if (code == QLatin1String("auto") || !TranscriptionLanguageOption::option(code) || result.contains(code)) {
            continue;
        }
        result.append(code);
    }
    // An active language that is already listed keeps its position; only a missing one is put
    // first.
    if (activeLanguage) {
        const QString active = normalizedTranscriptionLanguage(*activeLanguage);
        if (active != QLatin1String("auto") && TranscriptionLanguageOption::option(active)
            && !result.contains(active)) {
            result.prepend(active);
        }
    }
    // Reached when nothing usable was configured and the active language is absent, "auto" or not
    // offered. The fallback gives callers at least one language to work with.
    if (result.isEmpty()) {
        result.append(QStringLiteral("en"));
    }
    return result;
}

// Returns one entry for each slot from the first to the last, in ascending order, whatever the
// input looked like. Given two entries for slot 3 and one for a slot past the last, the second
// entry for slot 3 survives, the out-of-range one disappears, and the remaining slots come back
// blank.
std::vector<HotbarSlotAssignment> AppSettings::normalizedHotbarAssignments(
    const std::vector<HotbarSlotAssignment> &assignments)
{
    std::map<int, HotbarSlotAssignment> bySlot;
    // Copied on purpose: the shortcut is normalised in place and the caller's list is const.
    for (HotbarSlotAssignment entry : assignments) {
        if (entry.shortcut) {
            entry.shortcut = entry.shortcut->normalized();
        }
        bySlot[entry.slotIndex] = entry; // a later entry for the same slot wins
    }
    std::vector<HotbarSlotAssignment> result;
    result.reserve(lastHotbarSlot);
    // Walking the slot range instead of the map is what both drops out-of-range entries and fills
    // the gaps.
    for (int slot = firstHotbarSlot; slot <= lastHotbarSlot; ++slot) {
        const auto it = bySlot.find(slot);
        if (it != bySlot.end()) {
            result.push_back(it->second);
        } else {
            HotbarSlotAssignment empty;
            empty.slotIndex = slot;
            result.push_back(empty);
        }
    }
    return result;
}

std::vector<HotbarSlotAssignment> AppSettings::defaultHotbarAssignments()
{
    // An empty input leaves every slot blank but numbered.
    return normalizedHotbarAssignments({});
}

// The first occurrence fixes the position, and spellings that differ only in case or outer
// whitespace collapse: {"Foo", " foo ", "", "Bar"} becomes {"foo", "bar"}.
QStringList AppSettings::normalizedIgnoredUnknownWords(const QStringList &words)
{
    QStringList result;
    for (const QString &word : words) {
        const QString normalized = trimmedLower(word);
        if (!normalized.isEmpty() && !result.contains(normalized)) {
            result.append(normalized);
        }
    }
    return result;
}

// Moves settings off the gemmaE2B model while its experimental switch is off, choosing largeV3
// instead. Everything tied to the old model has to go with it, so that no stale checksum or
// auxiliary file is paired with the new address. Settings with the switch on, or with any other
// address, are untouched.
void AppSettings::normalizeUnsupportedSpeechModelSelection()
{
    // An address that matches no preset yields an empty optional, which is unequal to gemmaE2B, so
    // custom models return here.
    if (selectedTranscriptionModelPreset() != OnboardingModelPreset::gemmaE2B || enableExperimentalGemmaTesting) {
        return;
    }
    modelDownloadURL = downloadURL(OnboardingModelPreset::largeV3);
    // The checksum described the replaced download and would not match the new one.
    modelSHA256.clear();
    auxiliaryModelDownloadURL.clear();
    auxiliaryModelSHA256.clear();
    auxiliaryModelArtifactID.clear();
    // gemmaE2B brings grammar correction with it, whereas largeV3 needs a standalone grammar
    // model. The switches are therefore turned off instead of carrying over to a model that was
    // never set up for them.
    grammarSuggestionsEnabled = false;
    autoApplyGrammarSuggestions = false;
}

// ---------------------------------------------------------------------------
// Derived properties

std::optional<OnboardingModelPreset> AppSettings::selectedTranscriptionModelPreset() const
{
    // Recognises the preset by its address, ignoring outer whitespace and letter case. The first
    // match in preset order is returned; an empty optional means the address belongs to no preset.
    const QString address = modelDownloadURL.trimmed();
    for (const OnboardingModelPreset preset : onboardingModelPresetAllCases()) {
        if (address.compare(downloadURL(preset), Qt::CaseInsensitive) == 0) {
            return preset;
        }
    }
    return std::nullopt;
}

// Anything other than the gemmaE2B address runs on whisper, custom addresses included.
SpeechEngineKind AppSettings::selectedSpeechEngine() const
{
    return selectedTranscriptionModelPreset() == OnboardingModelPreset::gemmaE2B ? SpeechEngineKind::gemma
                                                                                 : SpeechEngineKind::whisper;
}

// Reports base for an unrecognised address too. Code that must tell a custom model from a real
// choice of base has to ask selectedTranscriptionModelPreset instead.
OnboardingModelPreset AppSettings::activeSpeechModelPreset() const
{
    return selectedTranscriptionModelPreset().value_or(OnboardingModelPreset::base);
}

QString AppSettings::currentSpeechEngineDisplayName() const
{
    return displayName(selectedSpeechEngine());
}

QString AppSettings::currentSpeechEngineRuntimeName() const
{
    return runtimeDisplayName(selectedSpeechEngine());
}

// Only gemmaE2B covers grammar by itself; with an unrecognised address this is false, so
// requiresStandaloneGrammarModel is true.
bool AppSettings::includesBundledGrammarCorrection() const
{
    return selectedTranscriptionModelPreset() == OnboardingModelPreset::gemmaE2B;
}

bool AppSettings::requiresStandaloneGrammarModel() const
{
    return !includesBundledGrammarCorrection();
}

// Grammar suggestions show the indicator with any model. Without them it appears only for medium,
// largeV3 and gemmaE2B; the other presets and unrecognised addresses go without.
bool AppSettings::shouldShowProcessingIndicator() const
{
    if (grammarSuggestionsEnabled) {
        return true;
    }
    const auto preset = selectedTranscriptionModelPreset();
    return preset == OnboardingModelPreset::medium || preset == OnboardingModelPreset::largeV3
        || preset == OnboardingModelPreset::gemmaE2B;
}

// Depends on the grammar switch alone, not on the model or on whether the indicator is shown.
QString AppSettings::processingStatusDetailText() const
{
    return grammarSuggestionsEnabled ? QStringLiteral("Processing\u2026") : QStringLiteral("Transcribing\u2026");
}

// ---------------------------------------------------------------------------
// Hotbar and style

HotbarSlotAssignment AppSettings::assignment(int slotIndex) const
{
    // Returns a copy, so changing the result does not change the settings; edits go through the
    // two setters below. With no match the caller gets a blank entry carrying the requested index,
    // even when that index is out of range.
    for (const auto &entry : hotbarAssignments) {
        if (entry.slotIndex == slotIndex) {
            return entry;
        }
    }
    HotbarSlotAssignment empty;
    empty.slotIndex = slotIndex;
    return empty;
}

// Changes the slot's target application and keeps its shortcut. An index outside the hotbar is
// ignored without a signal. Empty text is stored as absent, so passing "" or nothing for both
// arguments clears the target.
void AppSettings::setHotbarAssignment(int slotIndex, const std::optional<QString> &bundleIdentifier,
                                      const std::optional<QString> &appName)
{
    if (slotIndex < firstHotbarSlot || slotIndex > lastHotbarSlot) {
        return;
    }
    HotbarSlotAssignment entry;
    entry.slotIndex = slotIndex;
    entry.bundleIdentifier = (bundleIdentifier && !bundleIdentifier->isEmpty()) ? bundleIdentifier : std::nullopt;
    entry.appName = (appName && !appName->isEmpty()) ? appName : std::nullopt;
    // Has to be read before the list is replaced below, otherwise the slot would lose its
    // shortcut.
    entry.shortcut = assignment(slotIndex).shortcut;
    auto list = withoutSlot(hotbarAssignments, slotIndex);
    // Appending leaves the slot at the end of the list; the normaliser puts it back in slot order.
    list.push_back(entry);
    hotbarAssignments = normalizedHotbarAssignments(list);
}

// Mirror image of setHotbarAssignment: the target application stays and the shortcut changes.
// Passing no shortcut removes the current one.
void AppSettings::setHotbarShortcut(int slotIndex, const std::optional<HotkeyShortcut> &shortcut)
{
    if (slotIndex < firstHotbarSlot || slotIndex > lastHotbarSlot) {
        return;
    }
    // Starting from the stored entry is what carries the application identifier and name over.
    HotbarSlotAssignment entry = assignment(slotIndex);
    entry.slotIndex = slotIndex;
    entry.shortcut = shortcut ? std::optional<HotkeyShortcut>(shortcut->normalized()) : std::nullopt;
    auto list = withoutSlot(hotbarAssignments, slotIndex);
    list.push_back(entry);
    hotbarAssignments = normalizedHotbarAssignments(list);
}

// Looks for an enabled profile of this application first, then for an enabled general one, meaning
// a profile without an identifier. A disabled application profile therefore does not suppress
// styling: the search falls through to the general profile. Within each pass the first in list
// order wins.
std::optional<StyleProfile> AppSettings::styleProfile(const std::optional<QString> &bundleIdentifier) const
{
    // An empty identifier is treated like none and goes straight to the general profiles.
    if (bundleIdentifier && !bundleIdentifier->isEmpty()) {
        for (const auto &profile : styleProfiles) {
            if (profile.isEnabled && profile.bundleIdentifier == bundleIdentifier) {
                return profile;
            }
        }
    }
    for (const auto &profile : styleProfiles) {
        if (profile.isEnabled && !profile.bundleIdentifier) {
            return profile;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Synchronised subset and change count

CloudSettingsSnapshot AppSettings::cloudSettingsSnapshot() const
{
    // Normalises again, so the snapshot does not depend on these settings having passed through
    // make.
    return CloudSettingsSnapshot{shortcut.normalized(), theme, showsDesktopStatusPill,
                                 normalizedHotbarAssignments(hotbarAssignments)};
}

// Overwrites just the four synchronised fields. The hotbar is replaced as a whole, not merged: a
// slot missing from the snapshot becomes blank even if it was assigned locally.
void AppSettings::applyCloudSettingsSnapshot(const CloudSettingsSnapshot &snapshot)
{
    shortcut = snapshot.shortcut.normalized();
    theme = snapshot.theme;
    showsDesktopStatusPill = snapshot.showsDesktopStatusPill;
    hotbarAssignments = normalizedHotbarAssignments(snapshot.hotbarAssignments);
}

// Counts differing top-level keys of the encoded form, not individual edits: ten new dictionary
// terms count as 1. Since the grammar switch is written under two keys, flipping it alone gives 2.
// Values that differ only until they are normalised for writing count as 0.
int AppSettings::changedFieldCount(const AppSettings &previous) const
{
    // Compared as encoded, without writing and re-reading the text: with a
    // thousand dictionary terms that round trip cost most of a settings change.
    // deepEqual compares non-finite numbers as the null the text would hold.
    QJsonObject before;
    QJsonObject after;
    try {
        before = previous.toJson();
        after = toJson();
    } catch (const std::exception &) {
        // A value that cannot be written (a number that is not finite) leaves
        // no written form to compare: the count falls back to plain equality.
        return *this == previous ? 0 : 1;
    }
    // The union of both key sets is needed because optional entries such as organizationProfile
    // may be written on one side only.
    QStringList keys = before.keys();
    for (const QString &key : after.keys()) {
        if (!keys.contains(key)) {
            keys.append(key);
        }
    }
    int count = 0;
    for (const QString &key : keys) {
        // Looking up a missing key gives an undefined value, which deepEqual holds different from
        // everything present, null included.
        if (!JSONObjectEncoder::deepEqual(before.value(key), after.value(key))) {
            ++count;
        }
    }
    return count;
}

// Compares the values as held, so hotbar lists with the same entries in another order are unequal.
bool CloudSettingsSnapshot::operator==(const CloudSettingsSnapshot &other) const
{
    return shortcut == other.shortcut && theme == other.theme && showsDesktopStatusPill == other.showsDesktopStatusPill
        && hotbarAssignments == other.hotbarAssignments;
}

// Writes the fields as they stand; cloudSettingsSnapshot has already normalised the ones it fills
// in.
QJsonObject CloudSettingsSnapshot::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("shortcut"), shortcut.toJson());
    object.insert(QStringLiteral("theme"), toRaw(theme));
    object.insert(QStringLiteral("showsDesktopStatusPill"), showsDesktopStatusPill);
    object.insert(QStringLiteral("hotbarAssignments"), encodeList(hotbarAssignments));
    return object;
}

// All four keys are read as required, with no defaults as in AppSettings::fromJson. The hotbar
// list keeps whatever slots it holds until applyCloudSettingsSnapshot normalises it.
CloudSettingsSnapshot CloudSettingsSnapshot::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("cloud settings"));
    CloudSettingsSnapshot snapshot;
    snapshot.shortcut = HotkeyShortcut::fromJson(json::requireObject(object, QStringLiteral("shortcut")));
    snapshot.theme = json::requireEnum(object, QStringLiteral("theme"), appThemeFromRaw);
    snapshot.showsDesktopStatusPill = json::requireBool(object, QStringLiteral("showsDesktopStatusPill"));
    snapshot.hotbarAssignments =
        json::decodeArray<HotbarSlotAssignment>(json::requireArray(object, QStringLiteral("hotbarAssignments")),
                                                [](const QJsonValue &v) { return HotbarSlotAssignment::fromJson(v); });
    return snapshot;
}

namespace JSONObjectEncoder {

namespace {

// A number that is not finite is written as null.
QJsonValue asWritten(const QJsonValue &value)
{
    return value.isDouble() && !std::isfinite(value.toDouble()) ? QJsonValue(QJsonValue::Null) : value;
}

} // namespace

// Recursive comparison in which object key order is irrelevant, array order counts, and booleans
// equal their numeric values. {"a": 1, "b": [true]} equals {"b": [1], "a": 1}, while [1, 2] and
// [2, 1] differ.
bool deepEqual(const QJsonValue &lhsValue, const QJsonValue &rhsValue)
{
    // Replacing non-finite numbers up front makes two NaN values equal, as both become null. A
    // direct comparison of the doubles would report them as different.
    const QJsonValue lhs = asWritten(lhsValue);
    const QJsonValue rhs = asWritten(rhsValue);
    const bool lhsAbsent = lhs.isUndefined();
    const bool rhsAbsent = rhs.isUndefined();
    // Settled before the type checks so that an absent member and a member holding null stay
    // different.
    if (lhsAbsent || rhsAbsent) {
        return lhsAbsent && rhsAbsent;
    }
    if (lhs.isObject() && rhs.isObject()) {
        const QJsonObject a = lhs.toObject();
        const QJsonObject b = rhs.toObject();
        // Keys from both sides are visited; walking only the left side would miss a member that
        // exists only on the right.
        QStringList keys = a.keys();
        for (const QString &key : b.keys()) {
            if (!keys.contains(key)) {
                keys.append(key);
            }
        }
        for (const QString &key : keys) {
            if (!deepEqual(a.value(key), b.value(key))) {
                return false;
            }
        }
        return true;
    }
    if (lhs.isArray() && rhs.isArray()) {
        const QJsonArray a = lhs.toArray();
        const QJsonArray b = rhs.toArray();
        // Equal lengths also guarantee that every index used below exists in both arrays.
        if (a.size() != b.size()) {
            return false;
        }
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (!deepEqual(a.at(i), b.at(i))) {
                return false;
            }
        }
        return true;
    }
    if (lhs.isString() && rhs.isString()) {
        return lhs.toString() == rhs.toString();
    }
    if (lhs.isNull() && rhs.isNull()) {
        return true;
    }
    // Booleans and numbers are both numbers of the parsed model, compared by value.
    const bool lhsNumeric = lhs.isDouble() || lhs.isBool();
    const bool rhsNumeric = rhs.isDouble() || rhs.isBool();
    if (lhsNumeric && rhsNumeric) {
        // Both sides are compared as doubles, which hold whole numbers exactly up to 2^53.
        const double a = lhs.isBool() ? (lhs.toBool() ? 1.0 : 0.0) : lhs.toDouble();
        const double b = rhs.isBool() ? (rhs.toBool() ? 1.0 : 0.0) : rhs.toDouble();
        return a == b;
    }
    // What remains are mixed types, such as "1" against 1 or null against false; these are never
    // equal.
    return false;
}

} // namespace JSONObjectEncoder

// ---------------------------------------------------------------------------
// JSON

QJsonObject AppSettings::toJson() const
{
    // The complete form, vocabulary included, which changedFieldCount relies on to notice
    // dictionary, snippet and style changes.
    return toJson(true);
}

// Normalises copies while writing and leaves the settings themselves as they are. With
// `includeVocabulary` false the three vocabulary keys are left out altogether, not written as
// empty lists. fromJson reads absent lists as empty, so a caller storing the short form has to
// keep the vocabulary elsewhere and put it back after reading.
QJsonObject AppSettings::toJson(bool includeVocabulary) const
{
    QJsonObject o;
    o.insert(QStringLiteral("shortcut"), shortcut.normalized().toJson());
    o.insert(QStringLiteral("whisperCLIPath"), whisperCLIPath);
    o.insert(QStringLiteral("modelDownloadURL"), modelDownloadURL);
    o.insert(QStringLiteral("modelSHA256"), modelSHA256);
    o.insert(QStringLiteral("auxiliaryModelDownloadURL"), auxiliaryModelDownloadURL);
    o.insert(QStringLiteral("auxiliaryModelSHA256"), auxiliaryModelSHA256);
    o.insert(QStringLiteral("auxiliaryModelArtifactID"), auxiliaryModelArtifactID);
    const QString language = normalizedTranscriptionLanguage(transcriptionLanguage);
    o.insert(QStringLiteral("transcriptionLanguage"), language);
    o.insert(QStringLiteral("configuredTranscriptionLanguages"),
             json::stringArray(
                 normalizedConfiguredTranscriptionLanguages(configuredTranscriptionLanguages, transcriptionLanguage)));
    o.insert(QStringLiteral("decodingProfile"), toRaw(decodingProfile));
    o.insert(QStringLiteral("theme"), toRaw(theme));
    o.insert(QStringLiteral("launchAtLogin"), launchAtLogin);
    o.insert(QStringLiteral("showsDesktopStatusPill"), showsDesktopStatusPill);
    o.insert(QStringLiteral("languageCycleShortcut"), languageCycleShortcut.normalized().toJson());
    o.insert(QStringLiteral("grammarSuggestionsEnabled"), grammarSuggestionsEnabled);
    o.insert(QStringLiteral("autoApplyGrammarSuggestions"), autoApplyGrammarSuggestions);
    o.insert(QStringLiteral("enableExperimentalGemmaTesting"), enableExperimentalGemmaTesting);
    // Older versions read the grammar switch under its former name.
    o.insert(QStringLiteral("postTranscriptionGrammarSuggestionsEnabled"), grammarSuggestionsEnabled);
    o.insert(QStringLiteral("grammarModelDownloadURL"), grammarModelDownloadURL);
    o.insert(QStringLiteral("grammarModelSHA256"), grammarModelSHA256);
    o.insert(QStringLiteral("grammarModelArtifactID"), grammarModelArtifactID);
    o.insert(QStringLiteral("hotbarAssignments"), encodeList(normalizedHotbarAssignments(hotbarAssignments)));
    o.insert(QStringLiteral("enabledRefinementCommands"), refinementCommandsToJson(enabledRefinementCommands));
    // Written as held, without clamping; make and fromJson are where the range is applied.
    o.insert(QStringLiteral("fillerRemovalAggressiveness"), json::number(fillerRemovalAggressiveness));
    if (includeVocabulary) {
        o.insert(QStringLiteral("personalDictionary"), encodeList(personalDictionary));
        o.insert(QStringLiteral("snippetTemplates"), encodeList(snippetTemplates));
        o.insert(QStringLiteral("styleProfiles"), encodeList(styleProfiles));
    }
    o.insert(QStringLiteral("unknownWordPromptsEnabled"), unknownWordPromptsEnabled);
    o.insert(QStringLiteral("unknownWordPromptLimitPerTranscript"),
             QJsonValue(clampedPromptLimit(unknownWordPromptLimitPerTranscript)));
    o.insert(QStringLiteral("ignoredUnknownWords"),
             json::stringArray(normalizedIgnoredUnknownWords(ignoredUnknownWords)));
    // An absent profile or membership writes no key, and fromJson then supplies the local default.
    // An empty optional therefore does not survive writing and reading.
    if (organizationProfile) {
        o.insert(QStringLiteral("organizationProfile"), organizationProfile->toJson());
    }
    if (organizationMembership) {
        o.insert(QStringLiteral("organizationMembership"), organizationMembership->toJson());
    }
    o.insert(QStringLiteral("organizationMembers"), encodeList(organizationMembers));
    o.insert(QStringLiteral("organizationPolicy"), organizationPolicy.toJson());
    o.insert(QStringLiteral("deviceIdentifier"), deviceIdentifier);
    return o;
}

// Only the shortcut, the whisper path, the model address and its checksum are required; other
// absent keys get defaults. `now` is the time given to local records whose dates are placeholders,
// so one reading uses one time throughout.
AppSettings AppSettings::fromJson(const QJsonValue &value, Date now)
{
    const QJsonObject o = json::requireObject(value, QStringLiteral("settings"));
    const AppSettings &defaults = defaultValue();
    AppSettings s;

    s.shortcut = HotkeyShortcut::fromJson(json::requireObject(o, QStringLiteral("shortcut"))).normalized();
    s.whisperCLIPath = json::requireString(o, QStringLiteral("whisperCLIPath"));
    s.modelDownloadURL = json::requireString(o, QStringLiteral("modelDownloadURL"));
    s.modelSHA256 = json::requireString(o, QStringLiteral("modelSHA256"));

    s.auxiliaryModelDownloadURL =
        json::optionalString(o, QStringLiteral("auxiliaryModelDownloadURL")).value_or(QString());
    s.auxiliaryModelSHA256 = json::optionalString(o, QStringLiteral("auxiliaryModelSHA256")).value_or(QString());
    s.auxiliaryModelArtifactID =
        json::optionalString(o, QStringLiteral("auxiliaryModelArtifactID")).value_or(QString());

    s.transcriptionLanguage = normalizedTranscriptionLanguage(
        json::optionalString(o, QStringLiteral("transcriptionLanguage")).value_or(QStringLiteral("auto")));
    // Needs the transcription language set just before, because that is the active language merged
    // into the list. With no stored list, an offered "fr" gives {"fr"} and "auto" gives {"en"}.
    s.configuredTranscriptionLanguages = normalizedConfiguredTranscriptionLanguages(
        optionalStringList(o, QStringLiteral("configuredTranscriptionLanguages")), s.transcriptionLanguage);

    s.decodingProfile = json::optionalEnum(o, QStringLiteral("decodingProfile"), whisperDecodingProfileFromRaw)
                            .value_or(WhisperDecodingProfile::balanced);
    s.theme = json::optionalEnum(o, QStringLiteral("theme"), appThemeFromRaw).value_or(AppTheme::light);
    s.launchAtLogin = json::optionalBool(o, QStringLiteral("launchAtLogin")).value_or(false);
    s.showsDesktopStatusPill = json::optionalBool(o, QStringLiteral("showsDesktopStatusPill")).value_or(true);
    // The default applies only when the shortcut is absent; a stored object is decoded and
    // normalised like the main shortcut.
    if (const auto cycle = json::optionalObject(o, QStringLiteral("languageCycleShortcut"))) {
        s.languageCycleShortcut = HotkeyShortcut::fromJson(*cycle).normalized();
    } else {
        s.languageCycleShortcut = HotkeyShortcut::commandOptionL;
    }

    // The former name is only a fallback: beside the current key it is not
    // read at all, so whatever it holds cannot fail the reading.
    const auto current = json::optionalBool(o, QStringLiteral("grammarSuggestionsEnabled"));
    s.grammarSuggestionsEnabled = current
        ? *current
        : json::optionalBool(o, QStringLiteral("postTranscriptionGrammarSuggestionsEnabled")).value_or(false);

    s.autoApplyGrammarSuggestions =
        json::optionalBool(o, QStringLiteral("autoApplyGrammarSuggestions")).value_or(false);
    s.enableExperimentalGemmaTesting =
        json::optionalBool(o, QStringLiteral("enableExperimentalGemmaTesting")).value_or(false);
    s.grammarModelDownloadURL =
        json::optionalString(o, QStringLiteral("grammarModelDownloadURL")).value_or(defaultGrammarModelDownloadURL());
    s.grammarModelSHA256 = json::optionalString(o, QStringLiteral("grammarModelSHA256")).value_or(QString());
    s.grammarModelArtifactID =
        json::optionalString(o, QStringLiteral("grammarModelArtifactID")).value_or(defaultGrammarModelArtifactID());

    // Both values must match before anything is replaced, so a user who kept one of them but
    // changed the other retains that choice.
    if (s.grammarModelDownloadURL == legacyGrammarModelDownloadURL()
        && s.grammarModelArtifactID == legacyGrammarModelArtifactID()) {
        s.grammarModelDownloadURL = defaultGrammarModelDownloadURL();
        s.grammarModelArtifactID = defaultGrammarModelArtifactID();
    }

    // An absent list decodes as empty, which the normaliser turns into a full set of blank slots.
    s.hotbarAssignments =
        normalizedHotbarAssignments(decodeList<HotbarSlotAssignment>(o, QStringLiteral("hotbarAssignments")));
    const QJsonValue commands = o.value(QStringLiteral("enabledRefinementCommands"));
    // Only an absent or null value selects the default pipeline. A stored empty array goes to the
    // decoder, so having no commands stays distinct from never having stored any.
    s.enabledRefinementCommands = (commands.isUndefined() || commands.isNull())
        ? refinementCommandDefaultLocalPipeline()
        : refinementCommandsFromJson(commands);

    // An absent strength gives 0.6; a stored 3 gives 1 and a stored -2 gives 0.
    s.fillerRemovalAggressiveness =
        clampedAggressiveness(json::optionalDouble(o, QStringLiteral("fillerRemovalAggressiveness")).value_or(0.6));

    s.personalDictionary = decodeList<PersonalDictionaryTerm>(o, QStringLiteral("personalDictionary"));
    s.snippetTemplates = decodeList<SnippetTemplate>(o, QStringLiteral("snippetTemplates"));
    s.styleProfiles = decodeList<StyleProfile>(o, QStringLiteral("styleProfiles"));
    s.unknownWordPromptsEnabled = json::optionalBool(o, QStringLiteral("unknownWordPromptsEnabled")).value_or(true);
    s.unknownWordPromptLimitPerTranscript =
        clampedPromptLimit(json::optionalInt(o, QStringLiteral("unknownWordPromptLimitPerTranscript")).value_or(1));
    s.ignoredUnknownWords = normalizedIgnoredUnknownWords(optionalStringList(o, QStringLiteral("ignoredUnknownWords")));

    if (const auto profile = json::optionalObject(o, QStringLiteral("organizationProfile"))) {
        s.organizationProfile = OrganizationProfile::fromJson(*profile);
    } else {
        s.organizationProfile = defaults.organizationProfile;
    }
    // The dereference is valid because both branches above set the profile. Only the local
    // organization gets a new creation date; another organization keeps the date it was stored
    // with.
    if (s.organizationProfile->id == kLocalOrgID && s.organizationProfile->createdAt <= kPlaceholderLimit) {
        s.organizationProfile->createdAt = now;
    }

    // The default local membership stands in until a stored one replaces it, so there is always a
    // membership to place in the member list below.
    OrganizationMembership membership = defaults.organizationMembership.value();
    if (const auto stored = json::optionalObject(o, QStringLiteral("organizationMembership"))) {
        membership = OrganizationMembership::fromJson(*stored);
    }
    // The date is repaired before the membership is copied, so the user's own record and any list
    // entry made from it carry the same date.
    membership = normalizedMembershipDate(membership, now);
    s.organizationMembership = membership;

    if (const auto members = json::optionalArray(o, QStringLiteral("organizationMembers"))) {
        s.organizationMembers = json::decodeArray<OrganizationMembership>(
            *members, [](const QJsonValue &v) { return OrganizationMembership::fromJson(v); });
    } else {
        s.organizationMembers = {membership};
    }
    bool hasOwnMembership = false;
    for (auto &member : s.organizationMembers) {
        // Stored members need the same date repair, since they are decoded separately from the
        // user's own membership.
        member = normalizedMembershipDate(member, now);
        // Same text as membership equality: a user ID synced in another
        // Unicode form is still this user, not a second member.
        hasOwnMembership = hasOwnMembership
            || (sameText(member.orgID, membership.orgID) && sameText(member.userID, membership.userID));
    }
    // Guarantees that the user is among the members. Adding at the end preserves the stored order,
    // and an entry that already exists is kept as stored even if its role or status differs from
    // the user's own membership.
    if (!hasOwnMembership) {
        s.organizationMembers.push_back(membership);
    }

    if (const auto policy = json::optionalObject(o, QStringLiteral("organizationPolicy"))) {
        s.organizationPolicy = OrganizationPolicy::fromJson(*policy);
    } else {
        s.organizationPolicy = OrganizationPolicy::defaultValue();
    }
    s.deviceIdentifier =
        json::optionalString(o, QStringLiteral("deviceIdentifier")).value_or(QStringLiteral("macos-local"));

    // Has to stay last: it may clear the auxiliary model fields and both grammar switches, and
    // reading those keys afterwards would bring the old values back.
    s.normalizeUnsupportedSpeechModelSelection();
    return s;
}

// Compares the fields as held, so "EN" and "en" as transcription language are unequal here
// although both are written as "en" and changedFieldCount finds no difference. A new field has to
// be added here as well as to toJson and fromJson; otherwise a change to it goes unnoticed by one
// of the comparisons or is lost in storage.
bool AppSettings::operator==(const AppSettings &other) const
{
    // Doubles compare by value; NaN never equals anything, so two NaN strengths differ.
    return shortcut == other.shortcut && whisperCLIPath == other.whisperCLIPath
        && modelDownloadURL == other.modelDownloadURL && modelSHA256 == other.modelSHA256
        && auxiliaryModelDownloadURL == other.auxiliaryModelDownloadURL
        && auxiliaryModelSHA256 == other.auxiliaryModelSHA256
        && auxiliaryModelArtifactID == other.auxiliaryModelArtifactID
        && transcriptionLanguage == other.transcriptionLanguage
        && configuredTranscriptionLanguages == other.configuredTranscriptionLanguages
        && decodingProfile == other.decodingProfile && theme == other.theme && launchAtLogin == other.launchAtLogin
        && showsDesktopStatusPill == other.showsDesktopStatusPill
        && languageCycleShortcut == other.languageCycleShortcut
        && grammarSuggestionsEnabled == other.grammarSuggestionsEnabled
        && autoApplyGrammarSuggestions == other.autoApplyGrammarSuggestions
        && enableExperimentalGemmaTesting == other.enableExperimentalGemmaTesting
        && grammarModelDownloadURL == other.grammarModelDownloadURL && grammarModelSHA256 == other.grammarModelSHA256
        && grammarModelArtifactID == other.grammarModelArtifactID && hotbarAssignments == other.hotbarAssignments
        && enabledRefinementCommands == other.enabledRefinementCommands
        && fillerRemovalAggressiveness == other.fillerRemovalAggressiveness
        && personalDictionary == other.personalDictionary && snippetTemplates == other.snippetTemplates
        && styleProfiles == other.styleProfiles && unknownWordPromptsEnabled == other.unknownWordPromptsEnabled
        && unknownWordPromptLimitPerTranscript == other.unknownWordPromptLimitPerTranscript
        && ignoredUnknownWords == other.ignoredUnknownWords && organizationProfile == other.organizationProfile
        && organizationMembership == other.organizationMembership && organizationMembers == other.organizationMembers
        && organizationPolicy == other.organizationPolicy && deviceIdentifier == other.deviceIdentifier;
}

} // namespace quillane
