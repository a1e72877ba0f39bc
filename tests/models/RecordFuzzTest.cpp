// Feeds random, mutated and truncated JSON to every record reader: each must
// either decode or fail with JsonError, and whatever decodes must survive a
// write-and-read round trip unchanged.

#include "models/AccountModels.h"
#include "models/ApplicationRecords.h"
#include "models/Languages.h"
#include "models/OrganizationModels.h"
#include "models/RefinementModels.h"
#include "models/RuntimeModels.h"
#include "models/Shortcuts.h"
#include "models/SystemRecords.h"

#include <gtest/gtest.h>

#include "support/QtPrinters.h"

#include <functional>
#include <limits>
#include <random>

using namespace quillane;

namespace {

// Hides the record or enum type behind a function over QJsonValue, so one loop can drive readers
// of unrelated types.
struct Reader {
    // Labels failures, as the type itself is no longer known once the reader is stored.
    const char *name;
    // Decodes; on success re-encodes and decodes again, expecting an equal value.
    std::function<void(const QJsonValue &)> readAndRoundTrip;
    // A valid encoded value. It is the starting point for mutation and truncation, and its keys
    // steer the generator towards names the reader looks for.
    QJsonValue sample;
};

// T needs a static fromJson, a toJson and operator==. A JsonError from decoding is not caught here
// but passes to the caller, which decides whether a refusal is acceptable.
template <typename T>
std::function<void(const QJsonValue &)> recordReader()
{
    return [](const QJsonValue &value) {
        const T first = T::fromJson(value);
        // Through the written text, so number formatting takes part in the round trip.
        const T second = T::fromJson(json::parse(json::compact(first.toJson())));
        // Comparing inside EXPECT_TRUE asks only for operator==, so T needs no printer for failure
        // messages.
        EXPECT_TRUE(first == second);
    };
}

// E is deduced from the function pointer, so the table below can pass a reader such as
// teamRoleFromJson without naming the enum. The matching toJson is picked by overload on E.
template <typename E>
std::function<void(const QJsonValue &)> enumReader(E (*fromJson)(const QJsonValue &))
{
    return [fromJson](const QJsonValue &value) {
        const E first = fromJson(value);
        // The encoded value goes straight back to the reader without passing through text, unlike
        // in recordReader.
        EXPECT_EQ(fromJson(toJson(first)), first);
    };
}

const QUuid kID = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));

