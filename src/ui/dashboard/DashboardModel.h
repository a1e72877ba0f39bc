#pragma once

// What the dashboard shows, apart from how it draws it: tabs and chart styles,
// the coupling of chart style and period, the charted buckets, the heatmap
// grid with its month labels, tool tips and levels, the next-best-action
// texts, the panel rows and the grammar figures. Pure functions of the state,
// the locale and the calendar (time zone and first weekday), so each can be
// checked without a window.

#include "app/AppState.h"
#include "models/AnalyticsModels.h"
#include "models/AppSettings.h"
#include "ui/kit/SpeechReadiness.h"

#include <QDate>
#include <QLocale>
#include <QPointF>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace quillane::ui::dashboard {

enum class DashboardTab { overview, hotbarApps, usageStats };
QString toRaw(DashboardTab tab);
std::optional<DashboardTab> dashboardTabFromRaw(const QString &raw);
QString title(DashboardTab tab);
QString iconName(DashboardTab tab);
const std::vector<DashboardTab> &dashboardTabAllCases();

enum class UsageChartStyle { heatmap, bar, line };
QString toRaw(UsageChartStyle style);
std::optional<UsageChartStyle> usageChartStyleFromRaw(const QString &raw);
QString label(UsageChartStyle style);
const std::vector<UsageChartStyle> &usageChartStyleAllCases();

// The palette entries the dashboard names; the view resolves them for the
// colour scheme in force.
enum class PaletteColor {
    accent,
    accentSoft,
    secondary,
    secondarySoft,
    tertiary,
    tertiarySoft,
    canvas,
    surface,
    surfaceSoft,
    surfaceMuted,
    elevatedSurface,
    primaryText,
    mutedText,
    neutral,
    neutralSoft,
    border,
};

// --- Style and period ---------------------------------------------------------

// The period the controller must switch to after the chart style changed to
// `style`, none when nothing needs to change.
std::optional<UsageTrendPeriod> periodAfterStyleChange(UsageChartStyle style, UsageTrendPeriod period);
// The chart style after the period changed to `period`.
UsageChartStyle styleAfterPeriodChange(UsageTrendPeriod period, UsageChartStyle style);

// The daily trend charts its last 30 days; every other period all its buckets.
template <typename Bucket>
std::vector<Bucket> chartedBuckets(UsageTrendPeriod period, const std::vector<Bucket> &buckets)
{
    if (period != UsageTrendPeriod::daily || buckets.size() < 31) {
        return buckets;
    }
    return std::vector<Bucket>(buckets.end() - 30, buckets.end());
}
bool usageTrendHasData(const std::vector<UsageBucket> &buckets);
bool grammarTrendHasData(const std::vector<GrammarUsageBucket> &buckets);
UsageSummary summaryForBuckets(const std::vector<UsageBucket> &buckets);

// X-axis marks: the period's stride and the label of one mark.
struct AxisStride {
    enum class Unit { hour, day, week, month } unit;
    int count;
};
AxisStride axisStride(UsageTrendPeriod period);
// The mark dates from the first to the last bucket start, at the period's
// stride, in the calendar of `zone`.
std::vector<QDateTime> axisMarks(UsageTrendPeriod period, Date first, Date last, const QTimeZone &zone);
QString axisLabel(UsageTrendPeriod period, const QDateTime &mark, const QLocale &locale);

// The line chart's curve through (index, value) points: a cardinal spline of
// tension 0.5, `samplesPerSegment` points between neighbours, each point
// kept within the lowest and highest value, so a day without words never
// dips below zero and no day seems higher than the highest.
std::vector<QPointF> smoothedLinePoints(const std::vector<double> &values, int samplesPerSegment = 12);

