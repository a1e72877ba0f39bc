#pragma once

// Owns the cloud-sync session of the signed-in user and drives every sync
// pass: restore at start-up, Firebase sign-in with the account's custom token,
// a daily heartbeat, passes (pull what other computers wrote, merge it, send
// one batch of the outbox), the sync switch and sign-out. Everything runs on
// the main thread; the state it keeps is handed to the application through
// Hooks::onStateChanged after every step.

#include "core/SyncServices.h"
#include "core/sync/SyncArtifactDiffer.h"
#include "core/sync/SyncWriteUnit.h"
#include "models/AuditModels.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

namespace quillane {

class SyncWriteUnit;

// A read by commit time that takes documents a count found missing.
struct MissingRead {
    std::optional<CommitPosition> after;
    // Just that many (where they lie between documents read before), or a page.
    std::optional<qint64> limit;
};

// The application-state fields the coordinator writes.
struct CloudSyncState {
    std::optional<QString> cloudSyncUserID;
    std::optional<QString> cloudSyncEmail;
    bool cloudSyncEnabled = false;
    bool hasCompletedInitialCloudRestore = false;
    CloudSyncStatus cloudSyncStatus = CloudSyncStatus::signedOut();
    std::optional<QString> lastSyncError;
    qint64 syncQueueDepth = 0;
    std::optional<Date> lastSyncAttemptAt;
    std::optional<Date> lastSuccessfulCloudSyncAt;
    qint64 lastSyncAcknowledgedCount = 0;
    qint64 lastSyncPulledCount = 0;
    // Set while the signed-in session could not be kept beyond this run (no
    // Secret Service); the user must see it.
    std::optional<QString> sessionStorageWarning;

    bool isCloudSyncSignedIn() const { return cloudSyncUserID.has_value() && cloudSyncEmail.has_value(); }
    bool operator==(const CloudSyncState &other) const = default;
};

class CloudSyncCoordinator final : public QObject {
    Q_OBJECT

public:
    static constexpr double syncHeartbeatInterval = 86400.0;
    static constexpr qint64 batchSize = 50;
    // Pulls per pass while catching up; each reads at most one page. A pass
    // that stops there shows syncing and the next one starts at once.
    static constexpr int maxPullPagesPerPass = 20;
    // Clocks only grow by one per change and by what other computers
    // stamped, so no computer of an account comes anywhere near this far
    // above what this one has read. A pulled envelope beyond it is not
    // merged and raises neither the cursor nor the local clock: it would pin
    // both at the top of the range, where no later change could ever be
    // read, and win every conflict for good.
    static constexpr qint64 maxRemoteClockStep = qint64(1) << 32;
    // How far below the highest clock read every pass reads again: one
    // batch of another computer (written one envelope after the other)
    // spans at most this many of its clocks.
    static constexpr qint64 rereadClockWindow = batchSize;
    // Where the store keeps commit times, each pass reads from the time of
    // the last read less this margin (seconds): a write stamped by the store
    // just before a read may only become visible just after it. Short, so
    // that a pass with nothing new reads next to nothing.
    static constexpr double commitTimeMargin = 2.0;
    // Before any commit time: 1970-01-01T00:00:00Z.
    static constexpr double commitTimeOrigin = -978307200.0;
    // After any commit time the store can keep: 9999-12-31T23:59:59Z.
    static constexpr double commitTimeEnd = 253402300799.0 - 978307200.0;

    struct Hooks {
        // The current settings.
        std::function<AppSettings()> settings;
        // The settings where the application holds them, for a merge to
        // change them there (null: merged on a copy of settings()). Copied
        // whole, a catch-up of many pages would cost the whole settings per
        // page. Whatever a merge changed there, it hands to
        // saveMergedSettings, which must then treat them as changed though
        // they are its own.
        std::function<AppSettings *()> heldSettings;
        // A number that changes whenever anything but a merge changes the
        // held settings (the user's edits): while it stays, a merge may go
        // on from where the last one left their lists, which saves a page
        // of a catch-up a walk through them. Null: every merge walks them.
        std::function<quint64()> heldSettingsVersion;
        // Stores and saves merged settings without queueing envelopes for
        // them; true when they were saved. `encoded` is their JSON as stored
        // under settingsKey, where the write made it (else empty).
        std::function<bool(const AppSettings &, const QByteArray &encoded)> saveMergedSettings;
        std::function<void(const CloudSyncState &)> onStateChanged;
        std::function<void()> onRemoteSettingsApplied;
        std::function<void(AuditEventAction, const QString &entityType, const QString &entityID,
                           const QMap<QString, QString> &metadata)>
            recordAuditEvent;
        // The settings' key in the store shared with the outbox: a merge is
        // written with the outbox and its times as one unit (empty: the
        // settings are stored after the outbox instead).
        QString settingsKey;
        NowProvider now = &currentDate;
        // Pulls per pass while catching up (see maxPullPagesPerPass).
        int pullPagesPerPass = maxPullPagesPerPass;
    };

