// The controller's road for a finished transcript: receipt, typing into the
// target and finalisation, on a controller built from its real stores.

#include "app/AppControllerHarness.h"

#include "corvelin/AppAnalytics.h"
#include "platform/desktop/DesktopAccess.h"
#include "services/insertion/TextInsertionService.h"
#include "services/observability/LogCapture.h"

#include <QMutex>

#include <gtest/gtest.h>

namespace quillane::test {
namespace {

using corvelin::Metadata;
using corvelin::TelemetryValue;

// Types nothing; remembers the calls, or fails as told.
class ScriptedInserter final : public TextInserting {
public:
    // The body is a coroutine, so the throw does not leave the call itself: it is stored in the
    // task and rethrown to whoever awaits it, as a failure of real typing would be.
    QCoro::Task<InsertedTranscriptSession> insert(QString text, std::optional<TargetApplication> target) override
    {
        // Recorded before the failure is looked at, so a failed attempt is in the list too.
        calls.push_back({text, target});
        if (failWith) {
            throw *failWith;
        }
        co_return InsertedTranscriptSession(target, text);
    }
    QCoro::Task<void> replaceInsertedText(InsertedTranscriptSession, QString) override { co_return; }

    std::vector<std::pair<QString, std::optional<TargetApplication>>> calls;
    // Stays in force for each later call until it is reset, so a test that wants the next
    // transcript typed has to clear it first.
    std::optional<QuillaneError> failWith;
};

// Keeps usage events in a plain public vector, so that a test can count them and also change one
// afterwards, such as moving its timestamp into the past.
class MemoryUsageStore final : public UsageAnalyticsManaging {
public:
    qint64 retentionMonths() const override { return 12; }
    void refreshRetention() override {}
    void record(const UsageEvent &event) override { events.push_back(event); }
    // The latest by timestamp, not the last one recorded. The empty case has to return first,
    // because max_element would give end() there, which must not be dereferenced.
    std::optional<UsageEvent> mostRecentEvent() const override
    {
        if (events.empty()) {
            return std::nullopt;
        }
        return *std::max_element(events.begin(), events.end(),
                                 [](const UsageEvent &a, const UsageEvent &b) { return a.timestamp < b.timestamp; });
    }
    UsageDashboardSnapshot dashboardSnapshot(Date) const override { return UsageDashboardSnapshot::empty(); }
    std::vector<UsageBucket> trend(UsageTrendPeriod, Date) const override { return {}; }

    std::vector<UsageEvent> events;
};

// Everything the process tracks, by name.
class TrackedEvents final : public corvelin::AnalyticsSink {
public:
    // Takes the same mutex as named and clear, so that an event tracked on another thread cannot
    // grow the vector while it is being searched.
    void track(const corvelin::AnalyticsEvent &event) override
    {
        QMutexLocker lock(&mutex);
        events.push_back(event);
    }
    // Returns copies in the order of tracking, so the result stays valid after the lock is
    // released and after a later clear.
    std::vector<corvelin::AnalyticsEvent> named(const QString &name)
    {
        QMutexLocker lock(&mutex);
        std::vector<corvelin::AnalyticsEvent> found;
        for (const auto &event : events) {
            if (event.name() == name) {
                found.push_back(event);
            }
        }
        return found;
    }
    void clear()
    {
        QMutexLocker lock(&mutex);
        events.clear();
    }

    // Not recursive: a test that locks it to look at events directly must not call named or clear
    // while it holds the lock, or it waits for itself forever.
    QMutex mutex;
    std::vector<corvelin::AnalyticsEvent> events;
};

// The sink is registered once, on the first call, and then shared by the tests of this process
// that use it. Registering one for each test would leave the earlier ones attached, so tests empty
// this one instead.
TrackedEvents &tracked()
{
    static const std::shared_ptr<TrackedEvents> sink = [] {
        auto created = std::make_shared<TrackedEvents>();
        corvelin::AppAnalytics::shared().registerSink(created);
        return created;
    }();
    return *sink;
}

class TranscriptRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink outlives a single test, so events left by the one before are dropped here,
        // before the new controller can track its own.
        tracked().clear();
        harness.build([this](AppControllerServices &services) {
            auto scripted = std::make_unique<ScriptedInserter>();
            // The plain pointer is taken before the move, since scripted is null afterwards. The
            // services own the inserter; the fixture only looks at it and must not delete it.
            inserter = scripted.get();
            services.textInserter = std::move(scripted);
        });
    }

