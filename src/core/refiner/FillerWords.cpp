// Filler words: "um" and "uh" anywhere, the others where commas set them off.

#include "core/refiner/LocalTranscriptRefiner.h"

#include "core/refiner/EnglishLexicon.h"
#include "core/refiner/RefinerText.h"
#include "core/refiner/SentenceShape.h"

#include <algorithm>
#include <optional>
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

// Whether the word that ends at `end` in `kept` carries "is" or "has" in its
// "'s" and `next` goes on with what it says, a participle or "been", so that
// no comma stands between them: "The cylinder's, uh, been drilled", "The
// gable's, uh, leaning out".
bool contractionMeetsItsVerb(const QString &kept, qsizetype end, QStringView next)
{
    const QStringView word = wordEndingAt(kept, end);
    if (word.size() < 3 || word.back().toLower() != u's'
        || (word.at(word.size() - 2) != u'\'' && word.at(word.size() - 2) != u'\u2019')) {
        return false;
    }
    const bool participle = isWord(WordClass::verb, next)
        && (next.endsWith(u"ing", Qt::CaseInsensitive) || next.endsWith(u"ed", Qt::CaseInsensitive));
    return participle || isWord(WordClass::auxiliary, next) || next.compare(u"not", Qt::CaseInsensitive) == 0;
}

// Whether `word`, which the dictionary lists as a verb too, is a noun by the
// words before it: a determiner, a possessive or a describing word opens it
// ("the tent", "our oil", "fresh milk"), maybe with a noun before it ("the
// tenor bell"), or a verb with its subject or its auxiliary, or a command's,
// takes it as its object ("we need milk", "to buy bread", "Buy bread").
bool isANounByTheWordsBefore(const QString &kept, QStringView word)
{
    const QStringView before = wordBeforeWord(kept, word);
    auto opensANoun = [](QStringView word) {
        return isWord(WordClass::determiner, word) || isWord(WordClass::possessiveDeterminer, word)
            || isWord(WordClass::quantifier, word) || isNumberWord(word) || isWord(WordClass::chieflyAdjective, word);
    };
    if (opensANoun(before)) {
        return true;
    }
    // The last word of a compound that a determiner opens: "the tenor bell",
    // "our car park".
    if (isWord(WordClass::nounAsListed, word) && isWord(WordClass::nounAsListed, before)
        && (isWord(WordClass::determiner, wordBeforeWord(kept, before))
            || isWord(WordClass::possessiveDeterminer, wordBeforeWord(kept, before)))) {
        return true;
    }
    if (!isWord(WordClass::verb, before) || isWord(WordClass::auxiliary, before)) {
        return false;
    }
    const QStringView subject = wordBeforeWord(kept, before);
    // A command opens its sentence with its verb, which takes the word as
    // its object too ("Buy bread, um, the lemons"); not a verb that mostly
    // takes none, which a second verb follows ("Go check, um, the oven").
    if (subject.isEmpty() || subject.compare(u"please", Qt::CaseInsensitive) == 0) {
        return isWord(WordClass::verbAsListed, before) && !isWord(WordClass::verbMostlyWithoutAnObject, before);
    }
    return isWord(WordClass::subjectPronoun, subject) || isWord(WordClass::auxiliary, subject)
        || isWord(WordClass::auxiliaryContraction, subject) || subject.compare(u"to", Qt::CaseInsensitive) == 0;
}

// Whether the word that ends at `end` in `kept` is a verb that `object` opens
// the object of, so that no comma stands between them: "The core shows, um,
// three distinct layers". Not in a clause that an opener leads into, where
// the comma may close it ("When it rains, um, the roads flood"), nor after a
// noun the dictionary also lists as a verb, where the filler stands between
// two items of a list ("Bring the tent, uh, the stove and the maps", "We
// need milk, um, some bread") or before what is said of the noun ("The
// house, uh, which we sold").
bool verbMeetsItsObject(const QString &kept, qsizetype end, QStringView object)
{
    const QStringView verb = wordEndingAt(kept, end);
    // A past form the dictionary lists chiefly as an adjective is the verb
    // straight after its subject: "She prescribed, um, two fillings".
    const bool pastAfterItsSubject =
        verb.endsWith(u"ed", Qt::CaseInsensitive) && isWord(WordClass::subjectPronoun, wordBeforeWord(kept, verb));
    if (!isWord(WordClass::verb, verb) || (isWord(WordClass::chieflyAdjective, verb) && !pastAfterItsSubject)
        || isANounByTheWordsBefore(kept, verb)) {
        return false;
    }
    const bool opensAnObject = isWord(WordClass::determiner, object) || isWord(WordClass::possessiveDeterminer, object)
        || isWord(WordClass::quantifier, object) || isNumberWord(object) || isWord(WordClass::objectPronoun, object);
    if (!opensAnObject || isWord(WordClass::subjectPronoun, object)) {
        return false;
    }
    for (QStringView word = wordBeforeWord(kept, verb); !word.isEmpty(); word = wordBeforeWord(kept, word)) {
        if (isWord(WordClass::clauseOpener, word) || isWord(WordClass::conjunction, word)) {
            return false;
        }
    }
    return true;
}

