/*
 * Draws icons as characters of an icon font. A symbol name is looked up in a fixed table for its
 * code point, and the character is then painted as text, either straight onto a painter or into
 * the pixmaps of an icon. The font is loaded on first need and its family name kept for the rest
 * of the run. An unknown name or a font that did not load leads to nothing being drawn, not to an
 * error.
 */
#include "ui/kit/QuillaneSymbols.h"

#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPixmap>

#include <cstdio>

namespace quillane::ui {

namespace {

const char *const fontPath = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// Code points from the font's own list of names.
const QHash<QString, char16_t> &symbolMap()
{
    // Built on the first call and shared from then on. Several names may lead to one code point,
    // as "gear" and "gearshape" both do to 0xe8b8. The values are 16 bits wide, so a glyph is
    // always a single QChar.
    static const QHash<QString, char16_t> map{
        {QStringLiteral("checkmark"), 0xe5ca},                       // check
        {QStringLiteral("waveform"), 0xe1b8},                        // graphic_eq
        {QStringLiteral("hourglass"), 0xe88b},                       // hourglass_empty
        {QStringLiteral("xmark"), 0xe5cd},                           // close
        {QStringLiteral("record.circle"), 0xe837},                   // radio_button_checked
        {QStringLiteral("stop.fill"), 0xe047},                       // stop
        {QStringLiteral("exclamationmark.triangle.fill"), 0xe002},   // warning
        {QStringLiteral("arrow.down.circle.fill"), 0xf181},          // arrow_circle_down
        {QStringLiteral("rectangle.grid.1x2"), 0xe8e9},              // view_agenda
        {QStringLiteral("arrow.clockwise"), 0xe5d5},                 // refresh
        {QStringLiteral("gobackward"), 0xe042},                      // replay
        {QStringLiteral("gear"), 0xe8b8},                            // settings
        {QStringLiteral("gearshape"), 0xe8b8},                       // settings
        {QStringLiteral("power"), 0xe8ac},                           // power_settings_new
        {QStringLiteral("keyboard"), 0xe312},                        // keyboard
        {QStringLiteral("globe"), 0xe894},                           // language
        {QStringLiteral("mic"), 0xe029},                             // mic
        {QStringLiteral("mic.fill"), 0xe029},                        // mic
        {QStringLiteral("square.grid.2x2"), 0xe9b0},                 // grid_view
        {QStringLiteral("dock.rectangle"), 0xe30e},                  // dock
        {QStringLiteral("chart.bar.xaxis"), 0xe26b},                 // bar_chart
        {QStringLiteral("info.circle"), 0xe88f},                     // info_outline
        {QStringLiteral("plus"), 0xe145},                            // add
        {QStringLiteral("app.connected.to.app.below.fill"), 0xe5c3}, // apps
        {QStringLiteral("slider.horizontal.3"), 0xe429},             // tune
        {QStringLiteral("wand.and.stars"), 0xe8ce},                  // spellcheck
        {QStringLiteral("person.text.rectangle"), 0xe851},           // account_box
        {QStringLiteral("hand.raised"), 0xe925},                     // pan_tool
        {QStringLiteral("wrench.and.screwdriver"), 0xe869},          // build
        {QStringLiteral("exclamationmark"), 0xe645},                 // priority_high
        {QStringLiteral("arrow.down"), 0xe5db},                      // arrow_downward
        {QStringLiteral("text.badge.checkmark"), 0xf0c5},            // fact_check
        {QStringLiteral("character.book.closed"), 0xea19},           // menu_book
        {QStringLiteral("sparkles"), 0xe65f},                        // auto_awesome
        {QStringLiteral("lock.fill"), 0xe897},                       // lock
        {QStringLiteral("checkmark.circle.fill"), 0xe86c},           // check_circle
        {QStringLiteral("terminal"), 0xeb8e},                        // terminal
        {QStringLiteral("square.stack.3d.up.fill"), 0xe53b},         // layers
        {QStringLiteral("clock"), 0xe8b5},                           // schedule
        {QStringLiteral("questionmark.circle"), 0xe8fd},             // help_outline
        {QStringLiteral("arrowshape.right.fill"), 0xe154},           // forward
        {QStringLiteral("bolt.fill"), 0xe3e7},                       // flash_on
        {QStringLiteral("accessibility"), 0xe84e},                   // accessibility
    };
    return map;
}

// The family name of the icon font, or an empty string when it could not be loaded. The static's
// initializer runs once, so a failure is remembered too: the message is printed once, and a font
// installed later is not noticed until the program restarts.
QString loadedFamily()
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(fontPath));
        // addApplicationFont returns -1 on failure, which leaves the list empty and takes the same
        // path as a font file without families.
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (families.isEmpty()) {
            std::fprintf(stderr, "Quillane: the icon font %s is missing; icons are left out.\n", fontPath);
            return QString();
        }
        return families.first();
    }();
    return family;
}

} // namespace

// Returns an empty string for a name that is not in the table. It does not look at the font, so a
// glyph can be returned that cannot be drawn; paint checks both.
QString QuillaneSymbols::glyph(const QString &symbolName)
{
    const auto found = symbolMap().constFind(symbolName);
    return found == symbolMap().constEnd() ? QString() : QString(QChar(*found));
}

bool QuillaneSymbols::contains(const QString &symbolName)
{
    return symbolMap().contains(symbolName);
}

// The order is that of a hash and may differ between runs; sort the list where order matters.
QStringList QuillaneSymbols::names()
{
    return symbolMap().keys();
}

// The first call may load the font, so it needs the application object to exist, as Qt's font
// database does.
bool QuillaneSymbols::isAvailable()
{
    return !loadedFamily().isEmpty();
}

// If the icon font did not load, the family is empty and Qt picks some other font, so ask
// isAvailable before drawing with this one.
QFont QuillaneSymbols::font(int pixelSize)
{
    QFont font(loadedFamily());
    font.setPixelSize(pixelSize);
    // Without merging, Qt does not fetch a glyph this font lacks from another font, which could
    // show an unrelated sign.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

void QuillaneSymbols::paint(QPainter &painter, const QRectF &rect, const QString &symbolName, const QColor &color,
                            int pixelSize)
{
    const QString text = glyph(symbolName);
    // Returning before save leaves the painter untouched when there is nothing to draw.
    if (text.isEmpty() || !isAvailable()) {
        return;
    }
    painter.save();
    painter.setFont(font(pixelSize));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, text);
    painter.restore();
}

// Makes the same drawing for normal and for double-density screens. The colour is baked into the
// pixmaps, so a change of scheme needs a new icon. When paint draws nothing, the icon still holds
// transparent pixmaps and isNull does not reveal it.
QIcon QuillaneSymbols::icon(const QString &symbolName, const QColor &color, int pixelSize)
{
    QIcon icon;
    for (qreal ratio : {1.0, 2.0}) {
        // For a pixelSize of 16 this gives 16 by 16 and then 32 by 32 pixels. The device pixel
        // ratio keeps the painter's coordinates at 16 by 16 both times, so the paint call below
        // needs no scaling.
        QPixmap pixmap(QSize(pixelSize, pixelSize) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap's contents are undefined until filled.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter, QRectF(0, 0, pixelSize, pixelSize), symbolName, color, pixelSize);
        // Painting has to end before the icon takes its copy of the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace quillane::ui