    AppController &controller() { return *harness.controller; }
    AppState &state() { return controller().appState(); }

    // The word count of 99 is wrong on purpose for the texts used here, so a usage event with the
    // right count can only have been counted from the text itself. The 90.0 seconds come out as
    // 1.5 minutes. The text is passed again as the last argument, which makes it count as not
    // rewritten.
    static TranscriptInsertionPayload payload(const QString &text)
    {
        TranscriptInsertionPayload result(text, 99, 90.0, std::nullopt, std::nullopt, text);
        return result;
    }

    // Despite its name this also ends in the error state: it waits only until no insertion is
    // pending and the state is no longer processing. Callers have to check for themselves which of
    // the two outcomes they got.
    bool waitForIdle()
    {
        return waitUntil([&] {
            return !controller().isAwaitingPostTranscriptionResolution()
                && state().state().kind() != DictationState::Case::processing;
        });
    }

    ControllerHarness harness;
    ScriptedInserter *inserter = nullptr;
    // The controller gets its address and records into it only once the insertion is over. It is
    // declared last and so destroyed before the harness, which means a test has to let its
    // insertion finish before it returns.
    MemoryUsageStore usage;
};

TEST_F(TranscriptRoadTest, TypedTranscriptIsCountedFromWhatWasTyped)
{
    state().setState(DictationState::processing(true));
    controller().handleInsertedTranscript(payload(QStringLiteral("  two   words \n")), &usage);
    // Until typed, it is the pending resolution and the state stays processing.
    EXPECT_TRUE(controller().isAwaitingPostTranscriptionResolution());
    EXPECT_TRUE(controller().pendingTranscriptPayload().has_value());
    EXPECT_EQ(state().state().kind(), DictationState::Case::processing);
    // The coordinator reports idle while the words are still waiting to be typed. That must not
    // end the processing state early, or the user would see a dictation as done before its text
    // arrived.
    controller().handleCoordinatorEvent(DictationCoordinatorEvent::stateChanged(DictationState::idle()), state(),
                                        usage);
    EXPECT_EQ(state().state().kind(), DictationState::Case::processing);

    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(state().state(), DictationState::idle());
    EXPECT_FALSE(controller().pendingTranscriptPayload().has_value());
    ASSERT_EQ(inserter->calls.size(), 1u);
    ASSERT_EQ(usage.events.size(), 1u);
    // Runs of spaces and the line end separate words but add none: "  two   words \n" gives 2,
    // where the payload claimed 99.
    EXPECT_EQ(usage.events[0].wordCount, 2);
    EXPECT_DOUBLE_EQ(usage.events[0].durationMinutes, 1.5);
    // The last transcript keeps its outer spaces and line end; only the counting looks past them.
    EXPECT_EQ(state().lastTranscript(), QStringLiteral("  two   words \n"));

    // A second one in a row ends the same way.
    controller().handleInsertedTranscript(payload(QStringLiteral("again")), &usage);
    // No processing state was set this time. The wait still holds because the transcript becomes
    // the pending resolution within the call above, before anything is typed.
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(usage.events.size(), 2u);
    EXPECT_EQ(state().state(), DictationState::idle());
}

