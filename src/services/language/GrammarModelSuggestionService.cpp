/*
 * Asks a local llama.cpp model to correct dictated text and returns the rewrite, or nothing when
 * there is none worth showing. suggestion() drives the rest: it checks the configuration, finds
 * the engine, learns from its --help which flags it takes, passes the prompt in a temporary file
 * and parses what the engine prints. The flags learned are kept in a cache shared by the whole
 * process and guarded by a mutex. Failures along the way are logged and end as an empty result.
 */
#include "services/language/GrammarModelSuggestionService.h"

#include "platform/foundation/AppPaths.h"
#include "services/observability/QuillaneObservability.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>

namespace quillane {
namespace {

// Matches terminal colour and cursor codes such as ESC[1;32m, which would otherwise end up inside
// the parsed answer.
const QRegularExpression &escapeSequence()
{
    static const QRegularExpression regex(QStringLiteral("\\x{1B}\\[[0-9;]*[A-Za-z]"));
    return regex;
}

// The lazy capture ends at the nearest closing tag, so two blocks in one output come out as two
// matches instead of one that spans both.
const QRegularExpression &rewriteBlock()
{
    static const QRegularExpression regex(QStringLiteral("<rewrite>([\\s\\S]*?)</rewrite>"),
                                          QRegularExpression::CaseInsensitiveOption);
    return regex;
}

// Matches only when one element without attributes wraps the whole text. The back-reference
// requires the closing tag to repeat the opening name, though its case may differ: <Text>Hi</text>
// matches and gives "Hi".
const QRegularExpression &singleElement()
{
    static const QRegularExpression regex(QStringLiteral("^<([A-Za-z][A-Za-z0-9:_-]*)>([\\s\\S]*?)</\\1>$"),
                                          QRegularExpression::CaseInsensitiveOption);
    return regex;
}

// CR LF is tried before the single characters so that it counts as one break, not two.
const QRegularExpression &lineBreaks()
{
    static const QRegularExpression regex(QStringLiteral("\\r\\n|[\\n\\x{0B}\\x{0C}\\r\\x{85}\\x{2028}\\x{2029}]"));
    return regex;
}

// The Unicode option makes \s cover no-break and other non-ASCII spaces too.
const QRegularExpression &whitespaceRun()
{
    static const QRegularExpression regex(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return regex;
}

std::optional<QString> elementContent(const QString &text)
{
    const QRegularExpressionMatch match = singleElement().match(text);
    if (match.hasMatch()) {
        return match.captured(2);
    }
    return std::nullopt;
}

// &amp; is decoded last so that nothing is decoded twice: "&amp;lt;" becomes "&lt;", whereas
// decoding it first would go on to turn it into "<". This mirrors the order in prompt(), where &
// is escaped first.
QString decodeEntities(QString text)
{
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

// Peels wrappers off the answer one layer at a time, since a model may nest them:
// "<text>Hi.</text>" in double quotes loses the quotes, then the element, and leaves Hi. Each
// repeated pass removes at least two characters, so the loop ends.
QString normalizeModelOutput(QString text)
{
    for (;;) {
        text = text.trimmed();
        if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) {
            text = text.mid(1, text.size() - 2);
            continue;
        }
        if (const auto inner = elementContent(text)) {
            text = *inner;
            continue;
        }
        break;
    }
    return text.trimmed();
}

// Leaves one core to the rest of the desktop but never goes below two threads: 8 cores give 7,
// while 1 or 2 give 2.
QString threadCount()
{
    return QString::number(std::max(QThread::idealThreadCount() - 1, 2));
}

// The one-shot tool first: since late 2025 llama-cli is an interactive chat.
const QStringList &engineNames()
{
    static const QStringList names{QStringLiteral("llama-completion"), QStringLiteral("llama-cli")};
    return names;
}

// The line of a --help text that lists `flag` as one of its spellings, or an
// empty string.
QString helpLineOf(const QString &helpText, const QString &flag)
{
    // The flag must stand alone: a space, a comma or the line start before it, and a space, comma,
    // equals sign or the line end after it. A longer option that merely begins with the same
    // letters therefore does not count.
    const QRegularExpression spelling(QStringLiteral("(?:^|[\\s,])") + QRegularExpression::escape(flag)
                                      + QStringLiteral("(?=[\\s,=]|$)"));
    for (const QString &line : helpText.split(QLatin1Char('\n'))) {
        if (spelling.match(line).hasMatch()) {
            return line;
        }
    }
    return {};
}

bool helpLists(const QString &helpText, const QString &flag)
{
    return !helpLineOf(helpText, flag).isEmpty();
}

// Flags read from the engines' --help, by program file: the same file is not
// asked twice, a replaced one is asked again.
struct EngineFlagsCache {
    QMutex mutex;
    QHash<QString, GrammarEngineFlags> flags;
};

EngineFlagsCache &engineFlagsCache()
{
    static EngineFlagsCache cache;
    return cache;
}

// Returns a copy made while the lock is held, so the caller never keeps a reference into the hash
// that a later insert could invalidate.
std::optional<GrammarEngineFlags> rememberedFlags(const QString &key)
{
    EngineFlagsCache &cache = engineFlagsCache();
    const QMutexLocker lock(&cache.mutex);
    if (const auto known = cache.flags.constFind(key); known != cache.flags.cend()) {
        return *known;
    }
    return std::nullopt;
}

void rememberFlags(const QString &key, const GrammarEngineFlags &flags)
{
    EngineFlagsCache &cache = engineFlagsCache();
    const QMutexLocker lock(&cache.mutex);
    cache.flags.insert(key, flags);
}

// Size and modification time change when a new build is installed at the same path, which makes
// the old entry miss. The canonical path lets symlinks to one file share an entry, and the line
// breaks keep the two numbers from running together.
QString engineFileKey(const QString &executable)
{
    const QFileInfo info(executable);
    return info.canonicalFilePath() + QLatin1Char('\n') + QString::number(info.size()) + QLatin1Char('\n')
        + QString::number(info.lastModified().toMSecsSinceEpoch());
}

} // namespace

// An empty resolver or runner is replaced by the real one, so tests can pass their own. The time
// limit lives in the default runner only; a runner passed in has to bring its own. The
// configuration provider has no default and must be callable.
GrammarModelSuggestionService::GrammarModelSuggestionService(ConfigProvider configProvider,
                                                             ExecutableResolver executableResolver,
                                                             CommandRunner commandRunner)
    : m_configProvider(std::move(configProvider))
    , m_executableResolver(executableResolver ? std::move(executableResolver)
                                              : ExecutableResolver(&resolveExecutablePath))
    , m_commandRunner(commandRunner ? std::move(commandRunner)
                                    : CommandRunner([](QString executable, QStringList arguments,
                                                       std::optional<CommandEnvironment> environment) {
                                          return EnvironmentBootstrapService::runCommand(
                                              std::move(executable), std::move(arguments), std::move(environment),
                                              timeoutNanoseconds);
                                      }))
{
}

GrammarEngineLookup GrammarModelSuggestionService::findGrammarEngine()
{
    const std::optional<QString> bundled = EnvironmentBootstrapService::bundledGrammarRuntimeDirectory();
    // Each name is searched for in all its places before the next is tried, so an installed
    // llama-completion wins even over a bundled llama-cli. Passing both names at once would leave
    // that order to the search.
    for (const QString &name : engineNames()) {
        const QStringList names{name};
        const std::optional<QString> found = EnvironmentBootstrapService::findEngineExecutable(
            EnvironmentBootstrapService::engineCandidates(
                bundled, EnvironmentBootstrapService::installDirectory() + QLatin1Char('/') + name, names),
            names);
        if (found) {
            return {found, {}};
        }
    }
    return {std::nullopt, missingEngineMessage()};
}

QString GrammarModelSuggestionService::missingEngineMessage()
{
    return QStringLiteral("Grammar suggestions need llama.cpp's llama-completion (or llama-cli), and neither was "
                          "found. Build llama.cpp and install build/bin/llama-completion into ~/.local/bin.");
}

std::optional<QString> GrammarModelSuggestionService::resolveExecutablePath()
{
    return findGrammarEngine().executablePath;
}

// Works on the help text alone, without running anything. A flag the text does not list stays off,
// because llama.cpp ends with an error on an argument it does not know.
GrammarEngineFlags GrammarModelSuggestionService::engineFlags(const QString &helpText)
{
    GrammarEngineFlags flags;
    flags.noConversation = helpLists(helpText, QStringLiteral("--no-conversation"));
    flags.singleTurn = helpLists(helpText, QStringLiteral("--single-turn"));
    flags.simpleIO = helpLists(helpText, QStringLiteral("--simple-io"));
    flags.noPerf = helpLists(helpText, QStringLiteral("--no-perf"));
    const QString flashAttention = helpLineOf(helpText, QStringLiteral("--flash-attn"));
    flags.flashAttention = !flashAttention.isEmpty();
    // Newer builds take "on", "off" or "auto" after it; older ones read the
    // next argument as a flag of its own.
    flags.flashAttentionTakesValue = flashAttention.contains(QLatin1String("auto"));
    return flags;
}

QCoro::Task<GrammarEngineFlags> GrammarModelSuggestionService::flagsOf(QString executable,
                                                                       std::optional<CommandEnvironment> environment)
{
    // The mutex is not held across the co_await below. Two suggestions that start together may
    // therefore both ask for the help text; they then store the answer for the same key, which
    // does no harm.
    const QString key = engineFileKey(executable);
    if (const std::optional<GrammarEngineFlags> known = rememberedFlags(key)) {
        co_return *known;
    }
    const QStringList helpArguments{QStringLiteral("--help")};
    const CommandResult help = co_await m_commandRunner(executable, helpArguments, environment);
    if (help.exitCode != 0) {
        // Not remembered: the next suggestion asks again.
        co_return classicFlags();
    }
    // Both streams are searched, so it does not matter which one a build prints its help to. The
    // line break between them keeps the last line of one from merging with the first of the other.
    const GrammarEngineFlags flags = engineFlags(help.standardOutput + QLatin1Char('\n') + help.standardError);
    rememberFlags(key, flags);
    co_return flags;
}

// Reduces a locale tag to its lower-case language part: "en-US" and "en_GB" give "en",
// "zh_Hant-TW" gives "zh". Empty and "auto" fall back to English.
QString GrammarModelSuggestionService::normalizedLanguageCode(const QString &languageCode)
{
    const QString code = languageCode.trimmed().toLower();
    if (code.isEmpty() || code == QLatin1String("auto")) {
        return QStringLiteral("en");
    }
    const qsizetype dash = code.indexOf(QLatin1Char('-'));
    const qsizetype underscore = code.indexOf(QLatin1Char('_'));
    qsizetype cut = -1;
    if (dash >= 0 && underscore >= 0) {
        cut = std::min(dash, underscore);
    } else {
        // A missing separator is -1, so the larger index is the one that was found, or -1 when
        // neither was and the code is kept whole.
        cut = std::max(dash, underscore);
    }
    return cut >= 0 ? code.left(cut) : code;
}

QString GrammarModelSuggestionService::prompt(const QString &trimmedText, const QString &languageCode)
{
    QString escaped = trimmedText;
    // & goes first, or the & of the entities added below would be escaped again and "<" would end
    // up as "&amp;lt;". With angle brackets escaped, dictated text cannot close the <text> element
    // or look like a <rewrite> block if the engine echoes the prompt.
    escaped.replace(QStringLiteral("&"), QStringLiteral("&amp;"));
    escaped.replace(QStringLiteral("<"), QStringLiteral("&lt;"));
    escaped.replace(QStringLiteral(">"), QStringLiteral("&gt;"));
    return QStringLiteral("You are a local grammar correction model for dictated text.\n"
                          "Rewrite the input so it is grammatically correct and naturally punctuated.\n"
                          "Preserve the user's meaning, tone, names, product names, code identifiers, quoted text, "
                          "markdown, and list structure.\n"
                          "Do not add explanations, headers, labels, or commentary.\n"
                          "If the input is already correct, return it unchanged.\n"
                          "Return ONLY one XML element containing your rewrite and nothing else:\n"
                          "<rewrite>your corrected version of the input</rewrite>\n"
                          "\n"
                          "Language: ")
        + languageCode + QStringLiteral("\nInput:\n<text>") + escaped + QStringLiteral("</text>");
}

QStringList GrammarModelSuggestionService::arguments(const QString &modelPath, const QString &promptFile,
                                                     const GrammarEngineFlags &flags)
{
    const QString threads = threadCount();
    QStringList arguments{QStringLiteral("-m"), modelPath, QStringLiteral("--file"), promptFile};
    if (flags.noConversation) {
        arguments << QStringLiteral("--no-conversation");
    }
    // Today's llama-cli ignores --no-conversation and, without this, waits
    // for the next chat turn after its answer until it is killed.
    if (flags.singleTurn) {
        arguments << QStringLiteral("--single-turn");
    }
    if (flags.simpleIO) {
        arguments << QStringLiteral("--simple-io");
    }
    // Temperature 0 with top-k 1 makes the model take the likeliest token at each step instead of
    // drawing at random, which suits a correction. The context given by -c has to hold the prompt
    // and the answer together.
    arguments << QStringList{QStringLiteral("-n"),      QStringLiteral("80"),
                             QStringLiteral("-c"),      QStringLiteral("1024"),
                             QStringLiteral("-b"),      QStringLiteral("256"),
                             QStringLiteral("-ub"),     QStringLiteral("256"),
                             QStringLiteral("-t"),      threads,
                             QStringLiteral("-tb"),     threads,
                             QStringLiteral("--temp"),  QStringLiteral("0.0"),
                             QStringLiteral("--top-k"), QStringLiteral("1"),
                             QStringLiteral("--top-p"), QStringLiteral("1.0")};
    if (flags.noPerf) {
        arguments << QStringLiteral("--no-perf");
    }
    if (flags.flashAttention) {
        arguments << QStringLiteral("--flash-attn");
        if (flags.flashAttentionTakesValue) {
            // The value has to follow its flag directly; nothing may be inserted between the two.
            arguments << QStringLiteral("on");
        }
    }
    // 999 exceeds the layer count of ordinary models, which asks the engine to put all layers on
    // the GPU.
    arguments << QStringLiteral("--gpu-layers") << QStringLiteral("999");
    return arguments;
}

// Looks for the answer in three ways, from strict to loose: the last <rewrite> block, then one
// element around the whole output, then the last non-empty line. Returns nothing for blank output,
// but may return an empty string, for example for "<rewrite></rewrite>", so callers check for
// both.
std::optional<QString> GrammarModelSuggestionService::parseSuggestion(const QString &output)
{
    QString text = output;
    text.remove(escapeSequence());
    text = text.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    std::optional<QString> candidate;
    QRegularExpressionMatchIterator blocks = rewriteBlock().globalMatch(text);
    // The last block wins, because an engine that echoes its prompt prints the sample block from
    // the instructions before its own answer.
    while (blocks.hasNext()) {
        candidate = blocks.next().captured(1);
    }
    if (!candidate) {
        candidate = elementContent(text);
    }
    if (!candidate) {
        QStringList lines;
        for (const QString &line : text.split(lineBreaks())) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty()) {
                lines << trimmed;
            }
        }
        if (lines.isEmpty()) {
            return std::nullopt;
        }
        // The last line may itself be wrapped, as in "<output>Fixed.</output>", and then only its
        // content is taken.
        candidate = elementContent(lines.last()).value_or(lines.last());
    }
    return normalizeModelOutput(decodeEntities(*candidate));
}

