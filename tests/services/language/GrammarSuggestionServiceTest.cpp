#include "services/language/GrammarModelSuggestionService.h"
#include "services/observability/SystemLog.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

using namespace quillane;
using namespace quillane::test;

namespace {

QString readAll(const QString &path)
{
    return QString::fromUtf8(readFile(path));
}

// A service wired to the fixture llama-cli and a real model file in a temporary folder.
struct Harness {
    // Declared first, so the folder it provides exists when the constructor builds the model path
    // and is still there while the other members are destroyed.
    ScopedXdgEnvironment xdg;
    QTemporaryDir record;
    QString modelPath;
    GrammarModelSuggestionConfig config;
    // Counts how often the service asks for its configuration, which lets a test prove that a
    // request ended before reading it.
    int configReads = 0;
    // An empty value stands for a machine on which no engine was found.
    std::optional<QString> executable = fixturePath("llama-cli");
    // In nanoseconds, starting at the product's own limit; a test may lower it before asking.
    quint64 timeout = GrammarModelSuggestionService::timeoutNanoseconds;

    Harness()
    {
        modelPath = xdg.root() + "/grammar.gguf";
        QFile model(modelPath);
        model.open(QIODevice::WriteOnly);
        model.write("gguf");
        config.suggestionsEnabled = true;
        // The path is padded with spaces on purpose: the run succeeds, and the recorded argument
        // matches the bare path, only if the service trims it.
        config.grammarModelStatus = GrammarModelStatus{true, "  " + modelPath + " ", "", "qwen-test"};
        // Base codes only, so a regional request such as pt-BR must be reduced to pt before it is
        // looked up here.
        config.supportedLanguageCodes = {"en", "pt", "de"};
        qputenv("FAKE_LLAMA_RECORD", QFile::encodeName(record.path()));
    }
    ~Harness()
    {
        qunsetenv("FAKE_LLAMA_RECORD");
        qunsetenv("FAKE_LLAMA_MODE");
        qunsetenv("FAKE_LLAMA_ANSWER");
    }

    // The closures hold a pointer to this harness and read its fields at call time, so the harness
    // must outlive the service it returns. Nothing is copied when the service is made: a
    // configuration, engine or timeout changed later still takes effect.
    GrammarModelSuggestionService service()
    {
        return GrammarModelSuggestionService(
            [this] {
                ++configReads;
                return config;
            },
            [this] { return executable; },
            [this](QString exe, QStringList args, std::optional<CommandEnvironment> env) {
                // Starts a real process through the product's runner; only the time limit is the
                // harness's.
                return EnvironmentBootstrapService::runCommand(exe, args, env, timeout);
            });
    }

    // Sets the engine's mode and answer, then runs one request to its end. Each call builds a new
    // service, so anything remembered from one request to the next must live outside the service
    // object.
    std::optional<GrammarSuggestion> ask(const QString &text, const QString &language, const char *mode,
                                         const QString &answer = {})
    {
        qputenv("FAKE_LLAMA_MODE", mode);
        qputenv("FAKE_LLAMA_ANSWER", answer.toUtf8());
        auto s = service();
        return runTask(s.suggestion(text, language));
    }
};

} // namespace

