#pragma once

// The year-long calendar heatmap, painted by hand: Qt Charts has no calendar
// grid. One column per week from the calendar's first weekday, one 12 × 12
// square per day shaded by its words, month names over the columns, "Mon",
// "Wed", "Fri" at the left edge of the view (they stay as the weeks scroll),
// a tool tip per tracked day, and (in `usageHeatmap`) the legend below.
// Reads the palette when it paints.

#include "ui/dashboard/DashboardModel.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

namespace quillane::ui::dashboard {

// The five level colours (0 to 4) for the scheme in force.
std::array<QColor, 5> heatmapPalette();
// An untracked cell (level -1) has the level-0 colour.
QColor heatmapColor(int level);

class UsageHeatmapGrid : public QWidget {
    Q_OBJECT

public:
    UsageHeatmapGrid(const std::vector<UsageBucket> &buckets, const QTimeZone &zone, Qt::DayOfWeek firstWeekday,
                     const QLocale &locale, QWidget *parent = nullptr);

    const std::vector<HeatmapWeek> &weeks() const { return m_weeks; }
    const std::vector<HeatmapMonthLabel> &monthLabels() const { return m_monthLabels; }
    // The cell under a point of the widget, if any.
    const HeatmapCell *cellAt(const QPoint &point) const;
    // The week column and row of the cell under a point, if any.
    std::optional<std::pair<int, int>> cellPositionAt(const QPoint &point) const;
    QRect cellRect(int week, int row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int labelColumnWidth = 38;
    static constexpr int gap = 4;
    static constexpr int cellSide = 12;
    static constexpr int monthRowHeight = 18;
    static constexpr int monthRowSpacing = 12;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Where the view that shows the grid begins, in the grid's own pixels.
    int shownLeft() const;

    std::vector<HeatmapWeek> m_weeks;
    std::vector<HeatmapMonthLabel> m_monthLabels;
    qint64 m_maxWords = 1;
    QLocale m_locale;
};

// The whole heatmap: "No daily usage yet." without buckets, else the grid in
// a horizontal scroll area above the legend. The area starts `offset` pixels
// from its oldest week and reports each place the user scrolls it to.
QWidget *usageHeatmap(const std::vector<UsageBucket> &buckets, const QTimeZone &zone, Qt::DayOfWeek firstWeekday,
                      const QLocale &locale, int offset = 0, std::function<void(int)> offsetChanged = {});

} // namespace quillane::ui::dashboard
