#include "platform/foundation/UserDefaults.h"
#include "core/sync/SyncWriteUnit.h"
#include "services/observability/SystemLog.h"
#include "services/sync/OfflineSyncQueueService.h"
#include "support/FaultyDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace quillane;
using quillane::test::FaultyDefaults;

namespace {

const QString kQueueKey = QStringLiteral("quillane.sync-queue.v1");
const QString kClockKey = QStringLiteral("quillane.sync-queue.v1.logical-clock");

struct Outbox {
    std::shared_ptr<FaultyDefaults> defaults = std::make_shared<FaultyDefaults>();
    Date time = 1000;
    std::unique_ptr<OfflineSyncQueueService> queue = make();

    std::unique_ptr<OfflineSyncQueueService> make()
    {
        return std::make_unique<OfflineSyncQueueService>(defaults, kQueueKey, [this] { return time; });
    }
    SyncEnvelope made(const QString &entityID = QStringLiteral("general-preferences"))
    {
        return queue->makeEnvelope(SyncEntityType::generalPreferences, entityID, SyncOperation::upsert,
                                   QStringLiteral("{}"), QStringLiteral("u"), std::nullopt, QStringLiteral("d"));
    }
    SyncEnvelope withClock(qint64 clock, Date updatedAt)
    {
        SyncEnvelope e = made();
        e.logicalClock = clock;
        e.updatedAt = updatedAt;
        return e;
    }
    std::vector<qint64> clocks() const
    {
        std::vector<qint64> result;
        for (const auto &e : queue->pending(1000)) {
            result.push_back(e.logicalClock);
        }
        return result;
    }
};

} // namespace

TEST(OfflineSyncQueue, FreshStoreStartsTheClockAtOneAndStoresBothKeys)
{
    Outbox box;
    EXPECT_EQ(box.queue->count(), 0);
    const SyncEnvelope first = box.made();
    EXPECT_EQ(first.logicalClock, 1);
    // Stamped just after the wall clock, the newest stamp so far.
    EXPECT_DOUBLE_EQ(first.updatedAt, 1000.001);
    EXPECT_EQ(box.defaults->data(kClockKey), QByteArray("1"));
    EXPECT_EQ(box.defaults->data(kQueueKey), QByteArray("[]"));
    EXPECT_EQ(box.queue->count(), 0);

    // Restarted: the queue and clock come back from the store.
    box.queue->enqueue(first);
    box.queue = box.make();
    EXPECT_EQ(box.queue->pending(10), std::vector<SyncEnvelope>{first});
    EXPECT_EQ(box.made().logicalClock, 2);
}

TEST(OfflineSyncQueue, TheClockStartsAboveBothTheStoredClockAndTheQueue)
{
    Outbox box;
    box.queue->enqueue(box.withClock(9, 1));
    box.defaults->setData(kClockKey, "5");
    box.queue = box.make();
    EXPECT_EQ(box.made().logicalClock, 10);

    // An unreadable outbox starts empty; the clock comes from its own key.
    box.defaults->setData(kQueueKey, R"([{"id":"nope"}])");
    box.defaults->setData(kClockKey, "5");
    box.queue = box.make();
    EXPECT_EQ(box.queue->count(), 0);
    EXPECT_EQ(box.made().logicalClock, 6);
}

