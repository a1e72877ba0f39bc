/*
 * Spells a colour for style sheets with a three-decimal alpha: opaque at opacity 0.74 gives 0.740.
 */
#include "ui/onboarding/OnboardingColors.h"

namespace quillane::ui::onboarding {

QString cssColor(const QColor &color, double opacity)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF() * opacity, 'f', 3));
}

} // namespace quillane::ui::onboarding
