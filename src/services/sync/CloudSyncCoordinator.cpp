#include "services/sync/CloudSyncCoordinator.h"

#include "core/sync/SyncWriteUnit.h"

#include "services/observability/SystemLog.h"

#include <QHash>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace quillane {
namespace {

// One read of the remote store: its answer, or the user-facing text of its failure.
template <typename Answer>
struct Attempt {
    std::optional<Answer> answer;
    std::optional<QString> failure;
};

template <typename Answer>
QCoro::Task<Attempt<Answer>> attempt(QCoro::Task<Answer> read)
{
    Attempt<Answer> result;
    try {
        result.answer = co_await std::move(read);
    } catch (...) {
        result.failure = syncErrorDescription(std::current_exception());
    }
    co_return result;
}

// Where to read what a count found missing from the documents already read
// after `after` (`known`, in reading order): right after the last of them
// before the first missing one, just the missing ones there (`limit`); or,
// where every missing one lies after all of them, right after the last, a
// page. Each count asks for the stretch still in question alone, so a few
// documents written late among thousands read cost a few reads each, not a
// second reading of them all. Where the store cannot count, from `after`.
// A document sent again since it was read lies elsewhere now and may mislead
// the search: the caller moves reading on only once a count from `after`
// finds nothing missing.
QCoro::Task<MissingRead> findMissing(std::shared_ptr<SyncReplaying> replay, Date since,
                                     std::optional<CommitPosition> after, std::vector<CommitPosition> known,
                                     Date countedAt)
{
    const auto countThrough = [&](const std::optional<CommitPosition> &from, const CommitPosition &through) {
        return replay->countCommittedSince(since, from, through);
    };
    auto counting = countThrough(after, known.back());
    const std::optional<CommittedCount> upToLast = co_await std::move(counting);
    if (!upToLast) {
        co_return MissingRead{after, std::nullopt};
    }
    const qint64 beforeLast = upToLast->documents - static_cast<qint64>(known.size());
    if (beforeLast <= 0) {
        // A document committed after the time of the count (written by
        // another tool, see fetchCommittedSince()) is no place to read on from.
        co_return MissingRead{
            known.back().committedAt <= countedAt ? std::optional<CommitPosition>(known.back()) : after, std::nullopt};
    }
    // Missing ones lie after known[lo - 1] (or `after`), `missing` of them
    // up to known[hi].
    size_t lo = 0;
    size_t hi = known.size() - 1;
    qint64 missing = beforeLast;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        auto count = countThrough(lo == 0 ? after : std::optional<CommitPosition>(known[lo - 1]), known[mid]);
        const std::optional<CommittedCount> counted = co_await std::move(count);
        if (!counted) {
            co_return MissingRead{after, std::nullopt};
        }
        const qint64 extra = counted->documents - static_cast<qint64>(mid - lo + 1);
        if (extra > 0) {
            hi = mid;
            missing = extra;
        } else {
            lo = mid + 1;
        }
    }
    co_return MissingRead{lo == 0 ? after : std::optional<CommitPosition>(known[lo - 1]), missing};
}

// Those of `known` (in reading order) that the store still holds where they
// were read, inside the stretch from `since` after `after` through `through`,
// in the same order: counted by name within that stretch, a few dozen to a
// count; a group short of some is halved until the ones gone are found. A
// document deleted since, or sent again since (committed anew, so further
// on), is gone from there. Absent where the store cannot count them.
QCoro::Task<std::optional<std::vector<CommitPosition>>> stillStored(std::shared_ptr<SyncReplaying> replay,
                                                                    std::vector<CommitPosition> known, Date since,
                                                                    std::optional<CommitPosition> after,
                                                                    std::optional<CommitPosition> through)
{
    std::vector<bool> gone(known.size(), false);
    std::vector<std::pair<size_t, size_t>> groups;
    for (size_t start = 0; start < known.size(); start += SyncPulling::maxNamesPerCount) {
        groups.emplace_back(start, std::min(known.size(), start + SyncPulling::maxNamesPerCount));
    }
    while (!groups.empty()) {
        const auto [begin, end] = groups.back();
        groups.pop_back();
        std::vector<QString> names;
        for (size_t i = begin; i < end; ++i) {
            names.push_back(known[i].documentID);
        }
        auto count = replay->countNamed(std::move(names), since, after, through);
        const std::optional<qint64> counted = co_await std::move(count);
        if (!counted) {
            co_return std::nullopt;
        }
        if (*counted >= static_cast<qint64>(end - begin)) {
            continue;
        }
        if (*counted == 0 || end - begin == 1) {
            std::fill(gone.begin() + static_cast<std::ptrdiff_t>(begin),
                      gone.begin() + static_cast<std::ptrdiff_t>(end), true);
            continue;
        }
        const size_t middle = begin + (end - begin) / 2;
        groups.emplace_back(begin, middle);
        groups.emplace_back(middle, end);
    }
    std::vector<CommitPosition> stored;
    for (size_t i = 0; i < known.size(); ++i) {
        if (!gone[i]) {
            stored.push_back(known[i]);
        }
    }
    co_return stored;
}

const QString kSessionNotSaved = QStringLiteral(
    "Your cloud sync sign-in could not be saved to the system keyring (no Secret Service is running), so it lasts "
    "only until Quillane quits.");
const QString kSessionNotSavedYet = QStringLiteral(
    "Your cloud sync sign-in is not saved yet, as your settings could not be stored (is the disk full?): it lasts "
    "only until Quillane quits unless they can be stored before.");

} // namespace

CloudSyncCoordinator::CloudSyncCoordinator(std::shared_ptr<SyncQueueManaging> syncQueue,
                                           std::shared_ptr<SyncArtifactDiffer> syncArtifactDiffer,
                                           std::shared_ptr<SyncReplaying> syncReplayService,
                                           std::shared_ptr<CloudSyncTokenProviding> firebaseAuthTokenProvider,
                                           std::shared_ptr<CloudSyncSessionStoring> cloudSyncSessionStore,
                                           std::shared_ptr<ProfileSyncMerging> profileSyncMergeService, Hooks hooks,
                                           QObject *parent)
    : QObject(parent)
    , m_syncQueue(std::move(syncQueue))
    , m_syncArtifactDiffer(std::move(syncArtifactDiffer))
    , m_syncReplayService(std::move(syncReplayService))
    , m_tokenProvider(std::move(firebaseAuthTokenProvider))
    , m_sessionStore(std::move(cloudSyncSessionStore))
    , m_mergeService(std::move(profileSyncMergeService))
    , m_hooks(std::move(hooks))
{
    // The stored session is read by the start-up restore, in the
    // background: building the coordinator never waits on the keyring.
    m_state.syncQueueDepth = m_syncQueue->count();
}

void CloudSyncCoordinator::publish()
{
    if (m_hooks.onStateChanged) {
        m_hooks.onStateChanged(m_state);
    }
}

void CloudSyncCoordinator::saveSession(const CloudSyncPersistedSession &session)
{
    m_storedSession = session;
    m_sessionNotSavedYet = false;
    const quint64 ticket = ++m_saveTicket;
    QPointer<CloudSyncCoordinator> self(this);
    QCoro::Task<void> detached = [](QPointer<CloudSyncCoordinator> self, std::shared_ptr<CloudSyncSessionStoring> store,
                                    CloudSyncPersistedSession session, quint64 ticket) -> QCoro::Task<void> {
        const bool persisted = co_await store->save(std::move(session));
        // Only the latest save tells whether the session outlasts this run.
        if (!self || ticket != self->m_saveTicket) {
            co_return;
        }
        const std::optional<QString> warning = persisted ? std::nullopt : std::optional<QString>(kSessionNotSaved);
        if (warning != self->m_state.sessionStorageWarning) {
            self->m_state.sessionStorageWarning = warning;
            self->publish();
        }
    }(self, m_sessionStore, session, ticket);
    Q_UNUSED(detached);
}

void CloudSyncCoordinator::clearStoredSession()
{
    m_storedSession.reset();
    m_sessionNotSavedYet = false;
    ++m_saveTicket;
    QCoro::Task<void> detached = m_sessionStore->clear();
    Q_UNUSED(detached);
}

