// The speech engine warm-up: one throw-away transcription of a quarter second
// of silence whenever the engine set-up may have changed. Every failure is
// silent; nothing is logged.

#include "app/AppController.h"

#include "app/OnboardingCoordinator.h"

#include "core/OperationCancelled.h"
#include "core/QuillaneError.h"
#include "platform/foundation/AppPaths.h"
#include "services/engines/EnvironmentBootstrapService.h"
#include "services/engines/SpeechTranscribers.h"
#include "services/observability/QuillaneObservability.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUuid>
#include <QtEndian>

#include <qcorotimer.h>

namespace quillane {

bool AppController::shouldRefreshSelectedSpeechEngineWarmup(const AppSettings &previous, const AppSettings &next)
{
    return previous.selectedSpeechEngine() != next.selectedSpeechEngine()
        || previous.modelDownloadURL != next.modelDownloadURL || previous.modelSHA256 != next.modelSHA256
        || previous.auxiliaryModelDownloadURL != next.auxiliaryModelDownloadURL
        || previous.auxiliaryModelSHA256 != next.auxiliaryModelSHA256 || previous.whisperCLIPath != next.whisperCLIPath;
}

QByteArray AppController::warmupAudioBytes()
{
    constexpr quint32 sampleRate = 16000;
    constexpr quint32 dataSize = 8000;
    QByteArray bytes;
    bytes.reserve(44 + dataSize);
    const auto u32 = [&bytes](quint32 value) {
        char buffer[4];
        qToLittleEndian(value, buffer);
        bytes.append(buffer, 4);
    };
    const auto u16 = [&bytes](quint16 value) {
        char buffer[2];
        qToLittleEndian(value, buffer);
        bytes.append(buffer, 2);
    };
    bytes.append("RIFF", 4);
    u32(36 + dataSize);
    bytes.append("WAVE", 4);
    bytes.append("fmt ", 4);
    u32(16);
    u16(1);
    u16(1);
    u32(sampleRate);
    u32(sampleRate * 2);
    u16(2);
    u16(16);
    bytes.append("data", 4);
    u32(dataSize);
    bytes.append(QByteArray(dataSize, '\0'));
    return bytes;
}

QString AppController::writeWarmupAudioFile(const QString &folder)
{
    // The private temporary folder: only this user can read or replace the file.
    const QString directory = folder.isEmpty() ? AppPaths::temporaryFolder() : folder;
    const QString path = QDir(directory).filePath(QStringLiteral("quillane-warmup-")
                                                  + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                                  + QStringLiteral(".wav"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(warmupAudioBytes()) != 8044 || !file.commit()) {
        throw QuillaneError::processFailed(
            QStringLiteral("Could not write the warm-up recording: %1").arg(file.errorString()));
    }
    return path;
}

void AppController::scheduleSelectedSpeechEngineWarmup()
{
    if (m_appState->state().kind() != DictationState::Case::idle || m_appState->isPreparingModel()) {
        return;
    }
    // A newer warm-up makes the running one stop after its model preparation.
    const quint64 generation = ++m_warmupGeneration;
    // A new try: the last one's failure is not what this one does.
    m_appState->setBackgroundModelDownloadError(std::nullopt);
    if (m_appState->onboarding().isEnvironmentBootstrapInProgress) {
        // Setup is fetching this very model and shows it as its own: the
        // warm-up waits on that download without a second figure for it,
        // and setup tells its failure.
        m_warmupPreparationEnded = generation;
    }
    QCoro::Task<void> detached = runSelectedSpeechEngineWarmup(generation, m_appState->settings());
    Q_UNUSED(detached);
}

QCoro::Task<void> AppController::runSelectedSpeechEngineWarmup(quint64 generation, AppSettings settings)
{
    QPointer<AppController> weak(this);
    // Starts on a later turn of the event loop, like any background task.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!weak) {
        co_return;
    }
    const std::optional<OnboardingModelPreset> preset = settings.selectedTranscriptionModelPreset();
    const QString model = preset ? QStringLiteral("the ") + title(*preset) + QStringLiteral(" model")
                                 : QStringLiteral("the speech model");
    QUrl modelURL;
    std::exception_ptr failure;
    try {
        modelURL =
            co_await m_warmupModelManager->prepareModelIfNeeded(false, backgroundDownloadProgress(generation, model));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weak) {
        co_return;
    }
    // Still this warm-up's to tell: no newer one began, and no preparation
    // the user started took the download over (that one tells its own end).
    const bool ownsTheDownload = generation == m_warmupGeneration && generation > m_warmupPreparationEnded;
    endBackgroundDownload(generation);
    if (failure) {
        if (ownsTheDownload) {
            reportBackgroundDownloadFailure(failure);
        }
        co_return;
    }
    if (generation != m_warmupGeneration) {
        co_return;
    }
    m_warmupRunning = true;
    try {
        co_await prewarmSelectedSpeechEngine(modelURL, std::move(settings));
    } catch (...) {
        if (weak) {
            m_warmupRunning = false;
        }
        co_return;
    }
    if (!weak) {
        co_return;
    }
    refreshEnvironmentSnapshot();
    m_warmupRunning = false;
    ++m_completedWarmups;
}

QCoro::Task<void> AppController::prewarmSelectedSpeechEngine(QUrl modelURL, AppSettings settings)
{
    Q_UNUSED(settings);
    QPointer<AppController> weak(this);
    const QString path = writeWarmupAudioFile();
    m_warmupAudioFiles << path;
    try {
        co_await m_transcriber->transcribe(QUrl::fromLocalFile(path), modelURL);
    } catch (...) {
        // A silent recording may well give no text; any engine error is as
        // good an answer for a warm-up.
    }
    QFile::remove(path);
    if (weak) {
        m_warmupAudioFiles.removeOne(path);
    }
}

void AppController::stopWarmupOfUnselectedModel(const AppSettings &previous, const AppSettings &next)
{
    if (previous.selectedSpeechEngine() == next.selectedSpeechEngine()
        && previous.modelDownloadURL == next.modelDownloadURL) {
        return;
    }
    // The warm-up's preparation is of the model the settings named when it
    // began: that download is no longer wanted. (A dictation or a
    // preparation the user started that joined it keeps the download going.)
    m_warmupModelManager->cancel();
    m_appState->setBackgroundModelDownloadError(std::nullopt);
    endBackgroundDownload(m_warmupGeneration);
}

ModelManaging::ProgressHandler AppController::backgroundDownloadProgress(quint64 generation, const QString &model)
{
    QPointer<AppController> weak(this);
    return [weak, generation, model](ModelDownloadProgress progress) {
        // Applied on the main thread, in the order the reports came.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, generation, model, progress] {
                if (!weak || generation != weak->m_warmupGeneration || generation <= weak->m_warmupPreparationEnded) {
                    return;
                }
                weak->m_appState->setBackgroundModelDownloadFraction(progress.fractionCompleted());
                weak->m_appState->setBackgroundModelDownloadStatusText(
                    QStringLiteral("Downloading %1 in the background... ").arg(model)
                    + OnboardingCoordinator::progressSuffix(progress));
            },
            Qt::QueuedConnection);
    };
}

