// The whole refiner: configuration, stage order, applied commands,
// whitespace normalisation, realistic dictations and hostile input.

#include "RefinerTestSupport.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFuture>
#include <QRandomGenerator>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <atomic>

using quillane::DictationContext;
using quillane::LocalTranscriptRefiner;
using quillane::PersonalDictionaryTerm;
using quillane::RefinedTranscript;
using quillane::RefinementCommand;
using quillane::SnippetTemplate;
using quillane::StyleCapitalization;
using quillane::StyleProfile;
using quillane::TranscriptRefinementConfig;
using quillane::test::contextFor;
using Cmd = quillane::RefinementCommand;
using quillane::test::TextCase;

namespace {

// Runs the refiner as a whole and checks the final text and, in many tests, the commands reported
// as applied. Some tests pass a configuration straight to refineWith; others build a refiner
// around a provider function and go through refineNow or the asynchronous refine. Commands
// requested by the context take the place of those the configuration enables, and the builders
// here each fill one of the two lists. The raw text in a result is the input after whitespace
// normalisation, so that is what later changes are measured against. The hostile input fixture
// checks properties that hold for any text instead of exact output.
DictationContext requesting(std::vector<RefinementCommand> commands)
{
    DictationContext context;
    context.requestedCommands = std::move(commands);
    return context;
}

// Keeps the other defaults, such as the filler strength, and swaps just the command list. An empty
// list gives a refiner that does nothing beyond normalising whitespace.
TranscriptRefinementConfig configWith(std::vector<RefinementCommand> enabled)
{
    TranscriptRefinementConfig config = TranscriptRefinementConfig::defaultConfig();
    config.enabledCommands = std::move(enabled);
    return config;
}

// Taken from the library's own list, so tests that want everything on follow it when a command is
// added there.
std::vector<RefinementCommand> everyCommand()
{
    return quillane::refinementCommandAllCases();
}

TEST(TranscriptRefinementConfig, DefaultValue)
{
    const TranscriptRefinementConfig config = TranscriptRefinementConfig::defaultConfig();
    EXPECT_EQ(config.enabledCommands, quillane::refinementCommandDefaultLocalPipeline());
    // Other expectations in these tests rest on this strength: at 0.6 "um" is removed, while
    // "literally" and "basically" stay even where commas set them off.
    EXPECT_EQ(config.fillerRemovalAggressiveness, 0.6);
    EXPECT_TRUE(config.personalDictionary.empty());
    EXPECT_TRUE(config.snippetTemplates.empty());
    EXPECT_TRUE(config.styleProfiles.empty());
}

// Blanks at the ends of a line go and runs inside it shrink to one, but an empty line between two
// lines stays, so paragraphs survive. Line breaks at the ends of the whole text are dropped.
TEST(NormalizeWhitespace, CollapsesInsideLinesAndKeepsLineBreaks)
{
    // Only a line feed standing alone breaks a line. A carriage return with a line feed counts as
    // one blank, so "a\r\nb" becomes "a b", and in "a\n\r\nb" the first line feed breaks the line
    // while the pair after it is trimmed away. The tab, the Unicode line separator and the
    // no-break space are blanks too.
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {"  first   words \n\n  second  line   ", "first words\n\nsecond line"},
        {"a\r\nb", "a b"},
        {"a\n\r\nb", "a\nb"},
        {"\n\n a \n\n", "a"},
        {QString::fromUtf8("a\tb\u2028c\u00A0d"), "a b c d"},
        {" \n\t ", ""},
        {"", ""},
    };
    // The rows have no names, so the input itself is printed on failure, in a form that shows its
    // whitespace.
    for (const auto &c : cases) {
        EXPECT_EQ(LocalTranscriptRefiner::normalizeWhitespace(c.text), c.expected) << quillane::test::visible(c.text);
    }
}

// A request is not added to the enabled commands but used instead of them. The same text and
// configuration run twice, so any difference comes from the context alone.
TEST(Pipeline, RequestedCommandsReplaceTheEnabledOnes)
{
    // Listed with filler removal before spoken punctuation, the reverse of the order in which the
    // two are reported further down. The order of this list must not matter.
    const TranscriptRefinementConfig config =
        configWith({Cmd::backtrackCorrection, Cmd::fillerRemoval, Cmd::spokenPunctuation});
    // Holds one trigger for each of the three stages: "sorry", "um" and "comma". Each can be seen
    // to act or to stay out.
    const QString text = "send the report to john sorry send the report to um mary comma today";

    // Only "um" goes. The false start and the word "comma" stay, although the configuration
    // enables the stages that would change them.
    const RefinedTranscript onlyFiller =
        LocalTranscriptRefiner::refineWith(config, text, requesting({Cmd::fillerRemoval}));
    EXPECT_EQ(onlyFiller.refinedText, "send the report to john sorry send the report to mary comma today");
    EXPECT_EQ(onlyFiller.appliedCommands, std::vector<RefinementCommand>{Cmd::fillerRemoval});

    // A default context requests nothing, so the enabled commands run. The false start goes first,
    // leaving "send the report to um mary comma today"; the spoken mark then gives "mary, today",
    // and last "um" goes.
    const RefinedTranscript enabled = LocalTranscriptRefiner::refineWith(config, text, DictationContext{});
    EXPECT_EQ(enabled.refinedText, "send the report to mary, today");
    EXPECT_EQ(enabled.appliedCommands,
              (std::vector<RefinementCommand>{Cmd::backtrackCorrection, Cmd::spokenPunctuation, Cmd::fillerRemoval}));
}

