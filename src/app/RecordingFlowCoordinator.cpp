#include "app/RecordingFlowCoordinator.h"

#include "app/AppState.h"
#include "app/HotbarManager.h"
#include "core/dictation/DictationCoordinator.h"
#include "services/insertion/ApplicationTargetResolver.h"

#include <QPointer>

#include <qcorotask.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace quillane {

namespace {

// Each start or stop is one task that awaits its calls on the dictation
// coordinator in order. The coordinator reports its own failures as events.
QCoro::Task<void> runToggle(QPointer<DictationCoordinator> coordinator, QPointer<RecordingFlowCoordinator> flow,
                            std::function<void()> done)
{
    if (coordinator) {
        try {
            co_await coordinator->toggle();
        } catch (...) {
        }
    }
    if (flow && done) {
        done();
    }
}

QCoro::Task<void> runStart(QPointer<DictationCoordinator> coordinator, QPointer<RecordingFlowCoordinator> flow,
                           std::optional<TargetApplication> target, std::optional<int> slot,
                           DictationTriggerSource trigger, std::function<void()> done)
{
    if (coordinator) {
        coordinator->setInsertionContext(std::move(target), slot, trigger, {});
    }
    co_await runToggle(std::move(coordinator), std::move(flow), std::move(done));
}

QCoro::Task<void> runMenuBarStart(QPointer<DictationCoordinator> coordinator, QPointer<RecordingFlowCoordinator> flow,
                                  insertion::ApplicationTargetResolver *resolver, std::function<void()> done)
{
    std::optional<TargetApplication> target;
    {
        QPointer<insertion::ApplicationTargetResolver> weakResolver(resolver);
        target = co_await resolver->resolveMenuBarInsertionTarget();
        if (!weakResolver) {
            target.reset();
        }
    }
    co_await runStart(std::move(coordinator), flow, std::move(target), std::nullopt,
                      DictationTriggerSource::menuBarButton, std::move(done));
}

} // namespace

