// Spoken punctuation, numbered lists and filler words.

#include "core/refiner/LocalTranscriptRefiner.h"

#include "core/refiner/RefinerText.h"

#include <algorithm>
#include <tuple>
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

bool isSentenceEndMark(QChar c)
{
    return c == u'.' || c == u'!' || c == u'?' || c == u'\u2026';
}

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

// Words after which a spoken-mark word is a word of the sentence ("a new
// line", "our new line of shoes", "the period", "this colon").
bool isDeterminer(QStringView word)
{
    static const QStringList words = {
        QStringLiteral("a"),     QStringLiteral("an"),    QStringLiteral("the"),  QStringLiteral("my"),
        QStringLiteral("your"),  QStringLiteral("his"),   QStringLiteral("her"),  QStringLiteral("its"),
        QStringLiteral("our"),   QStringLiteral("their"), QStringLiteral("this"), QStringLiteral("that"),
        QStringLiteral("these"), QStringLiteral("those"),
    };
    for (const QString &determiner : words) {
        if (word.compare(determiner, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Whether the whole word that ends, across whitespace, before `start` is a determiner.
bool followsDeterminer(const QString &text, qsizetype start)
{
    qsizetype end = start;
    while (end > 0 && isWhitespace(text.at(end - 1).unicode())) {
        --end;
    }
    if (end == start) {
        return false;
    }
    qsizetype begin = end;
    while (begin > 0 && end - begin <= 5 && text.at(begin - 1).isLetter()) {
        --begin;
    }
    if (begin == end || (begin > 0 && isWordCharacter(codePointBefore(text, begin).value))) {
        return false;
    }
    return isDeterminer(QStringView(text).mid(begin, end - begin));
}

bool isMark(QChar c)
{
    return kSentenceMarks.contains(c);
}

// The engine often writes its own mark beside a spoken one ("Hello comma, how
// are you question mark?", "Hello. Period."): one mark results. The spoken
// mark stands; the engine's marks directly after it go, and so do those that
// end the word before it. A spoken line break keeps the mark before it ("Hi
// Anna. New line. The ...") and drops only the engine's marks after it.
QString dropEngineMarksBesideSpoken(const QString &text, std::vector<bool> &spoken)
{
    const qsizetype n = text.size();
    std::vector<bool> drop(size_t(n), false);
    bool any = false;
    for (qsizetype p = 0; p < n; ++p) {
        if (!spoken[size_t(p)]) {
            continue;
        }
        const QChar c = text.at(p);
        const bool spokenMark = isMark(c);
        if (!spokenMark && !isLineBreak(c.unicode())) {
            continue;
        }
        for (qsizetype q = p + 1; q < n && isMark(text.at(q)) && !spoken[size_t(q)]; ++q) {
            drop[size_t(q)] = true;
            any = true;
        }
        if (!spokenMark) {
            continue;
        }
        qsizetype q = p;
        while (q > 0 && isWhitespace(text.at(q - 1).unicode()) && !isLineBreak(text.at(q - 1).unicode())) {
            --q;
        }
        if (q == p) {
            continue;
        }
        while (q > 0 && isMark(text.at(q - 1)) && !spoken[size_t(q - 1)]) {
            --q;
            drop[size_t(q)] = true;
            any = true;
        }
    }
    if (!any) {
        return text;
    }
    QString out;
    out.reserve(n);
    std::vector<bool> kept;
    kept.reserve(size_t(n));
    for (qsizetype p = 0; p < n; ++p) {
        if (!drop[size_t(p)]) {
            out += text.at(p);
            kept.push_back(spoken[size_t(p)]);
        }
    }
    spoken = std::move(kept);
    return out;
}

bool isNumeral(QStringView number)
{
    return !number.isEmpty() && number.at(0).isDigit();
}

// A number opens a list item only where a list is unmistakably dictated: at
// the start of a line, or at the start of a sentence or after a colon when it
// is set off as a list number ("One, call the bank. Two, pay the rent.", "1.
// Draft the plan. 2. Review it."). Anywhere else it is part of what was said
// ("One sec, two people are at the door.", "Tickets: one adult, two
// children."). It must also be a token of its own: a digit inside "1:30",
// "3.5", "1,000" or "v2.1" never starts an item.
bool opensListItem(const QString &text, qsizetype start, qsizetype end)
{
    qsizetype i = end;
    while (i < text.size() && isListTrimCharacter(text.at(i)) && !isWhitespace(text.at(i).unicode())) {
        ++i;
    }
    if (i < text.size() && i > end && isWordCharacter(codePointAt(text, i).value)) {
        return false;
    }

    qsizetype before = start;
    bool lineBreak = false;
    while (before > 0 && isWhitespace(text.at(before - 1).unicode())) {
        lineBreak = lineBreak || isLineBreak(text.at(before - 1).unicode());
        --before;
    }
    if (before == 0 || lineBreak) {
        return true;
    }
    if (before == start) {
        return false;
    }

    qsizetype markAt = before - 1;
    while (markAt > 0 && isClosingCharacter(text.at(markAt))) {
        --markAt;
    }
    const QChar mark = text.at(markAt);
    const bool sentenceStart = (mark == u'.' && !isTitleAbbreviation(text, markAt)) || mark == u'!' || mark == u'?';
    if (!sentenceStart && text.at(before - 1) != u':') {
        return false;
    }

    if (end == text.size()) {
        return false;
    }
    const QChar next = text.at(end);
    if (next == u',' || next == u'.' || next == u':') {
        return true;
    }
    if (next == u')' && isNumeral(QStringView(text).mid(start, end - start))) {
        return true;
    }
    qsizetype blank = end;
    while (blank < text.size() && isWhitespace(text.at(blank).unicode()) && !isLineBreak(text.at(blank).unicode())) {
        ++blank;
    }
    return blank < text.size() && isLineBreak(text.at(blank).unicode());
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
        QString next;
        next.reserve(result.size());
        std::vector<bool> nextSpoken;
        qsizetype last = 0;
        bool replaced = false;
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            // Said after an article, a possessive or a demonstrative, the
            // words are words of the sentence ("start a new line", "the colon").
            if (followsDeterminer(result, match.capturedStart())) {
                continue;
            }
            if (spoken.empty()) {
                spoken.assign(size_t(result.size()), false);
            }
            replaced = true;
            next += QStringView(result).mid(last, match.capturedStart() - last);
            nextSpoken.insert(nextSpoken.end(), spoken.begin() + last, spoken.begin() + match.capturedStart());
            next += rule.replacement;
            nextSpoken.insert(nextSpoken.end(), size_t(rule.replacement.size()), true);
            last = match.capturedEnd();
        }
        if (!replaced) {
            continue;
        }
        next += QStringView(result).mid(last);
        nextSpoken.insert(nextSpoken.end(), spoken.begin() + last, spoken.end());
        result = std::move(next);
        spoken = std::move(nextSpoken);
        options = matchOptionsFor(result);
    }
    if (!spoken.empty()) {
        result = dropEngineMarksBesideSpoken(result, spoken);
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
        if (!opensListItem(text, start, end)) {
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
        qsizetype contentStart = match.end;
        // "1)" is written as "1." like every other item.
        if (contentStart < contentEnd && text.at(contentStart) == u')'
            && isNumeral(view.mid(match.start, match.end - match.start))) {
            ++contentStart;
        }
        const QStringView content = trimListContent(view.mid(contentStart, contentEnd - contentStart));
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
        QRegularExpression expression;
        double threshold;
        // "um" and "uh" are never words of their own; the others are also
        // ordinary words ("I like it", "do you know her") and go only where
        // commas set them off.
        bool anywhere;
    };
    static const std::vector<Filler> fillers = [] {
        const std::vector<std::tuple<QString, double, bool>> table = {
            {QStringLiteral("um"), 0.0, true},          {QStringLiteral("uh"), 0.0, true},
            {QStringLiteral("you know"), 0.35, false},  {QStringLiteral("like"), 0.55, false},
            {QStringLiteral("basically"), 0.75, false}, {QStringLiteral("literally"), 0.75, false},
        };
        std::vector<Filler> compiled;
        for (const auto &[phrase, threshold, anywhere] : table) {
            compiled.push_back({spokenCommandExpression(phrase), threshold, anywhere});
        }
        return compiled;
    }();
    // Runs of blanks collapse; line breaks are never touched.
    static const QRegularExpression blankRuns = cachedExpression(QStringLiteral("\\h{2,}"), false);

    struct Occurrence {
        qsizetype start;
        qsizetype end;
        bool anywhere;
    };
    std::vector<Occurrence> occurrences;
    const QRegularExpression::MatchOptions options = matchOptionsFor(text);
    for (const Filler &filler : fillers) {
        // "um" and "uh" go at any aggressiveness above zero; the others from their threshold.
        if ((filler.threshold > 0 && aggressiveness < filler.threshold) || !filler.expression.isValid()) {
            continue;
        }
        QRegularExpressionMatchIterator it =
            filler.expression.globalMatch(text, 0, QRegularExpression::NormalMatch, options);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            occurrences.push_back({match.capturedStart(), match.capturedEnd(), filler.anywhere});
        }
    }
    std::sort(occurrences.begin(), occurrences.end(),
              [](const Occurrence &a, const Occurrence &b) { return a.start < b.start; });

    const qsizetype n = text.size();
    auto isBlank = [](QChar c) { return isWhitespace(c.unicode()) && !isLineBreak(c.unicode()); };
    auto endsSentence = [](QChar c) { return c == u'.' || c == u'!' || c == u'?' || isLineBreak(c.unicode()); };

    QString out;
    out.reserve(n);
    // A sentence that began with a capital still does once its opening filler is gone.
    bool capitalizeNext = false;
    auto append = [&](QStringView piece) {
        qsizetype i = 0;
        if (capitalizeNext) {
            while (i < piece.size() && isWhitespace(piece.at(i).unicode())) {
                ++i;
            }
            if (i < piece.size()) {
                capitalizeNext = false;
                // A word that carries its own capitals ("iPhone", "eBay") is written as it is.
                qsizetype wordEnd = i;
                while (wordEnd < piece.size() && !isWhitespace(piece.at(wordEnd).unicode())) {
                    ++wordEnd;
                }
                const QStringView word = piece.mid(i, wordEnd - i);
                if (word.toString() != word.toString().toLower()) {
                    out += piece;
                    return;
                }
                const CodePoint first = codePointAt(piece, i);
                out += piece.left(i);
                out += QString::fromUcs4(&first.value, 1).toUpper();
                i += first.length;
                out += piece.mid(i);
                return;
            }
        }
        out += piece;
    };

    qsizetype last = 0;
    // Set when the fillers just removed took the comma before them along:
    // a filler right after them stands behind that comma too ("was, like,
    // you know, huge").
    bool behindRemovedComma = false;
    for (const Occurrence &filler : occurrences) {
        if (filler.start < last) {
            continue;
        }
        const QStringView between = QStringView(text).mid(last, filler.start - last);
        if (!std::all_of(between.begin(), between.end(), isBlank)) {
            behindRemovedComma = false;
        }
        append(between);

        // What stands before the filler (in what is kept) and after it.
        qsizetype before = out.size();
        while (before > 0 && isBlank(out.at(before - 1))) {
            --before;
        }
        const bool commaBefore = before > 0 && out.at(before - 1) == u',';
        const bool startsSentence = !behindRemovedComma && (before == 0 || endsSentence(out.at(before - 1)));
        qsizetype after = filler.end;
        while (after < n && isBlank(text.at(after))) {
            ++after;
        }
        const bool commaAfter = after < n && text.at(after) == u',';
        const bool endsItsSentence = after == n || endsSentence(text.at(after));
        const bool behindComma = commaBefore || behindRemovedComma;
        // Set off: between two commas, or between a comma and the sentence's start or end.
        const bool setOff = ((behindComma || startsSentence) && commaAfter) || (behindComma && endsItsSentence);

        // The filler's own comma goes with it; a filler set off on both sides takes both.
        bool takesCommaBefore = false;
        bool takesCommaAfter = false;
        // A filler that is its whole sentence ("Um.") goes with the marks that close it.
        qsizetype marksEnd = after;
        if (filler.anywhere && startsSentence) {
            while (marksEnd < n && isSentenceEndMark(text.at(marksEnd))) {
                ++marksEnd;
            }
            if (marksEnd < n && !isWhitespace(text.at(marksEnd).unicode())) {
                marksEnd = after;
            }
        }
        // A question closed by a set-off filler asks with it ("It's a tough call, you know?").
        const bool closesQuestion = after < n && text.at(after) == u'?';
        if (filler.anywhere) {
            takesCommaAfter = commaAfter;
            takesCommaBefore = !commaAfter && commaBefore && endsItsSentence;
        } else if (setOff && !closesQuestion) {
            takesCommaBefore = commaBefore;
            takesCommaAfter = commaAfter;
        } else {
            append(QStringView(text).mid(filler.start, filler.end - filler.start));
            last = filler.end;
            behindRemovedComma = false;
            continue;
        }

        if (startsSentence && text.at(filler.start).isUpper()) {
            capitalizeNext = true;
        }
        if (takesCommaBefore) {
            out.truncate(before - 1);
        }
        behindRemovedComma = takesCommaAfter && (takesCommaBefore || behindRemovedComma);
        last = takesCommaAfter ? after + 1 : (marksEnd > after ? marksEnd : filler.end);
    }
    append(QStringView(text).mid(last));

    return replaceAllLiteral(attachStandaloneMarks(out, kSentenceMarks), blankRuns, u" ");
}

} // namespace quillane
