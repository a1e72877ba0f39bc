#pragma once

// The front of the dictation road: turns the global shortcut, the hotbar slot
// shortcuts, the menu-bar button and the overlay's stop button into starts and
// stops of the dictation coordinator behind a readiness gate; owns the global
// shortcut bindings; keeps the overlay in step with the application state;
// meters the microphone while recording. It never records, transcribes or
// types itself. Main thread only.

#include "app/SteadyTicker.h"
#include "core/DictationServices.h"
#include "core/ServiceInterfaces.h"
#include "core/SystemServices.h"
#include "models/AppSettings.h"
#include "models/RuntimeModels.h"
#include "models/SystemRecords.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quillane {

class AppState;
class DictationCoordinator;
class HotbarManaging;

namespace insertion {
class ApplicationTargetResolver;
}

// What onboarding and the controller's callbacks may ask of the recording flow.
class RecordingFlowCoordinating {
public:
    virtual ~RecordingFlowCoordinating() = default;
    virtual bool canStartRecording(bool requireAccessibility) = 0;
    virtual QString microphonePermissionRecoveryMessage(MicrophoneAuthorizationState status) const = 0;
    virtual void registerHotkeys() = 0;
};

struct RecordingFlowConstants {
    quint64 menuBarRecordingDelayNanoseconds = 180'000'000;
    double meteringSampleInterval = 1.0 / 60.0;
    double silenceThreshold = 0.02;
    double attackAlpha = 0.24;
    double releaseAlpha = 0.12;
    double visualSmoothingAlpha = 0.2;
    double silenceFloor = 0.008;
    // When shortcuts that another program held are asked for again while no
    // dictation runs, counted from the refusal: soon at first, as most
    // holders let go within moments (a program starting at the same login,
    // one that looks at the keys, a sheet that records them), then every
    // interval.
    std::vector<std::chrono::milliseconds> refusedShortcutRetryTimes{std::chrono::seconds(1), std::chrono::seconds(5),
                                                                     std::chrono::seconds(15)};
    std::chrono::milliseconds refusedShortcutRetryInterval{60'000};
};

struct RecordingFlowCallbacks {
    std::function<void()> refreshEnvironmentSnapshot;
    std::function<void(const std::function<void(AppSettings &)> &)> updateSettings;
    std::function<void()> cycleTranscriptionLanguage;
    std::function<void()> requestMicrophoneAccess;
    std::function<void()> requestAccessibilityPrompt;
    // A refusal of the hot-key manager that has just been reported, with the
    // message the views show. Not called again for the same shortcuts.
    std::function<void(const QString &)> hotkeysRefused;
    // Ends the typing of the last dictation's words, when under way, and
    // runs the given action once it has ended; false when nothing was being
    // typed.
    std::function<bool(std::function<void()>)> interruptInsertion;
    // Settles the grammar card waiting for the user's choice as skipped (its
    // words typed as dictated), when one is up, and runs the given action
    // once their typing has ended; false when none is.
    std::function<bool(std::function<void()>)> settleWaitingGrammarCard;
};

class RecordingFlowCoordinator final : public QObject, public RecordingFlowCoordinating {
    Q_OBJECT

public:
    // `recordingOverlayPresenter` may be null: there is then no overlay to drive.
    RecordingFlowCoordinator(AppState &appState, DictationCoordinator &coordinator, HotkeyManaging &hotkeyManager,
                             HotbarManaging &hotbarManager, RecordingOverlayPresenting *recordingOverlayPresenter,
                             insertion::ApplicationTargetResolver &applicationTargetResolver,
                             AudioCapturing &audioCapture, RecordingFlowConstants constants,
                             RecordingFlowCallbacks callbacks, QObject *parent = nullptr);
    ~RecordingFlowCoordinator() override;

    // Triggers.
    void toggleRecordingWithDefaultTarget();
    void toggleRecordingWithHotbarSlot(int slot);
    void toggleRecordingFromMenuBar();
    void startRecordingForMenuBar();
    void stopRecordingFromOverlay();
    void cancelProcessing();

    bool canStartRecording(bool requireAccessibility) override;
    // The refusal while the speech model is missing; it goes once the model is there.
    static inline const QString modelNotReadyMessage =
        QStringLiteral("Voice model is not ready. Download it before recording.");

