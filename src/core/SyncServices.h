#pragma once

// The sync interfaces as the coordinator, the replay service and the
// transports hold them. Every failing operation throws an exception whose
// what() is the user-facing English sentence (UTF-8); syncErrorDescription()
// turns any caught exception into that sentence.

#include "core/sync/SyncModels.h"
#include "core/sync/SyncSettingFields.h"
#include "models/AccountModels.h"
#include "models/AppSettings.h"

#include <QString>
#include <QUuid>
#include <QtGlobal>

#include <qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillane {

// A place in the order of reading by commit time: a document's commit time
// and its identifier in the store (the envelope's identifier text for every
// document this application writes).
struct CommitPosition {
    Date committedAt = 0;
    QString documentID;
    bool operator==(const CommitPosition &other) const = default;
};

// What stands in for reading by logical clock where the store keeps commit
// times: the documents above the clock cursor, counted by the store before
// reading by commit time, and how many of them that reading has met since.
// Only documents the store last wrote before the count are met: each existed
// as it was at the time of the count, so the count holds every one of them,
// and a document deleted since (by another tool) can stand in for none that
// is missing. When all are met, every document above the cursor was read,
// those without a commit time (an earlier version's) too; otherwise they are
// read by clock.
struct ClockCheck {
    // The cursor counted above, and the highest clock counted (clocks
    // further up are implausible and left aside).
    qint64 above = 0;
    qint64 atMost = 0;
    // The store's time of the count.
    Date countedAt = 0;
    qint64 counted = 0;
    qint64 met = 0;
    // The highest clock among those met.
    std::optional<qint64> highest;
    bool operator==(const ClockCheck &other) const = default;
};

// The persistent outbox and this computer's logical clock. Main thread only.
class SyncQueueManaging {
public:
    SyncQueueManaging() = default;
    SyncQueueManaging(const SyncQueueManaging &) = delete;
    SyncQueueManaging &operator=(const SyncQueueManaging &) = delete;
    virtual ~SyncQueueManaging() = default;

    virtual void enqueue(const SyncEnvelope &envelope) = 0;
    // The first `limit` envelopes in queue order; empty for a limit below 1.
    virtual std::vector<SyncEnvelope> pending(qint64 limit) const = 0;
    virtual void markSynced(const std::vector<QUuid> &ids) = 0;
    virtual qint64 count() const = 0;
    // A new envelope with the next logical clock; not queued.
    virtual SyncEnvelope makeEnvelope(SyncEntityType entityType, const QString &entityID, SyncOperation operation,
                                      const std::optional<QString> &payloadJSON, const std::optional<QString> &userID,
                                      const std::optional<QString> &orgID, const QString &deviceID) = 0;
    // Raises the local clock to a clock seen on another computer.
    virtual void observeRemoteLogicalClock(qint64 clock) = 0;
    // Empties the outbox and forgets the item deletes; the clock is kept.
    virtual void clear() = 0;
    // The latest delete of a list item (keyed by listItemKey()) that this
    // computer made or merged: an older edit of the item that arrives later
    // must not bring it back. Queued item deletes are remembered by
    // enqueue(); merged ones are told here.
    virtual std::optional<Date> itemDeletedAt(const QString &itemKey) const = 0;
    virtual void rememberItemDelete(const QString &itemKey, Date deletedAt) = 0;
    // The whole lists merged here (the newest ones; see WholeListMark):
    // an item change that arrives after one of them, older than it and
    // missing from it, was deleted by it. Forgotten by clear().
    virtual std::vector<WholeListMark> wholeListMarks() const = 0;
    virtual void rememberWholeList(const WholeListMark &mark) = 0;
    // When each field of the synced settings records last changed here
    // (made or merged); see SyncSettingFields.h. Forgotten by clear().
    virtual SettingFieldTimes settingFieldTimes() const = 0;
    virtual void setSettingFieldTimes(const SettingFieldTimes &times) = 0;
    // When the clock stands more than `maxStep` above `highestRead` (a
    // damaged store, or a clock once raised to the top of the range), where
    // no other computer would read its changes: brings it, and the queued
    // envelopes' clocks, back to just above `highestRead`. True when it did.
    virtual bool bringRunawayClockBack(qint64 highestRead, qint64 maxStep) = 0;

