#pragma once

// The button looks the windows share, drawn in the Quillane palette: the
// filled button in a palette colour, the bordered button and the segment of a
// segmented picker. The settings window's buttons and the shortcut recorder
// sheet paint through these, so the sheet looks like the window that presents
// it; the settings window and the dashboard share one segment.

#include "ui/kit/QuillaneUI.h"

#include <QAbstractButton>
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

// The colours of one segment of a segmented picker.
struct SettingsSegmentColors {
    QColor fill; // transparent when the track shows through
    QColor label;
};
SettingsSegmentColors settingsSegmentColors(bool selected, const SettingsControlState &state, ColorScheme scheme);

// One option of a segmented picker: checkable, the chosen one filled with the
// accent. The picker that holds it draws the track.
class QuillaneSegmentButton : public QAbstractButton {
public:
    explicit QuillaneSegmentButton(const QString &title, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // Whether the focus ring is drawn; a window that rings only keyboard focus
    // narrows this.
    virtual bool showsFocusRing() const { return hasFocus(); }
};

} // namespace quillane::ui
