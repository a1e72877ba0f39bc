/*
 * Holds the light and dark colour pairs and the contrast arithmetic that keeps inks legible on
 * them. `relativeLuminance` feeds `contrastRatio`, which `readableOn` consults while it shifts an
 * ink's lightness step by step. `inkOn`, `readableText` and `readableOnFill` choose the ink,
 * background and ratio for that search, the last two blending translucent colours over
 * `surfaceMuted` first. Only `resolved` asks the theme for the scheme in force; the other
 * functions work from their arguments and the fixed palette.
 */
#include "ui/kit/QuillaneUI.h"

#include "ui/kit/QuillaneTheme.h"

#include <algorithm>
#include <cmath>

namespace quillane::ui {

namespace {

QColor rgba(double r, double g, double b, double a)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

DynamicColor pair(QColor light, QColor dark)
{
    return DynamicColor{std::move(light), std::move(dark)};
}

} // namespace

// The result is a snapshot: a stored QColor keeps its old value after a change of scheme.
QColor DynamicColor::resolved() const
{
    return resolve(QuillaneTheme::instance().scheme());
}

QColor withOpacity(const QColor &color, double opacity)
{
    QColor result = color;
    result.setAlphaF(float(color.alphaF() * opacity));
    return result;
}

// Alpha is written with three fixed decimals, so the light `accentSoft` becomes
// rgba(250,115,23,0.120).
QString cssColor(const QColor &color, double opacity)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF() * opacity, 'f', 3));
}