RecordingFlowCoordinator::RecordingFlowCoordinator(AppState &appState, DictationCoordinator &coordinator,
                                                   HotkeyManaging &hotkeyManager, HotbarManaging &hotbarManager,
                                                   RecordingOverlayPresenting *recordingOverlayPresenter,
                                                   insertion::ApplicationTargetResolver &applicationTargetResolver,
                                                   AudioCapturing &audioCapture, RecordingFlowConstants constants,
                                                   RecordingFlowCallbacks callbacks, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_coordinator(coordinator)
    , m_hotkeyManager(hotkeyManager)
    , m_hotbarManager(hotbarManager)
    , m_recordingOverlayPresenter(recordingOverlayPresenter)
    , m_applicationTargetResolver(applicationTargetResolver)
    , m_audioCapture(audioCapture)
    , m_constants(constants)
    , m_callbacks(std::move(callbacks))
{
    m_refusalRetryTimer.setSingleShot(true);
    connect(&m_refusalRetryTimer, &QTimer::timeout, this, [this] {
        ++m_refusalRetriesDone;
        // The next try is due whatever this one finds; one that grants every
        // shortcut stops the timer again. A dictation under way is left
        // alone until then.
        scheduleRefusalRetry();
        if (decide() == Decision::start) {
            retryRefusedHotkeys();
        }
    });
}

RecordingFlowCoordinator::~RecordingFlowCoordinator()
{
    for (const QMetaObject::Connection &connection : m_subscriptions) {
        disconnect(connection);
    }
}

// --- Triggers -------------------------------------------------------------------

RecordingFlowCoordinator::Decision RecordingFlowCoordinator::decide() const
{
    // A start still on its way (the microphone opening) owns the next press:
    // the dictation coordinator drops it, and its context must stay the one
    // the start gave.
    if (m_startInFlight || m_coordinator.isBusyBetweenModes()) {
        return Decision::nothing;
    }
    // The dictation's own mode, not the application state: that state may
    // say "error" for a message that has nothing to do with the dictation
    // running, and a stop press taken for a start would aim the running
    // dictation's words elsewhere.
    switch (m_coordinator.mode()) {
    case DictationCoordinator::Mode::recording:
        return Decision::stop;
    case DictationCoordinator::Mode::processing:
        return Decision::nothing;
    case DictationCoordinator::Mode::idle:
        break;
    }
    // The coordinator is done, but its words are still being typed: the
    // application state says processing until they are in.
    if (m_appState.state().kind() == DictationState::Case::processing) {
        return Decision::nothing;
    }
    return Decision::start;
}

void RecordingFlowCoordinator::stopOrStart(const std::function<void()> &startRecording)
{
    if (m_callbacks.refreshEnvironmentSnapshot) {
        m_callbacks.refreshEnvironmentSnapshot();
    }
    switch (decide()) {
    case Decision::nothing:
        // A grammar card waits for the user's choice: the press settles it
        // as skipped, as its time-out would, and is taken again once the
        // words are typed as dictated, so that nothing is typed while the
        // next dictation records. A press while they are typed ends their
        // typing, as below.
        if (m_coordinator.mode() == DictationCoordinator::Mode::idle && !m_startInFlight
            && !m_coordinator.isBusyBetweenModes() && m_callbacks.settleWaitingGrammarCard) {
            QPointer<RecordingFlowCoordinator> weak(this);
            if (m_callbacks.settleWaitingGrammarCard([weak, startRecording] {
                    if (weak) {
                        weak->stopOrStart(startRecording);
                    }
                })) {
                return;
            }
        }
        // The words of the dictation before are transcribed and on their way
        // to being typed (refined, handed over, checked by the grammar model
        // or being typed, perhaps into an application
        // that does not answer): the press is not lost. They are not typed
        // from then on (they stay on the clipboard) and the press is taken
        // again once they have stopped. Only a press while the engine still
        // transcribes is dropped.
        if ((m_coordinator.mode() == DictationCoordinator::Mode::idle || m_coordinator.isRefining()) && !m_startInFlight
            && m_callbacks.interruptInsertion) {
            QPointer<RecordingFlowCoordinator> weak(this);
            m_callbacks.interruptInsertion([weak, startRecording] {
                if (weak) {
                    weak->stopOrStart(startRecording);
                }
            });
        }
        return;
    case Decision::stop:
        stop();
        return;
    case Decision::start:
        if (canStartRecording(false)) {
            startRecording();
        }
        return;
    }
}

void RecordingFlowCoordinator::toggleRecordingWithDefaultTarget()
{
    // The application in front at the press: words typed before the start
    // (a grammar card's the press settles) bring their own forward.
    const std::optional<TargetApplication> target = m_applicationTargetResolver.preferredInsertionTarget();
    stopOrStart([this, target] { start(target, std::nullopt, DictationTriggerSource::globalHotkey); });
}

void RecordingFlowCoordinator::toggleRecordingWithHotbarSlot(int slot)
{
    stopOrStart([this, slot] {
        std::optional<TargetApplication> target = m_hotbarManager.targetForHotbarSlot(slot);
        if (!target) {
            reportRefusal(QStringLiteral("Hotbar slot ") + QString::number(slot)
                          + QStringLiteral(" is unassigned. Assign an app in Dashboard > Hotbar."));
            return;
        }
        start(std::move(target), slot, DictationTriggerSource::hotbarSlot);
    });
}

void RecordingFlowCoordinator::toggleRecordingFromMenuBar()
{
    if (m_coordinator.mode() == DictationCoordinator::Mode::processing
        || m_appState.state().kind() == DictationState::Case::processing) {
        cancelProcessing();
        return;
    }
    if (m_coordinator.mode() == DictationCoordinator::Mode::recording) {
        toggleRecordingWithDefaultTarget();
        return;
    }
    // The popover has just closed: give the window manager time to hand the
    // focus back before the target is looked for.
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(m_constants.menuBarRecordingDelayNanoseconds));
    QTimer::singleShot(delay, this, [this] { startRecordingForMenuBar(); });
}

void RecordingFlowCoordinator::startRecordingForMenuBar()
{
    stopOrStart([this] {
        m_startInFlight = true;
        QCoro::Task<void> detached = runMenuBarStart(QPointer<DictationCoordinator>(&m_coordinator), this,
                                                     &m_applicationTargetResolver, startFinished());
        Q_UNUSED(detached);
    });
}

void RecordingFlowCoordinator::stopRecordingFromOverlay()
{
    if (decide() == Decision::stop) {
        stop();
    }
}

