#pragma once

// Stand-ins for the services around the dictation coordinator: each answers
// at once unless its gate is closed, and honours cancel() the way the real
// engine and model manager do (the waiting call throws OperationCancelled).

#include "core/DictationServices.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcorotask.h>

#include <coroutine>
#include <deque>
#include <utility>
#include <optional>
#include <variant>
#include <vector>

namespace quillane::test {

// Holds back a fake's answer until opened (or until the fake is cancelled).
// Waiters are resumed from the event loop, each once per wake-up, as the real
// services resume their callers.
class Gate : public QObject {
public:
    bool isOpen() const { return m_open; }
    void close() { m_open = false; }
    void open()
    {
        m_open = true;
        poke();
    }
    // Lets every waiter look again (after a cancel, say).
    void poke()
    {
        for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {})) {
            ++m_scheduled;
            QMetaObject::invokeMethod(
                this,
                [this, waiter] {
                    --m_scheduled;
                    waiter.resume();
                },
                Qt::QueuedConnection);
        }
    }
    // Nobody waits here, nor is about to be woken. A waiter still here when
    // the gate goes is never resumed, and its coroutine frame is lost.
    bool isSettled() const { return m_waiters.empty() && m_scheduled == 0; }

    // Waits until the gate is open or `stillWanted` turns false.
    template <typename Predicate>
    QCoro::Task<void> wait(Predicate stillWanted)
    {
        struct Awaiter {
            Gate *gate;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) { gate->m_waiters.push_back(handle); }
            void await_resume() const noexcept {}
        };
        while (!m_open && stillWanted()) {
            co_await Awaiter{this};
        }
    }

private:
    bool m_open = true;
    std::vector<std::coroutine_handle<>> m_waiters;
    int m_scheduled = 0;
};

class FakeCapture : public AudioCapturing {
public:
    explicit FakeCapture(QString folder)
        : m_folder(std::move(folder))
    {
    }

    bool isRecording() const override { return m_recording; }

    QCoro::Task<void> startRecording() override
    {
        ++startCalls;
        if (m_recording || m_starting) {
            throw QuillaneError::invalidState(QStringLiteral("Recording is already active."));
        }
        m_starting = true;
        co_await startGate.wait([] { return true; });
        m_starting = false;
        if (startError) {
            throw *startError;
        }
        m_file = recordingPath ? *recordingPath : m_folder + QStringLiteral("/quillane-%1.wav").arg(++m_fileCounter);
        QFile file(m_file);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("RIFF");
        }
        m_recording = true;
    }

    QCoro::Task<AudioRecording> stopRecording() override
    {
        ++stopCalls;
        if (!m_recording) {
            throw QuillaneError::invalidState(QStringLiteral("No active recording to stop."));
        }
        m_recording = false;
        co_await stopGate.wait([] { return true; });
        if (stopError) {
            // Like the real recorder: a recording that could not be saved leaves no file.
            QFile::remove(m_file);
            throw *stopError;
        }
        co_return AudioRecording(QUrl::fromLocalFile(m_file), durationSeconds, peakInputLevel);
    }

    double currentInputLevel() override { return 0; }

    Gate startGate;
    Gate stopGate;
    std::optional<QuillaneError> startError;
    std::optional<QuillaneError> stopError;
    std::optional<QString> recordingPath;
    double durationSeconds = 3.2;
    double peakInputLevel = 0.5;
    int startCalls = 0;
    int stopCalls = 0;

private:
    QString m_folder;
    QString m_file;
    int m_fileCounter = 0;
    bool m_recording = false;
    bool m_starting = false;
};

class FakeModelManager : public ModelManaging {
public:
    using ModelManaging::prepareModelIfNeeded;

    QCoro::Task<QUrl> prepareModelIfNeeded(bool forceDownload) override
    {
        forceDownloads.push_back(forceDownload);
        const int epoch = m_cancelEpoch;
        co_await gate.wait([this, epoch] { return m_cancelEpoch == epoch; });
        if (m_cancelEpoch != epoch) {
            throw OperationCancelled();
        }
        if (error) {
            throw *error;
        }
        co_return QUrl(modelURL); // a copy: QCoro moves from an lvalue handed to co_return
    }

