/*
 * Keeps levels in range, counts visible characters and compares text by canonical equivalence; the
 * optional and list comparisons reduce to the one for single strings.
 */
#include "models/ValueRules.h"

#include <QTextBoundaryFinder>

#include <cmath>

namespace quillane {

double clampUnit(double value)
{
    // NaN fails every ordered comparison, so without its own test it would pass both limits and be
    // returned.
    if (std::isnan(value) || value < 0.0) {
        return 0.0;
    }
    return value > 1.0 ? 1.0 : value;
}

qsizetype graphemeCount(const QString &text)
{
    if (text.isEmpty()) {
        return 0;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at 0 and each step ends one cluster: "ab" stops at 1 and 2, then gives -1.
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

bool sameText(const QString &a, const QString &b)
{
    if (a == b) {
        return true;
    }
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    // Both are present or both absent here; testing one protects both dereferences.
    return !a || sameText(*a, *b);
}

bool sameText(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!sameText(a.at(i), b.at(i))) {
            return false;
        }
    }
    return true;
}

} // namespace quillane