TEST(OfflineSyncQueue, KeepsClockThenTimeOrderAndReplacesByIdentifier)
{
    Outbox box;
    box.queue->enqueue(box.withClock(7, 1));
    const SyncEnvelope three = box.withClock(3, 1);
    box.queue->enqueue(three);
    box.queue->enqueue(box.withClock(5, 1));
    EXPECT_EQ(box.clocks(), (std::vector<qint64>{3, 5, 7}));

    SyncEnvelope moved = three;
    moved.logicalClock = 9;
    box.queue->enqueue(moved);
    EXPECT_EQ(box.clocks(), (std::vector<qint64>{5, 7, 9}));
    EXPECT_EQ(box.queue->count(), 3);

    const SyncEnvelope late = box.withClock(20, 2);
    const SyncEnvelope early = box.withClock(20, 1);
    const SyncEnvelope sameAsEarly = box.withClock(20, 1);
    box.queue->enqueue(late);
    box.queue->enqueue(early);
    box.queue->enqueue(sameAsEarly);
    const auto all = box.queue->pending(100);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[3].id, early.id);
    EXPECT_EQ(all[4].id, sameAsEarly.id);
    EXPECT_EQ(all[5].id, late.id);

    EXPECT_TRUE(box.queue->pending(0).empty());
    EXPECT_TRUE(box.queue->pending(-3).empty());
    EXPECT_EQ(box.queue->pending(2).size(), 2u);
}

TEST(OfflineSyncQueue, MarkSyncedClearAndObserveWriteOnlyWhenTheyMust)
{
    Outbox box;
    const SyncEnvelope a = box.made();
    box.queue->enqueue(a);
    int writes = box.defaults->writes;
    box.queue->markSynced({});
    EXPECT_EQ(box.defaults->writes, writes);
    box.queue->markSynced({makeUuid()});
    EXPECT_GT(box.defaults->writes, writes);
    EXPECT_EQ(box.queue->count(), 1);
    box.queue->markSynced({a.id});
    EXPECT_EQ(box.queue->count(), 0);

    box.queue->clear();
    EXPECT_EQ(box.made().logicalClock, 2);

    writes = box.defaults->writes;
    box.queue->observeRemoteLogicalClock(2);
    box.queue->observeRemoteLogicalClock(-4);
    EXPECT_EQ(box.defaults->writes, writes);
    box.queue->observeRemoteLogicalClock(40);
    EXPECT_EQ(box.made().logicalClock, 41);
}

TEST(OfflineSyncQueue, ChangesMadeOfflineAreStampedAboveAClockSeenLater)
{
    // Made offline with low clocks, then a pull shows other computers at 20:
    // the queued changes move above it, keeping their own order. Another
    // writer's record queued to be sent again unchanged keeps its clock,
    // after a restart too.
    Outbox box;
    const SyncEnvelope first = box.made("a");
    box.queue->enqueue(first);
    const SyncEnvelope second = box.made("b");
    box.queue->enqueue(second);
    SyncEnvelope copy = box.withClock(2, 500);
    copy.keepsClock = true;
    box.queue->enqueue(copy);
    box.queue->observeRemoteLogicalClock(20);
    const auto queued = box.queue->pending(10);
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0].id, copy.id);
    EXPECT_EQ(queued[0].logicalClock, 2);
    EXPECT_EQ(queued[1].id, first.id);
    EXPECT_EQ(queued[1].logicalClock, 21);
    EXPECT_EQ(queued[2].logicalClock, 22);
    EXPECT_EQ(box.made().logicalClock, 23);
    // Stored as well.
    const auto stored = box.make()->pending(10);
    EXPECT_EQ(stored, queued);
    EXPECT_TRUE(stored[0].keepsClock);
    EXPECT_FALSE(stored[1].keepsClock);
}

TEST(OfflineSyncQueue, TheClockStopsAtTheTopOfThe64BitRange)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    Outbox box;
    box.queue->observeRemoteLogicalClock(max - 1);
    EXPECT_EQ(box.made().logicalClock, max);
    EXPECT_EQ(box.made().logicalClock, max);
    box.queue->enqueue(box.made());
    box.queue = box.make();
    EXPECT_EQ(box.queue->pending(1).front().logicalClock, max);
    EXPECT_EQ(box.made().logicalClock, max);
    // Restamping at the top cannot wrap either.
    box.queue->observeRemoteLogicalClock(max);
    EXPECT_EQ(box.queue->pending(1).front().logicalClock, max);
}