void CloudSyncCoordinator::restoreCloudSyncSessionIfNeeded()
{
    if (!m_tokenProvider) {
        m_state.cloudSyncStatus = CloudSyncStatus::signedOut();
        publish();
        return;
    }
    QCoro::Task<void> detached = restoreStoredSession(m_sessionGeneration);
    Q_UNUSED(detached);
}

QCoro::Task<void> CloudSyncCoordinator::restoreStoredSession(quint64 generation)
{
    QPointer<CloudSyncCoordinator> self(this);
    const auto store = m_sessionStore;
    const std::optional<CloudSyncPersistedSession> stored = co_await store->load();
    // Gone, or a sign-in or sign-out came while the keyring was read: that
    // one wins over what was stored before it.
    if (!self || generation != m_sessionGeneration) {
        co_return;
    }
    if (!stored || stored->userID.isEmpty() || stored->refreshToken.isEmpty()) {
        m_state.cloudSyncStatus = CloudSyncStatus::signedOut();
        publish();
        co_return;
    }
    m_storedSession = stored;
    m_sessionNotSavedYet = false;
    m_tokenProvider->restore(*stored);
    activateCloudSyncSession(*stored, false);
}

void CloudSyncCoordinator::activateCloudSyncSession(const CloudSyncPersistedSession &session, bool resetCursor)
{
    ++m_sessionGeneration;
    // A pass of the previous session may still wait for an answer; it drops
    // that answer when it resumes, and must not block the passes of this one.
    m_isSyncInFlight = false;

    m_state.cloudSyncUserID = session.userID;
    m_state.cloudSyncEmail = session.email;
    m_state.cloudSyncEnabled = session.syncEnabled;
    m_state.hasCompletedInitialCloudRestore = false;
    m_state.lastSyncError.reset();
    m_state.cloudSyncStatus = session.syncEnabled ? CloudSyncStatus::restoring() : CloudSyncStatus::paused();
    m_remoteLogicalClockCursor = resetCursor ? 0 : session.lastRemoteClock;
    m_recentlyRead.clear();
    m_clockRun.reset();
    m_clockReadDue = false;
    m_readByCommitTime.clear();
    m_storeTimeSeen.reset();
    m_commitTimeStart.reset();
    m_itemsPulledDuringRestore.clear();
    SyncWriteUnit unit(*m_syncQueue);
    if (resetCursor) {
        // Settings changed while signed out carry no time: the account's win.
        m_syncQueue->setSettingFieldTimes({});
        m_syncQueue->setRestoreUploadPending(true);
    }
    if (m_syncQueue->restoreUploadPending()) {
        // A sign-in whose restore has not ended (Quillane stopped in the
        // middle of it): the account is read again from the start, so that
        // what only this computer holds is known once it has ended.
        m_remoteLogicalClockCursor = 0;
        m_syncQueue->setCommitTimeCursor(std::nullopt);
        m_syncQueue->setCommitTimePosition(std::nullopt);
        m_syncQueue->setClockCheck(std::nullopt);
    }
    commitUnit(unit, std::nullopt);

    // Changes still queued for this same account (made offline, or not yet
    // sent when Quillane last quit) must still go out; only another
    // account's envelopes are dropped.
    discardEnvelopesNotOf(session.userID);

    CloudSyncPersistedSession saved = session;
    saved.lastRemoteClock = m_remoteLogicalClockCursor;
    if (!resetCursor || m_syncQueue->unwrittenSurvivesRestart()) {
        saveSession(saved);
    } else {
        // What the sign-in owes (the upload of what only this computer
        // holds, the account read from its start) is stored nowhere yet (a
        // full disk): a session that outlived it would start without it and
        // never send what only this computer holds. It is stored once all of
        // it is written (see persistCloudSyncSession()); until then it lasts
        // until Quillane quits, and a later start is signed out.
        m_storedSession = saved;
        m_sessionNotSavedYet = true;
        ++m_saveTicket;
        m_state.sessionStorageWarning = kSessionNotSavedYet;
    }
    m_state.syncQueueDepth = m_syncQueue->count();
    publish();

    if (session.syncEnabled) {
        startSyncHeartbeat();
        flushSyncQueueManually();
    } else {
        stopHeartbeat();
    }
}

void CloudSyncCoordinator::discardEnvelopesNotOf(const QString &userID)
{
    std::vector<QUuid> foreign;
    for (const SyncEnvelope &envelope : m_syncQueue->pending(m_syncQueue->count())) {
        if (!envelope.userID || *envelope.userID != userID) {
            foreign.push_back(envelope.id);
        }
    }
    if (!foreign.empty()) {
        // Another account's changes must never be written into this one, and
        // left queued they would hold up every batch for good.
        m_syncQueue->markSynced(foreign);
        SystemLog::write(
            SystemLog::Type::info,
            QStringLiteral("Cloud sync dropped %1 queued changes of another account.").arg(foreign.size()));
    }
}

void CloudSyncCoordinator::stopHeartbeat()
{
    if (m_syncHeartbeatTimer) {
        m_syncHeartbeatTimer->stop();
        m_syncHeartbeatTimer->deleteLater();
        m_syncHeartbeatTimer = nullptr;
    }
}

void CloudSyncCoordinator::startSyncHeartbeat()
{
    stopHeartbeat();
    m_syncHeartbeatTimer = new QTimer(this);
    m_syncHeartbeatTimer->setInterval(static_cast<int>(syncHeartbeatInterval * 1000));
    connect(m_syncHeartbeatTimer, &QTimer::timeout, this, [this] { flushSyncQueue(false); });
    m_syncHeartbeatTimer->start();
}

void CloudSyncCoordinator::signInToCloudSync(const DesktopAccountSession &session)
{
    if (!m_tokenProvider) {
        m_state.lastSyncError = QStringLiteral("Cloud sync is not available in this build.");
        m_state.cloudSyncStatus = CloudSyncStatus::error(QStringLiteral("cloud-sync-unavailable"));
        publish();
        return;
    }
    const QString customToken = session.firebaseCustomToken.value_or(QString()).trimmed();
    if (customToken.isEmpty()) {
        m_state.lastSyncError = QStringLiteral("This account session did not include cloud sync bootstrap data.");
        m_state.cloudSyncStatus = CloudSyncStatus::error(QStringLiteral("missing-cloud-sync-bootstrap"));
        publish();
        return;
    }
    m_state.cloudSyncStatus = CloudSyncStatus::signingIn();
    m_state.lastSyncError.reset();
    publish();

    const quint64 generation = ++m_sessionGeneration;
    QPointer<CloudSyncCoordinator> self(this);
    const auto provider = m_tokenProvider;
    QTimer::singleShot(0, this, [self, provider, customToken, email = session.email, generation]() {
        [](QPointer<CloudSyncCoordinator> self, std::shared_ptr<CloudSyncTokenProviding> provider, QString token,
           QString email, quint64 generation) -> QCoro::Task<void> {
            std::optional<CloudSyncPersistedSession> result;
            QString failure;
            try {
                result = co_await provider->signInWithCustomToken(token, email);
            } catch (...) {
                failure = syncErrorDescription(std::current_exception());
            }
            // Gone, or a sign-out or another sign-in came meanwhile: the late
            // answer must not bring a session back.
            if (!self || generation != self->m_sessionGeneration) {
                co_return;
            }
            if (result) {
                self->activateCloudSyncSession(*result, true);
            } else {
                self->m_state.lastSyncError = failure;
                self->m_state.cloudSyncStatus = CloudSyncStatus::error(failure);
                self->publish();
            }
        }(self, provider, customToken, email, generation);
    });
}

void CloudSyncCoordinator::signOutOfCloudSync()
{
    // What this computer merged stays with it.
    storeKeptPages();
    ++m_sessionGeneration;
    m_isSyncInFlight = false;
    if (m_tokenProvider) {
        m_tokenProvider->signOut();
    }
    clearStoredSession();
    m_syncQueue->clear();
    m_remoteLogicalClockCursor = 0;
    m_itemsPulledDuringRestore.clear();
    m_recentlyRead.clear();
    m_clockRun.reset();
    m_clockReadDue = false;
    m_readByCommitTime.clear();
    m_storeTimeSeen.reset();
    m_commitTimeStart.reset();

    m_state.cloudSyncUserID.reset();
    m_state.cloudSyncEmail.reset();
    m_state.cloudSyncEnabled = false;
    m_state.hasCompletedInitialCloudRestore = false;
    m_state.cloudSyncStatus = CloudSyncStatus::signedOut();
    m_state.lastSyncError.reset();
    m_state.lastSuccessfulCloudSyncAt.reset();
    m_state.lastSyncAcknowledgedCount = 0;
    m_state.lastSyncPulledCount = 0;
    m_state.sessionStorageWarning.reset();
    m_state.syncQueueDepth = m_syncQueue->count();
    stopHeartbeat();
    publish();
}