    // `firebaseAuthTokenProvider` is null when the deployment runs without
    // Firebase (no-op or local-file transport).
    CloudSyncCoordinator(std::shared_ptr<SyncQueueManaging> syncQueue,
                         std::shared_ptr<SyncArtifactDiffer> syncArtifactDiffer,
                         std::shared_ptr<SyncReplaying> syncReplayService,
                         std::shared_ptr<CloudSyncTokenProviding> firebaseAuthTokenProvider,
                         std::shared_ptr<CloudSyncSessionStoring> cloudSyncSessionStore,
                         std::shared_ptr<ProfileSyncMerging> profileSyncMergeService, Hooks hooks,
                         QObject *parent = nullptr);

    const CloudSyncState &state() const { return m_state; }
    qint64 remoteLogicalClockCursor() const { return m_remoteLogicalClockCursor; }
    bool isSyncInFlight() const { return m_isSyncInFlight; }
    // The heartbeat timer, null while there is none.
    QTimer *syncHeartbeatTimer() const { return m_syncHeartbeatTimer; }

    void restoreCloudSyncSessionIfNeeded();
    void startSyncHeartbeat();
    void signInToCloudSync(const DesktopAccountSession &session);
    void signOutOfCloudSync();
    void setCloudSyncEnabled(bool enabled);
    // Starts a forced pass on the next turn of the event loop.
    void flushSyncQueueManually();
    // One pass; the start-up step and the heartbeat run it unforced.
    QCoro::Task<void> flushSyncQueue(bool forceManualSync);

private:
    void activateCloudSyncSession(const CloudSyncPersistedSession &session, bool resetCursor);
    void applyRemoteSyncEnvelopes(const std::vector<SyncEnvelope> &envelopes);
    void persistCloudSyncSession();
    void saveSession(const CloudSyncPersistedSession &session);
    void clearStoredSession();
    QCoro::Task<void> restoreStoredSession(quint64 generation);
    // Where reading by commit time stands (see SyncQueueManaging): stored
    // with the page that moves it.
    struct CommitRead {
        Date since = 0;
        std::optional<CommitPosition> position;
        // The count standing in for reading by clock meanwhile, stored with them.
        std::optional<ClockCheck> check;
    };
    enum class Reading {
        caughtUp,
        // The pages of the pass are spent: the next one goes on.
        cutShort,
        // Failed (and shown), or the session is gone: the pass ends here.
        stopped,
    };
    // One pass as it goes.
    struct Pass {
        QPointer<CloudSyncCoordinator> self;
        quint64 generation = 0;
        int pages = 0;
        int maxPages = 1;
        bool pulledAny = false;
    };
    // After every suspension of a pass: whether the coordinator is gone or
    // the session it ran for signed out or replaced (its answer is then dropped).
    static bool isStale(Pass &pass);
    void seeStoreTime(Date storeTime);
    void failPass(const QString &failure);
    QCoro::Task<Reading> readByClock(Pass &pass);
    QCoro::Task<Reading> readByCommitTime(Pass &pass);
    // Adds the documents of a page to those read by commit time; true when
    // any was not there yet.
    bool recordReadByCommitTime(const std::vector<ReadDocument> &documents);
    // Counts the documents of a page that reading by commit time moved past
    // (up to `passedThrough`) among those the clock check counted.
    void meetClocks(ClockCheck &check, const std::vector<ReadDocument> &documents, const CommitPosition &passedThrough);
    // Merges a page and moves the cursor to its highest clock, or to
    // `cursorAtMost` where that is lower (a run of one clock not read to its end).
    bool mergePage(const std::vector<SyncEnvelope> &pulled, bool byCommitTime, std::optional<CommitRead> commitRead,
                   std::optional<qint64> cursorAtMost = std::nullopt);
    // Merges into the settings where they are held (see Hooks::heldSettings),
    // else into `copy`; the merged settings, null when nothing changed.
    const AppSettings *mergeInUnit(const std::vector<SyncEnvelope> &envelopes, qint64 &fromOthers,
                                   std::optional<AppSettings> &copy);
    void afterMerge(bool changed, qint64 fromOthers);
    // Ends `unit`, with the merged settings when there are any (and those
    // of pages kept from the store, see mergePage()); a failed write is logged.
    void commitUnit(SyncWriteUnit &unit, const AppSettings *settingsToSave);
    // Whether a merged page may be kept from the store for a later one.
    bool mayStoreLater(const AppSettings *merged, const std::vector<SyncEnvelope> &envelopes);
    // Stores the pages kept from the store, and the session after them.
    void storeKeptPages();
    void commitUnit(SyncWriteUnit &unit, const std::optional<AppSettings> &settingsToSave)
    {
        commitUnit(unit, settingsToSave ? &*settingsToSave : nullptr);
    }
    bool takeStamps(const SyncEnvelope &envelope);
    std::vector<SyncEnvelope> withoutImplausibleClocks(std::vector<SyncEnvelope> pulled);
    void stopHeartbeat();
    void schedulePass(bool forceManualSync);
    void discardEnvelopesNotOf(const QString &userID);
    std::vector<SyncEnvelope> withoutItemsOlderThanTheirDeletes(std::vector<SyncEnvelope> envelopes);
    bool queueLocalOnlyItemsAfterRestore();
    void publish();
    Date now() const { return m_hooks.now(); }