TEST(OfflineSyncQueue, RemembersItemDeletesAcrossRestartsUntilCleared)
{
    Outbox box;
    const QString item = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    box.time = 500;
    const SyncEnvelope removal = box.queue->makeEnvelope(SyncEntityType::dictionaryTerm, item, SyncOperation::remove,
                                                         {}, QStringLiteral("u"), {}, QStringLiteral("d"));
    box.queue->enqueue(removal);
    // Whole lists and singletons are no items.
    box.queue->enqueue(box.queue->makeEnvelope(SyncEntityType::dictionaryTerm, "personal-dictionary",
                                               SyncOperation::remove, {}, QStringLiteral("u"), {},
                                               QStringLiteral("d")));
    box.queue->markSynced({removal.id});
    const QString key = *listItemKey(removal);
    EXPECT_EQ(key, "dictionaryTerm:" + item.toUpper());
    // An older delete learnt later does not move the time back.
    box.queue->rememberItemDelete(key, 200);

    box.queue = box.make();
    EXPECT_EQ(box.queue->itemDeletedAt(key), removal.updatedAt);
    EXPECT_FALSE(box.queue->itemDeletedAt("dictionaryTerm:personal-dictionary").has_value());

    // Only the newest are kept.
    for (int i = 0; i < OfflineSyncQueueService::maxRememberedItemDeletes; ++i) {
        box.queue->rememberItemDelete(QStringLiteral("snippetTemplate:%1").arg(i), 1000 + i);
    }
    EXPECT_FALSE(box.queue->itemDeletedAt(key).has_value());
    EXPECT_EQ(box.queue->itemDeletedAt("snippetTemplate:0"), 1000.0);

    box.queue->clear();
    EXPECT_FALSE(box.make()->itemDeletedAt("snippetTemplate:0").has_value());
}

