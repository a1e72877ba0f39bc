#pragma once

// Symbol names as the windows name them ("checkmark", "gear", ...) mapped once
// to glyphs of the packaged Material Icons font
// (fonts-material-design-icons-iconfont).

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

namespace quillane::ui {

class QuillaneSymbols {
public:
    QuillaneSymbols() = delete;

    // The glyph of a symbol name, empty for a name not in the map.
    static QString glyph(const QString &symbolName);
    static bool contains(const QString &symbolName);
    static QStringList names();
    // The icon font at `pixelSize`; false from `isAvailable` when the font
    // package is missing (symbols then draw nothing).
    static QFont font(int pixelSize);
    static bool isAvailable();

    // Draws the symbol centred in `rect`.
    static void paint(QPainter &painter, const QRectF &rect, const QString &symbolName, const QColor &color,
                      int pixelSize);
    static QIcon icon(const QString &symbolName, const QColor &color, int pixelSize = 16);
};

} // namespace quillane::ui
