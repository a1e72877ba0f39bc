#include "core/refiner/LocalTranscriptRefiner.h"

#include "core/refiner/RefinerText.h"
#include "models/Languages.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcorofuture.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace quillane {

using namespace refiner;

LocalTranscriptRefiner::LocalTranscriptRefiner(ConfigProvider configProvider)
    : m_configProvider(std::move(configProvider))
{
}

QCoro::Task<RefinedTranscript> LocalTranscriptRefiner::refine(QString rawText, DictationContext context)
{
    // The provider is copied so that the work does not depend on this object
    // outliving the awaiting coroutine.
    ConfigProvider provider = m_configProvider;
    QFuture<RefinedTranscript> future = QtConcurrent::run(
        [provider, rawText, context]() { return LocalTranscriptRefiner(provider).refineNow(rawText, context); });
    RefinedTranscript result = co_await future;
    co_return result;
}

RefinedTranscript LocalTranscriptRefiner::refineNow(const QString &rawText, const DictationContext &context) const
{
    if (m_configProvider) {
        // Refining never fails: if the settings cannot be produced, the
        // user's words still pass through, normalised and otherwise untouched.
        try {
            const TranscriptRefinementConfig config = m_configProvider();
            return refineWith(config, rawText, context);
        } catch (const std::exception &) {
        }
    }
    RefinedTranscript unrefined;
    unrefined.rawText = normalizeWhitespace(rawText);
    unrefined.refinedText = unrefined.rawText;
    return unrefined;
}

RefinedTranscript LocalTranscriptRefiner::refineWith(const TranscriptRefinementConfig &config, const QString &rawText,
                                                     const DictationContext &context)
{
    const std::vector<RefinementCommand> &active =
        context.requestedCommands.empty() ? config.enabledCommands : context.requestedCommands;
    auto isActive = [&](RefinementCommand command) {
        return std::find(active.begin(), active.end(), command) != active.end();
    };

    RefinedTranscript result;
    result.rawText = normalizeWhitespace(rawText);
    QString working = result.rawText;

    auto run = [&](RefinementCommand command, auto &&stage) {
        if (!isActive(command)) {
            return;
        }
        QString output = stage(working);
        if (!canonicallyEqual(output, working)) {
            working = std::move(output);
            result.appliedCommands.push_back(command);
        }
    };

    run(RefinementCommand::backtrackCorrection, [](const QString &text) { return applyBacktrackingCorrection(text); });
    run(RefinementCommand::dictionaryReplacement,
        [&](const QString &text) { return applyDictionaryTerms(config.personalDictionary, text, context); });
    run(RefinementCommand::snippetExpansion,
        [&](const QString &text) { return applySnippetTemplates(config.snippetTemplates, text); });
    // Spoken marks, fillers and the spacing around marks are English: "colon"
    // is a French word ("le colon"), "um" a Portuguese and German one ("um
    // café", "um acht Uhr"), and French sets a blank before "?".
    const bool english = isEnglishOrUnknownLanguage(context.locale);
    if (english) {
        run(RefinementCommand::spokenPunctuation, [](const QString &text) { return applySpokenPunctuation(text); });
    }
    run(RefinementCommand::numberedListFormatting,
        [](const QString &text) { return applyNumberedListFormatting(text); });
    if (english) {
        run(RefinementCommand::fillerRemoval,
            [&](const QString &text) { return applyFillerRemoval(text, config.fillerRemovalAggressiveness); });
    }
    run(RefinementCommand::styleAdjustment,
        [&](const QString &text) { return applyStyleProfiles(config.styleProfiles, text, context); });
    run(RefinementCommand::developerSyntax, [](const QString &text) { return applyDeveloperSyntax(text); });

    result.refinedText = normalizeWhitespace(working);
    return result;
}

QString LocalTranscriptRefiner::normalizeWhitespace(const QString &text)
{
    // Lines end only at a bare line feed: a carriage return followed by a
    // line feed is one character and counts as whitespace inside the line.
    QString out;
    out.reserve(text.size());
    bool lineHasContent = false;
    bool pendingBlank = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' && !(i > 0 && text.at(i - 1) == u'\r')) {
            out += u'\n';
            lineHasContent = false;
            pendingBlank = false;
            continue;
        }
        if (isWhitespace(c.unicode())) {
            pendingBlank = lineHasContent;
            continue;
        }
        if (pendingBlank) {
            out += u' ';
        }
        pendingBlank = false;
        lineHasContent = true;
        out += c;
    }
    return out.trimmed();
}

} // namespace quillane
