// Style profiles and developer syntax.

#include "RefinerTestSupport.h"

#include <gtest/gtest.h>

using quillane::LocalTranscriptRefiner;
using quillane::StyleCapitalization;
using quillane::StyleProfile;
using quillane::test::contextFor;
using Style = quillane::LocalTranscriptRefiner::DeveloperCaseStyle;
using quillane::test::TextCase;

namespace {

// The fixed name plays no part in these tests, so a row can tell which profile was used only by
// the capitalization of its output. An absent bundle makes a profile that applies to any target,
// and to none. The last argument is left out except by rows that need a disabled profile.
StyleProfile profile(std::optional<QString> bundle, StyleCapitalization capitalization, bool enabled = true)
{
    StyleProfile p;
    p.name = "p";
    p.bundleIdentifier = std::move(bundle);
    p.capitalization = capitalization;
    p.isEnabled = enabled;
    return p;
}

TEST(StyleProfiles, ChoosesTheProfileForTheTarget)
{
    // The two profiles push letters in opposite directions and "Mixed Text" is changed by both.
    // Upper case therefore proves the application's profile ran, lower case the general one, and
    // unchanged text that neither did.
    const std::vector<StyleProfile> appThenAny = {profile("org.kde.kate", StyleCapitalization::uppercase),
                                                  profile(std::nullopt, StyleCapitalization::lowercase)};
    const struct {
        const char *name;
        std::vector<StyleProfile> profiles;
        // An absent value and an empty string are different cases: contextFor builds no target for
        // the first, but a target with an empty identifier for the second.
        std::optional<QString> target;
        QString text;
        // The result may be longer than the text: "straße" has six letters and "STRASSE" seven, so
        // upper-casing cannot be done letter by letter in place.
        QString expected;
    } cases[] = {
        {"the application's profile", appThenAny, "org.kde.kate", "Mixed Text", "MIXED TEXT"},
        {"another application", appThenAny, "org.gnome.gedit", "Mixed Text", "mixed text"},
        {"no target", appThenAny, std::nullopt, "Mixed Text", "mixed text"},
        {"identifier differs in letter case", appThenAny, "ORG.KDE.KATE", "Mixed Text", "mixed text"},
        {"disabled application profile",
         {profile("org.kde.kate", StyleCapitalization::uppercase, false),
          profile(std::nullopt, StyleCapitalization::lowercase)},
         "org.kde.kate",
         "Mixed Text",
         "mixed text"},
        {"only profiles for other applications",
         {profile("org.kde.kate", StyleCapitalization::uppercase)},
         "org.gnome.gedit",
         "Mixed Text",
         "Mixed Text"},
        {"an empty identifier is never chosen",
         {profile("", StyleCapitalization::uppercase)},
         "",
         "Mixed Text",
         "Mixed Text"},
        {"preserve", {profile(std::nullopt, StyleCapitalization::preserve)}, std::nullopt, "Mixed Text", "Mixed Text"},
        {"full case mapping",
         {profile(std::nullopt, StyleCapitalization::uppercase)},
         std::nullopt,
         QString::fromUtf8("straße"),
         "STRASSE"},
        {"sentence",
         {profile(std::nullopt, StyleCapitalization::sentence)},
         std::nullopt,
         "HELLO there. BYE",
         "Hello there. Bye"},
        {"no enabled profile", {profile(std::nullopt, StyleCapitalization::uppercase, false)}, std::nullopt, "x", "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTranscriptRefiner::applyStyleProfiles(c.profiles, c.text, contextFor(c.target)), c.expected);
    }
}

// Sentence case lowers every letter that does not start a sentence, so "NASA" and "John" lose
// their capitals.
TEST(StyleProfiles, SentenceCase)
{
    // A sentence end stays pending until a letter uses it up; blanks, quotes and digits do not. In
    // "version 2.0 is out" the dot raises the flag, the 0 leaves it, and the "i" of "is" takes the
    // capital, giving "Version 2.0 Is out".
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {"hello WORLD. this is NASA calling John! ok?\nnext", "Hello world. This is nasa calling john! Ok?\nNext"},
        {"version 2.0 is out", "Version 2.0 Is out"},
        {"  \"quoted start. 42 answers", "  \"Quoted start. 42 Answers"},
        {QString::fromUtf8("émile. über"), QString::fromUtf8("Émile. Über")},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LocalTranscriptRefiner::sentenceCase(c.text), c.expected);
    }
}

