/*
 * Fixes the names, order and JSON form of the refinement commands, style profiles, snippets and
 * dictionary terms. The record tests build a value, compare its compact JSON byte for byte, then
 * read it back and expect an equal record. Later tests take the reading side alone: damaged terms
 * must raise JsonError, while unknown keys, another key order and a lower-case identifier must be
 * accepted. The only thing the tests share is a constant identifier.
 */
#include "models/RefinementModels.h"

#include <gtest/gtest.h>

#include "support/QtPrinters.h"

#include <algorithm>

using namespace quillane;

namespace {
// Constant rather than generated, so the expected JSON texts below can spell it out, in upper case
// and without braces.
const QUuid kID = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
}

TEST(RefinementModelsTest, CommandRawValuesAndTitles)
{
    // Listed in the order of refinementCommandAllCases, as the loop pairs the two by index.
    const std::vector<std::pair<QString, QString>> expected{
        {"backtrackCorrection", "Backtrack Corrections"},     {"fillerRemoval", "Filler Word Removal"},
        {"spokenPunctuation", "Spoken Punctuation"},          {"numberedListFormatting", "Numbered List Formatting"},
        {"dictionaryReplacement", "Dictionary Replacements"}, {"snippetExpansion", "Snippet Expansion"},
        {"styleAdjustment", "Style Profile Adjustment"},      {"developerSyntax", "Developer Syntax Mode"},
    };
    const auto &all = refinementCommandAllCases();
    // An ASSERT because the loop indexes expected by the size of all; with unequal sizes it could
    // read past the end.
    ASSERT_EQ(all.size(), expected.size());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(toRaw(all[i]), expected[i].first);
        EXPECT_EQ(title(all[i]), expected[i].second);
        EXPECT_EQ(refinementCommandFromRaw(expected[i].first), all[i]);
    }
    EXPECT_EQ(refinementCommandFromRaw(QStringLiteral("fillerRemoval")), RefinementCommand::fillerRemoval);
    // Raw values match exactly: another first letter, snake case and a null string all yield
    // nothing instead of a closest match.
    EXPECT_FALSE(refinementCommandFromRaw(QStringLiteral("FillerRemoval")));
    EXPECT_FALSE(refinementCommandFromRaw(QStringLiteral("filler_removal")));
    EXPECT_FALSE(refinementCommandFromRaw(QString()));
}

TEST(RefinementModelsTest, CommandLists)
{
    // The local pipeline holds seven of the eight commands and leaves out developerSyntax. Its
    // order is its own: dictionaryReplacement runs second here but stands fifth in the list of all
    // cases.
    const auto &pipeline = refinementCommandDefaultLocalPipeline();
    EXPECT_EQ(pipeline.size(), 7u);
    EXPECT_EQ(std::count(pipeline.begin(), pipeline.end(), RefinementCommand::developerSyntax), 0);
    EXPECT_EQ(pipeline.front(), RefinementCommand::backtrackCorrection);
    EXPECT_EQ(pipeline[1], RefinementCommand::dictionaryReplacement);
    const auto &order = refinementCommandSettingsOrder();
    // Must stop the test on failure, because std::equal below reads as many elements from order as
    // pipeline has and does not check where order ends.
    ASSERT_EQ(order.size(), 8u);
    EXPECT_EQ(order.back(), RefinementCommand::developerSyntax);
    // The settings order is therefore the pipeline followed by developerSyntax, and a change to
    // one list has to be carried into the other.
    EXPECT_TRUE(std::equal(pipeline.begin(), pipeline.end(), order.begin()));

    EXPECT_EQ(
        json::compact(refinementCommandsToJson({RefinementCommand::fillerRemoval, RefinementCommand::developerSyntax})),
        QByteArray(R"(["fillerRemoval","developerSyntax"])"));
    EXPECT_EQ(refinementCommandsFromJson(refinementCommandsToJson(pipeline)), pipeline);
    // One unknown name rejects the whole list; it is not skipped while fillerRemoval is kept.
    EXPECT_THROW(refinementCommandsFromJson(json::parse(R"(["fillerRemoval","Nope"])")), JsonError);
    EXPECT_THROW(refinementCommandsFromJson(json::parse(R"({})")), JsonError);
}

