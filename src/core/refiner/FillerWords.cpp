// Filler words: "um" and "uh" anywhere, the others where commas set them off.

#include "core/refiner/LocalTranscriptRefiner.h"

#include "core/refiner/EnglishLexicon.h"
#include "core/refiner/RefinerText.h"
#include "core/refiner/SentenceShape.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace quillane {

using namespace refiner;

namespace {

// Words that a comma never follows: articles, auxiliaries, prepositions and
// subject pronouns are always followed by more of their phrase.
bool neverTakesACommaAfter(QStringView word)
{
    const bool subjectOnly = isWord(WordClass::subjectPronoun, word) && !isWord(WordClass::objectPronoun, word);
    return subjectOnly || isWord(WordClass::auxiliary, word) || isWord(WordClass::article, word)
        || isWord(WordClass::possessiveDeterminer, word) || isWord(WordClass::preposition, word)
        || isWord(WordClass::coordinatingConjunction, word);
}

// Whether the word that ends at `end` must lead on to more of its clause,
// so that no comma follows it: "The boiler is, um, leaking", "They're, uh,
// still comparing us", "Can you, um, send it".
bool leadsOnToMore(const QString &text, qsizetype end)
{
    const QStringView word = wordEndingAt(text, end);
    if (neverTakesACommaAfter(word) || isWord(WordClass::auxiliaryContraction, word)
        || isWord(WordClass::negativeAuxiliary, word)) {
        return true;
    }
    if (!isWord(WordClass::subjectPronoun, word)) {
        return false;
    }
    qsizetype before = word.data() - text.constData();
    while (before > 0 && text.at(before - 1) == u' ') {
        --before;
    }
    const QStringView auxiliary = wordEndingAt(text, before);
    return isWord(WordClass::auxiliary, auxiliary) || isWord(WordClass::negativeAuxiliary, auxiliary);
}

// Whether "like" that ends at `end`, set off by commas, says "about" of a
// quantity: "packed, like, thirty people", "took, like, an hour".
bool approximates(const QString &text, qsizetype end)
{
    qsizetype at = end;
    while (at < text.size() && text.at(at) == u' ') {
        ++at;
    }
    if (at == text.size() || text.at(at) != u',') {
        return false;
    }
    ++at;
    while (at < text.size() && text.at(at) == u' ') {
        ++at;
    }
    if (at < text.size() && text.at(at).isDigit()) {
        return true;
    }
    const QStringView word = wordStartingAt(text, at);
    const bool article = isWord(WordClass::indefiniteArticle, word);
    if (isNumberWord(word) || article) {
        qsizetype next = at + word.size();
        while (next < text.size() && text.at(next) == u' ') {
            ++next;
        }
        const QStringView counted = wordStartingAt(text, next);
        return !article || isWord(WordClass::timeUnit, counted) || isWord(WordClass::amountAfterA, counted);
    }
    return false;
}

// Whether "like" at [start, end), set off by commas, is one of the verbs of
// a run said one after another, each a word of its own, ending with "and"
// or "or": "subscribe, like, and share", "Like, comment and share".
bool isVerbInARun(const QString &text, qsizetype start, qsizetype end)
{
    auto skipBlanks = [&](qsizetype at) {
        while (at < text.size() && text.at(at) == u' ') {
            ++at;
        }
        return at;
    };
    // Before: the run's start, or a single word after the sentence's start,
    // a comma or "to".
    qsizetype before = start;
    while (before > 0 && text.at(before - 1) == u' ') {
        --before;
    }
    const bool opensSentence =
        before == 0 || isSentenceEndMark(text.at(before - 1)) || isLineBreak(text.at(before - 1).unicode());
    if (!opensSentence) {
        if (text.at(before - 1) != u',') {
            return false;
        }
        const QStringView item = wordEndingAt(text, before - 1);
        if (item.isEmpty() || !item.front().isLetter()) {
            return false;
        }
        qsizetype itemStart = item.data() - text.constData();
        while (itemStart > 0 && text.at(itemStart - 1) == u' ') {
            --itemStart;
        }
        if (itemStart > 0 && text.at(itemStart - 1) != u',' && !isSentenceEndMark(text.at(itemStart - 1))
            && !isLineBreak(text.at(itemStart - 1).unicode())
            && !isWord(WordClass::leadsToAVerb, wordEndingAt(text, itemStart))) {
            return false;
        }
    }
    // After: single words between commas up to "and" or "or" and the last verb.
    qsizetype at = skipBlanks(end);
    if (at == text.size() || text.at(at) != u',') {
        return false;
    }
    constexpr int kLongestRun = 6;
    for (int items = 0; items < kLongestRun; ++items) {
        at = skipBlanks(at + 1);
        QStringView word = wordStartingAt(text, at);
        if (word.isEmpty()) {
            return false;
        }
        if (isWord(WordClass::coordinatingConjunction, word)) {
            return !wordStartingAt(text, skipBlanks(at + word.size())).isEmpty();
        }
        at = skipBlanks(at + word.size());
        if (at < text.size() && text.at(at) == u',') {
            continue;
        }
        word = wordStartingAt(text, at);
        return isWord(WordClass::coordinatingConjunction, word)
            && !wordStartingAt(text, skipBlanks(at + word.size())).isEmpty();
    }
    return false;
}

} // namespace