TEST_F(TranscriptRoadTest, FailedInsertionSaysWhyAndCountsNowhere)
{
    inserter->failWith = QuillaneError::emptyTranscription();
    controller().handleInsertedTranscript(payload(QStringLiteral("lost")), &usage);
    ASSERT_TRUE(waitForIdle());
    // The message is built from the error's own description, so the test follows its wording and
    // fixes only the prefix.
    const QString message = QStringLiteral("Could not insert transcript. ") + inserter->failWith->description();
    EXPECT_EQ(state().lastError(), message);
    EXPECT_EQ(state().state(), DictationState::error(message));
    // With this error the words are not kept as the last transcript, unlike with processFailed and
    // unconfirmed, which the other checks cover.
    EXPECT_NE(state().lastTranscript(), QStringLiteral("lost"));
    EXPECT_TRUE(usage.events.empty());
    // An event that must not come cannot be waited for, so the event loop gets a moment to deliver
    // a late one before the sink is found empty.
    spin(50);
    EXPECT_TRUE(tracked().named(QStringLiteral("dictation_inserted")).empty());

    // Sent, but not known to have arrived: said as it is, not counted, and
    // the words kept as the last transcript.
    const QString unknown = QStringLiteral("It is not known whether the words arrived in Editor.");
    inserter->failWith = QuillaneError::unconfirmed(unknown);
    controller().handleInsertedTranscript(payload(QStringLiteral("maybe typed")), &usage);
    // Waits for the exact text, because the message of the failure before is still there and any
    // check for just some error would pass too early. This message is shown without the "Could not
    // insert transcript." prefix.
    ASSERT_TRUE(waitUntil([&] { return state().lastError() == unknown; }, 5000))
        << state().lastError().value_or(QString()).toStdString();
    EXPECT_EQ(state().state(), DictationState::error(unknown));
    EXPECT_EQ(state().lastTranscript(), QStringLiteral("maybe typed"));
    EXPECT_TRUE(usage.events.empty());
}

// A dictation's failure is over once a later dictation's words are typed:
// its message goes. A message said since, about something else, stays.
// Seen: "Could not insert transcript..." stayed in the tray panel beside
// "Ready" after later dictations were typed.
TEST_F(TranscriptRoadTest, AFailedDictationsMessageGoesWithTheNextTypedOne)
{
    // Two ways a dictation can fail: in the typing, after a transcript was received, and in the
    // transcription, where the inserter is never reached. Each entry must leave the inserter
    // working, since the loop types a transcript right after it.
    const std::pair<const char *, std::function<void()>> failures[] = {
        {"typing failed",
         [&] {
             inserter->failWith = QuillaneError::processFailed(QStringLiteral("Lost focus on Editor before paste."));
             controller().handleInsertedTranscript(payload(QStringLiteral("lost")), &usage);
             // ASSERT_TRUE in a lambda leaves only the lambda, not the test, so the loop checks
             // for the error again before it goes on.
             ASSERT_TRUE(waitForIdle());
             inserter->failWith.reset();
         }},
        {"transcription failed",
         [&] {
             controller().handleCoordinatorEvent(
                 DictationCoordinatorEvent::error(QStringLiteral("Transcription failed.")), state(), usage);
         }},
    };
    for (const auto &[name, fail] : failures) {
        SCOPED_TRACE(name);
        fail();
        ASSERT_TRUE(state().lastError().has_value());
        controller().handleInsertedTranscript(payload(QStringLiteral("typed")), &usage);
        ASSERT_TRUE(waitForIdle());
        EXPECT_EQ(state().state(), DictationState::idle());
        EXPECT_EQ(state().lastError(), std::nullopt);
    }

    // Fails a dictation once more, then lets another message take the place of its own. The
    // transcript typed next must clear a message only while it is still the dictation's.
    failures[0].second();
    const QString later = QStringLiteral("Could not update Launch at Login. Permission denied");
    controller().recordingFlowCoordinator().reportRefusal(later);
    controller().handleInsertedTranscript(payload(QStringLiteral("typed")), &usage);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(state().lastError(), later);
}

