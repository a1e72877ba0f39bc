/*
 * Draws the overlay's buttons, switch, diff text and soft shadows with QPainter, and works out the
 * idle pill's width. Colours are picked from the theme's scheme while painting, so a new scheme
 * shows at the next paint. Costly results are kept between frames: shadow images, the last
 * measured pill width and each diff view's laid-out lines. A diff view lays its text out twice, in
 * measure() for its size and in paintEvent() for drawing, and the two must wrap alike. The static
 * caches have no lock, so these functions belong on the GUI thread.
 */
#include "ui/overlay/OverlayControls.h"

#include "models/Shortcuts.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/QuillaneUI.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillane::ui {

bool overlayIsDark()
{
    return QuillaneTheme::instance().scheme() == ColorScheme::dark;
}

QColor overlayPrimaryText()
{
    return overlayIsDark() ? QColor::fromRgbF(1, 1, 1, 0.96f) : QuillaneUI::primaryText().resolve(ColorScheme::light);
}

QColor overlayMutedText()
{
    return overlayIsDark() ? QColor::fromRgbF(1, 1, 1, 0.56f) : QuillaneUI::mutedText().resolve(ColorScheme::light);
}

QColor overlayShadowColor()
{
    return overlayIsDark() ? QColor::fromRgbF(0, 0, 0, 0.3f) : QColor::fromRgbF(0.55f, 0.24f, 0.06f, 0.16f);
}

namespace {

// Stacks six rounded rects, the widest first, each with a sixth of the colour's alpha. The widest
// reaches blur / 2 past the shape and the narrowest blur / 12, so the layers overlap most near the
// shape and fade outwards. With alpha 0.3 each layer has 0.05, and all six together cover about
// 0.26.
void paintShadowLayers(QPainter &painter, const QRectF &shape, double radius, double blur, const QColor &color)
{
    painter.setPen(Qt::NoPen);
    const int steps = 6;
    for (int step = steps; step >= 1; --step) {
        const double grow = blur * step / steps;
        QColor layer = color;
        layer.setAlphaF(float(color.alphaF() / steps));
        painter.setBrush(layer);
        painter.drawRoundedRect(shape.adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), radius + grow / 2,
                                radius + grow / 2);
    }
}

// The six layers of a shadow cost six large blends on every frame; a face
// at rest draws the same shadow again and again, so it is kept as one image.
struct ShadowKey {
    QSizeF size;
    // Where the shape starts within a pixel, from 0 up to but not including 1. Whole-pixel moves
    // therefore reuse the image, while a different fraction needs its own, as its edges are
    // smoothed differently.
    QPointF fraction;
    double radius;
    double blur;
    QRgb color;
    qreal ratio;
    bool operator==(const ShadowKey &) const = default;
};

// Finds or draws the shadow for `key`. The margin is not part of the key because the caller
// derives it from the blur. The reference holds only until the next call, which may reorder the
// list or drop the image.
const QImage &cachedShadow(const ShadowKey &key, int margin)
{
    static std::vector<std::pair<ShadowKey, QImage>> cache;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->first == key) {
            std::rotate(cache.begin(), it, it + 1); // most recent first
            return cache.front().second;
        }
    }
    // The extra 1 leaves room for the fraction. A width of 214 with margin 10 at ratio 1.5 gives
    // 235 * 1.5 = 352.5, so 353 pixels.
    const QSize pixels(int(std::ceil((key.size.width() + 2 * margin + 1) * key.ratio)),
                       int(std::ceil((key.size.height() + 2 * margin + 1) * key.ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(key.ratio);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is moved into the cache.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paintShadowLayers(painter, QRectF(QPointF(margin, margin) + key.fraction, key.size), key.radius, key.blur,
                          QColor::fromRgba(key.color));
    }
    constexpr size_t capacity = 12;
    if (cache.size() >= capacity) {
        // Hits are moved to the front, so the last entry is the one unused for longest.
        cache.pop_back();
    }
    cache.insert(cache.begin(), {key, std::move(image)});
    return cache.front().second;
}

} // namespace

// Splits the shadow's position into whole pixels, where the image is drawn, and a fraction, which
// is drawn into the image. With blur 18 the margin is 10; a left edge at 4.5 gives whole 4 and
// fraction 0.5, the image goes to -6, and the shape inside it starts at 10.5, which is 4.5 again.
// A blur of zero draws nothing, not a hard-edged shadow.
void paintSoftShadow(QPainter &painter, const QRectF &shape, double radius, double blur, QPointF offset,
                     const QColor &color)
{
    if (blur <= 0 || color.alpha() == 0 || shape.isEmpty()) {
        return;
    }
    const QRectF placed = shape.translated(offset);
    // The widest layer reaches blur / 2 past the shape; one more pixel keeps its smoothed edge
    // inside the image.
    const int margin = int(std::ceil(blur / 2)) + 1;
    const QPointF whole(std::floor(placed.x()), std::floor(placed.y()));
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const ShadowKey key{placed.size(), placed.topLeft() - whole, radius, blur, color.rgba(), ratio};
    painter.drawImage(whole - QPointF(margin, margin), cachedShadow(key, margin));
}

