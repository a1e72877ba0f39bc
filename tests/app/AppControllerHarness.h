/*
 * Builds an AppController whose settings, queue and onboarding data live in real files under a
 * private folder, while devices and session storage are replaced by in-memory fakes.
 * ControllerHarness owns the fakes' shared state, so a test fills it before build(), reads it
 * afterwards, and can build again on the same data to imitate a restart. build() first sets
 * default services and then lets the test replace some of them. The environment overrides have to
 * be in place before anything opens a file, which the order of the members ensures.
 */
#pragma once

// A controller on the real stores of a private XDG folder. Only what crosses
// to devices is replaced: the keyboard grabs, the microphone and the typing.

#include "app/AppController.h"
#include "core/sync/ProfileSyncMergeService.h"
#include "services/auth/DesktopAccountSessionStore.h"
#include "core/dictation/DictationCoordinator.h"
#include "platform/desktop/DesktopAccess.h"
#include "platform/foundation/AppPaths.h"
#include "services/engines/EnvironmentBootstrapService.h"
#include "services/storage/OnboardingStore.h"
#include "services/storage/SettingsStore.h"
#include "services/system/GlobalHotkeyManager.h"
#include "services/system/LaunchAtLoginService.h"
#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>
#include <QFile>

#include <functional>
#include <memory>

namespace quillane::test {

class FakeHotkeys final : public HotkeyManaging {
public:
    void registerBindings(const std::vector<HotkeyBinding> &bindings) override
    {
        ++registrations;
        // Noted before the possible failure, so a refused request is remembered. If two bindings
        // are refused, current keeps its old content, and once failWithStatus is cleared a retry
        // makes those two current.
        asked = bindings;
        if (failWithStatus) {
            throw HotkeyRegistrationError::installFailed(*failWithStatus);
        }
        current = bindings;
    }
    void retryRefusedBindings() override
    {
        ++retries;
        if (failWithStatus) {
            throw HotkeyRegistrationError::installFailed(*failWithStatus);
        }
        current = asked;
    }
    void unregister() override
    {
        // Both lists are emptied. If asked were kept, a later retry would bring back bindings that
        // had been given up.
        current.clear();
        asked.clear();
    }

    int registrations = 0;
    int retries = 0;
    std::vector<HotkeyBinding> asked;
    std::optional<int> failWithStatus;
    std::vector<HotkeyBinding> current;
};

// Hands out a short silent recording in the private temporary folder.
class FakeAudioCapture final : public AudioCapturing {
public:
    bool isRecording() const override { return m_recording; }
    QCoro::Task<void> startRecording() override
    {
        m_recording = true;
        co_return;
    }
    QCoro::Task<AudioRecording> stopRecording() override
    {
        m_recording = false;
        // Writes a new file at each stop, whether or not a recording was started, and returns the
        // same fixed figures whatever time has passed.
        const QString path = AppController::writeWarmupAudioFile();
        co_return AudioRecording(QUrl::fromLocalFile(path), 1.0, 0.5);
    }
    double currentInputLevel() override { return 0; }

private:
    bool m_recording = false;
};

class FakeTextInserter final : public TextInserting {
public:
    QCoro::Task<InsertedTranscriptSession> insert(QString text, std::optional<TargetApplication> target) override
    {
        // Types nothing and only reports the text as inserted into the given target, so no other
        // application is touched.
        co_return InsertedTranscriptSession(target, text);
    }
    QCoro::Task<void> replaceInsertedText(InsertedTranscriptSession, QString) override { co_return; }
};

// The Secret Service items of the account and cloud-sync sessions.
class MemoryAccountPersistence final : public DesktopAccountSessionPersisting {
public:
    QCoro::Task<std::optional<QByteArray>> load() override { co_return data; }
    QCoro::Task<void> save(QByteArray bytes) override
    {
        data = bytes;
        co_return;
    }
    QCoro::Task<void> clear() override
    {
        data.reset();
        co_return;
    }
    // Open to the tests on purpose: setting it imitates an earlier run's session, and an empty
    // optional means that nothing is stored.
    std::optional<QByteArray> data;
};

class MemoryCloudSessionStore final : public CloudSyncSessionStoring {
public:
    QCoro::Task<std::optional<CloudSyncPersistedSession>> load() override
    {
        co_return std::optional<CloudSyncPersistedSession>(stored);
    }
    QCoro::Task<bool> save(CloudSyncPersistedSession session) override
    {
        // Stored even when failSaves makes the result false, so a later load in the same run still
        // finds the session although the caller was told it was not kept.
        stored = session;
        co_return !failSaves;
    }
    QCoro::Task<void> clear() override
    {
        stored.reset();
        co_return;
    }
    std::optional<CloudSyncPersistedSession> stored;
    // As without a Secret Service: kept for this run only.
    bool failSaves = false;
};

class ControllerHarness {
    // Creates the folder and hands back its path, so that it can be used inside a member
    // initialiser, where no separate statement could make the folder first.
    static QString madeFolder(const QString &path)
    {
        QDir().mkpath(path);
        return path;
    }

public:
    ControllerHarness()
        : defaults(std::make_shared<FileUserDefaults>())
    {
    }