    std::shared_ptr<SyncQueueManaging> m_syncQueue;
    std::shared_ptr<SyncArtifactDiffer> m_syncArtifactDiffer;
    std::shared_ptr<SyncReplaying> m_syncReplayService;
    std::shared_ptr<CloudSyncTokenProviding> m_tokenProvider;
    std::shared_ptr<CloudSyncSessionStoring> m_sessionStore;
    std::shared_ptr<ProfileSyncMerging> m_mergeService;
    Hooks m_hooks;

    CloudSyncState m_state;
    bool m_isSyncInFlight = false;
    qint64 m_remoteLogicalClockCursor = 0;
    QTimer *m_syncHeartbeatTimer = nullptr;
    // Raised by every activation and sign-out: a pass or sign-in that was
    // waiting for an answer meanwhile drops that answer.
    quint64 m_sessionGeneration = 0;
    // The generation of the pass that set m_isSyncInFlight.
    quint64 m_inFlightGeneration = 0;
    // After a sign-in, items that only this computer has (made while signed
    // out) go out once the account's own state has been read (the duty is
    // kept with the outbox: SyncQueueManaging::restoreUploadPending).
    std::vector<SyncEnvelope> m_itemsPulledDuringRestore;
    // Documents read at or after the commit-time cursor, which later reads
    // may return again: merged once only, and counted as read (those set
    // aside, of a kind or with a clock this version does not take, too).
    // Keyed by the store's name of the document, which is what positions of
    // reading name (see CommitPosition).
    QHash<QString, Date> m_readByCommitTime;
    // What the last merge into the held settings kept for the next (see
    // ListMergeMemory), with the settings and their version it describes.
    std::unique_ptr<ListMergeMemory> m_listMemory;
    const AppSettings *m_listMemoryOf = nullptr;
    quint64 m_listMemoryVersion = 0;
    // The latest time of the store's that a read or count of this session
    // told. The store's time only moves on, so what an earlier pass was told
    // has passed: a pass that ended on the page that showed the margin passed
    // leaves the next one to read the margin again at once, not to find that
    // out first (a pass of one page never would).
    std::optional<Date> m_storeTimeSeen;
    // Documents whose commit time lies after a count that found them (see
    // flushSyncQueue()): logged once.
    QSet<QString> m_reportedAhead;
    // Where reading by commit time starts once the account has been read by
    // its clock from the start: stored only then, with what that read merged.
    std::optional<Date> m_commitTimeStart;
    // Envelopes read at clocks inside the window below the cursor, which
    // every pass reads again (see rereadClockWindow): merged once only.
    QHash<QUuid, qint64> m_recentlyRead;
    // Set where the documents above the clock cursor were not all met by
    // reading by commit time (see ClockCheck): they are read by clock, from
    // the cursor on.
    bool m_clockReadDue = false;
    // Where reading by clock stands inside a run of one clock longer than a
    // page, while the cursor stays just below it: the next pass of this run
    // goes on from there (after a restart the run is read from its start).
    std::optional<ClockRunPosition> m_clockRun;
    // Pages merged but kept from the store (see mergePage()): the size of
    // their changes, and the size of the settings as last stored.
    qint64 m_unstoredChangeBytes = 0;
    SettingsEncoder m_settingsEncoder;
    qint64 m_storedSettingsBytes = 0;
    // The session as last read from or written to the store; the store's
    // own writes finish in the background.
    std::optional<CloudSyncPersistedSession> m_storedSession;
    // Whether that session is held only here: a sign-in stores it once what
    // it owes is written (see activateCloudSyncSession()).
    bool m_sessionNotSavedYet = false;
    // Raised by every save: only the answer of the latest one is shown.
    quint64 m_saveTicket = 0;
};

} // namespace quillane