TEST(GrammarSuggestion, RewriteComesBackAndThePromptTravelsInAPrivateFile)
{
    Harness h;
    const auto suggestion = h.ask("  i has a < b & c  ", "EN", "rewrite", "I have a < b & c.");
    ASSERT_TRUE(suggestion.has_value());
    // The text comes back without its outer spaces but otherwise as dictated: the escaping of <
    // and & is for the prompt alone.
    EXPECT_EQ(suggestion->originalText, "i has a < b & c");
    EXPECT_EQ(suggestion->suggestedText, "I have a < b & c.");
    EXPECT_EQ(suggestion->languageCode, "en");

    const QStringList args = readAll(h.record.path() + "/args").split('\n', Qt::SkipEmptyParts);
    // The count covers 4 arguments for model and prompt file, 10 checked by the first slice, 4 for
    // two thread settings at 14 to 17, and 10 in the tail. A new flag shifts these positions, so
    // every index below moves with it.
    ASSERT_EQ(args.size(), 28);
    EXPECT_EQ(args[0], "-m");
    EXPECT_EQ(args[1], h.modelPath) << "the model path is passed trimmed";
    EXPECT_EQ(args[2], "--file");
    EXPECT_FALSE(args.join(' ').contains("i has")) << "the dictated text never appears on the command line";
    EXPECT_EQ(args.mid(4, 10),
              (QStringList{"--no-conversation", "--simple-io", "-n", "80", "-c", "1024", "-b", "256", "-ub", "256"}));
    EXPECT_EQ(args.mid(18),
              (QStringList{"--temp", "0.0", "--top-k", "1", "--top-p", "1.0", "--no-perf", "--flash-attn",
                           "--gpu-layers", "999"}));
    // The thread count depends on the machine, so only its lower bound is checked, and that both
    // settings carry the same number.
    EXPECT_GE(args[15].toInt(), 2);
    EXPECT_EQ(args[15], args[17]);

    // The mode and text are read from the engine's record, because the prompt file itself is gone
    // once the run ends. Mode 600 means only the owner could read the dictated words while it
    // existed.
    EXPECT_EQ(readAll(h.record.path() + "/prompt-mode").trimmed(), "600");
    const QString prompt = readAll(h.record.path() + "/prompt");
    EXPECT_TRUE(prompt.startsWith("You are a local grammar correction model for dictated text.\n"));
    // Escaping keeps dictated markup from being taken for the tags that enclose the input: the <
    // in the sentence arrives as &lt; and cannot open or close one.
    EXPECT_TRUE(prompt.endsWith("Language: en\nInput:\n<text>i has a &lt; b &amp; c</text>")) << prompt.toStdString();
    // Pins the length of the fixed instructions before the language line at 490 characters, so any
    // change to their wording must change this number too.
    EXPECT_EQ(prompt.indexOf("Language: "), 490);
    EXPECT_FALSE(QFile::exists(args[3])) << "the prompt file is removed after the run";
}

TEST(GrammarSuggestion, OutputShapesThatYieldARewrite)
{
    Harness h;
    EXPECT_EQ(h.ask("teh cat", "pt-BR", "ansi", "The cat.")->suggestedText, "The cat.");
    EXPECT_EQ(h.ask("teh cat", "en", "quoted", "The cat.")->suggestedText, "The cat.");
    // Only the capital differs from the input, and that is enough for a suggestion; a difference
    // in spacing alone is not.
    EXPECT_EQ(h.ask("teh cat", "en", "rewrite", "teh Cat")->suggestedText, "teh Cat") << "case differences count";
}

TEST(GrammarSuggestion, NothingToSuggest)
{
    Harness h;
    // The double space and the line break collapse to single spaces, which leaves the input
    // sentence, so there is nothing to offer.
    EXPECT_FALSE(h.ask("The cat sat.", "en", "rewrite", "The  cat\nsat.").has_value());
    EXPECT_FALSE(h.ask("The cat sat.", "en", "example").has_value());
    // Japanese is not among the harness's three languages, so even a ready answer is not offered.
    EXPECT_FALSE(h.ask("The cat sat.", "ja", "rewrite", "x").has_value());
    const int reads = h.configReads;
    EXPECT_FALSE(h.ask(" \n\t ", "en", "rewrite", "x").has_value());
    EXPECT_EQ(h.configReads, reads) << "blank text never reads the configuration";
    h.config.suggestionsEnabled = false;
    EXPECT_FALSE(h.ask("teh cat", "en", "rewrite", "The cat.").has_value());
}

TEST(GrammarSuggestion, FailuresAreLoggedWithoutTheUsersText)
{
    Harness h;
    QStringList lines;
    // The writer refers to the local list, so the previous one must be back in place before the
    // list goes out of scope.
    const auto previous = SystemLog::setWriter([&lines](SystemLog::Type, const QString &line) { lines << line; });
    // Lines pile up over the whole test, so each event is picked out by its bracketed name and
    // expected exactly once.
    auto logged = [&lines](const QString &name) { return lines.filter("[" + name + "]"); };

    EXPECT_FALSE(h.ask("secret words here", "en", "fail").has_value());
    ASSERT_EQ(logged("grammar_runtime_failed").size(), 1);
    EXPECT_TRUE(logged("grammar_runtime_failed").first().contains("\"exit_code\": CorvelinCore.TelemetryValue.int(1)"));
    EXPECT_TRUE(logged("grammar_runtime_failed").first().contains("\"stderr_length\""));

    qputenv("FAKE_LLAMA_MODE", "junk");
    EXPECT_FALSE(h.ask("secret words here", "en", "junk").has_value());
    ASSERT_EQ(logged("grammar_runtime_unparseable").size(), 1);
    EXPECT_TRUE(logged("grammar_runtime_unparseable").first().contains("\"stdout_length\""));

    h.executable.reset();
    EXPECT_FALSE(h.ask("secret words here", "en", "rewrite", "The cat.").has_value());
    ASSERT_EQ(logged("grammar_runtime_missing").size(), 1);
    // Without an engine, the log names the configured model.
    EXPECT_TRUE(logged("grammar_runtime_missing").first().contains("qwen-test"));

    // The engine has to be back, or the request would fail for want of it and the missing model
    // would not be what is tested.
    h.executable = fixturePath("llama-cli");
    h.config.grammarModelStatus.modelPath = h.xdg.root() + "/missing.gguf";
    EXPECT_FALSE(h.ask("secret words here", "en", "rewrite", "The cat.").has_value());
    ASSERT_EQ(logged("grammar_model_missing").size(), 1);
    EXPECT_TRUE(logged("grammar_model_missing").first().contains("missing.gguf"));

    SystemLog::setWriter(previous);
    // Looks through the lines of all four failures together, since each request carried the same
    // marker word.
    EXPECT_TRUE(lines.filter("secret").isEmpty()) << lines.join('\n').toStdString();
}

