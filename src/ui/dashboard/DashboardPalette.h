#pragma once

// The dashboard reads every colour through here, from the kit's palette, for
// the colour scheme in force when it is called.

#include "ui/dashboard/DashboardModel.h"
#include "ui/kit/QuillaneUI.h"

#include <QColor>
#include <QString>

namespace quillane::ui::dashboard {

QColor dashboardColor(PaletteColor name);
bool isDarkScheme();
// The red of "Clear" and of a missing grammar model.
QColor dashboardRed();

} // namespace quillane::ui::dashboard
