/*
 * Checks the compliance report and the team and organization totals computed from stored usage
 * events. The compliance tests pass plain input values to evaluate and compare statuses and
 * sentences for five checks in a fixed order. The aggregation tests write events through
 * TeamFixture into an in-memory store, and the service reads them back from the same key. Both
 * aggregates must agree on their totals, since they cover the same events.
 */
#include "AnalyticsFixtures.h"

#include "platform/foundation/UserDefaults.h"
#include "services/organization/ComplianceValidationService.h"
#include "services/organization/LocalTeamUsageAggregationService.h"
#include "services/organization/UsageAnalyticsService.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillane;
using namespace quillane::test;

namespace {

// Statuses come out in the order of the checks, so they can be compared with a row of five
// expected values.
std::vector<ComplianceCheckStatus> statuses(const ComplianceReport &report)
{
    std::vector<ComplianceCheckStatus> result;
    for (const auto &check : report.checks) {
        result.push_back(check.status);
    }
    return result;
}

// One-letter names keep the expected rows in the table below short enough to read as columns.
constexpr auto P = ComplianceCheckStatus::pass;
constexpr auto W = ComplianceCheckStatus::warning;

} // namespace

TEST(ComplianceValidation, ApplicationValuesPass)
{
    const ComplianceValidationService service;
    // The values are, in order: checksum configured, months of usage retention, limit of audit
    // records, number of recent audit events, and number of stale recordings.
    const ComplianceReport report = service.evaluate(ComplianceValidationInput{true, 12, 2000, 5, 0}, 1234.5);
    EXPECT_EQ(report.generatedAt, 1234.5);
    ASSERT_EQ(report.checks.size(), 5u);
    const std::vector<QString> ids{"model-checksum", "usage-retention", "audit-retention", "audit-coverage",
                                   "audio-retention"};
    const std::vector<QString> titles{"Model Integrity Check", "Usage Retention Policy", "Audit Log Retention",
                                      "Audit Activity Coverage", "Raw Audio Retention"};
    const std::vector<QString> details{
        "Model checksum verification is configured.", "Usage event retention window is 12 months.",
        "Audit event retention limit is 2000 records.", "Recent audit activity is present (5 events).",
        "No stale temporary audio recordings were found."};
    for (size_t i = 0; i < 5; ++i) {
        // Compares id, title, status and sentence together, so a changed order of checks also
        // fails here.
        EXPECT_EQ(report.checks[i], (ComplianceCheckResult{ids[i], titles[i], P, details[i]}));
    }
    EXPECT_EQ(report.warningCount(), 0);
    // The same input and time must give an equal report, so the service may not carry anything
    // over between calls.
    EXPECT_EQ(service.evaluate(ComplianceValidationInput{true, 12, 2000, 5, 0}, 1234.5), report);
}

