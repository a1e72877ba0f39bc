#include "DictationTestFixture.h"

#include <QFile>
#include <QFileInfo>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace quillane;
using namespace quillane::test;

namespace {

// Root removes a file from any folder, whatever the folder's permissions
// say (as CI runs the tests). While this lives the calling thread goes
// without that override, and meets a folder's permissions as its owner does.
class ScopedFolderPermissionsHold {
public:
    ScopedFolderPermissionsHold()
    {
        if (::geteuid() != 0 || ::syscall(SYS_capget, &m_header, m_saved) != 0) {
            return;
        }
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~ScopedFolderPermissionsHold()
    {
        if (m_dropped) {
            ::syscall(SYS_capset, &m_header, m_saved);
        }
    }
    ScopedFolderPermissionsHold(const ScopedFolderPermissionsHold &) = delete;
    ScopedFolderPermissionsHold &operator=(const ScopedFolderPermissionsHold &) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
    bool m_dropped = false;
};

const TargetApplication editor{4242, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor")};
const TargetApplication terminal{777, QStringLiteral("org.gnome.Terminal"), QStringLiteral("Terminal")};

} // namespace

TEST_F(DictationTest, ADictationFromStartToPayload)
{
    transcriber.answers = {TranscriptionResult(QStringLiteral(" one  two three "), 900, QStringLiteral("en"), 0.8)};
    refiner.appliedCommands = {RefinementCommand::fillerRemoval};
    coordinator->setInsertionContext(editor, 3, DictationTriggerSource::hotbarSlot,
                                     {RefinementCommand::spokenPunctuation});
    const Date before = currentDate();

    runTask(coordinator->toggle());
    EXPECT_EQ(events, QStringList{"recording"});
    EXPECT_EQ(recordingsOnDisk().size(), 1);
    runTask(coordinator->toggle());
    ASSERT_TRUE(waitUntil([&] { return events.size() == 4; }));
    EXPECT_EQ(events, (QStringList{"recording", "processing(true)", "inserted: one two three", "idle"}));

    ASSERT_EQ(payloads.size(), 1u);
    const TranscriptInsertionPayload &payload = payloads.front();
    EXPECT_EQ(payload.wordCount, 3);
    EXPECT_DOUBLE_EQ(payload.audioDurationSeconds, 3.2);
    EXPECT_EQ(payload.target, editor);
    EXPECT_EQ(payload.slotIndex, 3);
    EXPECT_EQ(payload.rawText, QStringLiteral("one two three"));
    EXPECT_EQ(payload.appliedRefinementCommands, std::vector<RefinementCommand>{RefinementCommand::fillerRemoval});
    EXPECT_DOUBLE_EQ(payload.transcriptionConfidence, 0.8);
    EXPECT_FALSE(payload.insertionSession.has_value());
    EXPECT_EQ(payload.detectedLanguage, QStringLiteral("en"));

    // The services saw what they should.
    EXPECT_EQ(models.forceDownloads, std::vector<bool>{false});
    ASSERT_EQ(transcriber.calls.size(), 1u);
    EXPECT_TRUE(transcriber.calls[0].first.toLocalFile().startsWith(folder.path()));
    EXPECT_EQ(transcriber.calls[0].second, models.modelURL);
    ASSERT_EQ(refiner.contexts.size(), 1u);
    const DictationContext &context = refiner.contexts[0];
    EXPECT_EQ(context.target, editor);
    EXPECT_EQ(context.slotIndex, 3);
    EXPECT_EQ(context.locale, QStringLiteral("en"));
    EXPECT_EQ(context.trigger, DictationTriggerSource::hotbarSlot);
    EXPECT_GE(context.startedAt, before);
    EXPECT_LE(context.startedAt, currentDate());
    EXPECT_TRUE(context.isOfflineOnly);
    EXPECT_EQ(context.requestedCommands, std::vector<RefinementCommand>{RefinementCommand::spokenPunctuation});
    EXPECT_FALSE(context.ideContext.has_value());
    EXPECT_EQ(inserter.calls, 0);

    // The recording is gone and the context with it: the next dictation starts clean.
    EXPECT_TRUE(recordingsOnDisk().isEmpty());
    showsIndicator = false;
    events.clear();
    dictate();
    EXPECT_EQ(events, (QStringList{"recording", "processing(false)", "inserted: one two three", "idle"}));
    EXPECT_FALSE(refiner.contexts[1].target.has_value());
    EXPECT_FALSE(refiner.contexts[1].slotIndex.has_value());
    EXPECT_EQ(refiner.contexts[1].trigger, DictationTriggerSource::hotbarSlot);
    EXPECT_TRUE(refiner.contexts[1].requestedCommands.empty());
    EXPECT_FALSE(payloads[1].target.has_value());
}

TEST_F(DictationTest, AFailedStartReportsTheErrorStaysIdleAndCanBeRetried)
{
    coordinator->setInsertionContext(terminal, std::nullopt, DictationTriggerSource::menuBarButton);
    capture.startError = QuillaneError::processFailed(QStringLiteral("Could not start audio recording."));
    runTask(coordinator->toggle());
    EXPECT_EQ(events, QStringList{"error: Could not start audio recording."});
    // Idle: stopping or cancelling does nothing.
    runTask(coordinator->stop());
    runTask(coordinator->cancel());
    coordinator->cancelProcessing();
    EXPECT_EQ(capture.stopCalls, 0);
    EXPECT_EQ(events.size(), 1);

    capture.startError.reset();
    dictate();
    EXPECT_EQ(events,
              (QStringList{"error: Could not start audio recording.", "recording", "processing(true)",
                           "inserted: hello world", "idle"}));
    // The context given before the failed start still holds.
    ASSERT_EQ(refiner.contexts.size(), 1u);
    EXPECT_EQ(refiner.contexts[0].target, terminal);
    EXPECT_EQ(refiner.contexts[0].trigger, DictationTriggerSource::menuBarButton);
}

TEST_F(DictationTest, OperationsThatDoNothingInTheirMode)
{
    runTask(coordinator->start());
    EXPECT_EQ(events, QStringList{"recording"});
    // Recording: start(), cancelProcessing() and a new context change nothing.
    runTask(coordinator->start());
    coordinator->cancelProcessing();
    coordinator->setInsertionContext(terminal, 1, DictationTriggerSource::hotbarSlot);
    EXPECT_EQ(capture.startCalls, 1);
    EXPECT_EQ(capture.stopCalls, 0);
    EXPECT_EQ(events, QStringList{"recording"});

    // Processing: toggle(), start() and stop() change nothing either.
    models.gate.close();
    runTask(coordinator->stop());
    EXPECT_EQ(events, (QStringList{"recording", "processing(true)"}));
    runTask(coordinator->toggle());
    runTask(coordinator->start());
    runTask(coordinator->stop());
    EXPECT_EQ(capture.startCalls, 1);
    EXPECT_EQ(capture.stopCalls, 1);
    EXPECT_EQ(events, (QStringList{"recording", "processing(true)"}));

    // Nor does a context given while the dictation is processed: its words
    // go where it was started for (here: nowhere named, the front window).
    coordinator->setInsertionContext(editor, 2, DictationTriggerSource::hotbarSlot);
    models.gate.open();
    ASSERT_TRUE(waitUntil([&] { return events.size() == 4; }));
    EXPECT_EQ(events.last(), QStringLiteral("idle"));
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_FALSE(payloads[0].target.has_value());
    EXPECT_FALSE(payloads[0].slotIndex.has_value());
    EXPECT_EQ(refiner.contexts[0].trigger, DictationTriggerSource::globalHotkey);

    // Idle again: the next dictation takes the context it is given.
    coordinator->setInsertionContext(editor, 2, DictationTriggerSource::hotbarSlot);
    dictate();
    ASSERT_TRUE(waitUntil([&] { return payloads.size() == 2; }));
    EXPECT_EQ(payloads[1].target, editor);
    EXPECT_EQ(payloads[1].slotIndex, 2);
}

TEST_F(DictationTest, CancelWhileRecordingDiscardsTheRecording)
{
    for (const bool stopFails : {false, true}) {
        SCOPED_TRACE(stopFails ? "stop fails" : "stop succeeds");
        events.clear();
        capture.stopError =
            stopFails ? std::optional(QuillaneError::processFailed(QStringLiteral("device gone"))) : std::nullopt;
        runTask(coordinator->toggle());
        ASSERT_EQ(recordingsOnDisk().size(), 1);
        runTask(coordinator->cancel());
        EXPECT_EQ(events, (QStringList{"recording", "idle"}));
        EXPECT_TRUE(recordingsOnDisk().isEmpty());
        EXPECT_TRUE(transcriber.calls.empty());
    }
}

// A recording whose transcription failed for a reason not known to belong
// to the audio (the model could not be had, the engine or model file is
// missing, the engine could not start, was killed or failed) is kept and the
// message says so; one the engine could not read or made no text of, one
// that was never saved, and one in which the engine heard nothing goes. The
// message is one paragraph whatever line breaks the engine's own words end in.
TEST_F(DictationTest, FailuresReportTheirDescriptionAndDeleteOnlyARecordingAtFault)
{
    const QString kept = QLatin1Char(' ') + DictationCoordinator::keptRecordingNotice;
    const QString deleted = QLatin1Char(' ') + DictationCoordinator::recordingDeletedNotice;
    struct Case {
        const char *name;
        std::function<void(DictationTest &)> arrange;
        QString expected;
        bool kept;
    };
    const auto engineFails = [](QuillaneError error) {
        return [error](DictationTest &t) { t.transcriber.answers = {error}; };
    };
    const Case cases[] = {
        {"stop fails",
         [](DictationTest &t) {
             t.capture.stopError = QuillaneError::processFailed(
                 QStringLiteral("Could not save the audio recording: No space left on device"));
         },
         QStringLiteral("error: Could not save the audio recording: No space left on device"), false},
        {"model missing",
         [](DictationTest &t) {
             t.models.error = QuillaneError::missingModel(QUrl::fromLocalFile(QStringLiteral("/m/ggml.bin")));
         },
         QStringLiteral("error: Model file not found at /m/ggml.bin.") + kept, true},
        {"engine missing",
         engineFails(QuillaneError::configuration(
             QStringLiteral("whisper-cli not found. Run setup again or set the CLI path in Settings."))),
         QStringLiteral("error: whisper-cli not found. Run setup again or set the CLI path in Settings.") + kept, true},
        {"engine cannot start",
         engineFails(
             QuillaneError::processFailed(QStringLiteral("whisper-cli could not be started: Permission denied"))),
         QStringLiteral("error: whisper-cli could not be started: Permission denied.") + kept, true},
        {"engine killed or failing, its words ending in a line break",
         engineFails(QuillaneError::processFailed(
             QStringLiteral("whisper-cli failed with status 9. whisper_full: failed to process audio for "
                            "language en\n"))),
         QStringLiteral("error: whisper-cli failed with status 9. whisper_full: failed to process audio for language "
                        "en.")
             + kept,
         true},
        {"engine hears nothing", engineFails(QuillaneError::emptyTranscription()),
         QStringLiteral("error: No speech detected."), false},
        {"engine cannot read the recording",
         engineFails(QuillaneError::unusableRecording(
             QStringLiteral("whisper-cli could not read the recording: error: failed to read audio file 'a.wav'"))),
         QStringLiteral("error: whisper-cli could not read the recording: error: failed to read audio file 'a.wav'.")
             + deleted,
         false},
        {"second engine run writes no text",
         [](DictationTest &t) {
             t.transcriber.answers = {TranscriptionResult(QStringLiteral("Hi"), 10, std::nullopt, 0.9),
                                      QuillaneError::unusableRecording(
                                          QStringLiteral("whisper-cli wrote a transcript that is not valid UTF-8."))};
         },
         QStringLiteral("error: whisper-cli wrote a transcript that is not valid UTF-8.") + deleted, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        capture.stopError.reset();
        models.error.reset();
        transcriber.answers.clear();
        events.clear();
        c.arrange(*this);
        dictate();
        EXPECT_EQ(events, (QStringList{"recording", "processing(true)", c.expected}));
        EXPECT_EQ(coordinator->hasKeptRecording(), c.kept);
        EXPECT_EQ(recordingsOnDisk().size(), c.kept ? 1 : 0);
        coordinator->discardKeptRecording();
        EXPECT_TRUE(recordingsOnDisk().isEmpty());
        EXPECT_FALSE(coordinator->hasKeptRecording());
    }
    // Still usable afterwards.
    models.error.reset();
    transcriber.answers.clear();
    events.clear();
    dictate();
    EXPECT_EQ(events.last(), QStringLiteral("idle"));
}

// The next press transcribes the kept recording, for the target given with
// that press, instead of recording anew.
TEST_F(DictationTest, TheNextPressTranscribesTheKeptRecording)
{
    models.error = QuillaneError::processFailed(QStringLiteral("Model download failed: Connection refused"));
    coordinator->setInsertionContext(editor, std::nullopt);
    dictate();
    ASSERT_TRUE(coordinator->hasKeptRecording());
    const QStringList kept = recordingsOnDisk();
    ASSERT_EQ(kept.size(), 1);

    models.error.reset();
    events.clear();
    coordinator->setInsertionContext(terminal, std::nullopt);
    runTask(coordinator->toggle());
    ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events, (QStringList{"processing(true)", "inserted: hello world", "idle"}));
    EXPECT_EQ(capture.startCalls, 1) << "the press recorded anew";
    EXPECT_EQ(payloads.back().target, terminal);
    EXPECT_EQ(transcriber.calls.back().first.fileName(), kept.front());
    EXPECT_FALSE(coordinator->hasKeptRecording());
    EXPECT_TRUE(recordingsOnDisk().isEmpty());

    // Then presses record again.
    events.clear();
    dictate();
    EXPECT_EQ(capture.startCalls, 2);
    EXPECT_EQ(events.last(), QStringLiteral("idle"));
}

// A kept recording is tried once more, whatever fails then: it is deleted,
// the message says so, and the press after records anew. Seen: every press
// gave the same recording to the engine again, until the user found Discard;
// and with the temporary folder made unwritable (the engine can write no
// transcript there) the message said it was deleted while it stayed.
TEST_F(DictationTest, AKeptRecordingThatFailsAgainIsDeletedAndTheNextPressRecords)
{
    const QFileDevice::Permissions readOnlyFolder = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
    const auto makeFolderUnwritable = [this, readOnlyFolder] {
        ASSERT_TRUE(QFile::setPermissions(folder.path(), readOnlyFolder));
    };
    struct Case {
        const char *name;
        std::function<void(DictationTest &)> failAgain;
        QString said;
        bool unwritableFolder = false;
    };
    const Case cases[] = {
        {"the model still cannot be had",
         [](DictationTest &t) {
             t.models.error = QuillaneError::processFailed(QStringLiteral("Model download failed: Connection refused"));
         },
         QStringLiteral("error: Model download failed: Connection refused. ")},
        {"the engine crashes on it",
         [](DictationTest &t) {
             t.transcriber.answers = {
                 QuillaneError::processFailed(QStringLiteral("whisper-cli failed with status 11."))};
         },
         QStringLiteral("error: whisper-cli failed with status 11. ")},
        {"the temporary folder was made unwritable",
         [](DictationTest &t) {
             t.transcriber.answers = {
                 QuillaneError::processFailed(QStringLiteral("whisper-cli failed with status 1."))};
         },
         QStringLiteral("error: whisper-cli failed with status 1. "), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int starts = capture.startCalls;
        models.error = QuillaneError::processFailed(QStringLiteral("Model download failed: Connection refused"));
        dictate();
        ASSERT_TRUE(coordinator->hasKeptRecording());

        models.error.reset();
        c.failAgain(*this);
        std::optional<ScopedFolderPermissionsHold> folderPermissionsHold;
        if (c.unwritableFolder) {
            makeFolderUnwritable();
            folderPermissionsHold.emplace();
        }
        events.clear();
        runTask(coordinator->toggle());
        ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
        folderPermissionsHold.reset();
        EXPECT_EQ(events.last(), c.said + DictationCoordinator::keptRecordingDeletedNotice);
        EXPECT_FALSE(coordinator->hasKeptRecording());
        EXPECT_TRUE(recordingsOnDisk().isEmpty());
        EXPECT_EQ(capture.startCalls, starts + 1);
        if (c.unwritableFolder) {
            // The folder is left as the user made it.
            EXPECT_FALSE(QFileInfo(folder.path()).permissions().testFlag(QFileDevice::WriteOwner));
            ASSERT_TRUE(QFile::setPermissions(folder.path(), readOnlyFolder | QFileDevice::WriteOwner));
        }

        models.error.reset();
        transcriber.answers.clear();
        events.clear();
        dictate();
        EXPECT_EQ(capture.startCalls, starts + 2) << "the press after did not record";
        EXPECT_EQ(events, (QStringList{"recording", "processing(true)", "inserted: hello world", "idle"}));
    }
}

// The settings move to another model while a recording runs: the recording
// is transcribed with the model that was ready when it began, which is not
// prepared again (the new one may not even be here, and would be fetched).
TEST_F(DictationTest, ARecordingKeepsTheModelThatWasReadyWhenItBegan)
{
    const QString basic = folder.path() + QStringLiteral("/models/ggml-base.bin");
    QDir().mkpath(folder.path() + QStringLiteral("/models"));
    QFile file(basic);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    models.modelURL = QUrl::fromLocalFile(basic);

    runTask(coordinator->toggle());
    models.modelURL = QUrl::fromLocalFile(QStringLiteral("/models/ggml-medium.bin"));
    runTask(coordinator->toggle());
    ASSERT_TRUE(waitUntil([&] { return events.size() == 4; }));
    EXPECT_EQ(events, (QStringList{"recording", "processing(true)", "inserted: hello world", "idle"}));
    ASSERT_EQ(transcriber.calls.size(), 1u);
    EXPECT_EQ(transcriber.calls[0].second, QUrl::fromLocalFile(basic));
    EXPECT_TRUE(models.forceDownloads.empty()) << "the new model was asked for";

    // The next dictation is the new model's.
    events.clear();
    dictate();
    EXPECT_EQ(models.forceDownloads, std::vector<bool>{false});
    EXPECT_EQ(transcriber.calls.back().second, models.modelURL);
}

// Another engine and language are chosen while a recording runs, and again
// while it is kept: it is transcribed, and its model prepared, with the
// engine and language it began with; the next recording takes the new ones.
TEST_F(DictationTest, ARecordingKeepsTheEngineAndLanguageItBeganWith)
{
    const SpeechSetup began{SpeechEngineKind::whisper, QStringLiteral("en")};
    const SpeechSetup chosen{SpeechEngineKind::gemma, QStringLiteral("auto")};
    transcriber.setup = began;
    runTask(coordinator->toggle());
    transcriber.setup = chosen;
    models.error = QuillaneError::processFailed(QStringLiteral("Model download failed: Connection refused"));
    runTask(coordinator->toggle());
    ASSERT_TRUE(waitUntil([&] { return coordinator->hasKeptRecording(); }));

    models.error.reset();
    events.clear();
    runTask(coordinator->toggle());
    ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events, (QStringList{"processing(true)", "inserted: hello world", "idle"}));
    EXPECT_EQ(models.engines, (std::vector<SpeechEngineKind>{SpeechEngineKind::whisper, SpeechEngineKind::whisper}));
    EXPECT_EQ(transcriber.setups, std::vector<SpeechSetup>{began});

    dictate();
    EXPECT_EQ(models.engines.back(), SpeechEngineKind::gemma);
    EXPECT_EQ(transcriber.setups.back(), chosen);
}

// Two presses in quick succession while the microphone is still opening make
// one recording, not a recording plus "Recording is already active.".
TEST_F(DictationTest, TwoQuickTogglesStartOneRecording)
{
    capture.startGate.close();
    QCoro::Task<void> first = coordinator->toggle();
    runTask(coordinator->toggle());
    EXPECT_TRUE(events.isEmpty());
    capture.startGate.open();
    runTask(std::move(first));
    EXPECT_EQ(capture.startCalls, 1);
    EXPECT_EQ(events, QStringList{"recording"});
    runTask(coordinator->toggle());
    ASSERT_TRUE(waitUntil([&] { return events.size() == 4; }));
    EXPECT_EQ(events.last(), QStringLiteral("idle"));
}

TEST_F(DictationTest, CancellingStopsTheEngineOrDownloadAndDeletesTheRecording)
{
    struct Case {
        const char *name;
        Gate *gate;
        int *transcriberCancels;
        int *modelCancels;
        int expectedTranscriberCancels;
        int expectedModelCancels;
    };
    const Case cases[] = {
        {"while the model downloads", &models.gate, &transcriber.cancelCalls, &models.cancelCalls, 0, 1},
        {"while the engine runs", &transcriber.gate, &transcriber.cancelCalls, &models.cancelCalls, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        transcriber.cancelCalls = 0;
        models.cancelCalls = 0;
        c.gate->close();
        runTask(coordinator->toggle());
        runTask(coordinator->toggle());
        EXPECT_EQ(events, (QStringList{"recording", "processing(true)"}));
        coordinator->cancelProcessing();
        // Idle at once; the abandoned run, stopped in its service, may repeat
        // the idle state as long as nothing newer has begun.
        ASSERT_GE(events.size(), 3);
        EXPECT_EQ(events[2], QStringLiteral("idle"));
        waitUntil([&] { return events.size() == 4; }, 200);
        for (qsizetype i = 3; i < events.size(); ++i) {
            EXPECT_EQ(events[i], QStringLiteral("idle"));
        }
        EXPECT_EQ(*c.transcriberCancels, c.expectedTranscriberCancels);
        EXPECT_EQ(*c.modelCancels, c.expectedModelCancels);
        EXPECT_TRUE(recordingsOnDisk().isEmpty());
        EXPECT_TRUE(payloads.empty());
        c.gate->open();
    }

    // cancel() while processing does the same.
    events.clear();
    transcriber.gate.close();
    runTask(coordinator->toggle());
    runTask(coordinator->toggle());
    runTask(coordinator->cancel());
    EXPECT_EQ(events.mid(0, 3), (QStringList{"recording", "processing(true)", "idle"}));
    EXPECT_TRUE(recordingsOnDisk().isEmpty());
    transcriber.gate.open();
}

// A run that was cancelled but is still busy somewhere it cannot be stopped
// (here: the refiner) must leave a newer dictation alone when it ends.
TEST_F(DictationTest, AnAbandonedRunNeverDisturbsANewerDictation)
{
    refiner.gate.close();
    coordinator->setInsertionContext(editor, 1, DictationTriggerSource::hotbarSlot);
    runTask(coordinator->toggle());
    runTask(coordinator->toggle());
    ASSERT_TRUE(waitUntil([&] { return refiner.rawTexts.size() == 1; }));
    const QString abandonedFile = transcriber.calls[0].first.toLocalFile();
    coordinator->cancelProcessing();
    EXPECT_EQ(events, (QStringList{"recording", "processing(true)", "idle"}));
    EXPECT_FALSE(QFile::exists(abandonedFile));

    // A newer dictation begins; the old run finishes refining in the middle of it.
    refiner.gate.open();
    refiner.gate.close();
    coordinator->setInsertionContext(terminal, std::nullopt, DictationTriggerSource::globalHotkey);
    runTask(coordinator->toggle());
    EXPECT_EQ(events, (QStringList{"recording", "processing(true)", "idle", "recording"}));
    spin(20);
    EXPECT_EQ(events.size(), 4);
    EXPECT_TRUE(payloads.empty());

    // The newer dictation goes on undisturbed, with its own context.
    runTask(coordinator->toggle());
    ASSERT_TRUE(waitUntil([&] { return refiner.rawTexts.size() == 2; }));
    refiner.gate.open();
    ASSERT_TRUE(waitUntil([&] { return events.size() == 7; }));
    EXPECT_EQ(events.mid(4), (QStringList{"processing(true)", "inserted: hello world", "idle"}));
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0].target, terminal);
    EXPECT_EQ(refiner.contexts[1].target, terminal);
    EXPECT_TRUE(recordingsOnDisk().isEmpty());
}

TEST_F(DictationTest, AnAbandonedRunStaysQuietWhileANewStartIsOpening)
{
    transcriber.honoursCancel = false;
    transcriber.gate.close();
    runTask(coordinator->toggle());
    runTask(coordinator->toggle());
    coordinator->cancelProcessing();
    EXPECT_EQ(transcriber.cancelCalls, 1);

    capture.startGate.close();
    coordinator->setInsertionContext(editor, std::nullopt);
    QCoro::Task<void> start = coordinator->toggle();
    // The old engine run ends now, while the microphone is still opening.
    transcriber.gate.open();
    spin(20);
    EXPECT_EQ(events, (QStringList{"recording", "processing(true)", "idle"}));
    capture.startGate.open();
    runTask(std::move(start));
    EXPECT_EQ(events.last(), QStringLiteral("recording"));
    runTask(coordinator->toggle());
    ASSERT_TRUE(waitUntil([&] { return events.last() == QStringLiteral("idle"); }));
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0].target, editor);
}

