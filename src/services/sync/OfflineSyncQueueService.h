#pragma once

// The persistent outbox of sync envelopes and this computer's logical clock,
// kept in user defaults under "quillane.sync-queue.v1" (the JSON array of
// queued envelopes), "quillane.sync-queue.v1.logical-clock" (the clock) and
// "quillane.sync-queue.v1.item-deletes" (when list items were last deleted,
// by item; the newest entries only), "quillane.sync-queue.v1.setting-times"
// (when each field of the synced settings records last changed here),
// "quillane.sync-queue.v1.whole-lists" (the whole lists merged here) and
// "quillane.sync-queue.v1.state" (the newest stamp, where reading by commit
// time goes on and the count that stands in for reading by clock meanwhile,
// and whether a sign-in's upload is still due). A unit of
// several of these (and the settings) is first written whole to
// "quillane.sync-queue.v1.journal", which the next start completes when the
// unit was cut short. A unit whose writes fail (the settings' too: a
// read-only file, a full disk) keeps its journal, and nothing of the sync
// state is stored ahead of its settings; the writes after it take what it
// could not write along, until all of it is written. A start that cannot
// complete the journal either keeps it, and goes on from what it holds.

#include "core/SyncServices.h"
#include "platform/foundation/UserDefaults.h"

#include <QHash>
#include <QMutex>

#include <functional>
#include <map>
#include <memory>

namespace quillane {

class OfflineSyncQueueService final : public SyncQueueManaging {
public:
    static constexpr const char *defaultStorageKey = "quillane.sync-queue.v1";

    explicit OfflineSyncQueueService(std::shared_ptr<UserDefaults> userDefaults,
                                     QString storageKey = QString::fromLatin1(defaultStorageKey),
                                     NowProvider now = &currentDate);

    void enqueue(const SyncEnvelope &envelope) override;
    std::vector<SyncEnvelope> pending(qint64 limit) const override;
    void markSynced(const std::vector<QUuid> &ids) override;
    qint64 count() const override;
    SyncEnvelope makeEnvelope(SyncEntityType entityType, const QString &entityID, SyncOperation operation,
                              const std::optional<QString> &payloadJSON, const std::optional<QString> &userID,
                              const std::optional<QString> &orgID, const QString &deviceID) override;
    // Raises the clock; queued envelopes that are not above the observed
    // clock are stamped anew above it, in queue order (see the .cpp).
    void observeRemoteLogicalClock(qint64 clock) override;
    void clear() override;
    std::optional<Date> itemDeletedAt(const QString &itemKey) const override;
    void rememberItemDelete(const QString &itemKey, Date deletedAt) override;
    SettingFieldTimes settingFieldTimes() const override { return m_memory.settingFieldTimes; }
    void setSettingFieldTimes(const SettingFieldTimes &times) override;
    std::vector<WholeListMark> wholeListMarks() const override { return m_memory.wholeLists; }
    void rememberWholeList(const WholeListMark &mark) override;
    static constexpr size_t maxRememberedWholeLists = 50;
    bool bringRunawayClockBack(qint64 highestRead, qint64 maxStep) override;
    Date nextStamp() override;
    bool observeStamp(Date stamp) override;
    bool isPlausibleStamp(Date stamp) const override;
    std::optional<Date> commitTimeCursor() const override { return m_memory.commitTimeCursor; }
    std::optional<CommitPosition> commitTimePosition() const override { return m_memory.commitTimePosition; }
    void setCommitTimePosition(std::optional<CommitPosition> position) override;
    void setCommitTimeCursor(std::optional<Date> cursor) override;
    std::optional<ClockCheck> clockCheck() const override { return m_memory.clockCheck; }
    void setClockCheck(std::optional<ClockCheck> check) override;
    bool restoreUploadPending() const override { return m_memory.restoreUploadPending; }
    void setRestoreUploadPending(bool pending) override;
    bool holdsUnwritten() const override { return !m_unwritten.empty(); }
    bool holdsKept() const override { return m_keptParts != 0 || m_keptSettings; }
    bool holdsKeptSettings() const override { return m_keptSettings; }
    bool unwrittenSurvivesRestart() const override { return m_unwrittenKept; }
    std::optional<QByteArray> unwrittenValue(const QString &key) const override;

