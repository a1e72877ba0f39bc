// Cost of refining one dictation: a realistic 200-word transcript with every
// command on, 200 dictionary terms and 50 snippets, and how the cost grows
// with the size of the personal dictionary. Refining stays linear in the
// length of the text: texts of 200,000 characters of shapes that once made a
// stage quadratic each refine well under a second.

#include "core/refiner/LocalTranscriptRefiner.h"

#include <benchmark/benchmark.h>

using namespace quillane;

namespace {

// About 200 spoken words: greetings, spoken punctuation, a false start, a
// numbered list, fillers, developer talk and a snippet cue.
const QString kTranscript = QStringLiteral(
    "um hi team comma new line so basically I wanted to give you a quick update on the quill lane release period "
    "we shipped the new json api on monday comma and the sdk docs are live at docs dot quillane dot dev slash api "
    "period we will send the report to finance on friday comma sorry comma we will send the report to finance on "
    "thursday instead period the open items for this week are colon one fix the login timeout on the web client two "
    "update the oauth flow for the mobile app three write the release notes and the migration guide four check the "
    "nightly build period uh you know comma the dashboard is like really slow when the url has many filters comma so "
    "please look at the sql query in the reports service before we ship period for the code comment use camel case "
    "fetch user reports and call it with open paren user id close paren whenever the cache is cold period I think "
    "we should also talk to the design team about the onboarding screens because literally everyone asked about "
    "them during the demo question mark let me know if you have any questions or if anything is blocking you "
    "before friday exclamation mark new line thanks again for all the hard work this sprint new line my signature");

// Builds the configuration for the realistic transcript. Both counts may be 0, which leaves that
// list without additions. Most entries are there to be searched for and not found: of the terms
// only "quill lane" occurs in kTranscript, and of the snippets only "my signature".
TranscriptRefinementConfig benchConfig(int dictionaryTerms, int snippets)
{
    TranscriptRefinementConfig config = TranscriptRefinementConfig::defaultConfig();
    config.enabledCommands = refinementCommandAllCases();
    // Paired by index with realWritten, so both lists must keep the same length and order.
    const QStringList realTerms = {"quill lane", "kube", "post gres", "git hub", "jira"};
    const QStringList realWritten = {"Quillane", "Kubernetes", "Postgres", "GitHub", "Jira"};
    for (int i = 0; i < dictionaryTerms; ++i) {
        PersonalDictionaryTerm term;
        // The first five terms are the real ones; generated terms fill the rest. With 200 terms
        // that makes 195 generated ones, from "vendor5 widget" to "vendor199 widget".
        if (i < realTerms.size()) {
            term.spokenForm = realTerms.at(i);
            term.writtenForm = realWritten.at(i);
        } else {
            term.spokenForm = QStringLiteral("vendor%1 widget").arg(i);
            term.writtenForm = QStringLiteral("Vendor%1Widget").arg(i);
        }
        // Marks terms 0, 7, 14 and so on as case-sensitive, 29 of 200. Term 0 is "quill lane",
        // which the transcript has in the same lower case, so its spelling still agrees.
        term.isCaseSensitive = i % 7 == 0;
        config.personalDictionary.push_back(term);
    }
    for (int i = 0; i < snippets; ++i) {
        SnippetTemplate snippet;
        snippet.title = QStringLiteral("Snippet %1").arg(i);
        // Snippet 0 has the cue that ends the transcript, and its content spans two lines. The
        // others have numbered cues that the transcript doesn't contain.
        snippet.cuePhrase = i == 0 ? QStringLiteral("my signature") : QStringLiteral("insert block %1").arg(i);
        snippet.content = i == 0 ? QStringLiteral("Best regards,\nTom") : QStringLiteral("Block %1 text").arg(i);
        config.snippetTemplates.push_back(snippet);
    }
    StyleProfile profile;
    profile.name = "Default";
    profile.capitalization = StyleCapitalization::sentence;
    // Replaces whatever profiles the default configuration has, so exactly one style is in force.
    config.styleProfiles = {profile};
    return config;
}

void BM_RefineRealisticTranscript(benchmark::State &state)
{
    const TranscriptRefinementConfig config = benchConfig(200, 50);
    // The lambda owns a copy of the configuration and returns another copy at each call, so
    // whatever the refiner spends on fetching it during a refine is part of the time.
    const LocalTranscriptRefiner refiner([config] { return config; });
    const DictationContext context;
    for (auto _ : state) {
        RefinedTranscript result = refiner.refineNow(kTranscript, context);
        benchmark::DoNotOptimize(result);
    }
    // Splits at single spaces, so spoken marks such as "comma" and "new line" count as words too.
    state.counters["words"] = double(kTranscript.split(u' ').size());
}
BENCHMARK(BM_RefineRealisticTranscript)->Unit(benchmark::kMicrosecond);

void BM_RefineByDictionarySize(benchmark::State &state)
{
    // The number of snippets stays at 50, so differences between the runs come from the dictionary
    // alone.
    const TranscriptRefinementConfig config = benchConfig(int(state.range(0)), 50);
    const LocalTranscriptRefiner refiner([config] { return config; });
    const DictationContext context;
    for (auto _ : state) {
        RefinedTranscript result = refiner.refineNow(kTranscript, context);
        benchmark::DoNotOptimize(result);
    }
    state.SetComplexityN(state.range(0));
}
// 0 gives the cost without a dictionary. From 50 on each size is four times the last, so a cost
// linear in the number of terms should at most quadruple from one run to the next.
BENCHMARK(BM_RefineByDictionarySize)->Arg(0)->Arg(50)->Arg(200)->Arg(800)->Arg(3200)->Unit(benchmark::kMicrosecond);

// Where the time goes: each stage alone on the normalised transcript.
void BM_Stage(benchmark::State &state)
{
    const TranscriptRefinementConfig config = benchConfig(200, 50);
    // Every stage but the first gets this same text and not the output of the stage before. The
    // stage times therefore need not add up to the time of a whole refine.
    const QString text = LocalTranscriptRefiner::normalizeWhitespace(kTranscript);
    const DictationContext context;
    // The number picks both the case below and the entry in `names`. A new stage needs a case, a
    // name at the same position and a wider DenseRange.
    const int stage = int(state.range(0));
    for (auto _ : state) {
        QString out;
        switch (stage) {
        case 0:
            // The only stage that starts from the raw transcript, since normalising is what it
            // measures.
            out = LocalTranscriptRefiner::normalizeWhitespace(kTranscript);
            break;
        case 1:
            out = LocalTranscriptRefiner::applyBacktrackingCorrection(text);
            break;
        case 2:
            out = LocalTranscriptRefiner::applyDictionaryTerms(config.personalDictionary, text, context);
            break;
        case 3:
            out = LocalTranscriptRefiner::applySnippetTemplates(config.snippetTemplates, text);
            break;
        case 4:
            out = LocalTranscriptRefiner::applySpokenPunctuation(text);
            break;
        case 5:
            out = LocalTranscriptRefiner::applyNumberedListFormatting(text);
            break;
        case 6:
            out = LocalTranscriptRefiner::applyFillerRemoval(text, 0.6);
            break;
        case 7:
            out = LocalTranscriptRefiner::applyStyleProfiles(config.styleProfiles, text, context);
            break;
        case 8:
            out = LocalTranscriptRefiner::applyDeveloperSyntax(text);
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    static const char *names[] = {"normalize",    "backtrack", "dictionary", "snippets", "punctuation",
                                  "numberedList", "filler",    "style",      "developer"};
    state.SetLabel(names[stage]);
}
BENCHMARK(BM_Stage)->DenseRange(0, 8)->Unit(benchmark::kMicrosecond);

constexpr qsizetype kLongTextLength = 200000;

// Appends whole pieces until the length is reached, then cuts off the excess, so the last piece
// may end in the middle of a word. "Um. " has 4 characters and fits 50,000 times into 200,000. The
// piece must not be empty, or the loop would never end.
QString repeatedTo(const QString &piece, qsizetype length)
{
    QString text;
    // The last piece can overshoot the length by up to its own size less one; reserving for that
    // avoids growing the string on the way.
    text.reserve(length + piece.size());
    while (text.size() < length) {
        text += piece;
    }
    return text.left(length);
}

// 200,000 characters of one shape each: runs of closing quotes and brackets
// before a correction marker, many markers, many list numbers, spoken marks
// beside the engine's own, many fillers (also one after another, each its
// own sentence or set off by its comma), markers whose restart was never
// said, mark words that are words, dictated marks beside mark words that
// are nouns, beliefs and restarts that add, mark words that are nouns by
// the sentence's shape, "like" among verbs and house numbers, and everyday
// speech.
QString longText(int shape)
{
    const qsizetype n = kLongTextLength;
    switch (shape) {
    case 0: {
        const QString head = QStringLiteral("He said \"send the report to John");
        const QString tail = QStringLiteral(", sorry, send the report to Mary.");
        // The run fills what head and tail leave over, so the text is exactly n long: 200,000 - 32
        // - 33 = 199,935 characters of closing marks. The marker comes only after all of them, so
        // a search back from it has the whole run to cross.
        return head + repeatedTo(QStringLiteral(")\"\u201D]"), n - head.size() - tail.size()) + tail;
    }
    // The counterpart of shape 0 without commas, full stop or quotes, as raw speech would come.
    // The numbers follow the order of `names` in BM_RefineLongText, not the order of the cases
    // here.
    case 7: {
        const QString head = QStringLiteral("send the report to john");
        const QString tail = QStringLiteral(" sorry send the report to mary");
        return head + repeatedTo(QStringLiteral(")]"), n - head.size() - tail.size()) + tail;
    }
    case 1:
        return repeatedTo(QStringLiteral("send the report to John, sorry, "), n);
    case 2:
        return repeatedTo(QStringLiteral("One, milk. Two, eggs. 3) bread\n"), n);
    case 3:
        return repeatedTo(QStringLiteral("Milk, comma, eggs. Period. New line. a new line "), n);
    // Holds the same marks both as signs and as spoken names, so a spoken "comma" stands between
    // commas that are already written.
    case 4:
        return repeatedTo(QStringLiteral("Um, like, you know, it was, uh, huge, you know? Um. "), n);
    case 5:
        return repeatedTo(QStringLiteral("Please ask Dr. Patel to send the results today, actually ask Mr. "), n);
    // "Dr." and "Mr." put full stops inside a sentence, close to the marker "actually".
    case 8:
        return repeatedTo(QStringLiteral("Um. "), n);
    case 9:
        return repeatedTo(QStringLiteral("um, "), n);
    case 10:
        return repeatedTo(QStringLiteral("It was a long day, I mean "), n);
    case 11:
        return repeatedTo(QStringLiteral("The billing period ends. Period. Semicolon usage, a trailing newline "), n);
    case 12:
        // The word "period" comes three times in each piece: first as a dictated mark after
        // "test", then as a noun in "cooldown period" and "pay period".
        return repeatedTo(QStringLiteral("good morning comma this is a test period the cooldown period on that "
                                         "ability ends each pay period uh oh "),
                          n);
    case 13:
        return repeatedTo(QStringLiteral("I thought the match was at three, actually, the match was at two, I like "
                                         "the blue one, I mean, I like the green one too, "),
                          n);
    case 14:
        // Puts a digit right after "new line", where it belongs to an address and doesn't number a
        // list item.
        return repeatedTo(QStringLiteral("It was a long period, the Pythagorean comma is small, subscribe, like, "
                                         "and share new line 1 Mill Lane new line 4 Mill Lane "),
                          n);
    // Shape 6, "quantities", has no case of its own and lands here: number words that count things
    // instead of numbering a list.
    default:
        return repeatedTo(QStringLiteral("I need one onion, two carrots and three potatoes. "), n);
    }
}

void BM_RefineLongText(benchmark::State &state)
{
    TranscriptRefinementConfig config = TranscriptRefinementConfig::defaultConfig();
    // Argument 1 turns on every command and 0 keeps the default set. No dictionary terms or
    // snippets are added here, unlike in benchConfig().
    if (state.range(1) != 0) {
        config.enabledCommands = refinementCommandAllCases();
    }
    const LocalTranscriptRefiner refiner([config] { return config; });
    // Built before the loop, so only refining is timed.
    const QString text = longText(int(state.range(0)));
    const DictationContext context;
    for (auto _ : state) {
        RefinedTranscript result = refiner.refineNow(text, context);
        benchmark::DoNotOptimize(result);
    }
    // Indexed by the same shape number that longText() takes, 0 to 14. A new shape needs a case
    // there, a name here and a wider range in the registration.
    static const char *names[] = {"closing-run-before-marker",
                                  "many-markers",
                                  "many-list-numbers",
                                  "spoken-and-engine-marks",
                                  "many-fillers",
                                  "titles-and-markers",
                                  "quantities",
                                  "raw-closing-run-before-marker",
                                  "fillers-as-sentences",
                                  "fillers-with-commas",
                                  "markers-without-restart",
                                  "mark-words-as-words",
                                  "dictated-marks-and-period-nouns",
                                  "beliefs-and-restarts-that-add",
                                  "nouns-by-shape-verbs-and-addresses"};
    state.SetLabel(QStringLiteral("%1, %2")
                       .arg(QString::fromLatin1(names[state.range(0)]),
                            state.range(1) != 0 ? QStringLiteral("every command") : QStringLiteral("default commands"))
                       .toStdString());
    // Comes to 200,000 for each shape, so the times of different shapes can be compared directly.
    state.counters["chars"] = double(text.size());
}
// Combines 15 shapes with both command sets, 30 runs in all; CreateDenseRange includes its upper
// end.
BENCHMARK(BM_RefineLongText)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 14, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main() for this program, which runs the benchmarks registered above without creating a
// Qt application object.
BENCHMARK_MAIN();