    // Builds the controller; start-up is left to the test.
    AppController &build(const std::function<void(AppControllerServices &)> &customize = {})
    {
        AppControllerServices services;
        services.userDefaults = defaults;
        services.settingsStore = std::make_unique<SettingsStore>(defaults);
        services.desktopAccountSessionStore = std::make_unique<DesktopAccountSessionStore>(accountItem);
        services.cloudSyncSessionStore = cloudSessions;
        services.profileSyncMergeService = std::make_shared<ProfileSyncMergeService>();
        services.onboardingStore = std::make_unique<OnboardingStore>(defaults);
        auto hotkeyManager = std::make_unique<FakeHotkeys>();
        // Points at the fake the controller will own. It becomes invalid with that controller, or
        // at once if customize puts another hotkey manager in its place.
        hotkeys = hotkeyManager.get();
        services.hotkeyManager = std::move(hotkeyManager);
        services.bootstrapService = std::make_unique<EnvironmentBootstrapService>();
        services.audioCapture = std::make_unique<FakeAudioCapture>();
        services.textInserter = std::make_unique<FakeTextInserter>();
        services.launchAtLoginService = std::make_unique<LaunchAtLoginService>(QStringLiteral("/usr/bin/true"));
        services.workspace = desktop::DesktopAccess::open().workspace;
        services.deferStartup = true;
        // Runs after all the defaults are set, so whatever the test assigns wins. A replaced
        // userDefaults does not reach the stores already made above, and those must be replaced as
        // well.
        if (customize) {
            customize(services);
        }
        // The new controller is constructed before the assignment destroys an older one. A test
        // that imitates a restart resets the member first, so that the two do not overlap.
        controller = std::make_unique<AppController>(std::move(services));
        return *controller;
    }

    void writeStored(const QString &key, const QByteArray &bytes) { defaults->setData(key, bytes); }

    QString modelsFolder() const { return QDir(xdg.dataHome()).filePath(QStringLiteral("Quillane/models")); }

    // A model file under the name the default preset downloads to.
    void placeSpeechModel() const
    {
        QDir().mkpath(modelsFolder());
        QFile file(QDir(modelsFolder()).filePath(QStringLiteral("ggml-base.bin")));
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("model");
    }

    // Comes first because members are initialised in the order of declaration: the home folder
    // below needs its root, and the defaults must open their files inside it.
    ScopedXdgEnvironment xdg;
    // A home of its own: engines are looked for in ~/.local/bin, and while
    // that is missing the controller watches its nearest parent, which in
    // the developer's own home changes under the tests at any time.
    ScopedEnv homeEnv{"HOME", QFile::encodeName(madeFolder(xdg.root() + QStringLiteral("/home")))};
    std::shared_ptr<FileUserDefaults> defaults;
    std::shared_ptr<MemoryAccountPersistence> accountItem = std::make_shared<MemoryAccountPersistence>();
    std::shared_ptr<MemoryCloudSessionStore> cloudSessions = std::make_shared<MemoryCloudSessionStore>();
    FakeHotkeys *hotkeys = nullptr;
    // The last member, so it is destroyed first, while the stores, the fakes and the private
    // folders it uses still exist.
    std::unique_ptr<AppController> controller;
};

} // namespace quillane::test
