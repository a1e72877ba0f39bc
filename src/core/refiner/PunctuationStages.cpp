// Spoken punctuation, numbered lists and filler words.

#include "core/refiner/LocalTranscriptRefiner.h"

#include "core/refiner/RefinerText.h"

#include <vector>

namespace quillane {

using namespace refiner;

namespace {

struct PhraseRule {
    QRegularExpression expression;
    QString replacement;
};

const std::vector<PhraseRule> &spokenPunctuationRules()
{
    static const std::vector<PhraseRule> rules = [] {
        const std::vector<std::pair<QString, QString>> table = {
            {QStringLiteral("exclamation mark"), QStringLiteral("!")},
            {QStringLiteral("question mark"), QStringLiteral("?")},
            {QStringLiteral("full stop"), QStringLiteral(".")},
            {QStringLiteral("semicolon"), QStringLiteral(";")},
            {QStringLiteral("new line"), QStringLiteral("\n")},
            {QStringLiteral("newline"), QStringLiteral("\n")},
            {QStringLiteral("period"), QStringLiteral(".")},
            {QStringLiteral("comma"), QStringLiteral(",")},
            {QStringLiteral("colon"), QStringLiteral(":")},
        };
        std::vector<PhraseRule> compiled;
        for (const auto &[spoken, symbol] : table) {
            compiled.push_back({spokenCommandExpression(spoken), symbol});
        }
        return compiled;
    }();
    return rules;
}

constexpr QStringView kSentenceMarks = u",.;:!?";

// Characters trimmed from both ends of a list item's content.
bool isListTrimCharacter(QChar c)
{
    switch (c.unicode()) {
    case u' ':
    case u',':
    case u'.':
    case u';':
    case u':':
    case u'-':
    case u'\n':
    case u'\t':
        return true;
    default:
        return false;
    }
}

QStringView trimListContent(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isListTrimCharacter(text.at(begin))) {
        ++begin;
    }
    while (end > begin && isListTrimCharacter(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// Characters that may stand right before a list number (an opening bracket
// or quote) without making it part of a longer token.
bool isOpeningCharacter(QChar c)
{
    switch (c.unicode()) {
    case u'(':
    case u'[':
    case u'{':
    case u'"':
    case u'\'':
    case u'\u201C':
    case u'\u2018':
        return true;
    default:
        return false;
    }
}

// A spoken number stands as a token of its own; a digit inside "1:30",
// "3.5", "1,000" or "v2.1" is part of a longer token and never starts an item.
bool standsAlone(const QString &text, qsizetype start, qsizetype end)
{
    if (start > 0) {
        const QChar before = text.at(start - 1);
        if (!isWhitespace(before.unicode()) && !isOpeningCharacter(before)) {
            return false;
        }
    }
    qsizetype i = end;
    while (i < text.size() && isListTrimCharacter(text.at(i)) && !isWhitespace(text.at(i).unicode())) {
        ++i;
    }
    if (i < text.size() && i > end && isWordCharacter(codePointAt(text, i).value)) {
        return false;
    }
    return true;
}

struct NumberMatch {
    qsizetype start;
    qsizetype end;
    int number;
};

struct ListItem {
    int number;
    QString content;
};

} // namespace

QString LocalTranscriptRefiner::applySpokenPunctuation(const QString &text)
{
    // Which characters are spoken marks: such a mark closes the word before
    // it even when a closing quote or bracket follows ("yes comma" -> "yes,").
    QString result = text;
    std::vector<bool> spoken;
    QRegularExpression::MatchOptions options = matchOptionsFor(result);
    for (const PhraseRule &rule : spokenPunctuationRules()) {
        if (!rule.expression.isValid()) {
            continue;
        }
        QRegularExpressionMatchIterator it =
            rule.expression.globalMatch(result, 0, QRegularExpression::NormalMatch, options);
        if (!it.hasNext()) {
            continue;
        }
        if (spoken.empty()) {
            spoken.assign(size_t(result.size()), false);
        }
        QString next;
        next.reserve(result.size());
        std::vector<bool> nextSpoken;
        nextSpoken.reserve(spoken.size());
        qsizetype last = 0;
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            next += QStringView(result).mid(last, match.capturedStart() - last);
            nextSpoken.insert(nextSpoken.end(), spoken.begin() + last, spoken.begin() + match.capturedStart());
            next += rule.replacement;
            nextSpoken.insert(nextSpoken.end(), size_t(rule.replacement.size()), true);
            last = match.capturedEnd();
        }
        next += QStringView(result).mid(last);
        nextSpoken.insert(nextSpoken.end(), spoken.begin() + last, spoken.end());
        result = std::move(next);
        spoken = std::move(nextSpoken);
        options = matchOptionsFor(result);
    }
    // A mark standing alone (as a spoken mark does) attaches to the word
    // before it; marks written inside a token stay as they are.
    return attachStandaloneMarks(result, kSentenceMarks, spoken);
}

std::optional<int> LocalTranscriptRefiner::numberValue(const QString &token)
{
    static const QStringList words = {
        QStringLiteral("one"),  QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four"),
        QStringLiteral("five"), QStringLiteral("six"), QStringLiteral("seven"), QStringLiteral("eight"),
        QStringLiteral("nine"), QStringLiteral("ten"),
    };
    for (int i = 0; i < words.size(); ++i) {
        if (token == words.at(i) || token == QString::number(i + 1)) {
            return i + 1;
        }
    }
    return std::nullopt;
}

QString LocalTranscriptRefiner::applyNumberedListFormatting(const QString &text)
{
    static const QRegularExpression numbers =
        cachedExpression(QStringLiteral("(?<!%1)(one|two|three|four|five|six|seven|eight|nine|ten|[1-9]|10)(?!%1)")
                             .arg(wordClassPattern()),
                         true);
    if (!numbers.isValid()) {
        return text;
    }

    std::vector<NumberMatch> matches;
    QRegularExpressionMatchIterator it =
        numbers.globalMatch(text, 0, QRegularExpression::NormalMatch, matchOptionsFor(text));
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype start = match.capturedStart();
        const qsizetype end = match.capturedEnd();
        if (!standsAlone(text, start, end)) {
            continue;
        }
        if (const std::optional<int> value = numberValue(match.captured().toLower())) {
            matches.push_back({start, end, *value});
        }
    }
    if (matches.size() < 2) {
        return text;
    }

