/*
 * Turns usage figures and settings into the texts, colours, axis marks, curve points and heatmap
 * cells that a view can show, without touching a widget. These are free functions that keep
 * nothing between calls except the constant case lists. For the heatmap, heatmapWeeks builds the
 * grid, and the month label, level and tooltip functions read its cells. Dates that go through ICU
 * are first restated as GMT and then formatted in GMT, so that no time zone can move them to
 * another day.
 */
#include "ui/dashboard/DashboardModel.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace quillane::ui::dashboard {

namespace {

// Falls back to ICU's root locale when it cannot parse the language tag, so callers still get
// neutral formatting instead of an error to handle.
icu::Locale icuLocale(const QLocale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    return U_FAILURE(status) ? icu::Locale::getRoot() : where;
}

// Both classes store UTF-16 code units, which is what makes the cast work. The length is passed
// because the buffer need not end in a null, and QString copies the units, so the result does not
// depend on the ICU string's lifetime.
QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// A calendar day as ICU formats it: noon of that day in GMT, formatted in GMT.
UDate icuDay(const QDate &day)
{
    return UDate(QDateTime(day, QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch());
}

// The wall-clock date and time of `moment` as ICU formats it (in GMT).
UDate icuWallClock(const QDateTime &moment)
{
    // Relabels the clock reading instead of converting it: 14:00 in Berlin becomes 14:00 GMT,
    // which a GMT formatter prints as 14:00 again. A conversion would shift the hour and, near
    // midnight, the day.
    return UDate(QDateTime(moment.date(), moment.time(), QTimeZone::utc()).toMSecsSinceEpoch());
}

// Formats with the locale's own pattern for a skeleton ("MMMd": abbreviated
// month and day, in the locale's order); empty when ICU cannot.
QString formatSkeleton(UDate date, const QLocale &locale, const char *skeleton)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = icuLocale(locale);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_FAILURE(status) || !generator) {
        return {};
    }
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    icu::SimpleDateFormat format(pattern, where, status);
    // An ICU call that is handed a failed status returns without acting, so this one check covers
    // both the pattern lookup and the formatter.
    if (U_FAILURE(status)) {
        return {};
    }
    // The formatter takes ownership of the new zone. It has to be GMT to match icuDay and
    // icuWallClock.
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString("GMT")));
    icu::UnicodeString text;
    format.format(date, text);
    return fromIcu(text);
}

} // namespace

QString mediumDateText(const QDate &day, const QLocale &locale)
{
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icuLocale(locale)));
    // The fallback keeps the order month, day, year whatever the locale.
    if (!format) {
        return locale.toString(day, QStringLiteral("MMM d, yyyy"));
    }
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString("GMT")));
    icu::UnicodeString text;
    format->format(icuDay(day), text);
    return fromIcu(text);
}

namespace {

// The zone decides the day: 23:30 UTC is already the next day in Berlin. heatmapWeeks therefore
// uses one zone for its range and its sums alike.
QDate dayOf(Date date, const QTimeZone &zone)
{
    return dateTimeFromDate(date).toTimeZone(zone).date();
}

} // namespace

QString toRaw(DashboardTab tab)
{
    switch (tab) {
    case DashboardTab::overview:
        return QStringLiteral("overview");
    case DashboardTab::hotbarApps:
        return QStringLiteral("hotbarApps");
    case DashboardTab::usageStats:
        return QStringLiteral("usageStats");
    }
    // Reached only by a value outside the enum. The switch has no default label, so the compiler
    // can warn when a new tab is not handled.
    return {};
}

// Inverts toRaw by trying each tab, which keeps the strings in one place. The match is exact, case
// included, and unknown text gives nullopt. A new tab also has to join dashboardTabAllCases(), or
// its string could not be read back.
std::optional<DashboardTab> dashboardTabFromRaw(const QString &raw)
{
    for (DashboardTab tab : dashboardTabAllCases()) {
        if (toRaw(tab) == raw) {
            return tab;
        }
    }
    return std::nullopt;
}

QString title(DashboardTab tab)
{
    switch (tab) {
    case DashboardTab::overview:
        return QStringLiteral("Dashboard");
    case DashboardTab::hotbarApps:
        return QStringLiteral("Hotbar");
    case DashboardTab::usageStats:
        return QStringLiteral("Analytics");
    }
    return {};
}

