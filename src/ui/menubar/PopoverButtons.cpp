/*
 * Paints three kinds of button by hand instead of leaving them to the widget style: a square
 * symbol, a filled text button and a symbol beside a text. Only the square one stores colours,
 * handed over through setLook(); the other two look theirs up in the current scheme on every
 * paint. For the two text buttons, sizeHint() and paintEvent() rely on the same font and margins,
 * so these must change together.
 */
#include "ui/menubar/PopoverButtons.h"

#include "ui/kit/FocusRing.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneSymbols.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/QuillaneUI.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace quillane::ui {

SymbolButton::SymbolButton(int side, qreal cornerRadius, int symbolPixelSize, QWidget *parent)
    : QAbstractButton(parent)
    , m_side(side)
    , m_cornerRadius(cornerRadius)
    , m_symbolPixelSize(symbolPixelSize)
{
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void SymbolButton::setLook(const Look &look)
{
    // An equal look is dropped without a repaint, so the same look can be handed over again at no
    // cost. A field added to Look has to join this comparison, or a change in it alone would not
    // show.
    if (look.symbol == m_look.symbol && look.foreground == m_look.foreground && look.background == m_look.background
        && look.stroke == m_look.stroke) {
        return;
    }
    m_look = look;
    update();
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1 px line is centred on its path, so the half-pixel inset keeps it whole: on a 30 px
    // button the path runs from 0.5 to 29.5 and the line covers 0 to 30.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
    painter.fillPath(shape, m_look.background);
    painter.strokePath(shape, QPen(m_look.stroke, 1));
    // The symbol is the button's only sign: it reads as a mark on the button's tint.
    const QColor symbol =
        readableOnFill(m_look.foreground, m_look.background, QuillaneTheme::instance().scheme(), minimumMarkContrast);
    QuillaneSymbols::paint(painter, QRectF(rect()), m_look.symbol, symbol, m_symbolPixelSize + 4);
    if (hasFocus()) {
        const ColorScheme scheme = QuillaneTheme::instance().scheme();
        paintFocusRing(painter, bounds, m_cornerRadius, QuillaneUI::surfaceMuted().resolve(scheme), scheme);
    }
}

ProminentButton::ProminentButton(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(text);
    setFont(QuillaneFonts::system(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ProminentButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * 14, metrics.height() + 2 * 7};
}

void ProminentButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    QColor fill = QuillaneUI::accent().resolved();
    if (isDown()) {
        fill = QuillaneUI::accentDeep().resolved();
    }
    painter.fillPath(shape, fill);
    // Taken from the fill chosen above, so the text's ink follows the pressed colour too.
    painter.setPen(inkOn(fill));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
        // Inset by 2, so the corner radius of 8 shrinks to 6 and the ring runs parallel to the
        // edge.
        paintFocusRing(painter, QRectF(rect()).adjusted(2, 2, -2, -2), 6, fill, QuillaneTheme::instance().scheme());
    }
}

namespace {

constexpr int dashboardSymbolSize = 14;

// Measuring and painting both use this font; the button's own font() is not set and plays no part.
QFont dashboardFont()
{
    return QuillaneFonts::system(12, QFont::DemiBold);
}

QString dashboardText()
{
    return QStringLiteral("Dashboard");
}

} // namespace

DashboardButton::DashboardButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setText(dashboardText());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize DashboardButton::sizeHint() const
{
    const QFontMetrics metrics(dashboardFont());
    // A text 70 wide and 15 high gives 12 + 14 + 6 + 70 + 12 = 114 by 6 + 15 + 6 = 27.
    return {12 + dashboardSymbolSize + 6 + metrics.horizontalAdvance(dashboardText()) + 12,
            6 + std::max(metrics.height(), dashboardSymbolSize) + 6};
}

void DashboardButton::paintEvent(QPaintEvent *)
{
    const ColorScheme scheme = QuillaneTheme::instance().scheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 14, 14);
    const QColor fill = QuillaneUI::secondary().resolve(scheme);
    painter.fillPath(shape, fill);
    const QColor foreground = inkOn(fill);
    QuillaneSymbols::paint(painter, QRectF(12, 0, dashboardSymbolSize, height()), QStringLiteral("rectangle.grid.1x2"),
                           foreground, dashboardSymbolSize);
    painter.setFont(dashboardFont());
    painter.setPen(foreground);
    // The text starts at 12 + 14 + 6 = 32, the same offsets sizeHint() adds up.
    painter.drawText(QRectF(12 + dashboardSymbolSize + 6, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
                     dashboardText());
    if (hasFocus()) {
        paintFocusRing(painter, QRectF(rect()).adjusted(2, 2, -2, -2), 12, fill, scheme);
    }
}

} // namespace quillane::ui
