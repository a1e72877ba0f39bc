#pragma once

// A rounded card that holds other widgets: tinted background, a thin border
// and a soft drop shadow, coloured by its tone.

#include "ui/kit/CastShadow.h"
#include "ui/kit/QuillaneUI.h"

#include <QPixmap>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace quillane::ui {

enum class SurfaceCardTone { standard, warning, danger };

class SurfaceCard : public QWidget {
    Q_OBJECT

public:
    SurfaceCard(SurfaceCardTone tone, std::optional<DynamicColor> tint, qreal padding, QWidget *parent = nullptr);

    SurfaceCardTone tone() const { return m_tone; }
    // Where the caller puts the content; its margins are the padding.
    QVBoxLayout *contentLayout() const { return m_layout; }

    // Only the standard tone uses the tint.
    static QColor backgroundColor(SurfaceCardTone tone, const std::optional<DynamicColor> &tint, ColorScheme scheme);
    static QColor borderColor(SurfaceCardTone tone, const std::optional<DynamicColor> &tint, ColorScheme scheme);

    static constexpr qreal cornerRadius = 16;
    static constexpr qreal shadowBlurRadius = 18;
    static constexpr qreal shadowOffsetY = 8;

    // The shadow's picture for the card's present size and scheme, and where
    // its top-left corner lies relative to the card's. Made once per size,
    // scheme and device pixel ratio; drawn beside the card, under it.
    const QPixmap &shadowPicture();
    static QPointF shadowOrigin();
    // Casts the shadow on `ancestor` rather than on the card's parent: one
    // with room around the card, so the shadow is not cut at the parent's edges.
    void castShadowOn(QWidget *ancestor) { m_shadow->setCanvas(ancestor); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintSurface(QPainter &painter, const QRectF &bounds, ColorScheme scheme) const;

    SurfaceCardTone m_tone;
    std::optional<DynamicColor> m_tint;
    QVBoxLayout *m_layout;
    static CastShadow::Look shadowLook();

    CastShadow *m_shadow = nullptr;
};

} // namespace quillane::ui