QString iconName(DashboardTab tab)
{
    switch (tab) {
    case DashboardTab::overview:
        return QStringLiteral("square.grid.2x2");
    case DashboardTab::hotbarApps:
        return QStringLiteral("dock.rectangle");
    case DashboardTab::usageStats:
        return QStringLiteral("chart.bar.xaxis");
    }
    return {};
}

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const std::vector<DashboardTab> &dashboardTabAllCases()
{
    static const std::vector<DashboardTab> cases{DashboardTab::overview, DashboardTab::hotbarApps,
                                                 DashboardTab::usageStats};
    return cases;
}

QString toRaw(UsageChartStyle style)
{
    switch (style) {
    case UsageChartStyle::heatmap:
        return QStringLiteral("heatmap");
    case UsageChartStyle::bar:
        return QStringLiteral("bar");
    case UsageChartStyle::line:
        return QStringLiteral("line");
    }
    return {};
}

// Works like dashboardTabFromRaw and depends on usageChartStyleAllCases() in the same way.
std::optional<UsageChartStyle> usageChartStyleFromRaw(const QString &raw)
{
    for (UsageChartStyle style : usageChartStyleAllCases()) {
        if (toRaw(style) == raw) {
            return style;
        }
    }
    return std::nullopt;
}

QString label(UsageChartStyle style)
{
    switch (style) {
    case UsageChartStyle::heatmap:
        return QStringLiteral("Heatmap");
    case UsageChartStyle::bar:
        return QStringLiteral("Bar");
    case UsageChartStyle::line:
        return QStringLiteral("Line");
    }
    return {};
}

const std::vector<UsageChartStyle> &usageChartStyleAllCases()
{
    static const std::vector<UsageChartStyle> cases{UsageChartStyle::heatmap, UsageChartStyle::bar,
                                                    UsageChartStyle::line};
    return cases;
}

// A heatmap cell stands for one day, so that style needs daily buckets. The result is set only
// when the period has to change: heatmap with weekly gives daily, while bar with weekly gives
// nullopt and the period stays.
std::optional<UsageTrendPeriod> periodAfterStyleChange(UsageChartStyle style, UsageTrendPeriod period)
{
    if (style == UsageChartStyle::heatmap && period != UsageTrendPeriod::daily) {
        return UsageTrendPeriod::daily;
    }
    return std::nullopt;
}

// The counterpart of periodAfterStyleChange: a period other than daily turns the heatmap into
// bars. It returns the style to use, changed or not, so the caller can assign it directly.
UsageChartStyle styleAfterPeriodChange(UsageTrendPeriod period, UsageChartStyle style)
{
    if (period != UsageTrendPeriod::daily && style == UsageChartStyle::heatmap) {
        return UsageChartStyle::bar;
    }
    return style;
}

// Buckets that are all zero count as no data, just like an empty list.
bool usageTrendHasData(const std::vector<UsageBucket> &buckets)
{
    return std::any_of(buckets.begin(), buckets.end(), [](const UsageBucket &bucket) {
        return bucket.recordings > 0 || bucket.words > 0 || bucket.minutes > 0;
    });
}

bool grammarTrendHasData(const std::vector<GrammarUsageBucket> &buckets)
{
    return std::any_of(buckets.begin(), buckets.end(), [](const GrammarUsageBucket &bucket) {
        return bucket.shown > 0 || bucket.applied > 0 || bucket.skipped > 0 || bucket.replacementFailures > 0;
    });
}

UsageSummary summaryForBuckets(const std::vector<UsageBucket> &buckets)
{
    UsageSummary summary;
    for (const UsageBucket &bucket : buckets) {
        summary.recordings += bucket.recordings;
        summary.words += bucket.words;
        summary.minutes += bucket.minutes;
    }
    return summary;
}

// Sets how far apart the marks of axisMarks lie. Hourly buckets from 00:00 to 23:00 get a mark
// every third hour, 0, 3 and so on to 21, which makes eight.
AxisStride axisStride(UsageTrendPeriod period)
{
    switch (period) {
    case UsageTrendPeriod::hourly:
        return {AxisStride::Unit::hour, 3};
    case UsageTrendPeriod::daily:
        return {AxisStride::Unit::day, 5};
    case UsageTrendPeriod::weekly:
        return {AxisStride::Unit::week, 2};
    case UsageTrendPeriod::monthly:
        return {AxisStride::Unit::month, 1};
    }
    return {AxisStride::Unit::day, 1};
}