void CloudSyncCoordinator::setCloudSyncEnabled(bool enabled)
{
    if (!m_state.isCloudSyncSignedIn()) {
        return;
    }
    if (!enabled) {
        // No pass reads on while paused, and pages kept for a later one
        // would stay unstored for as long as the pause lasts: a restart
        // meanwhile would show the settings without them until sync resumes.
        storeKeptPages();
    }
    m_state.cloudSyncEnabled = enabled;
    m_state.cloudSyncStatus = enabled ? CloudSyncStatus::synced() : CloudSyncStatus::paused();
    persistCloudSyncSession();
    publish();
    if (enabled) {
        startSyncHeartbeat();
        flushSyncQueueManually();
    } else {
        stopHeartbeat();
    }
}

void CloudSyncCoordinator::flushSyncQueueManually()
{
    QTimer::singleShot(0, this, [this] { flushSyncQueue(true); });
}

void CloudSyncCoordinator::schedulePass(bool forceManualSync)
{
    QTimer::singleShot(0, this, [this, forceManualSync] { flushSyncQueue(forceManualSync); });
}

void CloudSyncCoordinator::persistCloudSyncSession()
{
    if (!m_state.isCloudSyncSignedIn()) {
        return;
    }
    const auto &stored = m_storedSession;
    if (!stored || stored->userID != *m_state.cloudSyncUserID) {
        return;
    }
    // The one place that decides which cursor is stored with the session.
    // It never runs ahead of the settings as stored: while a unit is
    // unwritten, a start-up goes on from its journal, or, where not even the
    // journal could be written, from before it, and while pages are kept
    // from the store, from before them; it must then read again what they
    // merged, which a cursor past them would skip for good. The session
    // keeps the cursor last stored meanwhile (a pause is stored with it),
    // and the next unit that writes it all lets the cursor on. Where not
    // even the journal could be written, a session a sign-in has not stored
    // yet stays so until what it owes is written (see
    // activateCloudSyncSession()); one stored before keeps its cursor, and
    // takes a pause or a resume, which the user would otherwise lose.
    if (m_sessionNotSavedYet && m_syncQueue->holdsUnwritten() && !m_syncQueue->unwrittenSurvivesRestart()) {
        return;
    }
    const bool ahead = m_syncQueue->holdsUnwritten() || m_syncQueue->holdsKept();
    const CloudSyncPersistedSession session{stored->userID, *m_state.cloudSyncEmail, stored->refreshToken,
                                            m_state.cloudSyncEnabled,
                                            ahead ? stored->lastRemoteClock : m_remoteLogicalClockCursor};
    if (ahead && session == *stored) {
        return;
    }
    saveSession(session);
}

std::vector<SyncEnvelope> CloudSyncCoordinator::withoutItemsOlderThanTheirDeletes(std::vector<SyncEnvelope> envelopes)
{
    // Every computer decides between an edit and a delete of one list item
    // by their times (the later wins, a delete on a tie). This computer no
    // longer holds an item it deleted, so an older edit pulled afterwards
    // must be dropped here, or it would come back on this computer alone.
    //
    // A whole list deletes, when it is made, every item of its kind it
    // lacks: an older change of such an item arriving after the list (here
    // or in this same page) is dropped the same way.
    std::vector<WholeListMark> lists = m_syncQueue->wholeListMarks();
    for (const SyncEnvelope &envelope : envelopes) {
        if (const auto mark = wholeListMark(envelope)) {
            lists.push_back(*mark);
        }
    }
    const auto deletedLater = [&](const QString &item, const std::optional<Date> &editedAt) {
        const auto deletedAt = m_syncQueue->itemDeletedAt(item);
        if (editedAt && deletedAt && !(*editedAt > *deletedAt)) {
            return true;
        }
        return std::any_of(lists.begin(), lists.end(),
                           [&](const WholeListMark &list) { return list.deletes(item, editedAt); });
    };
    std::erase_if(envelopes, [&](const SyncEnvelope &envelope) {
        const auto item = listItemKey(envelope);
        if (!item || envelope.operation != SyncOperation::upsert) {
            return false;
        }
        return deletedLater(*item, listItemChangeTime(envelope));
    });
    // The same for the items of a whole list, each at its own time.
    for (SyncEnvelope &envelope : envelopes) {
        if (isWholeList(envelope)) {
            envelope = wholeListKeeping(envelope, [&](const QString &item, std::optional<Date> editedAt) {
                return !deletedLater(item, editedAt);
            });
        }
    }
    // The other way round: an edit of this computer still queued that a
    // pulled delete outdates. The merge removes the item here; sent, the
    // edit would only be dropped again everywhere else.
    QHash<QString, Date> pulledDeletes;
    for (const SyncEnvelope &envelope : envelopes) {
        if (envelope.operation == SyncOperation::remove) {
            if (const auto item = listItemKey(envelope)) {
                pulledDeletes.insert(*item,
                                     std::max(pulledDeletes.value(*item, envelope.updatedAt), envelope.updatedAt));
            }
        }
    }
    if (!pulledDeletes.isEmpty()) {
        std::vector<QUuid> outdated;
        for (const SyncEnvelope &queued : m_syncQueue->pending(m_syncQueue->count())) {
            const auto item = listItemKey(queued);
            if (!item || queued.operation != SyncOperation::upsert || !pulledDeletes.contains(*item)) {
                continue;
            }
            const auto editedAt = listItemChangeTime(queued);
            if (editedAt && !(*editedAt > pulledDeletes.value(*item))) {
                outdated.push_back(queued.id);
            }
        }
        if (!outdated.empty()) {
            m_syncQueue->markSynced(outdated);
        }
    }
    return envelopes;
}

void CloudSyncCoordinator::commitUnit(SyncWriteUnit &unit, const AppSettings *settingsToSave)
{
    if (!settingsToSave && m_syncQueue->holdsKeptSettings()) {
        // Pages merged before and kept from the store: the sync state this
        // unit writes may pass them, so their settings go with it.
        settingsToSave = m_hooks.heldSettings ? m_hooks.heldSettings() : nullptr;
        if (!settingsToSave) {
            // No longer held (Quillane is closing): nothing is written, and
            // the next start reads those pages again.
            unit.commitLater(false);
            return;
        }
    }
    m_unstoredChangeBytes = 0;
    const auto save = [this](const AppSettings &settings, const QByteArray &encoded) {
        m_storedSettingsBytes = encoded.size();
        return m_hooks.saveMergedSettings(settings, encoded);
    };
    const bool written = settingsToSave
        ? unit.commit(*settingsToSave, m_hooks.settingsKey,
                      std::function<bool(const AppSettings &, const QByteArray &)>(save), m_settingsEncoder)
        : unit.commit();
    if (!written && m_syncQueue->unwrittenSurvivesRestart()) {
        SystemLog::write(SystemLog::Type::error,
                         QStringLiteral("Cloud sync could not store the merged settings or its own state. It "
                                        "keeps what it could not write and writes it again with its next change "
                                        "and when Quillane starts again; until then this computer may read and send "
                                        "it again."));
    } else if (!written) {
        SystemLog::write(SystemLog::Type::error,
                         QStringLiteral("Cloud sync could not store the merged settings or its own state, nor keep "
                                        "them aside for the next start (the disk may be full). It writes them with "
                                        "its next change that can be stored; if Quillane quits before, it starts "
                                        "from what was stored and reads again what it had read since."));
    }
}