    // The words before the first item stay above the list. A number that
    // makes no item of its own (another number or the end follows it) stays
    // as a word where it was spoken.
    QString preamble = text.left(matches.front().start);
    std::vector<ListItem> items;
    const QStringView view(text);
    for (size_t m = 0; m < matches.size(); ++m) {
        const NumberMatch &match = matches[m];
        const qsizetype contentEnd = m + 1 < matches.size() ? matches[m + 1].start : text.size();
        const QStringView content = trimListContent(view.mid(match.end, contentEnd - match.end));
        if (!content.isEmpty()) {
            items.push_back({match.number, content.toString()});
            continue;
        }
        const QStringView spoken = view.mid(match.start, match.end - match.start);
        if (items.empty()) {
            preamble += view.mid(match.start, contentEnd - match.start);
        } else {
            items.back().content += u' ';
            items.back().content += spoken;
        }
    }

    if (items.size() < 2 || items.front().number != 1) {
        return text;
    }
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        if (items[i].number >= items[i + 1].number) {
            return text;
        }
    }

    QStringList lines;
    const QString intro = preamble.trimmed();
    if (!intro.isEmpty()) {
        lines.append(intro);
    }
    for (const ListItem &item : items) {
        lines.append(QString::number(item.number) + QStringLiteral(". ") + item.content);
    }
    return lines.join(u'\n');
}

QString LocalTranscriptRefiner::applyFillerRemoval(const QString &text, double aggressiveness)
{
    if (!(aggressiveness > 0)) {
        return text;
    }

    struct Filler {
        QString phrase;
        double threshold;
    };
    static const std::vector<std::pair<QRegularExpression, double>> fillers = [] {
        const std::vector<Filler> table = {
            {QStringLiteral("um"), 0.0},    {QStringLiteral("uh"), 0.0},         {QStringLiteral("you know"), 0.35},
            {QStringLiteral("like"), 0.55}, {QStringLiteral("basically"), 0.75}, {QStringLiteral("literally"), 0.75},
        };
        std::vector<std::pair<QRegularExpression, double>> compiled;
        for (const Filler &filler : table) {
            // A filler set off by commas on both sides takes one of them along
            // ("so, um, I think" -> "so, I think"), so no doubled comma is left.
            const QStringList words = filler.phrase.split(u' ');
            QStringList escaped;
            for (const QString &word : words) {
                escaped << QRegularExpression::escape(word);
            }
            compiled.emplace_back(cachedExpression(QStringLiteral(",\\h*") + escaped.join(QStringLiteral("\\h+"))
                                                       + QStringLiteral("\\h*(?=,)"),
                                                   true),
                                  filler.threshold);
            compiled.emplace_back(spokenCommandExpression(filler.phrase), filler.threshold);
        }
        return compiled;
    }();
    // Runs of blanks collapse; line breaks are never touched.
    static const QRegularExpression blankRuns = cachedExpression(QStringLiteral("\\h{2,}"), false);

    RewrittenText removed(text);
    for (const auto &[expression, threshold] : fillers) {
        // "um" and "uh" go at any aggressiveness above zero; the others from their threshold.
        if (threshold > 0 && aggressiveness < threshold) {
            continue;
        }
        removed.replaceAll(expression, {});
    }
    return replaceAllLiteral(attachStandaloneMarks(removed.text(), kSentenceMarks), blankRuns, u" ");
}

} // namespace quillane
