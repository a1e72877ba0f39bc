/*
 * Runs a real RecordingFlowCoordinator, with real application state, dictation coordinator, hotbar
 * manager and target resolver, over fake audio, transcriber, inserter, workspace, hotkeys and
 * overlay. A press enters through the flow, the dictation coordinator answers with events, and
 * those are queued back into the application state and the payload list that the tests inspect.
 * Because of that queue, results appear only once the event loop has run, so tests wait for a
 * state or payload rather than checking right after a press. The fakes are shared by one test's
 * objects and are steered between steps: holding the microphone or transcription open, refusing
 * hotkeys, changing the front window. Counters on the fakes and in the fixture then show what was
 * asked for and how often.
 */
#include "FlowFakes.h"

#include "app/HotbarManager.h"
#include "app/RecordingFlowCoordinator.h"
#include "core/refiner/LocalTranscriptRefiner.h"
#include "services/insertion/ApplicationTargetResolver.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace quillane::test {
namespace {

using namespace flow;

using Case = DictationState::Case;

// Each test gets its own instance of this fixture, so counters start at 0 and no settings or
// payloads carry over from one test to the next.
class RecordingFlowTest : public ::testing::Test {
protected:
    // Builds the objects in dependency order: the dictation coordinator takes the audio, refiner
    // and models by reference, and the flow takes nearly everything else, so it comes last. A
    // failed ASSERT here keeps the test body from running on a half-built fixture.
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        modelPath = QDir(temp.path()).filePath(QStringLiteral("ggml-base.bin"));
        putFile(modelPath, "model");
        audio = std::make_unique<FakeAudioCapture>(temp.path());
        models = std::make_unique<FakeModelManager>(modelPath);
        refiner = std::make_unique<LocalTranscriptRefiner>([] { return TranscriptRefinementConfig{}; });
        // Events reach the state one queued call each, as in the application.
        dictation = std::make_unique<DictationCoordinator>(
            *audio, transcriber, *refiner, inserter, *models, std::function<bool()>{},
            [this](const DictationCoordinatorEvent &event) {
                // Using the state as context makes the call run in the thread the state lives in,
                // so the state and payloads are changed there even if the event was raised
                // elsewhere. The event is captured by value because the reference is gone by the
                // time the queued call runs.
                QMetaObject::invokeMethod(
                    &state,
                    [this, event] {
                        switch (event.kind()) {
                        case DictationCoordinatorEvent::Case::stateChanged:
                            state.setState(event.state());
                            break;
                        // Inserting a transcript only records the payload. The change back to idle
                        // is a separate event, so a test can see the payload while the state still
                        // says processing.
                        case DictationCoordinatorEvent::Case::transcriptInserted:
                            payloads.push_back(event.payload());
                            break;
                        // An error event carries only a message, so it is turned into an error
                        // state here; it does not set the last error text.
                        case DictationCoordinatorEvent::Case::error:
                            state.setState(DictationState::error(event.message()));
                            break;
                        }
                    },
                    Qt::QueuedConnection);
            },
            temp.path());
        workspace = std::make_shared<FakeWorkspace>();
        workspace->frontmost = runningApp(4242, QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
        // The front application is also in the running list, so looking at the front window and
        // searching by identifier give the same process 4242.
        workspace->running = {*workspace->frontmost};
        resolver = std::make_unique<insertion::ApplicationTargetResolver>(
            workspace, 1, insertion::ApplicationTargetResolver::Timing{});
        // The callbacks look up the flow through the fixture when they are called, not when they
        // are created. That lets the hotbar manager be built before the flow exists, and lets a
        // test replace the flow later. The desktop lookups return nothing, so tests assign slots
        // through the settings.
        hotbar = std::make_unique<HotbarManager>(
            state, [this](const HotbarManager::SettingsChange &change) { applySettings(change); },
            [this](const QString &message) { flow->reportRefusal(message); },
            [] { return std::optional<TargetApplication>(); }, [] { return nullptr; },
            [](const desktop::RunningApplication &) { return false; },
            [](const desktop::RunningApplication &application) {
                return insertion::ApplicationTargetResolver::targetApplication(application);
            },
            workspace, [](const QString &) { return std::optional<desktop::DesktopEntry>(); });
        RecordingFlowCallbacks callbacks;
        callbacks.refreshEnvironmentSnapshot = [this] { ++snapshotRefreshes; };
        // Storing the change and registering the hotkeys belong together here: a shortcut changed
        // through this callback takes effect at once, while a direct applySettings call leaves the
        // registration to the test.
        callbacks.updateSettings = [this](const std::function<void(AppSettings &)> &change) {
            applySettings(change);
            flow->registerHotkeys();
        };
        callbacks.cycleTranscriptionLanguage = [this] { ++languageCycles; };
        callbacks.requestMicrophoneAccess = [this] { ++microphoneRequests; };
        callbacks.requestAccessibilityPrompt = [this] { ++accessibilityPrompts; };
        callbacks.hotkeysRefused = [this](const QString &message) { refusalReports.append(message); };
        flow = std::make_unique<RecordingFlowCoordinator>(state, *dictation, hotkeys, *hotbar, &overlay, *resolver,
                                                          *audio, RecordingFlowConstants{}, callbacks);
        makeReady();
    }

