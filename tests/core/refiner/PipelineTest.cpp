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

DictationContext requesting(std::vector<RefinementCommand> commands)
{
    DictationContext context;
    context.requestedCommands = std::move(commands);
    return context;
}

TranscriptRefinementConfig configWith(std::vector<RefinementCommand> enabled)
{
    TranscriptRefinementConfig config = TranscriptRefinementConfig::defaultConfig();
    config.enabledCommands = std::move(enabled);
    return config;
}

std::vector<RefinementCommand> everyCommand()
{
    return quillane::refinementCommandAllCases();
}

TEST(TranscriptRefinementConfig, DefaultValue)
{
    const TranscriptRefinementConfig config = TranscriptRefinementConfig::defaultConfig();
    EXPECT_EQ(config.enabledCommands, quillane::refinementCommandDefaultLocalPipeline());
    EXPECT_EQ(config.fillerRemovalAggressiveness, 0.6);
    EXPECT_TRUE(config.personalDictionary.empty());
    EXPECT_TRUE(config.snippetTemplates.empty());
    EXPECT_TRUE(config.styleProfiles.empty());
}

TEST(NormalizeWhitespace, CollapsesInsideLinesAndKeepsLineBreaks)
{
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
    for (const auto &c : cases) {
        EXPECT_EQ(LocalTranscriptRefiner::normalizeWhitespace(c.text), c.expected) << quillane::test::visible(c.text);
    }
}

TEST(Pipeline, RequestedCommandsReplaceTheEnabledOnes)
{
    const TranscriptRefinementConfig config =
        configWith({Cmd::backtrackCorrection, Cmd::fillerRemoval, Cmd::spokenPunctuation});
    const QString text = "send the report to john sorry send the report to um mary comma today";

    const RefinedTranscript onlyFiller =
        LocalTranscriptRefiner::refineWith(config, text, requesting({Cmd::fillerRemoval}));
    EXPECT_EQ(onlyFiller.refinedText, "send the report to john sorry send the report to mary comma today");
    EXPECT_EQ(onlyFiller.appliedCommands, std::vector<RefinementCommand>{Cmd::fillerRemoval});

    const RefinedTranscript enabled = LocalTranscriptRefiner::refineWith(config, text, DictationContext{});
    EXPECT_EQ(enabled.refinedText, "send the report to mary, today");
    EXPECT_EQ(enabled.appliedCommands,
              (std::vector<RefinementCommand>{Cmd::backtrackCorrection, Cmd::spokenPunctuation, Cmd::fillerRemoval}));
}

TEST(Pipeline, StagesRunInFixedOrderWhateverTheRequestOrder)
{
    TranscriptRefinementConfig config = configWith({});
    StyleProfile upper;
    upper.name = "loud";
    upper.capitalization = StyleCapitalization::uppercase;
    config.styleProfiles = {upper};

    const RefinedTranscript result = LocalTranscriptRefiner::refineWith(
        config, "send the report to john sorry send the report to mary",
        requesting({Cmd::styleAdjustment, Cmd::backtrackCorrection, Cmd::styleAdjustment}));
    EXPECT_EQ(result.refinedText, "SEND THE REPORT TO MARY");
    EXPECT_EQ(result.appliedCommands, (std::vector<RefinementCommand>{Cmd::backtrackCorrection, Cmd::styleAdjustment}));
}

TEST(Pipeline, OnlyStagesThatChangeTheTextAreApplied)
{
    const RefinedTranscript result = LocalTranscriptRefiner::refineWith(
        TranscriptRefinementConfig::defaultConfig(), "  nothing   to do \n\n here  ", DictationContext{});
    EXPECT_EQ(result.rawText, "nothing to do\n\nhere");
    EXPECT_EQ(result.refinedText, "nothing to do\n\nhere");
    EXPECT_TRUE(result.appliedCommands.empty());

    const RefinedTranscript none =
        LocalTranscriptRefiner::refineWith(configWith({}), "  um  hello comma\r\nworld ", DictationContext{});
    EXPECT_EQ(none.rawText, "um hello comma world");
    EXPECT_EQ(none.refinedText, none.rawText);
    EXPECT_TRUE(none.appliedCommands.empty());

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
    StyleProfile lower;
    lower.name = "lower";
    lower.capitalization = StyleCapitalization::lowercase;
    config.styleProfiles = {lower};
    const QString decomposed = QString::fromUtf8("cafe\u0301");
    const RefinedTranscript result = LocalTranscriptRefiner::refineWith(config, decomposed, DictationContext{});
    EXPECT_TRUE(result.appliedCommands.empty());
    EXPECT_EQ(result.refinedText, decomposed);
}