// Both ends belong to the range, and a last date before the first gives no marks. Daily buckets
// from the 1st to the 30th, all at the same clock time, give the 1st, 6th, 11th, 16th, 21st and
// 26th. The loop's limit of 1000 steps bounds the result for very long ranges.
std::vector<QDateTime> axisMarks(UsageTrendPeriod period, Date first, Date last, const QTimeZone &zone)
{
    std::vector<QDateTime> marks;
    const QDateTime start = dateTimeFromDate(first).toTimeZone(zone);
    const QDateTime end = dateTimeFromDate(last).toTimeZone(zone);
    const AxisStride stride = axisStride(period);
    // Marks are counted from the first bucket, so a skipped or repeated hour
    // at a clock change moves no later mark.
    for (int step = 0; step < 1000; ++step) {
        QDateTime mark;
        switch (stride.unit) {
        case AxisStride::Unit::hour:
            // Adds elapsed time, so marks stay three real hours apart across a clock change. The
            // other units move the calendar date and keep the clock time.
            mark = start.addSecs(qint64(step) * stride.count * 3600);
            break;
        case AxisStride::Unit::day:
            mark = QDateTime(start.date().addDays(qint64(step) * stride.count), start.time(), zone);
            break;
        case AxisStride::Unit::week:
            mark = QDateTime(start.date().addDays(qint64(step) * stride.count * 7), start.time(), zone);
            break;
        case AxisStride::Unit::month:
            // Counting from the start matters here because addMonths cuts the day to the month's
            // length: from the 31st of January the marks go to the end of February and then back
            // to the 31st of March. Stepping from the previous mark would lose the 31st for good.
            mark = QDateTime(start.date().addMonths(step * stride.count), start.time(), zone);
            break;
        }
        // Later steps only give later marks, so the first one past the end finishes the search.
        if (!mark.isValid() || mark > end) {
            break;
        }
        marks.push_back(mark);
    }
    return marks;
}

QString axisLabel(UsageTrendPeriod period, const QDateTime &mark, const QLocale &locale)
{
    switch (period) {
    case UsageTrendPeriod::hourly:
        // Two digits on a 24-hour clock in every locale, such as "09".
        return locale.toString(mark, QStringLiteral("HH"));
    case UsageTrendPeriod::daily:
    case UsageTrendPeriod::weekly:
        // ICU puts month and day in the locale's order, "Mar 5" in American English but the day
        // first in German. The fixed pattern below serves only when ICU gives nothing.
        if (const QString text = formatSkeleton(icuWallClock(mark), locale, "MMMd"); !text.isEmpty()) {
            return text;
        }
        return locale.toString(mark, QStringLiteral("MMM d"));
    case UsageTrendPeriod::monthly:
        return locale.toString(mark, QStringLiteral("MMM"));
    }
    return {};
}

// In the result x is the index into the values and y the value. For n values it holds 1 + (n - 1)
// * steps points, so three values with four samples give nine, and a single value gives one. A
// sample count below 1 is taken as 1, which leaves just the data points themselves.
std::vector<QPointF> smoothedLinePoints(const std::vector<double> &values, int samplesPerSegment)
{
    std::vector<QPointF> points;
    if (values.empty()) {
        return points;
    }
    const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
    const double low = *lowest;
    const double high = *highest;
    const size_t count = values.size();
    // The index is signed because the first segment asks for -1, which would wrap to a huge number
    // as size_t.
    const auto clamped = [&](qsizetype index) { return size_t(std::clamp<qsizetype>(index, 0, qsizetype(count) - 1)); };
    points.emplace_back(0.0, values.front());
    // Cardinal spline, tension 0.5: Bézier handles of (1 - 0.5) / 6 of the
    // neighbours' difference (half the Catmull-Rom ones); an end stands in for
    // its missing neighbour. x still only grows, so only y needs keeping
    // within the data.
    constexpr double handle = (1.0 - 0.5) / 6.0;
    const int steps = std::max(1, samplesPerSegment);
    for (size_t index = 0; index + 1 < count; ++index) {
        const auto at = qsizetype(index);
        const size_t before = clamped(at - 1);
        const size_t after = clamped(at + 2);
        const QPointF p0(double(index), values[index]);
        const QPointF p3(double(index + 1), values[index + 1]);
        // For the values 0, 6, 0 the first segment has no earlier neighbour, so p0 stands in: p1
        // is (0, 0) plus a twelfth of (1, 6), about (0.08, 0.5), and p2 is (1, 6) minus a twelfth
        // of (2, 0), about (0.83, 6).
        const QPointF p1 = p0 + handle * (p3 - QPointF(double(before), values[before]));
        const QPointF p2 = p3 - handle * (QPointF(double(after), values[after]) - p0);
        // Starts at 1 because t = 0 would repeat the point that ended the previous segment, or the
        // first value added above. At t = 1 the curve meets the data point.
        for (int step = 1; step <= steps; ++step) {
            const double t = double(step) / steps;
            const double u = 1.0 - t;
            const QPointF point = u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
            points.emplace_back(point.x(), std::clamp(point.y(), low, high));
        }
    }
    return points;
}