// Whether the word that ends at `end` in `kept` is a verb that takes a
// clause, and `next` (in `text`) opens that clause with its subject, or is
// the "so" that stands for it at the sentence's end, so that no comma stands
// between them: "I think, um, we should go", "The farrier said, uh, the mare
// needs shoes", "I think, um, so". Not where the verb is in a clause that a
// conjunction or a preposition opens, whose comma closes it ("As I said, um,
// we should go", "If you think, um, it helps").
bool verbMeetsItsClause(const QString &kept, qsizetype end, const QString &text, QStringView next)
{
    const QStringView verb = wordEndingAt(kept, end);
    if (!isWord(WordClass::verbTakingAClause, verb)) {
        return false;
    }
    const bool opensASubject = isWord(WordClass::subjectPronoun, next) || isWord(WordClass::auxiliaryContraction, next)
        || isWord(WordClass::determiner, next) || isWord(WordClass::possessiveDeterminer, next);
    auto endsItsSentence = [&] {
        const qsizetype after = nextAfterBlanks(text, next.data() - text.constData() + next.size());
        return after == text.size() || isSentenceEndMark(text.at(after));
    };
    const bool standsForIt = next.compare(u"so", Qt::CaseInsensitive) == 0 && endsItsSentence();
    if (!opensASubject && !standsForIt) {
        return false;
    }
    for (QStringView word = wordBeforeWord(kept, verb); !word.isEmpty(); word = wordBeforeWord(kept, word)) {
        if (isWord(WordClass::clauseOpener, word) || isWord(WordClass::conjunction, word)
            || isWord(WordClass::preposition, word) || isWord(WordClass::questionWord, word)) {
            return false;
        }
    }
    return true;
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

// "um" and "uh" are never words of their own and go anywhere; the others
// are also ordinary words ("I like it", "do you know her") and go only where
// commas set them off. "like" set off is still a word where it says "about"
// or is one of a run of verbs.
enum class FillerKind { hesitation, setOffWord, like };

struct Filler {
    QRegularExpression expression;
    double threshold;
    FillerKind kind;
};

const std::vector<Filler> &fillers()
{
    static const std::vector<Filler> table = [] {
        const std::vector<std::tuple<QString, double, FillerKind>> rows = {
            {QStringLiteral("um"), 0.0, FillerKind::hesitation},
            {QStringLiteral("uh"), 0.0, FillerKind::hesitation},
            {QStringLiteral("you know"), 0.35, FillerKind::setOffWord},
            {QStringLiteral("like"), 0.55, FillerKind::like},
            {QStringLiteral("basically"), 0.75, FillerKind::setOffWord},
            {QStringLiteral("literally"), 0.75, FillerKind::setOffWord},
        };
        std::vector<Filler> compiled;
        compiled.reserve(rows.size());
        for (const auto &[phrase, threshold, kind] : rows) {
            compiled.push_back({spokenCommandExpression(phrase), threshold, kind});
        }
        return compiled;
    }();
    return table;
}

struct Occurrence {
    qsizetype start;
    qsizetype end;
    bool anywhere;
    bool like;
};

// Every filler said that the aggressiveness removes, in the order spoken.
// Interjections that begin with a filler are words: "Uh oh, we're about to
// get wiped.", "uh huh" (hyphenated, as "uh-huh", no filler matches).
std::vector<Occurrence> findFillers(const QString &text, double aggressiveness)
{
    std::vector<Occurrence> occurrences;
    const QRegularExpression::MatchOptions options = matchOptionsFor(text);
    for (const Filler &filler : fillers()) {
        // "um" and "uh" go at any aggressiveness above zero; the others from their threshold.
        if ((filler.threshold > 0 && aggressiveness < filler.threshold) || !filler.expression.isValid()) {
            continue;
        }
        QRegularExpressionMatchIterator it =
            filler.expression.globalMatch(text, 0, QRegularExpression::NormalMatch, options);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const bool hesitation = filler.kind == FillerKind::hesitation;
            if (match.capturedView().compare(u"uh", Qt::CaseInsensitive) == 0
                && isWord(WordClass::interjectionAfterUh, wordAfter(text, match.capturedEnd()))) {
                continue;
            }
            occurrences.push_back(
                {match.capturedStart(), match.capturedEnd(), hesitation, filler.kind == FillerKind::like});
        }
    }
    std::sort(occurrences.begin(), occurrences.end(),
              [](const Occurrence &a, const Occurrence &b) { return a.start < b.start; });
    return occurrences;
}