void RecordingFlowCoordinator::cancelProcessing()
{
    // Once the transcript is done, what is left to cancel is its typing.
    if (m_callbacks.interruptInsertion) {
        m_callbacks.interruptInsertion({});
    }
    QPointer<DictationCoordinator> coordinator(&m_coordinator);
    QMetaObject::invokeMethod(
        this,
        [coordinator] {
            if (coordinator) {
                coordinator->cancelProcessing();
            }
        },
        Qt::QueuedConnection);
}

void RecordingFlowCoordinator::stop()
{
    QCoro::Task<void> detached = runToggle(QPointer<DictationCoordinator>(&m_coordinator), this, {});
    Q_UNUSED(detached);
}

void RecordingFlowCoordinator::start(std::optional<TargetApplication> target, std::optional<int> slot,
                                     DictationTriggerSource trigger)
{
    m_startInFlight = true;
    QCoro::Task<void> detached = runStart(QPointer<DictationCoordinator>(&m_coordinator), this, std::move(target), slot,
                                          trigger, startFinished());
    Q_UNUSED(detached);
}

std::function<void()> RecordingFlowCoordinator::startFinished()
{
    // The dictation coordinator's state event for this start is already
    // queued; the flag goes only after it, so no press sees the old state.
    return queuedOnMainThread([](RecordingFlowCoordinator &flow) { flow.m_startInFlight = false; });
}

bool RecordingFlowCoordinator::canStartRecording(bool requireAccessibility)
{
    if (!m_appState.isModelReady()) {
        reportRefusal(modelNotReadyMessage);
        return false;
    }
    if (!m_appState.isCurrentSpeechEngineReady()) {
        reportRefusal(QStringLiteral("Speech engine is not ready. Run setup before recording."));
        return false;
    }
    if (!m_appState.permissions().microphoneAuthorized) {
        reportRefusal(QStringLiteral("Microphone permission is required."));
        if (m_callbacks.requestMicrophoneAccess) {
            m_callbacks.requestMicrophoneAccess();
        }
        return false;
    }
    if (!requireAccessibility) {
        return true;
    }
    if (!m_appState.permissions().accessibilityAuthorized) {
        reportRefusal(QStringLiteral("Accessibility permission is required for text insertion."));
        if (m_callbacks.requestAccessibilityPrompt) {
            m_callbacks.requestAccessibilityPrompt();
        }
        return false;
    }
    return true;
}

void RecordingFlowCoordinator::reportRefusal(const QString &message)
{
    m_appState.setLastError(message);
    if (m_startInFlight || m_coordinator.isBusyBetweenModes()
        || m_coordinator.mode() != DictationCoordinator::Mode::idle
        || m_appState.state().kind() == DictationState::Case::recording
        || m_appState.state().kind() == DictationState::Case::processing) {
        return;
    }
    m_appState.setState(DictationState::error(message));
}

// --- Shortcuts --------------------------------------------------------------------

std::function<void()> RecordingFlowCoordinator::queuedOnMainThread(
    std::function<void(RecordingFlowCoordinator &)> operation)
{
    // The hot-key manager may call from its own thread: the operation runs
    // later on this object's thread, and not at all once it is gone.
    QPointer<RecordingFlowCoordinator> weak(this);
    return [weak, operation = std::move(operation)] {
        QMetaObject::invokeMethod(
            weak.data(),
            [weak, operation] {
                if (weak) {
                    operation(*weak);
                }
            },
            Qt::QueuedConnection);
    };
}

std::vector<HotkeyBinding> RecordingFlowCoordinator::configuredHotkeyBindings()
{
    const AppSettings &settings = m_appState.settings();
    std::vector<HotkeyBinding> bindings;
    bindings.emplace_back(
        QStringLiteral("toggle"), settings.shortcut,
        queuedOnMainThread([](RecordingFlowCoordinator &flow) { flow.toggleRecordingWithDefaultTarget(); }));
    bindings.emplace_back(QStringLiteral("cycle-language"), settings.languageCycleShortcut,
                          queuedOnMainThread([](RecordingFlowCoordinator &flow) {
                              if (flow.m_callbacks.cycleTranscriptionLanguage) {
                                  flow.m_callbacks.cycleTranscriptionLanguage();
                              }
                          }));
    for (int slot = 1; slot <= 9; ++slot) {
        const std::optional<HotkeyShortcut> shortcut = m_hotbarManager.hotbarShortcut(slot);
        if (!shortcut) {
            continue;
        }
        bindings.emplace_back(
            QStringLiteral("hotbar-") + QString::number(slot), *shortcut,
            queuedOnMainThread([slot](RecordingFlowCoordinator &flow) { flow.toggleRecordingWithHotbarSlot(slot); }));
    }
    return bindings;
}