// Lays the days from the first bucket to the last into weeks of seven that begin on firstWeekday.
// A day inside that range without a bucket is tracked with zero words; days added only to complete
// the first or last week are untracked. From a Wednesday to the next Monday, with weeks starting
// on Monday, there are two untracked days, six tracked ones and six more untracked, so two weeks.
std::vector<HeatmapWeek> heatmapWeeks(const std::vector<UsageBucket> &buckets, const QTimeZone &zone,
                                      Qt::DayOfWeek firstWeekday)
{
    if (buckets.empty()) {
        return {};
    }
    std::vector<UsageBucket> sorted = buckets;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const UsageBucket &a, const UsageBucket &b) { return a.startDate < b.startDate; });
    // Calendar days, not instants: a day whose midnight the zone skips is
    // still one day, and no cell is lost or doubled at a clock change.
    const QDate firstDay = dayOf(sorted.front().startDate, zone);
    const QDate lastDay = dayOf(sorted.back().startDate, zone);
    // Qt numbers the days from Monday as 1 to Sunday as 7, and adding 7 keeps the remainder from
    // going negative. A Wednesday with Sunday as first day gives (3 - 7 + 7) % 7 = 3 days back.
    const int back = (firstDay.dayOfWeek() - int(firstWeekday) + 7) % 7;
    const QDate gridStart = firstDay.addDays(-back);
    // This is the offset of the last day, not the number of days, so the loop below includes it.
    const qint64 dayCount = std::max<qint64>(0, gridStart.daysTo(lastDay));

    std::map<QDate, qint64> wordsByDay;
    for (const UsageBucket &bucket : sorted) {
        // Adds up, since several buckets can fall on one day in this zone.
        wordsByDay[dayOf(bucket.startDate, zone)] += bucket.words;
    }

    std::vector<HeatmapCell> cells;
    cells.reserve(size_t(dayCount) + 7);
    for (qint64 offset = 0; offset <= dayCount; ++offset) {
        const QDate day = gridStart.addDays(offset);
        if (day < firstDay || day > lastDay) {
            cells.push_back({day, 0, false});
        } else {
            const auto found = wordsByDay.find(day);
            cells.push_back({day, found == wordsByDay.end() ? 0 : found->second, true});
        }
    }
    // The slicing below takes seven cells at a time and would read past the end without whole
    // weeks. The loop above adds at least one cell, so back() is valid.
    while (cells.size() % 7 != 0) {
        cells.push_back({cells.back().day.addDays(1), 0, false});
    }
    std::vector<HeatmapWeek> weeks;
    weeks.reserve(cells.size() / 7);
    for (size_t index = 0; index < cells.size(); index += 7) {
        weeks.emplace_back(cells.begin() + qsizetype(index), cells.begin() + qsizetype(index + 7));
    }
    return weeks;
}

