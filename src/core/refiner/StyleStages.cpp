// Style profiles and developer syntax.

#include "core/refiner/LocalTranscriptRefiner.h"

#include "core/refiner/RefinerText.h"

#include <vector>

namespace quillane {

using namespace refiner;

namespace {

// Entries must stay in lower case, because the lookup lower-cases the spoken word before it asks
// the set.
const QSet<QString> &identifierStopWords()
{
    static const QSet<QString> words = {
        QStringLiteral("a"),   QStringLiteral("an"), QStringLiteral("are"), QStringLiteral("as"), QStringLiteral("at"),
        QStringLiteral("be"),  QStringLiteral("by"), QStringLiteral("for"), QStringLiteral("if"), QStringLiteral("in"),
        QStringLiteral("is"),  QStringLiteral("it"), QStringLiteral("of"),  QStringLiteral("on"), QStringLiteral("or"),
        QStringLiteral("the"), QStringLiteral("to"),
    };
    return words;
}

// How a spoken developer symbol joins its neighbours.
enum class SymbolJoin {
    opening,         // "(" "[" "{": no blank on either side
    closing,         // ")" "]" "}": no blank before
    infix,           // "." "/": no blank on either side
    backtick,        // the first of a pair: no blank after
    backtickClosing, // the second of a pair: no blank before
};

// One table row: the spoken words, the character that replaces them and the way it joins. No row
// carries backtickClosing; applyDeveloperSyntax assigns that when it meets the second backtick of
// a pair.
struct SymbolRule {
    QString spoken;
    QChar symbol;
    SymbolJoin join;
};

// Row order matters beyond this function: symbolExpression turns row r into capture group r + 1,
// and applyDeveloperSyntax uses the group that took part in the match to find the row again.
const std::vector<SymbolRule> &symbolRules()
{
    static const std::vector<SymbolRule> rules = {
        {QStringLiteral("open paren"), u'(', SymbolJoin::opening},
        {QStringLiteral("close paren"), u')', SymbolJoin::closing},
        {QStringLiteral("open brace"), u'{', SymbolJoin::opening},
        {QStringLiteral("close brace"), u'}', SymbolJoin::closing},
        {QStringLiteral("open bracket"), u'[', SymbolJoin::opening},
        {QStringLiteral("close bracket"), u']', SymbolJoin::closing},
        {QStringLiteral("backtick"), u'`', SymbolJoin::backtick},
        {QStringLiteral("slash"), u'/', SymbolJoin::infix},
        {QStringLiteral("dot"), u'.', SymbolJoin::infix},
    };
    return rules;
}

// One pass over all symbol words: the rows never overlap and each starts and
// ends with a letter, so one alternation finds exactly what the rows would
// find one after another.
const QRegularExpression &symbolExpression()
{
    static const QRegularExpression expression = [] {
        QStringList alternatives;
        for (const SymbolRule &rule : symbolRules()) {
            // The words of a multi-word symbol are joined by a one-or-more whitespace pattern, so
            // "open   paren" matches as well as "open paren".
            QStringList pieces;
            for (const QString &word : splitWords(rule.spoken)) {
                pieces.append(escapeLiteral(word));
            }
            // Each alternative is wrapped in its own capturing group, and these have to be the
            // only capturing groups in the expression; another one would shift the numbers that
            // applyDeveloperSyntax reads.
            alternatives.append(u'(' + pieces.join(whitespaceClassPattern() + u'+') + u')');
        }
        const QString word = wordClassPattern();
        // The lookarounds reject a symbol word that touches a word-class character on either side.
        // Passing both values to a single arg() call fills the placeholders together, so a percent
        // sign in a pattern would not be taken for another placeholder.
        return cachedExpression(QStringLiteral("(?<!%1)(?:%2)(?!%1)").arg(word, alternatives.join(u'|')), true);
    }();
    return expression;
}

const std::vector<std::pair<QRegularExpression, QString>> &canonicalTermRules()
{
    static const std::vector<std::pair<QRegularExpression, QString>> rules = [] {
        const std::vector<std::pair<QString, QString>> table = {
            {QStringLiteral("api"), QStringLiteral("API")},   {QStringLiteral("sdk"), QStringLiteral("SDK")},
            {QStringLiteral("json"), QStringLiteral("JSON")}, {QStringLiteral("oauth"), QStringLiteral("OAuth")},
            {QStringLiteral("jwt"), QStringLiteral("JWT")},   {QStringLiteral("url"), QStringLiteral("URL")},
            {QStringLiteral("http"), QStringLiteral("HTTP")}, {QStringLiteral("https"), QStringLiteral("HTTPS")},
            {QStringLiteral("sql"), QStringLiteral("SQL")},
        };
        // The expressions are built once, on first use, and later calls share them through the
        // returned reference.
        std::vector<std::pair<QRegularExpression, QString>> compiled;
        for (const auto &[spoken, canonical] : table) {
            compiled.emplace_back(phraseExpression(spoken, true), canonical);
        }
        return compiled;
    }();
    return rules;
}

// Marks that lose the blank before them when the engine wrote them as a token of their own. These
// are the symbols of symbolRules plus the comma, which has no spoken form there.
constexpr QStringView kDeveloperMarks = u"(){}[].,/`";

// Joins spoken symbols to their neighbours and attaches standalone marks the
// engine wrote; symbols written inside a token stay as they are.
QString joinDeveloperSymbols(const QString &text, const std::vector<int> &spokenJoin)
{
    // Whether the whitespace before index i should go, and after index i.
    auto dropsBlankBefore = [&](qsizetype i) {
        const int join = spokenJoin[size_t(i)];
        return join == int(SymbolJoin::opening) || join == int(SymbolJoin::closing) || join == int(SymbolJoin::infix)
            || join == int(SymbolJoin::backtickClosing);
    };
    auto dropsBlankAfter = [&](qsizetype i) {
        const int join = spokenJoin[size_t(i)];
        return join == int(SymbolJoin::opening) || join == int(SymbolJoin::infix) || join == int(SymbolJoin::backtick);
    };

    const qsizetype n = text.size();
    QString out;
    // The pass only removes blanks, so the input length is an upper bound for the output.
    out.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        if (!isWhitespace(text.at(i).unicode())) {
            qsizetype end = i + 1;
            while (end < n && !isWhitespace(text.at(end).unicode())) {
                ++end;
            }
            out += QStringView(text).mid(i, end - i);
            i = end;
            continue;
        }
        qsizetype runEnd = i;
        bool lineBreak = false;
        while (runEnd < n && isWhitespace(text.at(runEnd).unicode())) {
            lineBreak = lineBreak || isLineBreak(text.at(runEnd).unicode());
            ++runEnd;
        }
        // Symbols join words within a line; the lines themselves stay.
        if (lineBreak) {
            out += QStringView(text).mid(i, runEnd - i);
            i = runEnd;
            continue;
        }
        bool drop = false;
        // i - 1 is the last character of the preceding token, since whitespace runs are consumed
        // whole. The check does not ask for a following token, so blanks at the very end of the
        // text also go after an opening, infix or first backtick symbol.
        if (i > 0 && dropsBlankAfter(i - 1)) {
            drop = true;
        }
        if (i > 0 && runEnd < n && dropsBlankBefore(runEnd)) {
            drop = true;
        }
        // Leading and trailing blanks are left out here, because a standalone mark needs a word
        // before it to attach to.
        if (i > 0 && runEnd < n && !drop) {
            // A token of engine-written marks only, standing alone.
            qsizetype tokenEnd = runEnd;
            bool onlyMarks = true;
            while (tokenEnd < n && !isWhitespace(text.at(tokenEnd).unicode())) {
                // Spoken symbols fail this test on purpose, as their own join rule has already
                // decided. Without the check against zero, the blank before an opening spoken
                // backtick would be lost: "call ` foo ` now" has to become "call `foo` now", not
                // "call`foo` now".
                onlyMarks =
                    onlyMarks && spokenJoin[size_t(tokenEnd)] < 0 && kDeveloperMarks.contains(text.at(tokenEnd));
                ++tokenEnd;
            }
            drop = onlyMarks;
        }
        if (!drop) {
            out += QStringView(text).mid(i, runEnd - i);
        }
        i = runEnd;
    }
    return out;
}

} // namespace

