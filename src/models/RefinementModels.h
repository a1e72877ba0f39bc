#pragma once

// The names under which refinement preferences are stored and exchanged:
// commands, style capitalisation, per-application style profiles, spoken
// snippets and personal-dictionary terms. Their JSON travels inside the
// settings and in sync payloads, so keys and raw values are fixed.

#include "models/JsonCoding.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace quillane {

enum class RefinementCommand {
    backtrackCorrection,
    fillerRemoval,
    spokenPunctuation,
    numberedListFormatting,
    dictionaryReplacement,
    snippetExpansion,
    styleAdjustment,
    developerSyntax,
};

QString toRaw(RefinementCommand command);
std::optional<RefinementCommand> refinementCommandFromRaw(const QString &raw);
QString title(RefinementCommand command);
QJsonValue toJson(RefinementCommand command);
RefinementCommand refinementCommandFromJson(const QJsonValue &value);
// All eight commands in declaration order.
const std::vector<RefinementCommand> &refinementCommandAllCases();
// The seven default commands (no developer syntax) in the refiner's stage order.
const std::vector<RefinementCommand> &refinementCommandDefaultLocalPipeline();
// The default pipeline followed by developer syntax: the order the settings window lists them.
const std::vector<RefinementCommand> &refinementCommandSettingsOrder();

// A list of commands as a JSON array of raw strings; any unknown entry fails the list.
QJsonArray refinementCommandsToJson(const std::vector<RefinementCommand> &commands);
std::vector<RefinementCommand> refinementCommandsFromJson(const QJsonValue &value);

enum class StyleCapitalization { preserve, sentence, lowercase, uppercase };

QString toRaw(StyleCapitalization capitalization);
std::optional<StyleCapitalization> styleCapitalizationFromRaw(const QString &raw);
QString title(StyleCapitalization capitalization);
QJsonValue toJson(StyleCapitalization capitalization);
StyleCapitalization styleCapitalizationFromJson(const QJsonValue &value);
const std::vector<StyleCapitalization> &styleCapitalizationAllCases();

enum class SnippetScope { personal, team };

QString toRaw(SnippetScope scope);
std::optional<SnippetScope> snippetScopeFromRaw(const QString &raw);
const std::vector<SnippetScope> &snippetScopeAllCases();
QJsonValue toJson(SnippetScope scope);
SnippetScope snippetScopeFromJson(const QJsonValue &value);

enum class DictionaryScope { personal, team };

QString toRaw(DictionaryScope scope);
std::optional<DictionaryScope> dictionaryScopeFromRaw(const QString &raw);
QString title(DictionaryScope scope);
const std::vector<DictionaryScope> &dictionaryScopeAllCases();
QJsonValue toJson(DictionaryScope scope);
DictionaryScope dictionaryScopeFromJson(const QJsonValue &value);

struct StyleProfile {
    QUuid id = makeUuid();
    QString name;
    // Absent: the profile applies to any application.
    std::optional<QString> bundleIdentifier;
    QString toneHint;
    StyleCapitalization capitalization = StyleCapitalization::preserve;
    QString languageCode = QStringLiteral("en");
    bool isEnabled = true;
    Date updatedAt = currentDate();

    bool operator==(const StyleProfile &other) const;
    QJsonObject toJson() const;
    static StyleProfile fromJson(const QJsonValue &value);
};

struct SnippetTemplate {
    QUuid id = makeUuid();
    QString title;
    QString cuePhrase;
    QString content;
    SnippetScope scope = SnippetScope::personal;
    bool isEnabled = true;
    Date updatedAt = currentDate();

    bool operator==(const SnippetTemplate &other) const;
    QJsonObject toJson() const;
    static SnippetTemplate fromJson(const QJsonValue &value);
};

struct PersonalDictionaryTerm {
    QUuid id = makeUuid();
    QString spokenForm;
    QString writtenForm;
    bool isCaseSensitive = false;
    DictionaryScope scope = DictionaryScope::personal;
    // Absent: the term applies in every application.
    std::optional<QString> bundleIdentifier;
    Date updatedAt = currentDate();

    bool operator==(const PersonalDictionaryTerm &other) const;
    QJsonObject toJson() const;
    static PersonalDictionaryTerm fromJson(const QJsonValue &value);
};

} // namespace quillane