bool isBlank(QChar c)
{
    return isWhitespace(c.unicode()) && !isLineBreak(c.unicode());
}

bool endsSentence(QChar c)
{
    return c == u'.' || c == u'!' || c == u'?' || isLineBreak(c.unicode());
}

// The text with its fillers taken out, written piece by piece: what stands
// between fillers is kept, and each filler goes with the commas and marks
// that are its own, or stays where it is a word of the sentence.
class FillerRemoval {
public:
    explicit FillerRemoval(const QString &text)
        : m_text(text)
    {
        m_out.reserve(text.size());
    }

    void take(const Occurrence &filler)
    {
        if (filler.start < m_last) {
            return;
        }
        const QStringView between = QStringView(m_text).mid(m_last, filler.start - m_last);
        if (!std::all_of(between.begin(), between.end(), isBlank)) {
            m_behindRemovedComma = false;
        }
        append(between);
        const Surroundings around = surroundingsOf(filler);
        const std::optional<Removal> removal = removalOf(filler, around);
        if (!removal) {
            append(QStringView(m_text).mid(filler.start, filler.end - filler.start));
            m_last = filler.end;
            m_behindRemovedComma = false;
            return;
        }
        if (around.startsSentence && m_text.at(filler.start).isUpper()) {
            m_capitalizeNext = true;
        }
        if (removal->commaBefore) {
            m_out.truncate(around.before - 1);
        }
        m_behindRemovedComma = removal->commaAfter && (removal->commaBefore || m_behindRemovedComma);
        m_last = removal->commaAfter ? around.after + 1 : removal->end;
    }

    QString finish()
    {
        append(QStringView(m_text).mid(m_last));
        return m_out;
    }

private:
    // What stands before a filler (in what is kept) and after it.
    struct Surroundings {
        qsizetype before;
        qsizetype after;
        bool commaBefore;
        bool commaAfter;
        bool startsSentence;
        bool endsItsSentence;
        // Set off: between two commas, or between a comma and the sentence's start or end.
        bool setOff;
    };

    // What goes with a filler that goes.
    struct Removal {
        bool commaBefore = false;
        bool commaAfter = false;
        // Where the kept text goes on when no comma after it goes.
        qsizetype end = 0;
    };

    Surroundings surroundingsOf(const Occurrence &filler) const
    {
        const qsizetype n = m_text.size();
        Surroundings around{};
        around.before = m_out.size();
        while (around.before > 0 && isBlank(m_out.at(around.before - 1))) {
            --around.before;
        }
        around.commaBefore = around.before > 0 && m_out.at(around.before - 1) == u',';
        around.startsSentence =
            !m_behindRemovedComma && (around.before == 0 || endsSentence(m_out.at(around.before - 1)));
        around.after = filler.end;
        while (around.after < n && isBlank(m_text.at(around.after))) {
            ++around.after;
        }
        around.commaAfter = around.after < n && m_text.at(around.after) == u',';
        around.endsItsSentence = around.after == n || endsSentence(m_text.at(around.after));
        const bool behindComma = around.commaBefore || m_behindRemovedComma;
        around.setOff =
            ((behindComma || around.startsSentence) && around.commaAfter) || (behindComma && around.endsItsSentence);
        return around;
    }

