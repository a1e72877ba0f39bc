#pragma once

// The bar and line charts of the usage trend and the grammar chart, drawn
// with Qt Charts. The x axis is a category axis over the bucket positions
// whose labels sit on the buckets nearest the period's calendar marks.

#include "ui/dashboard/DashboardModel.h"

#include <QWidget>

class QChartView;

namespace quillane::ui::dashboard {

QChartView *usageTrendChart(UsageChartStyle style, UsageTrendPeriod period, const std::vector<UsageBucket> &buckets,
                            const QTimeZone &zone, const QLocale &locale);
// Bars of suggestions shown, a line with points of suggestions applied.
QChartView *grammarTrendChart(UsageTrendPeriod period, const std::vector<GrammarUsageBucket> &buckets,
                              const QTimeZone &zone, const QLocale &locale);

} // namespace quillane::ui::dashboard
