/*
 * Two paths meet here: events of the caster reach follow(), which places, stacks and shows a
 * helper widget, and that widget's paint event asks picture() for a cached pixmap. Geometry and
 * pixmap are worked out separately, so both must take their margin from marginFor() and the
 * current look, or the shadow is cut off or shifted. The pixmap is remade lazily, at the first
 * paint after its key has changed.
 */
#include "ui/kit/CastShadow.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <cmath>

// Qt's own blur, the one its drop shadow effect uses (exported by QtWidgets).
void qt_blurImage(QPainter *painter, QImage &blurImage, qreal radius, bool quality, bool alphaOnly, int transposed);

namespace quillane::ui {
namespace {

// Rounds up so that a fractional blur still fits in whole pixels: 7.2 gives 8, and a negative
// radius gives 0.
int marginFor(qreal blurRadius)
{
    return static_cast<int>(std::ceil(std::max<qreal>(0, blurRadius)));
}

// Draws the shadow's picture; takes no clicks, no focus and no room in a layout.
class Underlay final : public QWidget {
public:
    Underlay(CastShadow *shadow, QWidget *parent)
        : QWidget(parent)
        , m_shadow(shadow)
    {
        setObjectName(QStringLiteral("castShadow"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_shadow) {
            return;
        }
        QPainter painter(this);
        painter.drawPixmap(QPointF(0, 0), m_shadow->picture());
    }

private:
    QPointer<CastShadow> m_shadow;
};

} // namespace

CastShadow::CastShadow(QWidget *caster, Silhouette silhouette, Look look)
    : QObject(caster)
    , m_caster(caster)
    , m_silhouette(std::move(silhouette))
    , m_look(std::move(look))
{
    setObjectName(QStringLiteral("castShadow"));
    caster->installEventFilter(this);
    follow();
}

CastShadow::~CastShadow()
{
    // The underlay is a child of the canvas, not of this object, so it has to be deleted here. The
    // pointer is already null if the canvas went first.
    delete m_underlay.data();
}

CastShadow::Silhouette CastShadow::roundedRect(qreal radius)
{
    return [radius](QPainter &painter, const QSizeF &size) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(QPointF(), size), radius, radius);
        painter.fillPath(outline, Qt::black);
    };
}

CastShadow *CastShadow::of(const QWidget *caster)
{
    // The underlay bears the same object name, so it is the type in the search that tells the two
    // apart.
    return caster ? caster->findChild<CastShadow *>(QStringLiteral("castShadow"), Qt::FindDirectChildrenOnly) : nullptr;
}

void CastShadow::setLook(const Look &look)
{
    if (look == m_look) {
        return;
    }
    m_look = look;
    follow();
    // follow() touches geometry, stacking and visibility only; a change of colour alone alters
    // none of them and needs this repaint.
    if (m_underlay) {
        m_underlay->update();
    }
}

void CastShadow::setCanvas(QWidget *ancestor)
{
    for (const QPointer<QWidget> &widget : m_between) {
        if (widget) {
            widget->removeEventFilter(this);
        }
    }
    m_between.clear();
    m_canvas = ancestor && ancestor->isAncestorOf(m_caster) ? ancestor : nullptr;
    if (m_canvas) {
        // When a widget in between moves, the caster gets no move event although its place in the
        // canvas changes, so each of them is watched too.
        for (QWidget *widget = m_caster->parentWidget(); widget && widget != m_canvas;
             widget = widget->parentWidget()) {
            widget->installEventFilter(this);
            m_between.emplace_back(widget);
        }
    }
    follow();
}

QWidget *CastShadow::canvas() const
{
    // Checked again on each call, since the caster may have been moved to another parent after
    // setCanvas().
    if (m_canvas && m_canvas->isAncestorOf(m_caster)) {
        return m_canvas;
    }
    return m_caster->isWindow() ? nullptr : m_caster->parentWidget();
}

QWidget *CastShadow::branch(QWidget *canvas) const
{
    QWidget *widget = m_caster;
    while (widget && widget->parentWidget() != canvas) {
        widget = widget->parentWidget();
    }
    return widget;
}

void CastShadow::invalidate()
{
    ++m_generation;
    if (m_underlay) {
        m_underlay->update();
    }
}

QPointF CastShadow::origin() const
{
    const int margin = marginFor(m_look.blurRadius);
    // The offset is rounded so that the corner falls on whole pixels: blur 7.2 and offset 2.6 give
    // (-8, 3 - 8) = (-8, -5).
    return {-static_cast<qreal>(margin), std::round(m_look.offsetY) - margin};
}