    // This computer's hybrid logical clock: every change it makes (an
    // envelope, a settings field, a list item, a delete) is stamped with the
    // later of its wall clock and the newest stamp it has issued or read,
    // plus a millisecond. A change made after reading another one is thus
    // always stamped later than it, however wrong either wall clock is.
    virtual Date nextStamp() = 0;
    // Takes a stamp read elsewhere into account; false (and nothing taken)
    // when the stamp is not finite or lies more than maxStampAhead beyond
    // this computer's wall clock.
    virtual bool observeStamp(Date stamp) = 0;
    virtual bool isPlausibleStamp(Date stamp) const = 0;

    // Where reading by the store's commit time goes on (see SyncPulling);
    // absent before the first such read of the account.
    virtual std::optional<Date> commitTimeCursor() const = 0;
    virtual void setCommitTimeCursor(std::optional<Date> cursor) = 0;
    // The last document read by commit time: reading goes on right after
    // it, whatever the cursor, so that it always moves past what it has
    // read, however many documents share one commit time. Where it lies
    // above the cursor, the documents between them are read once more when
    // a late write among them would be visible (see CloudSyncCoordinator).
    virtual std::optional<CommitPosition> commitTimePosition() const = 0;
    virtual void setCommitTimePosition(std::optional<CommitPosition> position) = 0;
    // The count standing in for reading by clock while reading by commit
    // time has not yet reached the present (see ClockCheck): kept with
    // where that reading stands, so that a restart goes on with it.
    virtual std::optional<ClockCheck> clockCheck() const { return std::nullopt; }
    virtual void setClockCheck(std::optional<ClockCheck> check) { Q_UNUSED(check); }
    // Set by a sign-in until the account's state has been read whole and
    // what only this computer holds has been queued; it outlives a restart.
    virtual bool restoreUploadPending() const = 0;
    virtual void setRestoreUploadPending(bool pending) = 0;
    // Whether a write unit failed and what it held (the settings with it) is
    // not stored yet. Its journal keeps it for a start-up, unless the
    // journal could not be written either.
    virtual bool holdsUnwritten() const { return false; }
    // Whether a unit was kept to be written with a later one (see
    // SyncWriteUnit::commitLater()) and is not written yet.
    virtual bool holdsKept() const { return false; }
    // Whether a unit kept so changed the settings: only a unit that stores
    // the settings may then write what it kept.
    virtual bool holdsKeptSettings() const { return false; }
    // Whether what it holds unwritten is kept for a start-up (in the
    // journal); false where not even the journal could be written (a full
    // disk): it is then lost when Quillane quits before it can be written.
    virtual bool unwrittenSurvivesRestart() const { return true; }
    // The value of `key` (the settings' key, for one) that a failed unit
    // holds and the store lacks: it, not the store's, is the current one.
    // Safe to call from any thread.
    virtual std::optional<QByteArray> unwrittenValue(const QString &key) const
    {
        Q_UNUSED(key);
        return std::nullopt;
    }

protected:
    // Units of atomic writes, begun and ended only by SyncWriteUnit (see
    // there). Until commitUnit(), every change of the outbox, clocks and
    // times is kept in memory; commitUnit() writes them all, together with
    // the settings (`settingsKey` = `settingsBytes`, stored by
    // `writeSettings`, true when stored), and tells whether every write
    // succeeded; what a unit could not write is written again by the next;
    // abandonUnit() returns memory to where the unit began.
    friend class SyncWriteUnit;
    virtual void beginUnit() = 0;
    virtual bool commitUnit(const QString &settingsKey, const QByteArray &settingsBytes,
                            const std::function<bool()> &writeSettings) = 0;
    virtual void abandonUnit() = 0;
    // Ends a unit without writing it: what it changed is written by the
    // next unit that commits, and until then no write outside a unit
    // stores any of the queue's state (it is kept for that unit too).
    // Where the unit changed the settings (`settingsChanged`), only a unit
    // that stores the settings writes it: one that does not keeps its own
    // changes too, and writes only what an earlier unit could not.
    virtual void keepUnit(bool settingsChanged) = 0;
};