// Builds a new table on each call. Record samples come from toJson, so they follow the current
// field names by themselves; enum samples are bare values, mostly strings, with the number 2 for
// OnboardingStep. A new record type joins the sample, random and truncation tests by getting an
// entry here.
std::vector<Reader> readers()
{
    return {
        {"StyleProfile", recordReader<StyleProfile>(),
         StyleProfile{kID, "n", QStringLiteral("b"), "t", StyleCapitalization::uppercase, "en", true, 1}.toJson()},
        {"SnippetTemplate", recordReader<SnippetTemplate>(),
         SnippetTemplate{kID, "t", "c", "x", SnippetScope::team, true, 2}.toJson()},
        {"PersonalDictionaryTerm", recordReader<PersonalDictionaryTerm>(),
         PersonalDictionaryTerm{kID, "s", "w", true, DictionaryScope::team, QStringLiteral("b"), 3}.toJson()},
        {"RefinementCommands",
         [](const QJsonValue &v) {
             // The command list is read and written by free functions over an array, so it has no
             // T::fromJson for recordReader to call and needs its own lambda.
             const auto first = refinementCommandsFromJson(v);
             EXPECT_EQ(refinementCommandsFromJson(refinementCommandsToJson(first)), first);
         },
         refinementCommandsToJson(refinementCommandSettingsOrder())},
        {"RefinementCommand", enumReader(refinementCommandFromJson), QStringLiteral("developerSyntax")},
        {"StyleCapitalization", enumReader(styleCapitalizationFromJson), QStringLiteral("sentence")},
        {"SnippetScope", enumReader(snippetScopeFromJson), QStringLiteral("team")},
        {"DictionaryScope", enumReader(dictionaryScopeFromJson), QStringLiteral("personal")},
        {"IDEContextSignal", recordReader<IDEContextSignal>(),
         IDEContextSignal{
             IDEProvider::xcode, QStringLiteral("/w"), QStringLiteral("/f"), QStringLiteral("swift"), {"a"}}
             .toJson()},
        {"DictationTriggerSource", enumReader(dictationTriggerSourceFromJson), QStringLiteral("hotbarSlot")},
        {"IDEProvider", enumReader(ideProviderFromJson), QStringLiteral("cursor")},
        {"HotkeyShortcut", recordReader<HotkeyShortcut>(), HotkeyShortcut::commandShiftSpace.toJson()},
        {"HotbarSlotAssignment", recordReader<HotbarSlotAssignment>(),
         HotbarSlotAssignment{4, QStringLiteral("b"), QStringLiteral("n"), HotkeyShortcut{1, 2}}.toJson()},
        {"ShortcutKeyOption", enumReader(shortcutKeyOptionFromJson), QStringLiteral("tab")},
        {"SpeechEngineKind", enumReader(speechEngineKindFromJson), QStringLiteral("gemma")},
        {"OnboardingModelPreset", enumReader(onboardingModelPresetFromJson), QStringLiteral("largeV3")},
        {"AppTheme", enumReader(appThemeFromJson), QStringLiteral("dark")},
        {"WhisperDecodingProfile", enumReader(whisperDecodingProfileFromJson), QStringLiteral("accurate")},
        {"TeamRole", enumReader(teamRoleFromJson), QStringLiteral("viewer")},
        {"MembershipStatus", enumReader(membershipStatusFromJson), QStringLiteral("suspended")},
        {"OrganizationProfile", recordReader<OrganizationProfile>(),
         OrganizationProfile{"o", "n", QStringLiteral("d"), 5}.toJson()},
        {"OrganizationMembership", recordReader<OrganizationMembership>(),
         OrganizationMembership{"o", "u", TeamRole::admin, MembershipStatus::invited, 6.5}.toJson()},
        {"OrganizationPolicy", recordReader<OrganizationPolicy>(), OrganizationPolicy::defaultValue().toJson()},
        {"DesktopAccountSession", recordReader<DesktopAccountSession>(),
         DesktopAccountSession{"u", "e", QStringLiteral("d"), "a", "r", 7, QStringLiteral("f")}.toJson()},
        {"CloudSyncPersistedSession", recordReader<CloudSyncPersistedSession>(),
         CloudSyncPersistedSession{"u", "e", "r", true, 8}.toJson()},
        {"MicrophoneAuthorizationState", enumReader(microphoneAuthorizationStateFromJson), QStringLiteral("denied")},
        {"ComplianceCheckStatus", enumReader(complianceCheckStatusFromJson), QStringLiteral("warning")},
        {"ComplianceCheckResult", recordReader<ComplianceCheckResult>(),
         ComplianceCheckResult{"i", "t", ComplianceCheckStatus::warning, "d"}.toJson()},
        {"ComplianceReport", recordReader<ComplianceReport>(),
         ComplianceReport{9, {ComplianceCheckResult{"i", "t", ComplianceCheckStatus::pass, "d"}}}.toJson()},
        {"OnboardingProfile", recordReader<OnboardingProfile>(),
         OnboardingProfile{OnboardingRoleCategory::student,
                           {OnboardingTypingContext::coding},
                           OnboardingWorkEnvironment::privateSpace,
                           OnboardingLanguageMode::englishOnly,
                           true}
             .toJson()},
        {"OnboardingStep", enumReader(onboardingStepFromJson), QJsonValue(2)},
        {"OnboardingRoleCategory", enumReader(onboardingRoleCategoryFromJson), QStringLiteral("founder")},
        {"OnboardingTypingContext", enumReader(onboardingTypingContextFromJson), QStringLiteral("notes")},
        {"OnboardingWorkEnvironment", enumReader(onboardingWorkEnvironmentFromJson), QStringLiteral("mixed")},
        {"OnboardingLanguageMode", enumReader(onboardingLanguageModeFromJson), QStringLiteral("multilingual")},
    };
}

// Produces pseudo-random JSON from a seed. Every draw advances the same engine, so an added,
// removed or reordered draw changes all that follow it. The same seed repeats a run of the same
// build, but the standard leaves the distributions' algorithms open, so another standard library
// may give other values.
class Generator {
public:
    explicit Generator(std::uint32_t seed)
        : m_random(seed)
    {
    }

    // Uniform in 0 to n - 1. n must be at least 1, because 0 would ask the distribution for the
    // empty range 0 to -1; callers check that a list has entries before passing its size.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    QString text()
    {
        // Holds strings that readers accept next to near misses: "personal" and "Personal", an
        // identifier in both cases, with braces, and with letters that are not hexadecimal. The
        // last entry is a lone surrogate, which is not valid UTF-16 text.
        static const QStringList known{
            "",
            "id",
            "name",
            "en",
            "auto",
            "personal",
            "Personal",
            "team",
            "owner",
            "pass",
            "warning",
            "cursor",
            "space",
            "return",
            "base",
            "largeV3",
            "gemmaE2B",
            "developer",
            "coding",
            "mixed",
            "autoDetect",
            "6F9619FF-8B86-D011-B42D-00C04FC964FF",
            "6f9619ff-8b86-d011-b42d-00c04fc964ff",
            "00000000-0000-0000-0000-000000000000",
            "{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
            "zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz",
            QString::fromUtf8("e\u0301"),
            QString::fromUtf8("\U0001F1E9\U0001F1EA"),
            QString(QChar(0xD800)),
        };
        // Two draws in three come from the list, as purely random text would hardly ever match a
        // key or an enum value.
        if (below(3) > 0) {
            return known.at(below(known.size()));
        }
        QString random;
        // Gives 0 to 11 characters, so the random branch can also return an empty string.
        const int length = below(12);
        for (int i = 0; i < length; ++i) {
            // The + 1 shifts the range to 1 through 0x3000, which leaves out the null character
            // and stays below the surrogates at 0xD800.
            random.append(QChar(static_cast<char16_t>(below(0x3000) + 1)));
        }
        return random;
    }