// A unit is written whole when committed, not at all when it goes out of
// scope uncommitted, never inside another one, and tells when a write failed.
TEST(OfflineSyncQueue, WriteUnitsCommitWholeAbandonCleanlyAndDoNotNest)
{
    Outbox box;
    box.queue->enqueue(box.made());
    const int writesBefore = box.defaults->writes;
    const auto storedQueue = box.defaults->data(kQueueKey);
    try {
        SyncWriteUnit unit(*box.queue);
        box.queue->enqueue(box.made(QStringLiteral("refinement-policy")));
        box.queue->setCommitTimeCursor(42.0);
        EXPECT_THROW(SyncWriteUnit nested(*box.queue), std::logic_error);
        throw std::runtime_error("cut short");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(box.queue->count(), 1);
    EXPECT_FALSE(box.queue->commitTimeCursor().has_value());
    EXPECT_EQ(box.defaults->writes, writesBefore);
    EXPECT_EQ(box.defaults->data(kQueueKey), storedQueue);

    {
        SyncWriteUnit unit(*box.queue);
        box.queue->enqueue(box.made(QStringLiteral("refinement-policy")));
        AppSettings settings = AppSettings::defaultValue();
        settings.theme = AppTheme::dark;
        EXPECT_TRUE(unit.commit(settings, QStringLiteral("settings"), [&](const AppSettings &s) {
            return box.defaults->setData(QStringLiteral("settings"), json::compact(s.toJson()));
        }));
    }
    EXPECT_EQ(box.make()->count(), 2);
    EXPECT_TRUE(box.defaults->data(QStringLiteral("settings")).has_value());
    EXPECT_FALSE(box.defaults->data(box.queue->journalKey()).has_value());

    // A store that takes nothing more: the unit says so, and its journal
    // (had it been written) would complete it at the next start.
    box.defaults->full = true;
    SyncWriteUnit failing(*box.queue);
    box.queue->enqueue(box.made(QStringLiteral("third")));
    EXPECT_FALSE(failing.commit());
}

// Where reading by commit time stands outlives a restart; a state stored by
// an earlier version, with a cursor and no position, still reads.
TEST(OfflineSyncQueue, TheCommitTimePositionIsStoredAndAnEarlierStateStillReads)
{
    Outbox box;
    box.defaults->setData(kQueueKey + ".state", R"({"stamp":900,"commitTimeCursor":750.5})");
    box.queue = box.make();
    EXPECT_EQ(box.queue->commitTimeCursor(), 750.5);
    EXPECT_FALSE(box.queue->commitTimePosition().has_value());

    const CommitPosition position{760.25, QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")};
    box.queue->setCommitTimePosition(position);
    EXPECT_EQ(box.make()->commitTimePosition(), position);
    box.queue->clear();
    EXPECT_FALSE(box.make()->commitTimePosition().has_value());
}

// A unit whose settings cannot be written keeps its journal, and nothing of
// its own reaches the store ahead of them; a later unit, which writes
// nothing to the settings, keeps it too and takes it along; the first one
// after the settings can be written again stores all of it and removes it.
// Had Quillane stopped in between, it goes on from the journal, the
// settings included, and says so; a write once they can be stored again
// stores all of it.
TEST(OfflineSyncQueue, AFailedUnitKeepsItsJournalUntilAllOfItIsWritten)
{
    const QString settingsKey = QStringLiteral("settings");
    Outbox box;
    box.queue->enqueue(box.made());
    const auto storedQueue = box.defaults->data(kQueueKey);
    box.defaults->readOnlyKey = settingsKey;
    const auto save = [&](const AppSettings &settings) {
        return box.defaults->setData(settingsKey, json::compact(settings.toJson()));
    };
    AppSettings merged = AppSettings::defaultValue();
    merged.theme = AppTheme::dark;
    {
        SyncWriteUnit unit(*box.queue);
        box.queue->setCommitTimeCursor(42.0);
        box.queue->enqueue(box.made(QStringLiteral("refinement-policy")));
        EXPECT_FALSE(unit.commit(merged, settingsKey, save));
    }
    EXPECT_TRUE(box.defaults->data(box.queue->journalKey()).has_value());
    EXPECT_EQ(box.defaults->data(kQueueKey), storedQueue);
    {
        SyncWriteUnit unit(*box.queue);
        box.queue->rememberItemDelete(QStringLiteral("dictionaryTerm:x"), 50);
        EXPECT_FALSE(unit.commit());
    }
    const auto journal = box.defaults->data(box.queue->journalKey());
    ASSERT_TRUE(journal.has_value());
    EXPECT_TRUE(journal->contains("dictionaryTerm:x"));
    EXPECT_TRUE(journal->contains("theme"));
    // Stopped here, while the settings still cannot be written.
    {
        Outbox restarted;
        for (const QString &key : box.defaults->keys()) {
            restarted.defaults->setData(key, *box.defaults->data(key));
        }
        restarted.defaults->readOnlyKey = settingsKey;
        std::vector<std::pair<SystemLog::Type, QString>> logged;
        const SystemLog::Writer previous =
            SystemLog::setWriter([&](SystemLog::Type type, const QString &line) { logged.emplace_back(type, line); });
        restarted.queue = restarted.make();
        EXPECT_EQ(restarted.queue->count(), 2);
        EXPECT_EQ(restarted.queue->commitTimeCursor(), 42.0);
        EXPECT_EQ(restarted.queue->itemDeletedAt(QStringLiteral("dictionaryTerm:x")), 50.0);
        EXPECT_TRUE(restarted.queue->holdsUnwritten());
        const auto keptSettings = restarted.queue->unwrittenValue(settingsKey);
        ASSERT_TRUE(keptSettings.has_value());
        EXPECT_TRUE(keptSettings->contains("\"theme\":\"dark\""));
        EXPECT_EQ(restarted.defaults->data(kQueueKey), storedQueue);
        EXPECT_EQ(restarted.defaults->data(restarted.queue->journalKey()), journal);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].first, SystemLog::Type::error);
        EXPECT_EQ(logged[0].second.toStdString(),
                  "Cloud sync could not yet store the changes it had kept to write (the settings cannot be stored). "
                  "It keeps them and goes on from them, the settings included, and writes them with its next change "
                  "or when Quillane starts again.");

        restarted.defaults->readOnlyKey.clear();
        restarted.queue->setCommitTimeCursor(44.0);
        SystemLog::setWriter(previous);
        EXPECT_FALSE(restarted.queue->holdsUnwritten());
        EXPECT_FALSE(restarted.defaults->data(restarted.queue->journalKey()).has_value());
        EXPECT_EQ(restarted.defaults->data(settingsKey), keptSettings);
        const auto again = restarted.make();
        EXPECT_EQ(again->count(), 2);
        EXPECT_EQ(again->commitTimeCursor(), 44.0);
        EXPECT_EQ(again->itemDeletedAt(QStringLiteral("dictionaryTerm:x")), 50.0);
    }

    box.defaults->readOnlyKey.clear();
    {
        SyncWriteUnit unit(*box.queue);
        box.queue->setCommitTimeCursor(43.0);
        EXPECT_TRUE(unit.commit());
    }
    EXPECT_FALSE(box.defaults->data(box.queue->journalKey()).has_value());
    ASSERT_TRUE(box.defaults->data(settingsKey).has_value());
    EXPECT_TRUE(box.defaults->data(settingsKey)->contains("\"theme\":\"dark\""));
    auto restarted = box.make();
    EXPECT_EQ(restarted->count(), 2);
    EXPECT_EQ(restarted->commitTimeCursor(), 43.0);
    EXPECT_EQ(restarted->itemDeletedAt(QStringLiteral("dictionaryTerm:x")), 50.0);
}

