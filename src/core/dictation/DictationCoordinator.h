#pragma once

#include "core/DictationServices.h"
#include "core/dictation/DictationState.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillane {

// Runs one dictation at a time: starts and stops the microphone, makes sure
// the speech model is there, has the engine transcribe the recording (once
// more when the first result looks weak), cleans the text, lets the refiner
// produce the final text, deletes the recording and reports every step to its
// event sink. It types nothing itself: a finished dictation leaves as a
// transcriptInserted event for the controller.
//
// Lives on the main thread; its operations are coroutines that interleave
// only where they await a service, so every step re-checks the state after
// each await. A dictation that was cancelled keeps running only until it
// notices, and then never touches a newer one.
class DictationCoordinator : public QObject {
    Q_OBJECT

public:
    using EventSink = std::function<void(const DictationCoordinatorEvent &)>;

    // `temporaryFolder` is the private folder recordings are written to: only
    // files inside it are ever deleted. An empty `shouldShowProcessingIndicator`
    // always answers true.
    DictationCoordinator(AudioCapturing &audioCapture, Transcribing &transcriber, TranscriptRefining &transcriptRefiner,
                         TextInserting &textInserter, ModelManaging &modelManager,
                         std::function<bool()> shouldShowProcessingIndicator, EventSink eventSink,
                         QString temporaryFolder, QObject *parent = nullptr);
    ~DictationCoordinator() override;

    // The context of the next dictation. While one is opening, recording or
    // processing the call does nothing: a dictation's words go where it was
    // started for, whatever is pressed or clicked meanwhile.
    void setInsertionContext(std::optional<TargetApplication> target, std::optional<int> slotIndex,
                             DictationTriggerSource trigger = DictationTriggerSource::globalHotkey,
                             std::vector<RefinementCommand> requestedCommands = {});

    // Idle: start recording, or transcribe the kept recording when there is
    // one; recording: stop and process; processing: nothing.
    QCoro::Task<void> toggle();
    QCoro::Task<void> start();
    QCoro::Task<void> stop();
    // Recording: discard it. Processing: abandon it (as cancelProcessing()).
    QCoro::Task<void> cancel();
    // Processing only: the engine or download is stopped, the recording
    // deleted, and the coordinator is idle at once.
    void cancelProcessing();

    // A recording whose transcription failed for any reason not known to
    // belong to the audio (its model could not be had, its engine or model
    // file is missing, the engine could not be started, was killed or
    // failed) is kept, not deleted: the next toggle() transcribes it once
    // more, with the engine, model and language it began with and the
    // context given for that press. Should that fail too, it is deleted and
    // the press after records anew. A failure the recording itself caused
    // (the engine cannot read it, or wrote no valid text of it) deletes it
    // at once, as does one in which the engine heard nothing.
    bool hasKeptRecording() const { return m_keptRecording.has_value(); }
    void discardKeptRecording();
    static inline const QString keptRecordingNotice =
        QStringLiteral("Your recording is kept: press the dictation shortcut again to transcribe it once the speech "
                       "engine and model are ready, or discard it in the Quillane panel.");
    static inline const QString keptRecordingDeletedNotice =
        QStringLiteral("Your kept recording could not be transcribed again and is deleted; the next press of the "
                       "dictation shortcut records anew.");
    static inline const QString recordingDeletedNotice =
        QStringLiteral("Your recording could not be transcribed and is deleted.");

    enum class Mode { idle, recording, processing };
    // The dictation's own mode, ahead of the state events its sink is given.
    Mode mode() const { return m_mode; }
    // A start is opening the microphone (the mode is still idle), or a
    // discarded recording is on its way out: presses now belong to them.
    bool isBusyBetweenModes() const { return m_starting || m_discardingRecording; }
    // Processing, with the recording transcribed: its words are being
    // refined, and are handed over (or found empty) next.
    bool isRefining() const;

private:
    enum class Stage { stoppingCapture, preparingModel, transcribing, refining, finished };
    struct Run;

    QCoro::Task<void> startRecording();
    void stopAndProcess();
    void processKeptRecording();
    void beginRun(std::shared_ptr<Run> run);
    QCoro::Task<void> processRecording(std::shared_ptr<Run> run);
    void abandonRun();
    void resetToIdle();
    void report(const DictationCoordinatorEvent &event);
    void cleanupTemporaryAudioFile(const QUrl &location) const;

    AudioCapturing &m_audioCapture;
    Transcribing &m_transcriber;
    TranscriptRefining &m_transcriptRefiner;
    TextInserting &m_textInserter;
    ModelManaging &m_modelManager;
    std::function<bool()> m_shouldShowProcessingIndicator;
    EventSink m_eventSink;
    QString m_temporaryFolder;

    Mode m_mode = Mode::idle;
    std::shared_ptr<Run> m_run;
    std::optional<TargetApplication> m_insertionTarget;
    std::optional<int> m_insertionSlotIndex;
    DictationTriggerSource m_insertionTrigger = DictationTriggerSource::globalHotkey;
    std::vector<RefinementCommand> m_requestedRefinementCommands;
    std::optional<Date> m_recordingStartedAt;
    // The model file that was ready and the engine and language that were
    // chosen when the recording started: the recording is transcribed with
    // them even when the settings have moved on meanwhile (that is for the
    // next dictation).
    std::optional<QString> m_recordingModelPath;
    std::optional<SpeechSetup> m_recordingSetup;
    struct KeptRecording {
        AudioRecording recording;
        std::optional<Date> startedAt;
        std::optional<QString> modelPath;
        std::optional<SpeechSetup> setup;
    };
    std::optional<KeptRecording> m_keptRecording;

    // A capture start is in flight: the mode is still idle, but a second
    // start would only collide with it.
    bool m_starting = false;
    // cancel() is waiting for the capture to stop: the recording is on its way out.
    bool m_discardingRecording = false;
    // Which start a cancel() abandoned, if any.
    quint64 m_startAttempt = 0;
    quint64 m_abandonedStartAttempt = 0;
    // Bumped by everything that begins or prepares a dictation, so that an
    // abandoned run can tell whether anyone has acted since it was cancelled.
    quint64 m_activity = 0;
};

} // namespace quillane
