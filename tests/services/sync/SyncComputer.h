#pragma once

// One simulated computer of the sync tests: its own settings, outbox (in
// memory, as user defaults), session store and coordinator, reaching the
// shared remote store through a network switch.

#include "core/sync/ProfileSyncMergeService.h"
#include "core/sync/SyncReplayService.h"
#include "platform/foundation/UserDefaults.h"
#include "services/sync/CloudSyncCoordinator.h"
#include "services/sync/OfflineSyncQueueService.h"
#include "SyncTestSupport.h"
#include "support/TestSupport.h"

namespace quillane::test {

struct SyncComputer {
    template <typename Transport>
    SyncComputer(const QString &device, std::shared_ptr<Transport> transport,
                 std::shared_ptr<GivenTokenProvider> tokenProvider)
        : network(std::make_shared<NetworkSwitch>(transport))
        , tokens(std::move(tokenProvider))
    {
        settings = AppSettings::defaultValue();
        settings.deviceIdentifier = device;
        build();
    }

    // A restart: the same stored outbox and session, a new coordinator.
    void build()
    {
        coordinator.reset();
        queue = std::make_shared<OfflineSyncQueueService>(defaults, QStringLiteral("quillane.sync-queue.v1"),
                                                          [this] { return clock; });
        differ = std::make_shared<SyncArtifactDiffer>(queue);
        CloudSyncCoordinator::Hooks hooks;
        hooks.settings = [this] { return settings; };
        hooks.saveMergedSettings = [this](const AppSettings &merged) { settings = merged; };
        hooks.onStateChanged = [this](const CloudSyncState &state) { published.push_back(state); };
        hooks.onRemoteSettingsApplied = [this] { ++remoteApplied; };
        hooks.recordAuditEvent = [this](AuditEventAction, const QString &type, const QString &id,
                                        const QMap<QString, QString> &metadata) {
            audits.push_back(type + "/" + id + "/" + metadata.value("envelopes"));
        };
        hooks.now = [this] { return clock; };
        hooks.pullPagesPerPass = pullPagesPerPass;
        coordinator =
            std::make_unique<CloudSyncCoordinator>(queue, differ, std::make_shared<SyncReplayService>(queue, network),
                                                   tokens, store, std::make_shared<ProfileSyncMergeService>(), hooks);
    }

    const CloudSyncState &state() const { return coordinator->state(); }

    // Lets every pass that was started (activation, bootstrap) run to its end.
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            spin(10);
            waitUntil([this] { return !coordinator->isSyncInFlight(); }, 10000);
        }
    }

    void signIn()
    {
        DesktopAccountSession account;
        account.userID = "account";
        account.email = "me@example.com";
        account.firebaseCustomToken = "custom-token";
        coordinator->signInToCloudSync(account);
        settle();
    }

    // A settings change as the application makes it: differ, then a forced pass.
    void edit(const std::function<void(AppSettings &)> &change)
    {
        clock += 1;
        const AppSettings previous = settings;
        change(settings);
        differ->enqueueArtifactsIfNeeded(previous, settings, state().isCloudSyncSignedIn(), state().cloudSyncUserID);
        sync();
    }

    void sync()
    {
        clock += 1;
        runTask(coordinator->flushSyncQueue(true));
        settle();
    }

    // Quillane started again: the stored settings, outbox and session as
    // they were left, the session restored as at start-up.
    void restart()
    {
        build();
        coordinator->restoreCloudSyncSessionIfNeeded();
        settle();
    }

    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<MemorySessionStore> store = std::make_shared<MemorySessionStore>();
    std::shared_ptr<NetworkSwitch> network;
    std::shared_ptr<GivenTokenProvider> tokens;
    std::shared_ptr<OfflineSyncQueueService> queue;
    std::shared_ptr<SyncArtifactDiffer> differ;
    std::unique_ptr<CloudSyncCoordinator> coordinator;
    AppSettings settings;
    Date clock = 1000;
    int pullPagesPerPass = CloudSyncCoordinator::maxPullPagesPerPass;
    std::vector<CloudSyncState> published;
    std::vector<QString> audits;
    int remoteApplied = 0;
};

} // namespace quillane::test