TEST(GrammarSuggestion, AHungEngineIsKilledAtItsTimeLimit)
{
    Harness h;
    // The product's limit is 20 s; the mechanism is the same. A second leaves
    // the engine time to start and say who it is even on a loaded machine.
    h.timeout = 1'000'000'000ULL;
    // The engine writes its process number here, which lets the test check that very process after
    // the runner has given up on it.
    const QString pidFile = h.record.path() + "/pid";
    ScopedEnv pid("FAKE_LLAMA_PID_FILE", QFile::encodeName(pidFile));
    QStringList lines;
    const auto previous = SystemLog::setWriter([&lines](SystemLog::Type, const QString &line) { lines << line; });
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(h.ask("secret words here", "en", "hang").has_value());
    // Ten seconds is well above the one-second limit but half the product's 20, so a runner that
    // ignored the given timeout would fail here.
    EXPECT_LT(timer.elapsed(), 10000);
    SystemLog::setWriter(previous);

    const qint64 engine = readPid(pidFile);
    ASSERT_GT(engine, 0) << "the engine never ran: " << lines.join('\n').toStdString();
    // The state is taken before the clean-up kill, so a leftover engine is ended and still
    // reported as a failure.
    const bool stillRunning = processExists(engine);
    if (stillRunning) {
        ::kill(pid_t(engine), SIGKILL);
    }
    EXPECT_FALSE(stillRunning) << "the hung engine was left running";
    const QStringList failed = lines.filter("[grammar_runtime_failed]");
    ASSERT_EQ(failed.size(), 1) << lines.join('\n').toStdString();
    // The engine ends at the runner's SIGTERM, and that ending is its status.
    EXPECT_TRUE(failed.first().contains("\"exit_code\": CorvelinCore.TelemetryValue.int(15)"))
        << failed.first().toStdString();
    EXPECT_TRUE(lines.filter("secret").isEmpty());
}

