#pragma once

// The text styles the windows name (caption, callout, body, ...) as fonts in
// device-independent pixels, and the multi-line truncation labels need.

#include <QFont>
#include <QString>

namespace quillane::ui {

class QuillaneFonts {
public:
    QuillaneFonts() = delete;

    static QFont system(int pixelSize, QFont::Weight weight = QFont::Normal);
    static QFont serif(int pixelSize, QFont::Weight weight = QFont::Bold);
    static QFont monospaced(int pixelSize, QFont::Weight weight = QFont::Normal);
    static QFont caption(QFont::Weight weight = QFont::Normal) { return system(11, weight); }
    static QFont callout() { return system(12); }
    static QFont body() { return system(13); }
};

// `text` as laid out at `width` with `font`, cut after `maxLines` lines; the
// last kept line ends in an ellipsis when anything was cut. Line breaks of the
// text count as line ends.
QString elideToLines(const QString &text, const QFont &font, int width, int maxLines);

} // namespace quillane::ui
