/*
 * Turns the palette names that the dashboard model hands out into colours, asking the kit's
 * palette afresh at each call. Nothing is cached here, so a colour already fetched keeps its value
 * after a change of scheme; code that must follow the scheme has to ask again, when it paints or
 * when it rebuilds its widgets.
 */
#include "ui/dashboard/DashboardPalette.h"

#include "ui/kit/QuillaneTheme.h"

namespace quillane::ui::dashboard {

QColor dashboardColor(PaletteColor name)
{
    switch (name) {
    case PaletteColor::accent:
        return QuillaneUI::accent();
    case PaletteColor::accentSoft:
        return QuillaneUI::accentSoft();
    case PaletteColor::secondary:
        return QuillaneUI::secondary();
    case PaletteColor::secondarySoft:
        return QuillaneUI::secondarySoft();
    case PaletteColor::tertiary:
        return QuillaneUI::tertiary();
    case PaletteColor::tertiarySoft:
        return QuillaneUI::tertiarySoft();
    case PaletteColor::canvas:
        return QuillaneUI::canvas();
    case PaletteColor::surface:
        return QuillaneUI::surface();
    case PaletteColor::surfaceSoft:
        return QuillaneUI::surfaceSoft();
    case PaletteColor::surfaceMuted:
        return QuillaneUI::surfaceMuted();
    case PaletteColor::elevatedSurface:
        return QuillaneUI::elevatedSurface();
    case PaletteColor::primaryText:
        return QuillaneUI::primaryText();
    case PaletteColor::mutedText:
        return QuillaneUI::mutedText();
    case PaletteColor::neutral:
        return QuillaneUI::neutral();
    case PaletteColor::neutralSoft:
        return QuillaneUI::neutralSoft();
    case PaletteColor::border:
        return QuillaneUI::border();
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new palette entry lacks a case.
    return QuillaneUI::primaryText();
}

bool isDarkScheme()
{
    return QuillaneTheme::instance().scheme() == ColorScheme::dark;
}

QColor dashboardRed()
{
    return QuillaneUI::dangerRed();
}

} // namespace quillane::ui::dashboard