// The default configuration, as a fresh installation refines a dictation:
// everyday speech comes out as spoken, fillers go where commas set them off,
// and only a dictated list becomes a list.
TEST(Pipeline, DefaultConfigurationKeepsTheUsersWords)
{
    const TextCase cases[] = {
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
        // Fillers set off by commas.
        {"um opening a sentence", "Um, hello there.", "Hello there."},
        {"um between commas", "So, um, yes.", "So, yes."},
        {"um with its comma", "so um, yes", "so yes"},
        {"like between commas", "It was, like, really far.", "It was really far."},
        {"you know opening and closing sentences", "You know, it works. It was huge, you know.",
         "It works. It was huge."},
        // Dictated lists.
        {"a list with words before it", "My shopping list: one, milk, two, eggs, three, bread.",
         "My shopping list:\n1. milk\n2. eggs\n3. bread"},
        {"number words opening sentences", "One, call the bank. Two, pay the rent. Three, book the flight.",
         "1. call the bank\n2. pay the rent\n3. book the flight"},
        {"numerals the engine wrote", "1. Draft the plan. 2. Review it.", "1. Draft the plan\n2. Review it"},
        {"spoken marks, a list and a filler in it",
         "todo colon one comma call anna period two comma like comma book the flight",
         "todo:\n1. call anna\n2. book the flight"},
        // The other stages of a dictation.
        {"spoken comma", "hello comma world", "hello, world"},
        {"spoken new line survives filler removal", "first line new line second line um done",
         "first line\nsecond line done"},
        {"false start after an earlier sentence",
         "We met yesterday. Please send the report to John, actually send the report to Mary tomorrow.",
         "We met yesterday. Send the report to Mary tomorrow."},
    };
    LocalTranscriptRefiner refiner([] { return TranscriptRefinementConfig::defaultConfig(); });
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quillane::test::runTask(refiner.refine(c.text, DictationContext{})).refinedText, c.expected);
    }
}

