#pragma once

// The local, rule-based transcript refiner: turns the engine's cleaned text
// into the words the user meant through a fixed sequence of stages, each run
// only when its command is active. Deterministic, nothing leaves the machine.

#include "core/DictationServices.h"
#include "core/refiner/TranscriptRefinementConfig.h"
#include "models/RefinementModels.h"
#include "models/RuntimeModels.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace quillane {

class LocalTranscriptRefiner final : public TranscriptRefining {
public:
    // Called once per refinement, on the worker thread that refines; it must
    // be safe to call from any thread.
    using ConfigProvider = std::function<TranscriptRefinementConfig()>;

    explicit LocalTranscriptRefiner(ConfigProvider configProvider);

    // Refines on the shared thread pool; never fails.
    QCoro::Task<RefinedTranscript> refine(QString rawText, DictationContext context) override;

    // The same refinement, synchronously on the calling thread: asks the
    // provider for the configuration once and runs the pipeline.
    RefinedTranscript refineNow(const QString &rawText, const DictationContext &context) const;

    // The pipeline for a given configuration: pure function of its inputs.
    static RefinedTranscript refineWith(const TranscriptRefinementConfig &config, const QString &rawText,
                                        const DictationContext &context);

    // Collapses whitespace inside each line, keeps line breaks and empty
    // lines between lines, and trims the whole text.
    static QString normalizeWhitespace(const QString &text);

    // --- Phrase replacement, false starts, dictionary, snippets ---

    // Every whole-word occurrence of the phrase (its words matched across any
    // whitespace) replaced literally by the replacement.
    static QString replacePhrase(const QString &phrase, const QString &replacement, const QString &text,
                                 bool caseInsensitive);
    static QString applyBacktrackingCorrection(const QString &text);
    static QSet<QString> significantBacktrackingTokens(const QString &text);
    // The same tokens, each once, in the order they first occur.
    static QStringList orderedSignificantBacktrackingTokens(const QString &text);
    static bool hasBacktrackingRestartEvidence(const QString &prefix, const QString &suffix);
    static QString applyDictionaryTerms(const std::vector<PersonalDictionaryTerm> &terms, const QString &text,
                                        const DictationContext &context);
    static QString applySnippetTemplates(const std::vector<SnippetTemplate> &snippets, const QString &text);

    // --- Spoken punctuation, numbered lists, filler words ---

    static QString applySpokenPunctuation(const QString &text);
    static QString applyNumberedListFormatting(const QString &text);
    // "one"/"1" … "ten"/"10" to 1 … 10; callers pass lower-cased tokens.
    static std::optional<int> numberValue(const QString &token);
    static QString applyFillerRemoval(const QString &text, double aggressiveness);

    // --- Style profiles, developer syntax ---

    enum class DeveloperCaseStyle { camel, pascal, snake, kebab, constant };

    static QString applyStyleProfiles(const std::vector<StyleProfile> &profiles, const QString &text,
                                      const DictationContext &context);
    static QString sentenceCase(const QString &text);
    static QString applyDeveloperSyntax(const QString &text);
    static QString applyExplicitCaseCommands(const QString &text);
    // The style named by a lower-case spoken keyword ("camel", "pascal", ...).
    static std::optional<DeveloperCaseStyle> developerCaseStyle(const QString &keyword);
    static QString format(const QStringList &words, DeveloperCaseStyle style);

private:
    ConfigProvider m_configProvider;
};

} // namespace quillane
