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

// Asks a local grammar model, run by llama-cli, for one corrected rewrite of
// a dictated text. Never throws: every failure simply gives no suggestion.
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

    // The pieces of the exchange with llama-cli, public for tests.
    static std::optional<QString> resolveExecutablePath();
    static QString normalizedLanguageCode(const QString &languageCode);
    static QString prompt(const QString &trimmedText, const QString &languageCode);
    // The 28 arguments; the prompt travels in `promptFile`.
    static QStringList arguments(const QString &modelPath, const QString &promptFile);
    static std::optional<QString> parseSuggestion(const QString &output);
    static QString normalizeForComparison(const QString &text);

private:
    ConfigProvider m_configProvider;
    ExecutableResolver m_executableResolver;
    CommandRunner m_commandRunner;
};

} // namespace quillane