    // How many item deletes are remembered; the oldest go first.
    static constexpr qsizetype maxRememberedItemDeletes = 2000;

    qint64 logicalClockFloor() const { return m_memory.logicalClockFloor; }
    QString storageKey() const { return m_storageKey; }
    QString clockKey() const { return m_clockKey; }
    QString journalKey() const { return m_journalKey; }
    Date newestStamp() const { return m_memory.stamp; }

protected:
    void beginUnit() override;
    bool commitUnit(const QString &settingsKey, const QByteArray &settingsBytes,
                    const std::function<bool()> &writeSettings) override;
    void abandonUnit() override;
    void keepUnit(bool settingsChanged) override;

private:
    // What a write unit may change; a unit keeps a copy from its start, to
    // put back when it is abandoned.
    struct Memory {
        std::vector<SyncEnvelope> queue;
        qint64 logicalClockFloor = 0;
        QHash<QString, Date> itemDeletes;
        SettingFieldTimes settingFieldTimes;
        Date stamp = 0;
        std::optional<Date> commitTimeCursor;
        std::optional<CommitPosition> commitTimePosition;
        std::optional<ClockCheck> clockCheck;
        std::vector<WholeListMark> wholeLists;
        bool restoreUploadPending = false;
    };

    enum Part { queuePart = 1, itemDeletesPart = 2, settingTimesPart = 4, statePart = 8, wholeListsPart = 16 };

    void sortQueue();
    void persist();
    void persistItemDeletes();
    void persistSettingFieldTimes();
    void persistState();
    void write(int parts);
    std::vector<std::pair<QString, QByteArray>> encoded(int parts) const;
    void completeJournal();
    // The value of `key` this run goes on from: what is kept unwritten, else the store's.
    std::optional<QByteArray> stored(const QString &key) const;
    // `kept`: whether the journal holds them, for a restart.
    void setUnwritten(std::map<QString, QByteArray> values, bool kept);
    bool isOwnKey(const QString &key) const;
    // Writes `values` and what earlier units could not, as one unit (see
    // commitUnit()): every durable write goes through here.
    bool storeUnit(std::map<QString, QByteArray> values, const QString &settingsKey, const QByteArray &settingsBytes,
                   const std::function<bool()> &writeSettings);
    // Writes every value, the settings by `writeSettings` where given; when
    // one fails, puts back those written and tells which failed.
    bool writeWhole(const std::map<QString, QByteArray> &values, const std::function<bool()> &writeSettings,
                    QString *failedKey = nullptr);
    static QByteArray journalOf(const std::map<QString, QByteArray> &values);
    Date ownTime() const;
    qint64 nextLogicalClock();

    std::shared_ptr<UserDefaults> m_userDefaults;
    QString m_storageKey;
    QString m_clockKey;
    QString m_itemDeletesKey;
    QString m_settingTimesKey;
    QString m_stateKey;
    QString m_journalKey;
    QString m_wholeListsKey;
    NowProvider m_now;
    Memory m_memory;
    bool m_inUnit = false;
    Memory m_unitStart;
    int m_unitParts = 0;
    // What units kept for a later one changed (see keepUnit()), and
    // whether they changed the settings too.
    int m_keptParts = 0;
    bool m_keptSettings = false;
    // What a unit could not write (the settings included), by key, with the
    // journal that holds it: every later write takes it along (a newer value
    // of a key replaces it), and only one that has written all of it
    // removes the journal. Changed on the thread that writes; read by
    // unwrittenValue() from any.
    std::map<QString, QByteArray> m_unwritten;
    // Whether the journal holds all of m_unwritten; where it could not be
    // written, it may hold what an earlier unit left, or nothing.
    bool m_unwrittenKept = true;
    // Whether a journal of this queue is in the store.
    bool m_journalStored = false;
    mutable QMutex m_unwrittenMutex;
};

} // namespace quillane