void RecordingFlowCoordinator::registerHotkeys()
{
    if (m_hotkeySuspensionCount > 0) {
        return;
    }
    std::vector<HotkeyBinding> bindings = configuredHotkeyBindings();
    std::vector<std::pair<QString, HotkeyShortcut>> shortcuts;
    shortcuts.reserve(bindings.size());
    for (const HotkeyBinding &binding : bindings) {
        shortcuts.emplace_back(binding.id, binding.shortcut.normalized());
    }
    // Most settings changes (a theme, a dictionary term, a sync pull) leave
    // the shortcuts as they are: the grabs in force stay, and a shortcut the
    // desktop holds is not asked for, and refused, once more.
    if (m_shortcutsInForce == shortcuts) {
        return;
    }
    m_shortcutsInForce = shortcuts;
    try {
        m_hotkeyManager.registerBindings(bindings);
        withdrawRefusal();
    } catch (const std::exception &error) {
        // Once for each set of shortcuts, also when the same set is put in
        // force again after a shortcut sheet closes.
        const QString message = QStringLiteral("Failed to register hotkeys: ") + QString::fromUtf8(error.what());
        m_refusalRetriesDone = 0;
        scheduleRefusalRetry();
        const ReportedRefusal refusal{shortcuts, message};
        if (m_reportedRefusal == refusal) {
            return;
        }
        m_reportedRefusal = refusal;
        reportRefusal(message);
        if (m_callbacks.hotkeysRefused) {
            m_callbacks.hotkeysRefused(message);
        }
    }
}

void RecordingFlowCoordinator::retryRefusedHotkeys()
{
    // Nothing is asked for while a shortcut sheet is open or after a
    // refusal was withdrawn.
    if (m_hotkeySuspensionCount > 0 || !m_shortcutsInForce || !m_reportedRefusal) {
        return;
    }
    try {
        m_hotkeyManager.retryRefusedBindings();
    } catch (const std::exception &error) {
        // Still refused, perhaps fewer of them: the message says which,
        // without being reported again.
        const QString message = QStringLiteral("Failed to register hotkeys: ") + QString::fromUtf8(error.what());
        const QString before = m_reportedRefusal->message;
        m_reportedRefusal->message = message;
        if (m_appState.state() == DictationState::error(before)) {
            m_appState.setState(DictationState::error(message));
        }
        if (m_appState.lastError() == before) {
            m_appState.setLastError(message);
        }
        return;
    }
    withdrawRefusal();
}

void RecordingFlowCoordinator::scheduleRefusalRetry()
{
    const std::vector<std::chrono::milliseconds> &times = m_constants.refusedShortcutRetryTimes;
    std::chrono::milliseconds wait = m_constants.refusedShortcutRetryInterval;
    if (m_refusalRetriesDone < times.size()) {
        const std::chrono::milliseconds previous =
            m_refusalRetriesDone == 0 ? std::chrono::milliseconds(0) : times[m_refusalRetriesDone - 1];
        wait = std::max(std::chrono::milliseconds(0), times[m_refusalRetriesDone] - previous);
    }
    m_refusalRetryTimer.start(wait);
}

void RecordingFlowCoordinator::withdrawRefusal()
{
    m_refusalRetryTimer.stop();
    if (!m_reportedRefusal) {
        return;
    }
    const QString message = m_reportedRefusal->message;
    m_reportedRefusal.reset();
    if (m_appState.state() == DictationState::error(message)) {
        m_appState.setState(DictationState::idle());
    }
    if (m_appState.lastError() == message) {
        m_appState.setLastError(std::nullopt);
    }
}

void RecordingFlowCoordinator::suspendHotkeys()
{
    const int before = m_hotkeySuspensionCount;
    ++m_hotkeySuspensionCount;
    if (before == 0) {
        m_hotkeyManager.unregister();
        m_shortcutsInForce.reset();
    }
}

