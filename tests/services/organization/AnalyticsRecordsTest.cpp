/*
 * Checks that the usage, grammar, audit and organization records survive a trip through JSON and
 * that malformed input is refused. Most tests encode a record with toJson, inspect the keys or
 * values, and decode it again with fromJson, relying on the records' equality operators. The
 * reading rules are strict: a wrong type, a missing required key or an unknown enum text throws
 * JsonError, while a null optional reads as absent. The dashboard snapshots are compared in
 * memory, without JSON.
 */
#include "models/AnalyticsModels.h"
#include "models/AuditModels.h"
#include "models/OrganizationAggregates.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillane;

namespace {

// Turns a JSON literal into an object, so that a case can be written as the text a stored record
// would have.
QJsonObject object(const char *text)
{
    return json::parseObject(QByteArray(text));
}

// Sorted, so that expected key lists can be written alphabetically whatever order the object
// reports.
QStringList keysOf(const QJsonObject &o)
{
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}

// Upper case without braces is the form the encoder writes, so comparing against this text also
// checks the spelling of ids.
const char *kID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

} // namespace

TEST(UsageEventJson, AbsentOptionalsAreLeftOutAndRoundTrip)
{
    // The three empty optionals in the middle are the ones that must vanish from the JSON.
    const UsageEvent event(QUuid::fromString(QString::fromLatin1(kID)), 12.5, std::nullopt, std::nullopt, std::nullopt,
                           7, 0.25);
    const QJsonObject encoded = event.toJson();
    // Of seven fields four remain. Absent optionals have no key at all, not a key with null.
    EXPECT_EQ(keysOf(encoded), (QStringList{"durationMinutes", "id", "timestamp", "wordCount"}));
    EXPECT_EQ(encoded.value("id").toString(), kID);
    // Goes through compact text and back, so the number and string formatting is covered as well
    // as the object mapping.
    EXPECT_EQ(UsageEvent::fromJson(json::parse(json::compact(encoded))), event);

    // This constructor takes no id and must supply one itself, which the isNull check below
    // confirms.
    const UsageEvent full(123.0, 3, QString("org.gnome.gedit"), QString("Text Editor"), 10, 1.5);
    EXPECT_EQ(UsageEvent::fromJson(full.toJson()), full);
    EXPECT_FALSE(full.id.isNull());
}

TEST(UsageEventJson, ReadingRules)
{
    // A case that is not readable must throw. The name goes into the trace, because the JSON texts
    // differ in small details.
    struct Case {
        const char *name;
        const char *json;
        bool readable;
    };
    const std::vector<Case> cases{
        {"null slot reads as absent",
         R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","timestamp":1,"slotIndex":null,"wordCount":1,"durationMinutes":0})",
         true},
        {"unknown keys ignored",
         R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","timestamp":1,"extra":[1],"wordCount":1,"durationMinutes":0})",
         true},
        {"lower-case id",
         R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","timestamp":1,"wordCount":1,"durationMinutes":0})", true},
        {"no wordCount", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","timestamp":1,"durationMinutes":0})", false},
        {"id not a UUID", R"({"id":"not-a-uuid","timestamp":1,"wordCount":1,"durationMinutes":0})", false},
        {"braced id",
         R"({"id":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","timestamp":1,"wordCount":1,"durationMinutes":0})", false},
        {"timestamp as text",
         R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","timestamp":"1","wordCount":1,"durationMinutes":0})", false},
        {"fractional wordCount",
         R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","timestamp":1,"wordCount":1.5,"durationMinutes":0})", false},
        {"slot as text",
         R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","timestamp":1,"slotIndex":"2","wordCount":1,"durationMinutes":0})",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.readable) {
            const UsageEvent event = UsageEvent::fromJson(object(c.json));
            // Holds for each readable case: the slot is either null or not mentioned.
            EXPECT_FALSE(event.slotIndex.has_value());
            // Reading accepts either letter case, but writing gives back the upper-case form, so
            // the lower-case input also ends up equal to kID.
            EXPECT_EQ(event.toJson().value("id").toString(), kID);
        } else {
            EXPECT_THROW(UsageEvent::fromJson(object(c.json)), JsonError);
        }
    }
}

