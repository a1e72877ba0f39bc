#include "ui/dashboard/DashboardModel.h"

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::ui::dashboard;

namespace {

const QTimeZone utc = QTimeZone::utc();

Date at(QDate day, QTime time = QTime(12, 0), const QTimeZone &zone = utc)
{
    return dateFromDateTime(QDateTime(day, time, zone));
}

UsageBucket bucket(Date start, qint64 words, qint64 recordings = 1, double minutes = 0.5)
{
    UsageBucket result;
    result.startDate = start;
    result.words = words;
    result.recordings = recordings;
    result.minutes = minutes;
    return result;
}

std::vector<UsageBucket> dailyBuckets(QDate lastDay, int count, const QTimeZone &zone = utc)
{
    std::vector<UsageBucket> buckets;
    for (int index = count - 1; index >= 0; --index) {
        buckets.push_back(bucket(dateFromDateTime(lastDay.addDays(-index).startOfDay(zone)), 10));
    }
    return buckets;
}

} // namespace

TEST(DashboardModelTest, RawValuesRoundTripAndUnknownOnesGiveNothing)
{
    for (DashboardTab tab : dashboardTabAllCases()) {
        EXPECT_EQ(dashboardTabFromRaw(toRaw(tab)), tab);
    }
    for (UsageChartStyle style : usageChartStyleAllCases()) {
        EXPECT_EQ(usageChartStyleFromRaw(toRaw(style)), style);
    }
    EXPECT_FALSE(dashboardTabFromRaw(QStringLiteral("Overview")));
    EXPECT_FALSE(usageChartStyleFromRaw(QStringLiteral("pie")));
    EXPECT_EQ(title(DashboardTab::overview), QStringLiteral("Dashboard"));
}

TEST(DashboardModelTest, ChoosingHeatmapLeadsToDailyAndAnotherPeriodLeavesTheHeatmap)
{
    using P = UsageTrendPeriod;
    using S = UsageChartStyle;
    EXPECT_EQ(periodAfterStyleChange(S::heatmap, P::hourly), P::daily);
    EXPECT_EQ(periodAfterStyleChange(S::heatmap, P::daily), std::nullopt); // nothing to call
    EXPECT_EQ(periodAfterStyleChange(S::bar, P::weekly), std::nullopt);
    EXPECT_EQ(styleAfterPeriodChange(P::weekly, S::heatmap), S::bar);
    EXPECT_EQ(styleAfterPeriodChange(P::daily, S::heatmap), S::heatmap);
    EXPECT_EQ(styleAfterPeriodChange(P::monthly, S::line), S::line);
}

TEST(DashboardModelTest, DailyChartsShowTheLastThirtyDaysOnly)
{
    const QDate today(2026, 3, 11);
    const auto year = dailyBuckets(today, 365);
    const auto charted = chartedBuckets(UsageTrendPeriod::daily, year);
    ASSERT_EQ(charted.size(), 30u);
    EXPECT_EQ(charted.front().startDate, year[335].startDate);
    EXPECT_EQ(charted.back().startDate, year.back().startDate);
    EXPECT_EQ(summaryForBuckets(charted).words, 300);
    EXPECT_EQ(summaryForBuckets(year).words, 3650);

    EXPECT_EQ(chartedBuckets(UsageTrendPeriod::daily, dailyBuckets(today, 30)).size(), 30u);
    EXPECT_EQ(chartedBuckets(UsageTrendPeriod::weekly, dailyBuckets(today, 40)).size(), 40u);
}

TEST(DashboardModelTest, DataAndTotals)
{
    EXPECT_FALSE(usageTrendHasData({bucket(0, 0, 0, 0), bucket(1, 0, 0, 0)}));
    EXPECT_TRUE(usageTrendHasData({bucket(0, 0, 1, 0)})); // one recording of no words is data
    const UsageSummary total = summaryForBuckets({bucket(0, 1, 1, 0.25), bucket(1, 1, 1, 0.25), bucket(2, 1, 1, 0.3)});
    EXPECT_EQ(minutesText(total.minutes), QStringLiteral("0.8"));
    EXPECT_EQ(summaryForBuckets({}), UsageSummary::zero());
}