// Words the target lost the focus before could take stay the user's: the
// panel shows them beside the message, and the log says what became of the
// dictation.
TEST_F(TranscriptRoadTest, AnInsertionThatFailsKeepsTheWordsAndIsLogged)
{
    // Has to exist before the failing dictation, so that the line logged for it is captured.
    test::LogCapture log;
    inserter->failWith = QuillaneError::processFailed(QStringLiteral("Lost focus on XTerm before paste."));
    controller().handleInsertedTranscript(payload(QStringLiteral("echo kept")), &usage);
    ASSERT_TRUE(waitForIdle());
    inserter->failWith.reset();
    const QString message = QStringLiteral("Could not insert transcript. Lost focus on XTerm before paste.");
    EXPECT_EQ(state().lastError(), message);
    EXPECT_EQ(state().lastTranscript(), QStringLiteral("echo kept"));
    EXPECT_TRUE(usage.events.empty());
    const auto entries = log.entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const test::LogEntry &entry) {
        // Only the start of the line is compared: the event name in brackets, then the same
        // message the user sees. More may follow it.
        return entry.line.startsWith(QStringLiteral("[dictation_insertion_failed] ") + message);
    })) << ::testing::PrintToString(entries);
}

// A practice whose words could not be typed ends with that failure; the
// dictations after it, failed or typed, are ordinary ones and never show as
// the practice's outcome.
TEST_F(TranscriptRoadTest, PracticeEndsWithItsFailedInsertionAndLaterDictationsStayOutOfIt)
{
    // Permissions, command line tool and model are all made ready before the toggle, so that the
    // practice can start a recording.
    state().setPermissions({true, MicrophoneAuthorizationState::authorized, true});
    state().setIsWhisperCLIReady(true);
    state().setIsModelReady(true);
    controller().onboardingCoordinator().toggleOnboardingTestRecording();
    ASSERT_TRUE(state().onboarding().isTestRecordingInProgress);
    // The practice is marked as in progress at once, but the recording begins later and has to be
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return state().state().kind() == DictationState::Case::recording; }));

    inserter->failWith = QuillaneError::processFailed(QStringLiteral("Lost focus on Quillane before paste."));
    controller().handleCoordinatorEvent(
        DictationCoordinatorEvent::transcriptInserted(payload(QStringLiteral("practice words"))), state(), usage);
    ASSERT_TRUE(waitForIdle());
    const QString practiceFailure = QStringLiteral("Could not insert transcript. ") + inserter->failWith->description();
    EXPECT_FALSE(state().onboarding().isTestRecordingInProgress);
    EXPECT_EQ(state().onboarding().errorMessage, practiceFailure);
    EXPECT_EQ(state().onboarding().testRecordingStepStatus, OnboardingStepStatus::failed);

    // A copy, not a reference, so that the later comparisons would notice a change in any compared
    // field of the onboarding state.
    const OnboardingState afterPractice = state().onboarding();
    controller().handleCoordinatorEvent(DictationCoordinatorEvent::error(QStringLiteral("Transcription failed.")),
                                        state(), usage);
    EXPECT_EQ(state().onboarding(), afterPractice);
    inserter->failWith.reset();
    controller().handleCoordinatorEvent(
        DictationCoordinatorEvent::transcriptInserted(payload(QStringLiteral("ordinary words"))), state(), usage);
    ASSERT_TRUE(waitForIdle());
    // Just the one typed dictation: neither the practice that failed nor the transcription error
    // was counted.
    EXPECT_EQ(usage.events.size(), 1u);
    EXPECT_EQ(state().onboarding(), afterPractice);
    // Words typed after the failed practice must not complete it in the stored state either.
    EXPECT_FALSE(controller().onboardingStore().load().hasCompletedGuidedPractice);
}