TEST(RefinementModelsTest, SmallEnumerations)
{
    QStringList raws, titles;
    // Gathers both columns in case order, so the two list comparisons below also catch a moved or
    // added case.
    for (const auto c : styleCapitalizationAllCases()) {
        raws << toRaw(c);
        titles << title(c);
        EXPECT_EQ(styleCapitalizationFromRaw(toRaw(c)), c);
    }
    EXPECT_EQ(raws, (QStringList{"preserve", "sentence", "lowercase", "uppercase"}));
    EXPECT_EQ(titles, (QStringList{"Preserve", "Sentence Case", "Lowercase", "Uppercase"}));
    EXPECT_EQ(title(DictionaryScope::personal), QStringLiteral("Personal"));
    EXPECT_EQ(title(DictionaryScope::team), QStringLiteral("Team"));
    EXPECT_EQ(snippetScopeFromRaw(QStringLiteral("team")), SnippetScope::team);
    EXPECT_FALSE(dictionaryScopeFromRaw(QStringLiteral("Team")));
}

TEST(RefinementModelsTest, StyleProfileJson)
{
    // Covers two kinds of emptiness: the unset bundle identifier is left out of the JSON, whereas
    // the null toneHint is written as an empty string. Qt treats null and empty strings as equal,
    // so the profile still matches after reading.
    StyleProfile profile{kID,
                         QStringLiteral("Mail"),
                         std::nullopt,
                         QString(),
                         StyleCapitalization::sentence,
                         QStringLiteral("en"),
                         true,
                         123.5};
    EXPECT_EQ(json::compact(profile.toJson()),
              QByteArray(R"({"capitalization":"sentence","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                         R"("isEnabled":true,"languageCode":"en","name":"Mail","toneHint":"","updatedAt":123.5})"));
    EXPECT_EQ(StyleProfile::fromJson(profile.toJson()), profile);

    // The same record with the optional set, so the key has to appear and survive the round trip.
    profile.bundleIdentifier = QStringLiteral("org.gnome.Evolution");
    EXPECT_TRUE(profile.toJson().contains(QStringLiteral("bundleIdentifier")));
    EXPECT_EQ(StyleProfile::fromJson(profile.toJson()), profile);
}