TEST(DashboardModelTest, HeatmapGridStartsOnTheFirstWeekdayAndPadsTheLastWeek)
{
    const QDate wednesday(2026, 3, 11);
    ASSERT_EQ(wednesday.dayOfWeek(), Qt::Wednesday);
    const auto buckets = dailyBuckets(wednesday, 365);
    const QDate firstDay = wednesday.addDays(-364);

    struct Case {
        Qt::DayOfWeek firstWeekday;
        int trackedInLastWeek;
    };
    for (const Case &c : {Case{Qt::Sunday, 4}, Case{Qt::Monday, 3}}) {
        SCOPED_TRACE(int(c.firstWeekday));
        const auto weeks = heatmapWeeks(buckets, utc, c.firstWeekday);
        for (const HeatmapWeek &week : weeks) {
            ASSERT_EQ(week.size(), 7u);
            EXPECT_EQ(week.front().day.dayOfWeek(), int(c.firstWeekday));
        }
        const HeatmapWeek &first = weeks.front();
        for (const HeatmapCell &cell : first) {
            EXPECT_EQ(cell.isTracked, cell.day >= firstDay);
        }
        const HeatmapWeek &last = weeks.back();
        EXPECT_EQ(std::count_if(last.begin(), last.end(), [](const HeatmapCell &cell) { return cell.isTracked; }),
                  c.trackedInLastWeek);
        EXPECT_EQ(last.back().day, wednesday.addDays(7 - c.trackedInLastWeek));
        EXPECT_FALSE(last.back().isTracked);
        EXPECT_EQ(heatmapTooltip(last.back(), QLocale::c()), QString());
    }
}

TEST(DashboardModelTest, HeatmapOfOneBucketHourlyBucketsAndFutureEvents)
{
    const auto single = heatmapWeeks({bucket(at(QDate(2026, 3, 11)), 5)}, utc, Qt::Sunday);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(heatmapGridWidth(1), 12);
    EXPECT_EQ(heatmapMonthLabels(single, QLocale(QLocale::English)).size(), 1u);

    // Hourly buckets across midnight: two tracked days whose words add up.
    std::vector<UsageBucket> hourly;
    for (int hour = 20; hour < 28; ++hour) {
        hourly.push_back(bucket(at(QDate(2026, 3, 10), QTime(0, 0)) + hour * 3600.0, 10));
    }
    const auto weeks = heatmapWeeks(hourly, utc, Qt::Monday);
    std::vector<HeatmapCell> tracked;
    for (const auto &week : weeks) {
        std::copy_if(week.begin(), week.end(), std::back_inserter(tracked), [](auto &c) { return c.isTracked; });
    }
    ASSERT_EQ(tracked.size(), 2u);
    EXPECT_EQ(tracked[0].words, 40);
    EXPECT_EQ(tracked[1].words, 40);

    // Unsorted input and a bucket in the future still give one ordered grid.
    const auto future =
        heatmapWeeks({bucket(at(QDate(2027, 1, 5)), 1), bucket(at(QDate(2026, 12, 30)), 2)}, utc, Qt::Monday);
    ASSERT_FALSE(future.empty());
    EXPECT_EQ(future.front().front().day, QDate(2026, 12, 28));
    EXPECT_TRUE(heatmapWeeks({}, utc, Qt::Monday).empty());
}