    QString key(const QStringList &sampleKeys)
    {
        // Three keys in four come from the sample, so random objects often get past the first
        // field lookup. The emptiness check comes first because below(0) is not allowed; without
        // sample keys each name comes from text().
        if (!sampleKeys.isEmpty() && below(4) > 0) {
            return sampleKeys.at(below(sampleKeys.size()));
        }
        return text();
    }

    double number()
    {
        // The entries are all finite, since JSON has no notation for infinity or NaN.
        static const double special[] = {0,
                                         -0.0,
                                         1,
                                         -1,
                                         0.5,
                                         3,
                                         7,
                                         9,
                                         36,
                                         49,
                                         1e15,
                                         9007199254740993.0,
                                         4294967296.0,
                                         -978307200,
                                         1e308,
                                         -1e308,
                                         std::numeric_limits<double>::min(),
                                         2147483648.0};
        // Half the numbers come from the table and half lie between -1e6 and 1e6, where nearly all
        // have a fraction that must survive being written as text.
        if (below(2) == 0) {
            return special[below(static_cast<int>(std::size(special)))];
        }
        return std::uniform_real_distribution<double>(-1e6, 1e6)(m_random);
    }

    // Depth bounds the recursion: from depth 3 on, below(5) can pick only cases 0 to 4, which are
    // scalars. Arrays and objects therefore occur at depths 0, 1 and 2 at most. Two of the cases
    // yield text, so strings come up twice as often as any other kind.
    QJsonValue value(const QStringList &sampleKeys, int depth = 0)
    {
        switch (below(depth >= 3 ? 5 : 7)) {
        case 0:
            return QJsonValue(QJsonValue::Null);
        case 1:
            return QJsonValue(below(2) == 0);
        case 2:
            return QJsonValue(number());
        case 3:
        case 4:
            return QJsonValue(text());
        case 5: {
            QJsonArray array;
            const int size = below(4);
            for (int i = 0; i < size; ++i) {
                array.append(value(sampleKeys, depth + 1));
            }
            return array;
        }
        default: {
            QJsonObject object;
            // Draws 0 to 7 pairs. The object may end up smaller, because inserting a key again
            // replaces its value.
            const int size = below(8);
            for (int i = 0; i < size; ++i) {
                object.insert(key(sampleKeys), value(sampleKeys, depth + 1));
            }
            return object;
        }
        }
    }

    // The sample with one to three keys removed, nulled or replaced.
    QJsonValue mutate(const QJsonValue &sample)
    {
        // A bare enum value or an array has no keys to edit, so it is replaced whole, by any JSON
        // value or by text. Text gets the extra weight because enum readers mostly expect strings.
        if (!sample.isObject()) {
            return below(2) == 0 ? value({}) : QJsonValue(text());
        }
        QJsonObject object = sample.toObject();
        // The key list is taken once and not refreshed after an edit. A later round may pick a key
        // that is already gone: removing it again does nothing, while inserting brings it back.
        const QStringList keys = object.keys();
        // One to three rounds. Several may hit the same key, so fewer fields than rounds can
        // differ from the sample.
        const int edits = 1 + below(3);
        for (int i = 0; i < edits && !keys.isEmpty(); ++i) {
            const QString &target = keys.at(below(keys.size()));
            switch (below(4)) {
            case 0:
                object.remove(target);
                break;
            case 1:
                object.insert(target, QJsonValue::Null);
                break;
            case 2:
                // Starting at depth 1 counts the record itself as the outermost level, so the
                // inserted value nests one level less than a free-standing one.
                object.insert(target, value(keys, 1));
                break;
            default:
                // Adds a key instead of touching the target. The name is usually unknown to the
                // reader, though text() can also return a real one such as "id".
                object.insert(text(), value(keys, 1));
                break;
            }
        }
        return object;
    }

private:
    std::mt19937 m_random;
};

