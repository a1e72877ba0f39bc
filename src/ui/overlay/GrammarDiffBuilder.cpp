/*
 * Compares two texts word by word and marks what the first lost and the second gained. Each text
 * is cut into tokens holding the exact slice and a folded key; a longest common subsequence over
 * the keys decides which tokens are kept, and the other words become marked runs. Runs carry the
 * slices unchanged and in order, so joining them with plainText gives each input back.
 */
#include "ui/overlay/GrammarDiffBuilder.h"

#include <algorithm>

namespace quillane::ui {

namespace {

// Unicode white space, line breaks included (QChar::isSpace follows it).
bool isWhite(QChar c)
{
    return c.isSpace();
}

// Case and surrounding white space are folded away, so "He " and "he" match and a change of case
// alone gets no mark. Punctuation stays: "home" and "home." differ.
QString comparisonKey(const QString &slice)
{
    // Canonical composition so that a precomposed and a decomposed accent match.
    return slice.trimmed().toLower().normalized(QString::NormalizationForm_C);
}

bool matches(const GrammarDiffBuilder::Token &left, const GrammarDiffBuilder::Token &right)
{
    // Slices of white space alone have empty keys and must not pair up, or they would count
    // towards the common subsequence.
    return !left.normalized.isEmpty() && left.normalized == right.normalized;
}

} // namespace

GrammarDiffColors grammarDiffColors(GrammarDiffMark mark, bool dark)
{
    // The desktop's red and teal in their light and dark variants.
    const QColor red = dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
    const QColor teal = dark ? QColor(64, 200, 224) : QColor(48, 176, 199);
    const QColor label = dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
    switch (mark) {
    case GrammarDiffMark::removed: {
        QColor background = red;
        background.setAlphaF(0.18f);
        return {background, red};
    }
    case GrammarDiffMark::added: {
        QColor background = teal;
        background.setAlphaF(0.22f);
        return {background, label};
    }
    case GrammarDiffMark::none:
        break;
    }
    return {};
}

QString plainText(const GrammarDiffText &text)
{
    QString result;
    for (const GrammarDiffRun &run : text) {
        result += run.text;
    }
    return result;
}

std::vector<GrammarDiffBuilder::Token> GrammarDiffBuilder::tokenize(const QString &text)
{
    // Equivalent to matching "\S+\s*|\s+" over the whole text: a word with the
    // whitespace after it, or leading whitespace alone.
    std::vector<Token> tokens;
    const qsizetype length = text.size();
    qsizetype position = 0;
    while (position < length) {
        const qsizetype start = position;
        // One of the two inner loops must advance, so the outer loop ends. " He go" gives " ", "He
        // " and "go".
        while (position < length && !isWhite(text.at(position))) {
            ++position;
        }
        while (position < length && isWhite(text.at(position))) {
            ++position;
        }
        const QString slice = text.mid(start, position - start);
        tokens.push_back(Token{slice, comparisonKey(slice)});
    }
    return tokens;
}

std::vector<GrammarDiffBuilder::IndexPair> GrammarDiffBuilder::longestCommonSubsequencePairs(
    const std::vector<Token> &lhs, const std::vector<Token> &rhs)
{
    const size_t n = lhs.size();
    const size_t m = rhs.size();
    if (n == 0 || m == 0) {
        return {};
    }
    // One flat table; (n + 1) x (m + 1).
    const size_t width = m + 1;
    // Cell (i, j) is the longest match between the first i left and first j right tokens; row 0
    // and column 0 stay 0 for empty prefixes. Memory grows with the product of both lengths.
    std::vector<int> table((n + 1) * width, 0);
    auto at = [&](size_t i, size_t j) -> int & { return table[i * width + j]; };
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < m; ++j) {
            at(i + 1, j + 1) = matches(lhs[i], rhs[j]) ? at(i, j) + 1 : std::max(at(i, j + 1), at(i + 1, j));
        }
    }
    std::vector<IndexPair> pairs;
    size_t i = n;
    size_t j = m;
    while (i >= 1 && j >= 1) {
        if (matches(lhs[i - 1], rhs[j - 1])) {
            pairs.emplace_back(int(i - 1), int(j - 1));
            --i;
            --j;
        } else if (at(i - 1, j) < at(i, j - 1)) {
            --j;
        } else {
            // A tie drops the left token: for "a b" against "b a" both neighbours are 1, so "b" is
            // passed over and the pair is (0, 1), keeping "a".
            --i;
        }
    }
    // The walk ran from the end, so the pairs are turned into ascending order.
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

GrammarDiffResult GrammarDiffBuilder::build(const QString &original, const QString &corrected)
{
    const std::vector<Token> left = tokenize(original);
    const std::vector<Token> right = tokenize(corrected);
    const std::vector<IndexPair> pairs = longestCommonSubsequencePairs(left, right);
    std::vector<bool> keptLeft(left.size(), false);
    std::vector<bool> keptRight(right.size(), false);
    for (const auto &[l, r] : pairs) {
        keptLeft[size_t(l)] = true;
        keptRight[size_t(r)] = true;
    }
    GrammarDiffResult result;
    auto assemble = [](const std::vector<Token> &tokens, const std::vector<bool> &kept, GrammarDiffMark mark,
                       GrammarDiffText &out) {
        out.reserve(tokens.size());
        for (size_t index = 0; index < tokens.size(); ++index) {
            // White space alone is never kept, so the key test stops it being marked. "He go home"
            // against "He goes home" marks only "go " and "goes ", trailing space included.
            const bool marked = !tokens[index].normalized.isEmpty() && !kept[index];
            out.push_back(GrammarDiffRun{tokens[index].text, marked ? mark : GrammarDiffMark::none});
        }
    };
    assemble(left, keptLeft, GrammarDiffMark::removed, result.original);
    assemble(right, keptRight, GrammarDiffMark::added, result.corrected);
    return result;
}

} // namespace quillane::ui
