#include "ui/kit/FocusRing.h"

#include "ui/kit/QuillaneTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>

namespace quillane::ui {

namespace {

QColor opaqueOn(const QColor &color, const QColor &below)
{
    const double alpha = color.alphaF();
    const auto mix = [alpha](float top, float bottom) { return float(top * alpha + bottom * (1 - alpha)); };
    return QColor::fromRgbF(mix(color.redF(), below.redF()), mix(color.greenF(), below.greenF()),
                            mix(color.blueF(), below.blueF()));
}

// Draws the kit's ring wherever the style would draw its own faint focus
// rectangle. A button's ring follows the button's outline, not its label,
// so a row or a card is ringed as a whole.
class FocusRingStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element != PE_FrameFocusRect) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const ColorScheme scheme = QuillaneTheme::instance().scheme();
        QRectF box = QRectF(option->rect);
        qreal radius = 4;
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget);
            button && !button->inherits("QCheckBox") && !button->inherits("QRadioButton")) {
            box = QRectF(button->rect());
            radius = std::min<qreal>(12, box.height() / 2);
        }
        // The style draws on the window's surfaces; the deepest of them is
        // the hardest for the ring.
        paintFocusRing(*painter, box, radius, QuillaneUI::surfaceMuted().resolve(scheme), scheme);
    }
};

} // namespace

QColor focusRingColor(const QColor &under, ColorScheme scheme)
{
    const QColor surface = opaqueOn(under, QuillaneUI::canvas().resolve(scheme));
    const QColor tone =
        scheme == ColorScheme::dark ? QuillaneUI::accent().resolve(scheme) : QuillaneUI::accentDeep().resolve(scheme);
    // A little headroom over the least, for antialiased edges.
    return readableOn(tone, surface, minimumFocusRingContrast + 0.2);
}

void paintFocusRing(QPainter &painter, const QRectF &box, qreal radius, const QColor &under, ColorScheme scheme)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(focusRingColor(under, scheme), 2));
    painter.setBrush(Qt::NoBrush);
    const QRectF line = box.adjusted(1, 1, -1, -1);
    painter.drawRoundedRect(line, std::max<qreal>(0, radius - 1), std::max<qreal>(0, radius - 1));
    painter.restore();
}

void installFocusRings()
{
    static QPointer<QStyle> installed;
    if (installed && QApplication::style() == installed) {
        return;
    }
    // Over the style in force (Fusion here), which keeps drawing the rest.
    auto *style = new FocusRingStyle(QApplication::style()->name());
    QApplication::setStyle(style);
    installed = style;
}

} // namespace quillane::ui
