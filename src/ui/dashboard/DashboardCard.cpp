/*
 * Draws a rounded gradient panel behind whatever its layout holds and keeps the drawn picture in
 * Qt's application-wide pixmap cache. The constructor settles margins, spacing and size policy
 * once, while paintEvent asks for the palette colours on every paint, so a scheme change shows
 * with the next repaint. The colours are part of the cache key, so a new scheme leads to a new
 * picture instead of a stale one.
 */
#include "ui/dashboard/DashboardCard.h"

#include "ui/dashboard/DashboardPalette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QVBoxLayout>

namespace quillane::ui::dashboard {

DashboardCard::DashboardCard(Kind kind, std::optional<int> minHeight, QWidget *parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(20, 20, 20, 20);
    m_layout->setSpacing(10);
    if (minHeight) {
        setMinimumHeight(*minHeight);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void DashboardCard::paintEvent(QPaintEvent *)
{
    const bool dark = isDarkScheme();
    std::pair<QColor, QColor> gradientColors = dashboardCardGradient();
    QColor stroke = dashboardColor(PaletteColor::border);
    if (m_kind == Kind::hero) {
        gradientColors = dark
            ? std::pair{dashboardColor(PaletteColor::accentSoft), dashboardColor(PaletteColor::surface)}
            : std::pair{dashboardColor(PaletteColor::surfaceSoft), dashboardColor(PaletteColor::surfaceMuted)};
        stroke = dark ? withOpacity(dashboardColor(PaletteColor::accent), 0.22)
                      : withOpacity(dashboardColor(PaletteColor::secondary), 0.18);
    }
    // Qt's raster engine hands every large antialiased gradient fill to its
    // thread pool in slices; painted afresh on each rebuild, the cards were
    // a good part of a tab or period switch. Cards of one size and look share
    // one picture.
    const qreal ratio = devicePixelRatioF();
    // The key has to name each input that varies in the drawing below; one left out would let a
    // card show another card's picture. rgba() includes the alpha, which matters for the
    // translucent hero stroke. A 300 by 120 card at ratio 2 starts with
    // "quillane-card-300x120@2-".
    const QString key = QStringLiteral("quillane-card-%1x%2@%3-%4-%5-%6")
                            .arg(width())
                            .arg(height())
                            .arg(ratio)
                            .arg(gradientColors.first.rgba(), 0, 16)
                            .arg(gradientColors.second.rgba(), 0, 16)
                            .arg(stroke.rgba(), 0, 16);
    QPixmap background;
    if (!QPixmapCache::find(key, &background)) {
        // The pixmap is sized in device pixels, and the ratio set next lets the painter keep using
        // logical coordinates: at ratio 1.5 a 200 by 100 card gets 300 by 150 pixels.
        background = QPixmap(size() * ratio);
        background.setDevicePixelRatio(ratio);
        background.fill(Qt::transparent);
        QPainter painter(&background);
        painter.setRenderHint(QPainter::Antialiasing);
        // The border is one wide and centred on its path, so half a pixel of inset keeps it wholly
        // inside the pixmap.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(bounds, 16, 16);
        QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
        gradient.setColorAt(0, gradientColors.first);
        gradient.setColorAt(1, gradientColors.second);
        painter.fillPath(shape, gradient);
        painter.setPen(QPen(stroke, 1));
        painter.drawPath(shape);
        // The painter has to release the pixmap before the cache takes its shared copy.
        painter.end();
        QPixmapCache::insert(key, background);
    }
    // Draws the local pixmap, so the card appears even when the cache had no room for it.
    QPainter(this).drawPixmap(0, 0, background);
}

// The card has no parent yet; the caller owns it until it goes into a layout or gets one.
DashboardCard *dashboardSurfaceCard(std::optional<int> minHeight)
{
    return new DashboardCard(DashboardCard::Kind::standard, minHeight);
}

DashboardCard *dashboardHeroCard(std::optional<int> minHeight)
{
    return new DashboardCard(DashboardCard::Kind::hero, minHeight);
}

std::pair<QColor, QColor> dashboardCardGradient()
{
    if (isDarkScheme()) {
        return {dashboardColor(PaletteColor::surface), dashboardColor(PaletteColor::surfaceSoft)};
    }
    return {dashboardColor(PaletteColor::elevatedSurface), dashboardColor(PaletteColor::surface)};
}

} // namespace quillane::ui::dashboard
