/*
 * Runs a file-backed sync transport against real files and checks both what its calls return and
 * what the file then holds. Each test sets up its own environment and path, then waits for send
 * and fetch through runTask. Seeded files show what a send keeps and which contents both calls
 * refuse.
 */
#include "services/sync/LocalFileSyncTransport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

namespace {

// Each call makes a fresh id while the entity stays the same, so two envelopes share an identity
// only when one is copied from the other.
SyncEnvelope envelope(qint64 clock, const QString &device = QStringLiteral("device-a"), Date updatedAt = 10)
{
    SyncEnvelope e;
    e.id = makeUuid();
    e.entityType = SyncEntityType::styleProfile;
    e.entityID = QStringLiteral("style-profiles");
    e.logicalClock = clock;
    e.deviceID = device;
    e.updatedAt = updatedAt;
    return e;
}

QJsonObject readStore(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return json::parseObject(file.readAll());
}

// QFile creates no folders, so the parent is made first. A failed ASSERT leaves only this helper,
// not the calling test.
void writeStore(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(LocalFileSyncTransport, TheFirstSendCreatesTheFileAndLaterSendsMergeByIdentifier)
{
    ScopedXdgEnvironment xdg;
    const QString path = LocalFileSyncTransport::defaultStoreURL();
    EXPECT_EQ(path, xdg.dataHome() + "/Quillane/sync-control-plane.json");
    LocalFileSyncTransport transport;

    // Must run before the first real send: an empty send creates no file, and fetching without one
    // gives an empty list, not an error.
    EXPECT_TRUE(runTask(transport.send({})).empty());
    EXPECT_TRUE(runTask(transport.fetchRemoteEnvelopes(0, std::nullopt)).empty());
    EXPECT_FALSE(QFileInfo::exists(path));

    const SyncEnvelope first = envelope(1);
    EXPECT_EQ(runTask(transport.send({first})), std::vector<QUuid>{first.id});
    EXPECT_EQ(readStore(path).value("version"), QJsonValue(1));

    SyncEnvelope replaced = first;
    replaced.logicalClock = 3;
    SyncEnvelope twiceLater = replaced;
    twiceLater.entityID = QStringLiteral("later");
    // The result names an id per envelope sent, repeats included, yet one record remains: at equal
    // clock 3, the later in the batch wins.
    EXPECT_EQ(runTask(transport.send({replaced, twiceLater})), (std::vector<QUuid>{first.id, first.id}));
    const auto stored = runTask(transport.fetchRemoteEnvelopes(0, std::nullopt));
    EXPECT_EQ(stored, std::vector<SyncEnvelope>{twiceLater});
}

TEST(LocalFileSyncTransport, OrdersByClockTimeAndIdentifierAndKeepsTheVersion)
{
    ScopedXdgEnvironment xdg;
    const QString path = xdg.root() + "/store/sync.json";
    writeStore(path, R"({"version":2,"envelopes":[]})");
    LocalFileSyncTransport transport(path);
    SyncEnvelope b = envelope(5);
    SyncEnvelope a = envelope(5);
    // Clock 5 and time 10 tie, so the id alone puts a before b, although b is sent first.
    b.id = QUuid::fromString(QStringLiteral("B0000000-0000-4000-8000-000000000000"));
    a.id = QUuid::fromString(QStringLiteral("A0000000-0000-4000-8000-000000000000"));
    const SyncEnvelope other = envelope(6, "device-b");
    const SyncEnvelope old = envelope(2, "device-b");
    runTask(transport.send({other, b, old, a}));
    EXPECT_EQ(readStore(path).value("version"), QJsonValue(2));

    EXPECT_EQ(runTask(transport.fetchRemoteEnvelopes(0, std::nullopt)), (std::vector<SyncEnvelope>{old, a, b, other}));
    // Here old drops out by its clock 2, a and b by their device.
    EXPECT_EQ(runTask(transport.fetchRemoteEnvelopes(5, QStringLiteral("device-a"))), std::vector<SyncEnvelope>{other});
    EXPECT_EQ(runTask(transport.fetchRemoteEnvelopes(4, QStringLiteral("device-b"))),
              (std::vector<SyncEnvelope>{a, b}));
}

TEST(LocalFileSyncTransport, AnUnreadableFileFailsBothOperationsAndIsLeftAlone)
{
    ScopedXdgEnvironment xdg;
    const QString path = xdg.root() + "/sync.json";
    for (const QByteArray &content : {QByteArray(R"({"envelopes":[]})"), QByteArray("not json"),
                                      QByteArray(R"({"version":1,"envelopes":[{"id":"x"}]})")}) {
        writeStore(path, content);
        LocalFileSyncTransport transport(path);
        EXPECT_THROW(runTask(transport.send({envelope(1)})), LocalFileSyncTransportError);
        EXPECT_THROW(runTask(transport.fetchRemoteEnvelopes(0, std::nullopt)), LocalFileSyncTransportError);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Compares raw bytes, so even a rewrite with equivalent JSON after the failed send would
        // show.
        EXPECT_EQ(file.readAll(), content);
    }
}
