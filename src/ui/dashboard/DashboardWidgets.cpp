/*
 * Supplies the small parts that dashboard pages are put together from: labels, filled shapes,
 * buttons, a segmented control and application icons. The factory functions return widgets without
 * a parent, so the caller has to place them in a layout or own them. Colours reach labels and
 * shapes as a ColorSource, a function that can be asked again later, while the two button
 * factories write fixed colours into a style sheet and need the button built anew after a change
 * of scheme.
 */
#include "ui/dashboard/DashboardWidgets.h"

#include "ui/dashboard/DashboardPalette.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/QuillaneButtons.h"
#include "ui/kit/QuillaneFonts.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>

namespace quillane::ui::dashboard {

namespace {

// Asks for its colour at each paint, so a repaint is enough to follow a change of scheme. The
// radius is capped at half the shorter side: an 8 by 8 shape with radius 20 is drawn with 4 and
// becomes a circle.
class ShapeWidget : public QWidget {
public:
    ShapeWidget(QSize size, ColorSource color, qreal radius)
        : m_color(std::move(color))
        , m_radius(radius)
    {
        setFixedSize(size);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color());
        const qreal radius = std::min<qreal>(m_radius, std::min(width(), height()) / 2.0);
        painter.drawRoundedRect(rect(), radius, radius);
    }

private:
    ColorSource m_color;
    qreal m_radius;
};

// The label's own text may be a cut version, so the full text is kept apart and also serves as
// tooltip and accessible name.
class ElidedLabel : public ThemedLabel {
public:
    ElidedLabel(const QString &text, ColorSource color, const QFont &font, double minimumScale)
        : ThemedLabel(text, std::move(color), font)
        , m_fullText(text)
        , m_font(font)
        , m_minimumScale(minimumScale)
    {
        // Ignored makes the layout disregard the width hint, so a long text cannot push its
        // neighbours aside; the label takes the width it is given, 20 pixels at least.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setMinimumWidth(20);
        setToolTip(text);
        setAccessibleName(text);
    }

    // Measured from the full text in the original font, not from what is shown. The hint thus
    // stays the same when resizeEvent shrinks or cuts the text, and one resize does not lead to
    // another.
    QSize sizeHint() const override
    {
        return {QFontMetrics(m_font).horizontalAdvance(m_fullText) + 2, QFontMetrics(m_font).height()};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        ThemedLabel::resizeEvent(event);
        // Each resize starts again from the original font, so the text grows back when there is
        // room.
        QFont font = m_font;
        const int available = event->size().width();
        // Shrink first, as far as the minimum scale allows, then cut.
        for (qreal scale = 1.0; scale >= m_minimumScale - 0.001; scale -= 0.05) {
            // With a minimum of 0.8 a 20 pixel font is tried at 20, 19, 18, 17 and 16; a minimum
            // of 1.0 gives a single try. The 0.001 in the loop condition absorbs rounding from the
            // repeated subtraction, which could otherwise drop the last step. The font must be set
            // in pixels, because pixelSize returns -1 for one set in points.
            font.setPixelSize(std::max(1, int(std::round(m_font.pixelSize() * scale))));
            if (QFontMetrics(font).horizontalAdvance(m_fullText) <= available) {
                break;
            }
        }
        setFont(font);
        // Returns the text unchanged when it fits, so the ellipsis appears only if even the
        // smallest size tried was too wide.
        setText(QFontMetrics(font).elidedText(m_fullText, Qt::ElideRight, available));
    }

private:
    QString m_fullText;
    QFont m_font;
    double m_minimumScale;
};

} // namespace

// Captures the palette entry and not its colour, so the lookup is repeated at each call.
ColorSource paletteSource(PaletteColor color)
{
    return [color] { return dashboardColor(color); };
}

ThemedLabel *textLabel(const QString &text, ColorSource color, const QFont &font)
{
    auto *label = new ThemedLabel(text, std::move(color), font);
    // Without this Qt would guess the format, and a text that looks like markup would be rendered
    // instead of shown as typed.
    label->setTextFormat(Qt::PlainText);
    return label;
}

ThemedLabel *textLabel(const QString &text, PaletteColor color, const QFont &font)
{
    return textLabel(text, paletteSource(color), font);
}

QFont trackedFont(int size, QFont::Weight weight, bool monospaced)
{
    QFont font = monospaced ? QuillaneFonts::monospaced(size, weight) : QuillaneFonts::system(size, weight);
    // Adds one pixel after each letter whatever the font size, where percentage spacing would grow
    // with it.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return font;
}

ThemedLabel *sectionLabel(const QString &text, PaletteColor color)
{
    return textLabel(text, color, trackedFont(11, QFont::Bold, true));
}

QFont serifFont(int size)
{
    return QuillaneFonts::serif(size, QFont::Bold);
}

