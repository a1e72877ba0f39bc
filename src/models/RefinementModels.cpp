/*
 * Defines the vocabularies and records that steer how dictated text is refined: commands,
 * capitalization styles, scopes, style profiles, snippets and dictionary terms. Each enum has a
 * raw text for storage and a list of its cases, and reading a raw text searches that list with
 * toRaw, so the two must stay in step. Records write their enums as raw text and read them back
 * through the same lookup. The file also fixes the order of the default pipeline and of the
 * settings list, but runs no command itself.
 */
#include "models/RefinementModels.h"

#include "models/ValueRules.h"

namespace quillane {

namespace {

// Inverts toRaw by trying each listed case, so there is no second table of texts to maintain. The
// match is exact: "Team" does not find the case written as "team". A case left out of the list can
// still be written by toRaw but never read back. The lists are short enough for a linear search.
template <typename E>
std::optional<E> fromRawIn(const std::vector<E> &cases, const QString &raw)
{
    for (const E value : cases) {
        if (toRaw(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

// These texts are the stored form, so they must stay fixed even if an enumerator or its title
// changes. The switch has no default, which lets compilers warn when a new command is not handled.
QString toRaw(RefinementCommand command)
{
    switch (command) {
    case RefinementCommand::backtrackCorrection:
        return QStringLiteral("backtrackCorrection");
    case RefinementCommand::fillerRemoval:
        return QStringLiteral("fillerRemoval");
    case RefinementCommand::spokenPunctuation:
        return QStringLiteral("spokenPunctuation");
    case RefinementCommand::numberedListFormatting:
        return QStringLiteral("numberedListFormatting");
    case RefinementCommand::dictionaryReplacement:
        return QStringLiteral("dictionaryReplacement");
    case RefinementCommand::snippetExpansion:
        return QStringLiteral("snippetExpansion");
    case RefinementCommand::styleAdjustment:
        return QStringLiteral("styleAdjustment");
    case RefinementCommand::developerSyntax:
        return QStringLiteral("developerSyntax");
    }
    // Reached only for a value that is no listed enumerator, for instance one cast from an
    // integer; the result is then a null string.
    return {};
}

// Accepts precisely the commands listed in refinementCommandAllCases(); any other text, including
// a title such as "Snippet Expansion", gives no value.
std::optional<RefinementCommand> refinementCommandFromRaw(const QString &raw)
{
    return fromRawIn(refinementCommandAllCases(), raw);
}

// Display text only. Nothing reads a title back, so the wording can change without touching stored
// data.
QString title(RefinementCommand command)
{
    switch (command) {
    case RefinementCommand::backtrackCorrection:
        return QStringLiteral("Backtrack Corrections");
    case RefinementCommand::fillerRemoval:
        return QStringLiteral("Filler Word Removal");
    case RefinementCommand::spokenPunctuation:
        return QStringLiteral("Spoken Punctuation");
    case RefinementCommand::numberedListFormatting:
        return QStringLiteral("Numbered List Formatting");
    case RefinementCommand::dictionaryReplacement:
        return QStringLiteral("Dictionary Replacements");
    case RefinementCommand::snippetExpansion:
        return QStringLiteral("Snippet Expansion");
    case RefinementCommand::styleAdjustment:
        return QStringLiteral("Style Profile Adjustment");
    case RefinementCommand::developerSyntax:
        return QStringLiteral("Developer Syntax Mode");
    }
    return {};
}

// Must hold every command, since refinementCommandFromRaw recognises nothing else. The order here
// is not the order of the pipeline.
const std::vector<RefinementCommand> &refinementCommandAllCases()
{
    static const std::vector<RefinementCommand> cases{
        RefinementCommand::backtrackCorrection,   RefinementCommand::fillerRemoval,
        RefinementCommand::spokenPunctuation,     RefinementCommand::numberedListFormatting,
        RefinementCommand::dictionaryReplacement, RefinementCommand::snippetExpansion,
        RefinementCommand::styleAdjustment,       RefinementCommand::developerSyntax,
    };
    return cases;
}

// The order is deliberate data and differs from that of refinementCommandAllCases(): dictionary
// and snippet replacement come before spoken punctuation, and filler removal moves from second to
// sixth place. developerSyntax is left out, so the list has seven of the eight commands.
const std::vector<RefinementCommand> &refinementCommandDefaultLocalPipeline()
{
    static const std::vector<RefinementCommand> pipeline{
        RefinementCommand::backtrackCorrection,    RefinementCommand::dictionaryReplacement,
        RefinementCommand::snippetExpansion,       RefinementCommand::spokenPunctuation,
        RefinementCommand::numberedListFormatting, RefinementCommand::fillerRemoval,
        RefinementCommand::styleAdjustment,
    };
    return pipeline;
}

const std::vector<RefinementCommand> &refinementCommandSettingsOrder()
{
    // Built once, on the first call, from a copy, so the default pipeline itself stays unchanged.
    // The seven default commands keep their order and developerSyntax follows as the eighth; a
    // change to the pipeline carries over by itself. A command added to the enum but not to the
    // pipeline has to be appended here to appear.
    static const std::vector<RefinementCommand> order = [] {
        std::vector<RefinementCommand> commands = refinementCommandDefaultLocalPipeline();
        commands.push_back(RefinementCommand::developerSyntax);
        return commands;
    }();
    return order;
}

QJsonArray refinementCommandsToJson(const std::vector<RefinementCommand> &commands)
{
    // The lambda selects the overload for RefinementCommand; a bare toRaw would name the whole
    // overload set.
    return json::enumArrayToJson(commands, [](RefinementCommand c) { return toRaw(c); });
}

// Takes the array value directly, for callers that hold it without an enclosing object.
// refinementCommandFromRaw is not overloaded and can be passed by name.
std::vector<RefinementCommand> refinementCommandsFromJson(const QJsonValue &value)
{
    return json::enumArrayFromValue<RefinementCommand>(value, refinementCommandFromRaw,
                                                       QStringLiteral("refinement commands"));
}

QString toRaw(StyleCapitalization capitalization)
{
    switch (capitalization) {
    case StyleCapitalization::preserve:
        return QStringLiteral("preserve");
    case StyleCapitalization::sentence:
        return QStringLiteral("sentence");
    case StyleCapitalization::lowercase:
        return QStringLiteral("lowercase");
    case StyleCapitalization::uppercase:
        return QStringLiteral("uppercase");
    }
    // As with the commands, only a value outside the enum gets here.
    return {};
}

// Goes through styleCapitalizationAllCases(), so a new style needs an entry there as well as in
// both switches.
std::optional<StyleCapitalization> styleCapitalizationFromRaw(const QString &raw)
{
    return fromRawIn(styleCapitalizationAllCases(), raw);
}

QString title(StyleCapitalization capitalization)
{
    switch (capitalization) {
    case StyleCapitalization::preserve:
        return QStringLiteral("Preserve");
    case StyleCapitalization::sentence:
        return QStringLiteral("Sentence Case");
    case StyleCapitalization::lowercase:
        return QStringLiteral("Lowercase");
    case StyleCapitalization::uppercase:
        return QStringLiteral("Uppercase");
    }
    return {};
}

const std::vector<StyleCapitalization> &styleCapitalizationAllCases()
{
    static const std::vector<StyleCapitalization> cases{StyleCapitalization::preserve, StyleCapitalization::sentence,
                                                        StyleCapitalization::lowercase, StyleCapitalization::uppercase};
    return cases;
}

QString toRaw(SnippetScope scope)
{
    // Everything but personal is written as "team". A third scope would therefore be stored under
    // the wrong text without a compiler warning, so this line has to change along with the enum.
    return scope == SnippetScope::personal ? QStringLiteral("personal") : QStringLiteral("team");
}

std::optional<SnippetScope> snippetScopeFromRaw(const QString &raw)
{
    // For "team" the search passes over personal and returns the second case; a text that is
    // neither gives no value.
    return fromRawIn(snippetScopeAllCases(), raw);
}

const std::vector<SnippetScope> &snippetScopeAllCases()
{
    static const std::vector<SnippetScope> cases{SnippetScope::personal, SnippetScope::team};
    return cases;
}

QString toRaw(DictionaryScope scope)
{
    // The same two-way choice as for snippets, with the same need for care when a scope is added.
    // The two scope enums are separate types, so each keeps its own set of functions.
    return scope == DictionaryScope::personal ? QStringLiteral("personal") : QStringLiteral("team");
}

std::optional<DictionaryScope> dictionaryScopeFromRaw(const QString &raw)
{
    return fromRawIn(dictionaryScopeAllCases(), raw);
}

QString title(DictionaryScope scope)
{
    // Also a two-way choice, to be extended together with toRaw above.
    return scope == DictionaryScope::personal ? QStringLiteral("Personal") : QStringLiteral("Team");
}

const std::vector<DictionaryScope> &dictionaryScopeAllCases()
{
    static const std::vector<DictionaryScope> cases{DictionaryScope::personal, DictionaryScope::team};
    return cases;
}

bool StyleProfile::operator==(const StyleProfile &other) const
{
    // Text fields use sameText, while the id, flags, enum and date are compared directly. The date
    // counts too: two profiles with the same content but different updatedAt are not equal.
    return id == other.id && sameText(name, other.name) && sameText(bundleIdentifier, other.bundleIdentifier)
        && sameText(toneHint, other.toneHint) && capitalization == other.capitalization
        && sameText(languageCode, other.languageCode) && isEnabled == other.isEnabled && updatedAt == other.updatedAt;
}

QJsonObject StyleProfile::toJson() const
{
    // Uses toRaw for the enum because, inside this member, the name toJson refers to the member
    // and hides the free overloads.
    QJsonObject object{
        {QStringLiteral("id"), json::uuidValue(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("toneHint"), toneHint},
        {QStringLiteral("capitalization"), toRaw(capitalization)},
        {QStringLiteral("languageCode"), languageCode},
        {QStringLiteral("isEnabled"), isEnabled},
        {QStringLiteral("updatedAt"), json::dateValue(updatedAt)},
    };
    // Added last and only when set, so a profile not tied to an application has no such key at
    // all.
    json::putOptional(object, QStringLiteral("bundleIdentifier"), bundleIdentifier);
    return object;
}

// bundleIdentifier is the one key that may be missing; the others are mandatory, including
// languageCode.
StyleProfile StyleProfile::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("style profile"));
    StyleProfile profile;
    profile.id = json::requireUuid(object, QStringLiteral("id"));
    profile.name = json::requireString(object, QStringLiteral("name"));
    profile.bundleIdentifier = json::optionalString(object, QStringLiteral("bundleIdentifier"));
    profile.toneHint = json::requireString(object, QStringLiteral("toneHint"));
    profile.capitalization = json::requireEnum(object, QStringLiteral("capitalization"), styleCapitalizationFromRaw);
    profile.languageCode = json::requireString(object, QStringLiteral("languageCode"));
    profile.isEnabled = json::requireBool(object, QStringLiteral("isEnabled"));
    profile.updatedAt = json::requireDate(object, QStringLiteral("updatedAt"));
    return profile;
}

bool SnippetTemplate::operator==(const SnippetTemplate &other) const
{
    // Each field listed in toJson is compared here too. Extend both, and fromJson, when adding
    // one.
    return id == other.id && sameText(title, other.title) && sameText(cuePhrase, other.cuePhrase)
        && sameText(content, other.content) && scope == other.scope && isEnabled == other.isEnabled
        && updatedAt == other.updatedAt;
}

QJsonObject SnippetTemplate::toJson() const
{
    // Here title is the snippet's own field, not one of the free title functions. No field is
    // optional, so the object can be returned in one expression.
    return QJsonObject{
        {QStringLiteral("id"), json::uuidValue(id)},
        {QStringLiteral("title"), title},
        {QStringLiteral("cuePhrase"), cuePhrase},
        {QStringLiteral("content"), content},
        {QStringLiteral("scope"), toRaw(scope)},
        {QStringLiteral("isEnabled"), isEnabled},
        {QStringLiteral("updatedAt"), json::dateValue(updatedAt)},
    };
}

SnippetTemplate SnippetTemplate::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("snippet"));
    SnippetTemplate snippet;
    snippet.id = json::requireUuid(object, QStringLiteral("id"));
    snippet.title = json::requireString(object, QStringLiteral("title"));
    snippet.cuePhrase = json::requireString(object, QStringLiteral("cuePhrase"));
    snippet.content = json::requireString(object, QStringLiteral("content"));
    // Read with the snippet lookup; dictionary terms use their own, although the raw texts are the
    // same today.
    snippet.scope = json::requireEnum(object, QStringLiteral("scope"), snippetScopeFromRaw);
    snippet.isEnabled = json::requireBool(object, QStringLiteral("isEnabled"));
    snippet.updatedAt = json::requireDate(object, QStringLiteral("updatedAt"));
    return snippet;
}

bool PersonalDictionaryTerm::operator==(const PersonalDictionaryTerm &other) const
{
    // isCaseSensitive is compared as a setting of the term; it does not affect how the spoken and
    // written forms are compared here.
    return id == other.id && sameText(spokenForm, other.spokenForm) && sameText(writtenForm, other.writtenForm)
        && isCaseSensitive == other.isCaseSensitive && scope == other.scope
        && sameText(bundleIdentifier, other.bundleIdentifier) && updatedAt == other.updatedAt;
}

QJsonObject PersonalDictionaryTerm::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), json::uuidValue(id)},  {QStringLiteral("spokenForm"), spokenForm},
        {QStringLiteral("writtenForm"), writtenForm}, {QStringLiteral("isCaseSensitive"), isCaseSensitive},
        {QStringLiteral("scope"), toRaw(scope)},      {QStringLiteral("updatedAt"), json::dateValue(updatedAt)},
    };
    // A term without an application has no key, and fromJson turns the missing key back into an
    // empty optional.
    json::putOptional(object, QStringLiteral("bundleIdentifier"), bundleIdentifier);
    return object;
}

