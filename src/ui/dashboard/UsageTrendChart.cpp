#include "ui/dashboard/UsageTrendChart.h"

#include "ui/dashboard/DashboardPalette.h"
#include "ui/kit/AccessibleButtons.h"
#include "ui/kit/QuillaneFonts.h"

#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

#include <cmath>

namespace quillane::ui::dashboard {

namespace {

// Labels on the buckets nearest each calendar mark of the period.
QCategoryAxis *xAxis(UsageTrendPeriod period, const std::vector<Date> &starts, const QTimeZone &zone,
                     const QLocale &locale)
{
    auto *axis = new QCategoryAxis;
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axis->setRange(-0.5, double(starts.size()) - 0.5);
    axis->setGridLineVisible(false);
    axis->setLabelsColor(dashboardColor(PaletteColor::mutedText));
    axis->setLabelsFont(QuillaneFonts::system(10));
    axis->setLinePen(QPen(dashboardColor(PaletteColor::border)));
    if (starts.empty()) {
        return axis;
    }
    int lastIndex = -1;
    for (const QDateTime &mark : axisMarks(period, starts.front(), starts.back(), zone)) {
        const Date markDate = dateFromDateTime(mark);
        const auto nearest = std::min_element(starts.begin(), starts.end(), [&](Date a, Date b) {
            return std::abs(a - markDate) < std::abs(b - markDate);
        });
        const int index = int(nearest - starts.begin());
        if (index == lastIndex) {
            continue;
        }
        lastIndex = index;
        // Category labels must be unique; a mark's label repeats only when
        // the stride does (never within one trend).
        QString text = axisLabel(period, mark, locale);
        while (axis->categoriesLabels().contains(text)) {
            text += QChar(0x200B);
        }
        axis->append(text, index);
    }
    return axis;
}

QValueAxis *yAxis(double highest)
{
    auto *axis = new QValueAxis;
    axis->setRange(0, std::max(1.0, highest * 1.1));
    axis->setLabelFormat(QStringLiteral("%d"));
    axis->setTickCount(5);
    axis->setLabelsColor(dashboardColor(PaletteColor::mutedText));
    axis->setLabelsFont(QuillaneFonts::system(10));
    axis->setGridLineColor(withOpacity(dashboardColor(PaletteColor::border), 0.8));
    // Hidden rather than drawn in a transparent pen: Qt rasterises (and
    // hands to its thread pool) an invisible line all the same.
    axis->setLineVisible(false);
    axis->applyNiceNumbers();
    return axis;
}

QChartView *chartView(QChart *chart, bool antialiased = true)
{
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->setBackgroundRoundness(0);
    chart->setAnimationOptions(QChart::NoAnimation);
    auto *view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing, antialiased);
    view->setStyleSheet(QStringLiteral("background: transparent;"));
    view->setFrameShape(QFrame::NoFrame);
    // Read by pointing (its tool tips); as a stop of Tab it showed nothing.
    view->setFocusPolicy(Qt::NoFocus);
    setAccessibleChart(view);
    return view;
}

// A screen reader hears the chart by its name and its figures.
QChartView *described(QChartView *view, const QString &name, const QString &figures)
{
    view->setAccessibleName(name);
    view->setAccessibleDescription(figures);
    return view;
}

QPen roundPen(const QColor &color)
{
    QPen pen(color, 3);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setMiterLimit(10);
    return pen;
}

void attach(QChart *chart, QAbstractSeries *series, QAbstractAxis *x, QAbstractAxis *y)
{
    chart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
}

QScatterSeries *points(const std::vector<double> &values, const QColor &color, double size)
{
    auto *series = new QScatterSeries;
    series->setName(QStringLiteral("points"));
    series->setMarkerSize(size);
    series->setColor(color);
    series->setBorderColor(color);
    for (size_t index = 0; index < values.size(); ++index) {
        series->append(double(index), values[index]);
    }
    return series;
}

} // namespace

QChartView *usageTrendChart(UsageChartStyle style, UsageTrendPeriod period, const std::vector<UsageBucket> &buckets,
                            const QTimeZone &zone, const QLocale &locale)
{
    auto *chart = new QChart;
    std::vector<Date> starts;
    std::vector<double> words;
    for (const UsageBucket &bucket : buckets) {
        starts.push_back(bucket.startDate);
        words.push_back(double(bucket.words));
    }
    const double highest = words.empty() ? 0 : *std::max_element(words.begin(), words.end());
    QCategoryAxis *x = xAxis(period, starts, zone, locale);
    QValueAxis *y = yAxis(highest);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // The bars and the line are the figures: in the accent that reads at
    // 3 : 1 on the card, whole (a translucent bar reads as the card's tint).
    const QColor accent = QuillaneUI::accentMark();
    if (style == UsageChartStyle::bar) {
        auto *set = new QBarSet(QStringLiteral("Words"));
        for (double value : words) {
            *set << value;
        }
        set->setColor(accent);
        set->setPen(Qt::NoPen);
        auto *series = new QBarSeries;
        series->setBarWidth(0.7);
        series->append(set);
        attach(chart, series, x, y);
    } else {
        // Qt's own spline series is a natural cubic spline: it overshoots
        // next to a day without words and dips below zero. The curve is drawn
        // from its own points instead, kept within the data.
        auto *line = new QLineSeries;
        line->setName(QStringLiteral("Words"));
        for (const QPointF &point : smoothedLinePoints(words)) {
            line->append(point);
        }
        line->setPen(roundPen(accent));
        attach(chart, line, x, y);
        attach(chart, points(words, accent, 8), x, y);
    }
    // Bars are upright rectangles: smoothing their edges buys nothing, and
    // each smoothed bar goes through Qt's threaded span filler.
    return described(chartView(chart, style != UsageChartStyle::bar), usageTrendChartName(style),
                     usageTrendFigures(buckets));
}

QChartView *grammarTrendChart(UsageTrendPeriod period, const std::vector<GrammarUsageBucket> &buckets,
                              const QTimeZone &zone, const QLocale &locale)
{
    auto *chart = new QChart;
    std::vector<Date> starts;
    std::vector<double> applied;
    auto *shown = new QBarSet(QStringLiteral("Shown"));
    double highest = 0;
    for (const GrammarUsageBucket &bucket : buckets) {
        starts.push_back(bucket.startDate);
        applied.push_back(double(bucket.applied));
        *shown << double(bucket.shown);
        highest = std::max({highest, double(bucket.shown), double(bucket.applied)});
    }
    QCategoryAxis *x = xAxis(period, starts, zone, locale);
    QValueAxis *y = yAxis(highest);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    shown->setColor(dashboardColor(PaletteColor::secondary));
    shown->setPen(Qt::NoPen);
    auto *bars = new QBarSeries;
    bars->setBarWidth(0.7);
    bars->append(shown);
    attach(chart, bars, x, y);
    auto *line = new QLineSeries;
    line->setName(QStringLiteral("Applied"));
    for (size_t index = 0; index < applied.size(); ++index) {
        line->append(double(index), applied[index]);
    }
    const QColor accent = QuillaneUI::accentMark();
    line->setPen(roundPen(accent));
    attach(chart, line, x, y);
    attach(chart, points(applied, accent, 6), x, y);
    return described(chartView(chart), QStringLiteral("Grammar suggestions chart"), grammarTrendFigures(buckets));
}

} // namespace quillane::ui::dashboard