// The journal holds each value as JSON writes it, whatever text the settings
// carry (quotes, backslashes, controls, text beyond ASCII): read back, each
// is the bytes the unit would have written, and written again as JSON, the
// journal is the same bytes.
TEST(OfflineSyncQueue, TheJournalHoldsEachValueAsJsonWritesIt)
{
    const QString settingsKey = QStringLiteral("settings");
    Outbox box;
    box.defaults->readOnlyKey = settingsKey;
    AppSettings merged = AppSettings::defaultValue();
    PersonalDictionaryTerm term;
    term.spokenForm = QString::fromUtf8("say \"q\" \\ back\tslash\n\r\b\f\x01\x1f\x7f");
    term.writtenForm = QString::fromUtf8("Zoë — 東京 \xF0\x9F\x8E\x99 \xE2\x80\xA8 /");
    merged.personalDictionary.push_back(term);
    QByteArray written;
    {
        SyncWriteUnit unit(*box.queue);
        box.queue->setCommitTimeCursor(42.0);
        box.queue->enqueue(box.made());
        EXPECT_FALSE(unit.commit(merged, settingsKey, [&](const AppSettings &settings) {
            written = json::compact(settings.toJson());
            return box.defaults->setData(settingsKey, written);
        }));
    }
    const auto journal = box.defaults->data(box.queue->journalKey());
    ASSERT_TRUE(journal.has_value());
    const QJsonObject read = json::parseObject(*journal);
    EXPECT_EQ(json::compact(read), *journal);
    EXPECT_EQ(read.value(settingsKey).toString().toUtf8(), written);
    EXPECT_EQ(box.make()->unwrittenValue(settingsKey), written);
}

