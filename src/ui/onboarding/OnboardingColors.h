#pragma once

// The onboarding window draws with the shared palette (QuillaneUI), each
// entry resolved for the colour scheme the window was built for; this adds
// only the style-sheet spelling of a colour.

#include "ui/kit/QuillaneUI.h"

#include <QString>

namespace quillane::ui::onboarding {

// `color` with its alpha multiplied by `opacity`, as a style-sheet rgba() value.
QString cssColor(const QColor &color, double opacity = 1.0);

} // namespace quillane::ui::onboarding