    // How every refusal is shown, whoever refuses (a start, a shortcut, a
    // hotbar slot, the language shortcut, a card), and every failure of a
    // side action (a setting the desktop would not take, a team edit, a
    // check or download started from Settings): the message becomes the
    // last error, and only while no dictation runs also the error state. A
    // recording's or processing's state, with its overlay, meter and stop
    // press, is never replaced by a message.
    void reportRefusal(const QString &message);

    // Shortcuts. Registration asks the hot-key manager only when the
    // shortcuts differ from those in force (none while suspended).
    void registerHotkeys() override;
    // Asks again for the shortcuts of a reported refusal, silently: those
    // granted now work, and once none is refused the message goes. Called
    // when the user refreshes the setup state or opens Settings, after a
    // resume, and by the retry timer while no dictation runs.
    void retryRefusedHotkeys();
    bool isRetryingRefusedHotkeys() const { return m_refusalRetryTimer.isActive(); }
    void suspendHotkeys();
    void resumeHotkeys();
    void setGlobalShortcut(const HotkeyShortcut &shortcut);
    std::vector<HotkeyBinding> configuredHotkeyBindings();

    QString microphonePermissionRecoveryMessage(MicrophoneAuthorizationState status) const override;

    // Subscribes to the application state once; later calls do nothing.
    void bind();
    bool isBound() const { return !m_subscriptions.empty(); }

    // Level metering.
    void startRecordingMetering();
    void updateRecordingInputLevel();
    void stopRecordingMetering();
    // A start has been handed to the dictation coordinator and its answer
    // has not been seen yet.
    bool isStartInFlight() const { return m_startInFlight; }
    bool isMetering() const { return m_recordingMeterTimer != nullptr; }
    SteadyTicker *meteringTicker() const { return m_recordingMeterTimer; }
    double smoothedRecordingLevel() const { return m_smoothedRecordingLevel; }
    double visualRecordingLevel() const { return m_visualRecordingLevel; }
    int hotkeySuspensionCount() const { return m_hotkeySuspensionCount; }

private:
    enum class Decision { nothing, stop, start };
    Decision decide() const;
    // A trigger's common course: refresh the environment, then stop a running
    // recording, or run `startRecording` when a start is due and allowed.
    void stopOrStart(const std::function<void()> &startRecording);
    void stop();
    void start(std::optional<TargetApplication> target, std::optional<int> slot, DictationTriggerSource trigger);
    std::function<void()> startFinished();
    std::function<void()> queuedOnMainThread(std::function<void(RecordingFlowCoordinator &)> operation);

    AppState &m_appState;
    DictationCoordinator &m_coordinator;
    HotkeyManaging &m_hotkeyManager;
    HotbarManaging &m_hotbarManager;
    RecordingOverlayPresenting *m_recordingOverlayPresenter;
    insertion::ApplicationTargetResolver &m_applicationTargetResolver;
    AudioCapturing &m_audioCapture;
    RecordingFlowConstants m_constants;
    RecordingFlowCallbacks m_callbacks;

    int m_hotkeySuspensionCount = 0;
    // The shortcuts last handed to the hot-key manager, by binding id;
    // nothing while none are.
    std::optional<std::vector<std::pair<QString, HotkeyShortcut>>> m_shortcutsInForce;
    struct ReportedRefusal {
        std::vector<std::pair<QString, HotkeyShortcut>> shortcuts;
        QString message;
        bool operator==(const ReportedRefusal &) const = default;
    };
    std::optional<ReportedRefusal> m_reportedRefusal;
    QTimer m_refusalRetryTimer;
    // The timer's tries since the refusal; the schedule's next step.
    std::size_t m_refusalRetriesDone = 0;
    void scheduleRefusalRetry();
    // The refusal is over: its message goes wherever it still shows.
    void withdrawRefusal();
    SteadyTicker *m_recordingMeterTimer = nullptr;
    double m_smoothedRecordingLevel = 0;
    double m_visualRecordingLevel = 0;
    std::vector<QMetaObject::Connection> m_subscriptions;
    // A start task has not yet come back from the dictation coordinator.
    bool m_startInFlight = false;
};

} // namespace quillane