    // Whether the filler goes, and with what; nothing where it stays a word.
    std::optional<Removal> removalOf(const Occurrence &filler, const Surroundings &around) const
    {
        const qsizetype n = m_text.size();
        Removal removal;
        removal.end = filler.end;
        if (filler.anywhere) {
            // A filler that is its whole sentence ("Um.") goes with the marks that close it.
            if (around.startsSentence) {
                qsizetype marksEnd = around.after;
                while (marksEnd < n && isSentenceEndMark(m_text.at(marksEnd))) {
                    ++marksEnd;
                }
                if (marksEnd > around.after && (marksEnd == n || isWhitespace(m_text.at(marksEnd).unicode()))) {
                    removal.end = marksEnd;
                }
            }
            // Both commas are the filler's where no comma can follow the word
            // before it ("The boiler is, um, leaking"); "So, um, yes" keeps one.
            removal.commaAfter = around.commaAfter;
            removal.commaBefore = around.commaBefore
                && (around.commaAfter ? leadsOnToMore(m_out, around.before - 1)
                            || verbMeetsItsObject(m_out, around.before - 1, wordAfter(m_text, around.after + 1))
                            || verbMeetsItsClause(m_out, around.before - 1, m_text, wordAfter(m_text, around.after + 1))
                            || contractionMeetsItsVerb(m_out, around.before - 1, wordAfter(m_text, around.after + 1))
                                      : around.endsItsSentence);
            return removal;
        }
        // A question closed by a set-off filler asks with it ("It's a tough call, you know?").
        const bool closesQuestion = around.after < n && m_text.at(around.after) == u'?';
        if (!around.setOff || closesQuestion
            || (filler.like && (isVerbInARun(m_text, filler.start, filler.end) || approximates(m_text, filler.end)))) {
            return std::nullopt;
        }
        removal.commaBefore = around.commaBefore;
        removal.commaAfter = around.commaAfter;
        return removal;
    }

    // Appends what is kept. Blanks left on both sides of a removed filler
    // are one run: kept as one blank at once (as the final tidy would), so
    // that looking back from the next filler never crosses the blanks of all
    // before it. A sentence that began with a capital still does once its
    // opening filler is gone.
    void append(QStringView piece)
    {
        if (!m_out.isEmpty() && isBlank(m_out.back())) {
            qsizetype blanks = 0;
            while (blanks < piece.size() && isBlank(piece.at(blanks))) {
                ++blanks;
            }
            if (blanks > 0) {
                m_out.back() = u' ';
                piece = piece.mid(blanks);
            }
        }
        if (m_capitalizeNext) {
            qsizetype i = 0;
            while (i < piece.size() && isWhitespace(piece.at(i).unicode())) {
                ++i;
            }
            if (i < piece.size()) {
                m_capitalizeNext = false;
                appendCapitalized(piece, i);
                return;
            }
        }
        m_out += piece;
    }

    // Appends `piece` with the word at `i` capitalised, unless it carries
    // capitals of its own ("iPhone", "eBay").
    void appendCapitalized(QStringView piece, qsizetype i)
    {
        qsizetype wordEnd = i;
        while (wordEnd < piece.size() && !isWhitespace(piece.at(wordEnd).unicode())) {
            ++wordEnd;
        }
        const QStringView word = piece.mid(i, wordEnd - i);
        if (word.toString() != word.toString().toLower()) {
            m_out += piece;
            return;
        }
        const CodePoint first = codePointAt(piece, i);
        m_out += piece.left(i);
        m_out += QString::fromUcs4(&first.value, 1).toUpper();
        m_out += piece.mid(i + first.length);
    }

    const QString &m_text;
    QString m_out;
    qsizetype m_last = 0;
    bool m_capitalizeNext = false;
    // Set when the fillers just removed took the comma before them along:
    // a filler right after them stands behind that comma too ("was, like,
    // you know, huge").
    bool m_behindRemovedComma = false;
};

} // namespace

QString LocalTranscriptRefiner::applyFillerRemoval(const QString &text, double aggressiveness)
{
    if (!(aggressiveness > 0)) {
        return text;
    }
    // Runs of blanks collapse; line breaks are never touched.
    static const QRegularExpression blankRuns = cachedExpression(QStringLiteral("\\h{2,}"), false);
    FillerRemoval removal(text);
    for (const Occurrence &filler : findFillers(text, aggressiveness)) {
        removal.take(filler);
    }
    return replaceAllLiteral(attachStandaloneMarks(removal.finish(), kSentenceMarks), blankRuns, u" ");
}

} // namespace quillane