TEST_F(TranscriptRoadTest, TelemetryMetadataCarriesOnlyWhatIsKnown)
{
    // The three missing optionals leave no keys behind, not even empty ones. Without a sixth
    // argument to compare with, the text counts as rewritten; in the full payload below that
    // argument equals the text, so the answer is false.
    TranscriptInsertionPayload bare(QStringLiteral("hi there"), 2, 3.0, std::nullopt, std::nullopt, std::nullopt);
    Metadata metadata = AppController::dictationTelemetryMetadata(bare);
    EXPECT_EQ(metadata.keys(),
              (QStringList{"audio_duration_seconds", "had_refinement_commands", "was_rewritten", "word_count"}));
    EXPECT_EQ(metadata.value(QStringLiteral("was_rewritten")), TelemetryValue(true));

    TranscriptInsertionPayload full(
        QStringLiteral("hi, there"), 2, 3.0, TargetApplication{5, QStringLiteral("debian-xterm"), QString()}, 4,
        QStringLiteral("hi, there"), {RefinementCommand::spokenPunctuation}, 0.9, std::nullopt, QStringLiteral("en"));
    metadata = AppController::dictationTelemetryMetadata(full);
    EXPECT_EQ(metadata.value(QStringLiteral("was_rewritten")), TelemetryValue(false));
    EXPECT_EQ(metadata.value(QStringLiteral("slot_index")), TelemetryValue(4));
    EXPECT_EQ(metadata.value(QStringLiteral("target_bundle_identifier")), TelemetryValue("debian-xterm"));
    // The target was given an identifier but a default-constructed name, so only the identifier is
    // reported.
    EXPECT_FALSE(metadata.contains(QStringLiteral("target_app_name")));
    EXPECT_EQ(metadata.value(QStringLiteral("detected_language")), TelemetryValue("en"));
    EXPECT_EQ(metadata.value(QStringLiteral("refinement_commands")),
              TelemetryValue(TelemetryValue::Array{TelemetryValue(toRaw(RefinementCommand::spokenPunctuation))}));
}

TEST_F(TranscriptRoadTest, UsageGapOfADayIsReportedBeforeTheDictation)
{
    // Goes straight to the finalisation, without the inserter. With no earlier usage event there
    // is nothing to measure from, so neither the hours nor a gap may be reported.
    controller().finalizeTranscriptInsertion(payload(QStringLiteral("first")), &usage);
    ASSERT_TRUE(waitUntil([] { return !tracked().named(QStringLiteral("dictation_inserted")).empty(); }));
    EXPECT_FALSE(tracked().named(QStringLiteral("dictation_inserted"))[0].properties().contains(
        QStringLiteral("hours_since_previous_usage")));
    EXPECT_TRUE(tracked().named(QStringLiteral("usage_gap_detected")).empty());

    tracked().clear();
    // Moves the first event back by a day and half a second. The gap is then about 86400.5 / 86400
    // = 1.000006 days, just past the limit; the upper bound of 1.001 leaves some 86 seconds for a
    // slow run.
    usage.events[0].timestamp = currentDate() - 86400.0 - 0.5;
    controller().finalizeTranscriptInsertion(payload(QStringLiteral("second")), &usage);
    // Waiting for the dictation is enough for both events, since the gap has to be tracked before
    // it.
    ASSERT_TRUE(waitUntil([] { return !tracked().named(QStringLiteral("dictation_inserted")).empty(); }));
    const auto gaps = tracked().named(QStringLiteral("usage_gap_detected"));
    ASSERT_EQ(gaps.size(), 1u);
    const double days = gaps[0].properties().value(QStringLiteral("days_since_previous_usage")).toDouble();
    EXPECT_GE(days, 1.0);
    EXPECT_LT(days, 1.001);
    EXPECT_EQ(gaps[0].properties(), tracked().named(QStringLiteral("dictation_inserted"))[0].properties());
    // Locked only now, after the last call of named, which takes the same mutex.
    QMutexLocker lock(&tracked().mutex);
    const auto gapAt = std::find_if(tracked().events.begin(), tracked().events.end(), [](const auto &event) {
        return event.name() == QStringLiteral("usage_gap_detected");
    });
    const auto dictationAt = std::find_if(tracked().events.begin(), tracked().events.end(), [](const auto &event) {
        return event.name() == QStringLiteral("dictation_inserted");
    });
    // Compares positions in the order of tracking. A missing gap event would give end() and fail
    // here too.
    EXPECT_LT(gapAt, dictationAt);
}

