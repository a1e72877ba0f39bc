// The stored form of each event list, byte for byte. A key spelt differently
// from what earlier versions wrote would read every stored element as
// unreadable and silently empty the user's history, so each store is checked
// both ways: what it writes, and that it reads back exactly that text.

#include "AnalyticsFixtures.h"

#include "platform/foundation/UserDefaults.h"
#include "services/organization/GrammarAnalyticsService.h"
#include "services/organization/LocalAuditLogService.h"
#include "services/organization/UsageAnalyticsService.h"

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

namespace {

// A fixed id, because the expected text below contains it literally.
const QUuid kID = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
// The clock of both analytics stores. The events lie 60 seconds earlier and are stored as
// 763482960: 8836 days since 1 January 2001 make 763430400 seconds, and 14:36 adds 52560.
const Date kNow = utc(2025, 3, 12, 14, 37);

// Callers name Store and leave Event to be deduced, which lets a plain lambda convert to the
// std::function parameter. The factory is called twice, with separate defaults, so that writing
// and reading are checked independently of each other.
template <typename Store, typename Event>
void expectStoredForm(const std::function<std::unique_ptr<Store>(std::shared_ptr<UserDefaults>)> &open,
                      const QString &key, const Event &event, const QByteArray &stored)
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    open(defaults)->record(event);
    // The fallback text turns a missing value into an ordinary mismatch instead of an access to an
    // empty optional.
    EXPECT_EQ(defaults->data(key).value_or("(nothing)").toStdString(), stored.toStdString());

    auto written = std::make_shared<InMemoryUserDefaults>();
    // Starts from the expected text and not from what the first store wrote. An error made alike
    // in writing and reading would otherwise cancel out.
    written->setData(key, stored);
    EXPECT_EQ(open(written)->events(), std::vector<Event>{event});
    EXPECT_TRUE(written->keys().filter(".unreadable.").isEmpty()) << "the stored text was set aside as unreadable";
}

} // namespace

TEST(StoredForm, AuditLog)
{
    // The keys in the expected text are in alphabetical order, not in the order of these
    // arguments. The fraction of 42.5 must survive.
    const AuditEvent event(kID, AuditEventAction::updated, "local-user", QString("org-1"), "AppSettings", "local",
                           {{"source", "local"}}, 42.5);
    expectStoredForm<LocalAuditLogService>(
        [](std::shared_ptr<UserDefaults> defaults) {
            return std::make_unique<LocalAuditLogService>(defaults, LocalAuditLogService::kStorageKey, 2000);
        },
        LocalAuditLogService::kStorageKey, event,
        R"([{"action":"updated","actorUserID":"local-user","createdAt":42.5,"entityID":"local","entityType":"AppSettings",)"
        R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","metadata":{"source":"local"},"orgID":"org-1"}])");
}

TEST(StoredForm, UsageEventsWithTheirTarget)
{
    // The bundle id comes before the application name in the constructor. With the optional fields
    // filled in, the spelling of their keys is checked as well.
    const UsageEvent event(kID, kNow - 60, 3, QString("org.gnome.TextEditor"), QString("Text Editor"), 12, 0.5);
    expectStoredForm<UsageAnalyticsService>(
        [](std::shared_ptr<UserDefaults> defaults) {
            // The fixed clock keeps the event one minute old. With the real time it would one day
            // pass the 12 months and be dropped on opening.
            return std::make_unique<UsageAnalyticsService>(defaults, UsageAnalyticsService::kStorageKey, 12,
                                                           calendarIn("UTC"), [] { return kNow; });
        },
        UsageAnalyticsService::kStorageKey, event,
        R"([{"durationMinutes":0.5,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","slotIndex":3,)"
        R"("targetAppName":"Text Editor","targetBundleIdentifier":"org.gnome.TextEditor","timestamp":763482960,"wordCount":12}])");
}

TEST(StoredForm, GrammarEventsWithTheirTarget)
{
    // An action of two words, so the inner capital letter of the stored spelling is checked too.
    const GrammarUsageEvent event(kID, kNow - 60, GrammarSuggestionAction::replacementFailed, "de",
                                  QString("org.gnome.TextEditor"), QString("Text Editor"), 7);
    expectStoredForm<GrammarAnalyticsService>(
        [](std::shared_ptr<UserDefaults> defaults) {
            // Pinned to kNow for the same reason as the usage store: the event has to stay inside
            // the retention period.
            return std::make_unique<GrammarAnalyticsService>(defaults, GrammarAnalyticsService::kStorageKey, 12,
                                                             calendarIn("UTC"), [] { return kNow; });
        },
        GrammarAnalyticsService::kStorageKey, event,
        R"([{"action":"replacementFailed","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","languageCode":"de",)"
        R"("targetAppName":"Text Editor","targetBundleIdentifier":"org.gnome.TextEditor","timestamp":763482960,"wordCount":7}])");
}
