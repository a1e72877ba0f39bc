#include "services/sync/CloudSyncSessionStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

TEST(CloudSyncSessionStoreWithoutSecretService, KeepsTheSessionForThisRunAndSaysItCouldNotBeSaved)
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    CloudSyncSessionStore store(defaults);
    EXPECT_FALSE(runTask(store.load()).has_value());
    const CloudSyncPersistedSession session{"user", "me@example.com", "refresh", true, 3};
    EXPECT_FALSE(runTask(store.save(session)));
    EXPECT_EQ(runTask(store.load()), session);
    // Never written anywhere in the clear instead.
    EXPECT_TRUE(defaults->keys().isEmpty());

    // A session left in user defaults by an earlier version is still read,
    // and stays there until it can be moved.
    auto legacy = std::make_shared<InMemoryUserDefaults>();
    legacy->setData(QStringLiteral("quillane.cloud-sync-session.v1"), json::compact(session.toJson()));
    CloudSyncSessionStore legacyStore(legacy);
    EXPECT_EQ(runTask(legacyStore.load()), session);
    spin(100);
    EXPECT_TRUE(legacy->data(QStringLiteral("quillane.cloud-sync-session.v1")).has_value());
}