TEST_F(DictationTest, OnlyRecordingsInsideTheTemporaryFolderAreDeleted)
{
    QTemporaryDir elsewhere;
    // A sibling whose name merely begins with the folder's name.
    const QString sibling = folder.path() + QStringLiteral("-other");
    ASSERT_TRUE(QDir().mkpath(sibling));
    auto removeSibling = qScopeGuard([&] { QDir(sibling).removeRecursively(); });
    const QString linkToFolder = elsewhere.filePath(QStringLiteral("link-to-folder"));
    ASSERT_TRUE(QFile::link(folder.path(), linkToFolder));
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("sub"))));
    // A link inside the folder that leads out of it: "out/.." is where the
    // link's target lies, not the folder itself.
    ASSERT_TRUE(QDir().mkpath(elsewhere.filePath(QStringLiteral("deep"))));
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("deep")), folder.filePath(QStringLiteral("out"))));

    const struct {
        QString recorded; // where the recording is written
        QString reported; // how the capture names it
        bool deleted;
    } cases[] = {
        {folder.filePath(QStringLiteral("a.wav")), folder.filePath(QStringLiteral("a.wav")), true},
        {folder.filePath(QStringLiteral("sub/b.wav")), folder.filePath(QStringLiteral("sub/b.wav")), true},
        {folder.filePath(QStringLiteral("c.wav")), linkToFolder + QStringLiteral("/c.wav"), true},
        {elsewhere.filePath(QStringLiteral("d.wav")), elsewhere.filePath(QStringLiteral("d.wav")), false},
        {sibling + QStringLiteral("/e.wav"), sibling + QStringLiteral("/e.wav"), false},
        {elsewhere.filePath(QStringLiteral("f.wav")),
         folder.path() + QStringLiteral("/../") + QFileInfo(elsewhere.path()).fileName() + QStringLiteral("/f.wav"),
         false},
        {elsewhere.filePath(QStringLiteral("g.wav")), folder.filePath(QStringLiteral("out/../g.wav")), false},
        {folder.filePath(QStringLiteral("h.wav")), folder.filePath(QStringLiteral("sub/../h.wav")), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reported.toStdString());
        capture.recordingPath = c.reported;
        dictate();
        EXPECT_EQ(QFile::exists(c.recorded), !c.deleted);
    }
}

TEST_F(DictationTest, ACoordinatorGoneMidRunLeavesNoRecordingBehind)
{
    transcriber.gate.close();
    runTask(coordinator->toggle());
    runTask(coordinator->toggle());
    ASSERT_EQ(transcriber.calls.size(), 1u);
    coordinator.reset();
    transcriber.gate.open();
    ASSERT_TRUE(waitUntil([&] { return recordingsOnDisk().isEmpty(); }, 2000));
    EXPECT_TRUE(payloads.empty());
}