// A week is labelled by its first tracked day, and only when that day's month differs from the
// last label's. If a month begins on a Thursday in a week that starts on Monday with tracked days,
// its label comes one column later. Each label carries the index of its week.
std::vector<HeatmapMonthLabel> heatmapMonthLabels(const std::vector<HeatmapWeek> &weeks, const QLocale &locale)
{
    std::vector<HeatmapMonthLabel> labels;
    std::optional<int> lastMonth;
    for (size_t index = 0; index < weeks.size(); ++index) {
        const auto tracked = std::find_if(weeks[index].begin(), weeks[index].end(),
                                          [](const HeatmapCell &cell) { return cell.isTracked; });
        if (tracked == weeks[index].end()) {
            continue;
        }
        if (!lastMonth || *lastMonth != tracked->day.month()) {
            labels.push_back({locale.toString(tracked->day, QStringLiteral("MMM")), qint64(index)});
            lastMonth = tracked->day.month();
        }
    }
    return labels;
}

qint64 heatmapMaxWords(const std::vector<UsageBucket> &buckets)
{
    // Starts at 1 so that the result can serve as a divisor even when no words were recorded.
    qint64 highest = 1;
    for (const UsageBucket &bucket : buckets) {
        highest = std::max(highest, bucket.words);
    }
    return highest;
}

// Gives -1 for filler days, 0 for tracked days without words, and 1 to 4 by the share of maxWords.
// With a maximum of 1000, 199 words give 1, 200 give 2, 450 give 3 and 750 give 4. A cell that
// sums several buckets can exceed the maximum of heatmapMaxWords, and ends up at 4 as well.
int heatmapLevel(const HeatmapCell &cell, qint64 maxWords)
{
    if (!cell.isTracked) {
        return -1;
    }
    if (cell.words < 1) {
        return 0;
    }
    const double ratio = double(cell.words) / double(std::max<qint64>(1, maxWords));
    if (ratio < 0.2) {
        return 1;
    }
    if (ratio < 0.45) {
        return 2;
    }
    if (ratio < 0.75) {
        return 3;
    }
    return 4;
}

QString usageTrendChartName(UsageChartStyle style)
{
    switch (style) {
    case UsageChartStyle::heatmap:
        return QStringLiteral("Usage heatmap");
    case UsageChartStyle::bar:
        return QStringLiteral("Usage bar chart");
    case UsageChartStyle::line:
        return QStringLiteral("Usage line chart");
    }
    return {};
}

// Joins all buckets into one line, such as "Mon: 120 words; Tue: 80 words"; no buckets give an
// empty text.
QString usageTrendFigures(const std::vector<UsageBucket> &buckets)
{
    QStringList figures;
    for (const UsageBucket &bucket : buckets) {
        figures << QStringLiteral("%1: %2 words").arg(bucket.label).arg(bucket.words);
    }
    return figures.join(QStringLiteral("; "));
}

QString grammarTrendFigures(const std::vector<GrammarUsageBucket> &buckets)
{
    QStringList figures;
    for (const GrammarUsageBucket &bucket : buckets) {
        figures << QStringLiteral("%1: %2 shown, %3 applied").arg(bucket.label).arg(bucket.shown).arg(bucket.applied);
    }
    return figures.join(QStringLiteral("; "));
}

QString heatmapTooltip(const HeatmapCell &cell, const QLocale &locale)
{
    // Filler days get no tooltip, while a tracked day without words still reads "0 words".
    if (!cell.isTracked) {
        return {};
    }
    return mediumDateText(cell.day, locale) + QStringLiteral(": ") + QString::number(cell.words)
        + QStringLiteral(" words");
}

// Cells are 12 wide with gaps of 4 between them and none after the last: three weeks take 36 + 8 =
// 44. Without the check, zero weeks would come out as -4.
int heatmapGridWidth(int weekCount)
{
    if (weekCount <= 0) {
        return 0;
    }
    return 12 * weekCount + 4 * (weekCount - 1);
}

// Rows count from 0, and these names fit only a grid whose row 0 is Sunday, so heatmapWeeks has to
// be given Sunday as its first weekday for them to match.
QString heatmapWeekdayLabel(int row)
{
    switch (row) {
    case 1:
        return QStringLiteral("Mon");
    case 3:
        return QStringLiteral("Wed");
    case 5:
        return QStringLiteral("Fri");
    default:
        return {};
    }
}