QWidget *CastShadow::underlay() const
{
    return m_underlay;
}

const QPixmap &CastShadow::picture()
{
    const Key key{m_caster->size(), m_caster->devicePixelRatioF(), m_look, m_generation};
    if (key == m_key && !m_picture.isNull()) {
        return m_picture;
    }
    m_key = key;
    // As Qt's drop shadow makes it: the caster's coverage inside a frame one
    // blur radius wider on every side, blurred, then filled with the shadow
    // colour where it is not transparent. Moved down by its origin, not here.
    const int margin = marginFor(m_look.blurRadius);
    // In logical units, then scaled to device pixels: a 100 x 40 caster with margin 8 gives 116 x
    // 56, at ratio 2 an image of 232 x 112.
    const QSizeF frame = QSizeF(key.size) + QSizeF(2 * margin, 2 * margin);
    QImage source((frame * key.ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    source.setDevicePixelRatio(key.ratio);
    source.fill(0);
    if (m_silhouette && !key.size.isEmpty()) {
        QPainter painter(&source);
        painter.translate(margin, margin);
        m_silhouette(painter, QSizeF(key.size));
    }
    QImage blurred(source.size(), QImage::Format_ARGB32_Premultiplied);
    blurred.setDevicePixelRatio(key.ratio);
    blurred.fill(0);
    {
        // Each painter has its own scope because an image takes only one active painter at a time,
        // and the last must have ended before the image is moved from.
        QPainter painter(&blurred);
        qt_blurImage(&painter, source, m_look.blurRadius, false, true, 0);
    }
    {
        QPainter painter(&blurred);
        // SourceIn multiplies the colour by the alpha already there: a colour of alpha 0.5 over
        // coverage 0.4 leaves 0.2.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(blurred.rect(), m_look.color);
    }
    m_picture = QPixmap::fromImage(std::move(blurred));
    return m_picture;
}

bool CastShadow::eventFilter(QObject *watched, QEvent *event)
{
    const bool between = std::any_of(m_between.begin(), m_between.end(),
                                     [watched](const QPointer<QWidget> &widget) { return widget == watched; });
    if (watched == m_caster || between) {
        switch (event->type()) {
        case QEvent::ParentChange:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
        case QEvent::ZOrderChange:
            follow();
            break;
        default:
            break;
        }
    }
    // The events are only observed, so the watched widget still handles them itself.
    return QObject::eventFilter(watched, event);
}

void CastShadow::follow()
{
    QWidget *parent = canvas();
    // A caster that is a window of its own has nothing to cast on; an underlay left from before is
    // hidden, not deleted, and serves again later.
    if (!parent) {
        if (m_underlay) {
            m_underlay->hide();
        }
        return;
    }
    if (!m_underlay) {
        m_underlay = new Underlay(this, parent);
    } else if (m_underlay->parentWidget() != parent) {
        m_underlay->setParent(parent);
    }
    const int margin = marginFor(m_look.blurRadius);
    // A caster at (20, 30) in the canvas with origin (-8, -5) puts the corner at (12, 25).
    const QPoint corner = m_caster->mapTo(parent, QPoint(0, 0)) + origin().toPoint();
    const QRect area(corner, m_caster->size() + QSize(2 * margin, 2 * margin));
    if (m_underlay->geometry() != area) {
        m_underlay->setGeometry(area);
    }
    QWidget *above = branch(parent);
    const QObjectList &siblings = parent->children();
    const auto at = siblings.indexOf(above);
    // A new or reparented underlay comes last among the children, thus above the caster, until it
    // is restacked. Nothing is done when it already lies directly below the branch.
    if (at <= 0 || siblings.at(at - 1) != m_underlay) {
        m_underlay->stackUnder(above);
    }
    // Shown with the caster (and every widget between it and the canvas):
    // while the canvas is not on screen only explicit hides count.
    bool hidden = false;
    for (QWidget *widget = m_caster; widget && widget != parent; widget = widget->parentWidget()) {
        hidden = hidden
            || (parent->isVisible() ? widget->isHidden()
                                    : (widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide)));
    }
    // A new underlay counts as hidden without having been hidden explicitly, and Qt would show it
    // along with its parent. The second test therefore makes the first decision explicit even when
    // the state seems to match.
    if (m_underlay->isHidden() != hidden || !m_underlay->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        m_underlay->setVisible(!hidden);
    }
}

} // namespace quillane::ui
