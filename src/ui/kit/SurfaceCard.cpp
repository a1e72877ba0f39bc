/*
 * Paints a rounded card and gives its shadow the same shape. paintSurface() is the one drawing
 * routine: paintEvent() runs it on the widget and the CastShadow runs it through a callback, so a
 * change to the outline or fill reaches both. Colours are resolved from the current scheme at each
 * call, while the shadow's look is handed over and has to be renewed when the scheme changes.
 */
#include "ui/kit/SurfaceCard.h"

#include "ui/kit/QuillaneTheme.h"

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
    // Layout margins are whole pixels: a padding of 12.5 becomes 13.
    const int margin = qRound(padding);
    m_layout->setContentsMargins(margin, margin, margin, margin);
    m_layout->setSpacing(0);
    // The card's children cast none: they are drawn on the card, not beside it.
    m_shadow = new CastShadow(
        this,
        [this](QPainter &painter, const QSizeF &size) {
            // Drawn from the origin at the size passed in, so the result does not depend on where
            // the card lies.
            paintSurface(painter, QRectF(QPointF(), size), QuillaneTheme::instance().scheme());
        },
        shadowLook());
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, [this] {
        // The scheme changes both the shadow's colour and the surface it is made from, hence a new
        // look and then an invalidation.
        m_shadow->setLook(shadowLook());
        m_shadow->invalidate();
    });
}

CastShadow::Look SurfaceCard::shadowLook()
{
    return {QuillaneUI::shadow().resolve(QuillaneTheme::instance().scheme()), shadowBlurRadius, shadowOffsetY};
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
        // The fill's hue at a higher opacity, 0.4 over 0.18, so that the edge stands out from the
        // fill under it.
        return withOpacity(QuillaneUI::tertiary().resolve(scheme), 0.4);
    case SurfaceCardTone::danger:
        return withOpacity(QuillaneUI::dangerRed(), 0.44);
    }
    return {};
}

QPointF SurfaceCard::shadowOrigin()
{
    // The blur reaches 18 beyond the card on each side and the whole shadow sits 8 lower, so the
    // corner lies at (-18, 8 - 18) = (-18, -10).
    return {-shadowBlurRadius, shadowOffsetY - shadowBlurRadius};
}

const QPixmap &SurfaceCard::shadowPicture()
{
    return m_shadow->picture();
}

void SurfaceCard::paintSurface(QPainter &painter, const QRectF &bounds, ColorScheme scheme) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(bounds, cornerRadius, cornerRadius);
    // Nothing restores the painter here: the clip and the antialiasing stay set for whatever the
    // caller draws next.
    painter.setClipPath(outline);
    painter.fillPath(outline, backgroundColor(m_tone, m_tint, scheme));
    // The stroke is centred on the outline and clipped to it: its inner half stays.
    QPen pen(borderColor(m_tone, m_tint, scheme), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.strokePath(outline, pen);
}

void SurfaceCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintSurface(painter, QRectF(rect()), QuillaneTheme::instance().scheme());
}

} // namespace quillane::ui