// Picks at most one profile and applies its capitalization. An enabled profile with the target's
// exact bundle identifier wins over one without an identifier; within each group the first in list
// order wins. With no candidate the text comes back unchanged.
QString LocalTranscriptRefiner::applyStyleProfiles(const std::vector<StyleProfile> &profiles, const QString &text,
                                                   const DictationContext &context)
{
    // Holds pointers into profiles, which are valid only as long as that vector is; they are not
    // kept after the call.
    std::vector<const StyleProfile *> enabled;
    for (const StyleProfile &profile : profiles) {
        if (profile.isEnabled) {
            enabled.push_back(&profile);
        }
    }
    if (enabled.empty()) {
        return text;
    }

    std::optional<QString> target;
    // An empty bundle identifier counts as no target, so the choice goes straight to the profiles
    // without an identifier.
    if (context.target && context.target->bundleIdentifier && !context.target->bundleIdentifier->isEmpty()) {
        target = *context.target->bundleIdentifier;
    }

    const StyleProfile *chosen = nullptr;
    if (target) {
        for (const StyleProfile *profile : enabled) {
            if (profile->bundleIdentifier && *profile->bundleIdentifier == *target) {
                chosen = profile;
                break;
            }
        }
    }
    if (!chosen) {
        for (const StyleProfile *profile : enabled) {
            // Only a profile with no identifier at all serves as the fallback; one bound to a
            // different application is never used here.
            if (!profile->bundleIdentifier) {
                chosen = profile;
                break;
            }
        }
    }
    if (!chosen) {
        return text;
    }

    switch (chosen->capitalization) {
    case StyleCapitalization::preserve:
        return text;
    case StyleCapitalization::sentence:
        return sentenceCase(text);
    case StyleCapitalization::lowercase:
        return text.toLower();
    case StyleCapitalization::uppercase:
        return text.toUpper();
    }
    // Reached only if the stored value is none of the four enumerators.
    return text;
}

