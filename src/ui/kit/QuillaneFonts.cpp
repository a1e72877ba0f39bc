/*
 * Builds fonts from fixed DejaVu families, sized in pixels, and cuts wrapped text to a number of
 * lines. The cutting runs in two steps: a text layout finds the lines, then font metrics shorten
 * the last one until the ellipsis fits. Both use the font and width passed in, so these must match
 * what the label draws with.
 */
#include "ui/kit/QuillaneFonts.h"

#include <QFontMetrics>
#include <QTextLayout>

namespace quillane::ui {

QFont QuillaneFonts::system(int pixelSize, QFont::Weight weight)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont QuillaneFonts::serif(int pixelSize, QFont::Weight weight)
{
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setStyleHint(QFont::Serif);
    // The condensed cut keeps large titles within the narrow popover.
    font.setStretch(QFont::Condensed);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont QuillaneFonts::monospaced(int pixelSize, QFont::Weight weight)
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QString elideToLines(const QString &text, const QFont &font, int width, int maxLines)
{
    if (maxLines <= 0 || text.isEmpty()) {
        return {};
    }
    QString laidOut = text;
    // Within one layout a line separator forces a new line, which a plain newline does not. The
    // swap is one character for one, so positions stay the same.
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    bool cut = false;
    int lastEnd = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // One line more than allowed is created just to learn that text is left: with maxLines 2,
        // a third valid line sets `cut`.
        if (lines.size() == maxLines) {
            cut = true;
            break;
        }
        QString piece = laidOut.mid(line.textStart(), line.textLength());
        while (!piece.isEmpty() && (piece.back() == QChar::LineSeparator || piece.back().isSpace())) {
            piece.chop(1);
        }
        lines.append(piece);
        lastEnd = line.textStart() + line.textLength();
    }
    layout.endLayout();
    if (!cut && lastEnd >= laidOut.size()) {
        return lines.join(QLatin1Char('\n'));
    }
    const QFontMetrics metrics(font);
    const QString ellipsis(QChar(0x2026));
    // A last line exists here, since empty text and a maxLines below 1 returned early.
    QString &last = lines.last();
    QString candidate = last + ellipsis;
    // When even the ellipsis is wider than `width`, the loop ends on an empty line and the
    // ellipsis alone is kept.
    while (!last.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
        last.chop(1);
        candidate = last + ellipsis;
    }
    last = candidate;
    return lines.join(QLatin1Char('\n'));
}

} // namespace quillane::ui