bool CloudSyncCoordinator::takeStamps(const SyncEnvelope &envelope)
{
    std::vector<Date> stamps{envelope.updatedAt};
    if (const auto itemTime = listItemChangeTime(envelope)) {
        stamps.push_back(*itemTime);
    }
    if (isSettingsRecord(envelope.entityType) && envelope.payloadJSON) {
        try {
            const auto fieldTimes =
                json::optionalObject(json::parseObject(envelope.payloadJSON->toUtf8()), kFieldUpdatedAtKey);
            if (fieldTimes) {
                for (const QJsonValue &time : *fieldTimes) {
                    if (time.isDouble()) {
                        stamps.push_back(time.toDouble());
                    }
                }
            }
        } catch (const JsonError &) {
            // The merge ignores a payload it cannot read.
        }
    }
    for (const Date stamp : stamps) {
        if (!m_syncQueue->isPlausibleStamp(stamp)) {
            return false;
        }
    }
    for (const Date stamp : stamps) {
        m_syncQueue->observeStamp(stamp);
    }
    return true;
}

const AppSettings *CloudSyncCoordinator::mergeInUnit(const std::vector<SyncEnvelope> &envelopes, qint64 &fromOthers,
                                                     std::optional<AppSettings> &copy)
{
    fromOthers = 0;
    if (envelopes.empty()) {
        return nullptr;
    }
    const std::vector<SyncEnvelope> applicable = withoutItemsOlderThanTheirDeletes(envelopes);
    SettingFieldTimes fieldTimes = m_syncQueue->settingFieldTimes();
    // Merged where they stand: a page of a catch-up costs in proportion to
    // its changes, not to all the settings hold.
    AppSettings *held = m_hooks.heldSettings ? m_hooks.heldSettings() : nullptr;
    if (!held) {
        copy = m_hooks.settings();
        held = &*copy;
    }
    AppSettings &merged = *held;
    const QString ownDevice = merged.deviceIdentifier;
    bool changed = false;
    if (!copy && m_hooks.heldSettingsVersion) {
        // Changed by anything else since the last merge, the settings are
        // walked afresh.
        if (m_listMemoryOf != held || m_listMemoryVersion != m_hooks.heldSettingsVersion()) {
            m_listMemory.reset();
        }
        changed = m_mergeService->mergeInto(merged, applicable, fieldTimes, m_listMemory);
        m_listMemoryOf = held;
        m_listMemoryVersion = m_hooks.heldSettingsVersion();
    } else {
        changed = m_mergeService->mergeInto(merged, applicable, fieldTimes);
    }
    m_syncQueue->setSettingFieldTimes(fieldTimes);
    for (const SyncEnvelope &envelope : applicable) {
        if (envelope.operation == SyncOperation::remove) {
            if (const auto item = listItemKey(envelope)) {
                m_syncQueue->rememberItemDelete(*item, envelope.updatedAt);
            }
        }
        if (const auto mark = wholeListMark(envelope)) {
            m_syncQueue->rememberWholeList(*mark);
        }
        if (envelope.deviceID != ownDevice) {
            ++fromOthers;
        }
    }
    m_state.hasCompletedInitialCloudRestore = true;
    if (!changed) {
        // Read again (after a restart, or inside the margin of reading by
        // commit time) or outdated: nothing changed, so nothing is counted.
        fromOthers = 0;
        return nullptr;
    }
    return held;
}

void CloudSyncCoordinator::afterMerge(bool changed, qint64 fromOthers)
{
    m_state.syncQueueDepth = m_syncQueue->count();
    if (!changed) {
        return;
    }
    m_state.lastSyncPulledCount += fromOthers;
    if (m_hooks.recordAuditEvent && fromOthers > 0) {
        m_hooks.recordAuditEvent(AuditEventAction::updated, QStringLiteral("RemoteSync"), QStringLiteral("settings"),
                                 {{QStringLiteral("source"), QStringLiteral("remote")},
                                  {QStringLiteral("envelopes"), QString::number(fromOthers)}});
    }
    if (m_hooks.onRemoteSettingsApplied) {
        m_hooks.onRemoteSettingsApplied();
    }
}

void CloudSyncCoordinator::applyRemoteSyncEnvelopes(const std::vector<SyncEnvelope> &envelopes)
{
    SyncWriteUnit unit(*m_syncQueue);
    qint64 fromOthers = 0;
    std::optional<AppSettings> copy;
    const AppSettings *merged = mergeInUnit(envelopes, fromOthers, copy);
    commitUnit(unit, merged);
    afterMerge(merged != nullptr, fromOthers);
}

bool CloudSyncCoordinator::queueLocalOnlyItemsAfterRestore()
{
    if (!m_syncQueue->restoreUploadPending()) {
        return false;
    }
    // The account's lists as the restore read them, against this computer's:
    // items added here while signed out, and items changed here later than
    // the account's copy (the merge kept those), go out; without that the
    // account's other computers would keep their older copy for good.
    const AppSettings current = m_hooks.settings();
    AppSettings account = current;
    account.personalDictionary.clear();
    account.snippetTemplates.clear();
    account.styleProfiles.clear();
    account = m_mergeService->merge(account, m_itemsPulledDuringRestore);
    m_itemsPulledDuringRestore.clear();
    SyncWriteUnit unit(*m_syncQueue);
    const AppSettings stamped =
        m_syncArtifactDiffer->enqueueArtifactsIfNeeded(account, current, true, m_state.cloudSyncUserID);
    m_syncQueue->setRestoreUploadPending(false);
    commitUnit(unit, stamped == current ? std::nullopt : std::optional<AppSettings>(stamped));
    m_state.syncQueueDepth = m_syncQueue->count();
    return true;
}

std::vector<SyncEnvelope> CloudSyncCoordinator::withoutImplausibleClocks(std::vector<SyncEnvelope> pulled)
{
    const qint64 previousCursor = m_remoteLogicalClockCursor;
    qsizetype implausible = 0;
    std::erase_if(pulled, [&](const SyncEnvelope &envelope) {
        const bool beyond = envelope.logicalClock > previousCursor
            && static_cast<quint64>(envelope.logicalClock) - static_cast<quint64>(previousCursor)
                > static_cast<quint64>(maxRemoteClockStep);
        implausible += beyond ? 1 : 0;
        return beyond;
    });
    if (implausible > 0) {
        SystemLog::write(SystemLog::Type::error,
                         QStringLiteral("Cloud sync skipped %1 remote changes whose logical clock lies implausibly "
                                        "far above this computer's (more than %2 above %3).")
                             .arg(implausible)
                             .arg(maxRemoteClockStep)
                             .arg(previousCursor));
    }
    return pulled;
}