PersonalDictionaryTerm PersonalDictionaryTerm::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("dictionary term"));
    PersonalDictionaryTerm term;
    term.id = json::requireUuid(object, QStringLiteral("id"));
    term.spokenForm = json::requireString(object, QStringLiteral("spokenForm"));
    term.writtenForm = json::requireString(object, QStringLiteral("writtenForm"));
    term.isCaseSensitive = json::requireBool(object, QStringLiteral("isCaseSensitive"));
    term.scope = json::requireEnum(object, QStringLiteral("scope"), dictionaryScopeFromRaw);
    term.bundleIdentifier = json::optionalString(object, QStringLiteral("bundleIdentifier"));
    term.updatedAt = json::requireDate(object, QStringLiteral("updatedAt"));
    return term;
}

// This and the functions below convert single enum values outside a record. The JSON is the bare
// raw text, the same form that the records embed, so both ways of storing a value stay
// interchangeable.
QJsonValue toJson(RefinementCommand command)
{
    return toRaw(command);
}

RefinementCommand refinementCommandFromJson(const QJsonValue &value)
{
    // Goes from the JSON value to its raw text and then through the lookup over all cases, so it
    // accepts the same texts as the readers of whole records.
    return json::enumFromValue(value, refinementCommandFromRaw, QStringLiteral("refinement command"));
}

QJsonValue toJson(StyleCapitalization capitalization)
{
    return toRaw(capitalization);
}

StyleCapitalization styleCapitalizationFromJson(const QJsonValue &value)
{
    return json::enumFromValue(value, styleCapitalizationFromRaw, QStringLiteral("style capitalization"));
}

QJsonValue toJson(SnippetScope scope)
{
    return toRaw(scope);
}

SnippetScope snippetScopeFromJson(const QJsonValue &value)
{
    // The FromRaw function passed in decides the result type: "team" becomes a SnippetScope here
    // and a DictionaryScope in the dictionary counterpart.
    return json::enumFromValue(value, snippetScopeFromRaw, QStringLiteral("snippet scope"));
}

QJsonValue toJson(DictionaryScope scope)
{
    return toRaw(scope);
}

DictionaryScope dictionaryScopeFromJson(const QJsonValue &value)
{
    return json::enumFromValue(value, dictionaryScopeFromRaw, QStringLiteral("dictionary scope"));
}

} // namespace quillane