TEST(ComplianceValidation, ThresholdsAndWarningSentences)
{
    // All five statuses are compared, but the sentence of just one check, the one at index.
    struct Case {
        ComplianceValidationInput input;
        std::vector<ComplianceCheckStatus> expected;
        size_t index;
        QString detail;
    };
    // The limits themselves pass: 12 months is enough where 11 warns, and 1000 records are enough
    // where 999 warns. Negative numbers are reported as they are: -3 stale recordings differ from
    // zero and warn, and -2 audit events count as no activity.
    const std::vector<Case> cases{
        {{true, 12, 2000, 0, 0},
         {P, P, P, W, P},
         3,
         "No audit activity found yet. Exercise settings/admin flows to validate audit coverage."},
        {{false, 12, 2000, 1, 0},
         {W, P, P, P, P},
         0,
         "Model checksum is empty. Populate SHA256 to enforce deterministic model integrity checks."},
        {{true, 11, 2000, 1, 0},
         {P, W, P, P, P},
         1,
         "Usage retention is 11 months. Increase to at least 12 months for audit readiness."},
        {{true, 12, 999, 1, 0},
         {P, P, W, P, P},
         2,
         "Audit retention limit is 999 records. Increase to at least 1000 for better forensic coverage."},
        {{true, 12, 1000, 1, 0}, {P, P, P, P, P}, 2, "Audit event retention limit is 1000 records."},
        {{true, 12, 1000, 1, 1},
         {P, P, P, P, W},
         4,
         "Found 1 stale temporary audio recordings older than policy threshold."},
        {{true, 12, 1000, 1, -3},
         {P, P, P, P, W},
         4,
         "Found -3 stale temporary audio recordings older than policy threshold."},
        {{true, -1, 1000, -2, 0},
         {P, W, P, W, P},
         1,
         "Usage retention is -1 months. Increase to at least 12 months for audit readiness."},
    };
    const ComplianceValidationService service;
    for (const auto &c : cases) {
        const auto report = service.evaluate(c.input, 0);
        EXPECT_EQ(statuses(report), c.expected);
        EXPECT_EQ(report.checks[c.index].detail, c.detail);
    }
    // Without a time argument the report takes the current time. Reading the clock before and
    // after the call brackets it without needing an exact value.
    const Date before = currentDate();
    const auto now = service.evaluate(ComplianceValidationInput{true, 12, 2000, 5, 0});
    EXPECT_GE(now.generatedAt, before);
    EXPECT_LE(now.generatedAt, currentDate());
}

namespace {

// defaults must stay declared before service: members are built in order of declaration, and
// service is given the shared store while it is being built.
struct TeamFixture {
    TeamFixture()
        : defaults(std::make_shared<InMemoryUserDefaults>())
        , service(defaults, UsageAnalyticsService::kStorageKey)
    {
    }

    // Replaces the whole stored list under the key the service was built with, so events from an
    // earlier call do not add up.
    void store(const std::vector<UsageEvent> &events)
    {
        defaults->setData(UsageAnalyticsService::kStorageKey,
                          json::compact(json::encodeArray(events, [](const UsageEvent &e) { return e.toJson(); })));
    }

    std::shared_ptr<InMemoryUserDefaults> defaults;
    LocalTeamUsageAggregationService service;
};

// Leaves the slot empty, as the aggregation tests do not depend on it. Each event counts as one
// recording.
UsageEvent event(Date t, std::optional<QString> app, std::optional<QString> bundle, qint64 words, double minutes = 1)
{
    return UsageEvent(t, std::nullopt, std::move(bundle), std::move(app), words, minutes);
}

} // namespace

TEST(TeamUsageAggregation, PeriodIsHalfOpenAndTotalsAgree)
{
    TeamFixture fixture;
    // The start belongs to the period and the end does not, so neighbouring months never count an
    // event twice.
    const Date start = utc(2025, 3, 1), end = utc(2025, 4, 1);
    // Two of the four events fall inside: the one at start and the one a millisecond before end.
    // The word counts 10, 100, 1000 and 20 differ, so a wrong total shows which event slipped in.
    fixture.store({event(start, QString("Mail"), std::nullopt, 10, 0.5), event(end, QString("Mail"), std::nullopt, 100),
                   event(start - 0.001, QString("Mail"), std::nullopt, 1000),
                   event(end - 0.001, std::nullopt, QString("org.mail"), 20, 0.25)});
    const auto team = fixture.service.teamAggregate("org-1", start, end);
    // 10 + 20 words and 0.5 + 0.25 minutes, from two recordings.
    EXPECT_EQ(team, (TeamUsageAggregate{"org-1", start, end, 1, 2, 30, 0.75}));
    const auto organization = fixture.service.organizationAggregate("org-1", start, end);
    EXPECT_EQ(organization.recordings, team.recordings);
    EXPECT_EQ(organization.words, team.words);
    EXPECT_EQ(organization.minutes, team.minutes);
    // Without an application name the bundle id serves as the name. Both entries have one
    // recording, so the higher word count puts org.mail first.
    EXPECT_EQ(organization.topApplications,
              (std::vector<TopApplicationUsage>{{"org.mail", 1, 20, 0.25}, {"Mail", 1, 10, 0.5}}));

    // A reversed or empty period gives zero totals rather than an error, and the bounds are
    // returned as they were passed.
    for (const auto &[from, to] : std::vector<std::pair<Date, Date>>{{end, start}, {start, start}}) {
        EXPECT_EQ(fixture.service.teamAggregate("org-2", from, to),
                  (TeamUsageAggregate{"org-2", from, to, 1, 0, 0, 0}));
        EXPECT_TRUE(fixture.service.organizationAggregate("org-2", from, to).topApplications.empty());
    }
}