bool CloudSyncCoordinator::mergePage(const std::vector<SyncEnvelope> &pulled, bool byCommitTime,
                                     std::optional<CommitRead> commitRead, std::optional<qint64> cursorAtMost)
{
    bool fresh = false;
    qint64 largest = std::numeric_limits<qint64>::min();
    qsizetype implausibleStamps = 0;
    std::vector<SyncEnvelope> toMerge;
    SyncWriteUnit unit(*m_syncQueue);
    for (const SyncEnvelope &envelope : pulled) {
        largest = std::max(largest, envelope.logicalClock);
        if (byCommitTime) {
            const QString document = envelope.documentID.value_or(uuidText(envelope.id));
            if (const auto read = m_readByCommitTime.find(document); read != m_readByCommitTime.end()) {
                // Sent again since (a send whose answer was lost): where it
                // lies now is what counts find.
                if (envelope.committedAt) {
                    *read = *envelope.committedAt;
                }
                continue;
            }
            m_readByCommitTime.insert(document,
                                      envelope.committedAt.value_or(-std::numeric_limits<double>::infinity()));
        } else {
            if (m_recentlyRead.contains(envelope.id)) {
                continue;
            }
            m_recentlyRead.insert(envelope.id, envelope.logicalClock);
        }
        fresh = true;
        if (!takeStamps(envelope)) {
            ++implausibleStamps;
            continue;
        }
        // Whole lists too: an item only an old list holds is the account's,
        // not one to send again as this computer's own.
        if (m_syncQueue->restoreUploadPending() && (listItemKey(envelope) || isWholeList(envelope))) {
            m_itemsPulledDuringRestore.push_back(envelope);
        }
        // A record of an earlier version carries no commit time: computers
        // whose clock cursor had passed its clock when it landed never read
        // it, though this one did (signing in, or behind them), and they
        // would end apart for good. Sent again unchanged but for a commit
        // time, every computer reads it. It keeps its own clock: that version
        // lets the greater clock win and takes a record or a whole list as it
        // comes, so a copy above its cursor would undo what it read since;
        // this version decides by the times the record carries (by its clock
        // where it has none, which the copy keeps too).
        if (byCommitTime && !envelope.committedAt && envelope.entityType != SyncEntityType::auditEvent
            && m_state.cloudSyncUserID) {
            SyncEnvelope again = envelope;
            again.userID = m_state.cloudSyncUserID;
            again.documentID.reset();
            again.keepsClock = true;
            m_syncQueue->enqueue(again);
        }
        // This computer's own changes are merged too: they decide by their
        // stamps like everybody else's, so that after a sign-in (which
        // forgets the stamps kept here) or an upgrade (when there were none)
        // this computer reaches the same settings as the others.
        toMerge.push_back(envelope);
    }
    if (implausibleStamps > 0) {
        SystemLog::write(SystemLog::Type::error,
                         QStringLiteral("Cloud sync skipped %1 remote changes stamped implausibly far beyond this "
                                        "computer's time.")
                             .arg(implausibleStamps));
    }
    qint64 fromOthers = 0;
    std::optional<AppSettings> copy;
    const AppSettings *merged = mergeInUnit(toMerge, fromOthers, copy);
    if (largest != std::numeric_limits<qint64>::min()) {
        m_syncQueue->observeRemoteLogicalClock(largest);
    }
    if (commitRead) {
        m_syncQueue->setCommitTimeCursor(commitRead->since);
        m_syncQueue->setCommitTimePosition(commitRead->position);
        m_syncQueue->setClockCheck(commitRead->check);
    }
    if (mayStoreLater(merged, toMerge)) {
        unit.commitLater(merged != nullptr);
    } else {
        commitUnit(unit, merged);
    }
    afterMerge(merged != nullptr, fromOthers);
    // Only reading by clock moves the clock cursor: read by commit time, a
    // page says nothing of the clocks below its own that it did not hold
    // (an earlier version's documents carry no commit time).
    if (largest != std::numeric_limits<qint64>::min() && !commitRead) {
        m_remoteLogicalClockCursor =
            std::max(m_remoteLogicalClockCursor, cursorAtMost ? std::min(largest, *cursorAtMost) : largest);
    }
    // The session (and its cursor) is stored after the page it passes.
    persistCloudSyncSession();
    return fresh;
}

bool CloudSyncCoordinator::mayStoreLater(const AppSettings *merged, const std::vector<SyncEnvelope> &envelopes)
{
    // The settings are stored whole, so storing them with every page of a
    // long catch-up costs in proportion to all they hold, page after page:
    // a page waits for a later one while the pages kept add up to less than
    // half of what the settings last stored took. Each store then follows
    // at least half as much change as it writes, so all of them together
    // cost in proportion to the changes, however long the catch-up takes
    // (a limit in time would store once more every so often, and more often
    // the more there is to read); what a restart meanwhile reads again is
    // that half at most. Only the settings the application holds can wait:
    // a copy is gone with the page.
    if (merged && (!m_hooks.heldSettings || merged != m_hooks.heldSettings())) {
        return false;
    }
    constexpr qint64 envelopeBytes = 64;
    for (const SyncEnvelope &envelope : envelopes) {
        m_unstoredChangeBytes += envelopeBytes + (envelope.payloadJSON ? envelope.payloadJSON->size() : 0);
    }
    return 2 * m_unstoredChangeBytes < m_storedSettingsBytes;
}

void CloudSyncCoordinator::storeKeptPages()
{
    if (!m_syncQueue->holdsKept()) {
        return;
    }
    {
        SyncWriteUnit unit(*m_syncQueue);
        commitUnit(unit, nullptr);
    }
    persistCloudSyncSession();
}

void CloudSyncCoordinator::seeStoreTime(Date storeTime)
{
    m_storeTimeSeen = std::max(m_storeTimeSeen.value_or(storeTime), storeTime);
}

bool CloudSyncCoordinator::isStale(Pass &pass)
{
    const QPointer<CloudSyncCoordinator> &self = pass.self;
    if (self && pass.generation != self->m_sessionGeneration && self->m_inFlightGeneration == pass.generation) {
        // No activation or sign-out has released the flag (a sign-in that
        // is still waiting): release it, or no pass would ever run again.
        self->m_isSyncInFlight = false;
    }
    return !self || pass.generation != self->m_sessionGeneration;
}

void CloudSyncCoordinator::failPass(const QString &failure)
{
    m_state.lastSyncAttemptAt = now();
    m_state.lastSyncError = failure;
    m_state.cloudSyncStatus = CloudSyncStatus::error(failure);
    m_isSyncInFlight = false;
    publish();
}

bool CloudSyncCoordinator::recordReadByCommitTime(const std::vector<ReadDocument> &documents)
{
    // Those that made no envelope too (a newer version's kind of change, a
    // clock refused as implausible): counts that find them among what was
    // read do not read them again.
    bool recorded = false;
    for (const ReadDocument &document : documents) {
        if (!document.committedAt || document.documentID.isEmpty()) {
            continue;
        }
        const auto read = m_readByCommitTime.find(document.documentID);
        if (read == m_readByCommitTime.end()) {
            m_readByCommitTime.insert(document.documentID, *document.committedAt);
            recorded = true;
        } else {
            *read = *document.committedAt;
        }
    }
    return recorded;
}

QCoro::Task<CloudSyncCoordinator::Reading> CloudSyncCoordinator::readByClock(Pass &pass)
{
    const auto replay = m_syncReplayService;
    const bool byCommitTime = replay->readsByCommitTime();
    qint64 readAfter =
        byCommitTime ? m_remoteLogicalClockCursor : std::max<qint64>(m_remoteLogicalClockCursor - rereadClockWindow, 0);
    // Inside a run of one clock that an earlier pass of this run stopped in:
    // reading goes on there, not from the run's start again.
    std::optional<ClockRunPosition> run =
        byCommitTime && m_clockRun && m_clockRun->clock - 1 == readAfter ? m_clockRun : std::nullopt;
    while (pass.pages < pass.maxPages) {
        auto read = attempt(replay->pullClockPage(readAfter, std::nullopt, run));
        Attempt<ClockPage> attempted = co_await std::move(read);
        if (isStale(pass)) {
            co_return Reading::stopped;
        }
        if (attempted.failure) {
            failPass(*attempted.failure);
            co_return Reading::stopped;
        }
        ClockPage &page = *attempted.answer;
        std::vector<SyncEnvelope> pulled = withoutImplausibleClocks(std::move(page.envelopes));
        const auto plausible = [&](qint64 clock) {
            return static_cast<quint64>(clock)
                - static_cast<quint64>(std::max<qint64>(m_remoteLogicalClockCursor, readAfter))
                <= static_cast<quint64>(maxRemoteClockStep);
        };
        if (page.runAfter && plausible(page.runAfter->clock)) {
            // A page inside a run of one clock: the next one goes on right
            // after it, and the cursor stays below that clock until the run
            // has been read to its end (a restart reads it from its start).
            run = page.runAfter;
            m_clockRun = run;
            const qint64 below = std::max(readAfter, run->clock - 1);
            bool fresh = !pulled.empty() && mergePage(pulled, byCommitTime, std::nullopt, below);
            fresh = (byCommitTime && recordReadByCommitTime(page.documents)) || fresh;
            readAfter = below;
            if (below > m_remoteLogicalClockCursor) {
                m_syncQueue->observeRemoteLogicalClock(below);
                m_remoteLogicalClockCursor = below;
                persistCloudSyncSession();
            }
            pass.pulledAny = pass.pulledAny || fresh;
            ++pass.pages;
            continue;
        }
        run.reset();
        m_clockRun.reset();
        // Documents this version cannot read move reading on as well, as far
        // as a plausible clock goes.
        const std::optional<qint64> skippedThrough =
            page.readThrough && *page.readThrough > readAfter && plausible(*page.readThrough) ? page.readThrough
                                                                                              : std::nullopt;
        if (pulled.empty()) {
            if (byCommitTime) {
                recordReadByCommitTime(page.documents);
            }
            if (!skippedThrough) {
                co_return Reading::caughtUp;
            }
            readAfter = *skippedThrough;
            // Changes sent from here must still be stamped above them.
            m_syncQueue->observeRemoteLogicalClock(readAfter);
            m_remoteLogicalClockCursor = std::max(m_remoteLogicalClockCursor, readAfter);
            persistCloudSyncSession();
            ++pass.pages;
            continue;
        }
        qint64 largest = pulled.front().logicalClock;
        for (const SyncEnvelope &envelope : pulled) {
            largest = std::max(largest, envelope.logicalClock);
        }
        const bool fresh = mergePage(pulled, byCommitTime, std::nullopt);
        if (byCommitTime) {
            // After the merge, which takes what is not yet among them.
            recordReadByCommitTime(page.documents);
        }
        readAfter = std::max(largest, skippedThrough.value_or(largest));
        if (readAfter > largest) {
            m_syncQueue->observeRemoteLogicalClock(readAfter);
        }
        m_remoteLogicalClockCursor = std::max(m_remoteLogicalClockCursor, readAfter);
        if (fresh) {
            pass.pulledAny = true;
            ++pass.pages;
        } else if (byCommitTime) {
            ++pass.pages;
        }
    }
    co_return Reading::cutShort;
}

