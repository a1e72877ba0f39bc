#pragma once

// The one focus ring of every window: a solid 2 px line in the accent's deep
// tone, made darker or lighter where that does not stand out at 3 : 1 from
// what it is drawn on (a filled button, say). Custom-painted controls paint
// it with paintFocusRing; the controls the style draws (style-sheet buttons,
// check boxes) get the same ring from installFocusRings.

#include "ui/kit/QuillaneUI.h"

#include <QColor>
#include <QRectF>

#include <functional>

class QPainter;
class QWidget;

namespace quillane::ui {

// The least contrast of a focus ring against what lies under it.
inline constexpr double minimumFocusRingContrast = 3.0;

// The ring's colour on `under` (a translucent colour counts as laid over the
// scheme's canvas).
QColor focusRingColor(const QColor &under, ColorScheme scheme);

// Strokes the ring just inside `box`, its corners rounded by `radius`.
void paintFocusRing(QPainter &painter, const QRectF &box, qreal radius, const QColor &under, ColorScheme scheme);
// The same ring in `color`.
void paintFocusRing(QPainter &painter, const QRectF &box, qreal radius, const QColor &color);

// The application style draws the same ring for every focused control it
// paints. Later calls do nothing. Needs the QApplication.
void installFocusRings();

// A control whose outline already says something (a chosen card's) has its
// ring drawn this many pixels inside its edge instead, a line of its own, in
// focusRingColorBesideAccent.
inline constexpr char focusRingInsetProperty[] = "quillaneFocusRingInset";

// The ring's colour on `under` beside an outline in the accent (a chosen
// card's): a tone apart from the accent. The dark scheme's ring is the
// accent itself, and a focused card looked chosen.
QColor focusRingColorBesideAccent(const QColor &under, ColorScheme scheme);

// Rings `control` while it holds the focus, unless a click gave it: for the
// controls that neither the style nor their own painting rings (a styled
// slider, a scroll area that is a stop of its own).
// `fill` is what the ring is drawn on inside the control (its own fill);
// without it, the window's surfaces.
void ringWhileFocused(QWidget *control, qreal radius = 8, std::function<QColor()> fill = {});

} // namespace quillane::ui