// The request names the style first and names it twice. The report must still put the correction
// first and list the style once.
TEST(Pipeline, StagesRunInFixedOrderWhateverTheRequestOrder)
{
    // Nothing is enabled, which shows that a request works without the configuration's consent.
    TranscriptRefinementConfig config = configWith({});
    // The profile names no app, so it applies although the context has no target.
    StyleProfile upper;
    upper.name = "loud";
    upper.capitalization = StyleCapitalization::uppercase;
    config.styleProfiles = {upper};

    // The correction cuts the text down to "send the report to mary", and the style then puts what
    // is left in capitals.
    const RefinedTranscript result = LocalTranscriptRefiner::refineWith(
        config, "send the report to john sorry send the report to mary",
        requesting({Cmd::styleAdjustment, Cmd::backtrackCorrection, Cmd::styleAdjustment}));
    EXPECT_EQ(result.refinedText, "SEND THE REPORT TO MARY");
    EXPECT_EQ(result.appliedCommands, (std::vector<RefinementCommand>{Cmd::backtrackCorrection, Cmd::styleAdjustment}));
}

// A command is reported for what it changed, not for having run. Whitespace clean-up is no command
// and never shows in the list.
TEST(Pipeline, OnlyStagesThatChangeTheTextAreApplied)
{
    const RefinedTranscript result = LocalTranscriptRefiner::refineWith(
        TranscriptRefinementConfig::defaultConfig(), "  nothing   to do \n\n here  ", DictationContext{});
    // The raw text is already normalised, so the difference from the string passed in does not
    // count as a change made by a stage.
    EXPECT_EQ(result.rawText, "nothing to do\n\nhere");
    EXPECT_EQ(result.refinedText, "nothing to do\n\nhere");
    EXPECT_TRUE(result.appliedCommands.empty());

    // With no commands both texts are equal, "um" and "comma" stay words, and the carriage return
    // with line feed has become a blank.
    const RefinedTranscript none =
        LocalTranscriptRefiner::refineWith(configWith({}), "  um  hello comma\r\nworld ", DictationContext{});
    EXPECT_EQ(none.rawText, "um hello comma world");
    EXPECT_EQ(none.refinedText, none.rawText);
    EXPECT_TRUE(none.appliedCommands.empty());

    // Input of nothing but whitespace ends as an empty string in both texts, with no command
    // reported and no error.
    const RefinedTranscript blank =
        LocalTranscriptRefiner::refineWith(TranscriptRefinementConfig::defaultConfig(), " \n\t ", DictationContext{});
    EXPECT_EQ(blank.rawText, "");
    EXPECT_EQ(blank.refinedText, "");
    EXPECT_TRUE(blank.appliedCommands.empty());
}

TEST(Pipeline, ComparesTextsByCanonicalEquivalence)
{
    // A style change that only recomposes an accent changes nothing.
    TranscriptRefinementConfig config = configWith({Cmd::styleAdjustment});
    // This profile asks for lower case on text that is in lower case already, so the one thing the
    // stage could change is how the accent is encoded.
    StyleProfile lower;
    lower.name = "lower";
    lower.capitalization = StyleCapitalization::lowercase;
    config.styleProfiles = {lower};
    // An e followed by a combining acute accent: five code units for four visible letters. The
    // single-character form is canonically equivalent to it but differs code unit by code unit.
    const QString decomposed = QString::fromUtf8("cafe\u0301");
    const RefinedTranscript result = LocalTranscriptRefiner::refineWith(config, decomposed, DictationContext{});
    EXPECT_TRUE(result.appliedCommands.empty());
    // QString compares code units, so this passes only if the original encoding comes back. A
    // stage that counts as having changed nothing must not leave a recomposed text behind either.
    EXPECT_EQ(result.refinedText, decomposed);
}