QCoro::Task<CloudSyncCoordinator::Reading> CloudSyncCoordinator::readByCommitTime(Pass &pass)
{
    const auto replay = m_syncReplayService;
    const auto queue = m_syncQueue;
    if (m_commitTimeStart) {
        SyncWriteUnit unit(*queue);
        queue->setCommitTimeCursor(*m_commitTimeStart);
        queue->setCommitTimePosition(std::nullopt);
        commitUnit(unit, std::nullopt);
        m_commitTimeStart.reset();
    }
    // Everything committed before `since` has been read; so has everything
    // up to `position` that was visible when reading passed it. A write
    // stamped by the store just before a read may only become visible just
    // after it: where reading passed documents committed within the margin
    // of the read's time, `since` stays where it is, and what lies between
    // it and the position is read once more as soon as such a write would be
    // visible. Reading itself always goes on after the position, so that it
    // moves past what it has read however many documents share one commit
    // time.
    CommitRead at{queue->commitTimeCursor().value_or(commitTimeOrigin), queue->commitTimePosition(),
                  queue->clockCheck()};
    const auto settled = [&] { return !at.position || at.position->committedAt <= at.since; };
    const auto before = [](const CommitPosition &x, const CommitPosition &y) {
        return std::tie(x.committedAt, x.documentID) < std::tie(y.committedAt, y.documentID);
    };
    // While reading between `since` and `until` again: where it goes on.
    std::optional<CommitPosition> until;
    std::optional<CommitPosition> rereadAfter;
    Reading reading = Reading::cutShort;
    while (pass.pages < pass.maxPages) {
        if (!until && !settled() && m_storeTimeSeen
            && *m_storeTimeSeen - commitTimeMargin >= at.position->committedAt) {
            // Every write committed up to the position is visible now:
            // what lies between `since` and it is read once more first.
            until = at.position;
            rereadAfter.reset();
        }
        const std::optional<CommitPosition> after = until ? rereadAfter : at.position;
        // Where this run has read documents the read would return (read by
        // clock just before, in a sign-in, or in a first reading of the
        // margin), the store counts what the read would return: when that is
        // all of them, it finds nothing new and is not made.
        std::vector<CommitPosition> known;
        for (auto it = m_readByCommitTime.cbegin(); it != m_readByCommitTime.cend(); ++it) {
            // A long catch-up holds every document it has read here until it
            // ends, nearly all of them behind `since` by now: those are
            // passed over on their time alone, without touching their names.
            if (!std::isfinite(it.value()) || it.value() < at.since) {
                continue;
            }
            const CommitPosition position{it.value(), it.key()};
            if ((!after || before(*after, position)) && (!until || !before(*until, position))) {
                known.push_back(position);
            }
        }
        Attempt<CommittedPage> attempted;
        // Where the count finds documents missing from those: the read
        // that takes just them (see findMissing()).
        std::optional<MissingRead> missingRead;
        if (!known.empty()) {
            std::sort(known.begin(), known.end(), before);
            auto count = attempt(replay->countCommittedSince(at.since, after, until));
            Attempt<std::optional<CommittedCount>> counted = co_await std::move(count);
            if (isStale(pass)) {
                co_return Reading::stopped;
            }
            if (counted.failure) {
                failPass(*counted.failure);
                co_return Reading::stopped;
            }
            if (*counted.answer) {
                seeStoreTime((*counted.answer)->readTime);
                // Another tool may have deleted some of them since they were
                // read, and a computer whose answer was lost may have sent
                // one again (committed anew, it lies further on now): counted
                // as there, they would stand in for as many written late. A
                // document read is judged by where it was read, not by its
                // name alone. Asked for after the count, the store leaves out
                // at least every one the count left out.
                auto verify = attempt(stillStored(replay, known, at.since, after, until));
                const Attempt<std::optional<std::vector<CommitPosition>>> verified = co_await std::move(verify);
                if (isStale(pass)) {
                    co_return Reading::stopped;
                }
                if (verified.failure) {
                    failPass(*verified.failure);
                    co_return Reading::stopped;
                }
                if (!*verified.answer) {
                    counted.answer->reset();
                } else if ((*verified.answer)->size() < known.size()) {
                    for (const CommitPosition &position : known) {
                        if (!std::binary_search((*verified.answer)->begin(), (*verified.answer)->end(), position,
                                                before)) {
                            m_readByCommitTime.remove(position.documentID);
                        }
                    }
                    known = **verified.answer;
                }
            }
            if (known.empty() || !*counted.answer) {
                // Nothing to stand in for a read: read.
            } else if ((*counted.answer)->documents == static_cast<qint64>(known.size())) {
                // As if the read had returned them all on one page.
                CommittedPage whole;
                whole.readTime = (*counted.answer)->readTime;
                for (const CommitPosition &position : known) {
                    if (position.committedAt <= whole.readTime) {
                        whole.last = position;
                    } else if (!m_reportedAhead.contains(position.documentID)) {
                        // As the transport says where a read finds it.
                        m_reportedAhead.insert(position.documentID);
                        SystemLog::write(
                            SystemLog::Type::error,
                            QStringLiteral("Cloud sync skipped the commit time of the document %1 as implausible: "
                                           "it lies after the time the store counted it, and reading by commit "
                                           "time does not move past it.")
                                .arg(position.documentID));
                    }
                }
                attempted.answer = std::move(whole);
            } else if ((*counted.answer)->documents > static_cast<qint64>(known.size())) {
                auto find = attempt(findMissing(replay, at.since, after, known, (*counted.answer)->readTime));
                Attempt<MissingRead> found = co_await std::move(find);
                if (isStale(pass)) {
                    co_return Reading::stopped;
                }
                if (found.failure) {
                    failPass(*found.failure);
                    co_return Reading::stopped;
                }
                missingRead = found.answer;
            }
        }
        if (missingRead) {
            // Where reading stands does not move: only a count that
            // finds nothing missing any more (a document sent again
            // since it was read lies elsewhere now) lets it on.
            auto read = attempt(replay->pullCommittedSince(at.since, missingRead->after, missingRead->limit, until));
            Attempt<CommittedPage> missing = co_await std::move(read);
            if (isStale(pass)) {
                co_return Reading::stopped;
            }
            if (missing.failure) {
                failPass(*missing.failure);
                co_return Reading::stopped;
            }
            seeStoreTime(missing.answer->readTime);
            bool fresh = mergePage(withoutImplausibleClocks(std::move(missing.answer->envelopes)), true, at);
            fresh = recordReadByCommitTime(missing.answer->documents) || fresh;
            if (fresh) {
                pass.pulledAny = true;
                ++pass.pages;
                continue;
            }
            // Nothing new where the count found something: read on as
            // if there had been no count.
        }
        if (!attempted.answer) {
            auto read = attempt(replay->pullCommittedSince(at.since, after, std::nullopt, until));
            attempted = co_await std::move(read);
            if (isStale(pass)) {
                co_return Reading::stopped;
            }
            if (attempted.failure) {
                failPass(*attempted.failure);
                co_return Reading::stopped;
            }
            seeStoreTime(attempted.answer->readTime);
        }
        CommittedPage &page = *attempted.answer;
        if (until) {
            const bool reachedUntil = !page.full || !page.last || !before(*page.last, *until);
            CommitRead next = at;
            if (reachedUntil) {
                next.since = std::max(at.since, until->committedAt);
            } else {
                // Everything before this page's last commit time has been
                // read again, but not yet all of what shares the
                // position's own: `since` stays below it, or a restart or
                // a failed page would take the margin as read.
                if (page.last->committedAt < until->committedAt) {
                    next.since = std::max(at.since, page.last->committedAt);
                }
                rereadAfter = page.last;
            }
            bool fresh = mergePage(withoutImplausibleClocks(std::move(page.envelopes)), true, next);
            fresh = recordReadByCommitTime(page.documents) || fresh;
            at = next;
            pass.pulledAny = pass.pulledAny || fresh;
            // Pages of what this run has merged already cost no page of the pass.
            pass.pages += fresh ? 1 : 0;
            if (reachedUntil) {
                until.reset();
            }
            continue;
        }
        ++pass.pages;
        if (!settled() && page.readTime - commitTimeMargin >= at.position->committedAt) {
            // As above, known only now: this page is read again after it.
            until = at.position;
            rereadAfter.reset();
            continue;
        }
        const bool wasSettled = settled();
        CommitRead next = at;
        if (page.last) {
            next.position = page.last;
            if (next.check) {
                meetClocks(*next.check, page.documents, *page.last);
            }
        }
        if (wasSettled) {
            // Nothing before this page is left to read again: `since`
            // moves up to where this read is known complete.
            const Date complete = page.readTime - commitTimeMargin;
            next.since =
                std::max(at.since, page.full && page.last ? std::min(complete, page.last->committedAt) : complete);
        }
        bool fresh = mergePage(withoutImplausibleClocks(std::move(page.envelopes)), true, next);
        fresh = recordReadByCommitTime(page.documents) || fresh;
        at = next;
        pass.pulledAny = pass.pulledAny || fresh;
        if (!page.full) {
            reading = Reading::caughtUp;
            break;
        }
    }
    const Date forgetBefore = queue->commitTimeCursor().value_or(commitTimeOrigin);
    m_readByCommitTime.removeIf([&](const QHash<QString, Date>::iterator it) { return it.value() < forgetBefore; });
    co_return reading;
}

