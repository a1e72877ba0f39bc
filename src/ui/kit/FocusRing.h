#pragma once

// The one focus ring of every window: a solid 2 px line in the accent's deep
// tone, made darker or lighter where that does not stand out at 3 : 1 from
// what it is drawn on (a filled button, say). Custom-painted controls paint
// it with paintFocusRing; the controls the style draws (style-sheet buttons,
// check boxes) get the same ring from installFocusRings.

#include "ui/kit/QuillaneUI.h"

#include <QColor>
#include <QRectF>

class QPainter;

namespace quillane::ui {

// The least contrast of a focus ring against what lies under it.
inline constexpr double minimumFocusRingContrast = 3.0;

// The ring's colour on `under` (a translucent colour counts as laid over the
// scheme's canvas).
QColor focusRingColor(const QColor &under, ColorScheme scheme);

// Strokes the ring just inside `box`, its corners rounded by `radius`.
void paintFocusRing(QPainter &painter, const QRectF &box, qreal radius, const QColor &under, ColorScheme scheme);

// The application style draws the same ring for every focused control it
// paints. Later calls do nothing. Needs the QApplication.
void installFocusRings();

} // namespace quillane::ui