class SyncTransporting {
public:
    virtual ~SyncTransporting() = default;
    // The identifiers of the envelopes the remote side accepted.
    virtual QCoro::Task<std::vector<QUuid>> send(std::vector<SyncEnvelope> envelopes) = 0;
};

// A document a read returned, whether or not it made an envelope (it may be
// of a kind or carry a clock this version does not take): where it lies in
// both orders of reading, and when the store last wrote it.
struct ReadDocument {
    QString documentID;
    std::optional<Date> committedAt;
    // The store's own time of its last write (absent where it does not tell).
    std::optional<Date> writtenAt;
    // Its logical clock as stored, a number of any kind, rounded up to a
    // whole one (absent where it has none that fits).
    std::optional<qint64> clock;
};

// One page read by commit time: the envelopes in (commit time, identifier)
// order, each with its `committedAt`, and the store's time of the read.
struct CommittedPage {
    std::vector<SyncEnvelope> envelopes;
    // Every document of the page, in the order read.
    std::vector<ReadDocument> documents;
    Date readTime = 0;
    // The page was full: more may follow right after its last document.
    bool full = false;
    // The last document of the page, whether or not it made an envelope:
    // the next page starts after it, so a run of documents this version
    // cannot read never holds reading up.
    std::optional<CommitPosition> last;
};

// How many documents a read by commit time would return, had it no page
// limit, and the store's time of the count.
struct CommittedCount {
    qint64 documents = 0;
    Date readTime = 0;
};

// A place inside a run of documents at one logical clock, more than a page
// holds: reading goes on right after the document named.
struct ClockRunPosition {
    qint64 clock = 0;
    QString documentID;
    // The document's clock as the store holds it, for the transport alone
    // (another tool may have written it as a number that is no integer).
    QString storedClock;
    bool operator==(const ClockRunPosition &other) const = default;
};

// One page read by logical clock.
struct ClockPage {
    std::vector<SyncEnvelope> envelopes;
    // Every document of the page (where the transport tells), in the order read.
    std::vector<ReadDocument> documents;
    // The clock the next page reads after: the highest of the documents
    // read, whether or not they made envelopes (absent where the transport
    // does not tell; the envelopes' clocks then stand for it).
    std::optional<qint64> readThrough;
    // Set where the page ended inside a run of one clock that may go on
    // (`readThrough` then lies below that clock): the next page starts
    // right after it.
    std::optional<ClockRunPosition> runAfter;
};

