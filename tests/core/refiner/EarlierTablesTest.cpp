// The everyday tables of earlier rounds: dictations from many walks of life
// and languages, each with what the speaker meant. Every row is refined with
// the default configuration plus the row's own settings and context, through
// the whole pipeline, and must come out as meant: a rule that breaks an older
// sentence fails here. Add rows; never change one to make a rule pass.

#include "RefinerTestSupport.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstring>

using quillane::DictationContext;
using quillane::LocalTranscriptRefiner;
using quillane::PersonalDictionaryTerm;
using quillane::SnippetTemplate;
using quillane::StyleProfile;
using quillane::TranscriptRefinementConfig;

namespace {

// Turns an array of raw command names into commands, in the same order. A name that is not known
// fails the test and is left out, so the rest of the row still runs. A missing key or a value that
// is no array gives an empty list, since toArray() then returns an empty array.
std::vector<quillane::RefinementCommand> commandsOf(const QJsonValue &value)
{
    std::vector<quillane::RefinementCommand> commands;
    for (const QJsonValue &raw : value.toArray()) {
        const auto command = quillane::refinementCommandFromRaw(raw.toString());
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not
        // compile in a function that returns a vector.
        EXPECT_TRUE(command.has_value()) << raw.toString().toStdString();
        if (command) {
            commands.push_back(*command);
        }
    }
    return commands;
}

// Keeps an absent key apart from an empty text: no key gives nullopt, while "" gives an optional
// holding an empty string. A value that is present but no string, null included, also becomes an
// empty string.
std::optional<QString> optionalText(const QJsonObject &object, const char *key)
{
    return object.contains(QLatin1String(key)) ? std::optional<QString>(object.value(QLatin1String(key)).toString())
                                               : std::nullopt;
}

// The default configuration with the row's settings over it; an entry's
// fields not given keep their defaults.
TranscriptRefinementConfig configOf(const QJsonObject &row)
{
    TranscriptRefinementConfig config = TranscriptRefinementConfig::defaultConfig();
    // Asks contains() first because an empty list is a setting of its own: [] leaves no command
    // enabled, whereas a missing key keeps the default ones.
    if (row.contains(QLatin1String("enabledCommands"))) {
        config.enabledCommands = commandsOf(row.value(QLatin1String("enabledCommands")));
    }
    config.fillerRemovalAggressiveness =
        row.value(QLatin1String("fillerRemovalAggressiveness")).toDouble(config.fillerRemovalAggressiveness);
    for (const QJsonValue &value : row.value(QLatin1String("personalDictionary")).toArray()) {
        const QJsonObject entry = value.toObject();
        PersonalDictionaryTerm term;
        term.spokenForm = entry.value(QLatin1String("spokenForm")).toString();
        term.writtenForm = entry.value(QLatin1String("writtenForm")).toString();
        term.isCaseSensitive = entry.value(QLatin1String("isCaseSensitive")).toBool(false);
        term.bundleIdentifier = optionalText(entry, "bundleIdentifier");
        // Added after whatever the default configuration holds, not in place of it; the snippets
        // and profiles below work the same way.
        config.personalDictionary.push_back(term);
    }
    for (const QJsonValue &value : row.value(QLatin1String("snippetTemplates")).toArray()) {
        const QJsonObject entry = value.toObject();
        SnippetTemplate snippet;
        snippet.title = entry.value(QLatin1String("title")).toString(QStringLiteral("Snippet"));
        snippet.cuePhrase = entry.value(QLatin1String("cuePhrase")).toString();
        snippet.content = entry.value(QLatin1String("content")).toString();
        snippet.isEnabled = entry.value(QLatin1String("isEnabled")).toBool(true);
        config.snippetTemplates.push_back(snippet);
    }
    for (const QJsonValue &value : row.value(QLatin1String("styleProfiles")).toArray()) {
        const QJsonObject entry = value.toObject();
        StyleProfile profile;
        profile.name = entry.value(QLatin1String("name")).toString(QStringLiteral("Profile"));
        profile.bundleIdentifier = optionalText(entry, "bundleIdentifier");
        const auto capitalization = quillane::styleCapitalizationFromRaw(
            entry.value(QLatin1String("capitalization")).toString(QStringLiteral("preserve")));
        // A misspelt name fails the test here, and value_or() below still lets the profile be
        // built, so the remaining rows are checked too.
        EXPECT_TRUE(capitalization.has_value());
        profile.capitalization = capitalization.value_or(quillane::StyleCapitalization::preserve);
        profile.isEnabled = entry.value(QLatin1String("isEnabled")).toBool(true);
        config.styleProfiles.push_back(profile);
    }
    return config;
}

// The locale from contextFor() stays unless the row gives one, but requestedCommands is
// overwritten either way, so a row without that key requests none.
DictationContext contextOf(const QJsonObject &row)
{
    DictationContext context = quillane::test::contextFor(optionalText(row, "targetBundleIdentifier"));
    context.locale = row.value(QLatin1String("locale")).toString(context.locale);
    context.requestedCommands = commandsOf(row.value(QLatin1String("requestedCommands")));
    return context;
}

// Takes a copy because replace() works in place. Line breaks are written as a backslash and an
// "n", which keeps each text of a failure message on one line.
QString escaped(QString text)
{
    return text.replace(QStringLiteral("\n"), QStringLiteral("\\n"));
}

// The parameter is a file name, so each table runs and fails as a test of its own.
class EarlierEverydayTables : public testing::TestWithParam<const char *> {};

TEST_P(EarlierEverydayTables, ComeOutAsMeant)
{
    QFile file(quillane::test::fixturePath(QStringLiteral("../core/refiner/%1").arg(QLatin1String(GetParam()))));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(file.readAll()).array();
    // Text that is not valid JSON parses to an empty array, and the loop would then pass without
    // checking a row. The lower bound turns that, or a table cut short, into a failure.
    ASSERT_GT(rows.size(), 600);
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        const QString input = row.value(QLatin1String("input")).toString();
        const QString expected = row.value(QLatin1String("expected")).toString();
        // A row without "config" or "context" gets an empty object from toObject() and so runs on
        // the defaults alone.
        const QString actual =
            LocalTranscriptRefiner::refineWith(configOf(row.value(QLatin1String("config")).toObject()), input,
                                               contextOf(row.value(QLatin1String("context")).toObject()))
                .refinedText;
        if (actual != expected) {
            // Does not end the loop, so one run reports all the rows of the table that differ.
            ADD_FAILURE() << row.value(QLatin1String("name")).toString().toStdString()
                          << "\n  said:     " << escaped(input).toStdString()
                          << "\n  expected: " << escaped(expected).toStdString()
                          << "\n  got:      " << escaped(actual).toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, EarlierEverydayTables,
                         testing::Values("everyday-earlier.json", "everyday-earlier-2.json", "everyday-earlier-3.json"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // "everyday-earlier-2.json" -> "Earlier2".
                             std::string name = "Earlier";
                             // Steps over the common prefix and copies up to the first dot.
                             // "everyday-earlier-3.json" leaves "-3" and gives "Earlier3";
                             // "everyday-earlier.json" leaves nothing and gives "Earlier". The
                             // hyphen is dropped because gtest accepts only letters, digits and
                             // underscores in these names, which must also be unique. A new file
                             // needs the same prefix and a dot after it, or the loop runs past the
                             // end of its name.
                             for (const char *c = info.param + std::strlen("everyday-earlier"); *c != '.'; ++c) {
                                 if (*c != '-') {
                                     name += *c;
                                 }
                             }
                             return name;
                         });

} // namespace
