#include "core/dictation/DictationCoordinator.h"

#include "core/PathRules.h"
#include "core/WordCount.h"
#include "models/Languages.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTextBoundaryFinder>

#include <sys/stat.h>
#include <unistd.h>

namespace quillane {
namespace {

// Engine markers that stand for "no speech here".
const QSet<QString> &suppressedTranscriptTokens()
{
    static const QSet<QString> tokens{QStringLiteral("[MUSIC]"), QStringLiteral("[BLANK_AUDIO]")};
    return tokens;
}

const QRegularExpression &suppressedTranscriptPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\[(?:MUSIC|BLANK_AUDIO)\\]"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::UseUnicodePropertiesOption);
    Q_ASSERT(pattern.isValid());
    return pattern;
}

// Blanks in front of a run of marks that stands as a token of its own
// ("word ," or "wait ..."), never in front of a mark that opens a token
// (".NET", ".5"). Applied to one line at a time, so it never reaches across
// a line break.
const QRegularExpression &spaceBeforeStandaloneMark()
{
    static const QRegularExpression pattern(QStringLiteral("\\s+([,.!?;:]+)(?=\\s|$)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression &whitespaceRun()
{
    static const QRegularExpression pattern(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// User-perceived characters.
int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

enum class LineBreaks {
    // The engine's line breaks only separate its segments: they become blanks.
    join,
    // The refiner's are the user's own (a spoken "new line", a numbered list,
    // a snippet): only the blanks within each line are collapsed and each
    // line's ends trimmed.
    keep,
};

// Removes engine markers and stray spacing. The blank before a mark is
// stray only in English: French writes one before "?", "!", ";" and ":".
QString sanitizedTranscript(const QString &text, LineBreaks lineBreaks, const std::optional<QString> &language)
{
    const bool englishSpacing = isEnglishOrUnknownLanguage(language.value_or(QString()));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || suppressedTranscriptTokens().contains(trimmed.toUpper())) {
        return QString();
    }
    QString withoutMarkers = trimmed;
    withoutMarkers.replace(suppressedTranscriptPattern(), QStringLiteral(" "));
    QStringList lines =
        lineBreaks == LineBreaks::keep ? withoutMarkers.split(QLatin1Char('\n')) : QStringList{withoutMarkers};
    for (QString &line : lines) {
        line.replace(whitespaceRun(), QStringLiteral(" "));
        line = line.trimmed();
        if (englishSpacing) {
            line.replace(spaceBeforeStandaloneMark(), QStringLiteral("\\1"));
        }
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

// A weak first result is transcribed once more: a near-silent recording, a
// low confidence, or a single very short word. Not-a-number is not "below".
bool shouldRetryForLowConfidence(const TranscriptionResult &result, double recordingPeakInput)
{
    if (result.retryCount > 0) {
        return false;
    }
    if (recordingPeakInput < 0.1) {
        return true;
    }
    if (result.confidenceScore < 0.25) {
        return true;
    }
    const QString trimmed = result.text.trimmed();
    if (wordCount(trimmed) <= 1) {
        return graphemeCount(trimmed) < 5;
    }
    return false;
}

// Only files inside the private temporary folder are removed. That folder
// is this user's own: where it was made unwritable (which holds the file
// there, as removing a file writes to its folder), the folder is lent its
// owner's write permission for the removal and given its own back after,
// so a recording the user is told is deleted is deleted. Any other failure
// changes nothing the user could act on.
void removeRecording(const QUrl &location, const QString &temporaryFolder)
{
    if (!location.isLocalFile()) {
        return;
    }
    const QString path = location.toLocalFile();
    if (!liesInside(path, temporaryFolder) || QFile::remove(path)) {
        return;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat info {};
    if (::stat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & S_IWUSR) != 0) {
        return;
    }
    if (::chmod(folder.constData(), (info.st_mode & 07777) | S_IWUSR) == 0) {
        QFile::remove(path);
        ::chmod(folder.constData(), info.st_mode & 07777);
    }
}

QString descriptionOf(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// The failure and what became of the recording, as one message: the
// engine's own line breaks and trailing blanks end inside the failure.
QString withNotice(const QString &failure, const QString &notice)
{
    QString text = failure.simplified();
    if (text.isEmpty()) {
        return notice;
    }
    static const QString sentenceEnds = QStringLiteral(".!?…");
    if (!sentenceEnds.contains(text.back())) {
        text += QLatin1Char('.');
    }
    return text + QLatin1Char(' ') + notice;
}

// A failure a later attempt can mend: anything but what the recording
// itself caused (an engine that cannot read it, or made no text of it) and a
// recording in which the engine heard nothing. A missing model or engine, a
// download that failed, an engine that could not be started or was killed
// midway (out of memory, say) or a full disk says nothing of the audio.
bool laterAttemptCanMend(const QuillaneError *error)
{
    return !error
        || (error->kind() != QuillaneError::Kind::emptyTranscription
            && error->kind() != QuillaneError::Kind::unusableRecording);
}

} // namespace

// One processing run. The coordinator drops it at reset; the run's coroutine
// keeps its own reference until it ends.
struct DictationCoordinator::Run {
    Stage stage = Stage::stoppingCapture;
    bool cancelled = false;
    // m_activity when the run was cancelled.
    quint64 activityAtCancel = 0;
    std::optional<QUrl> recordingFile;
    // Set when the run transcribes a kept recording rather than stopping the capture.
    std::optional<AudioRecording> keptRecording;
    // The model that was ready, and the engine and language chosen, when the recording started.
    std::optional<QString> modelPath;
    std::optional<SpeechSetup> setup;
};

DictationCoordinator::DictationCoordinator(AudioCapturing &audioCapture, Transcribing &transcriber,
                                           TranscriptRefining &transcriptRefiner, TextInserting &textInserter,
                                           ModelManaging &modelManager,
                                           std::function<bool()> shouldShowProcessingIndicator, EventSink eventSink,
                                           QString temporaryFolder, QObject *parent)
    : QObject(parent)
    , m_audioCapture(audioCapture)
    , m_transcriber(transcriber)
    , m_transcriptRefiner(transcriptRefiner)
    , m_textInserter(textInserter)
    , m_modelManager(modelManager)
    , m_shouldShowProcessingIndicator(std::move(shouldShowProcessingIndicator))
    , m_eventSink(std::move(eventSink))
    , m_temporaryFolder(std::move(temporaryFolder))
{
}

DictationCoordinator::~DictationCoordinator()
{
    if (m_run) {
        m_run->cancelled = true;
        // The program is ending (a quit, a signal): the run would only
        // notice once its engine answers, which never comes.
        if (m_run->recordingFile) {
            cleanupTemporaryAudioFile(*m_run->recordingFile);
        }
    }
    // Kept only for as long as this program runs: nothing would find it again.
    discardKeptRecording();
}

void DictationCoordinator::setInsertionContext(std::optional<TargetApplication> target, std::optional<int> slotIndex,
                                               DictationTriggerSource trigger,
                                               std::vector<RefinementCommand> requestedCommands)
{
    if (m_mode != Mode::idle || isBusyBetweenModes()) {
        return;
    }
    ++m_activity;
    m_insertionTarget = std::move(target);
    m_insertionSlotIndex = slotIndex;
    m_insertionTrigger = trigger;
    m_requestedRefinementCommands = std::move(requestedCommands);
}

QCoro::Task<void> DictationCoordinator::toggle()
{
    // A second press while the microphone is still opening (or while a
    // recording is being discarded) belongs to the first one.
    if (m_starting || m_discardingRecording) {
        co_return;
    }
    switch (m_mode) {
    case Mode::idle:
        if (m_keptRecording) {
            processKeptRecording();
            break;
        }
        co_await startRecording();
        break;
    case Mode::recording:
        stopAndProcess();
        break;
    case Mode::processing:
        break;
    }
}

bool DictationCoordinator::isRefining() const
{
    return m_mode == Mode::processing && m_run && !m_run->cancelled
        && (m_run->stage == Stage::refining || m_run->stage == Stage::finished);
}

void DictationCoordinator::discardKeptRecording()
{
    if (m_keptRecording) {
        removeRecording(m_keptRecording->recording.fileURL, m_temporaryFolder);
    }
    m_keptRecording.reset();
}

QCoro::Task<void> DictationCoordinator::start()
{
    if (m_mode == Mode::idle && !m_starting) {
        co_await startRecording();
    }
}

QCoro::Task<void> DictationCoordinator::stop()
{
    if (m_mode == Mode::recording && !m_discardingRecording) {
        stopAndProcess();
    }
    co_return;
}

QCoro::Task<void> DictationCoordinator::cancel()
{
    if (m_mode == Mode::processing) {
        abandonRun();
        co_return;
    }
    if (m_mode != Mode::recording || m_discardingRecording) {
        co_return;
    }
    m_discardingRecording = true;
    QPointer<DictationCoordinator> self(this);
    const QString temporaryFolder = m_temporaryFolder;
    std::optional<AudioRecording> recording;
    try {
        recording = co_await m_audioCapture.stopRecording();
    } catch (const std::exception &) {
        // Discarding anyway: a failed stop changes nothing.
    }
    if (recording) {
        removeRecording(recording->fileURL, temporaryFolder);
    }
    if (!self) {
        co_return;
    }
    m_discardingRecording = false;
    resetToIdle();
    report(DictationCoordinatorEvent::stateChanged(DictationState::idle()));
}

void DictationCoordinator::cancelProcessing()
{
    if (m_mode == Mode::processing) {
        abandonRun();
    }
}

QCoro::Task<void> DictationCoordinator::startRecording()
{
    m_starting = true;
    ++m_activity;
    QPointer<DictationCoordinator> self(this);
    const ModelStatus model = m_modelManager.currentStatus();
    const std::optional<SpeechSetup> setup = m_transcriber.currentSetup();
    std::optional<QString> failure;
    try {
        co_await m_audioCapture.startRecording();
    } catch (const QuillaneError &error) {
        failure = error.description();
    } catch (const OperationCancelled &) {
        failure = QString();
    } catch (const std::exception &error) {
        failure = descriptionOf(error);
    }
    if (!self) {
        co_return;
    }
    m_starting = false;
    if (failure) {
        m_mode = Mode::idle;
        if (!failure->isEmpty()) {
            report(DictationCoordinatorEvent::error(*failure));
        }
        co_return;
    }
    m_recordingStartedAt = currentDate();
    m_recordingModelPath =
        model.isReady && !model.modelPath.isEmpty() ? std::optional<QString>(model.modelPath) : std::nullopt;
    m_recordingSetup = setup;
    m_mode = Mode::recording;
    report(DictationCoordinatorEvent::stateChanged(DictationState::recording()));
}

void DictationCoordinator::stopAndProcess()
{
    auto run = std::make_shared<Run>();
    run->modelPath = m_recordingModelPath;
    run->setup = m_recordingSetup;
    beginRun(std::move(run));
}

void DictationCoordinator::processKeptRecording()
{
    KeptRecording kept = *std::exchange(m_keptRecording, std::nullopt);
    auto run = std::make_shared<Run>();
    run->keptRecording = kept.recording;
    run->recordingFile = kept.recording.fileURL;
    run->modelPath = kept.modelPath;
    run->setup = kept.setup;
    m_recordingStartedAt = kept.startedAt;
    beginRun(std::move(run));
}

void DictationCoordinator::beginRun(std::shared_ptr<Run> run)
{
    m_run = run;
    m_mode = Mode::processing;
    const bool showsIndicator = m_shouldShowProcessingIndicator ? m_shouldShowProcessingIndicator() : true;
    // Reported before the run begins, so it precedes every event of the run
    // even when the services answer at once.
    report(DictationCoordinatorEvent::stateChanged(DictationState::processing(showsIndicator)));
    // The run owns itself from here on; nothing waits for it.
    QCoro::Task<void> detached = processRecording(std::move(run));
    Q_UNUSED(detached);
}

QCoro::Task<void> DictationCoordinator::processRecording(std::shared_ptr<Run> run)
{
    QPointer<DictationCoordinator> self(this);
    const QString temporaryFolder = m_temporaryFolder;
    std::optional<AudioRecording> recording;
    std::optional<QString> failure;
    bool cancelled = false;
    bool keep = false;
    // The recording itself was at fault.
    bool audioFailed = false;

    // Kept only once, and only a recording that was saved and failed for a
    // reason a later attempt can mend.
    const auto worthKeeping = [&run](const QuillaneError *error) {
        if (run->keptRecording) {
            return false;
        }
        if (run->stage != Stage::preparingModel && run->stage != Stage::transcribing) {
            return false;
        }
        return laterAttemptCanMend(error);
    };
    const auto checkCancellation = [&run] {
        if (run->cancelled) {
            throw OperationCancelled();
        }
    };

    {
        // However this block is left (finished, failed, cancelled, or the
        // coordinator gone meanwhile), the recording goes with it, and before
        // a failure is reported.
        // A recording to keep stays until it is known whether this run may keep it.
        const auto removeRecordingAtExit = qScopeGuard([&recording, &temporaryFolder, &keep] {
            if (recording && !keep) {
                removeRecording(recording->fileURL, temporaryFolder);
            }
        });
        try {
            if (run->keptRecording) {
                recording = run->keptRecording;
            } else {
                recording = co_await m_audioCapture.stopRecording();
            }
            run->recordingFile = recording->fileURL;
            if (!self) {
                co_return;
            }
            checkCancellation();

            run->stage = Stage::preparingModel;
            QUrl modelURL;
            // The settings moved to another model while this recording ran:
            // that one is for the next dictation, and may not even be here.
            if (run->modelPath && m_modelManager.currentStatus().modelPath != *run->modelPath
                && QFileInfo::exists(*run->modelPath)) {
                modelURL = QUrl::fromLocalFile(*run->modelPath);
            } else if (run->setup) {
                modelURL = co_await m_modelManager.prepareModelFor(run->setup->engine, false);
            } else {
                modelURL = co_await m_modelManager.prepareModelIfNeeded(false);
            }
            if (!self) {
                co_return;
            }
            checkCancellation();

            run->stage = Stage::transcribing;
            const auto transcribe = [this, &run, &recording, &modelURL] {
                return run->setup ? m_transcriber.transcribeWith(recording->fileURL, modelURL, *run->setup)
                                  : m_transcriber.transcribe(recording->fileURL, modelURL);
            };
            TranscriptionResult result = co_await transcribe();
            if (!self) {
                co_return;
            }
            if (shouldRetryForLowConfidence(result, recording->peakInputLevel)) {
                // Whatever the second run says is kept; there is never a third.
                result = co_await transcribe();
                if (!self) {
                    co_return;
                }
            }
            checkCancellation();

            run->stage = Stage::refining;
            const QString transcript = sanitizedTranscript(result.text, LineBreaks::join, result.detectedLanguage);
            DictationContext context;
            context.target = m_insertionTarget;
            context.slotIndex = m_insertionSlotIndex;
            // The language the engine transcribed in: the configured one, or
            // what it settled on; "auto" while that is not known.
            context.locale = result.detectedLanguage && !result.detectedLanguage->trimmed().isEmpty()
                ? result.detectedLanguage->trimmed()
                : QStringLiteral("auto");
            context.trigger = m_insertionTrigger;
            context.startedAt = m_recordingStartedAt.value_or(currentDate());
            context.isOfflineOnly = true;
            context.requestedCommands = m_requestedRefinementCommands;
            context.ideContext = std::nullopt;
            const RefinedTranscript refined = co_await m_transcriptRefiner.refine(transcript, context);
            if (!self) {
                co_return;
            }
            // A dictation abandoned while it was being refined must not be typed.
            checkCancellation();

            run->stage = Stage::finished;
            QString final = sanitizedTranscript(refined.refinedText, LineBreaks::keep, result.detectedLanguage);
            // A refinement that took every word away (a dictation of only "Um.")
            // leaves nothing to type.
            if (final.isEmpty() && refined.appliedCommands.empty()) {
                final = transcript;
            }
            if (!final.isEmpty()) {
                TranscriptInsertionPayload payload(
                    final, wordCount(final), recording->durationSeconds, m_insertionTarget, m_insertionSlotIndex,
                    transcript, refined.appliedCommands, result.confidenceScore, std::nullopt, result.detectedLanguage);
                report(DictationCoordinatorEvent::transcriptInserted(std::move(payload)));
            }
            // The sink may have acted on the coordinator meanwhile; reset only what is still this run's.
            if (self && m_run == run) {
                resetToIdle();
                report(DictationCoordinatorEvent::stateChanged(DictationState::idle()));
            }
            co_return;
        } catch (const OperationCancelled &) {
            cancelled = true;
        } catch (const QuillaneError &error) {
            failure = error.description();
            keep = recording && worthKeeping(&error);
            audioFailed = recording && error.kind() == QuillaneError::Kind::unusableRecording;
        } catch (const std::exception &error) {
            failure = descriptionOf(error);
            keep = recording && worthKeeping(nullptr);
        }
    }

    // Kept only by the run that is still the coordinator's own.
    if (keep && (!self || run->cancelled || m_run != run)) {
        removeRecording(recording->fileURL, temporaryFolder);
        keep = false;
    }
    if (!self) {
        co_return;
    }
    if (run->cancelled) {
        // Abandoned: whatever ended it is no longer news. Only while nobody
        // has acted since the cancel may it repeat the idle state; it never
        // resets or reports into a newer dictation.
        if (m_mode == Mode::idle && !m_starting && m_activity == run->activityAtCancel) {
            resetToIdle();
            report(DictationCoordinatorEvent::stateChanged(DictationState::idle()));
        }
        co_return;
    }
    if (m_run != run) {
        co_return;
    }
    const std::optional<Date> startedAt = m_recordingStartedAt;
    resetToIdle();
    if (cancelled) {
        // Stopped from elsewhere (the engine or download was cancelled by another holder).
        report(DictationCoordinatorEvent::stateChanged(DictationState::idle()));
    } else if (keep) {
        if (m_keptRecording && m_keptRecording->recording.fileURL != recording->fileURL) {
            removeRecording(m_keptRecording->recording.fileURL, temporaryFolder);
        }
        m_keptRecording = KeptRecording{*recording, startedAt, run->modelPath, run->setup};
        report(DictationCoordinatorEvent::error(withNotice(failure.value_or(QString()), keptRecordingNotice)));
    } else if (run->keptRecording) {
        report(DictationCoordinatorEvent::error(withNotice(failure.value_or(QString()), keptRecordingDeletedNotice)));
    } else if (audioFailed) {
        report(DictationCoordinatorEvent::error(withNotice(failure.value_or(QString()), recordingDeletedNotice)));
    } else {
        report(DictationCoordinatorEvent::error(failure.value_or(QString())));
    }
}

void DictationCoordinator::abandonRun()
{
    const std::shared_ptr<Run> run = m_run;
    if (!run) {
        return;
    }
    run->cancelled = true;
    const Stage stage = run->stage;
    resetToIdle();
    run->activityAtCancel = m_activity;
    // The recording goes now, not when the run happens to notice.
    if (run->recordingFile) {
        cleanupTemporaryAudioFile(*run->recordingFile);
    }
    QPointer<DictationCoordinator> self(this);
    report(DictationCoordinatorEvent::stateChanged(DictationState::idle()));
    if (!self) {
        return;
    }
    // Really stop the work the run is waiting in: the engine process or the
    // download. The run then wakes with OperationCancelled.
    if (stage == Stage::preparingModel) {
        m_modelManager.cancel();
    } else if (stage == Stage::transcribing) {
        m_transcriber.cancel();
    }
}

void DictationCoordinator::resetToIdle()
{
    m_mode = Mode::idle;
    m_run.reset();
    m_insertionTarget.reset();
    m_insertionSlotIndex.reset();
    m_requestedRefinementCommands.clear();
    m_recordingStartedAt.reset();
    m_recordingModelPath.reset();
    m_recordingSetup.reset();
}

void DictationCoordinator::report(const DictationCoordinatorEvent &event)
{
    if (m_eventSink) {
        m_eventSink(event);
    }
}

void DictationCoordinator::cleanupTemporaryAudioFile(const QUrl &location) const
{
    removeRecording(location, m_temporaryFolder);
}

} // namespace quillane