// Implemented by the transports that can also read what others wrote.
class SyncPulling {
public:
    virtual ~SyncPulling() = default;
    virtual QCoro::Task<std::vector<SyncEnvelope>> fetchRemoteEnvelopes(qint64 afterLogicalClock,
                                                                        std::optional<QString> excludingDeviceID) = 0;
    // With `within`, the page goes on inside that run of one clock (see ClockPage).
    virtual QCoro::Task<ClockPage> fetchClockPage(qint64 afterLogicalClock, std::optional<QString> excludingDeviceID,
                                                  std::optional<ClockRunPosition> within)
    {
        Q_UNUSED(within);
        // Into locals first: GCC mishandles temporaries inside a co_await expression.
        auto fetch = fetchRemoteEnvelopes(afterLogicalClock, std::move(excludingDeviceID));
        ClockPage page;
        page.envelopes = co_await std::move(fetch);
        co_return page;
    }
    // Whether the store stamps every write with its own commit time, so that
    // reading can go by it (a write that lands late is still read).
    virtual bool readsByCommitTime() const { return false; }
    // Envelopes committed at or after `since`; with `after`, only those that
    // come after that (commit time, envelope identifier) position. With
    // `limit`, a page of at most that many documents (else the configured
    // page size); with `through`, only those up to that position, itself
    // included.
    virtual QCoro::Task<CommittedPage> fetchCommittedSince(Date since, std::optional<CommitPosition> after,
                                                           std::optional<qint64> limit = std::nullopt,
                                                           std::optional<CommitPosition> through = std::nullopt)
    {
        Q_UNUSED(since);
        Q_UNUSED(after);
        Q_UNUSED(limit);
        Q_UNUSED(through);
        co_return CommittedPage{};
    }
    // The documents fetchCommittedSince() would return, all pages together,
    // counted by the store (far cheaper than reading them); with `through`,
    // only those up to that position, itself included. Absent where the
    // store cannot count.
    virtual QCoro::Task<std::optional<CommittedCount>> countCommittedSince(
        Date since, std::optional<CommitPosition> after, std::optional<CommitPosition> through = std::nullopt)
    {
        Q_UNUSED(since);
        Q_UNUSED(after);
        Q_UNUSED(through);
        co_return std::nullopt;
    }
    // The documents whose logical clock (a number of any kind) lies above
    // `above` and at most at `atMost`, counted by the store.
    virtual QCoro::Task<std::optional<CommittedCount>> countClocksBetween(qint64 above, qint64 atMost)
    {
        Q_UNUSED(above);
        Q_UNUSED(atMost);
        co_return std::nullopt;
    }
    // The highest logical clock at most at `atMost` among the documents (a
    // number of any kind, rounded up to a whole one), found for one read;
    // absent where there is none, or the store cannot tell.
    virtual QCoro::Task<std::optional<qint64>> fetchHighestClock(qint64 atMost)
    {
        Q_UNUSED(atMost);
        co_return std::nullopt;
    }
    // How many of the documents named (by their identifiers in the store,
    // at most maxNamesPerCount of them) a read by commit time from `since`
    // after `after` through `through` would return: a document the store
    // holds elsewhere in that order now (sent again since, so committed
    // anew) is not counted.
    static constexpr size_t maxNamesPerCount = 30;
    virtual QCoro::Task<std::optional<qint64>> countNamed(std::vector<QString> documentIDs, Date since,
                                                          std::optional<CommitPosition> after,
                                                          std::optional<CommitPosition> through)
    {
        Q_UNUSED(documentIDs);
        Q_UNUSED(since);
        Q_UNUSED(after);
        Q_UNUSED(through);
        co_return std::nullopt;
    }
};

class SyncReplaying {
public:
    virtual ~SyncReplaying() = default;
    // Never throws; a failure becomes the report's message.
    virtual QCoro::Task<SyncDrainReport> drainOnce(qint64 batchSize = 25) = 0;
    virtual QCoro::Task<std::vector<SyncEnvelope>> pullRemote(qint64 afterLogicalClock,
                                                              std::optional<QString> excludingDeviceID) = 0;
    virtual QCoro::Task<ClockPage> pullClockPage(qint64 afterLogicalClock, std::optional<QString> excludingDeviceID,
                                                 std::optional<ClockRunPosition> within)
    {
        Q_UNUSED(within);
        auto pull = pullRemote(afterLogicalClock, std::move(excludingDeviceID));
        ClockPage page;
        page.envelopes = co_await std::move(pull);
        co_return page;
    }
    virtual bool readsByCommitTime() const { return false; }
    virtual QCoro::Task<CommittedPage> pullCommittedSince(Date since, std::optional<CommitPosition> after,
                                                          std::optional<qint64> limit = std::nullopt,
                                                          std::optional<CommitPosition> through = std::nullopt)
    {
        Q_UNUSED(since);
        Q_UNUSED(after);
        Q_UNUSED(limit);
        Q_UNUSED(through);
        co_return CommittedPage{};
    }
    virtual QCoro::Task<std::optional<CommittedCount>> countCommittedSince(
        Date since, std::optional<CommitPosition> after, std::optional<CommitPosition> through = std::nullopt)
    {
        Q_UNUSED(since);
        Q_UNUSED(after);
        Q_UNUSED(through);
        co_return std::nullopt;
    }
    virtual QCoro::Task<std::optional<CommittedCount>> countClocksBetween(qint64 above, qint64 atMost)
    {
        Q_UNUSED(above);
        Q_UNUSED(atMost);
        co_return std::nullopt;
    }
    virtual QCoro::Task<std::optional<qint64>> countNamed(std::vector<QString> documentIDs, Date since,
                                                          std::optional<CommitPosition> after,
                                                          std::optional<CommitPosition> through)
    {
        Q_UNUSED(documentIDs);
        Q_UNUSED(since);
        Q_UNUSED(after);
        Q_UNUSED(through);
        co_return std::nullopt;
    }
    virtual QCoro::Task<std::optional<qint64>> fetchHighestClock(qint64 atMost)
    {
        Q_UNUSED(atMost);
        co_return std::nullopt;
    }
};