// For comparing only: "a  b" and "a b" with a trailing line break become equal, while case and
// punctuation still count as differences.
QString GrammarModelSuggestionService::normalizeForComparison(const QString &text)
{
    return QString(text).replace(whitespaceRun(), QStringLiteral(" ")).trimmed();
}

QCoro::Task<std::optional<GrammarSuggestion>> GrammarModelSuggestionService::suggestion(QString text,
                                                                                        QString languageCode)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        co_return std::nullopt;
    }
    // Read once, before the first co_await, so a settings change during the run does not mix two
    // configurations.
    const GrammarModelSuggestionConfig config = m_configProvider();
    // The supported codes must be listed in this same short lower-case form; an entry like "en-US"
    // would never match.
    const QString language = normalizedLanguageCode(languageCode);
    if (!config.suggestionsEnabled || !config.grammarModelStatus.isReady
        || !config.supportedLanguageCodes.contains(language)) {
        co_return std::nullopt;
    }

    const QString modelPath = config.grammarModelStatus.modelPath.trimmed();
    if (modelPath.isEmpty() || !QFileInfo::exists(modelPath)) {
        QuillaneObservability::log(
            TelemetryLevel::warning, QStringLiteral("grammar_model_missing"),
            QStringLiteral("Grammar suggestions skipped because the installed grammar model could not be found."),
            {{QStringLiteral("path"), config.grammarModelStatus.modelPath}});
        co_return std::nullopt;
    }

    const std::optional<QString> executable = m_executableResolver();
    if (!executable) {
        QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("grammar_runtime_missing"),
                                   missingEngineMessage(),
                                   {{QStringLiteral("artifact_id"), config.grammarModelStatus.artifactID}});
        co_return std::nullopt;
    }
    // The help query and the real run get the same environment, so a bundled engine is started the
    // same way both times.
    const std::optional<CommandEnvironment> environment =
        EnvironmentBootstrapService::bundledRuntimeEnvironment(*executable);
    const GrammarEngineFlags flags = co_await flagsOf(*executable, environment);

    // The prompt holds the dictated text: hand it over in a file only the user
    // can read rather than on a command line every local user can see.
    QTemporaryFile promptFile(AppPaths::temporaryFolder() + QStringLiteral("/quillane-grammar-prompt-XXXXXX.txt"));
    // write() may only fill a buffer, so flush() is what brings a full disk to light, and it puts
    // the prompt on disk before another process opens the file by name.
    if (!promptFile.open() || promptFile.write(prompt(trimmed, language).toUtf8()) < 0 || !promptFile.flush()) {
        QuillaneObservability::log(
            TelemetryLevel::error, QStringLiteral("grammar_runtime_failed"),
            QStringLiteral("The grammar engine exited with a non-zero status while generating a grammar suggestion."),
            {{QStringLiteral("exit_code"), -1}, {QStringLiteral("stderr_length"), 0}});
        co_return std::nullopt;
    }
    // Closing keeps the file and its name; QTemporaryFile deletes it only on remove() or
    // destruction, so it has to stay in scope until the engine has finished.
    promptFile.close();

    const CommandResult result =
        co_await m_commandRunner(*executable, arguments(modelPath, promptFile.fileName(), flags), environment);
    // Removed as soon as the engine is done, so the dictated text does not stay on disk while the
    // result is handled. An exception from the run leaves this to the destructor.
    promptFile.remove();

    if (result.exitCode != 0) {
        // Only the length of the error output is logged, since the text itself could repeat what
        // the user dictated.
        QuillaneObservability::log(
            TelemetryLevel::error, QStringLiteral("grammar_runtime_failed"),
            QStringLiteral("The grammar engine exited with a non-zero status while generating a grammar suggestion."),
            {{QStringLiteral("exit_code"), static_cast<qint64>(result.exitCode)},
             {QStringLiteral("stderr_length"), static_cast<qint64>(result.standardError.size())}});
        co_return std::nullopt;
    }

    const std::optional<QString> parsed = parseSuggestion(result.standardOutput);
    if (!parsed || parsed->isEmpty()) {
        QuillaneObservability::log(
            TelemetryLevel::warning, QStringLiteral("grammar_runtime_unparseable"),
            QStringLiteral("The grammar engine returned output that could not be parsed into a grammar rewrite."),
            {{QStringLiteral("stdout_length"), static_cast<qint64>(result.standardOutput.size())}});
        co_return std::nullopt;
    }

    const QString comparable = normalizeForComparison(*parsed);
    // A rewrite that differs in spacing alone is not worth offering.
    if (normalizeForComparison(trimmed) == comparable) {
        co_return std::nullopt;
    }
    // The model sometimes returns a placeholder instead of a correction. The second phrase is the
    // sample text in prompt(), in lower case: if the wording there changes, it has to change here
    // too.
    const QString lowered = comparable.toLower();
    if (lowered == QLatin1String("corrected text") || lowered == QLatin1String("your corrected version of the input")) {
        co_return std::nullopt;
    }
    // The original is handed back trimmed, so it can be shorter than the text passed in; the
    // rewrite keeps its own spacing, not the collapsed form used for comparing.
    co_return GrammarSuggestion{trimmed, *parsed, language};
}

} // namespace quillane