double relativeLuminance(const QColor &color)
{
    // Undoes the sRGB curve, since the weights below apply to linear light: a channel of 0.5
    // counts as about 0.214. Alpha plays no part.
    const auto linear = [](float channel) {
        return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

// The order of the arguments does not matter. The 0.05 keeps the divisor above zero and sets the
// top of the range: 1.05 / 0.05 = 21.
double contrastRatio(const QColor &a, const QColor &b)
{
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// At a background luminance of 0.18 white reaches 1.05 / 0.23 = 4.57 and black 0.23 / 0.05 = 4.6,
// so the chosen direction can meet 4.5 on any background. A higher ratio may be out of reach near
// that point; the search then ends at white or black, short of it.
QColor readableOn(const QColor &ink, const QColor &background, double ratio)
{
    if (contrastRatio(ink, background) >= ratio) {
        return ink;
    }
    // Towards whichever end of the scale is farther from the background.
    const bool lighten = relativeLuminance(background) < 0.18;
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    float alpha = 1;
    ink.toHsl().getHslF(&hue, &saturation, &lightness, &alpha);
    QColor candidate = ink;
    // A hundred steps of 0.01 cross the whole lightness range, so the loop ends even when the
    // ratio cannot be met.
    for (int step = 0; step < 100 && contrastRatio(candidate, background) < ratio; ++step) {
        lightness = std::clamp(lightness + (lighten ? 0.01f : -0.01f), 0.0f, 1.0f);
        candidate = QColor::fromHslF(hue, saturation, lightness, alpha).toRgb();
    }
    return candidate;
}

// On the light accent white reads at only about 2.8, so the dark ink is used, unchanged because it
// reads at about 5.9.
QColor inkOn(const QColor &fill)
{
    // The fill's own colour counts, not how much of it shows.
    if (contrastRatio(Qt::white, fill) >= minimumTextContrast) {
        return Qt::white;
    }
    // White failing 4.5 means the fill's luminance is above 0.183, so `readableOn` can only darken
    // here.
    return readableOn(QuillaneUI::darkInk(), fill, minimumTextContrast);
}

QColor readableText(const QColor &ink, ColorScheme scheme)
{
    const QColor surface = QuillaneUI::surfaceMuted().resolve(scheme);
    // A translucent ink reads as it shows on the surface.
    const double alpha = ink.alphaF();
    const auto mix = [alpha](float top, float bottom) { return float(top * alpha + bottom * (1 - alpha)); };
    const QColor shown = QColor::fromRgbF(mix(ink.redF(), surface.redF()), mix(ink.greenF(), surface.greenF()),
                                          mix(ink.blueF(), surface.blueF()));
    // A little headroom for the soft tints laid over the surfaces (a
    // selected row's, a badge's).
    const double ratio = minimumTextContrast + 0.15;
    if (contrastRatio(shown, surface) >= ratio) {
        // The ink goes back with its own alpha, whereas the adjusted colour below is opaque,
        // because it starts from the blend.
        return ink;
    }
    return readableOn(shown, surface, ratio);
}

// Here the fill is blended, not the ink. The light `accentSoft` has green 0.45 at alpha 0.12,
// which over 0.87 shows as about 0.82. An opaque fill is its own backdrop.
QColor readableOnFill(const QColor &ink, const QColor &fill, ColorScheme scheme, double ratio)
{
    const QColor surface = QuillaneUI::surfaceMuted().resolve(scheme);
    const double alpha = fill.alphaF();
    const auto mix = [alpha](float top, float bottom) { return float(top * alpha + bottom * (1 - alpha)); };
    const QColor backdrop = QColor::fromRgbF(mix(fill.redF(), surface.redF()), mix(fill.greenF(), surface.greenF()),
                                             mix(fill.blueF(), surface.blueF()));
    // A little headroom for antialiased edges.
    return readableOn(ink, backdrop, ratio + 0.15);
}

DynamicColor QuillaneUI::accent()
{
    return pair(rgba(0.98, 0.45, 0.09, 1), rgba(0.98, 0.57, 0.24, 1));
}
// Translucent in both schemes, so the colour seen depends on the surface beneath; `readableOnFill`
// accounts for that.
DynamicColor QuillaneUI::accentSoft()
{
    return pair(rgba(0.98, 0.45, 0.09, 0.12), rgba(0.40, 0.20, 0.08, 0.86));
}
DynamicColor QuillaneUI::accentDeep()
{
    return pair(rgba(0.76, 0.25, 0.05, 1), rgba(0.92, 0.35, 0.05, 1));
}
DynamicColor QuillaneUI::secondary()
{
    return pair(rgba(0.05, 0.58, 0.53, 1), rgba(0.18, 0.83, 0.75, 1));
}
DynamicColor QuillaneUI::secondarySoft()
{
    return pair(rgba(0.05, 0.58, 0.53, 0.12), rgba(0.07, 0.24, 0.22, 0.88));
}
DynamicColor QuillaneUI::tertiary()
{
    return pair(rgba(0.98, 0.57, 0.24, 1), rgba(0.99, 0.73, 0.45, 1));
}
DynamicColor QuillaneUI::tertiarySoft()
{
    return pair(rgba(0.98, 0.57, 0.24, 0.16), rgba(0.30, 0.17, 0.07, 1));
}
DynamicColor QuillaneUI::canvas()
{
    return pair(rgba(1.00, 0.99, 0.97, 1), rgba(0.07, 0.06, 0.05, 1));
}
DynamicColor QuillaneUI::surface()
{
    return pair(rgba(1.00, 0.96, 0.91, 1), rgba(0.11, 0.09, 0.07, 1));
}
DynamicColor QuillaneUI::surfaceSoft()
{
    return pair(rgba(0.99, 0.92, 0.85, 1), rgba(0.14, 0.11, 0.09, 1));
}
// `readableText` and `readableOnFill` test against this entry, so it must stay opaque, the darkest
// of the light surfaces and the lightest of the dark ones. Otherwise an ink that passes here could
// fail on another surface.
DynamicColor QuillaneUI::surfaceMuted()
{
    return pair(rgba(0.99, 0.87, 0.77, 1), rgba(0.18, 0.13, 0.10, 1));
}
DynamicColor QuillaneUI::elevatedSurface()
{
    return pair(rgba(1.0, 1.0, 1.0, 0.9), rgba(0.13, 0.11, 0.09, 0.82));
}
DynamicColor QuillaneUI::primaryText()
{
    return pair(rgba(0.12, 0.16, 0.22, 1), rgba(0.98, 0.93, 0.87, 1));
}
DynamicColor QuillaneUI::mutedText()
{
    return pair(rgba(0.29, 0.33, 0.39, 1), rgba(0.84, 0.76, 0.69, 1));
}
DynamicColor QuillaneUI::neutral()
{
    return pair(rgba(0.29, 0.33, 0.39, 1), rgba(0.49, 0.43, 0.39, 1));
}
DynamicColor QuillaneUI::neutralSoft()
{
    return pair(rgba(0.29, 0.33, 0.39, 0.10), rgba(0.13, 0.11, 0.09, 0.92));
}
DynamicColor QuillaneUI::border()
{
    return pair(rgba(0.76, 0.25, 0.05, 0.16), rgba(0.98, 0.57, 0.24, 0.20));
}
// The light variant reads at about 3.1 on `surfaceMuted`, just over `minimumMarkContrast`, so
// there is little room to lighten it.
DynamicColor QuillaneUI::accentMark()
{
    return pair(rgba(0.84, 0.35, 0.04, 1), rgba(0.98, 0.57, 0.24, 1));
}
DynamicColor QuillaneUI::controlOutline()
{
    return pair(rgba(0.47, 0.49, 0.53, 1), rgba(0.50, 0.45, 0.41, 1));
}
DynamicColor QuillaneUI::shadow()
{
    return pair(rgba(0, 0, 0, 0.08), rgba(0, 0, 0, 0.36));
}

QColor QuillaneUI::dangerRed()
{
    return rgba(0.72, 0.30, 0.26, 1);
}
QColor QuillaneUI::darkCaption()
{
    return rgba(0.77, 0.78, 0.74, 1);
}

QColor QuillaneUI::darkInk()
{
    return rgba(0.05, 0.14, 0.08, 1);
}

// Follows the scheme passed in, not the one in force.
QColor QuillaneUI::captionText(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? darkCaption() : mutedText().resolve(scheme);
}

} // namespace quillane::ui
