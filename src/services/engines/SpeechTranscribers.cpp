#include "services/engines/SpeechTranscribers.h"

#include "core/QuillaneError.h"

#include <QFileInfo>

#include <utility>

namespace quillane {

GemmaLiteRTTranscriber::GemmaLiteRTTranscriber(ConfigProvider configProvider)
    : m_configProvider(std::move(configProvider))
{
}

QCoro::Task<TranscriptionResult> GemmaLiteRTTranscriber::transcribe(QUrl audioURL, QUrl modelURL)
{
    Q_UNUSED(audioURL);
    Q_UNUSED(modelURL);
    const GemmaLiteRTConfig config = m_configProvider();
    if (QFileInfo::exists(config.modelFilePath)) {
        throw QuillaneError::configuration(
            QStringLiteral("Gemma on-device inference is not yet available. The LiteRT-LM runtime for Linux is "
                           "still in development; choose a Whisper model in Settings to dictate meanwhile."));
    }
    throw QuillaneError::configuration(
        QStringLiteral("Gemma model file not found. Open Settings and tap Prepare Model to download it."));
    co_return TranscriptionResult();
}

void GemmaLiteRTTranscriber::cancel() {}

std::optional<QString> GemmaLiteRTTranscriber::resolveModelPath(const QString &cacheDirectory)
{
    const QString path = cacheDirectory + QLatin1Char('/') + GemmaModelManager::modelFileName;
    if (QFileInfo::exists(path)) {
        return path;
    }
    return std::nullopt;
}

AdaptiveSpeechTranscriber::AdaptiveSpeechTranscriber(SpeechEngineSettingsProvider settingsProvider,
                                                     Transcribing &whisperTranscriber, Transcribing &gemmaTranscriber)
    : m_settingsProvider(std::move(settingsProvider))
    , m_whisperTranscriber(whisperTranscriber)
    , m_gemmaTranscriber(gemmaTranscriber)
{
}

QCoro::Task<TranscriptionResult> AdaptiveSpeechTranscriber::transcribe(QUrl audioURL, QUrl modelURL)
{
    if (m_settingsProvider().selectedSpeechEngine == SpeechEngineKind::gemma) {
        return m_gemmaTranscriber.transcribe(std::move(audioURL), std::move(modelURL));
    }
    return m_whisperTranscriber.transcribe(std::move(audioURL), std::move(modelURL));
}

std::optional<SpeechSetup> AdaptiveSpeechTranscriber::currentSetup() const
{
    const SpeechEngineSettings settings = m_settingsProvider();
    return SpeechSetup{settings.selectedSpeechEngine, settings.transcriptionLanguage};
}

QCoro::Task<TranscriptionResult> AdaptiveSpeechTranscriber::transcribeWith(QUrl audioURL, QUrl modelURL,
                                                                           SpeechSetup setup)
{
    Transcribing &engine = setup.engine == SpeechEngineKind::gemma ? m_gemmaTranscriber : m_whisperTranscriber;
    return engine.transcribeWith(std::move(audioURL), std::move(modelURL), std::move(setup));
}

void AdaptiveSpeechTranscriber::cancel()
{
    m_whisperTranscriber.cancel();
    m_gemmaTranscriber.cancel();
}

} // namespace quillane
