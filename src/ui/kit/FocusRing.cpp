#include "ui/kit/FocusRing.h"

#include "ui/kit/QuillaneTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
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
        const bool textArea = qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QTextEdit *>(widget);
        if (element == PE_FrameLineEdit || (element == PE_Frame && textArea)) {
            drawFieldBorder(option, painter);
            return;
        }
        if (element == PE_IndicatorCheckBox) {
            drawCheckBox(option, painter);
            return;
        }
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
            if (const qreal inset = button->property(focusRingInsetProperty).toReal(); inset > 0) {
                box = box.adjusted(inset, inset, -inset, -inset);
                radius = std::max<qreal>(4, radius - inset / 2);
                paintFocusRing(*painter, box, radius,
                               focusRingColorBesideAccent(QuillaneUI::surfaceMuted().resolve(scheme), scheme));
                return;
            }
        }
        // The style draws on the window's surfaces; the deepest of them is
        // the hardest for the ring.
        paintFocusRing(*painter, box, radius, QuillaneUI::surfaceMuted().resolve(scheme), scheme);
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        // Fusion marks the keyboard on a plain push button (a dialog's
        // "Cancel") by a faint tint of its outline only; the kit's ring
        // goes round it as round every other control.
        if (element == CE_PushButton && (option->state & State_HasFocus)
            && (option->state & State_KeyboardFocusChange)) {
            paintFocusRing(*painter, QRectF(option->rect), 4,
                           QuillaneUI::surfaceMuted().resolve(QuillaneTheme::instance().scheme()),
                           QuillaneTheme::instance().scheme());
        }
    }

private:
    // The style's own field border and check box are drawn in a faint tint
    // of the window colour; the border is all that shows where a field is,
    // the box where the choice is: both in the kit's outline, 3 : 1 on the
    // surfaces, a checked box filled in the accent that reads as well.
    static void drawFieldBorder(const QStyleOption *option, QPainter *painter)
    {
        const ColorScheme scheme = QuillaneTheme::instance().scheme();
        if (option->state & State_HasFocus) {
            paintFocusRing(*painter, QRectF(option->rect), 4, QuillaneUI::surface().resolve(scheme), scheme);
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(Qt::NoBrush);
        const QRectF line = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor outline = QuillaneUI::controlOutline().resolve(scheme);
        if (!(option->state & State_Enabled)) {
            outline.setAlphaF(0.45);
        }
        painter->setPen(QPen(outline, 1));
        painter->drawRoundedRect(line, 3, 3);
        painter->restore();
    }

    static void drawCheckBox(const QStyleOption *option, QPainter *painter)
    {
        const ColorScheme scheme = QuillaneTheme::instance().scheme();
        const double opacity = option->state & State_Enabled ? 1.0 : 0.45;
        const QColor accent = QuillaneUI::accentMark().resolve(scheme);
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        const bool on = option->state & State_On;
        const bool partly = option->state & State_NoChange;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setOpacity(opacity);
        if (on || partly) {
            painter->setPen(QPen(accent, 1));
            painter->setBrush(accent);
        } else {
            painter->setPen(QPen(QuillaneUI::controlOutline().resolve(scheme), 1));
            painter->setBrush(QuillaneUI::surface().resolve(scheme));
        }
        painter->drawRoundedRect(box, 3, 3);
        painter->setPen(QPen(inkOn(accent), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        if (on) {
            QPainterPath mark;
            mark.moveTo(box.left() + box.width() * 0.24, box.center().y() + box.height() * 0.02);
            mark.lineTo(box.left() + box.width() * 0.43, box.bottom() - box.height() * 0.26);
            mark.lineTo(box.right() - box.width() * 0.24, box.top() + box.height() * 0.27);
            painter->drawPath(mark);
        } else if (partly) {
            painter->drawLine(QPointF(box.left() + 3.5, box.center().y()),
                              QPointF(box.right() - 3.5, box.center().y()));
        }
        painter->restore();
    }
};

// Paints the ring over its control, which it covers, letting every click
// through to it.
class FocusRingOverlay final : public QWidget {
public:
    FocusRingOverlay(QWidget *control, qreal radius, std::function<QColor()> fill)
        : QWidget(control)
        , m_control(control)
        , m_radius(radius)
        , m_fill(std::move(fill))
    {
        setObjectName(QStringLiteral("focusRingOverlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(control->rect());
        control->installEventFilter(this);
        raise();
        show();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_control) {
            return false;
        }
        switch (event->type()) {
        case QEvent::Resize:
            setGeometry(m_control->rect());
            break;
        case QEvent::ChildAdded:
            // Children added later (a scroll area's content) stay under the ring.
            raise();
            break;
        case QEvent::FocusIn: {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            // Switching windows or opening a popup leaves the ring as it was.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
                m_byMouse = reason == Qt::MouseFocusReason;
            }
            update();
            break;
        }
        case QEvent::FocusOut:
            update();
            break;
        default:
            break;
        }
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        if (!m_control->hasFocus() || m_byMouse) {
            return;
        }
        QPainter painter(this);
        const ColorScheme scheme = QuillaneTheme::instance().scheme();
        paintFocusRing(painter, QRectF(rect()), m_radius,
                       m_fill ? m_fill() : QuillaneUI::surfaceMuted().resolve(scheme), scheme);
    }

private:
    QWidget *m_control;
    qreal m_radius;
    std::function<QColor()> m_fill;
    bool m_byMouse = false;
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

QColor focusRingColorBesideAccent(const QColor &under, ColorScheme scheme)
{
    if (scheme != ColorScheme::dark) {
        // The deep tone already stands apart from the accent.
        return focusRingColor(under, scheme);
    }
    const QColor surface = opaqueOn(under, QuillaneUI::canvas().resolve(scheme));
    return readableOn(QuillaneUI::primaryText().resolve(scheme), surface, minimumFocusRingContrast + 0.2);
}

void paintFocusRing(QPainter &painter, const QRectF &box, qreal radius, const QColor &under, ColorScheme scheme)
{
    paintFocusRing(painter, box, radius, focusRingColor(under, scheme));
}

void paintFocusRing(QPainter &painter, const QRectF &box, qreal radius, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2));
    painter.setBrush(Qt::NoBrush);
    const QRectF line = box.adjusted(1, 1, -1, -1);
    painter.drawRoundedRect(line, std::max<qreal>(0, radius - 1), std::max<qreal>(0, radius - 1));
    painter.restore();
}

void ringWhileFocused(QWidget *control, qreal radius, std::function<QColor()> fill)
{
    if (!control->findChild<QWidget *>(QStringLiteral("focusRingOverlay"), Qt::FindDirectChildrenOnly)) {
        new FocusRingOverlay(control, radius, std::move(fill));
    }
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