TEST(Pipeline, RealisticDictations)
{
    TranscriptRefinementConfig config = TranscriptRefinementConfig::defaultConfig();
    PersonalDictionaryTerm quillane;
    quillane.spokenForm = "quill lane";
    quillane.writtenForm = "Quillane";
    config.personalDictionary = {quillane};
    SnippetTemplate signature;
    signature.title = "Signature";
    signature.cuePhrase = "my signature";
    signature.content = "Best regards,\nTom Becker";
    config.snippetTemplates = {signature};
    StyleProfile mail;
    mail.name = "Mail";
    mail.bundleIdentifier = "org.mozilla.thunderbird";
    mail.capitalization = StyleCapitalization::sentence;
    config.styleProfiles = {mail};

    const TextCase cases[] = {
        {"an e-mail",
         "hi sarah comma new line um thanks for sending the quill lane numbers period they look great comma "
         "but comma you know comma can we move the review to thursday question mark new line my signature",
         "Hi sarah,\nThanks for sending the quillane numbers. They look great, but can we move the review to "
         "thursday?\nBest regards,\nTom becker"},
        {"a shopping list",
         "uh my shopping list for saturday colon one oat milk comma two eggs comma three comma like comma fresh basil "
         "comma four coffee beans",
         "My shopping list for saturday:\n1. Oat milk\n2. Eggs\n3. Fresh basil\n4. Coffee beans"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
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
    const TranscriptRefinementConfig config = configWith(everyCommand());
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
    const RefinedTranscript lines = LocalTranscriptRefiner::refineWith(configWith({Cmd::developerSyntax}),
                                                                       "line one\nline two", DictationContext{});
    EXPECT_EQ(lines.refinedText, "line one\nline two");
    EXPECT_TRUE(lines.appliedCommands.empty());
}

TEST(LocalTranscriptRefiner, AsksTheProviderOncePerRefinementOnAWorkerThread)
{
    std::atomic<int> calls = 0;
    std::atomic<bool> onMainThread = false;
    QThread *mainThread = QCoreApplication::instance()->thread();
    LocalTranscriptRefiner refiner([&] {
        ++calls;
        if (QThread::currentThread() == mainThread) {
            onMainThread = true;
        }
        return TranscriptRefinementConfig::defaultConfig();
    });
    EXPECT_EQ(calls, 0);

    const RefinedTranscript first =
        quillane::test::runTask(refiner.refine("  hello comma world  ", DictationContext{}));
    EXPECT_EQ(first.rawText, "hello comma world");
    EXPECT_EQ(first.refinedText, "hello, world");
    EXPECT_EQ(first.appliedCommands, std::vector<RefinementCommand>{Cmd::spokenPunctuation});
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(onMainThread);

    quillane::test::runTask(refiner.refine("again", DictationContext{}));
    EXPECT_EQ(calls, 2);
}

TEST(LocalTranscriptRefiner, SeesTheSettingsCurrentAtEachCall)
{
    double aggressiveness = 0.0;
    LocalTranscriptRefiner refiner([&] {
        TranscriptRefinementConfig config = TranscriptRefinementConfig::defaultConfig();
        config.fillerRemovalAggressiveness = aggressiveness;
        return config;
    });
    EXPECT_EQ(refiner.refineNow("um hello", DictationContext{}).refinedText, "um hello");
    aggressiveness = 0.6;
    EXPECT_EQ(refiner.refineNow("um hello", DictationContext{}).refinedText, "hello");
}

TEST(LocalTranscriptRefiner, AFailingProviderStillDeliversTheWords)
{
    LocalTranscriptRefiner refiner([]() -> TranscriptRefinementConfig { throw std::runtime_error("unreadable"); });
    const RefinedTranscript result =
        quillane::test::runTask(refiner.refine(" um  hello comma world ", DictationContext{}));
    EXPECT_EQ(result.rawText, "um hello comma world");
    EXPECT_EQ(result.refinedText, "um hello comma world");
    EXPECT_TRUE(result.appliedCommands.empty());
}

TEST(LocalTranscriptRefiner, ConcurrentRefinementsAgree)
{
    TranscriptRefinementConfig config = configWith(everyCommand());
    for (int i = 0; i < 20; ++i) {
        PersonalDictionaryTerm t;
        t.spokenForm = QStringLiteral("term%1 spoken").arg(i);
        t.writtenForm = QStringLiteral("Term%1").arg(i);
        config.personalDictionary.push_back(t);
    }
    const LocalTranscriptRefiner refiner([config] { return config; });
    const QString text = "um term3 spoken comma one alpha two beta and camel case user name dot json";
    const RefinedTranscript expected = refiner.refineNow(text, DictationContext{});
    QList<QFuture<RefinedTranscript>> futures;
    for (int i = 0; i < 16; ++i) {
        futures.append(QtConcurrent::run([&] { return refiner.refineNow(text, DictationContext{}); }));
    }
    for (QFuture<RefinedTranscript> &future : futures) {
        EXPECT_EQ(future.result(), expected);
    }
}

// Hostile input: every command on, a dictionary and snippets configured.
class HostileInput : public ::testing::Test {
protected:
    HostileInput()
        : config(configWith(everyCommand()))
    {
        config.fillerRemovalAggressiveness = 1.0;
        for (const char *spoken : {"a", "open paren", "$", "\\", "(", "*+?", "one two"}) {
            PersonalDictionaryTerm t;
            t.spokenForm = QString::fromUtf8(spoken);
            t.writtenForm = QStringLiteral("[$1\\0]");
            config.personalDictionary.push_back(t);
        }
        SnippetTemplate s;
        s.title = "s";
        s.cuePhrase = "sorry";
        s.content = "actually sorry";
        config.snippetTemplates = {s};
        StyleProfile p;
        p.name = "p";
        p.capitalization = StyleCapitalization::sentence;
        config.styleProfiles = {p};
    }

    RefinedTranscript refineTwice(const QString &text)
    {
        const RefinedTranscript first = LocalTranscriptRefiner::refineWith(config, text, DictationContext{});
        const RefinedTranscript second = LocalTranscriptRefiner::refineWith(config, text, DictationContext{});
        EXPECT_EQ(first, second) << "refining must be deterministic";
        EXPECT_EQ(LocalTranscriptRefiner::normalizeWhitespace(first.refinedText), first.refinedText);
        return first;
    }

    TranscriptRefinementConfig config;
};

TEST_F(HostileInput, UnbalancedAndRepeatedMarkers)
{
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
    QRandomGenerator random(20261214);
    const char32_t ranges[][2] = {{0x20, 0x7E},     {0x09, 0x0D},      {0xA0, 0x24F},    {0x300, 0x36F},
                                  {0x900, 0x97F},   {0x980, 0x9FF},    {0x2000, 0x206F}, {0x3000, 0x303F},
                                  {0xFE00, 0xFE0F}, {0x1F300, 0x1F64F}};
    for (int round = 0; round < 300; ++round) {
        QString text;
        const int length = int(random.bounded(1, 200));
        for (int i = 0; i < length; ++i) {
            const auto &range = ranges[random.bounded(int(std::size(ranges)))];
            const char32_t c = range[0] + char32_t(random.bounded(int(range[1] - range[0] + 1)));
            text += QString::fromUcs4(&c, 1);
            if (random.bounded(6) == 0) {
                text += u' ';
            }
        }
        refineTwice(text);
    }
    // Raw code units, lone surrogates included, in the text and in a dictionary term.
    PersonalDictionaryTerm broken;
    broken.spokenForm = QString(QChar(0xD800)) + u'x';
    broken.writtenForm = QString(QChar(0xDC00));
    config.personalDictionary.push_back(broken);
    for (int round = 0; round < 100; ++round) {
        QString text;
        const int length = int(random.bounded(1, 120));
        for (int i = 0; i < length; ++i) {
            text += QChar(char16_t(random.bounded(0x10000)));
        }
        refineTwice(text + " hello comma world um one a two b");
    }
}

TEST_F(HostileInput, HundredKilobytes)
{
    const QString sentence = "um so actually send the report to john sorry send the report to mary comma one milk "
                             "two eggs camel case user name dot json open paren x close paren new line ";
    QString text;
    while (text.size() < 100 * 1024) {
        text += sentence;
    }
    const RefinedTranscript result = refineTwice(text);
    EXPECT_FALSE(result.refinedText.isEmpty());
}

} // namespace