void RecordingFlowCoordinator::resumeHotkeys()
{
    if (m_hotkeySuspensionCount > 0) {
        --m_hotkeySuspensionCount;
        if (m_hotkeySuspensionCount == 0) {
            registerHotkeys();
        }
        return;
    }
    registerHotkeys();
}

void RecordingFlowCoordinator::setGlobalShortcut(const HotkeyShortcut &shortcut)
{
    for (int slot = 1; slot <= 9; ++slot) {
        const std::optional<HotkeyShortcut> slotShortcut = m_hotbarManager.hotbarShortcut(slot);
        if (slotShortcut && slotShortcut->keyCode == shortcut.keyCode
            && slotShortcut->modifiers == shortcut.modifiers) {
            reportRefusal(QStringLiteral("That shortcut conflicts with hotbar slot ") + QString::number(slot)
                          + QLatin1Char('.'));
            return;
        }
    }
    const HotkeyShortcut normalized = shortcut.normalized();
    // The earlier message goes first: the new shortcut's registration may
    // bring its own (a combination the desktop holds), which must stay.
    m_appState.clearErrorIfNeeded();
    if (m_callbacks.updateSettings) {
        m_callbacks.updateSettings([normalized](AppSettings &settings) { settings.shortcut = normalized; });
    }
}

// --- Recovery hints ---------------------------------------------------------------

QString RecordingFlowCoordinator::microphonePermissionRecoveryMessage(MicrophoneAuthorizationState status) const
{
    switch (status) {
    case MicrophoneAuthorizationState::authorized:
        return QStringLiteral("Microphone permission granted.");
    case MicrophoneAuthorizationState::restricted:
        return QStringLiteral(
            "Microphone access is restricted by a system policy (for example a sandbox or an administrator's audio "
            "settings).");
    case MicrophoneAuthorizationState::denied:
        return QStringLiteral(
            "Microphone access is denied for Quillane. Enable and unmute your input device in the desktop's sound "
            "settings (Input).\nIf no input device is listed there, run \"pactl list short sources\" in a terminal, "
            "connect or enable a microphone, relaunch Quillane, and request again.");
    case MicrophoneAuthorizationState::notDetermined:
        return QStringLiteral(
            "The sound server did not answer the microphone request yet.\nMake sure PulseAudio or PipeWire is "
            "running for your session, then request again. If it still does not answer, run \"pactl info\" in a "
            "terminal and relaunch Quillane.");
    case MicrophoneAuthorizationState::unknown:
        // No input device at all; one plugged in or enabled is seen at the next try.
        return QStringLiteral(
            "No microphone was found.\nConnect a microphone, or enable and unmute one in the desktop's sound settings "
            "(Input), then try again; \"pactl list short sources\" lists the inputs the sound server has.");
    }
    return QStringLiteral("Microphone permission status is unknown.");
}

// --- State subscriptions ------------------------------------------------------------

template <typename Value, typename Signal, typename Read, typename Act>
QMetaObject::Connection subscribeTo(RecordingFlowCoordinator *flow, AppState &state, Signal signal, Read read, Act act,
                                    bool deliverCurrent)
{
    // Only changed values pass, and each is acted on from the main queue.
    auto last = std::make_shared<Value>(read(state));
    QPointer<RecordingFlowCoordinator> weak(flow);
    auto deliver = [weak, act](Value value) {
        QMetaObject::invokeMethod(
            weak.data(),
            [weak, act, value] {
                if (weak) {
                    act(*weak, value);
                }
            },
            Qt::QueuedConnection);
    };
    if (deliverCurrent) {
        deliver(*last);
    }
    return QObject::connect(&state, signal, flow, [&state, last, read, deliver] {
        Value value = read(state);
        if (value == *last) {
            return;
        }
        *last = value;
        deliver(value);
    });
}

