/*
 * Draws daily word counts as a calendar of small squares and lets the user scroll through it. The
 * constructor turns the buckets into week columns once. Painting, hit testing and tool tips then
 * all use the same cell geometry, so a square is drawn where the pointer finds it. The scroll area
 * moves the grid sideways beneath its viewport, and the grid reads its own position back to keep
 * the weekday names in view. `usageHeatmap` joins grid, scroll area and legend, and carries the
 * scroll offset in and out through a callback.
 */
#include "ui/dashboard/UsageHeatmap.h"

#include "ui/dashboard/DashboardPalette.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneScrollBars.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/ThemedLabel.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace quillane::ui::dashboard {

// Works the colours out on each call, so a change of scheme shows at the next paint. The dark
// scheme steps through separate palette colours, while the light one raises the opacity of a
// single accent until it is solid at level 4.
std::array<QColor, 5> heatmapPalette()
{
    if (isDarkScheme()) {
        return {withOpacity(dashboardColor(PaletteColor::border), 0.7), dashboardColor(PaletteColor::surfaceMuted),
                dashboardColor(PaletteColor::tertiarySoft), dashboardColor(PaletteColor::secondarySoft),
                dashboardColor(PaletteColor::secondary)};
    }
    const QColor accent = dashboardColor(PaletteColor::accent);
    return {withOpacity(dashboardColor(PaletteColor::neutral), 0.3), withOpacity(accent, 0.24),
            withOpacity(accent, 0.42), withOpacity(accent, 0.64), accent};
}

// Levels outside 0 to 4 are clamped, so -1 gives the colour of level 0 and 7 that of level 4.
QColor heatmapColor(int level)
{
    return heatmapPalette()[size_t(std::clamp(level, 0, 4))];
}

// The month labels are built from `m_weeks`, so that member must stay declared before
// `m_monthLabels`: members are initialised in the order of their declaration.
UsageHeatmapGrid::UsageHeatmapGrid(const std::vector<UsageBucket> &buckets, const QTimeZone &zone,
                                   Qt::DayOfWeek firstWeekday, const QLocale &locale, QWidget *parent)
    : QWidget(parent)
    , m_weeks(heatmapWeeks(buckets, zone, firstWeekday))
    , m_monthLabels(heatmapMonthLabels(m_weeks, locale))
    , m_maxWords(heatmapMaxWords(buckets))
    , m_locale(locale)
{
    setObjectName(QStringLiteral("usageHeatmapGrid"));
    setMouseTracking(true);
    // The size depends on the number of weeks, so it is fixed only after `m_weeks` is filled.
    setFixedSize(sizeHint());
}

// The height is always 18 + 12 + 7 * 12 + 6 * 4 = 138 pixels; only the width varies with the
// weeks.
QSize UsageHeatmapGrid::sizeHint() const
{
    const int width = labelColumnWidth + gap + heatmapGridWidth(int(m_weeks.size()));
    const int height = monthRowHeight + monthRowSpacing + 7 * cellSide + 6 * gap;
    return {width, height};
}

// Cells repeat every 16 pixels, 12 of square and 4 of gap, from the origin (42, 30). Week 2, row 1
// thus starts at (74, 46). `cellPositionAt` inverts this sum, so the two must change together.
QRect UsageHeatmapGrid::cellRect(int week, int row) const
{
    const int x = labelColumnWidth + gap + week * (cellSide + gap);
    const int y = monthRowHeight + monthRowSpacing + row * (cellSide + gap);
    return {x, y, cellSide, cellSide};
}

// For the point (75, 47) the offsets are 33 and 17, which give week 2 and row 1 with remainders of
// 1, inside the square.
std::optional<std::pair<int, int>> UsageHeatmapGrid::cellPositionAt(const QPoint &point) const
{
    // Negative offsets must be turned away before the division below: integer division rounds
    // towards zero, so -5 / 16 would count as column 0.
    const int x = point.x() - (labelColumnWidth + gap);
    const int y = point.y() - (monthRowHeight + monthRowSpacing);
    // Under the weekday names, which stay at the view's left edge, no cell shows.
    if (x < 0 || y < 0 || point.x() < shownLeft() + labelColumnWidth + gap) {
        return std::nullopt;
    }
    const int week = x / (cellSide + gap);
    const int row = y / (cellSide + gap);
    // A remainder of 12 to 15 lies in the gap after a square and belongs to no cell.
    if (week >= int(m_weeks.size()) || row >= 7 || x % (cellSide + gap) >= cellSide
        || y % (cellSide + gap) >= cellSide) {
        return std::nullopt;
    }
    return std::make_pair(week, row);
}

// Scrolled by 160 pixels, the grid stands at x = -160 and this returns 160. Without a parent the
// position is the window's place on the screen, so it is not used.
int UsageHeatmapGrid::shownLeft() const
{
    // A grid inside a scroll area's viewport moves left of it as it scrolls.
    return parentWidget() ? std::max(0, -pos().x()) : 0;
}