void CloudSyncCoordinator::meetClocks(ClockCheck &check, const std::vector<ReadDocument> &documents,
                                      const CommitPosition &passedThrough)
{
    // Each document is met once: reading moves past it here, and never
    // comes back before where it stands. Only as it was at the count: one
    // written again since (a send whose answer was lost, or another tool)
    // lies elsewhere now, and nothing tells where it lay then, nor whether
    // the count took it there. Its old clock may have lain at or below the
    // cursor, and met here it would stand in for a document the count did
    // take that reading by commit time never finds (an earlier version's).
    // Left unmet, it costs a reading by clock, never a change.
    for (const ReadDocument &document : documents) {
        if (!document.committedAt || !document.writtenAt || !document.clock
            || std::tie(*document.committedAt, document.documentID)
                > std::tie(passedThrough.committedAt, passedThrough.documentID)) {
            continue;
        }
        if (*document.clock <= check.above || *document.clock > check.atMost) {
            continue;
        }
        if (*document.writtenAt <= check.countedAt) {
            ++check.met;
            check.highest = std::max(check.highest.value_or(*document.clock), *document.clock);
        }
    }
}

QCoro::Task<void> CloudSyncCoordinator::flushSyncQueue(bool forceManualSync)
{
    if (m_isSyncInFlight || !m_state.isCloudSyncSignedIn()) {
        co_return;
    }
    if (!forceManualSync
        && (!m_state.cloudSyncEnabled || m_state.cloudSyncStatus.kind() == CloudSyncStatus::Kind::paused)) {
        co_return;
    }
    // After every suspension: the coordinator may be gone, or the session it
    // ran for signed out or replaced; then the answer is dropped.
    Pass pass;
    pass.self = this;
    pass.generation = m_sessionGeneration;
    // Pages kept from the store (see mergePage()) are stored however the
    // pass ends, unless the reading goes on at once in the next one.
    struct StoreKeptPages {
        QPointer<CloudSyncCoordinator> self;
        bool readingGoesOn = false;
        ~StoreKeptPages()
        {
            if (self && !readingGoesOn) {
                self->storeKeptPages();
            }
        }
    } storeKept{this};
    pass.maxPages = std::max(m_hooks.pullPagesPerPass, 1);
    const auto replay = m_syncReplayService;
    const auto queue = m_syncQueue;

    if (queue->holdsUnwritten()) {
        // What could not be stored before (a full disk since freed) is
        // stored first; then the session can be, with its cursor. Through
        // the commit that adds the settings of pages kept since: what the
        // queue kept for them holds their read position.
        SyncWriteUnit retry(*queue);
        commitUnit(retry, nullptr);
    }
    m_isSyncInFlight = true;
    m_inFlightGeneration = pass.generation;
    const bool enabledAtStart = m_state.cloudSyncEnabled;
    m_state.cloudSyncStatus =
        m_state.hasCompletedInitialCloudRestore ? CloudSyncStatus::syncing() : CloudSyncStatus::restoring();
    discardEnvelopesNotOf(*m_state.cloudSyncUserID);
    m_state.syncQueueDepth = queue->count();
    publish();

    // Pull first, until caught up. What this computer sends must be stamped
    // above everything already in the remote store: another computer's
    // cursor may stand anywhere up to the highest clock there, and a change
    // written below it would never reach that computer.
    //
    // Each page is merged and saved before the stored cursor moves past it:
    // a later pull that fails, or Quillane quitting in the middle of a pass,
    // must never leave the cursor beyond an envelope that was not merged.
    bool caughtUp = false;
    m_state.lastSyncPulledCount = 0;
    const bool byCommitTime = replay->readsByCommitTime();
    // Two computers can stamp the same clock, and a write lands some time
    // after it was stamped: a change at or just below the highest clock read
    // may arrive after that clock was read. Reading by logical clock alone,
    // the window below the cursor is read again on every pass; what was
    // already merged there is skipped by identifier. Where the store keeps
    // commit times, those find every late write, and the clock is read from
    // the cursor on only for records of earlier versions, which have none.
    if (byCommitTime && !queue->commitTimeCursor() && m_remoteLogicalClockCursor == 0 && !m_commitTimeStart) {
        // The account is read from its start (a sign-in): every document
        // committed before now is read by its clock just below, so reading
        // by commit time starts from the store's present time, not from its
        // beginning, and reads only what lands during the restore. Asking
        // for documents after the store's last possible time gives its time
        // for one read.
        auto read = attempt(replay->pullCommittedSince(commitTimeEnd, std::nullopt));
        const Attempt<CommittedPage> probe = co_await std::move(read);
        if (isStale(pass)) {
            co_return;
        }
        if (probe.failure) {
            failPass(*probe.failure);
            co_return;
        }
        // Stored only once the clocks are read and what they held is
        // merged and stored: a cursor stored now would skip, after a restart,
        // whatever that read merged but could not store.
        m_commitTimeStart = probe.answer->readTime - commitTimeMargin;
    }
    // Reading may send once every clock is read: what goes out is then
    // stamped above everything there.
    bool readyToSend = false;
    // Reading by commit time alone, where the store counts what lies above
    // the clock cursor in its stead (see ClockCheck): each change is read
    // once, those written late with a low clock among them, in the order
    // they were committed. The account read from its start (a sign-in, an
    // upgrade from the version before commit times) is read by clock first.
    bool byClock = !byCommitTime || m_commitTimeStart || !queue->commitTimeCursor() || m_clockReadDue;
    if (!byClock) {
        std::optional<ClockCheck> check = queue->clockCheck();
        if (!check || check->above != m_remoteLogicalClockCursor) {
            const qint64 atMost = m_remoteLogicalClockCursor > std::numeric_limits<qint64>::max() - maxRemoteClockStep
                ? std::numeric_limits<qint64>::max()
                : m_remoteLogicalClockCursor + maxRemoteClockStep;
            auto count = attempt(replay->countClocksBetween(m_remoteLogicalClockCursor, atMost));
            const Attempt<std::optional<CommittedCount>> counted = co_await std::move(count);
            if (isStale(pass)) {
                co_return;
            }
            if (counted.failure) {
                failPass(*counted.failure);
                co_return;
            }
            check.reset();
            if (const std::optional<CommittedCount> &above = *counted.answer) {
                check.emplace();
                check->above = m_remoteLogicalClockCursor;
                check->atMost = atMost;
                check->countedAt = above->readTime;
                check->counted = above->documents;
                seeStoreTime(above->readTime);
            }
            SyncWriteUnit unit(*queue);
            queue->setClockCheck(check);
            commitUnit(unit, std::nullopt);
        }
        if (!check) {
            m_clockReadDue = true;
        } else {
            auto read = readByCommitTime(pass);
            const Reading reading = co_await std::move(read);
            if (reading == Reading::stopped) {
                co_return;
            }
            if (reading == Reading::caughtUp) {
                const std::optional<ClockCheck> met = queue->clockCheck();
                SyncWriteUnit unit(*queue);
                queue->setClockCheck(std::nullopt);
                if (met && met->met == met->counted) {
                    // Every document above the cursor at the time of the
                    // count has been read.
                    if (met->highest && *met->highest > m_remoteLogicalClockCursor) {
                        queue->observeRemoteLogicalClock(*met->highest);
                        m_remoteLogicalClockCursor = *met->highest;
                    }
                    caughtUp = true;
                    readyToSend = true;
                } else {
                    // Some were not met: an earlier version's (without a
                    // commit time), or one deleted or written anew before
                    // reading reached it. They are read by clock.
                    m_clockReadDue = true;
                }
                commitUnit(unit, std::nullopt);
                persistCloudSyncSession();
            } else if (queue->count() > 0) {
                // Still reading (more than a pass reads): this computer's own
                // changes go out meanwhile, stamped above every clock there.
                auto highest = attempt(replay->fetchHighestClock(check->atMost));
                const Attempt<std::optional<qint64>> found = co_await std::move(highest);
                if (isStale(pass)) {
                    co_return;
                }
                if (found.failure) {
                    failPass(*found.failure);
                    co_return;
                }
                if (*found.answer) {
                    SyncWriteUnit unit(*queue);
                    queue->observeRemoteLogicalClock(**found.answer);
                    commitUnit(unit, std::nullopt);
                    readyToSend = true;
                }
            }
        }
        byClock = m_clockReadDue;
    }
    if (byClock) {
        auto readClocks = readByClock(pass);
        Reading reading = co_await std::move(readClocks);
        if (reading == Reading::stopped) {
            co_return;
        }
        // Reading by commit time may send once the clocks are read: every
        // document above them has been seen, so what goes out is stamped
        // above everything there, and what is left to read by commit time
        // (written late, or a burst longer than a pass) is read by the next
        // passes.
        readyToSend = reading == Reading::caughtUp;
        caughtUp = readyToSend;
        if (readyToSend) {
            m_clockReadDue = false;
        }
        if (byCommitTime && readyToSend) {
            auto readCommits = readByCommitTime(pass);
            reading = co_await std::move(readCommits);
            if (reading == Reading::stopped) {
                co_return;
            }
            caughtUp = reading == Reading::caughtUp;
        }
    }
    if (readyToSend) {
        // Read: what it merged is stored before anything goes out.
        storeKeptPages();
    }
    const bool pulledAny = pass.pulledAny;
    const qint64 forgetAtOrBelow = m_remoteLogicalClockCursor - rereadClockWindow;
    m_recentlyRead.removeIf([&](const QHash<QUuid, qint64>::iterator it) { return it.value() <= forgetAtOrBelow; });

    if (pulledAny) {
        m_state.hasCompletedInitialCloudRestore = true;
    } else if (!m_state.hasCompletedInitialCloudRestore && queue->count() == 0
               && (queue->restoreUploadPending() || !byCommitTime)) {
        // A sign-in to an account that holds nothing yet. (Reading by commit
        // time, a start-up with nothing new also pulls nothing: that is no
        // reason to upload everything again, stamped as new.)
        SyncWriteUnit unit(*queue);
        const AppSettings current = m_hooks.settings();
        const AppSettings stamped = m_syncArtifactDiffer->enqueueFullSnapshot(current, m_state.cloudSyncUserID);
        // Everything this computer holds is queued: nothing else is due.
        queue->setRestoreUploadPending(false);
        m_itemsPulledDuringRestore.clear();
        commitUnit(unit, stamped == current ? std::nullopt : std::optional<AppSettings>(stamped));
        m_state.syncQueueDepth = queue->count();
        if (m_state.syncQueueDepth >= 1) {
            // An unforced pass sends it once this one has finished.
            m_state.cloudSyncStatus = CloudSyncStatus::syncing();
            m_state.lastSyncError.reset();
            m_isSyncInFlight = false;
            publish();
            schedulePass(false);
            co_return;
        }
        m_state.hasCompletedInitialCloudRestore = true;
    } else {
        m_state.hasCompletedInitialCloudRestore = true;
    }
    m_state.syncQueueDepth = queue->count();

    if (!readyToSend) {
        // Still behind after this many pages: sending now could land below
        // other computers' cursors, and "Up to Date" would be untrue. The
        // next pass reads on at once, then sends.
        m_state.lastSyncAttemptAt = now();
        m_state.lastSyncError.reset();
        m_state.cloudSyncStatus = CloudSyncStatus::syncing();
        m_isSyncInFlight = false;
        publish();
        // Unless sync was paused meanwhile: then no pass reads on, and what
        // this one kept is stored as it ends.
        storeKept.readingGoesOn = forceManualSync || m_state.cloudSyncEnabled;
        schedulePass(forceManualSync);
        co_return;
    }
    if (queue->bringRunawayClockBack(m_remoteLogicalClockCursor, maxRemoteClockStep)) {
        SystemLog::write(SystemLog::Type::error,
                         QStringLiteral("Cloud sync found this computer's logical clock implausibly far above every "
                                        "change it has read; it starts again just above %1, so that the other "
                                        "computers read its changes.")
                             .arg(m_remoteLogicalClockCursor));
    }
    if (caughtUp) {
        // Only once the account's state has been read whole.
        queueLocalOnlyItemsAfterRestore();
    }
    publish();

    // Batch after batch until the outbox is empty: what a sign-in found here
    // (or a long time offline) goes out now, not one batch per daily pass.
    // Changes made meanwhile join the outbox and go out in this loop too.
    SyncDrainReport report;
    qint64 acknowledged = 0;
    for (;;) {
        report = co_await replay->drainOnce(batchSize);
        if (isStale(pass)) {
            co_return;
        }
        acknowledged += report.acknowledged;
        m_state.syncQueueDepth = queue->count();
        if (report.errorMessage || report.acknowledged == 0 || m_state.syncQueueDepth == 0) {
            break;
        }
        publish();
    }
    m_state.lastSyncAttemptAt = now();
    m_state.lastSyncAcknowledgedCount = acknowledged;
    m_state.lastSyncError = report.errorMessage;
    if (report.errorMessage) {
        m_state.cloudSyncStatus = CloudSyncStatus::error(*report.errorMessage);
        m_isSyncInFlight = false;
        publish();
        co_return;
    }

    m_state.lastSuccessfulCloudSyncAt = now();
    if (!caughtUp) {
        // Sent, but still reading: the next pass reads on at once.
        m_state.cloudSyncStatus = CloudSyncStatus::syncing();
        persistCloudSyncSession();
        m_isSyncInFlight = false;
        publish();
        schedulePass(forceManualSync);
        co_return;
    }
    if (m_state.syncQueueDepth > 0) {
        // The transport took none of what is left: never "Up to Date" with
        // changes waiting.
        m_state.cloudSyncStatus = CloudSyncStatus::syncing();
    } else {
        m_state.cloudSyncStatus = enabledAtStart ? CloudSyncStatus::synced() : CloudSyncStatus::paused();
    }
    persistCloudSyncSession();
    m_isSyncInFlight = false;
    publish();
}

} // namespace quillane