TEST(GrammarSuggestion, ParsingRules)
{
    using S = GrammarModelSuggestionService;
    // One raw engine output and the suggestion expected from it; an empty expectation means
    // nothing usable was left.
    struct Case {
        QString output;
        std::optional<QString> expected;
    };
    // Of several tagged answers the last counts, whatever the case of its tag, so "second" wins
    // over "first". Entities are decoded, enclosing quotes dropped, and an untagged answer loses
    // its introductory line. Output made only of colour codes and spaces counts as empty.
    const Case cases[] = {
        {"<rewrite>first</rewrite> noise <REWRITE>second</REWRITE>", QString("second")},
        {"<answer>Fixed &lt;tag&gt; &amp; more</answer>", QString("Fixed <tag> & more")},
        {"Here is the fix:\n\nThe real answer.", QString("The real answer.")},
        {"remark\n<out>\"Quoted inside\"</out>", QString("Quoted inside")},
        {"\x1b[32m\x1b[0m   \n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(S::parseSuggestion(c.output), c.expected) << c.output.toStdString();
    }
    // Codes are trimmed, put in lower case and cut at the separator, so zh_Hans gives zh; "auto"
    // and an empty code both fall back to English.
    EXPECT_EQ(S::normalizedLanguageCode(" FR "), "fr");
    EXPECT_EQ(S::normalizedLanguageCode("zh_Hans"), "zh");
    EXPECT_EQ(S::normalizedLanguageCode("auto"), "en");
    EXPECT_EQ(S::normalizedLanguageCode(""), "en");
}

TEST(GrammarSuggestion, TodaysInteractiveLlamaCliAnswersOnceAndExits)
{
    // Since late 2025 llama-cli is a chat: it ignores --no-conversation,
    // waits at ">" for the next turn after its answer, and wants a value
    // after --flash-attn. Asked the old way it never gives a suggestion.
    Harness h;
    h.executable = fixturePath("llama-cli-chat");
    const auto suggestion = h.ask("i has a cat", "en", "rewrite", "I have a cat.");
    ASSERT_TRUE(suggestion.has_value()) << "the chat engine did not answer once and exit";
    EXPECT_EQ(suggestion->suggestedText, "I have a cat.");
    const QStringList args = readAll(h.record.path() + "/args").split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(args.contains("--single-turn")) << args.join(' ').toStdString();
    const qsizetype flash = args.indexOf("--flash-attn");
    // Must stop here when the flag is absent: the index would be -1, and the next line would then
    // read argument 0.
    ASSERT_GE(flash, 0);
    EXPECT_EQ(args.value(flash + 1), "on");
}

TEST(GrammarSuggestion, TheEnginesFlagsComeFromItsHelpReadOncePerProgramFile)
{
    Harness h;
    // A program file of its own, so that no earlier test has asked it yet.
    const QString engine = h.xdg.root() + "/engine/llama-completion";
    writeFile(engine, readFile(fixturePath("llama-cli")), true);
    h.executable = engine;
    const QString helpCount = h.record.path() + "/help-count";
    ScopedEnv count("FAKE_LLAMA_HELP_COUNT", QFile::encodeName(helpCount));

    ASSERT_TRUE(h.ask("teh cat", "en", "rewrite", "The cat.").has_value());
    ASSERT_TRUE(h.ask("teh dog", "en", "rewrite", "The dog.").has_value());
    // The two requests used two service objects, so one help entry shows that the flags are
    // remembered beyond a single service.
    EXPECT_EQ(readAll(helpCount), "help\n") << "--help is read once for the same program";

    // A replaced program (a newer build) is asked again.
    writeFile(engine, readFile(fixturePath("llama-cli")) + "\n# rebuilt\n", true);
    // The path is unchanged and only the file's content differs, so remembering flags by path
    // alone would miss the new build and leave the count at one.
    ASSERT_TRUE(h.ask("teh cat", "en", "rewrite", "The cat.").has_value());
    EXPECT_EQ(readAll(helpCount), "help\nhelp\n");
}

TEST(GrammarSuggestion, FlagsReadFromHelpTexts)
{
    using S = GrammarModelSuggestionService;
    // A flag followed only by its description takes no value, which gives the classic set.
    EXPECT_EQ(S::engineFlags(QStringLiteral("-fa,   --flash-attn                     enable Flash Attention\n"
                                            "--no-perf                               disable timings\n"
                                            "-no-cnv, --no-conversation              force disable conversation\n"
                                            "--simple-io                             basic IO\n")),
              S::classicFlags());
    const GrammarEngineFlags today =
        S::engineFlags(QStringLiteral("-fa,   --flash-attn [on|off|auto]       set Flash Attention use\n"
                                      "--perf, --no-perf                       timings\n"
                                      "-cnv,  --conversation, -no-cnv, --no-conversation\n"
                                      "-st,   --single-turn                    run for a single turn only\n"
                                      "--simple-io                             basic IO\n"));
    EXPECT_EQ(today, (GrammarEngineFlags{true, true, true, true, true, true}));
    // Between the two: a value after --flash-attn, no single turn yet.
    const GrammarEngineFlags between = S::engineFlags(
        QStringLiteral("-fa,   --flash-attn FA   set Flash Attention use ('on', 'off', or 'auto', default: 'auto')\n"
                       "-no-cnv, --no-conversation   force disable conversation mode\n"));
    // Three of the six values are true: the text offers --no-conversation, --flash-attn and a
    // value name after it, but not --single-turn, --simple-io or --no-perf.
    EXPECT_EQ(between, (GrammarEngineFlags{true, false, false, false, true, true}));
    // Flags match as whole words: --single-turns must not count as --single-turn, nor --no-perfect
    // as --no-perf.
    EXPECT_EQ(S::engineFlags("--single-turns and --no-perfect are other flags"),
              (GrammarEngineFlags{false, false, false, false, false, false}));

    const QStringList modern = S::arguments("/m.gguf", "/p.txt", today);
    EXPECT_EQ(modern.mid(0, 7),
              (QStringList{"-m", "/m.gguf", "--file", "/p.txt", "--no-conversation", "--single-turn", "--simple-io"}));
    EXPECT_EQ(modern.mid(modern.size() - 5), (QStringList{"--no-perf", "--flash-attn", "on", "--gpu-layers", "999"}));
    const QStringList bare =
        S::arguments("/m.gguf", "/p.txt", GrammarEngineFlags{false, false, false, false, false, false});
    // The classic command has 28 arguments; without --no-conversation, --simple-io, --no-perf and
    // --flash-attn, 24 remain.
    EXPECT_EQ(bare.size(), 24);
    EXPECT_EQ(bare.mid(4, 2), (QStringList{"-n", "80"}));
    EXPECT_EQ(bare.mid(bare.size() - 3), (QStringList{"1.0", "--gpu-layers", "999"}));
}

TEST(GrammarSuggestion, EngineSearchPrefersLlamaCompletionAndSaysWhyNoneWasFound)
{
    // An engine installed in these system folders would be found whatever PATH says, and the
    // results below would depend on the machine.
    if (QFile::exists("/usr/local/bin/llama-cli") || QFile::exists("/usr/bin/llama-cli")
        || QFile::exists("/usr/local/bin/llama-completion") || QFile::exists("/usr/bin/llama-completion")) {
        GTEST_SKIP() << "this machine has a grammar engine of its own";
    }
    ScopedXdgEnvironment xdg;
    ScopedEnv home("HOME", QFile::encodeName(xdg.root()));
    auto install = [](const QString &path) { writeFile(path, readFile(fixturePath("llama-cli")), true); };
    {
        // Holds only for this block, so the search with nothing to find is over before engines are
        // installed and PATH is set again.
        ScopedEnv path("PATH", QFile::encodeName(xdg.root() + "/nothing"));
        const GrammarEngineLookup none = GrammarModelSuggestionService::findGrammarEngine();
        EXPECT_FALSE(none.executablePath);
        EXPECT_TRUE(none.missingReason.contains("llama-completion")) << none.missingReason.toStdString();
        EXPECT_TRUE(none.missingReason.contains("llama-cli"));
    }

    // llama-cli in Quillane's own folder, llama-completion only in the last
    // folder of PATH: the one-shot tool wins wherever it is.
    install(EnvironmentBootstrapService::installDirectory() + "/llama-cli");
    install(xdg.root() + "/bin-b/llama-completion");
    // An existing but empty folder comes first in PATH, so the search has to go on past it to
    // reach bin-b.
    QDir(xdg.root()).mkpath("bin-a");
    ScopedEnv path("PATH", QFile::encodeName(xdg.root() + "/bin-a:" + xdg.root() + "/bin-b"));
    GrammarEngineLookup found = GrammarModelSuggestionService::findGrammarEngine();
    EXPECT_EQ(found.executablePath, xdg.root() + "/bin-b/llama-completion");
    EXPECT_TRUE(found.missingReason.isEmpty());

    QFile::remove(xdg.root() + "/bin-b/llama-completion");
    found = GrammarModelSuggestionService::findGrammarEngine();
    // With the preferred tool gone, llama-cli is found in the install folder although PATH does
    // not list it.
    EXPECT_EQ(found.executablePath, EnvironmentBootstrapService::installDirectory() + "/llama-cli");
}

TEST(GrammarSuggestion, ExecutableSearchUsesAbsolutePathEntriesOnly)
{
    ScopedXdgEnvironment xdg;
    QDir(xdg.root()).mkpath("bin-a");
    QDir(xdg.root()).mkpath("rel/bin");
    const QString target = xdg.root() + "/bin-a/llama-cli";
    QFile::copy(fixturePath("llama-cli"), target);
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
    // A decoy with the preferred name: if relative PATH entries were followed, it would win over
    // the llama-cli in bin-a.
    const QString relativeTarget = xdg.root() + "/rel/bin/llama-completion";
    QFile::copy(fixturePath("llama-cli"), relativeTarget);
    const QString oldDir = QDir::currentPath();
    // Makes rel/bin a real folder as seen from the working directory, so it is passed over for
    // being relative and not for being absent.
    QDir::setCurrent(xdg.root());
    {
        // Three entries: a relative one, an empty one, which by Unix custom means the current
        // directory, and the absolute folder that should be used.
        ScopedEnv path("PATH", "rel/bin::" + QFile::encodeName(xdg.root() + "/bin-a"));
        const auto found = GrammarModelSuggestionService::resolveExecutablePath();
        // Only the comparison depends on the machine: where a system folder holds an engine, the
        // search still runs but its result is not checked.
        if (!QFile::exists("/usr/local/bin/llama-cli") && !QFile::exists("/usr/bin/llama-cli")
            && !QFile::exists("/usr/local/bin/llama-completion") && !QFile::exists("/usr/bin/llama-completion")) {
            EXPECT_EQ(found, target);
        }
    }
    // The working directory is shared by the whole process, so later tests would otherwise start
    // inside this test's folder.
    QDir::setCurrent(oldDir);
}
