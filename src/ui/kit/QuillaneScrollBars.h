#pragma once

// The scroll bars of every Quillane window: a thin rounded handle in the text
// colour at a low opacity on a transparent track, without arrow buttons, so
// a bar follows the palette, light and dark, instead of drawing the
// desktop's grey one.

#include "ui/kit/QuillaneUI.h"

#include <QString>

class QScrollBar;
class QWidget;

namespace quillane::ui {

// The style sheet of a bar of either orientation for a colour scheme.
QString scrollBarStyleSheet(ColorScheme scheme);

// Gives `widget` the style sheet `sheet` makes now and on every change of scheme.
void followSchemeStyleSheet(QWidget *widget, QString (*sheet)(ColorScheme));

// Gives `bar` the Quillane look, now and on every change of scheme.
void styleScrollBar(QScrollBar *bar);

} // namespace quillane::ui