// The pointer leads into `m_weeks`, so it is valid only as long as the grid lives; it is null in
// gaps, margins and under the weekday names.
const HeatmapCell *UsageHeatmapGrid::cellAt(const QPoint &point) const
{
    const auto position = cellPositionAt(point);
    return position ? &m_weeks[size_t(position->first)][size_t(position->second)] : nullptr;
}

bool UsageHeatmapGrid::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const auto position = cellPositionAt(help->pos());
        const QString text =
            position ? heatmapTooltip(m_weeks[size_t(position->first)][size_t(position->second)], m_locale) : QString();
        // A text that is not empty implies that `position` holds a cell, which is why the other
        // branch may read it unchecked.
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // The tip stays while the pointer moves within this cell.
            QToolTip::showText(help->globalPos(), text, this, cellRect(position->first, position->second));
        }
        return true;
    }
    return QWidget::event(event);
}

void UsageHeatmapGrid::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const std::array<QColor, 5> palette = heatmapPalette();

    // The weekday names stay at the left edge of the view while the weeks
    // scroll: the weeks and their months are drawn only right of them.
    const int left = shownLeft();
    painter.setPen(dashboardColor(PaletteColor::mutedText));
    painter.setFont(QuillaneFonts::system(11, QFont::Medium));
    for (int row = 0; row < 7; ++row) {
        const QString text = heatmapWeekdayLabel(row);
        if (!text.isEmpty()) {
            // Only the vertical place of this cell is used; the horizontal one comes from `left`.
            const QRect cell = cellRect(0, row);
            // The box reaches 2 pixels above and below the 12-pixel square, giving the text 16
            // pixels of height while keeping it centred on the row.
            painter.drawText(QRect(left, cell.y() - 2, labelColumnWidth, cellSide + 4),
                             Qt::AlignLeft | Qt::AlignVCenter, text);
        }
    }
    // Set after the weekday names are drawn, as it would cut them off too. From here on, weeks
    // scrolled to the left cannot paint over them.
    painter.setClipRect(QRect(left + labelColumnWidth + gap, 0, width(), height()));
    painter.setFont(QuillaneFonts::system(11, QFont::DemiBold));
    for (const HeatmapMonthLabel &label : m_monthLabels) {
        // Matches the x of `cellRect`: week index 4 gives 42 + 16 * 4 = 106. The text box is 60
        // pixels wide, so a name may run on over the following columns.
        const int x = labelColumnWidth + gap + (gap + cellSide) * int(label.weekIndex);
        painter.drawText(QRect(x, 0, 60, monthRowHeight), Qt::AlignLeft | Qt::AlignVCenter, label.text);
    }
    // The texts above needed the pen; the squares are filled without an outline.
    painter.setPen(Qt::NoPen);
    for (size_t week = 0; week < m_weeks.size(); ++week) {
        for (size_t row = 0; row < 7; ++row) {
            const int level = heatmapLevel(m_weeks[week][row], m_maxWords);
            // Level -1 would be an index out of bounds, so it is raised to 0.
            painter.setBrush(palette[size_t(std::max(level, 0))]);
            painter.drawRoundedRect(cellRect(int(week), int(row)), 3, 3);
        }
    }
}

namespace {

// Takes its squares from the same palette as the grid, so the legend follows any change of the
// level colours.
class HeatmapLegendScale : public QWidget {
public:
    QSize sizeHint() const override { return {5 * 10 + 4 * 6, 10}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const auto palette = heatmapPalette();
        // Centres the squares when the layout makes the widget taller: at a height of 16 they
        // start at 3.
        const int top = (height() - 10) / 2;
        for (int level = 0; level < 5; ++level) {
            painter.setBrush(palette[size_t(level)]);
            // The step of 16 is a 10-pixel square and a 6-pixel gap, so the last square ends at
            // 74, the width in `sizeHint`.
            painter.drawRoundedRect(QRect(level * 16, top, 10, 10), 2, 2);
        }
    }
};

// The grid is wider than the card: a vertical wheel turns it sideways, and a
// thin bar in the window's colours shows where it is.
class HeatmapScrollArea : public QScrollArea {
public:
    HeatmapScrollArea()
    {
        setObjectName(QStringLiteral("heatmapScroll"));
        setAccessibleName(QStringLiteral("Usage heatmap"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The grid keeps its fixed size instead of being fitted to the view, and the part that
        // doesn't fit becomes the bar's range.
        setWidgetResizable(false);
        styleScrollBar(horizontalScrollBar());
        // A stop of Tab of its own (its keys scroll the year), ringed.
        ringWhileFocused(this, 8);
    }

    // Goes back to `offset` once the grid is laid out, and reports where the
    // user scrolls to, so a redraw of the tab keeps the place.
    void keepOffset(int offset, std::function<void(int)> changed)
    {
        // An offset of 0 or less needs no restoring, as the bar starts at 0.
        m_pending = offset > 0 ? std::optional<int>(offset) : std::nullopt;
        QScrollBar *bar = horizontalScrollBar();
        // The range can grow in several steps. With an offset of 300 and a maximum of 120 the bar
        // goes to 120 and the offset stays pending; once the maximum is 500 it goes to 300 and the
        // wait ends.
        connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
            if (m_pending) {
                m_applying = true;
                bar->setValue(std::min(*m_pending, maximum));
                m_applying = false;
                if (maximum >= *m_pending) {
                    m_pending.reset();
                }
            }
        });
        connect(bar, &QScrollBar::valueChanged, this, [this, changed = std::move(changed)](int value) {
            // Moves made by the restoring above are not reported. A reported move drops the
            // pending offset, so a later change of range doesn't pull the view back.
            if (!m_applying && changed) {
                m_pending.reset();
                changed(value);
            }
        });
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Home and End go to the oldest and the newest weeks.
        QScrollBar *bar = horizontalScrollBar();
        if (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier) {
            bar->setValue(bar->minimum());
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_End && event->modifiers() == Qt::NoModifier) {
            bar->setValue(bar->maximum());
            event->accept();
            return;
        }
        QScrollArea::keyPressEvent(event);
    }