// Settings encoded again and again by one encoder, which keeps each term's
// JSON, are the bytes they encode to whole, whatever changed in between: a
// term's text (in another normal form too), its time, terms added, removed
// and moved, one identifier twice, and text elsewhere that reads like the
// dictionary's key.
TEST(OfflineSyncQueue, SettingsEncodedAgainAreTheBytesTheyEncodeToWhole)
{
    SettingsEncoder encoder;
    AppSettings settings = AppSettings::defaultValue();
    const auto check = [&](const char *step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(encoder.encode(settings), json::compact(settings.toJson()));
    };
    check("no terms");
    for (int i = 0; i < 4; ++i) {
        PersonalDictionaryTerm term;
        term.spokenForm = QStringLiteral("term %1 \"quoted\" \\").arg(i);
        term.writtenForm = QString::fromUtf8("Zoë \xF0\x9F\x8E\x99 \t%1").arg(i);
        term.updatedAt = 1700000000.25 + i;
        settings.personalDictionary.push_back(term);
    }
    check("terms");
    settings.personalDictionary[1].writtenForm = QString::fromUtf8("Zoe\xCC\x88");
    check("a term's text changed");
    settings.personalDictionary[1].writtenForm = QString::fromUtf8("Zo\xC3\xAB");
    check("the same text in another normal form");
    settings.personalDictionary[2].updatedAt += 0.5;
    settings.personalDictionary[2].bundleIdentifier = QStringLiteral("org.example.editor");
    check("a term's time and application changed");
    settings.personalDictionary.erase(settings.personalDictionary.begin());
    std::swap(settings.personalDictionary[0], settings.personalDictionary[1]);
    settings.personalDictionary.push_back(PersonalDictionaryTerm{});
    check("terms removed, moved and added");
    settings.personalDictionary.push_back(settings.personalDictionary[1]);
    check("a term twice");
    settings.personalDictionary.insert(settings.personalDictionary.begin(), settings.personalDictionary[1]);
    settings.personalDictionary.front().writtenForm = QStringLiteral("another text");
    check("one identifier with two texts");
    settings.whisperCLIPath = QStringLiteral("\"personalDictionary\":[]");
    check("text that reads like the dictionary's key");
    settings.personalDictionary.clear();
    check("every term removed");
}

// On the real file store: a unit whose settings cannot be written (a
// read-only file) keeps its journal, and a later one made while nothing can
// be written (a full disk), which stores nothing of its own, leaves that
// journal as it is. Started again, the queue goes on from the first one's
// change, the settings included; the second one's was never stored.
TEST(OfflineSyncQueue, AUnitThatWroteNothingRemovesNoEarlierJournal)
{
    QTemporaryDir folder;
    auto files = std::make_shared<FileUserDefaults>(folder.path());
    auto defaults = std::make_shared<FaultyDefaults>(files);
    const QString settingsKey = QStringLiteral("quillane.settings.v1");
    ASSERT_TRUE(files->setData(settingsKey, json::compact(AppSettings::defaultValue().toJson())));
    defaults->readOnlyKey = settingsKey;
    const auto make = [&] {
        return std::make_unique<OfflineSyncQueueService>(defaults, kQueueKey, [] { return Date(1000); });
    };
    auto queue = make();
    const auto change = [&](const QString &entity, AppTheme theme) {
        AppSettings settings = AppSettings::defaultValue();
        settings.theme = theme;
        SyncWriteUnit unit(*queue);
        queue->enqueue(queue->makeEnvelope(SyncEntityType::generalPreferences, entity, SyncOperation::upsert,
                                           QStringLiteral("{}"), QStringLiteral("u"), std::nullopt,
                                           QStringLiteral("d")));
        return unit.commit(settings, settingsKey, [&](const AppSettings &s) {
            return defaults->setData(settingsKey, json::compact(s.toJson()));
        });
    };
    EXPECT_FALSE(change(QStringLiteral("first"), AppTheme::dark));
    const auto journal = files->data(queue->journalKey());
    ASSERT_TRUE(journal.has_value());
    defaults->full = true;
    EXPECT_FALSE(change(QStringLiteral("second"), AppTheme::light));
    EXPECT_EQ(files->data(queue->journalKey()), journal);

    defaults->full = false;
    queue = make();
    ASSERT_EQ(queue->count(), 1);
    EXPECT_EQ(queue->pending(1).front().entityID, "first");
    const auto keptSettings = queue->unwrittenValue(settingsKey);
    ASSERT_TRUE(keptSettings.has_value());
    EXPECT_TRUE(keptSettings->contains("\"theme\":\"dark\""));
}
