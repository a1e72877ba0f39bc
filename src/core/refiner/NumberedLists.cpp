// Numbered lists: numbers said where a list is dictated open its items.

#include "core/refiner/LocalTranscriptRefiner.h"

#include "core/refiner/EnglishLexicon.h"
#include "core/refiner/RefinerText.h"
#include "core/refiner/SentenceShape.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace quillane {

using namespace refiner;

namespace {

// Characters trimmed from both ends of a list item's content.
bool isListTrimCharacter(QChar c)
{
    return QStringView(u" ,.;:-\n\t").contains(c);
}

QStringView trimListContent(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // A hyphen set straight before a digit is a minus sign ("-5 degrees"),
    // not a dash that marks the item.
    while (begin < end && isListTrimCharacter(text.at(begin))
           && !(text.at(begin) == u'-' && begin + 1 < end && text.at(begin + 1).isDigit())) {
        ++begin;
    }
    while (end > begin && isListTrimCharacter(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// A number opens a list item only where a list is unmistakably dictated: at
// the start of a line, or at the start of a sentence or after a colon when it
// is set off as a list number ("One, call the bank. Two, pay the rent.", "1.
// Draft the plan. 2. Review it."). Anywhere else it is part of what was said
// ("One sec, two people are at the door.", "Tickets: one adult, two
// children."). It must also be a token of its own: a digit inside "1:30",
// "3.5", "1,000", "v2.1" or "5%" never starts an item.
enum class ListOpening { no, yes, whenLinesFollow };

// A house number: a numeral, a blank and a street's name in capitals that
// ends with what kind of street it is ("1 Mill Lane", "14 High Street,
// Leeds"). Addresses said line by line make no list, unless the lines are
// numbered in turn: then they are a list whatever they name.
bool opensAnAddress(const QString &text, qsizetype start, qsizetype end)
{
    if (!isNumeral(QStringView(text).mid(start, end - start)) || end >= text.size() || text.at(end) != u' ') {
        return false;
    }
    constexpr int kLongestName = 5;
    qsizetype at = end;
    QStringView last;
    int words = 0;
    while (words <= kLongestName) {
        while (at < text.size() && text.at(at) == u' ') {
            ++at;
        }
        if (at == text.size() || !text.at(at).isUpper()) {
            break;
        }
        qsizetype wordEnd = at;
        while (wordEnd < text.size()
               && (text.at(wordEnd).isLetter() || text.at(wordEnd) == u'-' || text.at(wordEnd) == u'\'')) {
            ++wordEnd;
        }
        if (wordEnd == at) {
            break;
        }
        last = QStringView(text).mid(at, wordEnd - at);
        ++words;
        at = wordEnd;
        if (at < text.size() && !isWhitespace(text.at(at).unicode())) {
            break;
        }
    }
    return words >= 2 && isWord(WordClass::streetKind, last);
}

ListOpening opensListItem(const QString &text, qsizetype start, qsizetype end)
{
    qsizetype i = end;
    while (i < text.size() && isListTrimCharacter(text.at(i)) && !isWhitespace(text.at(i).unicode())) {
        ++i;
    }
    if (i < text.size() && i > end && isWordCharacter(codePointAt(text, i).value)) {
        return ListOpening::no;
    }
    // Nor does one set against a sign or quote: "5%", "2/3", "one's".
    if (i == end && end < text.size() && !isWhitespace(text.at(end).unicode()) && text.at(end) != u')') {
        return ListOpening::no;
    }

    if (startsALine(text, start)) {
        return ListOpening::yes;
    }
    qsizetype before = start;
    while (before > 0 && isWhitespace(text.at(before - 1).unicode())) {
        --before;
    }
    if (before > 0) {
        if (before == start) {
            return ListOpening::no;
        }
        qsizetype markAt = before - 1;
        while (markAt > 0 && isClosingCharacter(text.at(markAt))) {
            --markAt;
        }
        const QChar mark = text.at(markAt);
        const bool sentenceStart = (mark == u'.' && !isTitleAbbreviation(text, markAt)) || mark == u'!' || mark == u'?';
        if (!sentenceStart && text.at(before - 1) != u':') {
            return ListOpening::no;
        }
    }
    // The text's first word opens a list like a sentence's, when set off;
    // otherwise only a list written line by line follows it ("one milk" and
    // a new line, "two eggs").
    const ListOpening unlessSetOff = before == 0 ? ListOpening::whenLinesFollow : ListOpening::no;

    if (end == text.size()) {
        return ListOpening::no;
    }
    const QChar next = text.at(end);
    if (next == u',' || next == u'.' || next == u':') {
        return ListOpening::yes;
    }
    if (next == u')' && isNumeral(QStringView(text).mid(start, end - start))) {
        return ListOpening::yes;
    }
    qsizetype blank = end;
    while (blank < text.size() && isWhitespace(text.at(blank).unicode()) && !isLineBreak(text.at(blank).unicode())) {
        ++blank;
    }
    return blank < text.size() && isLineBreak(text.at(blank).unicode()) ? ListOpening::yes : unlessSetOff;
}

struct NumberMatch {
    qsizetype start;
    qsizetype end;
    int number;
    bool address = false;
};

struct ListItem {
    int number;
    QString content;
};

// Every number said, and of those the ones that open an item.
struct NumbersSaid {
    std::vector<NumberMatch> said;
    // Indexes into `said`.
    std::vector<size_t> opening;
    // Whether the lines that open the items are numbered one, two, three in turn.
    bool numberedInTurn = false;
};

NumbersSaid findNumbersSaid(const QString &text, const QRegularExpression &numbers)
{
    NumbersSaid found;
    std::optional<size_t> openingWhenLinesFollow;
    QRegularExpressionMatchIterator it =
        numbers.globalMatch(text, 0, QRegularExpression::NormalMatch, matchOptionsFor(text));
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const std::optional<int> value = LocalTranscriptRefiner::numberValue(match.captured().toLower());
        if (!value) {
            continue;
        }
        const qsizetype start = match.capturedStart();
        const qsizetype end = match.capturedEnd();
        found.said.push_back({start, end, *value, opensAnAddress(text, start, end)});
        switch (opensListItem(text, start, end)) {
        case ListOpening::yes:
            found.opening.push_back(found.said.size() - 1);
            break;
        case ListOpening::whenLinesFollow:
            openingWhenLinesFollow = found.said.size() - 1;
            break;
        case ListOpening::no:
            break;
        }
    }
    if (openingWhenLinesFollow && !found.opening.empty()
        && startsALine(text, found.said[found.opening.front()].start)) {
        found.opening.insert(found.opening.begin(), *openingWhenLinesFollow);
    }
    return found;
}

// Lines numbered one, two, three in turn are a list whatever they name;
// otherwise a house number opens no item ("1 Mill Lane" and "4 Mill Lane"
// on two lines).
void leaveAddressesOutUnlessNumberedInTurn(const QString &text, NumbersSaid &found)
{
    std::vector<size_t> &opening = found.opening;
    found.numberedInTurn = opening.size() >= 2;
    for (size_t i = 0; i < opening.size() && found.numberedInTurn; ++i) {
        const qsizetype at = found.said[opening[i]].start;
        found.numberedInTurn = found.said[opening[i]].number == int(i) + 1
            && (startsALine(text, at) || QStringView(text).left(at).trimmed().isEmpty());
    }
    if (!found.numberedInTurn) {
        opening.erase(
            std::remove_if(opening.begin(), opening.end(), [&](size_t index) { return found.said[index].address; }),
            opening.end());
    }
}

// Whether each opening number has words of its own, besides other numbers
// said: counting ("One, two, buckle my shoe", "Three, four, knock at the
// door") is no list, so where the next number said follows on in the count
// only the words before it are the item's own. Otherwise, and always on
// lines numbered in turn, all the words up to the next item are its own,
// even when they begin with a number ("3 8 Baker Street", "Two, ten
// minutes").
std::vector<bool> itemsWithWordsOfTheirOwn(const QString &text, const NumbersSaid &found)
{
    const std::vector<NumberMatch> &said = found.said;
    const std::vector<size_t> &opening = found.opening;
    std::vector<bool> hasOwnWords;
    for (size_t o = 0; o < opening.size(); ++o) {
        const size_t index = opening[o];
        const bool countingOn = index + 1 < said.size() && said[index + 1].number == said[index].number + 1;
        qsizetype ownEnd = o + 1 < opening.size() ? said[opening[o + 1]].start : text.size();
        if (countingOn && !found.numberedInTurn) {
            ownEnd = said[index + 1].start;
        }
        qsizetype at = said[index].end;
        if (at < ownEnd && text.at(at) == u')') {
            ++at;
        }
        size_t next = index + 1;
        bool ownWords = false;
        while (at < ownEnd && !ownWords) {
            if (next < said.size() && said[next].start == at) {
                at = said[next++].end;
                continue;
            }
            ownWords = !isListTrimCharacter(text.at(at)) && !isWhitespace(text.at(at).unicode());
            ++at;
        }
        hasOwnWords.push_back(ownWords);
    }
    return hasOwnWords;
}

struct List {
    // The words before the first item, which stay above the list.
    QString preamble;
    std::vector<ListItem> items;
};

// The items the opening numbers make. A number that makes no item of its own
// (another number or the end follows it) stays as a word where it was
// spoken, with whatever followed it ("Two, wait. Three, 4 seconds more."
// keeps "Three, 4 seconds more" in the second item).
List itemsOf(const QString &text, const std::vector<NumberMatch> &matches, const std::vector<bool> &hasOwnWords)
{
    List list;
    list.preamble = text.left(matches.front().start);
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
        if (!content.isEmpty() && hasOwnWords[m]) {
            list.items.push_back({match.number, content.toString()});
            continue;
        }
        const QStringView spoken = view.mid(match.start, contentEnd - match.start);
        if (list.items.empty()) {
            list.preamble += spoken;
        } else {
            list.items.back().content += u' ';
            list.items.back().content += trimListContent(spoken);
        }
    }
    return list;
}

// A list starts at one and its numbers rise.
bool countsUpFromOne(const std::vector<ListItem> &items)
{
    if (items.size() < 2 || items.front().number != 1) {
        return false;
    }
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        if (items[i].number >= items[i + 1].number) {
            return false;
        }
    }
    return true;
}

QString written(const List &list)
{
    QStringList lines;
    const QString intro = list.preamble.trimmed();
    if (!intro.isEmpty()) {
        lines.append(intro);
    }
    for (const ListItem &item : list.items) {
        lines.append(QString::number(item.number) + QStringLiteral(". ") + item.content);
    }
    return lines.join(u'\n');
}

} // namespace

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
    NumbersSaid found = findNumbersSaid(text, numbers);
    leaveAddressesOutUnlessNumberedInTurn(text, found);
    if (found.opening.size() < 2) {
        return text;
    }
    std::vector<NumberMatch> matches;
    for (size_t index : found.opening) {
        matches.push_back(found.said[index]);
    }
    const List list = itemsOf(text, matches, itemsWithWordsOfTheirOwn(text, found));
    return countsUpFromOne(list.items) ? written(list) : text;
}

} // namespace quillane