    void wheelEvent(QWheelEvent *event) override
    {
        const QPoint angle = event->angleDelta();
        // Only a purely vertical turn is redirected; one with a horizontal part goes to Qt's own
        // handling below.
        if (angle.x() == 0 && angle.y() != 0) {
            QScrollBar *bar = horizontalScrollBar();
            if (bar->maximum() > 0) {
                // One notch moves three week columns, as a list moves three lines.
                const int step = 3 * (UsageHeatmapGrid::cellSide + UsageHeatmapGrid::gap);
                // The step is 3 * 16 = 48 pixels and a usual notch is 120, so a notch moves 48
                // pixels and a turn of 60 moves 24. A positive angle leads towards the older
                // weeks.
                const int moved = angle.y() * step / 120;
                const int before = bar->value();
                bar->setValue(before - moved);
                // At an end the wheel goes on to scroll the page.
                if (bar->value() != before) {
                    event->accept();
                    return;
                }
            }
            // An ignored wheel event is passed on to the parent widget.
            event->ignore();
            return;
        }
        QScrollArea::wheelEvent(event);
    }

private:
    // The offset still to be reached, empty when there is nothing left to restore.
    std::optional<int> m_pending;
    // True only during the `setValue` call that restores the offset; `valueChanged` is emitted
    // within that call, so its handler sees the flag.
    bool m_applying = false;
};

ThemedLabel *neutralCaption(const QString &text)
{
    return new ThemedLabel(
        text, [] { return dashboardColor(PaletteColor::neutral); }, QuillaneFonts::system(11, QFont::Medium));
}

} // namespace

// The returned widget has no parent, so the caller must put it into a layout or otherwise own it.
QWidget *usageHeatmap(const std::vector<UsageBucket> &buckets, const QTimeZone &zone, Qt::DayOfWeek firstWeekday,
                      const QLocale &locale, int offset, std::function<void(int)> offsetChanged)
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("usageHeatmap"));
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Without buckets there is nothing to scroll, so `offset` is unused and `offsetChanged` is
    // never called.
    if (buckets.empty()) {
        auto *empty = new ThemedLabel(
            QStringLiteral("No daily usage yet."), [] { return dashboardColor(PaletteColor::mutedText); },
            QuillaneFonts::callout());
        empty->setObjectName(QStringLiteral("heatmapEmpty"));
        layout->addWidget(empty);
        layout->addStretch();
        return root;
    }
    auto *grid = new UsageHeatmapGrid(buckets, zone, firstWeekday, locale);
    auto *scroll = new HeatmapScrollArea;
    // The scroll area takes ownership of the grid and places it in its viewport, whose scrolling
    // `shownLeft` relies on.
    scroll->setWidget(grid);
    // A scroll moves the pixels already drawn; the weekday names must be drawn again where they stay.
    QObject::connect(scroll->horizontalScrollBar(), &QScrollBar::valueChanged, grid, [grid] { grid->update(); });
    scroll->keepOffset(offset, std::move(offsetChanged));
    // Room for the bar whenever it shows, so the grid never moves under it.
    scroll->setFixedHeight(grid->height() + 8);
    // The second selector reaches the grid inside the viewport, so what lies behind the heatmap
    // shows between the squares.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    layout->addWidget(scroll);

    auto *legend = new QHBoxLayout;
    legend->setContentsMargins(0, 4, 0, 0);
    legend->addWidget(neutralCaption(QStringLiteral("Learn how we count contributions")));
    // The stretch holds the first caption at the left and pushes the scale with its two words to
    // the right.
    legend->addStretch();
    legend->setSpacing(6);
    legend->addWidget(neutralCaption(QStringLiteral("Less")));
    legend->addWidget(new HeatmapLegendScale);
    legend->addWidget(neutralCaption(QStringLiteral("More")));
    layout->addLayout(legend);
    layout->addStretch();
    return root;
}

} // namespace quillane::ui::dashboard