    QCoro::Task<QUrl> prepareModelFor(SpeechEngineKind engine, bool forceDownload) override
    {
        engines.push_back(engine);
        return prepareModelIfNeeded(forceDownload);
    }

    ModelStatus currentStatus() const override { return ModelStatus{true, modelURL.toLocalFile(), QString()}; }

    void cancel() override
    {
        ++cancelCalls;
        ++m_cancelEpoch;
        gate.poke();
    }

    Gate gate;
    QUrl modelURL = QUrl::fromLocalFile(QStringLiteral("/models/ggml-base.en.bin"));
    std::optional<QuillaneError> error;
    std::vector<bool> forceDownloads;
    // The engines whose model was asked for by name.
    std::vector<SpeechEngineKind> engines;
    int cancelCalls = 0;

private:
    int m_cancelEpoch = 0;
};

class FakeTranscriber : public Transcribing {
public:
    using Answer = std::variant<TranscriptionResult, QuillaneError>;

    QCoro::Task<TranscriptionResult> transcribe(QUrl audioURL, QUrl modelURL) override
    {
        calls.emplace_back(audioURL, modelURL);
        const int epoch = m_cancelEpoch;
        co_await gate.wait([this, epoch] { return !honoursCancel || m_cancelEpoch == epoch; });
        if (honoursCancel && m_cancelEpoch != epoch) {
            throw OperationCancelled();
        }
        Answer answer =
            answers.empty() ? Answer(TranscriptionResult(QStringLiteral("hello world"), 120)) : answers.front();
        if (answers.size() > 1) {
            answers.pop_front();
        }
        if (const auto *error = std::get_if<QuillaneError>(&answer)) {
            throw *error;
        }
        co_return std::get<TranscriptionResult>(answer);
    }

    std::optional<SpeechSetup> currentSetup() const override { return setup; }

    QCoro::Task<TranscriptionResult> transcribeWith(QUrl audioURL, QUrl modelURL, SpeechSetup given) override
    {
        setups.push_back(given);
        return transcribe(std::move(audioURL), std::move(modelURL));
    }

    void cancel() override
    {
        ++cancelCalls;
        ++m_cancelEpoch;
        gate.poke();
    }

    Gate gate;
    // What the settings would give now; absent, as for a transcriber that reads none.
    std::optional<SpeechSetup> setup;
    // The setups given with transcribeWith(), in order.
    std::vector<SpeechSetup> setups;
    // Answered in order; the last one repeats.
    std::deque<Answer> answers;
    bool honoursCancel = true;
    std::vector<std::pair<QUrl, QUrl>> calls;
    int cancelCalls = 0;

private:
    int m_cancelEpoch = 0;
};

class FakeRefiner : public TranscriptRefining {
public:
    QCoro::Task<RefinedTranscript> refine(QString rawText, DictationContext context) override
    {
        rawTexts.push_back(rawText);
        contexts.push_back(context);
        co_await gate.wait([] { return true; });
        co_return RefinedTranscript{rawText, refinedText ? *refinedText : rawText, appliedCommands};
    }

    Gate gate;
    std::optional<QString> refinedText;
    std::vector<RefinementCommand> appliedCommands;
    std::vector<QString> rawTexts;
    std::vector<DictationContext> contexts;
};

class FakeInserter : public TextInserting {
public:
    QCoro::Task<InsertedTranscriptSession> insert(QString text, std::optional<TargetApplication> target) override
    {
        ++calls;
        co_return InsertedTranscriptSession(target, text);
    }

    QCoro::Task<void> replaceInsertedText(InsertedTranscriptSession, QString) override
    {
        ++calls;
        co_return;
    }

    int calls = 0;
};

} // namespace quillane::test
