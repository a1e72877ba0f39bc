/*
 * Saves, replaces, reads and clears the desktop session in a running Secret Service, then looks at
 * the result from outside the store. Reads go through newly made stores, because a store that has
 * just saved could answer from memory. The secret-tool program shows which items exist, and a scan
 * of the home folder shows whether tokens leaked into files. The tests share one keyring item, so
 * each begins by clearing it.
 */
#include "AuthTestSupport.h"

#include "services/auth/DesktopAccountSessionStore.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>

using namespace quillane;
using namespace quillane::test;

namespace {

const QString kService = KeychainDesktopAccountSessionPersistence::defaultService();

// What the Secret Service holds for the session item, as another client sees it.
QStringList storedItems()
{
    // Runs secret-tool for up to ten seconds and reads both of its output streams. The text after
    // "secret = ", which is nine characters long, is one stored value. If the tool does not run,
    // the list is empty.
    QProcess search;
    search.start("secret-tool", {"search", "--all", "--unlock", "server", kService});
    search.waitForFinished(10000);
    QStringList items;
    const QString output = QString::fromUtf8(search.readAllStandardOutput() + search.readAllStandardError());
    for (const QString &line : output.split('\n')) {
        if (line.startsWith("secret = ")) {
            items << line.mid(9);
        }
    }
    return items;
}

class SessionStoreKeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, and it comes before the clear
        // below, so a run outside the prepared session does not delete a real sign-in.
        ASSERT_TRUE(qEnvironmentVariableIsSet("QUILLANE_KEYRING_SESSION")) << "run through run-with-keyring.sh";
        runTask(SecretServiceItem(kService, "primary").clear());
    }

    // Each token has its own text, so the scan for leaks can name the one it found. The quarter
    // second is exact in binary, so the time can be compared for equality after its trip through
    // JSON.
    DesktopAccountSession session{"user-1",
                                  "ada@example.com",
                                  QStringLiteral("Ada"),
                                  "access-secret-1",
                                  "refresh-secret-1",
                                  800000000.25,
                                  QStringLiteral("custom-secret-1")};
};

} // namespace

TEST_F(SessionStoreKeyringTest, ASavedSessionReadsBackAndASecondSaveReplacesIt)
{
    DesktopAccountSessionStore store;
    EXPECT_EQ(runTask(store.load()), std::nullopt);

    EXPECT_TRUE(runTask(store.save(session)).persisted);
    EXPECT_EQ(runTask(DesktopAccountSessionStore().load()), session);

    DesktopAccountSession second = session;
    second.accessToken = "access-secret-2";
    // Emptied so that the second save has fewer fields than the first: anything left over from the
    // first would show up when it is read back.
    second.displayName.reset();
    second.firebaseCustomToken.reset();
    const SessionSaveResult result = runTask(store.save(second));
    EXPECT_TRUE(result.persisted);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(runTask(DesktopAccountSessionStore().load()), second);

    const QStringList items = storedItems();
    // One item after two saves shows that the second replaced the first and did not add another.
    ASSERT_EQ(items.size(), 1) << items.join('\n').toStdString();
    const QJsonObject stored = QJsonDocument::fromJson(items.first().toUtf8()).object();
    // QJsonObject gives its keys in sorted order. The two empty optionals are left out altogether,
    // not written as null.
    EXPECT_EQ(stored.keys(), (QStringList{"accessToken", "email", "expiresAt", "refreshToken", "userID"}));
    EXPECT_EQ(stored.value("expiresAt").toDouble(), 800000000.25);
}

TEST_F(SessionStoreKeyringTest, ClearingRemovesTheItemAndClearingNothingSucceeds)
{
    DesktopAccountSessionStore store;
    EXPECT_NO_THROW(runTask(store.clear()));
    runTask(store.save(session));
    runTask(store.clear());
    EXPECT_EQ(runTask(DesktopAccountSessionStore().load()), std::nullopt);
    EXPECT_TRUE(storedItems().isEmpty());
}

TEST_F(SessionStoreKeyringTest, AStoredValueThatDoesNotDecodeReadsAsNoneAndIsLeftAlone)
{
    const SecretServiceItem item(kService, "primary");
    // The first value lacks only expiresAt, the second is not JSON, and the third has a number
    // where userID should be text.
    for (const QByteArray &value : {QByteArray(R"({"userID":"u","email":"e","accessToken":"a","refreshToken":"r"})"),
                                    QByteArray("not json"), QByteArray(R"({"userID":1})")}) {
        SCOPED_TRACE(value.toStdString());
        runTask(item.save(value));
        EXPECT_EQ(runTask(DesktopAccountSessionStore().load()), std::nullopt);
        // Reading must neither delete nor rewrite what it cannot decode, so the same bytes are
        // still there.
        EXPECT_EQ(runTask(item.load()), value);
    }
}

// Tokens live in the Secret Service only: nothing under the home folder holds them in the clear.
TEST_F(SessionStoreKeyringTest, NoTokenIsWrittenInTheClearAnywhereUnderHome)
{
    runTask(DesktopAccountSessionStore().save(session));
    // Proves that the tokens really were stored; otherwise finding none of them in the files would
    // mean nothing.
    ASSERT_EQ(runTask(DesktopAccountSessionStore().load()), session);
    // Hidden entries are included because keyring files usually live below a folder whose name
    // starts with a dot.
    QDirIterator files(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int checked = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray content = file.readAll();
        ++checked;
        for (const char *secret : {"access-secret-1", "refresh-secret-1", "custom-secret-1"}) {
            EXPECT_FALSE(content.contains(secret)) << file.fileName().toStdString() << " holds " << secret;
        }
    }
    EXPECT_GT(checked, 0) << "the keyring files should be there";
}