// A minimum scale of 1.0 rules out shrinking: the text is cut at full size.
ThemedLabel *elidedLabel(const QString &text, PaletteColor color, const QFont &font)
{
    return new ElidedLabel(text, paletteSource(color), font, 1.0);
}

ThemedLabel *shrinkingLabel(const QString &text, ColorSource color, const QFont &font, double minimumScale)
{
    return new ElidedLabel(text, std::move(color), font, minimumScale);
}

QWidget *shapeWidget(QSize size, ColorSource color, qreal radius)
{
    return new ShapeWidget(size, std::move(color), radius);
}

QPushButton *prominentButton(const QString &title, const QString &objectName, PaletteColor tint, bool large)
{
    auto *button = new QPushButton(title);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    const QColor color = dashboardColor(tint);
    // Each single arg call fills the lowest number left, so %1 to %3 are fill, radius and vertical
    // padding, and the last call fills %4 and %5 together, pressed fill and text colour. A large
    // button gets radius 8 and padding 7, a small one 6 and 4.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %5; border: none; border-radius: "
                                         "%2px; padding: %3px 14px; font-weight: 600; }"
                                         "QPushButton:pressed { background: %4; }")
                              .arg(cssColor(color))
                              .arg(large ? 8 : 6)
                              .arg(large ? 7 : 4)
                              .arg(cssColor(color.darker(115)), cssColor(inkOn(color))));
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // A style sheet without a border of its own draws no focus: ringed on
    // its fill.
    ringWhileFocused(button, large ? 8 : 6, [tint] { return dashboardColor(tint); });
    return button;
}

QPushButton *borderlessButton(const QString &title, const QString &objectName, const QColor &tint)
{
    // The tint is first adjusted to be readable in the current scheme; the disabled colour is that
    // result at 40 percent opacity.
    const QColor color = readableText(tint, isDarkScheme() ? ColorScheme::dark : ColorScheme::light);
    auto *button = new QPushButton(title);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; padding: "
                                         "2px 0; text-align: left; }"
                                         "QPushButton:disabled { color: %2; }")
                              .arg(cssColor(color))
                              .arg(cssColor(withOpacity(color, 0.4))));
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    ringWhileFocused(button, 4);
    return button;
}

// The button group's ids are the positions in labels, so chosen and selectedIndex both speak in
// indexes. A selected value outside the list leaves no segment checked.
DashboardSegmentedControl::DashboardSegmentedControl(const QString &objectName, const QStringList &labels, int selected,
                                                     std::function<void(int)> chosen, QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    setObjectName(objectName);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_group->setExclusive(true);
    for (int index = 0; index < labels.size(); ++index) {
        auto *segment = new QuillaneSegmentButton(labels[index]);
        segment->setAccessibleName(labels[index]);
        segment->setObjectName(objectName + QLatin1Char('_') + labels[index]);
        // Set before the toggle signal is connected below, so the initial choice is not reported
        // as one made by the user.
        segment->setChecked(index == selected);
        m_group->addButton(segment, index);
        row->addWidget(segment);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clicking the chosen segment again keeps it chosen and reports nothing.
    connect(m_group, &QButtonGroup::idToggled, this, [chosen = std::move(chosen)](int id, bool checked) {
        // Moving from segment 0 to 2 toggles both, 0 off and 2 on; the test lets just the second
        // through, so chosen runs once, with 2.
        if (checked && chosen) {
            chosen(id);
        }
    });
}

// Gives -1 while no segment is checked.
int DashboardSegmentedControl::selectedIndex() const
{
    return m_group->checkedId();
}

void DashboardSegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkScheme();
    const QColor text = dashboardColor(PaletteColor::primaryText);
    // Half a pixel in from each side puts the one pixel outline on whole pixels and keeps it
    // inside the widget.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withOpacity(text, dark ? 0.22 : 0.18), 1));
    painter.setBrush(withOpacity(text, dark ? 0.06 : 0.04));
    painter.drawRoundedRect(track, 10, 10);
}

// Tries an absolute path, then the icon theme, then the shared pixmaps folder, and returns a null
// icon when none of them has it.
QIcon installedApplicationIcon(const QString &iconName)
{
    if (iconName.isEmpty()) {
        return {};
    }
    // An absolute path is final: if the file is missing, neither the theme nor the pixmaps folder
    // is searched.
    if (QFileInfo(iconName).isAbsolute()) {
        return QFileInfo::exists(iconName) ? QIcon(iconName) : QIcon();
    }
    if (QIcon themed = QIcon::fromTheme(iconName); !themed.isNull()) {
        return themed;
    }
    // The order decides when several files exist: a PNG is taken before an SVG, and an XPM last.
    for (const char *suffix : {".png", ".svg", ".xpm"}) {
        const QString path = QStringLiteral("/usr/share/pixmaps/") + iconName + QLatin1String(suffix);
        if (QFileInfo::exists(path)) {
            return QIcon(path);
        }
    }
    return {};
}

} // namespace quillane::ui::dashboard