// Lower-cases everything first, so capitals inside a sentence are not kept, then raises the first
// letter of the text and of each part after a terminator or line feed. "HELLO there. BYE" becomes
// "Hello there. Bye".
QString LocalTranscriptRefiner::sentenceCase(const QString &text)
{
    const QString lower = text.toLower();
    const std::vector<qsizetype> bounds = graphemeBoundaries(lower);
    QString out;
    out.reserve(lower.size());
    bool capitalizeNext = true;
    // Each adjacent pair of boundaries delimits one character. Writing the test as g + 1 < size
    // avoids the unsigned wrap that size - 1 would give for an empty list.
    for (size_t g = 0; g + 1 < bounds.size(); ++g) {
        const QStringView character = QStringView(lower).mid(bounds[g], bounds[g + 1] - bounds[g]);
        bool written = false;
        if (capitalizeNext) {
            const QChar::Category category = QChar::category(codePointAt(character, 0).value);
            // The range checks rely on the order of the QChar::Category enumerators. Digits,
            // blanks and quotes fall outside both ranges and leave the request pending, so "3
            // apples" becomes "3 Apples". A letter from a script without case does use it up.
            const bool letterOrMark = (category >= QChar::Mark_NonSpacing && category <= QChar::Mark_Enclosing)
                || (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other);
            if (letterOrMark) {
                // The whole character is raised as a string, not as a single QChar, because an
                // upper-case form can be longer than its source, as with "ß" and "SS".
                out += character.toString().toUpper();
                capitalizeNext = false;
                written = true;
            }
        }
        if (!written) {
            out += character;
        }
        if (character.size() == 1) {
            const char16_t c = character.front().unicode();
            if (c == u'.' || c == u'!' || c == u'?' || c == u'\n') {
                capitalizeNext = true;
            }
        }
    }
    return out;
}