TEST(TeamUsageAggregation, GroupsByNameAsGivenAndKeepsFive)
{
    TeamFixture fixture;
    const Date t = utc(2025, 3, 10);
    std::vector<UsageEvent> events;
    // Adds count identical events, so the number of recordings and the words per recording can be
    // set apart from each other.
    const auto add = [&](std::optional<QString> app, std::optional<QString> bundle, int count, qint64 words) {
        for (int i = 0; i < count; ++i) {
            events.push_back(event(t, app, bundle, words));
        }
    };
    add(QString(""), QString("org.empty"), 6, 1); // an empty name still counts as a name
    add(std::nullopt, std::nullopt, 5, 1);
    add(QString("B"), std::nullopt, 4, 1);
    add(QString("C"), std::nullopt, 3, 1);
    add(QString("D"), std::nullopt, 2, 5);
    add(QString("E"), std::nullopt, 2, 9);
    add(QString("F"), std::nullopt, 1, 100);
    fixture.store(events);
    // The end is exclusive, so t + 1 is needed to take in events at t itself.
    const auto organization = fixture.service.organizationAggregate("org", t, t + 1);
    std::vector<QString> names;
    for (const auto &entry : organization.topApplications) {
        names.push_back(entry.appName);
    }
    // Recordings rank first and words break ties: D and E both have 2, but E has 18 words against
    // 10 and takes the fifth place. F is left out despite its 100 words, having a single
    // recording. Events with neither name nor bundle are gathered under Unknown.
    EXPECT_EQ(names, (std::vector<QString>{"", "Unknown", "B", "C", "E"}));
    // 6 + 5 + 4 + 3 + 2 + 2 + 1: the total includes the applications that did not make the list.
    EXPECT_EQ(organization.recordings, 23);
}

TEST(TeamUsageAggregation, UnreadableEventsCountAsNone)
{
    TeamFixture fixture;
    // The id is a number and the other required keys are missing, so the list cannot be decoded.
    fixture.defaults->setData(UsageAnalyticsService::kStorageKey, "[{\"id\":1}]");
    EXPECT_EQ(fixture.service.teamAggregate("org", 0, 1e9), (TeamUsageAggregate{"org", 0, 1e9, 1, 0, 0, 0}));
    // Reading never rewrites or sets anything aside.
    EXPECT_EQ(fixture.defaults->keys(), QStringList{UsageAnalyticsService::kStorageKey});
}

TEST(TeamUsageAggregation, AbsurdStoredWordCountsPinTheTotalsInsteadOfOverflowing)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    const Date t = utc(2025, 3, 10);
    // Two events with the same extreme value would overflow when added. The sum must stop at that
    // extreme: max plus max gives max, min plus min gives min.
    for (const qint64 words : {max, min}) {
        SCOPED_TRACE(words);
        // A fresh store per pass, so the two extremes never meet in one sum.
        TeamFixture fixture;
        fixture.store({event(t, QString("Mail"), std::nullopt, words), event(t, QString("Mail"), std::nullopt, words)});
        EXPECT_EQ(fixture.service.teamAggregate("org", t, t + 1).words, words);
        const auto organization = fixture.service.organizationAggregate("org", t, t + 1);
        EXPECT_EQ(organization.words, words);
        ASSERT_EQ(organization.topApplications.size(), 1u);
        // The words per application are summed separately from the overall total and need the same
        // bound.
        EXPECT_EQ(organization.topApplications.front().words, words);
    }
}
