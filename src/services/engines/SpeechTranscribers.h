#pragma once

#include "core/DictationServices.h"
#include "services/engines/ModelManagers.h"
#include "services/engines/WhisperCppTranscriber.h"

#include <QString>

#include <functional>
#include <optional>

namespace quillane {

struct GemmaLiteRTConfig {
    // Full path of the Gemma model file.
    QString modelFilePath;
};

// The Gemma engine's place: on-device Gemma inference is not available on
// this platform yet, so every transcription fails with a message that says
// so (or asks for the model first).
class GemmaLiteRTTranscriber : public Transcribing {
public:
    using ConfigProvider = std::function<GemmaLiteRTConfig()>;

    explicit GemmaLiteRTTranscriber(ConfigProvider configProvider);

    QCoro::Task<TranscriptionResult> transcribe(QUrl audioURL, QUrl modelURL) override;
    // Nothing runs, so nothing to stop.
    void cancel() override;

    // cacheDirectory/gemma-4-E2B-it.litertlm when that file exists.
    static std::optional<QString> resolveModelPath(const QString &cacheDirectory);

private:
    ConfigProvider m_configProvider;
};

// The transcriber the dictation holds: hands each call to the engine the
// settings select at that moment (or the one a recording began with), with
// no fallback between engines.
class AdaptiveSpeechTranscriber : public Transcribing {
public:
    AdaptiveSpeechTranscriber(SpeechEngineSettingsProvider settingsProvider, Transcribing &whisperTranscriber,
                              Transcribing &gemmaTranscriber);

    QCoro::Task<TranscriptionResult> transcribe(QUrl audioURL, QUrl modelURL) override;
    std::optional<SpeechSetup> currentSetup() const override;
    QCoro::Task<TranscriptionResult> transcribeWith(QUrl audioURL, QUrl modelURL, SpeechSetup setup) override;
    void cancel() override;

private:
    SpeechEngineSettingsProvider m_settingsProvider;
    Transcribing &m_whisperTranscriber;
    Transcribing &m_gemmaTranscriber;
};

} // namespace quillane