TEST(UsageEventJson, NonFiniteDurationCannotBeWritten)
{
    // JSON has no spelling for not-a-number. Building the event succeeds, and the error comes when
    // it is encoded.
    const UsageEvent event(1.0, std::nullopt, std::nullopt, std::nullopt, 1, std::nan(""));
    EXPECT_THROW(event.toJson(), JsonError);
}

TEST(UsageRecords, PeriodsSummariesAndSnapshots)
{
    // Raw names are matched with their case, so a capitalised display title is not accepted as a
    // period.
    EXPECT_FALSE(usageTrendPeriodFromRaw("Daily").has_value());
    EXPECT_EQ(usageTrendPeriodFromRaw("daily"), UsageTrendPeriod::daily);
    EXPECT_EQ(usageTrendPeriodAllCases().size(), 4u);
    EXPECT_EQ(title(UsageTrendPeriod::monthly), "Monthly");

    const UsageDashboardSnapshot empty = UsageDashboardSnapshot::empty();
    ASSERT_EQ(empty.slotUsage.size(), 9u);
    // Slots are numbered from 1, so index 0 holds slot 1 and index 8 holds slot 9. An empty
    // dashboard still lists every slot with a zero count.
    for (qint64 i = 0; i < 9; ++i) {
        EXPECT_EQ(empty.slotUsage[static_cast<size_t>(i)], (SlotUsageStat{i + 1, 0}));
    }
    EXPECT_EQ(empty.today, UsageSummary::zero());

    UsageDashboardSnapshot a = empty, b = empty;
    // The same two applications in opposite order. The list is a ranking, so order counts and the
    // snapshots must differ.
    a.topApplications = {{"A", 1, 1, 0}, {"B", 1, 1, 0}};
    b.topApplications = {{"B", 1, 1, 0}, {"A", 1, 1, 0}};
    EXPECT_NE(a, b);

    const TopApplicationUsage top{"Editor", 3, 40, 1.5};
    EXPECT_EQ(TopApplicationUsage::fromJson(top.toJson()), top);
}

TEST(GrammarRecords, ActionsLanguagesAndApplyRate)
{
    // Near misses of valid action names: wrong case, an underscore form and the empty text. Each
    // must throw instead of falling back to a default action.
    for (const char *bad : {"Applied", "APPLIED", "replacementfailed", "auto_applied", ""}) {
        const QString text =
            QStringLiteral(R"({"id":"%1","timestamp":1,"action":"%2","languageCode":"en","wordCount":1})")
                .arg(QString::fromLatin1(kID), QString::fromLatin1(bad));
        EXPECT_THROW(GrammarUsageEvent::fromJson(json::parse(text.toUtf8())), JsonError) << bad;
    }
    const GrammarUsageEvent bare(5.0, GrammarSuggestionAction::replacementFailed, "", std::nullopt, std::nullopt, 3);
    const QJsonObject encoded = bare.toJson();
    EXPECT_EQ(keysOf(encoded), (QStringList{"action", "id", "languageCode", "timestamp", "wordCount"}));
    // The language code is a required text, so an empty one is written as an empty string. Only
    // absent optionals lose their key.
    EXPECT_EQ(encoded.value("languageCode"), QJsonValue(QString("")));
    EXPECT_EQ(encoded.value("action").toString(), "replacementFailed");
    EXPECT_EQ(GrammarUsageEvent::fromJson(encoded), bare);

    struct Rate {
        qint64 applied, shown;
        double rate;
    };
    for (const Rate r : {Rate{3, 4, 0.75}, Rate{2, 0, 0.0}, Rate{3, 2, 1.5}}) {
        // The summary takes shown first and applied second, the reverse of Rate. 3 of 4 gives
        // 0.75, nothing shown gives 0 rather than a division by zero, and 3 of 2 gives 1.5 because
        // the rate is not capped at 1.
        EXPECT_DOUBLE_EQ((GrammarUsageSummary{r.shown, r.applied, 0, 0}.applyRate()), r.rate);
    }
    EXPECT_EQ(GrammarDashboardSnapshot::empty(),
              (GrammarDashboardSnapshot{GrammarUsageSummary::zero(),
                                        GrammarUsageSummary::zero(),
                                        GrammarUsageSummary::zero(),
                                        {},
                                        {},
                                        std::nullopt}));
}