TEST(DashboardModelTest, HeatmapSurvivesAZoneWhoseMidnightIsSkipped)
{
    // Santiago moves its clocks forward at midnight: 2025-09-07 has no 00:00.
    const QTimeZone santiago("America/Santiago");
    ASSERT_TRUE(santiago.isValid());
    const auto buckets = dailyBuckets(QDate(2025, 9, 10), 10, santiago);
    const auto weeks = heatmapWeeks(buckets, santiago, Qt::Monday);
    std::vector<QDate> tracked;
    for (const auto &week : weeks) {
        for (const auto &cell : week) {
            if (cell.isTracked) {
                tracked.push_back(cell.day);
                EXPECT_EQ(cell.words, 10) << cell.day.toString(Qt::ISODate).toStdString();
            }
        }
    }
    ASSERT_EQ(tracked.size(), 10u);
    for (size_t index = 1; index < tracked.size(); ++index) {
        EXPECT_EQ(tracked[index - 1].daysTo(tracked[index]), 1);
    }
}

TEST(DashboardModelTest, HeatmapLevelsAndTooltips)
{
    const qint64 maxWords = heatmapMaxWords({bucket(0, 100), bucket(1, 40)});
    EXPECT_EQ(maxWords, 100);
    EXPECT_EQ(heatmapMaxWords({}), 1);
    EXPECT_EQ(heatmapMaxWords({bucket(0, 0)}), 1);
    const QDate day(2025, 3, 9);
    struct Case {
        qint64 words;
        int level;
    };
    for (const Case &c : {Case{0, 0}, Case{1, 1}, Case{19, 1}, Case{20, 2}, Case{45, 3}, Case{74, 3}, Case{75, 4},
                          Case{100, 4}, Case{250, 4}}) {
        EXPECT_EQ(heatmapLevel({day, c.words, true}, maxWords), c.level) << c.words;
    }
    EXPECT_EQ(heatmapLevel({day, 50, false}, maxWords), -1);
    EXPECT_EQ(heatmapTooltip({day, 0, true}, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("Mar 9, 2025: 0 words"));
    EXPECT_EQ(heatmapTooltip({day, 1, true}, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("Mar 9, 2025: 1 words"));
}

TEST(DashboardModelTest, MonthLabelsStandOverTheFirstWeekWhoseFirstTrackedDayIsInTheMonth)
{
    // Monday weeks from 2026-01-26: the week of Feb 2 is the first that starts in February.
    const auto weeks = heatmapWeeks(dailyBuckets(QDate(2026, 2, 20), 26), utc, Qt::Monday);
    const auto labels = heatmapMonthLabels(weeks, QLocale(QLocale::English));
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0], (HeatmapMonthLabel{QStringLiteral("Jan"), 0}));
    EXPECT_EQ(labels[1], (HeatmapMonthLabel{QStringLiteral("Feb"), 1}));
    EXPECT_EQ(labels[1].id(), QStringLiteral("Feb-1"));
    EXPECT_EQ(heatmapMonthLabels(weeks, QLocale(QLocale::German))[0].text, QStringLiteral("Jan."));
}

TEST(DashboardModelTest, AxisMarksFollowThePeriodStride)
{
    const QDate today(2026, 3, 11);
    const Date end = at(today, QTime(23, 0));
    EXPECT_EQ(axisMarks(UsageTrendPeriod::hourly, end - 23 * 3600.0, end, utc).size(), 8u);
    const auto daily = dailyBuckets(today, 30);
    EXPECT_EQ(axisMarks(UsageTrendPeriod::daily, daily.front().startDate, daily.back().startDate, utc).size(), 6u);
    const auto monthly = axisMarks(UsageTrendPeriod::monthly, at(QDate(2025, 4, 1)), at(QDate(2026, 3, 1)), utc);
    ASSERT_EQ(monthly.size(), 12u);
    const QLocale english(QLocale::English);
    EXPECT_EQ(axisLabel(UsageTrendPeriod::monthly, monthly[11], english), QStringLiteral("Mar"));
    EXPECT_EQ(axisLabel(UsageTrendPeriod::daily, monthly[11].addDays(8), english), QStringLiteral("Mar 9"));
    EXPECT_EQ(axisLabel(UsageTrendPeriod::hourly, QDateTime(today, QTime(15, 0), utc), english), QStringLiteral("15"));
}