// Each result holds a title, an explanation and a button text, in that order. Only
// restoreSpeechSetup reads the gap.
NextActionContent nextActionContent(DashboardNextAction action, const SpeechSetupGap &gap)
{
    switch (action) {
    case DashboardNextAction::restoreSpeechSetup:
        return {speechSetupTitle(gap), speechSetupExplanation(gap), QStringLiteral("Open Settings")};
    case DashboardNextAction::finishOnboarding:
        return {QStringLiteral("Finish your guided setup"),
                QStringLiteral("Complete onboarding so permissions, setup, and your first-use flow are all verified."),
                QStringLiteral("Resume Onboarding")};
    case DashboardNextAction::assignHotbarApp:
        return {QStringLiteral("Assign your first hotbar app"),
                QStringLiteral("Bind an app to a hotbar slot so routing feels immediate during real work."),
                QStringLiteral("Open Hotbar Apps")};
    case DashboardNextAction::addDictionaryTerm:
        return {QStringLiteral("Teach Quillane your first important term"),
                QStringLiteral("Add names or jargon you say often so accuracy improves right away."),
                QStringLiteral("Open Settings")};
    case DashboardNextAction::createSnippet:
        return {QStringLiteral("Create a reusable snippet"),
                QStringLiteral("Save a repeated phrase or template and expand it by voice."),
                QStringLiteral("Open Settings")};
    case DashboardNextAction::personalizeStyle:
        return {QStringLiteral("Personalize how Quillane writes"),
                QStringLiteral("Configure tone and formatting so output sounds more like you."),
                QStringLiteral("Open Settings")};
    case DashboardNextAction::dictateToday:
        return {QStringLiteral("Try one more dictation today"),
                QStringLiteral("Run a few more dictations to build confidence and generate useful activity."),
                QStringLiteral("Start Dictating")};
    case DashboardNextAction::allSet:
        return {QStringLiteral("You\u2019re set up and active"),
                QStringLiteral("Everything essential is configured. Use Quillane in your normal workflow and watch "
                               "the activity feed below."),
                QStringLiteral("View Usage")};
    }
    return {};
}

QString homeSubtitle(bool onboardingComplete)
{
    return onboardingComplete
        ? QStringLiteral("Track momentum, keep improving dictation quality, and jump back into work.")
        : QStringLiteral("Finish setup, verify your flow, and get to the first useful dictation.");
}

// asprintf writes a decimal point in every locale: 12.34 becomes "12.3 AVG. WORDS/REC".
QString efficiencyText(double averageWordsPerRecording)
{
    return QString::asprintf("%.1f", averageWordsPerRecording) + QStringLiteral(" AVG. WORDS/REC");
}

QString minutesText(double minutes)
{
    return QString::asprintf("%.1f", minutes);
}

// Matches the literal card title, so a title reworded elsewhere silently falls through to
// primaryText.
PaletteColor usageCardAccent(const QString &title)
{
    if (title == QLatin1String("This Hour")) {
        return PaletteColor::accent;
    }
    if (title == QLatin1String("Today") || title == QLatin1String("This Month")) {
        return PaletteColor::secondary;
    }
    if (title == QLatin1String("This Week")) {
        return PaletteColor::tertiary;
    }
    return PaletteColor::primaryText;
}

// Usage and grammar metrics share this one mapping, keyed by the literal title as in
// usageCardAccent.
PaletteColor compactMetricAccent(const QString &title)
{
    if (title == QLatin1String("Recordings") || title == QLatin1String("Applied")) {
        return PaletteColor::accent;
    }
    if (title == QLatin1String("Words") || title == QLatin1String("Skipped")) {
        return PaletteColor::tertiary;
    }
    if (title == QLatin1String("Minutes") || title == QLatin1String("Shown") || title == QLatin1String("Apply Rate")) {
        return PaletteColor::secondary;
    }
    return PaletteColor::primaryText;
}

// Keeps the order of slotUsage and drops slots that have no app assigned now, even if they have
// recordings. A missing or blank app name is replaced by the slot number, as in "Slot 3".
std::vector<OverviewSlotUsageRow> overviewSlotUsageRows(const std::vector<SlotUsageStat> &slotUsage,
                                                        const AppSettings &settings)
{
    std::vector<OverviewSlotUsageRow> rows;
    for (const SlotUsageStat &stat : slotUsage) {
        const HotbarSlotAssignment assignment = settings.assignment(int(stat.slotIndex));
        if (!assignment.isAssigned()) {
            continue;
        }
        QString name = assignment.appName.value_or(QString()).trimmed();
        if (name.isEmpty()) {
            name = QStringLiteral("Slot ") + QString::number(stat.slotIndex);
        }
        rows.push_back({stat.slotIndex, name, stat.recordings});
    }
    return rows;
}