TEST(DeveloperSyntax, CaseStylesAndFormatting)
{
    // The lookup knows keywords in lower case only, so "Camel" finds nothing, although
    // applyExplicitCaseCommands accepts "Camel CASE" in spoken text.
    EXPECT_EQ(LocalTranscriptRefiner::developerCaseStyle("camel"), Style::camel);
    EXPECT_EQ(LocalTranscriptRefiner::developerCaseStyle("constant"), Style::constant);
    EXPECT_EQ(LocalTranscriptRefiner::developerCaseStyle("Camel"), std::nullopt);
    EXPECT_EQ(LocalTranscriptRefiner::format({}, Style::camel), "");
    // Letters are lowered before the style adds capitals: "hTTP" and "sERVER" become "http" and
    // "server", then "httpServer", or "HttpServer" in pascal case.
    EXPECT_EQ(LocalTranscriptRefiner::format({"hTTP", "sERVER"}, Style::camel), "httpServer");
    EXPECT_EQ(LocalTranscriptRefiner::format({"hTTP", "sERVER"}, Style::pascal), "HttpServer");
}

TEST(DeveloperSyntax, ExplicitCaseCommands)
{
    // A command takes words up to the end of its line or the next command. With nothing after it
    // the words stay as spoken, but arguments of punctuation alone disappear together with the
    // command. Runs of blanks shrink to one and empty lines survive, while text that is wholly
    // blank comes back unchanged.
    const TextCase cases[] = {
        {"camel", "camel case user name field", "userNameField"},
        {"pascal", "pascal case user name field", "UserNameField"},
        {"snake", "snake case user name field", "user_name_field"},
        {"kebab", "kebab case user name field", "user-name-field"},
        {"constant", "constant case user name field", "USER_NAME_FIELD"},
        {"keyword in any case", "Camel CASE user name field", "userNameField"},
        {"arguments run to the end", "rename it to camel case total count of open orders today",
         "rename it to totalCountOfOpenOrdersToday"},
        {"two stop words: left as spoken", "camel case the user is here", "camel case the user is here"},
        {"two commands in a row", "snake case user id camel case first name", "user_id firstName"},
        {"punctuation splits an argument", "camel case user-name", "userName"},
        {"command without arguments", "set camel case", "set camel case"},
        {"arguments without letters vanish", "say camel case !!! ???", "say"},
        {"a command ends with its line", "camel case user name\n\nsnake case  first  name\nplain  words",
         "userName\n\nfirst_name\nplain words"},
        {"Hindi words keep their vowel signs", QString::fromUtf8("camel case नमस्ते दुनिया"),
         QString::fromUtf8("नमस्तेदुनिया")},
        {"blank text", "   ", "   "},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTranscriptRefiner::applyExplicitCaseCommands(c.text), c.expected);
    }
}

// Spoken symbol names are replaced only as whole words, which is why "dots" and "apis" stay, and
// punctuation already in the text keeps its spacing, as in "1. milk".
TEST(DeveloperSyntax, SymbolsJoinWhatADeveloperMeans)
{
    // Case commands run before symbols: in the last row "dot" is already an argument of the camel
    // command, so it ends up as "Dot" in the name and never becomes a period. Joining also stops
    // at line breaks, so "dot env" opening a line gives ".env" without being pulled onto the line
    // above.
    const TextCase cases[] = {
        {"dot joins a file name", "index dot html", "index.html"},
        {"slash joins", "a slash b", "a/b"},
        {"parentheses", "f open paren x close paren", "f(x)"},
        {"empty call", "call f open paren close paren now", "call f() now"},
        {"prose comma inside a call keeps its blank", "f open paren x, y close paren returns", "f(x, y) returns"},
        {"brackets", "array open bracket i close bracket", "array[i]"},
        {"braces", "map open brace key close brace", "map{key}"},
        {"backticks pair up", "run backtick ls dash l backtick now", "run `ls dash l` now"},
        {"an unpaired backtick", "the backtick key", "the` key"},
        {"address", "www dot example dot com slash docs", "www.example.com/docs"},
        {"dot file", "edit dot gitignore", "edit.gitignore"},
        {"canonical terms in any case", "the Json api uses oauth and https", "the JSON API uses OAuth and HTTPS"},
        {"longer words untouched", "jsonify the apis dots", "jsonify the apis dots"},
        {"prose and tokens untouched", "Hello, world. See example.com (below) now",
         "Hello, world. See example.com (below) now"},
        {"standalone engine mark attaches", "hello , world", "hello, world"},
        {"lines stay, symbols join within them",
         "open index dot html\ndot env\ncall f open paren x close paren\n1. milk",
         "open index.html\n.env\ncall f(x)\n1. milk"},
        {"case command then symbols", "camel case user name dot length", "userNameDotLength"},
    };
    for (const TextCase &c : cases) {
        // The row's name is added to a failure message, since the loop reports every row from the
        // same line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTranscriptRefiner::applyDeveloperSyntax(c.text), c.expected);
    }
}

} // namespace