// The default configuration, as a fresh installation refines a dictation:
// everyday speech comes out as spoken, fillers go where commas set them off
// (and only in English), only a dictated list becomes a list, a spoken mark
// beside the engine's own gives one mark, and a false start loses only itself.
TEST(Pipeline, DefaultConfigurationKeepsTheUsersWords)
{
    const struct {
        // Names the case in the failure trace. Several names end in "raw", which marks text
        // without the engine's punctuation and capitals, where the stages have fewer signs to go
        // by.
        const char *name;
        // Comes in two kinds: sentences the speech engine has punctuated, and bare words. In the
        // first kind a marker such as "sorry" has to be set off by punctuation to count; in the
        // second there is none, so the words around it decide.
        QString text;
        // For lists the layout decides. "Shopping list: one, milk. Two, eggs." becomes numbered
        // lines, but the same kind of list divided by commas only stays as it is. On spoken new
        // lines, 1 followed by 2 makes a list, while the house numbers 1 and 4 are not consecutive
        // and just keep their line breaks.
        QString expected;
        // The dictation's language; empty: not known.
        QString language = {};
    } cases[] = {
        // Everyday sentences, unchanged.
        {"like as a verb, numbers in prose", "I would like one of the two options.",
         "I would like one of the two options."},
        {"you know in a question", "Do you know if it takes one or two hours?",
         "Do you know if it takes one or two hours?"},
        {"like and you know as words", "I like pizza. It looks like rain. Do you know the answer?",
         "I like pizza. It looks like rain. Do you know the answer?"},
        {"rising numbers after a comma", "Step one is hard, but step two is harder.",
         "Step one is hard, but step two is harder."},
        {"numbers in two sentences", "Can you give me one minute? I have two calls.",
         "Can you give me one minute? I have two calls."},
        {"numbers in a question", "Can I have one or two?", "Can I have one or two?"},
        {"times", "We met at one and left at two.", "We met at one and left at two."},
        {"numerals", "Version 1 beats version 2.", "Version 1 beats version 2."},
        {"a sentence opening with one", "One reason is that two people left.", "One reason is that two people left."},
        {"marks the engine wrote inside tokens",
         "It costs 3.5 dollars at 10:30 for 1,000 people, e.g. on example.com, mail jane@example.com about v2.1.",
         "It costs 3.5 dollars at 10:30 for 1,000 people, e.g. on example.com, mail jane@example.com about v2.1."},
        {"set off, but below the default strength", "It was, literally, the best, basically.",
         "It was, literally, the best, basically."},
        // Numbers that are quantities, not a list.
        {"one sec after a comma", "One sec, two people are at the door.", "One sec, two people are at the door."},
        {"quantities after a colon", "Tickets: one adult, two children.", "Tickets: one adult, two children."},
        {"sentences opening with numbers", "One of them said yes. Two of them said no.",
         "One of them said yes. Two of them said no."},
        {"a number after an opening word", "Well, one thing I noticed is the delay. Two people complained about it.",
         "Well, one thing I noticed is the delay. Two people complained about it."},
        {"a quantity list", "I need one onion, two carrots and three potatoes.",
         "I need one onion, two carrots and three potatoes."},
        {"a quantity list after a colon", "For the soup: one onion, two carrots and three potatoes.",
         "For the soup: one onion, two carrots and three potatoes."},
        {"a question of numbers", "One or two? Three at most.", "One or two? Three at most."},
        {"numeral quantities", "1 coffee, 2 teas, please.", "1 coffee, 2 teas, please."},
        {"one sec, two minutes", "Okay, one sec. Two minutes, tops.", "Okay, one sec. Two minutes, tops."},
        {"numbers set off by commas only", "My shopping list: one, milk, two, eggs, three, bread.",
         "My shopping list: one, milk, two, eggs, three, bread."},
        {"a bare list on one line", "one milk two eggs three bread", "one milk two eggs three bread"},
        // Fillers set off by commas.
        {"um opening a sentence", "Um, hello there.", "Hello there."},
        {"um between commas", "So, um, yes.", "So, yes."},
        {"um with its comma", "so um, yes", "so yes"},
        {"um between commas after a word no comma follows", "The boiler is, um, leaking again.",
         "The boiler is leaking again."},
        {"like between commas", "It was, like, really far.", "It was really far."},
        {"you know opening and closing sentences", "You know, it works. It was huge, you know.",
         "It works. It was huge."},
        {"a filler that asks", "It's a tough call, you know?", "It's a tough call, you know?"},
        {"only a filler", "Um.", ""},
        {"a word with its own capitals", "Um, iPhone sales are up.", "iPhone sales are up."},
        {"like in a run of verbs", "Don't forget to subscribe, like, and share this video.",
         "Don't forget to subscribe, like, and share this video."},
        {"like opening a run of verbs", "Like, comment and share if you enjoyed this recipe!",
         "Like, comment and share if you enjoyed this recipe!"},
        {"like before a quantity", "The hide was packed, like, thirty people. The speeches were, like, an hour long.",
         "The hide was packed, like, thirty people. The speeches were, like, an hour long."},
        {"like set off before and then", "It was, like, and then he left.", "It was and then he left."},
        {"interjections", "Uh oh, we're about to get wiped. Uh-huh, that works.",
         "Uh oh, we're about to get wiped. Uh-huh, that works."},
        {"English fillers in an English dictation", "Um, hello there.", "Hello there.", "en"},
        {"um is Portuguese", "Eu quero um café, por favor.", "Eu quero um café, por favor.", "pt"},
        {"um is German", "Der Zug fährt um acht Uhr ab.", "Der Zug fährt um acht Uhr ab.", "de"},
        // Dictated lists.
        {"a list with words before it", "Shopping list: one, milk. Two, eggs.", "Shopping list:\n1. milk\n2. eggs"},
        {"number words opening sentences", "One, call the bank. Two, pay the rent. Three, book the flight.",
         "1. call the bank\n2. pay the rent\n3. book the flight"},
        {"numerals the engine wrote", "1. Draft the plan. 2. Review it.", "1. Draft the plan\n2. Review it"},
        {"a list on spoken new lines", "one milk new line two eggs", "1. milk\n2. eggs"},
        {"house numbers on spoken new lines", "Available now new line 1 Mill Lane new line 4 Mill Lane",
         "Available now\n1 Mill Lane\n4 Mill Lane"},
        {"numerals on spoken new lines", "Shopping new line 1 Oat milk new line 2 Eggs",
         "Shopping\n1. Oat milk\n2. Eggs"},
        {"spoken marks, a list and a filler in it",
         "todo colon one comma call anna period two comma like comma book the flight",
         "todo:\n1. call anna\n2. book the flight"},
        // Spoken marks.
        {"spoken comma", "hello comma world", "hello, world"},
        {"spoken new line survives filler removal", "first line new line second line um done",
         "first line\nsecond line done"},
        {"spoken marks the engine punctuated too", "Hello comma, how are you question mark?", "Hello, how are you?"},
        {"a spoken full stop after the engine's", "Hello. Period.", "Hello."},
        {"spoken commas between the engine's", "Milk, comma, eggs, comma, bread, period.", "Milk, eggs, bread."},
        {"a spoken new line the engine punctuated", "Hi Anna. New line. The meeting is on Monday.",
         "Hi Anna.\nThe meeting is on Monday."},
        {"a spoken colon before the engine's full stop", "Note colon. Buy milk.", "Note: Buy milk."},
        {"a new line after an article", "Press enter to start a new line.", "Press enter to start a new line."},
        {"a new line after a possessive", "We launched our new line of running shoes.",
         "We launched our new line of running shoes."},
        {"a period after articles and demonstratives", "The period ended. Sales were up this period.",
         "The period ended. Sales were up this period."},
        {"a full stop and a colon after articles", "Put a full stop here. The doctor checked the colon.",
         "Put a full stop here. The doctor checked the colon."},
        // False starts: the restart replaces only what it says again.
        {"false start after an earlier sentence",
         "We met yesterday. Please send the report to John, actually send the report to Mary tomorrow.",
         "We met yesterday. Please send the report to Mary tomorrow."},
        {"false start inside a sentence",
         "Hi John, thanks for the report, I will read it tonight and send you my notes tomorrow, sorry, I will send "
         "you the notes on Friday.",
         "Hi John, thanks for the report, I will send you the notes on Friday."},
        {"false start past a title",
         "Please ask Dr. Patel to send the results today, sorry, ask Dr. Patel to send the results tomorrow.",
         "Please ask Dr. Patel to send the results tomorrow."},
        {"false start in raw words",
         "hi anna new line the meeting is on monday at ten actually the meeting is on tuesday at ten",
         "hi anna\nthe meeting is on tuesday at ten"},
        {"false start of the whole sentence", "Send the report to John, sorry, send the report to Mary.",
         "Send the report to Mary."},
        {"actually as a word", "I thought the budget was too high, but actually the budget was fine.",
         "I thought the budget was too high, but actually the budget was fine."},
        {"sorry as a word", "The driver was late and said sorry, the driver was stuck in traffic.",
         "The driver was late and said sorry, the driver was stuck in traffic."},
        {"actually after and", "My brother lives in Paris and actually my brother loves Paris.",
         "My brother lives in Paris and actually my brother loves Paris."},
        {"a new sentence that says the one before again", "Send the report to Mary. Sorry, send the report to Alex.",
         "Send the report to Alex."},
        {"a sentence said again whole with one word changed", "Send it to Mary. Sorry, send it to Alex.",
         "Send it to Alex."},
        {"a restart that says again only its opening words", "I will read it tonight, sorry, I will send it on Friday.",
         "I will read it tonight, sorry, I will send it on Friday."},
        {"a new sentence that goes on from the one before",
         "I assumed the report was due on Friday. Actually, the report was due on Wednesday, so I'm late.",
         "I assumed the report was due on Friday. Actually, the report was due on Wednesday, so I'm late."},
        {"a new sentence that contradicts the one before",
         "I thought the restaurant was closed. Actually, the restaurant was open until ten.",
         "I thought the restaurant was closed. Actually, the restaurant was open until ten."},
        {"a new sentence that corrects what others said",
         "Pundits said the defence was the weak spot. Actually, the defence was the best in the league.",
         "Pundits said the defence was the weak spot. Actually, the defence was the best in the league."},
        {"a restart whose opening words were not said", "It was a long day, I mean a really long day.",
         "It was a long day, I mean a really long day."},
        {"actually inside raw words", "the food was actually good and the food was cheap",
         "the food was actually good and the food was cheap"},
        {"no correction reaches past a title into an earlier sentence",
         "We moved to Main St. My house is very big, sorry, our house is very small.",
         "We moved to Main St. My house is very big, sorry, our house is very small."},
        {"restarts corrected again, raw",
         "send the report to john actually send the report to mary sorry send the report to alex",
         "send the report to alex"},
        {"restarts corrected again",
         "Send the report to John, actually, send the report to Mary, sorry, send the report to Alex.",
         "Send the report to Alex."},
        {"a restart of the last words of a sentence",
         "Thanks for the report, I will send it tonight, sorry, I will send it on Friday.",
         "Thanks for the report, I will send it on Friday."},
        {"a restart that shares only its opening words",
         "Thanks for the report, I will read it tonight, sorry, I will send it on Friday.",
         "Thanks for the report, I will read it tonight, sorry, I will send it on Friday."},
        {"a belief and the fact", "I thought the match was at three, actually, the match was at two.",
         "I thought the match was at three, actually, the match was at two."},
        {"an assumption and the fact",
         "I assumed the museum was open on Mondays, actually, the museum is closed on Mondays.",
         "I assumed the museum was open on Mondays, actually, the museum is closed on Mondays."},
        {"a belief said again and corrected",
         "I thought the match was at three, actually, I thought the match was at two.",
         "I thought the match was at two."},
        {"the speaker's own belief corrected", "I believe the shop opens at nine, sorry, the shop opens at ten.",
         "I believe the shop opens at ten."},
        {"a restart that adds", "I like the blue one, I mean, I like the green one too.",
         "I like the blue one, I mean, I like the green one too."},
        {"a restart that gives a reason", "I can't come tonight. Sorry, I can't come because I'm working late.",
         "I can't come tonight. Sorry, I can't come because I'm working late."},
        {"sorry said of someone, raw", "i told him i was sorry i told him it won't happen again",
         "i told him i was sorry i told him it won't happen again"},
        // Spoken-mark words that are words of the sentence.
        {"a compound noun", "Please check the billing period", "Please check the billing period"},
        {"a compound before a continuing word", "Your free trial period ends on Friday",
         "Your free trial period ends on Friday"},
        {"a word after it makes it a noun", "Family history of colon cancer", "Family history of colon cancer"},
        {"comma separated", "The CSV file is comma separated", "The CSV file is comma separated"},
        {"question mark over", "There's a big question mark over his fitness",
         "There's a big question mark over his fitness"},
        {"after every", "Every comma in this contract matters.", "Every comma in this contract matters."},
        {"opening a sentence that goes on", "Semicolon usage is tricky", "Semicolon usage is tricky"},
        {"after an adjective", "The file needs a trailing newline.", "The file needs a trailing newline."},
        {"new line of", "The company's new line of trainers sold out.", "The company's new line of trainers sold out."},
        {"in quotes", "\"Period,\" she said.", "\"Period,\" she said."},
        {"a period before a word that continues the sentence", "The grace period is over. Each period lasts a week.",
         "The grace period is over. Each period lasts a week."},
        {"a period before a word that goes on with the sentence", "The Jurassic period lasted for millions of years.",
         "The Jurassic period lasted for millions of years."},
        {"a numbered period", "We offer a 30-day period and the second period starts in May.",
         "We offer a 30-day period and the second period starts in May."},
        {"a period the engine's comma goes on from", "In the Jurassic period, large sauropods dominated the landscape.",
         "In the Jurassic period, large sauropods dominated the landscape."},
        {"a period after an article-led noun in raw words", "the cooldown period on that ability is way too long",
         "the cooldown period on that ability is way too long"},
        {"an era in raw words", "the victorian period was full of change", "the victorian period was full of change"},
        {"a time span in raw words", "the fasting period lasts a day", "the fasting period lasts a day"},
        // Nouns by the sentence's shape: a determiner or possessive and
        // modifiers before, a number before, a preposition or a verb that
        // needs its object.
        {"a determiner and an adjective", "It was a long period. Sales were slow over the Christmas period.",
         "It was a long period. Sales were slow over the Christmas period."},
        {"a determiner and two modifiers", "They scored in a second overtime period.",
         "They scored in a second overtime period."},
        {"a sentence mark after a determiner and an adjective", "He just replied with a single question mark.",
         "He just replied with a single question mark."},
        {"a comma ending its sentence", "Delete the second comma.", "Delete the second comma."},
        {"a comma the sentence goes on about", "The Pythagorean comma is a tiny interval.",
         "The Pythagorean comma is a tiny interval."},
        {"a colon before the engine's comma", "You need a healthy colon, so eat your lentils.",
         "You need a healthy colon, so eat your lentils."},
        {"a new line after a name's possessive", "Obsessed with Zara's new line, every piece is gorgeous!",
         "Obsessed with Zara's new line, every piece is gorgeous!"},
        {"a dictated period after a possessive that names a place", "see you at Sarah's period", "see you at Sarah's."},
        {"a new line after a number", "Two new line cooks started on Monday.", "Two new line cooks started on Monday."},
        {"a new line as a verb's object", "The strimmer needs new line before I can do the edges.",
         "The strimmer needs new line before I can do the edges."},
        {"a period after of, raw", "the house has lots of period charm including the fireplaces",
         "the house has lots of period charm including the fireplaces"},
        {"a period after has, raw", "the house has period features throughout",
         "the house has period features throughout"},
        {"a season's period, raw", "sales were slow over the christmas period",
         "sales were slow over the christmas period"},
        {"a period after a plural that the sentence goes on about, raw", "the returns period is thirty days",
         "the returns period is thirty days"},
        {"a period before to, raw", "you have a fourteen day cooling off period to cancel",
         "you have a fourteen day cooling off period to cancel"},
        {"a new line after a number opening the text, raw", "two new line cooks started on monday",
         "two new line cooks started on monday"},
        {"a period after a determiner and a noun, raw", "the play is set in the restoration period",
         "the play is set in the restoration period"},
        {"a dictated comma after a noun phrase, before more words", "I visited the museum comma the park and the zoo.",
         "I visited the museum, the park and the zoo."},
        {"a dictated question mark where the sentence asks", "can I get a refund question mark", "can I get a refund?"},
        {"a dictated exclamation mark after a noun phrase", "have a great weekend exclamation mark",
         "have a great weekend!"},
        {"a dictated period after a number and a word, without a determiner", "the score is fifteen love period",
         "the score is fifteen love."},
        {"a dictated period after a plural or a day", "pick up the kids period have a nice day period",
         "pick up the kids. have a nice day."},
        {"a dictated period after a noun phrase, before a word that opens a sentence", "call the office period thanks",
         "call the office. thanks"},
        // "period" as a noun that ends the sentence.
        {"an era", "Most of these prints come from the Edo period.", "Most of these prints come from the Edo period."},
        {"eras", "Meiji period. Georgian period. Postwar period.", "Meiji period. Georgian period. Postwar period."},
        {"an era after late or early", "It dates from the late Baroque period. Or the early Ming period.",
         "It dates from the late Baroque period. Or the early Ming period."},
        {"an era with its prefix", "The house was built in the mid-Victorian period.",
         "The house was built in the mid-Victorian period."},
        {"a painter's era", "This painting is from Picasso's blue period.",
         "This painting is from Picasso's blue period."},
        {"a time span", "The sampling period. The washout period.", "The sampling period. The washout period."},
        {"each pay period", "Overtime is paid at the end of each pay period.",
         "Overtime is paid at the end of each pay period."},
        {"each, every or per a noun period",
         "Grades are posted every marking period. Scores reset each grading period.",
         "Grades are posted every marking period. Scores reset each grading period."},
        // Dictated marks stay marks.
        {"dictated comma and question mark", "Hello comma how are you question mark", "Hello, how are you?"},
        {"dictated period at the end", "See you at five period", "See you at five."},
        {"dictated colon at the end", "Dear Anna colon", "Dear Anna:"},
        {"dictated period before a capital", "Thanks, see you at five period Bye for now.",
         "Thanks, see you at five. Bye for now."},
        {"a dictated period after a name", "send it to John period", "send it to John."},
        {"a dictated period after a name that is also an era's", "forward it to Ming period", "forward it to Ming."},
        {"dictated periods where the sentence goes on in raw words",
         "the meeting is over period see you tomorrow period", "the meeting is over. see you tomorrow."},
        {"a dictated period after a compound, among dictated marks", "good morning comma this is a test period",
         "good morning, this is a test."},
        {"a dictated period after a compound, among the engine's and dictated marks",
         "Good morning, comma, this is a test period.", "Good morning, this is a test."},
        {"a period before a dictated mark, among dictated marks",
         "hello comma is this the last day of the billing period question mark",
         "hello, is this the last day of the billing period?"},
        // Counting is no list.
        {"a number opening the text, not set off",
         "One thing before we start: two, maybe three people are still on "
         "their way.",
         "One thing before we start: two, maybe three people are still on their way."},
        {"a counting rhyme", "One, two, buckle my shoe. Three, four, knock at the door.",
         "One, two, buckle my shoe. Three, four, knock at the door."},
        {"counting beats", "1, 2, 3, 4. 5, 6, 7, 8. Again from the top!",
         "1, 2, 3, 4. 5, 6, 7, 8. Again from the top!"},
        // English rules only on English.
        {"colon is French", "Le colon a construit sa maison près de la rivière.",
         "Le colon a construit sa maison près de la rivière.", "fr"},
        {"French spacing before a question mark", "Est-ce que tu peux acheter du pain ?",
         "Est-ce que tu peux acheter du pain ?", "fr"},
    };
    // One refiner serves all rows, so a row would also fail if something from an earlier
    // refinement carried over into it.
    LocalTranscriptRefiner refiner([] { return TranscriptRefinementConfig::defaultConfig(); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so the language of one row cannot reach the next.
        DictationContext context;
        // A row without a language leaves the locale unset, which is the state for an unknown
        // language. English fillers are still removed then: "Um, hello there." becomes "Hello
        // there." with no language given.
        if (!c.language.isEmpty()) {
            context.locale = c.language;
        }
        // Goes through the asynchronous entry point and takes its finished result. Only the text
        // is compared here, so a wrong list of applied commands would go unnoticed in this table.
        EXPECT_EQ(quillane::test::runTask(refiner.refine(c.text, context)).refinedText, c.expected);
    }
}

// Puts dictionary, snippet and style profile into one configuration, so the cases show how the
// stages act on each other's output and not just on the dictated words.
TEST(Pipeline, RealisticDictations)
{
    TranscriptRefinementConfig config = TranscriptRefinementConfig::defaultConfig();
    PersonalDictionaryTerm quillane;
    quillane.spokenForm = "quill lane";
    quillane.writtenForm = "Quillane";
    // The term has no bundle identifier, so it applies in both target apps used below.
    config.personalDictionary = {quillane};
    SnippetTemplate signature;
    signature.title = "Signature";
    signature.cuePhrase = "my signature";
    // The line break inside the content has to survive all later stages, the style included, which
    // treats the second line as a new start and keeps the capital of "Tom".
    signature.content = "Best regards,\nTom Becker";
    config.snippetTemplates = {signature};
    StyleProfile mail;
    mail.name = "Mail";
    mail.bundleIdentifier = "org.mozilla.thunderbird";
    // Sentence style also lowers capitals inside a sentence, and it works on text that dictionary
    // and snippets have already filled in. That is why the mail expects "quillane" and "Tom
    // becker", although the term and the signature are written with capitals.
    mail.capitalization = StyleCapitalization::sentence;
    config.styleProfiles = {mail};

    // In the list, "three comma like comma fresh basil" first gives a filler between two commas.
    // Filler removal takes the filler out with its commas, and the item ends as "3. Fresh basil".
    // In the mail, "but comma you know comma can we" shrinks to "but can we" in the same way.
    const TextCase cases[] = {
        {"an e-mail",
         "hi sarah comma new line um thanks for sending the quill lane numbers period they look great comma "
         "but comma you know comma can we move the review to thursday question mark new line my signature",
         "Hi sarah,\nThanks for sending the quillane numbers. They look great, but can we move the review to "
         "thursday?\nBest regards,\nTom becker"},
        {"a shopping list",
         "uh my shopping list for saturday colon new line one oat milk new line two eggs new line three comma like "
         "comma fresh basil new line four coffee beans",
         "My shopping list for saturday:\n1. Oat milk\n2. Eggs\n3. Fresh basil\n4. Coffee beans"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The target identifier is what selects the mail profile. With another target the same
        // configuration runs without a style, as the editor case below shows by its lower-case
        // start.
        EXPECT_EQ(LocalTranscriptRefiner::refineWith(config, c.text, contextFor("org.mozilla.thunderbird")).refinedText,
                  c.expected);
    }

    // A code comment into an editor that has no profile: no style change.
    EXPECT_EQ(LocalTranscriptRefiner::refineWith(config,
                                                 "todo colon uh check the json api response before parsing it comma "
                                                 "see example.com slash docs period",
                                                 contextFor("org.kde.kate"))
                  .refinedText,
              "todo: check the json api response before parsing it, see example.com slash docs.");
    // The same comment with developer syntax on as well.
    EXPECT_EQ(LocalTranscriptRefiner::refineWith(config,
                                                 "todo colon uh call parse open paren the json api response close "
                                                 "paren in index dot ts",
                                                 requesting(everyCommand()))
                  .refinedText,
              "todo: call parse(the JSON API response) in index.ts");
}

TEST(Pipeline, DeveloperSyntaxThroughThePipeline)
{
    // All commands are on, so each row also shows that the other stages leave finished code alone.
    const TranscriptRefinementConfig config = configWith(everyCommand());
    // An identifier takes in the words that follow its cue up to the end here: "retry count to
    // three" becomes retryCountToThree, with the number as a word. Parentheses close up to their
    // neighbours, so "f open paren x close paren" gives f(x) without blanks.
    const TextCase cases[] = {
        {"file name", "open index dot html", "open index.html"},
        {"call", "f open paren x close paren", "f(x)"},
        {"path", "a slash b", "a/b"},
        {"identifier", "set camel case retry count to three", "set retryCountToThree"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTranscriptRefiner::refineWith(config, c.text, DictationContext{}).refinedText, c.expected);
    }

    // Lines survive developer syntax: a spoken new line, and plain lines it leaves alone.
    EXPECT_EQ(LocalTranscriptRefiner::refineWith(config, "call f open paren x close paren new line return x",
                                                 DictationContext{})
                  .refinedText,
              "call f(x)\nreturn x");
    // Just the one command is on, so no other stage can account for a change. The stage finds
    // nothing to rewrite and must neither join the two lines nor be reported as applied.
    const RefinedTranscript lines = LocalTranscriptRefiner::refineWith(configWith({Cmd::developerSyntax}),
                                                                       "line one\nline two", DictationContext{});
    EXPECT_EQ(lines.refinedText, "line one\nline two");
    EXPECT_TRUE(lines.appliedCommands.empty());
}

// The provider may be slow or read settings, so refine must call it away from the main thread, and
// once per refinement however many stages run.
TEST(LocalTranscriptRefiner, AsksTheProviderOncePerRefinementOnAWorkerThread)
{
    // Atomic because the provider writes both from a worker thread while the test reads them on
    // its own.
    std::atomic<int> calls = 0;
    std::atomic<bool> onMainThread = false;
    // The thread the application object lives in, which means the test program has to create a
    // QCoreApplication before this test runs.
    QThread *mainThread = QCoreApplication::instance()->thread();
    // Captures the counters by reference. They are declared before the refiner and so outlive it.
    LocalTranscriptRefiner refiner([&] {
        ++calls;
        if (QThread::currentThread() == mainThread) {
            onMainThread = true;
        }
        return TranscriptRefinementConfig::defaultConfig();
    });
    // Building a refiner must not touch the settings yet.
    EXPECT_EQ(calls, 0);

    const RefinedTranscript first =
        quillane::test::runTask(refiner.refine("  hello comma world  ", DictationContext{}));
    EXPECT_EQ(first.rawText, "hello comma world");
    EXPECT_EQ(first.refinedText, "hello, world");
    EXPECT_EQ(first.appliedCommands, std::vector<RefinementCommand>{Cmd::spokenPunctuation});
    // Read after runTask has delivered the result, so the one call belongs to the refinement that
    // has just finished.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(onMainThread);

    quillane::test::runTask(refiner.refine("again", DictationContext{}));
    // A second refinement asks again: the configuration is not kept from the first.
    EXPECT_EQ(calls, 2);
}

TEST(LocalTranscriptRefiner, SeesTheSettingsCurrentAtEachCall)
{
    // Captured by reference, so the assignment between the two calls changes what the provider
    // returns next.
    double aggressiveness = 0.0;
    LocalTranscriptRefiner refiner([&] {
        TranscriptRefinementConfig config = TranscriptRefinementConfig::defaultConfig();
        config.fillerRemovalAggressiveness = aggressiveness;
        return config;
    });
    // At strength 0 even a plain "um" stays. After the change to 0.6 the same refiner removes it,
    // with no need to be rebuilt or told.
    EXPECT_EQ(refiner.refineNow("um hello", DictationContext{}).refinedText, "um hello");
    aggressiveness = 0.6;
    EXPECT_EQ(refiner.refineNow("um hello", DictationContext{}).refinedText, "hello");
}

TEST(LocalTranscriptRefiner, AFailingProviderStillDeliversTheWords)
{
    // The return type has to be spelled out, because a lambda that only throws would otherwise
    // return void.
    LocalTranscriptRefiner refiner([]() -> TranscriptRefinementConfig { throw std::runtime_error("unreadable"); });
    const RefinedTranscript result =
        quillane::test::runTask(refiner.refine(" um  hello comma world ", DictationContext{}));
    // The fallback is the normalised raw text, not the default configuration: that would have
    // dropped "um" and turned "comma" into a mark. The exception must not reach the caller, since
    // the user would lose the dictation.
    EXPECT_EQ(result.rawText, "um hello comma world");
    EXPECT_EQ(result.refinedText, "um hello comma world");
    EXPECT_TRUE(result.appliedCommands.empty());
}

TEST(LocalTranscriptRefiner, ConcurrentRefinementsAgree)
{
    // All commands and a dictionary of 20 terms make the parallel calls pass through as much
    // shared code as possible.
    TranscriptRefinementConfig config = configWith(everyCommand());
    for (int i = 0; i < 20; ++i) {
        PersonalDictionaryTerm t;
        t.spokenForm = QStringLiteral("term%1 spoken").arg(i);
        t.writtenForm = QStringLiteral("Term%1").arg(i);
        config.personalDictionary.push_back(t);
    }
    // The refiner is const, so refineNow must be callable without changing it. The provider holds
    // its own copy of the configuration and returns a fresh copy on each call, which leaves the
    // threads no settings object in common to write to.
    const LocalTranscriptRefiner refiner([config] { return config; });
    // Holds triggers for several stages at once: a filler, the dictionary term with index 3, a
    // spoken comma, two numbers, a camel case cue and a file ending.
    const QString text = "um term3 spoken comma one alpha two beta and camel case user name dot json";
    // Computed before any task starts, so the reference result comes from a run without
    // competition.
    const RefinedTranscript expected = refiner.refineNow(text, DictationContext{});
    QList<QFuture<RefinedTranscript>> futures;
    for (int i = 0; i < 16; ++i) {
        // The tasks use the refiner and the text by reference, so both must live until the last
        // task has finished. The loop below sees to that by waiting for each future.
        futures.append(QtConcurrent::run([&] { return refiner.refineNow(text, DictationContext{}); }));
    }
    for (QFuture<RefinedTranscript> &future : futures) {
        // result() blocks until its task is done. An expectation and not an assertion, because
        // leaving the function at the first mismatch would destroy the locals while other tasks
        // still use them.
        EXPECT_EQ(future.result(), expected);
    }
}

// Hostile input: every command on, a dictionary and snippets configured.
class HostileInput : public ::testing::Test {
protected:
    HostileInput()
        : config(configWith(everyCommand()))
    {
        // Full strength, so filler removal does as much as it can on these texts.
        config.fillerRemovalAggressiveness = 1.0;
        // Chosen to collide: "open paren" is also a developer syntax cue, "one two" are numbers
        // the list stage looks at, and "$", "\\", "(" and "*+?" have a meaning in regular
        // expressions and must be taken as plain text.
        for (const char *spoken : {"a", "open paren", "$", "\\", "(", "*+?", "one two"}) {
            PersonalDictionaryTerm t;
            t.spokenForm = QString::fromUtf8(spoken);
            // Reads like group references in a regular expression and has to come out as written.
            // It also holds "$" and a backslash, which are spoken forms of later terms, so
            // replaced text passes through the matching again.
            t.writtenForm = QStringLiteral("[$1\\0]");
            config.personalDictionary.push_back(t);
        }
        SnippetTemplate s;
        s.title = "s";
        // The content below contains this cue, so a stage that kept expanding its own output would
        // never end. Both words are also correction markers.
        s.cuePhrase = "sorry";
        s.content = "actually sorry";
        config.snippetTemplates = {s};
        StyleProfile p;
        p.name = "p";
        p.capitalization = StyleCapitalization::sentence;
        // The profile names no app, so it applies to the default context used by all these tests.
        config.styleProfiles = {p};
    }

    // Refines the same input twice with equal settings; it does not refine the first output again.
    // The expectations record a failure without stopping, so the loops that call this go on to
    // their next text.
    RefinedTranscript refineTwice(const QString &text)
    {
        const RefinedTranscript first = LocalTranscriptRefiner::refineWith(config, text, DictationContext{});
        const RefinedTranscript second = LocalTranscriptRefiner::refineWith(config, text, DictationContext{});
        EXPECT_EQ(first, second) << "refining must be deterministic";
        // Normalising the output again must change nothing: no stage may leave double blanks,
        // blanks at line ends, or line breaks at the ends of the text.
        EXPECT_EQ(LocalTranscriptRefiner::normalizeWhitespace(first.refinedText), first.refinedText);
        return first;
    }

    // Left open to change so that a test can add terms. GoogleTest builds a new fixture for each
    // test, so such additions do not reach the others.
    TranscriptRefinementConfig config;
};

TEST_F(HostileInput, UnbalancedAndRepeatedMarkers)
{
    // Covers empty and blank text, openers that are never closed, closers that were never opened,
    // cues with no words after them, and markers with no sentence around them. These are the
    // places where a stage would look past the start or end of its word list.
    const QString texts[] = {
        "",
        " ",
        "\n\n\n",
        "open paren open paren open paren",
        "close paren close bracket backtick",
        "camel case",
        "camel case camel case camel case",
        "actually actually actually actually",
        "sorry sorry i mean i mean actually",
        "one two three four five six seven eight nine ten 1 2 3",
        "comma comma period question mark new line new line",
        "$1 \\1 (?i) [a-z]+ .* ^$",
    };
    for (const QString &text : texts) {
        refineTwice(text);
    }
}

TEST_F(HostileInput, RandomUnicode)
{
    // A fixed seed, so a text that fails comes up again on the next run. The draws share one
    // sequence, so adding or removing one changes all later texts.
    QRandomGenerator random(20261214);
    // Both ends of each pair belong to the range. The ranges bring in control whitespace,
    // combining marks, vowel signs and invisible characters; the last one lies beyond U+FFFF and
    // needs two code units per character.
    const char32_t ranges[][2] = {{0x20, 0x7E},     {0x09, 0x0D},      {0xA0, 0x24F},    {0x300, 0x36F},
                                  {0x900, 0x97F},   {0x980, 0x9FF},    {0x2000, 0x206F}, {0x3000, 0x303F},
                                  {0xFE00, 0xFE0F}, {0x1F300, 0x1F64F}};
    for (int round = 0; round < 300; ++round) {
        QString text;
        // The upper bound is excluded, so the length runs from 1 to 199 characters.
        const int length = int(random.bounded(1, 200));
        for (int i = 0; i < length; ++i) {
            // Picks the range first and the character second, so a range of five characters comes
            // up as often as one of several hundred.
            const auto &range = ranges[random.bounded(int(std::size(ranges)))];
            // The +1 makes the last character reachable, since bounded leaves out its limit: for
            // 0x09 to 0x0D it is called with 5 and gives 0 to 4.
            const char32_t c = range[0] + char32_t(random.bounded(int(range[1] - range[0] + 1)));
            // Converts from a full code point, so characters beyond U+FFFF arrive as proper
            // surrogate pairs and this loop makes no broken ones.
            text += QString::fromUcs4(&c, 1);
            // Extra blanks cut the text into words; without them most texts would be a few very
            // long ones, and the stages that match words would have little to do.
            if (random.bounded(6) == 0) {
                text += u' ';
            }
        }
        refineTwice(text);
    }
    // Raw code units, lone surrogates included, in the text and in a dictionary term.
    PersonalDictionaryTerm broken;
    // A high surrogate without its partner, followed by x. Matching code that expects well-formed
    // UTF-16 has to cope with it in a pattern, not just in the text.
    broken.spokenForm = QString(QChar(0xD800)) + u'x';
    // A lone low surrogate, so a replacement can put broken text into what later stages read.
    broken.writtenForm = QString(QChar(0xDC00));
    // Added after the first loop, so the well-formed texts above run without this term.
    config.personalDictionary.push_back(broken);
    for (int round = 0; round < 100; ++round) {
        QString text;
        const int length = int(random.bounded(1, 120));
        for (int i = 0; i < length; ++i) {
            // Any 16-bit value may come up, so halves of pairs appear alone, doubled or in the
            // wrong order.
            text += QChar(char16_t(random.bounded(0x10000)));
        }
        // The ordinary words at the end give punctuation, filler, list and dictionary stages
        // something to work on right after the broken part, so they do not all pass the text by.
        refineTwice(text + " hello comma world um one a two b");
    }
}

TEST_F(HostileInput, HundredKilobytes)
{
    // Sets off several stages at once: fillers, correction markers with a restart, numbers, an
    // identifier cue, parentheses and a new line. The blank at the end keeps the last word apart
    // from the first word of the next copy.
    const QString sentence = "um so actually send the report to john sorry send the report to mary comma one milk "
                             "two eggs camel case user name dot json open paren x close paren new line ";
    QString text;
    // size() counts UTF-16 code units, so the loop stops at 102,400 units or up to one sentence
    // beyond, which takes about twice as many bytes in memory.
    while (text.size() < 100 * 1024) {
        text += sentence;
    }
    // Two full refinements of a long text with hundreds of markers. No time limit is set, so a
    // stage whose cost grows much faster than the text shows up as a slow test and not as a failed
    // one.
    const RefinedTranscript result = refineTwice(text);
    // The exact text is not worth writing down; this only makes sure that chained corrections do
    // not cut away everything.
    EXPECT_FALSE(result.refinedText.isEmpty());
}

} // namespace
