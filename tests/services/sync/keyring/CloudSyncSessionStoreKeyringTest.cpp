/*
 * Runs the session store against a live Secret Service and checks it from two sides: through the
 * store's own asynchronous load, save and clear, and through separate QKeychain jobs that reach
 * the same item directly. The keyring outlives a single test while the in-memory user defaults are
 * new for each, so the fixture clears the stored session before the body runs. The tests follow a
 * session through saving, reading back and clearing, then through the move out of user defaults,
 * and lastly check a stored value that is no session.
 */
#include "services/sync/CloudSyncSessionStore.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>

#include <memory>

#include <qt6keychain/keychain.h>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

namespace {

const QString kKey = QStringLiteral("quillane.cloud-sync-session.v1");
// The last field is the largest signed 64-bit integer. A pass through a double would round it up
// by one, so comparing whole sessions also catches lost precision.
const CloudSyncPersistedSession kSession{"firebase-user", "me@example.com", "refresh-token-secret", true,
                                         9223372036854775807};

// What the Secret Service holds under the store's item, read by a fresh job.
std::optional<QByteArray> keyringItem()
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(kKey);
    // With auto-delete on, the job would delete itself after finishing, although the unique_ptr
    // owns it and its error and data are still read below.
    job->setAutoDelete(false);
    job->setKey(QStringLiteral("primary"));
    bool done = false;
    QObject::connect(job.get(), &QKeychain::Job::finished, [&] { done = true; });
    job->start();
    EXPECT_TRUE(waitUntil([&] { return done; }));
    // A missing item and a failed read both end here, so nullopt alone does not tell them apart.
    if (job->error() != QKeychain::NoError) {
        return std::nullopt;
    }
    return job->binaryData();
}

class CloudSyncSessionStoreKeyring : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so neither the clear below nor
        // any test touches the keyring of an ordinary session.
        if (qEnvironmentVariable("QUILLANE_KEYRING_SESSION") != QLatin1String("1")) {
            GTEST_SKIP() << "needs tests/support/run-with-keyring.sh";
        }
        runTask(CloudSyncSessionStore(defaults).clear());
    }
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
};

} // namespace

TEST_F(CloudSyncSessionStoreKeyring, KeepsTheSessionInTheSecretServiceOnly)
{
    {
        CloudSyncSessionStore store(defaults);
        EXPECT_FALSE(runTask(store.load()).has_value());
        EXPECT_TRUE(runTask(store.save(kSession)));
    }
    // A new run reads it back, exact to the last bit of the clock.
    CloudSyncSessionStore store(defaults);
    EXPECT_EQ(runTask(store.load()), kSession);
    EXPECT_TRUE(keyringItem().has_value());
    EXPECT_TRUE(defaults->keys().isEmpty());

    // Nothing under HOME holds the refresh token in the clear.
    QDirIterator files(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(file.readAll().contains("refresh-token-secret")) << file.fileName().toStdString();
        }
    }

    runTask(store.clear());
    EXPECT_FALSE(runTask(store.load()).has_value());
    EXPECT_FALSE(keyringItem().has_value());
    EXPECT_FALSE(runTask(CloudSyncSessionStore(defaults).load()).has_value());
}

TEST_F(CloudSyncSessionStoreKeyring, MovesASessionLeftInUserDefaultsIntoTheSecretService)
{
    defaults->setData(kKey, json::compact(kSession.toJson()));
    CloudSyncSessionStore store(defaults);
    EXPECT_EQ(runTask(store.load()), kSession);
    // Moved once the Secret Service has taken it.
    EXPECT_TRUE(waitUntil([&] { return !defaults->data(kKey).has_value(); }));
    // Empty user defaults leave the keyring as the only source this session can come from.
    EXPECT_EQ(runTask(CloudSyncSessionStore(std::make_shared<InMemoryUserDefaults>()).load()), kSession);
}

TEST_F(CloudSyncSessionStoreKeyring, AValueThatDoesNotDecodeIsAbsentAndLeftAlone)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(kKey);
    job->setAutoDelete(false);
    job->setKey(QStringLiteral("primary"));
    // Well-formed JSON that lacks the refresh token, so it parses and yet gives no session.
    job->setBinaryData(R"({"userID":"u","email":"e"})");
    bool done = false;
    QObject::connect(job.get(), &QKeychain::Job::finished, [&] { done = true; });
    job->start();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(runTask(CloudSyncSessionStore(defaults).load()).has_value());
    EXPECT_EQ(keyringItem(), QByteArray(R"({"userID":"u","email":"e"})"));
}