// Runs in a fixed order: case commands, canonical terms, spoken symbols, and last the blanks
// around them. The symbols are replaced before any blank is removed, since joining needs to know
// which characters were spoken and which were already in the text.
QString LocalTranscriptRefiner::applyDeveloperSyntax(const QString &text)
{
    RewrittenText rewritten(applyExplicitCaseCommands(text));

    // Canonical terms and symbol words never touch each other's matches, so
    // the terms can go first; the symbols are then placed in one pass that
    // remembers which characters were spoken.
    for (const auto &[expression, canonical] : canonicalTermRules()) {
        rewritten.replaceAll(expression, canonical);
    }
    const QString result = rewritten.text();

    const QRegularExpression &symbols = symbolExpression();
    if (!symbols.isValid()) {
        return result;
    }
    QRegularExpressionMatchIterator it =
        symbols.globalMatch(result, 0, QRegularExpression::NormalMatch, rewritten.options());
    if (!it.hasNext()) {
        // Without spoken symbols the pass is still needed for marks the engine wrote as separate
        // tokens, so every character is flagged -1.
        return joinDeveloperSymbols(result, std::vector<int>(size_t(result.size()), -1));
    }

    const std::vector<SymbolRule> &rules = symbolRules();
    // placed and spokenJoin must grow in step, one entry per UTF-16 unit, because
    // joinDeveloperSymbols indexes one with positions from the other. Each symbol is a single
    // QChar and shorter than its spoken form, so the reserved size is enough.
    QString placed;
    placed.reserve(result.size());
    std::vector<int> spokenJoin;
    spokenJoin.reserve(size_t(result.size()));
    qsizetype last = 0;
    bool backtickOpen = false;
    std::vector<size_t> backticks;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        placed += QStringView(result).mid(last, match.capturedStart() - last);
        spokenJoin.insert(spokenJoin.end(), size_t(match.capturedStart() - last), -1);
        int row = 0;
        // capturedStart returns -1 for a group that took no part in the match, so the first group
        // with a real position names the row.
        while (row < int(rules.size()) && match.capturedStart(row + 1) < 0) {
            ++row;
        }
        const SymbolRule &rule = rules[size_t(qMin<int>(row, int(rules.size()) - 1))];
        int join = int(rule.join);
        if (rule.join == SymbolJoin::backtick) {
            // Backticks pair up in order of appearance across the whole text, line breaks
            // included: the first opens, the second closes, the third opens again.
            join = int(backtickOpen ? SymbolJoin::backtickClosing : SymbolJoin::backtick);
            backtickOpen = !backtickOpen;
            // Taken before the push below, so the size is the index this backtick is about to get.
            backticks.push_back(spokenJoin.size());
        }
        placed += rule.symbol;
        spokenJoin.push_back(join);
        last = match.capturedEnd();
    }
    placed += QStringView(result).mid(last);
    spokenJoin.insert(spokenJoin.end(), size_t(result.size() - last), -1);
    // A backtick left without its partner keeps only the blank after it.
    if (backtickOpen) {
        // An open state means at least one backtick was recorded, so back() has an element.
        // Relabelling the last one turns "use ` now" into "use` now" instead of "use `now".
        spokenJoin[backticks.back()] = int(SymbolJoin::backtickClosing);
    }
    return joinDeveloperSymbols(placed, spokenJoin);
}

// Compares exactly, so the caller passes the keyword in lower case. A keyword of a new length also
// has to be let through by the length filter in applyCaseCommandsToLine.
std::optional<LocalTranscriptRefiner::DeveloperCaseStyle> LocalTranscriptRefiner::developerCaseStyle(
    const QString &keyword)
{
    if (keyword == u"camel") {
        return DeveloperCaseStyle::camel;
    }
    if (keyword == u"pascal") {
        return DeveloperCaseStyle::pascal;
    }
    if (keyword == u"snake") {
        return DeveloperCaseStyle::snake;
    }
    if (keyword == u"kebab") {
        return DeveloperCaseStyle::kebab;
    }
    if (keyword == u"constant") {
        return DeveloperCaseStyle::constant;
    }
    return std::nullopt;
}

// The first switch sets the letter case of each word, the second picks the separator. "User" and
// "ID" give user_id in snake, user-id in kebab and USER_ID in constant; camel and pascal join
// without a separator. An empty list gives an empty string.
QString LocalTranscriptRefiner::format(const QStringList &words, DeveloperCaseStyle style)
{
    QStringList parts;
    parts.reserve(words.size());
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        switch (style) {
        case DeveloperCaseStyle::camel:
            parts.append(i == 0 ? word.toLower() : capitalized(word));
            break;
        case DeveloperCaseStyle::pascal:
            parts.append(capitalized(word));
            break;
        case DeveloperCaseStyle::snake:
        case DeveloperCaseStyle::kebab:
            parts.append(word.toLower());
            break;
        case DeveloperCaseStyle::constant:
            parts.append(word.toUpper());
            break;
        }
    }
    switch (style) {
    case DeveloperCaseStyle::snake:
    case DeveloperCaseStyle::constant:
        return parts.join(u'_');
    case DeveloperCaseStyle::kebab:
        return parts.join(u'-');
    case DeveloperCaseStyle::camel:
    case DeveloperCaseStyle::pascal:
        break;
    }
    return parts.join(QString());
}

