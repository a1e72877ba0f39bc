#include "ui/kit/SurfaceCard.h"

#include "ui/kit/QuillaneTheme.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quillane::ui {

SurfaceCard::SurfaceCard(SurfaceCardTone tone, std::optional<DynamicColor> tint, qreal padding, QWidget *parent)
    : QWidget(parent)
    , m_tone(tone)
    , m_tint(std::move(tint))
    , m_layout(new QVBoxLayout(this))
{
    const int margin = qRound(padding);
    m_layout->setContentsMargins(margin, margin, margin, margin);
    m_layout->setSpacing(0);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 8);
    setGraphicsEffect(shadow);
    refreshShadow();
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, [this] { refreshShadow(); });
}

QColor SurfaceCard::backgroundColor(SurfaceCardTone tone, const std::optional<DynamicColor> &tint, ColorScheme scheme)
{
    switch (tone) {
    case SurfaceCardTone::standard:
        return tint ? tint->resolve(scheme) : QuillaneUI::elevatedSurface().resolve(scheme);
    case SurfaceCardTone::warning:
        return withOpacity(QuillaneUI::tertiary().resolve(scheme), 0.18);
    case SurfaceCardTone::danger:
        return withOpacity(QuillaneUI::dangerRed(), 0.14);
    }
    return {};
}

QColor SurfaceCard::borderColor(SurfaceCardTone tone, const std::optional<DynamicColor> &tint, ColorScheme scheme)
{
    switch (tone) {
    case SurfaceCardTone::standard:
        return tint ? withOpacity(tint->resolve(scheme), 0.3) : QuillaneUI::border().resolve(scheme);
    case SurfaceCardTone::warning:
        return withOpacity(QuillaneUI::tertiary().resolve(scheme), 0.4);
    case SurfaceCardTone::danger:
        return withOpacity(QuillaneUI::dangerRed(), 0.44);
    }
    return {};
}

void SurfaceCard::refreshShadow()
{
    if (auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(graphicsEffect())) {
        shadow->setColor(QuillaneUI::shadow().resolved());
    }
}

void SurfaceCard::paintEvent(QPaintEvent *)
{
    const ColorScheme scheme = QuillaneTheme::instance().scheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.setClipPath(outline);
    painter.fillPath(outline, backgroundColor(m_tone, m_tint, scheme));
    // The stroke is centred on the outline and clipped to it: its inner half stays.
    QPen pen(borderColor(m_tone, m_tint, scheme), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.strokePath(outline, pen);
}

} // namespace quillane::ui