QString LocalTranscriptRefiner::applyFillerRemoval(const QString &text, double aggressiveness)
{
    if (!(aggressiveness > 0)) {
        return text;
    }

    // "um" and "uh" are never words of their own and go anywhere; the others
    // are also ordinary words ("I like it", "do you know her") and go only
    // where commas set them off. "like" set off is still a word where it
    // says "about" or is one of a run of verbs.
    enum class Kind { hesitation, setOffWord, like };
    struct Filler {
        QRegularExpression expression;
        double threshold;
        Kind kind;
    };
    static const std::vector<Filler> fillers = [] {
        const std::vector<std::tuple<QString, double, Kind>> table = {
            {QStringLiteral("um"), 0.0, Kind::hesitation},
            {QStringLiteral("uh"), 0.0, Kind::hesitation},
            {QStringLiteral("you know"), 0.35, Kind::setOffWord},
            {QStringLiteral("like"), 0.55, Kind::like},
            {QStringLiteral("basically"), 0.75, Kind::setOffWord},
            {QStringLiteral("literally"), 0.75, Kind::setOffWord},
        };
        std::vector<Filler> compiled;
        for (const auto &[phrase, threshold, kind] : table) {
            compiled.push_back({spokenCommandExpression(phrase), threshold, kind});
        }
        return compiled;
    }();
    // Runs of blanks collapse; line breaks are never touched.
    static const QRegularExpression blankRuns = cachedExpression(QStringLiteral("\\h{2,}"), false);

    struct Occurrence {
        qsizetype start;
        qsizetype end;
        bool anywhere;
        bool like;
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
            occurrences.push_back({match.capturedStart(), match.capturedEnd(), filler.kind == Kind::hesitation,
                                   filler.kind == Kind::like});
        }
    }
    std::sort(occurrences.begin(), occurrences.end(),
              [](const Occurrence &a, const Occurrence &b) { return a.start < b.start; });
    // Interjections that begin with a filler are words: "Uh oh, we're about
    // to get wiped.", "uh huh" (hyphenated, as "uh-huh", no filler matches).
    static const QRegularExpression interjections[] = {spokenCommandExpression(QStringLiteral("uh oh")),
                                                       spokenCommandExpression(QStringLiteral("uh huh"))};
    std::vector<std::pair<qsizetype, qsizetype>> kept;
    for (const QRegularExpression &interjection : interjections) {
        if (!interjection.isValid()) {
            continue;
        }
        QRegularExpressionMatchIterator it =
            interjection.globalMatch(text, 0, QRegularExpression::NormalMatch, options);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            kept.emplace_back(match.capturedStart(), match.capturedEnd());
        }
    }
    if (!kept.empty()) {
        std::sort(kept.begin(), kept.end());
        std::vector<Occurrence> fillersOnly;
        size_t span = 0;
        for (const Occurrence &filler : occurrences) {
            while (span < kept.size() && kept[span].second <= filler.start) {
                ++span;
            }
            if (span == kept.size() || filler.start < kept[span].first) {
                fillersOnly.push_back(filler);
            }
        }
        occurrences = std::move(fillersOnly);
    }

    const qsizetype n = text.size();
    auto isBlank = [](QChar c) { return isWhitespace(c.unicode()) && !isLineBreak(c.unicode()); };
    auto endsSentence = [](QChar c) { return c == u'.' || c == u'!' || c == u'?' || isLineBreak(c.unicode()); };

    QString out;
    out.reserve(n);
    // A sentence that began with a capital still does once its opening filler is gone.
    bool capitalizeNext = false;
    auto append = [&](QStringView piece) {
        // Blanks left on both sides of a removed filler are one run: kept as
        // one blank at once (as the final tidy would), so that looking back
        // from the next filler never crosses the blanks of all before it.
        if (!out.isEmpty() && isBlank(out.back())) {
            qsizetype blanks = 0;
            while (blanks < piece.size() && isBlank(piece.at(blanks))) {
                ++blanks;
            }
            if (blanks > 0) {
                out.back() = u' ';
                piece = piece.mid(blanks);
            }
        }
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
            // Both commas are the filler's where no comma can follow the word
            // before it ("The boiler is, um, leaking"); "So, um, yes" keeps one.
            takesCommaBefore = commaBefore && (commaAfter ? leadsOnToMore(out, before - 1) : endsItsSentence);
        } else if (setOff && !closesQuestion
                   && !(filler.like
                        && (isVerbInARun(text, filler.start, filler.end) || approximates(text, filler.end)))) {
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
