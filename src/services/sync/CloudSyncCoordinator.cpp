#include "services/sync/CloudSyncCoordinator.h"

#include "services/observability/SystemLog.h"

#include <QPointer>

#include <algorithm>

namespace quillane {
namespace {

const QString kSessionNotSaved = QStringLiteral(
    "Your cloud sync sign-in could not be saved to the system keyring (no Secret Service is running), so it lasts "
    "only until Quillane quits.");

// Kinds whose merge replaces the whole artifact without looking at times.
bool isSingleton(SyncEntityType type)
{
    switch (type) {
    case SyncEntityType::generalPreferences:
    case SyncEntityType::dictationPreferences:
    case SyncEntityType::organizationProfile:
    case SyncEntityType::organizationMembership:
    case SyncEntityType::organizationMembers:
    case SyncEntityType::organizationPolicy:
        return true;
    default:
        return false;
    }
}

template <typename Item>
void removeItemsNamed(std::vector<Item> &items, SyncEntityType type, const QSet<QString> &pulled, bool &any)
{
    std::erase_if(items, [&](const Item &item) {
        SyncEnvelope probe;
        probe.entityType = type;
        probe.entityID = uuidText(item.id);
        const bool localOnly = !pulled.contains(probe.artifactKey());
        any = any || localOnly;
        return localOnly;
    });
}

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
    if (const auto stored = m_sessionStore->load()) {
        m_remoteLogicalClockCursor = stored->lastRemoteClock;
    }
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
    if (m_sessionStore->save(session)) {
        m_state.sessionStorageWarning.reset();
    } else {
        m_state.sessionStorageWarning = kSessionNotSaved;
    }
}

void CloudSyncCoordinator::restoreCloudSyncSessionIfNeeded()
{
    const auto stored = m_sessionStore->load();
    if (!stored || stored->userID.isEmpty() || stored->refreshToken.isEmpty() || !m_tokenProvider) {
        m_state.cloudSyncStatus = CloudSyncStatus::signedOut();
        publish();
        return;
    }
    const quint64 generation = m_sessionGeneration;
    QTimer::singleShot(0, this, [this, session = *stored, generation] {
        // A sign-in or sign-out that came first wins over this restore.
        if (generation != m_sessionGeneration) {
            return;
        }
        m_tokenProvider->restore(session);
        activateCloudSyncSession(session, false);
    });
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
    m_artifactsPulledDuringRestore.clear();
    m_uploadLocalOnlyItemsAfterRestore = resetCursor;

    // Changes still queued for this same account (made offline, or not yet
    // sent when Quillane last quit) must still go out; only another
    // account's envelopes are dropped.
    discardEnvelopesNotOf(session.userID);

    CloudSyncPersistedSession saved = session;
    saved.lastRemoteClock = m_remoteLogicalClockCursor;
    saveSession(saved);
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
    ++m_sessionGeneration;
    m_isSyncInFlight = false;
    if (m_tokenProvider) {
        m_tokenProvider->signOut();
    }
    m_sessionStore->clear();
    m_syncQueue->clear();
    m_remoteLogicalClockCursor = 0;
    m_uploadLocalOnlyItemsAfterRestore = false;
    m_artifactsPulledDuringRestore.clear();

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
    m_state.cloudSyncEnabled = enabled;
    m_state.cloudSyncStatus = enabled ? CloudSyncStatus::synced() : CloudSyncStatus::paused();
    if (auto stored = m_sessionStore->load()) {
        stored->syncEnabled = enabled;
        stored->lastRemoteClock = m_remoteLogicalClockCursor;
        saveSession(*stored);
    }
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

void CloudSyncCoordinator::scheduleUnforcedPass()
{
    QTimer::singleShot(0, this, [this] { flushSyncQueue(false); });
}

void CloudSyncCoordinator::persistCloudSyncSession()
{
    if (!m_state.isCloudSyncSignedIn()) {
        return;
    }
    const auto stored = m_sessionStore->load();
    if (!stored || stored->userID != *m_state.cloudSyncUserID) {
        return;
    }
    saveSession(CloudSyncPersistedSession{stored->userID, *m_state.cloudSyncEmail, stored->refreshToken,
                                          m_state.cloudSyncEnabled, m_remoteLogicalClockCursor});
}

std::vector<SyncEnvelope> CloudSyncCoordinator::withoutSupersededSingletons(std::vector<SyncEnvelope> envelopes) const
{
    // A preference changed here and still queued has just been stamped above
    // every clock pulled, so it wins on every other computer; taking the
    // pulled value here would leave this computer the only one without it.
    QSet<QString> queued;
    for (const SyncEnvelope &envelope : m_syncQueue->pending(m_syncQueue->count())) {
        if (isSingleton(envelope.entityType)) {
            queued.insert(envelope.artifactKey());
        }
    }
    if (!queued.isEmpty()) {
        std::erase_if(envelopes, [&](const SyncEnvelope &envelope) {
            return isSingleton(envelope.entityType) && queued.contains(envelope.artifactKey());
        });
    }
    return envelopes;
}

void CloudSyncCoordinator::queueLocalOnlyItemsAfterRestore()
{
    if (!m_uploadLocalOnlyItemsAfterRestore) {
        return;
    }
    m_uploadLocalOnlyItemsAfterRestore = false;
    const AppSettings current = m_hooks.settings();
    AppSettings withoutLocalOnly = current;
    bool any = false;
    removeItemsNamed(withoutLocalOnly.personalDictionary, SyncEntityType::dictionaryTerm,
                     m_artifactsPulledDuringRestore, any);
    removeItemsNamed(withoutLocalOnly.snippetTemplates, SyncEntityType::snippetTemplate, m_artifactsPulledDuringRestore,
                     any);
    removeItemsNamed(withoutLocalOnly.styleProfiles, SyncEntityType::styleProfile, m_artifactsPulledDuringRestore, any);
    m_artifactsPulledDuringRestore.clear();
    if (any) {
        m_syncArtifactDiffer->enqueueArtifactsIfNeeded(withoutLocalOnly, current, true, m_state.cloudSyncUserID);
        m_state.syncQueueDepth = m_syncQueue->count();
    }
}

void CloudSyncCoordinator::applyRemoteSyncEnvelopes(const std::vector<SyncEnvelope> &envelopes)
{
    if (envelopes.empty()) {
        return;
    }
    const AppSettings merged = m_mergeService->merge(m_hooks.settings(), envelopes);
    m_hooks.saveMergedSettings(merged);
    m_state.hasCompletedInitialCloudRestore = true;
    if (m_hooks.recordAuditEvent) {
        m_hooks.recordAuditEvent(AuditEventAction::updated, QStringLiteral("RemoteSync"), QStringLiteral("settings"),
                                 {{QStringLiteral("source"), QStringLiteral("remote")},
                                  {QStringLiteral("envelopes"), QString::number(envelopes.size())}});
    }
    if (m_hooks.onRemoteSettingsApplied) {
        m_hooks.onRemoteSettingsApplied();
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
    QPointer<CloudSyncCoordinator> self(this);
    const quint64 generation = m_sessionGeneration;
    // After every suspension: the coordinator may be gone, or the session it
    // ran for signed out or replaced; then the answer is dropped.
    const auto stale = [&] {
        if (self && generation != self->m_sessionGeneration && self->m_inFlightGeneration == generation) {
            // No activation or sign-out has released the flag (a sign-in that
            // is still waiting): release it, or no pass would ever run again.
            self->m_isSyncInFlight = false;
        }
        return !self || generation != self->m_sessionGeneration;
    };
    const auto replay = m_syncReplayService;
    const auto queue = m_syncQueue;

    m_isSyncInFlight = true;
    m_inFlightGeneration = generation;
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
    bool pulledAny = false;
    bool caughtUp = false;
    std::vector<SyncEnvelope> fromOthers;
    const QString ownDevice = m_hooks.settings().deviceIdentifier;
    for (int page = 0; page < maxPullPagesPerPass; ++page) {
        std::vector<SyncEnvelope> pulled;
        std::optional<QString> failure;
        try {
            pulled = co_await replay->pullRemote(m_remoteLogicalClockCursor, std::nullopt);
        } catch (...) {
            failure = syncErrorDescription(std::current_exception());
        }
        if (stale()) {
            co_return;
        }
        if (failure) {
            m_state.lastSyncAttemptAt = now();
            m_state.lastSyncError = failure;
            m_state.cloudSyncStatus = CloudSyncStatus::error(*failure);
            m_isSyncInFlight = false;
            publish();
            co_return;
        }
        if (pulled.empty()) {
            caughtUp = true;
            break;
        }
        pulledAny = true;
        qint64 largest = pulled.front().logicalClock;
        for (const SyncEnvelope &envelope : pulled) {
            largest = std::max(largest, envelope.logicalClock);
            if (!m_state.hasCompletedInitialCloudRestore || m_uploadLocalOnlyItemsAfterRestore) {
                m_artifactsPulledDuringRestore.insert(envelope.artifactKey());
            }
            if (envelope.deviceID != ownDevice) {
                fromOthers.push_back(envelope);
            }
        }
        queue->observeRemoteLogicalClock(largest);
        const qint64 previousCursor = m_remoteLogicalClockCursor;
        m_remoteLogicalClockCursor = std::max(m_remoteLogicalClockCursor, largest);
        persistCloudSyncSession();
        if (m_remoteLogicalClockCursor == previousCursor) {
            caughtUp = true;
            break;
        }
    }

    m_state.lastSyncPulledCount = 0;
    if (!fromOthers.empty()) {
        const std::vector<SyncEnvelope> applicable = withoutSupersededSingletons(std::move(fromOthers));
        applyRemoteSyncEnvelopes(applicable);
        m_state.hasCompletedInitialCloudRestore = true;
        m_state.lastSyncPulledCount = static_cast<qint64>(applicable.size());
    } else if (pulledAny) {
        m_state.hasCompletedInitialCloudRestore = true;
    } else if (!m_state.hasCompletedInitialCloudRestore && queue->count() == 0) {
        m_syncArtifactDiffer->enqueueFullSnapshot(m_hooks.settings(), m_state.cloudSyncUserID);
        m_state.syncQueueDepth = queue->count();
        if (m_state.syncQueueDepth >= 1) {
            // Everything this computer holds is queued; an unforced pass sends
            // it once this one has finished.
            m_uploadLocalOnlyItemsAfterRestore = false;
            m_state.cloudSyncStatus = CloudSyncStatus::syncing();
            m_state.lastSyncError.reset();
            m_isSyncInFlight = false;
            publish();
            scheduleUnforcedPass();
            co_return;
        }
        m_state.hasCompletedInitialCloudRestore = true;
    } else {
        m_state.hasCompletedInitialCloudRestore = true;
    }
    queueLocalOnlyItemsAfterRestore();
    publish();

    // Still behind after this many pages: sending now could land below other
    // computers' cursors. The next pass reads on and then sends.
    SyncDrainReport report;
    if (caughtUp) {
        report = co_await replay->drainOnce(batchSize);
    }
    if (stale()) {
        co_return;
    }
    m_state.syncQueueDepth = queue->count();
    m_state.lastSyncAttemptAt = now();
    m_state.lastSyncAcknowledgedCount = report.acknowledged;
    m_state.lastSyncError = report.errorMessage;
    if (report.errorMessage) {
        m_state.cloudSyncStatus = CloudSyncStatus::error(*report.errorMessage);
        m_isSyncInFlight = false;
        publish();
        co_return;
    }

    m_state.lastSuccessfulCloudSyncAt = now();
    m_state.cloudSyncStatus = enabledAtStart ? CloudSyncStatus::synced() : CloudSyncStatus::paused();
    persistCloudSyncSession();
    m_isSyncInFlight = false;
    publish();
}

} // namespace quillane