TEST(RefinementModelsTest, SnippetJson)
{
    // The content holds a real line break, while the raw literal below holds a backslash and an n,
    // which is how JSON escapes it.
    const SnippetTemplate snippet{kID,
                                  QStringLiteral("Sig"),
                                  QStringLiteral("my signature"),
                                  QStringLiteral("Best,\nAda"),
                                  SnippetScope::team,
                                  false,
                                  0};
    EXPECT_EQ(json::compact(snippet.toJson()),
              QByteArray(R"({"content":"Best,\nAda","cuePhrase":"my signature",)"
                         R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","isEnabled":false,"scope":"team",)"
                         R"("title":"Sig","updatedAt":0})"));
    const SnippetTemplate back = SnippetTemplate::fromJson(snippet.toJson());
    EXPECT_EQ(back, snippet);
    // Dates are seconds from the start of 2001 in UTC, so the stored 0 is that very midnight.
    EXPECT_EQ(dateTimeFromDate(back.updatedAt), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
}

TEST(RefinementModelsTest, DictionaryTermJson)
{
    const PersonalDictionaryTerm term{kID,  QStringLiteral("quill lane"), QStringLiteral("Quillane"),
                                      true, DictionaryScope::personal,    QStringLiteral("org.kde.kate"),
                                      7.25};
    EXPECT_EQ(json::compact(term.toJson()),
              QByteArray(R"({"bundleIdentifier":"org.kde.kate","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                         R"("isCaseSensitive":true,"scope":"personal","spokenForm":"quill lane",)"
                         R"("updatedAt":7.25,"writtenForm":"Quillane"})"));
    EXPECT_EQ(PersonalDictionaryTerm::fromJson(term.toJson()), term);

    // Lower-case identifiers read; a null bundle identifier reads as absent.
    QJsonObject object = term.toJson();
    object[QStringLiteral("id")] = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    object[QStringLiteral("bundleIdentifier")] = QJsonValue::Null;
    // Only the bundle identifier is cleared. The id stays as it was, because QUuid compares the
    // value and not the case of the text it was read from.
    PersonalDictionaryTerm expected = term;
    expected.bundleIdentifier.reset();
    EXPECT_EQ(PersonalDictionaryTerm::fromJson(object), expected);

    PersonalDictionaryTerm later = term;
    // A millisecond is enough to make two terms unequal, so equality allows no tolerance on dates.
    later.updatedAt += 0.001;
    EXPECT_NE(later, term);
}

TEST(RefinementModelsTest, UnreadableRecordsFail)
{
    // The starting record is valid, so a refusal below can be put down to the single edit made to
    // it.
    const PersonalDictionaryTerm term{
        kID, QStringLiteral("a"), QStringLiteral("b"), false, DictionaryScope::team, std::nullopt, 1};
    // Pairs a label for the failure message with an edit that spoils one field of a good record.
    struct Case {
        const char *what;
        std::function<void(QJsonObject &)> edit;
    };
    // The braced id matters because QUuid::fromString itself accepts braces, so the reader has to
    // refuse them by a check of its own. The bundle case shows that an optional field may be null
    // or absent but not a number.
    const Case cases[] = {
        {"missing isCaseSensitive", [](QJsonObject &o) { o.remove(QStringLiteral("isCaseSensitive")); }},
        {"capitalised scope", [](QJsonObject &o) { o[QStringLiteral("scope")] = QStringLiteral("Personal"); }},
        {"null spokenForm", [](QJsonObject &o) { o[QStringLiteral("spokenForm")] = QJsonValue::Null; }},
        {"numeric id", [](QJsonObject &o) { o[QStringLiteral("id")] = 5; }},
        {"braced id",
         [](QJsonObject &o) { o[QStringLiteral("id")] = QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"); }},
        {"date as text", [](QJsonObject &o) { o[QStringLiteral("updatedAt")] = QStringLiteral("2001-01-01"); }},
        {"bool as number", [](QJsonObject &o) { o[QStringLiteral("isCaseSensitive")] = 1; }},
        {"bundle as number", [](QJsonObject &o) { o[QStringLiteral("bundleIdentifier")] = 1; }},
    };
    for (const Case &c : cases) {
        // Each case edits its own copy, so the faults do not add up.
        QJsonObject object = term.toJson();
        c.edit(object);
        EXPECT_THROW(PersonalDictionaryTerm::fromJson(object), JsonError) << c.what;
    }
    // The counterpart to the cases above: an extra key is ignored, so records written with
    // additional fields stay readable.
    QJsonObject extra = term.toJson();
    extra[QStringLiteral("futureField")] = true;
    EXPECT_EQ(PersonalDictionaryTerm::fromJson(extra), term);
}

TEST(RefinementModelsTest, ReadsWhatOtherInstallationsWrite)
{
    // Pretty-printed, keys in another order, escaped slashes, a lower-case
    // identifier and a key this version does not know.
    const QByteArray written = R"({
      "updatedAt" : 787654321.25,
      "isEnabled" : false,
      "languageCode" : "de",
      "capitalization" : "lowercase",
      "toneHint" : "terse \/ formal",
      "bundleIdentifier" : "org.gnome.Evolution",
      "name" : "Mail",
      "id" : "6f9619ff-8b86-d011-b42d-00c04fc964ff",
      "addedInAFutureVersion" : [1, 2]
    })";
    // The escaped slash in the input must arrive as a plain one in the tone hint. The date ends in
    // .25, which a double holds exactly, so it can be compared without rounding.
    const StyleProfile expected{kID,
                                QStringLiteral("Mail"),
                                QStringLiteral("org.gnome.Evolution"),
                                QStringLiteral("terse / formal"),
                                StyleCapitalization::lowercase,
                                QStringLiteral("de"),
                                false,
                                787654321.25};
    EXPECT_EQ(StyleProfile::fromJson(json::parse(written)), expected);
}