namespace {

// One line of explicit case commands: a command's words run to the end of its line.
QString applyCaseCommandsToLine(const QString &text)
{
    const QStringList words = splitWords(text);
    if (words.isEmpty()) {
        return text;
    }

    const qsizetype n = words.size();
    // The style of the command that starts at each word, if any.
    std::vector<std::optional<LocalTranscriptRefiner::DeveloperCaseStyle>> commandAt(static_cast<size_t>(n));
    for (qsizetype i = 0; i + 1 < n; ++i) {
        // Only words of a keyword's length can be one; lower-casing the rest would be wasted.
        const qsizetype length = words.at(i).size();
        // The lengths are those of the keywords: 5 for camel, snake and kebab, 6 for pascal, 8 for
        // constant. As "case" has 4 letters it can never be a keyword itself, so two commands
        // cannot overlap.
        if (length != 5 && length != 6 && length != 8) {
            continue;
        }
        if (words.at(i + 1).size() != 4 || words.at(i + 1).toLower() != u"case") {
            continue;
        }
        commandAt[size_t(i)] = LocalTranscriptRefiner::developerCaseStyle(words.at(i).toLower());
    }

    const QSet<QString> &stopWords = identifierStopWords();
    QStringList output;
    output.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        if (!commandAt[size_t(i)]) {
            output.append(words.at(i));
            ++i;
            continue;
        }
        // Skips the keyword and "case". This is at most n, since a command is only recorded where
        // a following word exists.
        qsizetype next = i + 2;
        while (next < n && !commandAt[size_t(next)]) {
            ++next;
        }
        const qsizetype argumentCount = next - (i + 2);
        int stopWordCount = 0;
        // Looks at no more than the first five argument words. Two or more stop words there
        // suggest ordinary prose, and the words stay as spoken: "camel case is one of the options"
        // has "is", "of" and "the". "snake case number of items" has just one and becomes
        // "number_of_items".
        for (qsizetype a = i + 2; a < std::min(next, i + 7); ++a) {
            if (stopWords.contains(words.at(a).toLower())) {
                ++stopWordCount;
            }
        }
        if (argumentCount > 0 && stopWordCount <= 1) {
            QStringList runs;
            for (qsizetype a = i + 2; a < next; ++a) {
                const QString &word = words.at(a);
                qsizetype runStart = -1;
                // Splits each argument at characters that are not alphanumeric and drops those
                // characters, so "user-id," yields "user" and "id". The step is the code point's
                // length, which keeps surrogate pairs whole.
                for (qsizetype c = 0; c < word.size();) {
                    const CodePoint cp = codePointAt(word, c);
                    if (isAlphanumeric(cp.value)) {
                        if (runStart < 0) {
                            runStart = c;
                        }
                    } else if (runStart >= 0) {
                        runs.append(word.mid(runStart, c - runStart));
                        runStart = -1;
                    }
                    c += cp.length;
                }
                // A run that reaches the end of the word has no separator to close it, so it is
                // added here.
                if (runStart >= 0) {
                    runs.append(word.mid(runStart));
                }
            }
            if (!runs.isEmpty()) {
                output.append(LocalTranscriptRefiner::format(runs, *commandAt[size_t(i)]));
            }
        } else {
            // Copies the keyword and "case" too, so a rejected command reads as it was spoken.
            for (qsizetype w = i; w < next; ++w) {
                output.append(words.at(w));
            }
        }
        i = next;
    }
    return output.join(u' ');
}

} // namespace

QString LocalTranscriptRefiner::applyExplicitCaseCommands(const QString &text)
{
    // Line by line, so that a spoken new line, the lines of a list and a
    // multi-line snippet survive: a command never reaches into the next line.
    const QStringList lines = text.split(u'\n');
    if (lines.size() == 1) {
        return applyCaseCommandsToLine(text);
    }
    QStringList out;
    out.reserve(lines.size());
    for (const QString &line : lines) {
        out.append(applyCaseCommandsToLine(line));
    }
    return out.join(u'\n');
}

} // namespace quillane
