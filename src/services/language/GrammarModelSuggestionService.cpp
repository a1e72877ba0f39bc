#include "services/language/GrammarModelSuggestionService.h"

#include "platform/foundation/AppPaths.h"
#include "services/observability/QuillaneObservability.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>

namespace quillane {
namespace {

const QRegularExpression &escapeSequence()
{
    static const QRegularExpression regex(QStringLiteral("\\x{1B}\\[[0-9;]*[A-Za-z]"));
    return regex;
}

const QRegularExpression &rewriteBlock()
{
    static const QRegularExpression regex(QStringLiteral("<rewrite>([\\s\\S]*?)</rewrite>"),
                                          QRegularExpression::CaseInsensitiveOption);
    return regex;
}

const QRegularExpression &singleElement()
{
    static const QRegularExpression regex(QStringLiteral("^<([A-Za-z][A-Za-z0-9:_-]*)>([\\s\\S]*?)</\\1>$"),
                                          QRegularExpression::CaseInsensitiveOption);
    return regex;
}

const QRegularExpression &lineBreaks()
{
    static const QRegularExpression regex(QStringLiteral("\\r\\n|[\\n\\x{0B}\\x{0C}\\r\\x{85}\\x{2028}\\x{2029}]"));
    return regex;
}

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

QString decodeEntities(QString text)
{
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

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

QString threadCount()
{
    return QString::number(std::max(QThread::idealThreadCount() - 1, 2));
}

} // namespace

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

std::optional<QString> GrammarModelSuggestionService::resolveExecutablePath()
{
    const QStringList names{QStringLiteral("llama-cli")};
    return EnvironmentBootstrapService::findEngineExecutable(
        EnvironmentBootstrapService::engineCandidates(EnvironmentBootstrapService::bundledGrammarRuntimeDirectory(),
                                                      EnvironmentBootstrapService::grammarCLIPath(), names),
        names);
}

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
        cut = std::max(dash, underscore);
    }
    return cut >= 0 ? code.left(cut) : code;
}

QString GrammarModelSuggestionService::prompt(const QString &trimmedText, const QString &languageCode)
{
    QString escaped = trimmedText;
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

QStringList GrammarModelSuggestionService::arguments(const QString &modelPath, const QString &promptFile)
{
    const QString threads = threadCount();
    return {QStringLiteral("-m"),
            modelPath,
            QStringLiteral("--file"),
            promptFile,
            QStringLiteral("--no-conversation"),
            QStringLiteral("--simple-io"),
            QStringLiteral("-n"),
            QStringLiteral("80"),
            QStringLiteral("-c"),
            QStringLiteral("1024"),
            QStringLiteral("-b"),
            QStringLiteral("256"),
            QStringLiteral("-ub"),
            QStringLiteral("256"),
            QStringLiteral("-t"),
            threads,
            QStringLiteral("-tb"),
            threads,
            QStringLiteral("--temp"),
            QStringLiteral("0.0"),
            QStringLiteral("--top-k"),
            QStringLiteral("1"),
            QStringLiteral("--top-p"),
            QStringLiteral("1.0"),
            QStringLiteral("--no-perf"),
            QStringLiteral("--flash-attn"),
            QStringLiteral("--gpu-layers"),
            QStringLiteral("999")};
}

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
        candidate = elementContent(lines.last()).value_or(lines.last());
    }
    return normalizeModelOutput(decodeEntities(*candidate));
}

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
    const GrammarModelSuggestionConfig config = m_configProvider();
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
        QuillaneObservability::log(
            TelemetryLevel::warning, QStringLiteral("grammar_runtime_missing"),
            QStringLiteral("Grammar suggestions skipped because llama-cli could not be resolved."),
            {{QStringLiteral("artifact_id"), config.grammarModelStatus.artifactID}});
        co_return std::nullopt;
    }

    // The prompt holds the dictated text: hand it over in a file only the user
    // can read rather than on a command line every local user can see.
    QTemporaryFile promptFile(AppPaths::temporaryFolder() + QStringLiteral("/quillane-grammar-prompt-XXXXXX.txt"));
    if (!promptFile.open() || promptFile.write(prompt(trimmed, language).toUtf8()) < 0 || !promptFile.flush()) {
        QuillaneObservability::log(
            TelemetryLevel::error, QStringLiteral("grammar_runtime_failed"),
            QStringLiteral("llama-cli exited with a non-zero status while generating a grammar suggestion."),
            {{QStringLiteral("exit_code"), -1}, {QStringLiteral("stderr_length"), 0}});
        co_return std::nullopt;
    }
    promptFile.close();

    const CommandResult result =
        co_await m_commandRunner(*executable, arguments(modelPath, promptFile.fileName()),
                                 EnvironmentBootstrapService::bundledRuntimeEnvironment(*executable));
    promptFile.remove();

    if (result.exitCode != 0) {
        QuillaneObservability::log(
            TelemetryLevel::error, QStringLiteral("grammar_runtime_failed"),
            QStringLiteral("llama-cli exited with a non-zero status while generating a grammar suggestion."),
            {{QStringLiteral("exit_code"), static_cast<qint64>(result.exitCode)},
             {QStringLiteral("stderr_length"), static_cast<qint64>(result.standardError.size())}});
        co_return std::nullopt;
    }

    const std::optional<QString> parsed = parseSuggestion(result.standardOutput);
    if (!parsed || parsed->isEmpty()) {
        QuillaneObservability::log(
            TelemetryLevel::warning, QStringLiteral("grammar_runtime_unparseable"),
            QStringLiteral("llama-cli returned output that could not be parsed into a grammar rewrite."),
            {{QStringLiteral("stdout_length"), static_cast<qint64>(result.standardOutput.size())}});
        co_return std::nullopt;
    }

    const QString comparable = normalizeForComparison(*parsed);
    if (normalizeForComparison(trimmed) == comparable) {
        co_return std::nullopt;
    }
    const QString lowered = comparable.toLower();
    if (lowered == QLatin1String("corrected text") || lowered == QLatin1String("your corrected version of the input")) {
        co_return std::nullopt;
    }
    co_return GrammarSuggestion{trimmed, *parsed, language};
}

} // namespace quillane