    // Changes a copy and hands it back whole, so several edits inside one change reach the state
    // as a single settings update. It does not touch the hotkeys; tests that need them renewed
    // call registerHotkeys themselves.
    void applySettings(const std::function<void(AppSettings &)> &change)
    {
        AppSettings settings = state.settings();
        change(settings);
        state.setSettings(settings);
    }

    // Opens the gate in front of a recording: model, speech engine and microphone. Tests that
    // close it call this again to get back to a state where a press can start.
    void makeReady()
    {
        state.setIsModelReady(true);
        state.setIsWhisperCLIReady(true);
        // Accessibility stays off: no start path of the recording flow asks for it.
        state.setPermissions(PermissionSnapshot{true, MicrophoneAuthorizationState::authorized, false});
    }

    void assignSlot(int slot, const QString &id, const QString &name)
    {
        applySettings([&](AppSettings &settings) { settings.setHotbarAssignment(slot, id, name); });
    }

    // Returns at once if the state is already of this kind, so waiting for idle before a queued
    // start has arrived proves nothing. Only the kind is compared, not the message or the flags.
    bool waitForState(Case kind)
    {
        return waitUntil([&] { return state.state().kind() == kind; }, 5000);
    }

    // Starts with `press`, stops with it again and waits for the transcript.
    TranscriptInsertionPayload dictate(const std::function<void()> &press)
    {
        // Counting first lets the helper be used more than once in a test: it waits for one
        // payload more than before, not merely for a non-empty list.
        const size_t before = payloads.size();
        press();
        // The second press must not come before the recording has begun, because a press while the
        // microphone is still opening is dropped and the dictation would never stop. EXPECT is
        // used since ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(waitForState(Case::recording));
        press();
        EXPECT_TRUE(waitUntil([&] { return payloads.size() > before; }));
        // After a timeout the code still gets here, so an empty list has to be handled. If an
        // earlier payload exists that one is returned, but the test has already been marked as
        // failed.
        return payloads.empty() ? TranscriptInsertionPayload() : payloads.back();
    }