// Positions count from 0 and the colours repeat after four: accent, secondary, tertiary,
// secondary.
PaletteColor topApplicationMarker(int position)
{
    switch (position % 4) {
    case 0:
        return PaletteColor::accent;
    case 2:
        return PaletteColor::tertiary;
    default:
        return PaletteColor::secondary;
    }
}

// The same cycle as topApplicationMarker, shifted by one because it is meant to begin at slot 1:
// slots 1 and 5 get the accent, slot 3 the tertiary colour.
PaletteColor slotColor(qint64 slotIndex)
{
    switch (slotIndex % 4) {
    case 1:
        return PaletteColor::accent;
    case 3:
        return PaletteColor::tertiary;
    default:
        return PaletteColor::secondary;
    }
}

QString hotbarExplanation(const HotkeyShortcut &mainShortcut)
{
    // The fixed text stands in only when the slot has no default shortcut.
    const auto slotDefault = [](int slot, const char *fallback) {
        const auto shortcut = HotkeyShortcut::defaultHotbarNumber(slot);
        return shortcut ? shortcut->displayText() : QString::fromLatin1(fallback);
    };
    return QStringLiteral("Use ") + mainShortcut.displayText()
        + QStringLiteral(" for default routing. Hotbar defaults are ") + slotDefault(1, "Cmd+Option+1")
        + QStringLiteral(" through ") + slotDefault(9, "Cmd+Option+9")
        + QStringLiteral(", and custom slot shortcuts override them.");
}

// The order decides: a running download wins over everything else, and a ready model without its
// engine has to be caught before the plain ready case, which would report it as installed.
GrammarModelStatus grammarModelStatus(bool isPreparing, bool isReady, const QString &engineMissingReason)
{
    if (isPreparing) {
        return {QStringLiteral("Downloading"), PaletteColor::secondary};
    }
    if (isReady && !engineMissingReason.isEmpty()) {
        return {QStringLiteral("Engine Missing"), std::nullopt};
    }
    if (isReady) {
        return {QStringLiteral("Installed"), PaletteColor::accent};
    }
    return {QStringLiteral("Not Installed"), std::nullopt};
}

// The engine's reason appears only once the model is ready; until then the hint to install the
// model comes first, even if the engine is missing too.
QString grammarEmptyHint(bool isModelReady, const QString &engineMissingReason)
{
    if (isModelReady && !engineMissingReason.isEmpty()) {
        return engineMissingReason;
    }
    return isModelReady
        ? QStringLiteral("Use dictation with grammar suggestions enabled and stats will appear here.")
        : QStringLiteral(
            "Install the grammar model from Settings to start tracking correction prompts and acceptance.");
}

// applyRate() is a fraction, so 0.666 becomes "67%".
QString applyRateText(const GrammarUsageSummary &summary)
{
    return QString::number(qint64(std::round(summary.applyRate() * 100.0))) + QLatin1Char('%');
}

QString languageName(const QString &code, const QLocale &locale)
{
    const QLocale language(code);
    // QLocale can resolve a code to a different language than the one asked for, so the code has
    // to begin with the language it resolved to. "pt-BR" passes as "pt" and loses its region; a
    // code that fails is shown in capitals.
    if (code.isEmpty() || language.language() == QLocale::C
        || !code.startsWith(QLocale::languageToCode(language.language()), Qt::CaseInsensitive)) {
        return code.toUpper();
    }
    // Qt names languages only in English or in their own tongue; ICU names
    // them in the user's language.
    icu::UnicodeString name;
    icu::Locale(QLocale::languageToCode(language.language()).toStdString().c_str())
        .getDisplayLanguage(icuLocale(locale), name);
    const QString text = fromIcu(name);
    // ICU hands back the bare code when it has no name for the language, and Qt's English name is
    // then more readable.
    if (text.isEmpty() || text.compare(QLocale::languageToCode(language.language()), Qt::CaseInsensitive) == 0) {
        return QLocale::languageToString(language.language());
    }
    return text;
}

} // namespace quillane::ui::dashboard