TEST(DashboardModelTest, OverviewTexts)
{
    EXPECT_EQ(efficiencyText(12.36), QStringLiteral("12.4 AVG. WORDS/REC"));
    EXPECT_EQ(efficiencyText(0), QStringLiteral("0.0 AVG. WORDS/REC"));
    EXPECT_EQ(nextActionContent(DashboardNextAction::allSet).title, QStringLiteral("You\u2019re set up and active"));
    EXPECT_EQ(nextActionContent(DashboardNextAction::dictateToday).button, QStringLiteral("Start Dictating"));
    EXPECT_EQ(usageCardAccent(QStringLiteral("This Week")), PaletteColor::tertiary);
    EXPECT_EQ(usageCardAccent(QStringLiteral("this hour")), PaletteColor::primaryText);
    EXPECT_EQ(compactMetricAccent(QStringLiteral("Apply Rate")), PaletteColor::secondary);
}

// The hotbar names the main shortcut the user really has, not the one it came with.
TEST(DashboardModelTest, HotbarExplanationNamesTheUsersMainShortcut)
{
    EXPECT_EQ(hotbarExplanation(HotkeyShortcut::commandShiftSpace),
              QStringLiteral("Use Ctrl+Shift+Space for default routing. Hotbar defaults are Ctrl+Alt+1 through "
                             "Ctrl+Alt+9, and custom slot shortcuts override them."));
    EXPECT_TRUE(hotbarExplanation(HotkeyShortcut{AppleKeyboardConstants::keyK, 0x300})
                    .startsWith(QStringLiteral("Use Ctrl+Shift+K for default routing.")));
}

TEST(DashboardModelTest, SlotRowsKeepSlotOrderAndNameBlankApplicationsBySlot)
{
    AppSettings settings = AppSettings::defaultValue();
    auto assign = [&](int slot, std::optional<QString> bundle, std::optional<QString> name) {
        for (auto &entry : settings.hotbarAssignments) {
            if (entry.slotIndex == slot) {
                entry.bundleIdentifier = bundle;
                entry.appName = name;
            }
        }
    };
    assign(2, QStringLiteral("org.gnome.gedit"), QStringLiteral("  Text Editor \n"));
    assign(4, QStringLiteral("org.kde.kate"), QStringLiteral("   "));
    assign(6, std::nullopt, QStringLiteral("Name without bundle"));
    assign(7, QStringLiteral("<b>markup</b>"), QStringLiteral("<b>Bold</b>"));
    std::vector<SlotUsageStat> usage;
    for (int slot = 1; slot <= 9; ++slot) {
        usage.push_back({slot, slot == 7 ? 5 : 0});
    }
    const auto rows = overviewSlotUsageRows(usage, settings);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (OverviewSlotUsageRow{2, QStringLiteral("Text Editor"), 0}));
    EXPECT_EQ(rows[1], (OverviewSlotUsageRow{4, QStringLiteral("Slot 4"), 0}));
    EXPECT_EQ(rows[2], (OverviewSlotUsageRow{7, QStringLiteral("<b>Bold</b>"), 5}));
    EXPECT_EQ(slotColor(2), PaletteColor::secondary);
    EXPECT_EQ(slotColor(7), PaletteColor::tertiary);
    EXPECT_EQ(slotColor(9), PaletteColor::accent);
    const std::vector<PaletteColor> markers{PaletteColor::accent, PaletteColor::secondary, PaletteColor::tertiary,
                                            PaletteColor::secondary, PaletteColor::accent};
    for (int p = 0; p < 5; ++p) {
        EXPECT_EQ(topApplicationMarker(p), markers[size_t(p)]);
    }
}