    // Members are destroyed in reverse order, so the directory declared first is removed last,
    // after the audio, dictation and flow objects that were given its path or depend on them.
    QTemporaryDir temp;
    QString modelPath;
    // Declared ahead of the dictation coordinator because that object's event callback posts to
    // it; the state therefore outlives the sender.
    AppState state{AppSettings::defaultValue()};
    std::unique_ptr<FakeAudioCapture> audio;
    FakeTranscriber transcriber;
    std::unique_ptr<LocalTranscriptRefiner> refiner;
    FakeTextInserter inserter;
    std::unique_ptr<FakeModelManager> models;
    // Holds the inserted transcripts in order of arrival, filled by the queued event calls. It
    // stays empty when a dictation is cancelled.
    std::vector<TranscriptInsertionPayload> payloads;
    std::unique_ptr<DictationCoordinator> dictation;
    std::shared_ptr<FakeWorkspace> workspace;
    std::unique_ptr<insertion::ApplicationTargetResolver> resolver;
    FakeHotkeys hotkeys;
    FakeOverlay overlay;
    std::unique_ptr<HotbarManager> hotbar;
    // Declared after the objects it was given, so it is destroyed before them.
    std::unique_ptr<RecordingFlowCoordinator> flow;
    int snapshotRefreshes = 0;
    int languageCycles = 0;
    int microphoneRequests = 0;
    int accessibilityPrompts = 0;
    // Messages passed to the refusal callback. It is kept apart from the last error because a
    // retry may replace the error text without reporting again.
    QStringList refusalReports;
};

TEST_F(RecordingFlowTest, ShortcutStartsWithTheFrontmostTargetAndStopsOnTheSecondPress)
{
    const TranscriptInsertionPayload payload = dictate([&] { flow->toggleRecordingWithDefaultTarget(); });
    ASSERT_TRUE(payload.target.has_value());
    EXPECT_EQ(payload.target->processIdentifier, 4242);
    EXPECT_EQ(payload.target->bundleIdentifier, QStringLiteral("org.example.Editor"));
    EXPECT_FALSE(payload.slotIndex.has_value());
    EXPECT_EQ(audio->starts, 1);
    EXPECT_EQ(audio->stops, 1);
    // One full dictation refreshes the environment snapshot twice, with one press to start and one
    // to stop.
    EXPECT_EQ(snapshotRefreshes, 2);
    // The recording is gone once transcribed.
    EXPECT_FALSE(QFile::exists(audio->lastFile));
}

// The rows open the gate one check at a time. In the first row all three checks fail, yet only the
// model message appears and the microphone is not asked for, which shows that the gate stops at
// its first failure.
TEST_F(RecordingFlowTest, GateRefusesInOrderWithTheFirstFailingCheckOnly)
{
    struct Row {
        bool model, engine, microphone;
        const char *message;
        int microphoneRequests;
    };
    const Row rows[] = {
        {false, false, false, "Voice model is not ready. Download it before recording.", 0},
        {true, false, false, "Speech engine is not ready. Run setup before recording.", 0},
        {true, true, false, "Microphone permission is required.", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        // The fixture's counter would otherwise add up over the rows; the field of the same name
        // in the row is the expected count for one press.
        microphoneRequests = 0;
        state.setIsModelReady(row.model);
        state.setIsWhisperCLIReady(row.engine);
        state.setPermissions(PermissionSnapshot{row.microphone, MicrophoneAuthorizationState::denied, true});
        flow->toggleRecordingWithDefaultTarget();
        flow->toggleRecordingWithHotbarSlot(4); // unassigned: the gate speaks first
        EXPECT_EQ(state.lastError(), QString::fromUtf8(row.message));
        EXPECT_EQ(state.state(), DictationState::error(QString::fromUtf8(row.message)));
        // Both presses pass through the gate, so the last row expects 1 * 2 = 2 requests and the
        // other rows 0.
        EXPECT_EQ(microphoneRequests, row.microphoneRequests * 2);
    }
    // Starts are not immediate, so the loop runs for a while before the count of 0 means that
    // nothing was started.
    spin(50);
    EXPECT_EQ(audio->starts, 0);

    makeReady();
    // The argument decides whether accessibility counts as well. makeReady leaves it off, so the
    // same state passes with false and fails with true, which also triggers one prompt.
    EXPECT_TRUE(flow->canStartRecording(false));
    EXPECT_FALSE(flow->canStartRecording(true));
    EXPECT_EQ(state.lastError(), QStringLiteral("Accessibility permission is required for text insertion."));
    EXPECT_EQ(accessibilityPrompts, 1);
}

TEST_F(RecordingFlowTest, PressesWhileProcessingAreDroppedAndTheMenuBarCancels)
{
    // The state is set by hand with no dictation behind it, so a press that slipped through would
    // show up as a microphone start or a changed state.
    state.setState(DictationState::processing(true));
    flow->toggleRecordingWithDefaultTarget();
    flow->toggleRecordingWithHotbarSlot(1);
    flow->stopRecordingFromOverlay();
    spin(50);
    EXPECT_EQ(audio->starts, 0);
    EXPECT_FALSE(state.lastError().has_value());
    EXPECT_EQ(state.state(), DictationState::processing(true));

    // A real processing run: the popover button cancels it.
    state.setState(DictationState::idle());
    // Holding the transcription keeps the run in processing long enough for the presses below to
    // meet it there.
    transcriber.holdTranscription = true;
    flow->toggleRecordingWithDefaultTarget();
    ASSERT_TRUE(waitForState(Case::recording));
    flow->toggleRecordingFromMenuBar(); // recording: stops
    ASSERT_TRUE(waitForState(Case::processing));
    // The processing state can be reached before the transcriber is called. Waiting for the call
    // makes sure that the cancel below has a running transcription to reach.
    ASSERT_TRUE(waitUntil([&] { return transcriber.calls == 1; }));
    flow->toggleRecordingWithDefaultTarget(); // dropped
    // The same menu bar action has now stopped a recording and cancels the processing, so what it
    // does depends on the state; the shortcut just before it was dropped in the same state.
    flow->toggleRecordingFromMenuBar();
    ASSERT_TRUE(waitForState(Case::idle));
    EXPECT_EQ(transcriber.cancels, 1);
    // Gives a late transcript time to arrive, since a payload after the cancel would mean that
    // text was inserted anyway.
    spin(50);
    EXPECT_TRUE(payloads.empty());
    EXPECT_EQ(audio->starts, 1);
}

TEST_F(RecordingFlowTest, SecondPressWhileTheMicrophoneOpensKeepsTheFirstStartsContext)
{
    assignSlot(2, QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
    // With the microphone held open, the start has been asked for but the state is not yet
    // recording. A flow that looked only at the state would take the next press for a new start.
    audio->holdOpening = true;
    flow->toggleRecordingWithHotbarSlot(2);
    ASSERT_TRUE(waitUntil([&] { return audio->starts == 1; }));
    // A press for the default target and one for the same slot are both tried in the gap. Neither
    // may start again or replace the stored context, or the payload would lose slot 2.
    flow->toggleRecordingWithDefaultTarget();
    flow->toggleRecordingWithHotbarSlot(2);
    audio->holdOpening = false;
    ASSERT_TRUE(waitForState(Case::recording));
    EXPECT_EQ(audio->starts, 1);

    flow->toggleRecordingWithDefaultTarget(); // stops; the context stays the slot's
    ASSERT_TRUE(waitUntil([&] { return !payloads.empty(); }));
    EXPECT_EQ(payloads.back().slotIndex, 2);
    EXPECT_EQ(audio->stops, 1);
}

TEST_F(RecordingFlowTest, HotbarSlotsStartWithTheirTargetOrSayTheyAreUnassigned)
{
    flow->toggleRecordingWithHotbarSlot(3);
    EXPECT_EQ(state.lastError(), QStringLiteral("Hotbar slot 3 is unassigned. Assign an app in Dashboard > Hotbar."));
    EXPECT_EQ(state.state().kind(), Case::error);

    // Not running: it still starts, with process 0 and the slot's id.
    assignSlot(3, QStringLiteral("debian-xterm"), QStringLiteral("XTerm"));
    // The flow is still in the error state from the unassigned slot here, so this also shows that
    // an error does not block the next start.
    TranscriptInsertionPayload payload = dictate([&] { flow->toggleRecordingWithHotbarSlot(3); });
    ASSERT_TRUE(payload.target.has_value());
    EXPECT_EQ(payload.target->processIdentifier, 0);
    EXPECT_EQ(payload.target->bundleIdentifier, QStringLiteral("debian-xterm"));
    EXPECT_EQ(payload.slotIndex, 3);

    workspace->running.append(runningApp(777, QStringLiteral("debian-xterm"), QStringLiteral("xterm")));
    // The payload can arrive before the state returns to idle, and a press during processing is
    // dropped. Without this wait the second dictation might not start.
    ASSERT_TRUE(waitForState(Case::idle));
    payload = dictate([&] { flow->toggleRecordingWithHotbarSlot(3); });
    // The identifier finds the running process 777, but the name stays the one saved in the slot:
    // XTerm, not the xterm that the application reports.
    EXPECT_EQ(payload.target->processIdentifier, 777);
    EXPECT_EQ(payload.target->localizedName, QStringLiteral("XTerm"));
}

TEST_F(RecordingFlowTest, MenuBarStartWaitsForThePopoverToClose)
{
    QElapsedTimer clock;
    clock.start();
    flow->toggleRecordingFromMenuBar();
    spin(20);
    EXPECT_EQ(audio->starts, 0);
    ASSERT_TRUE(waitForState(Case::recording));
    // The clock was started before the press, so the time measured includes opening the
    // microphone. The check is therefore a lower bound for the whole way from press to recording.
    EXPECT_GE(clock.elapsed(), 180);
    flow->stopRecordingFromOverlay();
    ASSERT_TRUE(waitUntil([&] { return !payloads.empty(); }));
    EXPECT_EQ(payloads.back().target->processIdentifier, 4242);
}

TEST_F(RecordingFlowTest, OverlayStopOnlyStopsARecording)
{
    flow->bind();
    // The overlay gets its stop action from bind. Pressed while idle it must do nothing, unlike
    // the shortcut, which would start a recording.
    ASSERT_TRUE(overlay.stopAction);
    overlay.stopAction();
    spin(30);
    EXPECT_EQ(audio->starts, 0);
    flow->toggleRecordingWithDefaultTarget();
    ASSERT_TRUE(waitForState(Case::recording));
    overlay.stopAction();
    ASSERT_TRUE(waitUntil([&] { return !payloads.empty(); }));
}

TEST_F(RecordingFlowTest, BindingsAreTheMainShortcutTheLanguageShortcutAndNineSlots)
{
    flow->registerHotkeys();
    QStringList ids;
    for (const HotkeyBinding &binding : hotkeys.current) {
        ids.append(binding.id);
    }
    // The order matters as well as the names, because the checks below pick bindings by position:
    // 0 is the main shortcut, 1 the language, and slot n sits at n + 1, so index 4 is slot 3.
    EXPECT_EQ(ids,
              (QStringList{"toggle", "cycle-language", "hotbar-1", "hotbar-2", "hotbar-3", "hotbar-4", "hotbar-5",
                           "hotbar-6", "hotbar-7", "hotbar-8", "hotbar-9"}));
    EXPECT_EQ(hotkeys.current[0].shortcut, state.settings().shortcut);
    EXPECT_EQ(hotkeys.current[4].shortcut, HotkeyShortcut::defaultHotbarNumber(3));

    // Handlers run later, on the main thread.
    hotkeys.binding(QStringLiteral("cycle-language"))->handler();
    EXPECT_EQ(languageCycles, 0);
    ASSERT_TRUE(waitUntil([&] { return languageCycles == 1; }));
    // The message names slot 5, which shows that each handler carries its own slot number and not,
    // for example, the last one of the loop that made them.
    hotkeys.binding(QStringLiteral("hotbar-5"))->handler();
    ASSERT_TRUE(waitUntil([&] { return state.lastError().has_value(); }));
    EXPECT_EQ(state.lastError(), QStringLiteral("Hotbar slot 5 is unassigned. Assign an app in Dashboard > Hotbar."));
}

// A desktop whose screen lock holds Ctrl+Alt+L refuses the language
// shortcut. Settings changes that leave the shortcuts alone (a theme, a sync
// pull) neither ask for it again nor say so again.
TEST_F(RecordingFlowTest, ARefusedShortcutIsReportedOnceForEachSetOfShortcuts)
{
    const QString refusal = QStringLiteral("Could not register shortcut Ctrl+Alt+L for cycle-language (status 10).");
    const QString message = QStringLiteral("Failed to register hotkeys: ") + refusal;
    hotkeys.failWith = refusal;
    flow->registerHotkeys();
    EXPECT_EQ(hotkeys.registrations, 1);
    EXPECT_EQ(state.lastError(), message);
    EXPECT_EQ(state.state(), DictationState::error(message));
    EXPECT_EQ(refusalReports, QStringList{message});

    // Takes the message and the error state away, so that a repeated report below would be visible
    // as a new error. The fake keeps refusing the whole time.
    state.clearErrorIfNeeded();
    for (const AppTheme theme : {AppTheme::dark, AppTheme::light}) {
        applySettings([theme](AppSettings &settings) { settings.theme = theme; });
        flow->registerHotkeys();
    }
    // A shortcut sheet opened and closed: the grabs were released, so they
    // are taken again, but the refusal is old news.
    flow->suspendHotkeys();
    flow->resumeHotkeys();
    // The first registration counts 1, the two theme changes add nothing because the shortcuts are
    // the same, and resuming after the sheet makes it 2.
    EXPECT_EQ(hotkeys.registrations, 2);
    EXPECT_FALSE(state.lastError().has_value());
    EXPECT_EQ(state.state(), DictationState::idle());
    EXPECT_EQ(refusalReports.size(), 1);

    // Other shortcuts: asked for, and said again when refused.
    applySettings([](AppSettings &settings) { settings.languageCycleShortcut = HotkeyShortcut::commandShiftSpace; });
    applySettings([](AppSettings &settings) {
        settings.shortcut = {AppleKeyboardConstants::keyD,
                             AppleKeyboardConstants::modifierCommand | AppleKeyboardConstants::modifierShift};
    });
    flow->registerHotkeys();
    EXPECT_EQ(hotkeys.registrations, 3);
    EXPECT_EQ(refusalReports.size(), 2);
    EXPECT_EQ(state.state(), DictationState::error(message));
}

// A holder of our shortcut quits: the shortcut is asked for again, silently,
// and works; the refusal's message goes. Seen: it stayed dead until a restart.
TEST_F(RecordingFlowTest, ARefusedShortcutIsAskedForAgainSilentlyUntilItIsGranted)
{
    const QString refusal = QStringLiteral("Could not register shortcut Ctrl+Shift+Space for toggle (status 10).");
    const QString message = QStringLiteral("Failed to register hotkeys: ") + refusal;
    hotkeys.failWith = refusal;
    flow->registerHotkeys();
    ASSERT_EQ(state.lastError(), message);
    EXPECT_TRUE(flow->isRetryingRefusedHotkeys());

    // Still held: nothing is said again. A fewer refusal replaces the text only.
    flow->retryRefusedHotkeys();
    EXPECT_EQ(hotkeys.retries, 1);
    const QString fewer = QStringLiteral("Could not register shortcut Ctrl+Alt+L for cycle-language (status 10).");
    hotkeys.failWith = fewer;
    flow->retryRefusedHotkeys();
    EXPECT_EQ(state.lastError(), QStringLiteral("Failed to register hotkeys: ") + fewer);
    // The error state carries the message too, so it has to follow the new text or the two would
    // disagree.
    EXPECT_EQ(state.state(), DictationState::error(*state.lastError()));
    EXPECT_EQ(refusalReports, QStringList{message});

    // Let go: granted, the message and the error state go, and nothing more is asked.
    hotkeys.failWith.reset();
    flow->retryRefusedHotkeys();
    EXPECT_EQ(hotkeys.retries, 3);
    ASSERT_NE(hotkeys.binding(QStringLiteral("toggle")), nullptr);
    EXPECT_FALSE(state.lastError().has_value());
    EXPECT_EQ(state.state(), DictationState::idle());
    EXPECT_FALSE(flow->isRetryingRefusedHotkeys());
    // Nothing is refused any more, so this call must not reach the hotkeys and the count stays at
    // 3.
    flow->retryRefusedHotkeys();
    EXPECT_EQ(hotkeys.retries, 3);
    EXPECT_EQ(hotkeys.registrations, 1);
    EXPECT_EQ(refusalReports.size(), 1);

    // A message the user has moved on from stays as it is.
    hotkeys.failWith = refusal;
    // A different language shortcut makes this a new set. With the same shortcuts registerHotkeys
    // would not ask again and no refusal would be pending.
    applySettings([](AppSettings &settings) {
        settings.languageCycleShortcut = {AppleKeyboardConstants::keyK, 0x900};
    });
    flow->registerHotkeys();
    // Stands for a later message from elsewhere. The retry that succeeds may clear only its own
    // refusal text, so it has to compare before clearing.
    state.setLastError(QStringLiteral("Microphone permission is required."));
    hotkeys.failWith.reset();
    flow->retryRefusedHotkeys();
    EXPECT_EQ(state.lastError(), QStringLiteral("Microphone permission is required."));

    // While a shortcut sheet is open nothing is asked for.
    hotkeys.failWith = refusal;
    applySettings([](AppSettings &settings) { settings.languageCycleShortcut = HotkeyShortcut::commandOptionL; });
    flow->registerHotkeys();
    flow->suspendHotkeys();
    // Earlier steps have already counted up, so the check compares with the value from just before
    // the call instead of a fixed number.
    const int retries = hotkeys.retries;
    flow->retryRefusedHotkeys();
    EXPECT_EQ(hotkeys.retries, retries);
}

// The retry timer asks only while no dictation runs.
TEST_F(RecordingFlowTest, TheRetryTimerLeavesARunningDictationAlone)
{
    RecordingFlowConstants constants;
    // Waits of 1 ms let the timer come due many times within the 30 ms below, so a retry during
    // the recording would be noticed.
    constants.refusedShortcutRetryTimes = {std::chrono::milliseconds(1)};
    constants.refusedShortcutRetryInterval = std::chrono::milliseconds(1);
    RecordingFlowCallbacks callbacks;
    callbacks.hotkeysRefused = [this](const QString &message) { refusalReports.append(message); };
    // The old coordinator goes first because make_unique builds the new one before the assignment
    // destroys the old, and the two would share the hotkeys and overlay for a moment.
    flow.reset();
    flow = std::make_unique<RecordingFlowCoordinator>(state, *dictation, hotkeys, *hotbar, &overlay, *resolver, *audio,
                                                      constants, callbacks);
    hotkeys.failWith = QStringLiteral("Could not register shortcut Ctrl+Alt+1 for hotbar-1 (status 10).");
    flow->registerHotkeys();
    // The refusal is lifted and the press follows without the event loop running in between, so
    // the timer cannot fire first. The wait for recording does run the loop, so the retry must
    // already hold back while the microphone opens.
    hotkeys.failWith.reset();
    flow->toggleRecordingWithDefaultTarget();
    ASSERT_TRUE(waitForState(Case::recording));
    spin(30);
    EXPECT_EQ(hotkeys.retries, 0) << "asked for while recording";
    flow->toggleRecordingWithDefaultTarget();
    // Once the dictation is over the timer asks once, is granted the shortcut and has nothing left
    // to ask for.
    ASSERT_TRUE(waitUntil([&] { return hotkeys.retries == 1; }));
    EXPECT_NE(hotkeys.binding(QStringLiteral("hotbar-1")), nullptr);
    EXPECT_FALSE(flow->isRetryingRefusedHotkeys());
    EXPECT_EQ(refusalReports.size(), 1);
}

// Whatever the application state says meanwhile, the next press stops the
// running dictation and its words go where it started, not to the window in
// front at the stop.
TEST_F(RecordingFlowTest, ADictationKeepsItsTargetWhenAMessageArrivesWhileItRecords)
{
    flow->registerHotkeys();
    const QString refusal = QStringLiteral("Could not register shortcut Ctrl+Alt+K for toggle (status 10).");
    struct Disturbance {
        const char *name;
        std::function<void()> happen;
        // Left empty when the disturbance overwrites the state itself; the checks on the message
        // and the recording state are then skipped.
        QString lastError;
    };
    const Disturbance disturbances[] = {
        {"a new shortcut the desktop holds",
         [&] {
             hotkeys.failWith = refusal;
             flow->setGlobalShortcut(
                 {AppleKeyboardConstants::keyK,
                  AppleKeyboardConstants::modifierCommand | AppleKeyboardConstants::modifierOption});
         },
         QStringLiteral("Failed to register hotkeys: ") + refusal},
        {"an error state from elsewhere",
         [&] { state.setState(DictationState::error(QStringLiteral("Could not update Launch at Login."))); },
         {}},
    };
    for (const Disturbance &d : disturbances) {
        SCOPED_TRACE(d.name);
        // The previous row ended with the other window in front, so the editor is put back before
        // each start.
        workspace->frontmost = runningApp(4242, QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
        const size_t before = payloads.size();
        flow->toggleRecordingWithDefaultTarget();
        ASSERT_TRUE(waitForState(Case::recording));
        d.happen();
        spin(20);
        if (!d.lastError.isEmpty()) {
            EXPECT_EQ(state.lastError(), d.lastError);
            EXPECT_EQ(state.state(), DictationState::recording());
        }
        // Changing the front window before the stop separates the two possible targets: 4242 from
        // the start is expected, and 5151 would mean that the target was looked up again.
        workspace->frontmost = runningApp(5151, QStringLiteral("org.example.Other"), QStringLiteral("Other"));
        flow->toggleRecordingWithDefaultTarget();
        ASSERT_TRUE(waitUntil([&] { return payloads.size() > before; }));
        ASSERT_TRUE(payloads.back().target.has_value());
        EXPECT_EQ(payloads.back().target->processIdentifier, 4242);
        // A press mistaken for a start would leave the starts ahead of the stops.
        EXPECT_EQ(audio->starts, audio->stops);
        // The next row begins with a press, which would be dropped while this dictation is still
        // processing.
        ASSERT_TRUE(waitForState(Case::idle));
        hotkeys.failWith.reset();
    }
}

TEST_F(RecordingFlowTest, MainShortcutThatASlotUsesIsRefused)
{
    const HotkeyShortcut slotThree = *HotkeyShortcut::defaultHotbarNumber(3);
    const HotkeyShortcut before = state.settings().shortcut;
    // The slot has no application assigned, but its shortcut is registered all the same, so it
    // still counts as taken.
    flow->setGlobalShortcut(slotThree);
    EXPECT_EQ(state.lastError(), QStringLiteral("That shortcut conflicts with hotbar slot 3."));
    EXPECT_EQ(state.settings().shortcut, before);

    const HotkeyShortcut free{AppleKeyboardConstants::keyD,
                              AppleKeyboardConstants::modifierCommand | AppleKeyboardConstants::modifierShift};
    flow->setGlobalShortcut(free);
    EXPECT_EQ(state.settings().shortcut, free.normalized());
    // An accepted shortcut also clears the conflict message and the error state left by the
    // refused attempt.
    EXPECT_FALSE(state.lastError().has_value());
    EXPECT_EQ(state.state().kind(), Case::idle);
    EXPECT_EQ(hotkeys.current.front().shortcut, free.normalized());
}

// Suspensions are counted: two sheets take the count to 2, the hotkeys are released once, and only
// the resume that brings it back to 0 registers again.
TEST_F(RecordingFlowTest, OpenShortcutSheetsHoldTheRegistrationBack)
{
    flow->registerHotkeys();
    flow->suspendHotkeys();
    flow->suspendHotkeys();
    EXPECT_TRUE(hotkeys.current.empty());
    EXPECT_EQ(hotkeys.unregistrations, 1);
    const int registrations = hotkeys.registrations;
    // This request must not grab the keys while a sheet is reading them; the registration is made
    // up for by the last resume.
    flow->registerHotkeys(); // a settings change while a sheet is open
    flow->resumeHotkeys();
    EXPECT_EQ(hotkeys.registrations, registrations);
    EXPECT_TRUE(hotkeys.current.empty());
    flow->resumeHotkeys();
    EXPECT_EQ(hotkeys.registrations, registrations + 1);
    // The main shortcut, the language shortcut and nine slots make 11.
    EXPECT_EQ(hotkeys.current.size(), 11u);
    // One resume too many must not take the count below 0, or the next suspend would only bring it
    // back to 0 and leave the hotkeys active.
    flow->resumeHotkeys(); // already at 0, and the same shortcuts are in force
    EXPECT_EQ(hotkeys.registrations, registrations + 1);
    EXPECT_EQ(flow->hotkeySuspensionCount(), 0);
}

TEST_F(RecordingFlowTest, BoundOverlayFollowsTheState)
{
    flow->bind();
    // Binding again must not connect a second time, which would show as each overlay call
    // appearing twice.
    flow->bind();
    spin(20);
    // The absent language notice with the pill on leaves the overlay as it is.
    EXPECT_EQ(overlay.calls, (QStringList{"recording:0", "grammar:0", "unknown:0"}));
    overlay.calls.clear();

    // The status pill value at bind time is not passed; later changes are.
    applySettings([](AppSettings &settings) { settings.showsDesktopStatusPill = false; });
    // Changes the settings but not the pill, so it must not add a second visibility call to the
    // one from the line above.
    applySettings([](AppSettings &settings) { settings.shortcut = HotkeyShortcut::commandOptionL; });
    spin(20);
    EXPECT_EQ(overlay.calls, (QStringList{"visible:0"}));
    overlay.calls.clear();

    // The language notice shows the overlay; its end hides it with the pill off.
    const TranscriptionLanguageSwitchFeedback notice{QStringLiteral("de"), QStringLiteral("German"),
                                                     QStringLiteral("DE")};
    state.setTranscriptionLanguageSwitchFeedback(notice);
    // Lets the notice reach the overlay before it is taken away, so that its start and its end can
    // be seen separately.
    spin(20);
    state.setTranscriptionLanguageSwitchFeedback(std::nullopt);
    spin(20);
    EXPECT_EQ(overlay.calls, (QStringList{"visible:1", "visible:0"}));
    overlay.calls.clear();
    applySettings([](AppSettings &settings) { settings.showsDesktopStatusPill = true; });
    state.setTranscriptionLanguageSwitchFeedback(notice);
    spin(20);
    state.setTranscriptionLanguageSwitchFeedback(std::nullopt);
    spin(20);
    // One call comes from turning the pill on and one from the notice. The end of the notice adds
    // none, because the overlay stays visible with the pill.
    EXPECT_EQ(overlay.calls, (QStringList{"visible:1", "visible:1"}));
    overlay.calls.clear();

    // Recording meters; any other state stops it.
    audio->level = 0.5;
    state.setState(DictationState::recording());
    // A single reading at level 0.5 publishes only 0.024, so passing 0.1 needs repeated readings
    // and shows that the timer is running.
    ASSERT_TRUE(waitUntil([&] { return state.recordingInputLevel() > 0.1; }));
    EXPECT_TRUE(flow->isMetering());
    state.setState(DictationState::processing(false));
    ASSERT_TRUE(waitUntil([&] { return !flow->isMetering(); }));
    EXPECT_EQ(state.recordingInputLevel(), 0);
    EXPECT_EQ(overlay.calls, (QStringList{"recording:1", "recording:0"}));
}

// On its own clock the meter's timer is run as the event loop would run it
// (each wait lasting exactly as long as asked): 60 readings a second, however
// long it runs, from waits of 16 and 17 ms; a stall is not made up in a burst.
TEST_F(RecordingFlowTest, MeterReadsTheMicrophoneSixtyTimesASecond)
{
    // The fake clock stands still unless the test moves it. It is declared before the guard below,
    // so it still exists when the guard puts the real clock back.
    qint64 nowNs = 5'000'000'000;
    SteadyTicker::setNowProviderForTesting([&] { return nowNs; });
    // The clock is global and reads this test's local: it goes back however
    // the test ends, also at a failed ASSERT.
    const auto restoreClock = qScopeGuard([] { SteadyTicker::setNowProviderForTesting({}); });
    flow->startRecordingMetering();
    SteadyTicker *ticker = flow->meteringTicker();
    ASSERT_NE(ticker, nullptr);
    const int first = audio->levelReads; // read once at the start
    // Moves the clock from one due time to the next and fires the ticker by hand, collecting the
    // distinct waits. A wait that ends exactly at the end still counts, so the reading due at 1000
    // ms belongs to the first second.
    const auto runFor = [&](qint64 durationNs) {
        const qint64 end = nowNs + durationNs;
        std::set<int> waits;
        while (nowNs + qint64(ticker->pendingWaitMs()) * 1'000'000 <= end) {
            waits.insert(ticker->pendingWaitMs());
            nowNs += qint64(ticker->pendingWaitMs()) * 1'000'000;
            ticker->fire();
        }
        nowNs = end;
        return waits;
    };
    // A sixtieth of a second is about 16.67 ms but the waits are whole milliseconds. Sixty of them
    // fill the second as, for example, 20 waits of 16 ms and 40 of 17 ms (320 + 680 = 1000).
    EXPECT_EQ(runFor(1'000'000'000), (std::set<int>{16, 17}));
    EXPECT_EQ(audio->levelReads - first, 60);
    runFor(59'000'000'000);
    // Constant waits of 17 ms would give only about 3529 readings in this minute, and 16 ms would
    // give 3750, so the rounding must not add up.
    EXPECT_EQ(audio->levelReads - first, 3600);

    // 100 ms without the event loop: one late reading, then the beat again.
    const int beforeStall = audio->levelReads;
    // Six readings would have come due in these 100 ms; the ticker has to drop the missed ones.
    nowNs += 100'000'000;
    ticker->fire();
    EXPECT_EQ(audio->levelReads - beforeStall, 1);
    EXPECT_LE(ticker->pendingWaitMs(), 17);
    flow->stopRecordingMetering();
}

TEST_F(RecordingFlowTest, MeterSmoothsRisesFasterThanFallsAndSnapsToSilence)
{
    audio->level = 0.5;
    flow->updateRecordingInputLevel();
    // Starting from 0, a rise to 0.5 at a rate of 0.24 gives 0.12, and the displayed level follows
    // by a fifth of that, 0.024. Calling the update directly keeps the timer out of the numbers.
    EXPECT_DOUBLE_EQ(flow->smoothedRecordingLevel(), 0.12);
    EXPECT_DOUBLE_EQ(flow->visualRecordingLevel(), 0.024);
    EXPECT_DOUBLE_EQ(state.recordingInputLevel(), 0.024);

    audio->level = 0.1; // falling: the release rate
    flow->updateRecordingInputLevel();
    // The fall uses 0.12, half the rate of the rise: 0.12 - 0.02 * 0.12 = 0.1176.
    EXPECT_DOUBLE_EQ(flow->smoothedRecordingLevel(), 0.12 + (0.1 - 0.12) * 0.12);

    audio->level = 0.019; // below the threshold: silence
    int updates = 0;
    // Smoothing alone only comes closer to 0 without reaching it, so the loop ends only if the
    // level snaps to 0. The limit of 200 keeps a missing snap from hanging the test.
    while (flow->visualRecordingLevel() != 0 && updates < 200) {
        flow->updateRecordingInputLevel();
        ++updates;
        if (flow->visualRecordingLevel() != 0) {
            // Until the snap the displayed level stays at 0.008 or more, so a smaller value other
            // than 0 is never shown.
            EXPECT_GE(flow->visualRecordingLevel(), 0.008);
        }
    }
    EXPECT_LT(updates, 200);
    EXPECT_EQ(flow->smoothedRecordingLevel(), 0);
    EXPECT_EQ(state.recordingInputLevel(), 0);

    audio->level = 7; // out of range: published within 0…1
    // A hundred updates let the smoothing climb well past the upper limit, so the exact 1.0 comes
    // from limiting the published value.
    for (int i = 0; i < 100; ++i) {
        flow->updateRecordingInputLevel();
    }
    EXPECT_EQ(state.recordingInputLevel(), 1.0);
}

TEST_F(RecordingFlowTest, MicrophoneHintsNameLinuxRemediesOnly)
{
    EXPECT_EQ(flow->microphonePermissionRecoveryMessage(MicrophoneAuthorizationState::authorized),
              QStringLiteral("Microphone permission granted."));
    for (auto status : {MicrophoneAuthorizationState::restricted, MicrophoneAuthorizationState::denied,
                        MicrophoneAuthorizationState::notDetermined, MicrophoneAuthorizationState::unknown}) {
        const QString hint = flow->microphonePermissionRecoveryMessage(status);
        EXPECT_FALSE(hint.contains(QStringLiteral("tccutil")));
        EXPECT_FALSE(hint.contains(QStringLiteral("/Applications")));
        EXPECT_FALSE(hint.contains(QStringLiteral("macOS")));
        // The restricted hint is left out of the layout checks. The others have two lines, hence
        // one line break, and one quoted command, hence two quotation marks.
        if (status != MicrophoneAuthorizationState::restricted) {
            EXPECT_EQ(hint.count(QLatin1Char('\n')), 1) << hint.toStdString();
            // The command to run is quoted as the window shows it: no markup quotes.
            EXPECT_EQ(hint.count(QLatin1Char('`')), 0) << hint.toStdString();
            EXPECT_EQ(hint.count(QLatin1Char('"')), 2) << hint.toStdString();
        }
    }
    EXPECT_TRUE(flow->microphonePermissionRecoveryMessage(MicrophoneAuthorizationState::unknown)
                    .startsWith(QStringLiteral("No microphone was found.\n")));
    EXPECT_FALSE(flow->microphonePermissionRecoveryMessage(MicrophoneAuthorizationState::unknown)
                     .contains(QStringLiteral("relaunch")))
        << "an input device plugged in later is seen without a restart";
}

} // namespace
} // namespace quillane::test
