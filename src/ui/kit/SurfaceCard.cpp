#include "ui/kit/SurfaceCard.h"

#include "ui/kit/QuillaneTheme.h"

#include <QGraphicsEffect>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

// Qt's own blur, the one its drop shadow effect uses (exported by QtWidgets).
void qt_blurImage(QPainter *painter, QImage &blurImage, qreal radius, bool quality, bool alphaOnly, int transposed);

namespace quillane::ui {
namespace {

// Lets the card's shadow reach past the card's own rectangle. The shadow
// itself is a picture the card keeps per size. Qt's drop shadow blurred the
// whole card again on every repaint, even for a blinking cursor.
class CardShadow final : public QGraphicsEffect {
public:
    explicit CardShadow(SurfaceCard *card)
        : QGraphicsEffect(card)
        , m_card(card)
    {
    }

    QRectF boundingRectFor(const QRectF &rect) const override
    {
        const qreal blur = SurfaceCard::shadowBlurRadius;
        return rect.united(rect.translated(0, SurfaceCard::shadowOffsetY).adjusted(-blur, -blur, blur, blur));
    }

protected:
    void draw(QPainter *painter) override
    {
        painter->drawPixmap(SurfaceCard::shadowOrigin(), m_card->shadowPicture());
        // The card through its picture, as Qt's own effects draw their
        // source: drawn directly, it lands twice its offset away when the
        // window is rendered through a painter. Qt keeps the picture until
        // the card or a child changes.
        QPoint offset;
        const QPixmap card = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
        if (card.isNull()) {
            return;
        }
        const QTransform restore = painter->worldTransform();
        painter->setWorldTransform(QTransform());
        painter->drawPixmap(offset, card);
        painter->setWorldTransform(restore);
    }

private:
    SurfaceCard *m_card;
};

} // namespace

SurfaceCard::SurfaceCard(SurfaceCardTone tone, std::optional<DynamicColor> tint, qreal padding, QWidget *parent)
    : QWidget(parent)
    , m_tone(tone)
    , m_tint(std::move(tint))
    , m_layout(new QVBoxLayout(this))
{
    const int margin = qRound(padding);
    m_layout->setContentsMargins(margin, margin, margin, margin);
    m_layout->setSpacing(0);
    setGraphicsEffect(new CardShadow(this));
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, [this] {
        if (QGraphicsEffect *shadow = graphicsEffect()) {
            shadow->update();
        }
    });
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

QPointF SurfaceCard::shadowOrigin()
{
    return {-shadowBlurRadius, shadowOffsetY - shadowBlurRadius};
}

const QPixmap &SurfaceCard::shadowPicture()
{
    const ColorScheme scheme = QuillaneTheme::instance().scheme();
    const QColor shadowColor = QuillaneUI::shadow().resolve(scheme);
    const ShadowKey key{size(), devicePixelRatioF(), backgroundColor(m_tone, m_tint, scheme).rgba(),
                        borderColor(m_tone, m_tint, scheme).rgba(), shadowColor.rgba()};
    if (key == m_shadowKey && !m_shadow.isNull()) {
        return m_shadow;
    }
    m_shadowKey = key;
    // As Qt's drop shadow made it: the card's alpha, moved down by the
    // offset inside a frame one blur radius wider on every side, blurred,
    // then filled with the shadow colour where it is not transparent. The
    // card's children cast none: they are drawn on the card, not beside it.
    const qreal blur = shadowBlurRadius;
    const QSizeF frame = QSizeF(size()) + QSizeF(2 * blur, 2 * blur);
    QImage source((frame * key.ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    source.setDevicePixelRatio(key.ratio);
    source.fill(0);
    {
        QPainter painter(&source);
        painter.translate(blur, blur);
        paintSurface(painter, QRectF(QPointF(), QSizeF(size())), scheme);
    }
    QImage blurred(source.size(), QImage::Format_ARGB32_Premultiplied);
    blurred.setDevicePixelRatio(key.ratio);
    blurred.fill(0);
    {
        QPainter painter(&blurred);
        qt_blurImage(&painter, source, blur, false, true, 0);
    }
    {
        QPainter painter(&blurred);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(blurred.rect(), shadowColor);
    }
    m_shadow = QPixmap::fromImage(std::move(blurred));
    return m_shadow;
}

void SurfaceCard::paintSurface(QPainter &painter, const QRectF &bounds, ColorScheme scheme) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(bounds, cornerRadius, cornerRadius);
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
