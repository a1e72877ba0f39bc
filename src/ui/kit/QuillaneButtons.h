#pragma once

// The two button looks the windows share, drawn in the Quillane palette: the
// filled button in a palette colour and the bordered button. The settings
// window's buttons and the shortcut recorder sheet paint through these, so the
// sheet looks like the window that presents it.

#include "ui/kit/QuillaneUI.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

#include <optional>

class QPainter;

namespace quillane::ui {

// What a painted control is doing at the moment it is drawn.
struct SettingsControlState {
    bool enabled = true;
    bool hovered = false;
    bool pressed = false;
    bool focused = false;
};

// The colours of a bordered button in one state. A tint colours the label and
// a faint fill; without one the button is neutral.
struct SettingsBorderedColors {
    QColor fill;
    QColor border;
    QColor label;
};
SettingsBorderedColors settingsBorderedColors(const SettingsControlState &state,
                                              const std::optional<DynamicColor> &tint, ColorScheme scheme);

// Paints a bordered button into `rect` (the entry lists draw their "Remove"
// buttons with this, so they look like the real ones).
void paintSettingsBorderedButton(QPainter &painter, const QRect &rect, const QString &text, const QFont &font,
                                 const SettingsControlState &state, const std::optional<DynamicColor> &tint,
                                 ColorScheme scheme);

// The label colour on a filled button: white in the light scheme, the deep green in the dark one.
QColor filledButtonForeground(ColorScheme scheme);
// Fill and label opacity of a filled button while pressed or not.
double filledButtonFillOpacity(bool pressed, ColorScheme scheme);
inline double filledButtonLabelOpacity(bool pressed)
{
    return pressed ? 0.82 : 1.0;
}

// Paints a filled, rounded button in `background` into `rect`; it dims while
// pressed and takes the dimmed look when disabled.
void paintFilledButton(QPainter &painter, const QRect &rect, const QString &text, const QFont &font,
                       const QColor &background, const SettingsControlState &state, ColorScheme scheme);

} // namespace quillane::ui