// What a screen reader hears of a trend chart: its name, and its figures
// (the heatmap's cells say theirs one by one, a chart's bars and points do
// not), one bucket after another as its label and count.
QString usageTrendChartName(UsageChartStyle style);
QString usageTrendFigures(const std::vector<UsageBucket> &buckets);
QString grammarTrendFigures(const std::vector<GrammarUsageBucket> &buckets);

// --- Heatmap --------------------------------------------------------------------

struct HeatmapCell {
    QDate day;
    qint64 words = 0;
    bool isTracked = false;

    bool operator==(const HeatmapCell &other) const = default;
};
using HeatmapWeek = std::vector<HeatmapCell>; // always 7, from the first weekday

struct HeatmapMonthLabel {
    QString text;
    qint64 weekIndex = 0;

    QString id() const { return text + QLatin1Char('-') + QString::number(weekIndex); }
    bool operator==(const HeatmapMonthLabel &other) const = default;
};

// Days are calendar days of `zone`; words of several buckets on one day add up.
std::vector<HeatmapWeek> heatmapWeeks(const std::vector<UsageBucket> &buckets, const QTimeZone &zone,
                                      Qt::DayOfWeek firstWeekday);
std::vector<HeatmapMonthLabel> heatmapMonthLabels(const std::vector<HeatmapWeek> &weeks, const QLocale &locale);
qint64 heatmapMaxWords(const std::vector<UsageBucket> &buckets);
// -1 for an untracked cell (drawn in the level-0 colour), else 0…4.
int heatmapLevel(const HeatmapCell &cell, qint64 maxWords);
// The locale's medium date style (Mar 9, 2025 in English, 09.03.2025 in German).
QString mediumDateText(const QDate &day, const QLocale &locale);
QString heatmapTooltip(const HeatmapCell &cell, const QLocale &locale);
// 12 per column and 4 between columns.
int heatmapGridWidth(int weekCount);
// "Mon", "Wed", "Fri" on rows 1, 3 and 5 whatever the first weekday.
QString heatmapWeekdayLabel(int row);

// --- Overview -------------------------------------------------------------------

struct NextActionContent {
    QString title;
    QString detail;
    QString button;
};
// `gap` words the action of a used profile whose engine or model went missing.
NextActionContent nextActionContent(DashboardNextAction action, const SpeechSetupGap &gap = {});
QString homeSubtitle(bool onboardingComplete);
QString efficiencyText(double averageWordsPerRecording);
QString minutesText(double minutes);
PaletteColor usageCardAccent(const QString &title);
PaletteColor compactMetricAccent(const QString &title);

// --- Panels ----------------------------------------------------------------------

struct OverviewSlotUsageRow {
    qint64 slotIndex = 0;
    QString label;
    qint64 recordings = 0;

    bool operator==(const OverviewSlotUsageRow &other) const = default;
};
std::vector<OverviewSlotUsageRow> overviewSlotUsageRows(const std::vector<SlotUsageStat> &slotUsage,
                                                        const AppSettings &settings);
PaletteColor topApplicationMarker(int position);
PaletteColor slotColor(qint64 slotIndex);

// --- Hotbar -------------------------------------------------------------------------

// Names the user's own main shortcut: the one that routes to the default target.
QString hotbarExplanation(const HotkeyShortcut &mainShortcut);

// --- Grammar ---------------------------------------------------------------------------

struct GrammarModelStatus {
    QString label;
    std::optional<PaletteColor> color; // none: the fixed red of a missing model
};
// `engineMissingReason`: why the program that runs the model was not found,
// empty when it was; a model without it suggests nothing.
GrammarModelStatus grammarModelStatus(bool isPreparing, bool isReady, const QString &engineMissingReason = {});
QString grammarEmptyHint(bool isModelReady, const QString &engineMissingReason = {});
// applied ÷ shown × 100, halves away from zero, then "%".
QString applyRateText(const GrammarUsageSummary &summary);
// The language's name in the user's language, else the code in upper case.
QString languageName(const QString &code, const QLocale &locale);

} // namespace quillane::ui::dashboard
