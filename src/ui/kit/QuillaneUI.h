#pragma once

// The one palette of every window. Each entry has a light and a dark variant;
// reading an entry resolves it for the colour scheme in force at that moment
// (QuillaneTheme), so a widget that reads the palette while it paints follows
// every theme change without being rebuilt.

#include <QColor>

namespace quillane::ui {

enum class ColorScheme { light, dark };

// A light and a dark colour; `resolve` picks one.
struct DynamicColor {
    QColor light;
    QColor dark;

    QColor resolve(ColorScheme scheme) const { return scheme == ColorScheme::dark ? dark : light; }
    // For the scheme in force now.
    QColor resolved() const;
    operator QColor() const { return resolved(); }
};

// `color` with its own alpha multiplied by `opacity`.
QColor withOpacity(const QColor &color, double opacity);

// `color` (its alpha multiplied by `opacity`) as a style-sheet rgba() value.
QString cssColor(const QColor &color, double opacity = 1.0);

// The relative luminance of an opaque colour (0 for black, 1 for white).
double relativeLuminance(const QColor &color);
// How far apart two opaque colours read, from 1 (the same) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b);
// `ink` made lighter (on a dark background) or darker (on a light one), its
// hue kept, just until it reads at `ratio` against `background`.
QColor readableOn(const QColor &ink, const QColor &background, double ratio);

// The least contrast of any text against what it is drawn on.
inline constexpr double minimumTextContrast = 4.5;

// The ink of text drawn on a filled shape (a button, a chosen segment, a
// pill, a selected row): white where white reads on `fill`, else the dark
// green ink, made darker still where even that does not read. The fill keeps
// its colour; only the ink changes. Every window picks its labels on fills
// here, so none reads differently from another.
QColor inkOn(const QColor &fill);

// `ink` as the colour of text on the window surfaces of `scheme` (canvas,
// cards, sidebars): as it is where it reads on the deepest of them,
// `surfaceMuted`, else with its hue kept, darker (light scheme) or lighter
// (dark) just until it does. Coloured titles, captions and links keep their
// colour wherever it already reads.
QColor readableText(const QColor &ink, ColorScheme scheme);

// The least contrast of a mark that is not text (an icon-only button's
// symbol, a switch's track) against what it is drawn on.
inline constexpr double minimumMarkContrast = 3.0;

// `ink` drawn on `fill` (a tint, often translucent, laid on the window's
// surfaces) so that it reads at `ratio` there: as it is where it does, else
// with its hue kept, darker or lighter just until it does. The surface under
// the fill is taken to be the deepest, `surfaceMuted`.
QColor readableOnFill(const QColor &ink, const QColor &fill, ColorScheme scheme, double ratio);

class QuillaneUI {
public:
    QuillaneUI() = delete;

    static DynamicColor accent();
    static DynamicColor accentSoft();
    static DynamicColor accentDeep();
    static DynamicColor secondary();
    static DynamicColor secondarySoft();
    static DynamicColor tertiary();
    static DynamicColor tertiarySoft();
    static DynamicColor canvas();
    static DynamicColor surface();
    static DynamicColor surfaceSoft();
    static DynamicColor surfaceMuted();
    static DynamicColor elevatedSurface();
    static DynamicColor primaryText();
    static DynamicColor mutedText();
    static DynamicColor neutral();
    static DynamicColor neutralSoft();
    static DynamicColor border();
    static DynamicColor shadow();
    // Marks that identify a control or carry a figure read at 3 : 1 on every
    // surface of their scheme, as text does at 4.5 : 1. `accentMark` is the
    // accent for a filled mark (a slider's fill, a checked box, a chart's
    // bars and line, the stop disc), deepened in the light scheme, where the
    // accent itself reads at under 3 : 1; `controlOutline` draws a control at
    // rest (a slider's groove, an empty box, a field's border, a switch that
    // is off).
    static DynamicColor accentMark();
    static DynamicColor controlOutline();

    // Beside the palette, the same in both schemes.
    static QColor dangerRed();
    static QColor darkCaption();
    // The dark ink of text on the light fills.
    static QColor darkInk();
    // Secondary texts of the popover: the dark caption colour under the dark
    // scheme, `mutedText` otherwise.
    static QColor captionText(ColorScheme scheme);
};

} // namespace quillane::ui
