#pragma once

// The services on the road of a dictation, as the coordinator and the
// controller hold them: audio capture, transcription, refinement, text
// insertion and model management. Asynchronous members are coroutines that
// fail by throwing QuillaneError (or OperationCancelled after cancel()).

#include "core/OperationCancelled.h"
#include "core/QuillaneError.h"
#include "models/Languages.h"
#include "models/RuntimeModels.h"
#include "models/ValueRules.h"

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace quillane {

struct ModelDownloadProgress {
    ModelDownloadProgress() = default;
    ModelDownloadProgress(qint64 bytesReceived_, qint64 totalBytesExpected_)
        : bytesReceived(bytesReceived_)
        , totalBytesExpected(totalBytesExpected_)
    {
    }

    qint64 bytesReceived = 0;
    qint64 totalBytesExpected = 0;

    // Absent while the total is unknown (below 1); otherwise within 0…1.
    std::optional<double> fractionCompleted() const;

    bool operator==(const ModelDownloadProgress &other) const = default;
};

// One shared recorder: holders keep a reference, never a copy.
class AudioCapturing {
public:
    AudioCapturing() = default;
    AudioCapturing(const AudioCapturing &) = delete;
    AudioCapturing &operator=(const AudioCapturing &) = delete;
    virtual ~AudioCapturing() = default;

    virtual bool isRecording() const = 0;
    virtual QCoro::Task<void> startRecording() = 0;
    virtual QCoro::Task<AudioRecording> stopRecording() = 0;
    // The present input level in 0…1, for metering; called from the main thread.
    virtual double currentInputLevel() = 0;
};

// The engine and language a recording is transcribed with, taken from the
// settings when it begins: what is chosen while it records, or while it is
// kept, is for the next dictation.
struct SpeechSetup {
    SpeechEngineKind engine = SpeechEngineKind::whisper;
    // A language code, or "auto".
    QString language;

    bool operator==(const SpeechSetup &other) const = default;
};

class Transcribing {
public:
    Transcribing() = default;
    Transcribing(const Transcribing &) = delete;
    Transcribing &operator=(const Transcribing &) = delete;
    virtual ~Transcribing() = default;

    // With the engine and language the settings give at the moment of the call.
    virtual QCoro::Task<TranscriptionResult> transcribe(QUrl audioURL, QUrl modelURL) = 0;

    // What a transcription begun now would use; absent for a transcriber that
    // does not read the settings.
    virtual std::optional<SpeechSetup> currentSetup() const { return std::nullopt; }
    // With the engine and language of `setup`, whatever the settings say now.
    virtual QCoro::Task<TranscriptionResult> transcribeWith(QUrl audioURL, QUrl modelURL, SpeechSetup setup)
    {
        Q_UNUSED(setup);
        return transcribe(std::move(audioURL), std::move(modelURL));
    }

    // Stops every transcription of this object in flight: the engine process
    // is killed and its temporary files removed; each awaiting coroutine then
    // throws OperationCancelled. Called on the main thread; a later
    // transcribe() starts normally.
    virtual void cancel() = 0;
};

class TranscriptRefining {
public:
    TranscriptRefining() = default;
    TranscriptRefining(const TranscriptRefining &) = delete;
    TranscriptRefining &operator=(const TranscriptRefining &) = delete;
    virtual ~TranscriptRefining() = default;

    // Never fails.
    virtual QCoro::Task<RefinedTranscript> refine(QString rawText, DictationContext context) = 0;
};

class TextInserting {
public:
    TextInserting() = default;
    TextInserting(const TextInserting &) = delete;
    TextInserting &operator=(const TextInserting &) = delete;
    virtual ~TextInserting() = default;

    // Throws QuillaneError::heldBack when it typed nothing on purpose (a
    // locked screen) and left the text for the user to paste.
    virtual QCoro::Task<InsertedTranscriptSession> insert(QString text, std::optional<TargetApplication> target) = 0;
    virtual QCoro::Task<void> replaceInsertedText(InsertedTranscriptSession session, QString replacement) = 0;

    // Ends the insertion under way at once: nothing more is typed, and its
    // insert() throws OperationCancelled, with the text on the clipboard;
    // one whose keys were already sent throws QuillaneError::unconfirmed.
    virtual void cancel() {}
    // Told the name of the application an insertion has been waiting on for
    // a while, and nothing once that wait is over.
    using WaitObserver = std::function<void(std::optional<QString> application)>;
    virtual void setWaitObserver(WaitObserver observer) { Q_UNUSED(observer); }
};

class ModelManaging {
public:
    using ProgressHandler = std::function<void(ModelDownloadProgress)>;

    ModelManaging() = default;
    ModelManaging(const ModelManaging &) = delete;
    ModelManaging &operator=(const ModelManaging &) = delete;
    virtual ~ModelManaging() = default;

    // Returns the model file's location, downloading it first when it is
    // missing or when forceDownload asks for a fresh copy.
    virtual QCoro::Task<QUrl> prepareModelIfNeeded(bool forceDownload) = 0;

    // As above, reporting download progress. onProgress may be empty and may
    // be called from any thread. Without a version of its own an implementation
    // never reports progress. An implementation that overrides only one of the
    // two should add `using ModelManaging::prepareModelIfNeeded;` so the other
    // stays visible.
    virtual QCoro::Task<QUrl> prepareModelIfNeeded(bool forceDownload, ProgressHandler onProgress)
    {
        Q_UNUSED(onProgress);
        return prepareModelIfNeeded(forceDownload);
    }

    // The model of `engine`, whichever engine the settings select now. Only
    // a manager that serves more than one engine tells them apart.
    virtual QCoro::Task<QUrl> prepareModelFor(SpeechEngineKind engine, bool forceDownload)
    {
        Q_UNUSED(engine);
        return prepareModelIfNeeded(forceDownload);
    }

    virtual ModelStatus currentStatus() const = 0;

    // Stops every preparation of this object in flight: the download is
    // aborted and partial files removed; each awaiting coroutine then throws
    // OperationCancelled. Called on the main thread; a later call starts normally.
    virtual void cancel() = 0;
};

} // namespace quillane
