#include "ui/onboarding/OnboardingColors.h"

#include <QGuiApplication>
#include <QPalette>

namespace quillane::ui::onboarding {

namespace {

QColor mirrored(const QColor &color)
{
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    float alpha = 1;
    color.getHslF(&hue, &saturation, &lightness, &alpha);
    return QColor::fromHslF(hue, saturation, 1.0f - lightness * 0.92f, alpha);
}

} // namespace

QColor onboardingColor(ColorRole role, bool dark)
{
    const QPalette palette = QGuiApplication::palette();
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::WindowText);
    const QColor highlight = palette.color(QPalette::Highlight);
    QColor light;
    switch (role) {
    case ColorRole::accent:
        return highlight;
    case ColorRole::accentSoft: {
        QColor soft = highlight;
        soft.setAlphaF(dark ? 0.28f : 0.16f);
        return soft;
    }
    case ColorRole::secondary:
        return dark ? QColor::fromHslF(0.42f, 0.45f, 0.58f) : QColor::fromHslF(0.42f, 0.55f, 0.36f);
    case ColorRole::danger:
        return QColor::fromHslF(0.0f, 0.75f, dark ? 0.62f : 0.48f);
    case ColorRole::canvas:
        light = window.darker(104);
        break;
    case ColorRole::surface:
        light = base;
        break;
    case ColorRole::surfaceSoft:
        light = window;
        break;
    case ColorRole::elevatedSurface:
        light = base;
        break;
    case ColorRole::primaryText:
        light = text;
        break;
    case ColorRole::mutedText:
        light = palette.color(QPalette::PlaceholderText);
        break;
    case ColorRole::neutral:
        light = palette.color(QPalette::Mid);
        break;
    case ColorRole::border:
        light = palette.color(QPalette::Midlight).darker(110);
        break;
    case ColorRole::shadow:
        return QColor(0, 0, 0, dark ? 110 : 40);
    }
    return dark ? mirrored(light) : light;
}

QColor faded(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QString cssColor(const QColor &color, double opacity)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF() * opacity, 'f', 3));
}

} // namespace quillane::ui::onboarding
