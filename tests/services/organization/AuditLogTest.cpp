/*
 * Checks how LocalAuditLogService keeps its list of events under one key of a UserDefaults store.
 * Most tests use an in-memory store, optionally filled beforehand, then record events and read
 * them back through loadEvents, which shows what was really stored. The stored list runs from
 * oldest to newest, while recent returns the newest first. One test uses the file-backed store to
 * cover a restart.
 */
#include "platform/foundation/UserDefaults.h"
#include "services/organization/LocalAuditLogService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillane;
using namespace quillane::test;

namespace {

const QString kKey = LocalAuditLogService::kStorageKey;

// The number n goes into both the metadata and the creation time, so events made with rising n are
// also in time order. The id is made anew on each call, so a test that compares an event later
// must hold on to it rather than build it again.
AuditEvent auditEvent(int n, std::optional<QString> orgID = std::nullopt)
{
    return AuditEvent(makeUuid(), AuditEventAction::updated, "local-user", std::move(orgID), "AppSettings", "local",
                      {{"source", "local"}, {"changed", QString::number(n)}}, 1000.0 + n);
}

// Writes the list straight into the store, past the service and its limit, so a test can begin
// with more events than the service would keep. The returned copy lets tests name the events that
// should survive.
std::vector<AuditEvent> seed(UserDefaults &defaults, int count)
{
    std::vector<AuditEvent> events;
    for (int i = 0; i < count; ++i) {
        events.push_back(auditEvent(i));
    }
    defaults.setData(kKey, json::compact(json::encodeArray(events, [](const AuditEvent &e) { return e.toJson(); })));
    return events;
}

} // namespace

TEST(LocalAuditLog, KeepsTheNewestEventsUpToTheLimit)
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    const auto seeded = seed(*defaults, 2000);
    LocalAuditLogService log(defaults, kKey, 2000);
    EXPECT_EQ(log.retentionLimit(), 2000);
    const AuditEvent newest = auditEvent(5000);
    log.record(newest);
    // Reads from the store rather than from the service, so an event held in memory but never
    // saved would fail here.
    const auto stored = LocalAuditLogService::loadEvents(*defaults, kKey);
    ASSERT_EQ(stored.size(), 2000u);
    // 2000 stored events plus one make 2001, so the oldest, seeded[0], is dropped.
    EXPECT_EQ(stored.front(), seeded[1]);
    EXPECT_EQ(stored.back(), newest);
}

TEST(LocalAuditLog, LongerListIsKeptWholeUntilTheNextRecord)
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    const auto seeded = seed(*defaults, 12);
    LocalAuditLogService log(defaults, kKey, 10);
    // Opening the log with a limit of 10 does not trim the 12 events already there.
    EXPECT_EQ(log.recent(100).size(), 12u);
    log.record(auditEvent(99));
    const auto stored = LocalAuditLogService::loadEvents(*defaults, kKey);
    ASSERT_EQ(stored.size(), 10u);
    // The new event makes 13. Cutting to 10 removes the three oldest, so seeded[3] becomes the
    // first.
    EXPECT_EQ(stored.front(), seeded[3]);
}

TEST(LocalAuditLog, RecentIsNewestFirst)
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    LocalAuditLogService log(defaults, kKey, 2000);
    // An empty log gives an empty list for every limit, including zero and negative ones.
    for (const qint64 limit : {0, -5, 1, 20}) {
        EXPECT_TRUE(log.recent(limit).empty());
    }
    const auto a = auditEvent(1), b = auditEvent(2), c = auditEvent(3);
    log.record(a);
    log.record(b);
    log.record(c);
    struct Case {
        qint64 limit;
        std::vector<AuditEvent> expected;
    };
    // A limit below 1 counts as 1, so 0 and -5 still return the newest event. A limit above the
    // number of events returns them all.
    for (const auto &[limit, expected] :
         std::vector<Case>{{0, {c}}, {-5, {c}}, {1, {c}}, {2, {c, b}}, {20, {c, b, a}}}) {
        EXPECT_EQ(log.recent(limit), expected) << limit;
    }
}