void AppController::endBackgroundDownload(quint64 generation)
{
    m_warmupPreparationEnded = std::max(m_warmupPreparationEnded, generation);
    if (generation != m_warmupGeneration || !m_appState->backgroundModelDownloadStatusText()) {
        return;
    }
    m_appState->setBackgroundModelDownloadStatusText(std::nullopt);
    m_appState->setBackgroundModelDownloadFraction(std::nullopt);
    // The window that showed the download says at once whether the model came.
    refreshEnvironmentSnapshot();
}

void AppController::reportBackgroundDownloadFailure(const std::exception_ptr &failure)
{
    QString message;
    try {
        std::rethrow_exception(failure);
    } catch (const OperationCancelled &) {
        return; // stopped on purpose: a newer choice or a quit
    } catch (const QuillaneError &error) {
        message = error.description();
    } catch (const std::exception &error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message = QStringLiteral("Unknown error.");
    }
    QuillaneObservability::log(TelemetryLevel::warning, QStringLiteral("background_model_download_failed"), message);
    // A model that arrived another way while it ran is not missing: nothing to tell.
    if (!m_appState->isModelReady()) {
        m_appState->setBackgroundModelDownloadError(message);
    }
}

void AppController::clearBackgroundDownloadErrorNowResolved()
{
    // The model the failed download was to bring is there now (placed by
    // hand, or by any other route): the failure is no longer what is so.
    if (m_appState->isModelReady()) {
        m_appState->setBackgroundModelDownloadError(std::nullopt);
    }
}

void AppController::removeUnfinishedWarmupAudio()
{
    for (const QString &path : std::as_const(m_warmupAudioFiles)) {
        QFile::remove(path);
    }
    m_warmupAudioFiles.clear();
}

void AppController::installGemmaRuntimeFromSettings()
{
    if (GemmaLiteRTTranscriber::resolveModelPath(EnvironmentBootstrapService::gemmaCacheDirectory())) {
        refreshEnvironmentSnapshot();
        scheduleSelectedSpeechEngineWarmup();
        m_appState->clearErrorIfNeeded();
        return;
    }
    m_recordingFlowCoordinator->reportRefusal(
        QStringLiteral("Gemma model file not found. Open Settings and tap Prepare Model to download it."));
}

} // namespace quillane