TEST(AuditEventJson, RoundTripAndReadingRules)
{
    const AuditEvent event(QUuid::fromString(QString::fromLatin1(kID)), AuditEventAction::updated, "local-user",
                           std::nullopt, "AppSettings", "local", {{"source", "local"}, {"changed", "3"}}, 42.125);
    const QJsonObject encoded = event.toJson();
    EXPECT_FALSE(encoded.contains("orgID"));
    // Eight fields less the absent orgID.
    EXPECT_EQ(encoded.size(), 7);
    EXPECT_EQ(AuditEvent::fromJson(json::parse(json::compact(encoded))), event);

    AuditEvent withOrg = event;
    withOrg.orgID = "org-1";
    EXPECT_EQ(AuditEvent::fromJson(withOrg.toJson()), withOrg);
    // The two events differ in orgID alone, so equality must take that field into account.
    EXPECT_NE(withOrg, event);

    // Each variant below copies the valid object and changes one member, so a throw can be traced
    // to that member.
    QJsonObject badAction = encoded;
    badAction.insert("action", "Updated");
    EXPECT_THROW(AuditEvent::fromJson(badAction), JsonError);
    QJsonObject numberInMetadata = encoded;
    // Metadata values must be text. The number 3 is refused rather than turned into "3".
    numberInMetadata.insert("metadata", QJsonObject{{"changed", 3}});
    EXPECT_THROW(AuditEvent::fromJson(numberInMetadata), JsonError);
    QJsonObject noActor = encoded;
    noActor.remove("actorUserID");
    EXPECT_THROW(AuditEvent::fromJson(noActor), JsonError);
    QJsonObject nullOrg = encoded;
    // An explicit null means the same as a missing key, so the result equals the event without an
    // organization.
    nullOrg.insert("orgID", QJsonValue::Null);
    EXPECT_EQ(AuditEvent::fromJson(nullOrg), event);
}

TEST(OrganizationAggregatesJson, FormsAndRoundTrips)
{
    const OrganizationUsageAggregate none{"org-1", 10, 20, 0, 0, 0, {}};
    const QJsonObject encoded = none.toJson();
    // An empty list is still written, as an empty array, in contrast to an absent optional, whose
    // key is dropped.
    ASSERT_TRUE(encoded.contains("topApplications"));
    EXPECT_EQ(encoded.value("topApplications").toArray().size(), 0);
    EXPECT_EQ(OrganizationUsageAggregate::fromJson(encoded), none);

    const OrganizationUsageAggregate some{"org-1", 10, 20, 3, 30, 1.5, {{"Editor", 3, 30, 1.5}}};
    EXPECT_EQ(OrganizationUsageAggregate::fromJson(some.toJson()), some);

    // The negative, fractional start checks that moments before the reference date keep their sign
    // and fraction.
    const TeamUsageAggregate team{"org-1", -5.5, 20, 1, 3, 30, 1.5};
    EXPECT_EQ(TeamUsageAggregate::fromJson(team.toJson()), team);

    const SSOConfiguration sso{"org-1", "Okta", "https://id.example.com", "quillane", true, 99};
    EXPECT_EQ(SSOConfiguration::fromJson(sso.toJson()), sso);

    const SSOAssertionMapping emailOnly{"a@example.com", std::nullopt, std::nullopt, std::nullopt};
    // Three of the four fields are optional, so email is the one key left.
    EXPECT_EQ(emailOnly.toJson().keys(), QStringList{"email"});
    const SSOAssertionMapping full{"a@example.com", QString("ext-1"), QString("Ann"), TeamRole::admin};
    EXPECT_EQ(full.toJson().value("roleHint").toString(), "admin");
    EXPECT_EQ(SSOAssertionMapping::fromJson(full.toJson()), full);
    // An optional role that is present must still be valid. An unknown spelling throws and is not
    // treated as absent.
    EXPECT_THROW(SSOAssertionMapping::fromJson(object(R"({"email":"a@example.com","roleHint":"Admin"})")), JsonError);
}
