/*
 * Builds an application controller whose settings and onboarding state live in files under a
 * temporary home, while its hotkeys, audio capture, typing and session storage do nothing. The
 * constructor redirects the XDG folders first, then creates the services, and last moves them into
 * the controller. Both stores are given the same user defaults object, so they work on the same
 * data.
 */
#include "OfflineController.h"

#include "core/sync/ProfileSyncMergeService.h"
#include "platform/desktop/DesktopAccess.h"
#include "platform/foundation/UserDefaults.h"
#include "services/auth/DesktopAccountSessionStore.h"
#include "services/engines/EnvironmentBootstrapService.h"
#include "services/storage/OnboardingStore.h"
#include "services/storage/SettingsStore.h"
#include "services/system/LaunchAtLoginService.h"

#include <QCoreApplication>
#include <QFile>

namespace quillane::bench {

namespace {

class NoHotkeys final : public HotkeyManaging {
public:
    void registerBindings(const std::vector<HotkeyBinding> &) override {}
    void unregister() override {}
    void retryRefusedBindings() override {}
};

class NoAudio final : public AudioCapturing {
public:
    bool isRecording() const override { return false; }
    QCoro::Task<void> startRecording() override { co_return; }
    // No file was recorded, so the result carries an empty URL and zeros.
    QCoro::Task<AudioRecording> stopRecording() override { co_return AudioRecording(QUrl(), 0, 0); }
    double currentInputLevel() override { return 0; }
};

class NoTyping final : public TextInserting {
public:
    QCoro::Task<InsertedTranscriptSession> insert(QString text, std::optional<TargetApplication> target) override
    {
        // Answers as if the text had been typed: the session is made from the target and text
        // passed in.
        co_return InsertedTranscriptSession(target, text);
    }
    QCoro::Task<void> replaceInsertedText(InsertedTranscriptSession, QString) override { co_return; }
};

// Keeps nothing: a load after a save still finds no session.
class MemoryAccount final : public DesktopAccountSessionPersisting {
public:
    QCoro::Task<std::optional<QByteArray>> load() override { co_return std::nullopt; }
    QCoro::Task<void> save(QByteArray) override { co_return; }
    QCoro::Task<void> clear() override { co_return; }
};

class MemoryCloudSessions final : public CloudSyncSessionStoring {
public:
    QCoro::Task<std::optional<CloudSyncPersistedSession>> load() override { co_return std::nullopt; }
    // Reports success although nothing is stored, so the caller sees no failed save.
    QCoro::Task<bool> save(CloudSyncPersistedSession) override { co_return true; }
    QCoro::Task<void> clear() override { co_return; }
};

} // namespace

OfflineController::OfflineController()
{
    // Comes before any service is created, so that paths looked up from the environment lie in the
    // temporary home and not in the user's own folders. The change holds for the whole process,
    // not for this object alone.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath("state")));
    qputenv("QUILLANE_SYNC_TRANSPORT", "noop");
    AppControllerServices services;
    services.userDefaults = std::make_shared<FileUserDefaults>();
    services.settingsStore = std::make_unique<SettingsStore>(services.userDefaults);
    services.desktopAccountSessionStore =
        std::make_unique<DesktopAccountSessionStore>(std::make_shared<MemoryAccount>());
    services.cloudSyncSessionStore = std::make_shared<MemoryCloudSessions>();
    services.profileSyncMergeService = std::make_shared<ProfileSyncMergeService>();
    services.onboardingStore = std::make_unique<OnboardingStore>(services.userDefaults);
    services.hotkeyManager = std::make_unique<NoHotkeys>();
    services.bootstrapService = std::make_unique<EnvironmentBootstrapService>();
    services.audioCapture = std::make_unique<NoAudio>();
    services.textInserter = std::make_unique<NoTyping>();
    // This program exits with success at once and does nothing else.
    services.launchAtLoginService = std::make_unique<LaunchAtLoginService>(QStringLiteral("/usr/bin/true"));
    services.workspace = desktop::DesktopAccess::open().workspace;
    services.deferStartup = true;
    controller = std::make_unique<AppController>(std::move(services));
    // Lets events queued during construction run now, so they do not fall into the first
    // measurement.
    QCoreApplication::processEvents();
}

} // namespace quillane::bench
