#pragma once

// One simulated computer of the sync tests: its own settings, outbox (in
// memory, as user defaults), session store and coordinator, reaching the
// shared remote store through a network switch.

#include "core/sync/ProfileSyncMergeService.h"
#include "core/sync/SyncReplayService.h"
#include "core/sync/SyncWriteUnit.h"
#include "platform/foundation/UserDefaults.h"
#include "services/sync/CloudSyncCoordinator.h"
#include "services/storage/SettingsStore.h"
#include "services/sync/OfflineSyncQueueService.h"
#include "SyncTestSupport.h"
#include "support/FaultyDefaults.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace quillane::test {

// A dictionary term said and written the same way, last changed at `at`.
inline PersonalDictionaryTerm term(const QString &spoken, Date at)
{
    PersonalDictionaryTerm t;
    t.spokenForm = spoken;
    t.writtenForm = spoken;
    t.updatedAt = at;
    return t;
}

struct SyncComputer {
    template <typename Transport>
    SyncComputer(const QString &device, std::shared_ptr<Transport> transport,
                 std::shared_ptr<GivenTokenProvider> tokenProvider)
        : network(std::make_shared<NetworkSwitch>(transport))
        , tokens(std::move(tokenProvider))
    {
        settings = AppSettings::defaultValue();
        settings.deviceIdentifier = device;
        SettingsStore(defaults).save(settings);
        build();
    }

    // A restart: the same stored outbox and session, a new coordinator.
    void build()
    {
        coordinator.reset();
        queue = std::make_shared<OfflineSyncQueueService>(defaults, QStringLiteral("quillane.sync-queue.v1"),
                                                          [this] { return clock; });
        settingsStore = std::make_shared<SettingsStore>(defaults);
        // As the application reads them (see AppController).
        settingsStore->readUnwrittenFrom([queue = queue](const QString &key) { return queue->unwrittenValue(key); });
        settings = settingsStore->load();
        differ = std::make_shared<SyncArtifactDiffer>(queue);
        CloudSyncCoordinator::Hooks hooks;
        hooks.settings = [this] { return settings; };
        hooks.heldSettings = [this] { return &settings; };
        // The application counts its changes of the settings; the tests
        // change them in many ways, so their content stands in for the count.
        hooks.heldSettingsVersion = [this]() -> quint64 {
            try {
                return qHash(json::compact(settings.toJson()));
            } catch (const JsonError &) {
                return ++unencodableVersion;
            }
        };
        hooks.saveMergedSettings = [this](const AppSettings &merged, const QByteArray &encoded) {
            if (&merged != &settings) {
                settings = merged;
            }
            return settingsStore->save(merged, encoded);
        };
        hooks.settingsKey = settingsStore->key();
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
        if (quickSettle) {
            settleQuickly();
            return;
        }
        // Five turns at least, and on while the last pass said another
        // follows at once: how many passes a catch-up takes depends on how
        // long each takes (the store stamps commits by the wall clock, and
        // what lies within the margin of now is read again), so a loaded
        // machine needs more of them.
        QElapsedTimer elapsed;
        elapsed.start();
        for (int i = 0; i < 5 || (anotherPassFollows() && elapsed.elapsed() < 60000); ++i) {
            spin(10);
            waitUntil([this] { return !coordinator->isSyncInFlight(); }, 10000);
        }
    }

    bool anotherPassFollows() const
    {
        const CloudSyncStatus::Kind kind = state().cloudSyncStatus.kind();
        return kind == CloudSyncStatus::Kind::syncing || kind == CloudSyncStatus::Kind::restoring;
    }

    // As settle(), without sleeping: waits for events only while a pass is
    // running, and ends once a few turns of the event loop started none.
    void settleQuickly()
    {
        QTimer wake;
        wake.start(20);
        QElapsedTimer elapsed;
        elapsed.start();
        int quiet = 0;
        while (quiet < 3 && elapsed.elapsed() < 20000) {
            if (coordinator->isSyncInFlight()) {
                quiet = 0;
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            } else {
                ++quiet;
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            }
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
        AppSettings next = settings;
        change(next);
        commitEdit(previous, next);
        sync();
    }

    // Queues and stores a change through the controller's own path.
    void commitEdit(const AppSettings &previous, const AppSettings &next)
    {
        settings = storeLocalSettingsChange(*queue, *differ, previous, next, state().isCloudSyncSignedIn(),
                                            state().cloudSyncUserID, settingsStore->key(),
                                            [this](const AppSettings &stored) { return settingsStore->save(stored); })
                       .settings;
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

    // The computer's store of settings and outbox, which can fail or crash.
    std::shared_ptr<FaultyDefaults> defaults = std::make_shared<FaultyDefaults>();
    std::shared_ptr<SettingsStore> settingsStore;
    std::shared_ptr<MemorySessionStore> store = std::make_shared<MemorySessionStore>();
    std::shared_ptr<NetworkSwitch> network;
    std::shared_ptr<GivenTokenProvider> tokens;
    std::shared_ptr<OfflineSyncQueueService> queue;
    std::shared_ptr<SyncArtifactDiffer> differ;
    std::unique_ptr<CloudSyncCoordinator> coordinator;
    AppSettings settings;
    Date clock = 1000;
    int pullPagesPerPass = CloudSyncCoordinator::maxPullPagesPerPass;
    // settleQuickly() in place of the sleeping settle (see there).
    bool quickSettle = false;
    std::vector<CloudSyncState> published;
    std::vector<QString> audits;
    int remoteApplied = 0;
    quint64 unencodableVersion = 0;
};

} // namespace quillane::test