// What a merge into settings may keep for the next merge into the same
// settings: where the items of their lists stand, so that a page of a long
// catch-up costs what it changes, not all the lists hold. It describes the
// settings as the merge left them, and holds only while nothing else has
// changed them since: whoever hands it to a merge drops it otherwise.
class ListMergeMemory {
public:
    virtual ~ListMergeMemory() = default;
};

class ProfileSyncMerging {
public:
    virtual ~ProfileSyncMerging() = default;
    // `fieldTimes` holds when each field of the settings records last
    // changed here; the merge reads it and records the times it takes.
    virtual AppSettings merge(const AppSettings &current, const std::vector<SyncEnvelope> &envelopes,
                              SettingFieldTimes &fieldTimes) const = 0;
    // As above, for settings whose fields were never changed here.
    AppSettings merge(const AppSettings &current, const std::vector<SyncEnvelope> &envelopes) const
    {
        SettingFieldTimes unstamped;
        return merge(current, envelopes, unstamped);
    }
    // The same merge made on `settings` itself; true when they changed
    // (when the merge above would return settings unequal to them). A
    // catch-up merges page after page into a dictionary that grows with it:
    // a page must not cost a copy and a comparison of everything held.
    virtual bool mergeInto(AppSettings &settings, const std::vector<SyncEnvelope> &envelopes,
                           SettingFieldTimes &fieldTimes) const
    {
        AppSettings merged = merge(settings, envelopes, fieldTimes);
        if (merged == settings) {
            return false;
        }
        settings = std::move(merged);
        return true;
    }
    // The same, keeping in `memory` what the next merge into these settings
    // may use (see ListMergeMemory); `memory` must be empty or kept by the
    // last merge into them, with nothing else changing them since.
    virtual bool mergeInto(AppSettings &settings, const std::vector<SyncEnvelope> &envelopes,
                           SettingFieldTimes &fieldTimes, std::unique_ptr<ListMergeMemory> &memory) const
    {
        memory.reset();
        return mergeInto(settings, envelopes, fieldTimes);
    }
};

// The Firebase session of cloud sync as the coordinator and the Firestore
// transport need it. Implemented by the Firebase token provider; a sign-out or
// restore that arrives while a sign-in or refresh is waiting for its answer
// wins over that answer.
class CloudSyncTokenProviding {
public:
    virtual ~CloudSyncTokenProviding() = default;

    virtual QCoro::Task<CloudSyncPersistedSession> signInWithCustomToken(QString customToken,
                                                                         QString fallbackEmail) = 0;
    // A valid ID token, refreshed or signed in as needed.
    virtual QCoro::Task<QString> currentIDToken() = 0;
    // The signed-in user's identifier as stored; throws the "missing
    // credentials" error when there is no session or the identifier is blank.
    virtual QString currentUserID() const = 0;
    virtual void restore(const CloudSyncPersistedSession &session) = 0;
    virtual void signOut() = 0;
};

// Where the cloud-sync session (it holds the Firebase refresh token) is kept
// between launches. Nothing here waits on a nested event loop: the Secret
// Service may be slow, locked behind a prompt or not answer at all, and the
// application must go on meanwhile.
class CloudSyncSessionStoring {
public:
    virtual ~CloudSyncSessionStoring() = default;
    // Absent when nothing is stored, the store cannot be read or the stored
    // value does not decode.
    virtual QCoro::Task<std::optional<CloudSyncPersistedSession>> load() = 0;
    // Replaces the stored session. Writes end in the order they were asked
    // for; the answer is false when the session lasts only until Quillane
    // quits.
    virtual QCoro::Task<bool> save(CloudSyncPersistedSession session) = 0;
    virtual QCoro::Task<void> clear() = 0;
};

// The user-facing sentence of a caught exception.
QString syncErrorDescription(const std::exception_ptr &error);

} // namespace quillane