// The keys a paste would send, counted instead of sent.
class CountingKeyboard final : public desktop::KeyboardSynthesizer {
public:
    // Says it can type, so that a count of zero shows the service held back and not that it had no
    // keyboard.
    bool isAvailable() override { return true; }
    void releaseHeldModifiers() override {}
    // Counts one for a whole paste, whichever keys it is made of.
    Result postPaste(PasteKeys) override
    {
        ++posted;
        return Result::posted;
    }
    Result postShiftLeft(int) override
    {
        ++posted;
        return Result::posted;
    }
    int posted = 0;
};

class MemoryPasteboard final : public desktop::Pasteboard {
public:
    bool setText(const QString &value) override
    {
        text_ = value;
        return true;
    }
    QString text() override { return text_; }
    // Accepted but not stored, so text_ shows only what was put on the clipboard proper.
    bool setPrimaryText(const QString &) override { return true; }
    QList<Request> requests() override { return {}; }
    QString text_;
};

// A finished dictation while the screen is locked: the real typing service
// sends no key (it would land in the locker) and the words stay on the
// clipboard, with the failure shown and the words as the last transcript.
// Once unlocked, the next dictation is typed and the failure goes.
TEST(TranscriptRoadWhileLocked, NothingIsTypedAndTheWordsStayOnTheClipboard)
{
    auto keyboard = std::make_shared<CountingKeyboard>();
    auto clipboard = std::make_shared<MemoryPasteboard>();
    desktop::DesktopAccess desktop = desktop::DesktopAccess::open();
    // The keyboard, the clipboard and the lock check are replaced before the service is built from
    // this access, so the test neither presses real keys nor touches the real clipboard.
    desktop.keyboard = keyboard;
    desktop.pasteboard = clipboard;
    bool locked = true;
    // Reads the variable by reference, so changing it later unlocks the screen for the service
    // already built. The variable is declared before the harness and therefore outlives it.
    desktop.screenLocked = [&locked] { return locked; };
    ControllerHarness harness;
    harness.build([&](AppControllerServices &services) {
        services.textInserter = std::make_unique<insertion::TextInsertionService>(desktop);
    });
    AppState &state = harness.controller->appState();
    MemoryUsageStore usage;

    const QString words = QStringLiteral("my private words");
    harness.controller->handleInsertedTranscript(
        TranscriptInsertionPayload(words, 3, 2.0, std::nullopt, std::nullopt, words), &usage);
    ASSERT_TRUE(waitUntil([&] { return state.state().kind() == DictationState::Case::error; }));

    EXPECT_EQ(keyboard->posted, 0);
    EXPECT_EQ(clipboard->text_, words);
    EXPECT_TRUE(state.lastError().value_or(QString()).contains(QStringLiteral("screen is locked")));
    EXPECT_EQ(state.lastTranscript(), words);
    EXPECT_TRUE(usage.events.empty());

    locked = false;
    const QString later = QStringLiteral("later words");
    harness.controller->handleInsertedTranscript(
        TranscriptInsertionPayload(later, 2, 1.0, std::nullopt, std::nullopt, later), &usage);
    // Waits for the usage event and not for the state, which still shows the old error at first.
    // The checks below do not wait again: typing, state and message must be settled by the time
    // the event is seen.
    ASSERT_TRUE(waitUntil([&] { return !usage.events.empty(); }));
    EXPECT_EQ(keyboard->posted, 1);
    EXPECT_EQ(state.state(), DictationState::idle());
    EXPECT_EQ(state.lastError(), std::nullopt);
    EXPECT_EQ(state.lastTranscript(), later);
}

} // namespace
} // namespace quillane::test