TEST(LocalAuditLog, UnreadableLogStartsEmptyAndIsKeptAside)
{
    // The first list has an unknown action, the second lacks the metadata, and the third is not
    // JSON at all. One bad event makes the whole list unreadable.
    const std::vector<QByteArray> cases{
        R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","action":"renamed","actorUserID":"u","entityType":"t","entityID":"e","metadata":{},"createdAt":1}])",
        R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","action":"updated","actorUserID":"u","entityType":"t","entityID":"e","createdAt":1}])",
        "not json",
    };
    for (const QByteArray &bytes : cases) {
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        defaults->setData(kKey, bytes);
        LocalAuditLogService log(defaults, kKey, 2000);
        EXPECT_TRUE(log.recent(5).empty());
        const AuditEvent event = auditEvent(1);
        log.record(event);
        EXPECT_EQ(LocalAuditLogService::loadEvents(*defaults, kKey), std::vector<AuditEvent>{event});
        // The old bytes are kept under a key derived from the original one. Exactly one such key
        // is expected, holding the bytes unchanged.
        const QStringList aside = defaults->keys().filter(kKey + ".unreadable.");
        ASSERT_EQ(aside.size(), 1) << bytes.toStdString();
        EXPECT_EQ(defaults->data(aside.front()), bytes);
    }
}

TEST(LocalAuditLog, EventWithoutAValidTimeIsRefused)
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    LocalAuditLogService log(defaults, kKey, 2000);
    AuditEvent broken = auditEvent(1);
    broken.createdAt = std::nan("");
    // The refused event must leave no trace and must not stop the next valid one from being
    // recorded.
    log.record(broken);
    const AuditEvent good = auditEvent(2);
    log.record(good);
    EXPECT_EQ(LocalAuditLogService::loadEvents(*defaults, kKey), std::vector<AuditEvent>{good});
}

TEST(LocalAuditLog, SurvivesARestartOfTheRealStore)
{
    ScopedXdgEnvironment xdg;
    std::vector<AuditEvent> written{auditEvent(1), auditEvent(2, QString("org-1"))};
    // Accents, quotes and a line break have to come back from the file exactly as they were
    // written.
    written[0].metadata.insert("writtenForm", "naïve \"quoted\"\nline");
    {
        // The inner scope ends the first service and its store before the second is opened, so the
        // events must come from disk and not from shared memory.
        LocalAuditLogService log(std::make_shared<FileUserDefaults>(), kKey, 2000);
        for (const auto &event : written) {
            log.record(event);
        }
    }
    LocalAuditLogService reopened(std::make_shared<FileUserDefaults>(), kKey, 2000);
    EXPECT_EQ(reopened.recent(2000), (std::vector<AuditEvent>{written[1], written[0]}));
}

TEST(LocalAuditLog, StoredTextIsCarriedOverAsItIsOrReencoded)
{
    // Text with brackets, commas, quotes and escapes inside strings, and a
    // stored list with white space between its elements.
    AuditEvent tricky = auditEvent(1);
    // These texts look like the borders between list elements. Code that splits the stored text
    // without regard to strings and escapes would cut in the wrong place.
    tricky.metadata.insert("writtenForm", "a],[b\\\",{\"c\":1}, \\ \n");
    tricky.entityID = "[,]";
    const QByteArray compactText = json::compact(json::encodeArray(std::vector<AuditEvent>{tricky, auditEvent(2)},
                                                                   [](const AuditEvent &e) { return e.toJson(); }));
    QByteArray spaced = compactText;
    // Relies on action being the first key of each encoded event. The assertion below fails if
    // that changes and the replacement finds nothing.
    spaced.replace("},{\"action\"", "} ,\n {\"action\"");
    ASSERT_NE(spaced, compactText);
    for (const QByteArray &stored : {compactText, spaced}) {
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        defaults->setData(kKey, stored);
        LocalAuditLogService log(defaults, kKey, 3);
        ASSERT_EQ(log.events().size(), 2u);
        // The third event fills the log to its limit of 3 without removing any, which covers plain
        // appending.
        log.record(auditEvent(3));
        EXPECT_EQ(LocalAuditLogService::loadEvents(*defaults, kKey), log.events());
        // Must come before the next record, which pushes the tricky event out.
        EXPECT_EQ(log.events().front().metadata.value("writtenForm"), tricky.metadata.value("writtenForm"));
        // The fourth event exceeds the limit, so now the oldest element has to be cut from the
        // stored text as well.
        log.record(auditEvent(4));
        EXPECT_EQ(LocalAuditLogService::loadEvents(*defaults, kKey), log.events());
    }
}
