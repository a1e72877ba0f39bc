#pragma once

#include "core/ServiceInterfaces.h"
#include "services/engines/EnvironmentBootstrapService.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillane {

struct GrammarModelSuggestionConfig {
    bool suggestionsEnabled = false;
    GrammarModelStatus grammarModelStatus;
    // Lower-case base codes ("en", "de", ...) for which rewrites are offered.
    QSet<QString> supportedLanguageCodes;
};

// Where the grammar engine was found, or why none was.
struct GrammarEngineLookup {
    std::optional<QString> executablePath;
    // Empty when an engine was found; else the sentence that says what is
    // missing and how to put it right (the "grammar_runtime_missing" message).
    QString missingReason;
};

// What a grammar engine's --help says it understands. llama.cpp's tools gained
// and lost flags over the years: llama-cli became an interactive chat that
// ignores --no-conversation, -st (single turn) arrived in between, and
// --flash-attn came to take a value.
struct GrammarEngineFlags {
    bool noConversation = true;
    bool singleTurn = false;
    bool simpleIO = true;
    bool noPerf = true;
    bool flashAttention = true;
    bool flashAttentionTakesValue = false;

    bool operator==(const GrammarEngineFlags &other) const = default;
};

// Asks a local grammar model, run by llama.cpp's llama-completion (or
// llama-cli), for one corrected rewrite of a dictated text. Never throws: every failure simply gives no suggestion.
// The dictated text is private: it reaches llama-cli through a prompt file
// only the user can read, and never appears in the log.
class GrammarModelSuggestionService final : public GrammarSuggesting {
public:
    using ConfigProvider = std::function<GrammarModelSuggestionConfig()>;
    using ExecutableResolver = std::function<std::optional<QString>()>;
    using CommandRunner =
        std::function<QCoro::Task<CommandResult>(QString, QStringList, std::optional<CommandEnvironment>)>;

    static constexpr quint64 timeoutNanoseconds = 20'000'000'000ULL;

    explicit GrammarModelSuggestionService(ConfigProvider configProvider, ExecutableResolver executableResolver = {},
                                           CommandRunner commandRunner = {});

    QCoro::Task<std::optional<GrammarSuggestion>> suggestion(QString text, QString languageCode) override;

    // The grammar engine, looked up afresh: llama-completion, the one-shot
    // tool, anywhere it may be; else llama-cli. Each in the runtime folder
    // shipped with the application, ~/.local/share/Quillane/bin, ~/.local/bin,
    // /usr/local/bin, /usr/bin, then the absolute folders of PATH.
    static GrammarEngineLookup findGrammarEngine();
    static QString missingEngineMessage();
    // The flags a --help text lists.
    static GrammarEngineFlags engineFlags(const QString &helpText);
    // What a one-shot llama-cli of old understands; assumed when --help
    // cannot be read.
    static GrammarEngineFlags classicFlags() { return {}; }

    // The pieces of the exchange with the engine, public for tests.
    static std::optional<QString> resolveExecutablePath();
    static QString normalizedLanguageCode(const QString &languageCode);
    static QString prompt(const QString &trimmedText, const QString &languageCode);
    // The arguments; the prompt travels in `promptFile`. With the classic
    // flags these are the 28 of a one-shot llama-cli.
    static QStringList arguments(const QString &modelPath, const QString &promptFile,
                                 const GrammarEngineFlags &flags = classicFlags());
    static std::optional<QString> parseSuggestion(const QString &output);
    static QString normalizeForComparison(const QString &text);

private:
    // The engine's flags, read from its --help once per program file.
    QCoro::Task<GrammarEngineFlags> flagsOf(QString executable, std::optional<CommandEnvironment> environment);

    ConfigProvider m_configProvider;
    ExecutableResolver m_executableResolver;
    CommandRunner m_commandRunner;
};

} // namespace quillane
