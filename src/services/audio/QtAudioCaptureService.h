#pragma once

#include "core/DictationServices.h"
#include "models/JsonCoding.h"

#include <QAudioDevice>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillane {

// The microphone recorder: one dictation at a time, 16 kHz mono 16-bit PCM
// into a fresh WAV file in the private temporary folder, from the input the
// user's sound server calls its default. It never deletes a finished
// recording: the dictation coordinator removes it once processed.
//
// Everything runs on the thread that owns the object (the main thread): Qt
// delivers the audio there in buffers, so start, stop and the metering
// queries never race each other; the coroutines re-check the state after
// every suspension.
class QtAudioCaptureService : public QObject, public AudioCapturing {
    Q_OBJECT

public:
    // How long startRecording() waits for the first samples, so that the
    // caller announces "recording" only once the microphone really delivers.
    static constexpr std::chrono::milliseconds firstSamplesWait{2000};
    // A live input delivers audio (silence included) every few tens of
    // milliseconds; one that has been quiet this long is gone. Qt 6.4 does not
    // report a stream the server killed, so this is how the loss is noticed.
    static constexpr std::chrono::milliseconds stallLimit{1500};
    // How long the sound server may take to name its default source.
    static constexpr std::chrono::milliseconds defaultSourceQueryWait{1000};

    explicit QtAudioCaptureService(NowProvider nowProvider = {}, QObject *parent = nullptr);
    ~QtAudioCaptureService() override;

    bool isRecording() const override;
    QCoro::Task<void> startRecording() override;
    QCoro::Task<AudioRecording> stopRecording() override;
    double currentInputLevel() override;

    static double normalizedLevel(float decibels);

    // Milliseconds from the last successful startRecording() call to its first
    // samples; absent when they had not come by the time it returned.
    std::optional<double> lastStartLatencyMs() const { return m_lastStartLatencyMs; }
    // The input of the current or last recording.
    QAudioDevice lastDevice() const { return m_lastDevice; }

private:
    struct Session;

    void connectSession(Session *session);
    void handleAudio(Session *session, const QByteArray &data);
    void markStopped(Session *session, const QString &reason);
    // Wakes the pending start: its first samples came, or it failed or was abandoned.
    void settleStart();
    void checkForStall(Session *session);

    NowProvider m_now;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<Session> m_startingSession;
    bool m_startPending = false;
    class WakeUp *m_startWake = nullptr;
    quint64 m_startGeneration = 0;
    // The service is being destroyed: no start begins any more.
    bool m_ending = false;
    double m_maxInputLevelDuringSession = 0;
    std::optional<Date> m_recordingStartedAt;
    std::optional<double> m_lastStartLatencyMs;
    QAudioDevice m_lastDevice;
};

} // namespace quillane