// A decoded value and a JsonError both pass; another standard exception is recorded as a failure
// with the reader's name and the input. Catching it here lets the loop go on with the remaining
// inputs, where an escaping exception would end the test.
void expectCleanOutcome(const Reader &reader, const QJsonValue &value)
{
    // The JsonError handler has to stand before the std::exception one: handlers are tried in
    // order, and the general one would take any error derived from it.
    try {
        reader.readAndRoundTrip(value);
    } catch (const JsonError &) {
        // A clean refusal.
    } catch (const std::exception &error) {
        // The array around the value gives the writer a container at the root even when the input
        // is a bare string or number.
        ADD_FAILURE() << reader.name << " threw a non-JSON error: " << error.what() << " for "
                      << json::compact(QJsonArray{value}).toStdString();
    }
}

} // namespace

// Establishes that every sample is readable, which the mutations rely on: a refused sample would
// leave them exercising little beyond the refusal path.
TEST(RecordFuzzTest, SamplesRoundTrip)
{
    for (const Reader &reader : readers()) {
        // Calls the reader directly, because expectCleanOutcome would count a JsonError as a pass.
        EXPECT_NO_THROW(reader.readAndRoundTrip(reader.sample)) << reader.name;
    }
}

TEST(RecordFuzzTest, RandomAndMutatedJsonFailsCleanly)
{
    // One generator serves all readers in turn, so adding or moving an entry in readers() changes
    // the inputs of those after it.
    Generator generator(20261214);
    for (const Reader &reader : readers()) {
        // Samples that are not objects pass an empty list, which makes the generator draw its keys
        // from text().
        const QStringList sampleKeys = reader.sample.isObject() ? reader.sample.toObject().keys() : QStringList();
        // Each round tries one free value and one mutated sample, so every reader sees 800 inputs.
        for (int i = 0; i < 400; ++i) {
            expectCleanOutcome(reader, generator.value(sampleKeys));
            expectCleanOutcome(reader, generator.mutate(reader.sample));
        }
    }
}

TEST(RecordFuzzTest, TruncatedDocumentsFailCleanly)
{
    for (const Reader &reader : readers()) {
        // Wrapping lets bare values be written as well, and stripping the first and last byte
        // takes the brackets off again: "dark" is written as ["dark"] and ends up as the six bytes
        // of the quoted word.
        const QByteArray text = json::compact(QJsonArray{reader.sample}).mid(1).chopped(1);
        // Runs from the empty text up to one byte short of the whole; the full text is left out
        // because it is not truncated.
        for (qsizetype length = 0; length < text.size(); ++length) {
            QJsonValue parsed;
            try {
                parsed = json::parse(text.left(length));
            } catch (const JsonError &) {
                // Most prefixes stop inside a string or an object and are refused by the parser,
                // so no reader sees them. Any exception other than JsonError escapes the loop and
                // fails the test.
                continue;
            }
            // A prefix that happens to parse (a number cut short) is still only read or refused.
            expectCleanOutcome(reader, parsed);
        }
    }
}

TEST(RecordFuzzTest, RandomBytesNeverParseIntoACrash)
{
    Generator generator(7);
    for (int i = 0; i < 2000; ++i) {
        QByteArray bytes;
        // Texts of 0 to 23 bytes, short enough that some of them parse.
        const int length = generator.below(24);
        for (int j = 0; j < length; ++j) {
            // The characters are those of JSON syntax, so numbers, brackets, true and null can
            // form by chance. The final byte 0xFF can never occur in valid UTF-8.
            static const char alphabet[] = "{}[]\":,0123456789.eE-+tfnrul \\x\xff";
            // sizeof also counts the terminating null, so the - 1 keeps it from being drawn.
            bytes.append(alphabet[generator.below(static_cast<int>(sizeof(alphabet)) - 1)]);
        }
        try {
            const QJsonValue value = json::parse(bytes);
            // Reached only when the bytes parsed. Refusals by a reader are absorbed in
            // expectCleanOutcome, so the handler below is there for the parser's own refusals.
            for (const Reader &reader : readers()) {
                expectCleanOutcome(reader, value);
            }
        } catch (const JsonError &) {
        }
    }
}

TEST(RecordFuzzTest, DatesSurviveTheWrittenText)
{
    // 0.1 + 0.2 is 0.30000000000000004 as a double and needs 17 significant digits; a writer that
    // used 15 would bring back 0.3. The current time makes one of the inputs differ from run to
    // run.
    for (const Date date : {currentDate(), 787654321.123456789, -978307200.0, 1e-9, 0.1 + 0.2}) {
        const OrganizationMembership membership{"o", "u", TeamRole::owner, MembershipStatus::active, date};
        const auto back = OrganizationMembership::fromJson(json::parse(json::compact(membership.toJson())));
        // The comparison is exact, with no tolerance, and it also fails if joinedAt was lost on
        // the way.
        EXPECT_EQ(back.joinedAt, date);
    }
}
