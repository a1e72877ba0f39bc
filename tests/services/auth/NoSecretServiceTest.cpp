#include "AuthTestSupport.h"

#include "services/auth/DesktopAccountSessionStore.h"

using namespace quillane;
using namespace quillane::test;

// This program's session bus points at nothing, so no Secret Service runs.
TEST(NoSecretServiceTest, TheSessionIsKeptForTheRunAndTheFailureIsReported)
{
    DesktopAccountSessionStore store;
    EXPECT_EQ(runTask(store.load()), std::nullopt);

    const DesktopAccountSession session{"u",       "ada@example.com", std::nullopt,        "access",
                                        "refresh", 800000000,         QStringLiteral("ct")};
    const SessionSaveResult result = runTask(store.save(session));
    EXPECT_FALSE(result.persisted);
    EXPECT_TRUE(result.message.startsWith("Your Quillane sign-in could not be saved in the Secret Service ("))
        << result.message.toStdString();
    EXPECT_FALSE(result.message.contains("refresh")) << "no token in the message";
    EXPECT_EQ(runTask(store.load()), session);

    // A sign-out forgets it even though the Secret Service cannot be reached.
    EXPECT_THROW(runTask(store.clear()), AccountKeychainError);
    EXPECT_EQ(runTask(store.load()), std::nullopt);
}