QFont overlayFont(int pixelSize, QFont::Weight weight)
{
    return QuillaneFonts::system(pixelSize, weight);
}

QFont overlayLabelFont()
{
    QFont font = QuillaneFonts::monospaced(10, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return font;
}

QString idleShortcutHint(const HotkeyShortcut &shortcut)
{
    return QStringLiteral("Press ") + shortcut.displayText() + QStringLiteral(" to record");
}

int idlePillWidth(const HotkeyShortcut &shortcut)
{
    // Painting asks for every frame of an animation: the width of the last
    // shortcut is kept (the font is fixed for the process).
    static HotkeyShortcut measured;
    // 0 means nothing has been measured yet; a measured width is at least 248.
    static int width = 0;
    const HotkeyShortcut normalized = shortcut.normalized();
    if (width == 0 || !(normalized == measured)) {
        const QFontMetricsF metrics(overlayFont(10, QFont::DemiBold));
        const double text = metrics.horizontalAdvance(idleShortcutHint(normalized));
        measured = normalized;
        // A hint 190 wide adds up to 244 and gets the minimum of 248; one of 210.3 adds up to
        // 264.3 and gives 265. Rounding up keeps the hint's last pixel. The same paddings are
        // subtracted in idleTextColumnWidth(), so change both together.
        width = std::max(248, int(std::ceil(12 + 22 + 8 + text + 12)));
    }
    return width;
}

// What the pill's width leaves for text: 248 - 54 = 194, or 156 beside the chip.
double idleTextColumnWidth(const HotkeyShortcut &shortcut, bool withChip)
{
    return idlePillWidth(shortcut) - (12 + 22 + 8 + 12) - (withChip ? 38 : 0);
}

// --- Capsule button ----------------------------------------------------------------

CapsuleButton::CapsuleButton(Kind kind, const QString &text, QWidget *parent)
    : QAbstractButton(parent)
    , m_kind(kind)
    , m_idleText(text)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFont(overlayFont(12, kind == Kind::primary ? QFont::Bold : QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The idle text is kept apart in m_idleText, so ending the busy state brings it back whatever busy
// text was shown. It also enables the button again, even if something else had disabled it.
void CapsuleButton::setBusy(bool busy, const QString &busyText)
{
    m_busy = busy;
    setText(busy ? busyText : m_idleText);
    setEnabled(!busy);
    update();
}

QSize CapsuleButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The 40 of side padding also holds the busy spinner and its gap, 16 together, which still
    // leaves 12 on each side.
    return QSize(metrics.horizontalAdvance(text()) + 40, metrics.height() + 20);
}

void CapsuleButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
    QColor fill = m_kind == Kind::primary ? QColor(QuillaneUI::accent()) : QColor(QuillaneUI::neutralSoft());
    if (isDown()) {
        fill = fill.darker(112);
    }
    painter.fillPath(capsule, fill);

    // Chosen after the fill has been darkened for a press, so a primary button's ink suits the
    // colour actually painted.
    const QColor textColor = m_kind == Kind::primary ? inkOn(fill) : overlayPrimaryText();
    painter.setFont(font());
    painter.setPen(textColor);
    const QFontMetricsF metrics(font());
    const double textWidth = metrics.horizontalAdvance(text());
    const double spinner = m_busy ? 12 : 0;
    const double gap = m_busy ? 4 : 0;
    // Spinner, gap and text are centred as one group, so the text sits 8 further right while busy
    // than the same text would at rest.
    double x = area.center().x() - (textWidth + spinner + gap) / 2;
    if (m_busy) {
        // A small ring with a gap: the platform's spinner at its smallest size.
        painter.save();
        QPen pen(textColor, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise: from
        // the top round to the left, leaving the upper left quarter open.
        painter.drawArc(QRectF(x, area.center().y() - 6, 12, 12), 90 * 16, -270 * 16);
        painter.restore();
        x += spinner + gap;
    }
    // The spare pixel of width keeps rounding from cutting the last letter.
    painter.drawText(QRectF(x, area.top(), textWidth + 1, area.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// --- Switch -------------------------------------------------------------------------

SwitchToggle::SwitchToggle(const QString &label, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFont(overlayFont(12, QFont::DemiBold));
}

QSize SwitchToggle::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Room for the 36 wide switch, the gap of 8, the label and 2 spare. The height never drops
    // below the switch's 20.
    return QSize(36 + 8 + metrics.horizontalAdvance(text()) + 2, std::max(20, metrics.height()));
}

void SwitchToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the smoothed edges within the widget: at height 20 the track runs
    // from 0.5 to 19.5.
    const QRectF track(0.5, (height() - 20) / 2.0 + 0.5, 35, 19);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? QColor(QuillaneUI::accent()) : QColor(QuillaneUI::neutral()));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double knob = track.height() - 4;
    // The knob is 15 across with 2 of track around it, so its left edge is at 2.5 when off and
    // 18.5 when on.
    const double knobX = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(knobX, track.top() + 2, knob, knob));
    painter.setPen(overlayPrimaryText());
    painter.setFont(font());
    painter.drawText(QRectF(track.right() + 8, 0, width() - track.right() - 8, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

// --- Diff text ------------------------------------------------------------------------

namespace {

// The text with the run boundaries as format ranges; line breaks of the text
// become layout line separators so they wrap like the words around them.
void prepareLayout(QTextLayout &layout, const GrammarDiffText &text, bool dark, bool withFormats)
{
    QString joined;
    QList<QTextLayout::FormatRange> formats;
    for (const GrammarDiffRun &run : text) {
        const int start = int(joined.size());
        joined += run.text;
        if (withFormats && run.mark != GrammarDiffMark::none) {
            const GrammarDiffColors colors = grammarDiffColors(run.mark, dark);
            QTextLayout::FormatRange range;
            range.start = start;
            range.length = int(run.text.size());
            range.format.setBackground(colors.background);
            range.format.setForeground(colors.foreground);
            formats.append(range);
        }
    }
    // One character replaces one character, so the start and length of the ranges gathered above
    // still fit.
    joined.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(joined);
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
}

} // namespace

DiffTextView::DiffTextView(int maxLines, const QFont &font, QWidget *parent)
    : QWidget(parent)
    , m_maxLines(maxLines)
{
    setFont(font);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth(), and the box would not grow as its
    // text wraps.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void DiffTextView::setDiffText(const GrammarDiffText &text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    // The painted lines are checked against width and scheme but not against the text, so new text
    // has to drop them here.
    m_painted = {};
    updateGeometry();
    update();
}

// Counts the lines the text takes at `width`, up to m_maxLines. Colours are left out because only
// the line breaks matter here. Nothing is cached: each call lays the text out again.
DiffTextView::Layout DiffTextView::measure(int width) const
{
    QTextLayout layout;
    layout.setFont(font());
    prepareLayout(layout, m_text, false, false);
    layout.beginLayout();
    Layout result;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(std::max(1, width));
        // Checked after a further line proved to exist: with a limit of 3, a text of exactly 3
        // lines is not truncated, while a fourth line sets the flag and is not counted.
        if (result.lines == m_maxLines) {
            result.truncated = true;
            break;
        }
        ++result.lines;
    }
    layout.endLayout();
    return result;
}

int DiffTextView::visibleLineCount() const
{
    return measure(width()).lines;
}

bool DiffTextView::isTruncated() const
{
    return measure(width()).truncated;
}

int DiffTextView::heightForWidth(int width) const
{
    const int lines = std::max(1, measure(width).lines);
    // Uses the same line spacing that paintEvent() steps by: 3 lines of 16.5 make 49.5, so 50.
    return int(std::ceil(lines * QFontMetricsF(font()).lineSpacing()));
}

QSize DiffTextView::sizeHint() const
{
    return QSize(200, heightForWidth(std::max(width(), 200)));
}

void DiffTextView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // sizeHint() depends on the current width, so after a resize the parent layout has to ask for
    // it again.
    updateGeometry();
}

void DiffTextView::paintEvent(QPaintEvent *)
{
    const bool dark = overlayIsDark();
    if (!m_painted.layout || m_painted.width != width() || m_painted.dark != dark) {
        m_painted.layout = std::make_unique<QTextLayout>();
        QTextLayout &layout = *m_painted.layout;
        layout.setFont(font());
        prepareLayout(layout, m_text, dark, true);
        const double lineSpacing = QFontMetricsF(font()).lineSpacing();
        layout.beginLayout();
        int lines = 0;
        double y = 0;
        while (lines < m_maxLines) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) {
                break;
            }
            line.setLineWidth(width());
            line.setPosition(QPointF(0, y));
            y += lineSpacing;
            ++lines;
        }
        // Lines past the limit are not laid out at all: the text is cut there.
        layout.endLayout();
        m_painted.width = width();
        m_painted.dark = dark;
        m_painted.height = y;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(overlayPrimaryText());
    // A card too short for every allowed line shows the lines that fit
    // whole, never half a line.
    const double lineSpacing = QFontMetricsF(font()).lineSpacing();
    // With a spacing of 16.5, a height of 40 shows 2 lines and clips at 33. The added 0.5 forgives
    // a height rounded down, so 49 still shows 3 lines. One line is kept even when the box is
    // shorter than that.
    const double fitting = std::max(1.0, std::floor((height() + 0.5) / lineSpacing)) * lineSpacing;
    painter.setClipRect(QRectF(0, 0, width(), std::min(m_painted.height, fitting)));
    // The marks are the layout's own formats (backgrounds included); passing
    // them again as selections would clip and redraw every line once per mark.
    m_painted.layout->draw(&painter, QPointF(0, 0));
}

} // namespace quillane::ui
