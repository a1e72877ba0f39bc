#pragma once

// A soft shadow that a widget casts on its parent, drawn by a sibling that
// lies just under it and follows its geometry, visibility and stacking.
//
// Not a graphics effect: a widget drawn through an effect is drawn into a
// picture of its own, and a child that repaints at once (a progress bar's
// setValue, a button's press) changes that picture without the change ever
// reaching the screen. With the shadow beside the widget nothing of the
// widget or its children goes through a picture.

#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QSize>

#include <functional>
#include <vector>

class QPainter;
class QWidget;

namespace quillane::ui {

class CastShadow : public QObject {
    Q_OBJECT

public:
    // Paints the caster's outline at `size` in any opaque colour: only its
    // coverage shapes the shadow.
    using Silhouette = std::function<void(QPainter &painter, const QSizeF &size)>;

    struct Look {
        QColor color;
        qreal blurRadius = 0;
        qreal offsetY = 0;
        bool operator==(const Look &) const = default;
    };

    // Lives as long as `caster` (a child of it).
    CastShadow(QWidget *caster, Silhouette silhouette, Look look);
    ~CastShadow() override;

    // A rounded rectangle of `radius` filling the caster.
    static Silhouette roundedRect(qreal radius);
    // The shadow `caster` casts, if any.
    static CastShadow *of(const QWidget *caster);

    Look look() const { return m_look; }
    void setLook(const Look &look);
    // Draws the shadow in `ancestor` of the caster instead of its parent: a
    // parent no larger than the caster (a column of cards without margins)
    // would cut the shadow off at its edges. The shadow then lies under the
    // ancestor's child that holds the caster; null goes back to the parent.
    void setCanvas(QWidget *ancestor);
    // The silhouette changed without a change of size (another colour, say).
    void invalidate();

    // The shadow's picture for the caster's present size, and where its
    // top-left corner lies relative to the caster's. Made once per size,
    // look and device pixel ratio.
    const QPixmap &picture();
    QPointF origin() const;
    // The widget that draws it: a sibling of the caster, under it.
    QWidget *underlay() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Key {
        QSize size;
        qreal ratio = 0;
        Look look;
        int generation = 0;
        bool operator==(const Key &) const = default;
    };

    void follow();
    // The widget the shadow is drawn in, and the child of it that holds the caster.
    QWidget *canvas() const;
    QWidget *branch(QWidget *canvas) const;

    QWidget *m_caster;
    QPointer<QWidget> m_canvas;
    // The widgets between the caster and the canvas, watched for moves.
    std::vector<QPointer<QWidget>> m_between;
    Silhouette m_silhouette;
    Look m_look;
    int m_generation = 0;
    QPointer<QWidget> m_underlay;
    Key m_key;
    QPixmap m_picture;
};

} // namespace quillane::ui