void RecordingFlowCoordinator::bind()
{
    if (!m_subscriptions.empty()) {
        return;
    }
    if (m_recordingOverlayPresenter) {
        QPointer<RecordingFlowCoordinator> weak(this);
        m_recordingOverlayPresenter->setStopAction([weak] {
            if (weak) {
                weak->stopRecordingFromOverlay();
            }
        });
    }
    m_subscriptions.push_back(subscribeTo<DictationState>(
        this, m_appState, &AppState::stateChanged, [](AppState &state) { return state.state(); },
        [](RecordingFlowCoordinator &flow, const DictationState &value) {
            const bool recording = value.kind() == DictationState::Case::recording;
            if (flow.m_recordingOverlayPresenter) {
                flow.m_recordingOverlayPresenter->setRecordingActive(recording);
            }
            if (recording) {
                flow.startRecordingMetering();
            } else {
                flow.stopRecordingMetering();
            }
        },
        true));
    // An overlay flag that follows one of the application state's values.
    const auto mirrorOnOverlay = [this](auto signal, auto read, void (RecordingOverlayPresenting::*apply)(bool),
                                        bool deliverCurrent) {
        m_subscriptions.push_back(subscribeTo<bool>(
            this, m_appState, signal, read,
            [apply](RecordingFlowCoordinator &flow, bool value) {
                if (flow.m_recordingOverlayPresenter) {
                    (flow.m_recordingOverlayPresenter->*apply)(value);
                }
            },
            deliverCurrent));
    };
    mirrorOnOverlay(
        &AppState::grammarSuggestionChanged, [](AppState &state) { return state.grammarSuggestion().isVisible; },
        &RecordingOverlayPresenting::setGrammarSuggestionActive, true);
    mirrorOnOverlay(
        &AppState::unknownWordPromptChanged, [](AppState &state) { return state.unknownWordPrompt().isVisible; },
        &RecordingOverlayPresenting::setUnknownWordPromptActive, true);
    m_subscriptions.push_back(subscribeTo<bool>(
        this, m_appState, &AppState::transcriptionLanguageSwitchFeedbackChanged,
        [](AppState &state) { return state.transcriptionLanguageSwitchFeedback().has_value(); },
        [](RecordingFlowCoordinator &flow, bool present) {
            if (!flow.m_recordingOverlayPresenter) {
                return;
            }
            if (present) {
                flow.m_recordingOverlayPresenter->setVisible(true);
            } else if (!flow.m_appState.settings().showsDesktopStatusPill) {
                flow.m_recordingOverlayPresenter->setVisible(false);
            }
        },
        true));
    mirrorOnOverlay(
        &AppState::settingsChanged, [](AppState &state) { return state.settings().showsDesktopStatusPill; },
        &RecordingOverlayPresenting::setVisible, false);
}

// --- Level metering -------------------------------------------------------------------

void RecordingFlowCoordinator::startRecordingMetering()
{
    if (m_recordingMeterTimer) {
        return;
    }
    updateRecordingInputLevel();
    m_recordingMeterTimer = new SteadyTicker(m_constants.meteringSampleInterval, this);
    connect(m_recordingMeterTimer, &SteadyTicker::tick, this, &RecordingFlowCoordinator::updateRecordingInputLevel);
    m_recordingMeterTimer->start();
}

void RecordingFlowCoordinator::updateRecordingInputLevel()
{
    double raw = m_audioCapture.currentInputLevel();
    if (!(raw >= m_constants.silenceThreshold)) {
        // Below the threshold, and also NaN, is silence.
        raw = 0;
    }
    double s = m_smoothedRecordingLevel;
    double v = m_visualRecordingLevel;
    const double alpha = s < raw ? m_constants.attackAlpha : m_constants.releaseAlpha;
    s = s + (raw - s) * alpha;
    v = v + (s - v) * m_constants.visualSmoothingAlpha;
    if (raw == 0 && v < m_constants.silenceFloor) {
        s = 0;
        v = 0;
    }
    m_smoothedRecordingLevel = s;
    m_visualRecordingLevel = v;
    m_appState.setRecordingInputLevel(std::clamp(v, 0.0, 1.0));
}

void RecordingFlowCoordinator::stopRecordingMetering()
{
    if (m_recordingMeterTimer) {
        m_recordingMeterTimer->stop();
        delete m_recordingMeterTimer;
        m_recordingMeterTimer = nullptr;
    }
    m_smoothedRecordingLevel = 0;
    m_visualRecordingLevel = 0;
    m_appState.setRecordingInputLevel(0);
}

} // namespace quillane