TEST(DashboardModelTest, GrammarFigures)
{
    struct Case {
        qint64 shown, applied;
        const char *rate;
    };
    for (const Case &c :
         {Case{4, 3, "75%"}, Case{2, 3, "150%"}, Case{3, 2, "67%"}, Case{8, 1, "13%"}, Case{0, 0, "0%"}}) {
        GrammarUsageSummary summary;
        summary.shown = c.shown;
        summary.applied = c.applied;
        EXPECT_EQ(applyRateText(summary), QString::fromLatin1(c.rate));
    }
    EXPECT_EQ(grammarModelStatus(true, true).label, QStringLiteral("Downloading"));
    EXPECT_EQ(grammarModelStatus(false, true).color, PaletteColor::accent);
    EXPECT_EQ(grammarModelStatus(false, false).color, std::nullopt);
    GrammarUsageBucket failures;
    failures.replacementFailures = 1;
    EXPECT_TRUE(grammarTrendHasData({failures}));
    EXPECT_FALSE(grammarTrendHasData({GrammarUsageBucket{}}));
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(languageName(QStringLiteral("en"), english), QStringLiteral("English"));
    EXPECT_EQ(languageName(QStringLiteral("de"), english), QStringLiteral("German"));
    EXPECT_EQ(languageName(QStringLiteral("de"), QLocale(QLocale::German)), QStringLiteral("Deutsch"));
    EXPECT_EQ(languageName(QStringLiteral("zz"), english), QStringLiteral("ZZ"));
    // Every language is named in the user's language, not only the user's own.
    EXPECT_EQ(languageName(QStringLiteral("en"), QLocale(QLocale::German)), QStringLiteral("Englisch"));
    EXPECT_EQ(languageName(QStringLiteral("de"), QLocale(QLocale::French)), QStringLiteral("allemand"));
    EXPECT_EQ(languageName(QStringLiteral("fr"), QLocale(QLocale::Spanish)), QStringLiteral("francés"));
}

TEST(DashboardModelTest, DatesFollowTheLocale)
{
    const QDate day(2025, 3, 9);
    struct Case {
        QLocale locale;
        const char *tooltip;
        const char *axis;
    };
    for (const Case &c : {Case{QLocale(QLocale::English, QLocale::UnitedStates), "Mar 9, 2025: 3 words", "Mar 9"},
                          Case{QLocale(QLocale::English, QLocale::UnitedKingdom), "9 Mar 2025: 3 words", "9 Mar"},
                          Case{QLocale(QLocale::German, QLocale::Germany), "09.03.2025: 3 words", "9. März"}}) {
        EXPECT_EQ(heatmapTooltip({day, 3, true}, c.locale), QString::fromUtf8(c.tooltip))
            << c.locale.name().toStdString();
        EXPECT_EQ(axisLabel(UsageTrendPeriod::daily, QDateTime(day, QTime(0, 0), utc), c.locale),
                  QString::fromUtf8(c.axis))
            << c.locale.name().toStdString();
    }
}

TEST(DashboardModelTest, LineCurvePassesThroughEveryPointAndStaysWithinTheData)
{
    EXPECT_TRUE(smoothedLinePoints({}).empty());
    EXPECT_EQ(smoothedLinePoints({7}), (std::vector<QPointF>{QPointF(0, 7)}));
    // Busy days next to days without words: where a natural spline dips below zero.
    const std::vector<double> values{0, 0, 400, 0, 5, 0, 0, 300, 310, 0};
    const std::vector<QPointF> points = smoothedLinePoints(values, 8);
    ASSERT_EQ(points.size(), 1 + 8 * (values.size() - 1));
    for (size_t index = 0; index < values.size(); ++index) {
        EXPECT_NEAR(points[index * 8].x(), double(index), 1e-9);
        EXPECT_NEAR(points[index * 8].y(), values[index], 1e-9);
    }
    double previousX = -1;
    for (const QPointF &point : points) {
        EXPECT_GE(point.y(), 0.0);
        EXPECT_LE(point.y(), 400.0);
        EXPECT_GT(point.x(), previousX);
        previousX = point.x();
    }
    // Between two points it bends rather than running straight.
    EXPECT_GT(points[8 + 4].y(), 200.0 + 1.0);
}
