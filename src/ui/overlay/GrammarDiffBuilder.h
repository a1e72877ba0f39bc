#pragma once

// Word-level difference between a transcript and its grammar rewrite, for the
// grammar card. Words are compared ignoring letter case and the whitespace
// around them; punctuation stays part of its word. Pure and stateless.

#include <QColor>
#include <QString>

#include <utility>
#include <vector>

namespace quillane::ui {

enum class GrammarDiffMark { none, removed, added };

// One piece of a diffed text; a marked run covers a whole token, trailing
// whitespace included.
struct GrammarDiffRun {
    QString text;
    GrammarDiffMark mark = GrammarDiffMark::none;

    bool operator==(const GrammarDiffRun &other) const = default;
};

using GrammarDiffText = std::vector<GrammarDiffRun>;

struct GrammarDiffResult {
    GrammarDiffText original;
    GrammarDiffText corrected;
};

// Background and foreground of a mark; both invalid for `none`.
struct GrammarDiffColors {
    QColor background;
    QColor foreground;
};
GrammarDiffColors grammarDiffColors(GrammarDiffMark mark, bool dark);

// The runs joined back into one string.
QString plainText(const GrammarDiffText &text);

class GrammarDiffBuilder {
public:
    GrammarDiffBuilder() = delete;

    struct Token {
        // The exact slice of the input, with the whitespace that follows it.
        QString text;
        // `text` trimmed and lower-cased; empty for a whitespace-only token.
        QString normalized;

        bool operator==(const Token &other) const = default;
    };
    using IndexPair = std::pair<int, int>;

    static GrammarDiffResult build(const QString &original, const QString &corrected);
    static std::vector<Token> tokenize(const QString &text);
    // A longest common subsequence of the two token lists, ascending. On a
    // tie the left token is the one left out.
    static std::vector<IndexPair> longestCommonSubsequencePairs(const std::vector<Token> &lhs,
                                                                const std::vector<Token> &rhs);
};

} // namespace quillane::ui
