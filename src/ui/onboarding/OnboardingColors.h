#pragma once

// The colours the onboarding window draws with, read through this one
// function so the window follows the shared palette once it is wired here.
// Until then every entry is derived from the platform palette of the
// application (light) and its mirrored lightness (dark).

#include <QColor>

namespace quillane::ui::onboarding {

enum class ColorRole {
    accent,
    accentSoft,
    secondary,
    canvas,
    surface,
    surfaceSoft,
    elevatedSurface,
    primaryText,
    mutedText,
    neutral,
    border,
    shadow,
    danger,
};

QColor onboardingColor(ColorRole role, bool dark);
// `color` with its alpha multiplied by `opacity`.
QColor faded(QColor color, double opacity);
// `color` with its alpha multiplied by `opacity`, as a style-sheet rgba() value.
QString cssColor(const QColor &color, double opacity = 1.0);

} // namespace quillane::ui::onboarding
