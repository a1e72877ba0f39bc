#pragma once

#include "core/DictationServices.h"
#include "models/Languages.h"
#include "services/engines/Cancellation.h"
#include "services/engines/ModelDownloads.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace quillane {

struct ModelConfig {
    // Absolute http(s) address of the model file.
    QString downloadURLString;
    // Expected SHA-256 as hexadecimal text; blank means no check; any letter case.
    QString expectedSHA256;
    // The preset's artifact identifier; carried, not read.
    QString artifactID;
};

// One model file under Application Support/models, named after its download
// address, downloaded on demand and verified when a digest is configured.
// The application makes one for the speech model and one for the grammar model.
class DefaultModelManager : public ModelManaging {
public:
    using ConfigProvider = std::function<ModelConfig()>;
    // The folder that holds "Quillane/models"; by default the user's data folder.
    using RootDirectoryProvider = std::function<QString()>;

    explicit DefaultModelManager(ConfigProvider configProvider, RootDirectoryProvider rootDirectoryProvider = {},
                                 DownloadLimits limits = {});
    ~DefaultModelManager() override;

    using ModelManaging::prepareModelIfNeeded;
    QCoro::Task<QUrl> prepareModelIfNeeded(bool forceDownload) override;
    QCoro::Task<QUrl> prepareModelIfNeeded(bool forceDownload, ProgressHandler onProgress) override;
    ModelStatus currentStatus() const override;
    void cancel() override;

    const QString fallbackModelFileName = QStringLiteral("ggml-model.bin");

private:
    QString modelsDirectory() const;
    QString modelPath(const ModelConfig &config) const;

    ConfigProvider m_configProvider;
    RootDirectoryProvider m_rootDirectoryProvider;
    DownloadLimits m_limits;
    std::shared_ptr<QNetworkAccessManager> m_network;
    CancellationScope m_operations;
};

// The single Gemma model file in the Gemma cache folder, downloaded from its
// fixed address without a digest check.
class GemmaModelManager : public ModelManaging {
public:
    using CacheDirectoryProvider = std::function<QString()>;

    static inline const QString modelFileName = QStringLiteral("gemma-4-E2B-it.litertlm");

    using AddressProvider = std::function<QString()>;

    // The address defaults to the Gemma preset's; the whole download may take up to four hours.
    explicit GemmaModelManager(CacheDirectoryProvider cacheDirectoryProvider,
                               QString downloadURLString = downloadURL(OnboardingModelPreset::gemmaE2B),
                               DownloadLimits limits = gemmaDownloadLimits());
    // The address is asked for on every download, as the speech model's
    // configuration is (a deployment's model mirror moves it).
    GemmaModelManager(CacheDirectoryProvider cacheDirectoryProvider, AddressProvider downloadURLProvider,
                      DownloadLimits limits = gemmaDownloadLimits());
    ~GemmaModelManager() override;

    using ModelManaging::prepareModelIfNeeded;
    QCoro::Task<QUrl> prepareModelIfNeeded(bool forceDownload) override;
    QCoro::Task<QUrl> prepareModelIfNeeded(bool forceDownload, ProgressHandler onProgress) override;
    ModelStatus currentStatus() const override;
    void cancel() override;

private:
    static DownloadLimits gemmaDownloadLimits()
    {
        return {std::chrono::milliseconds(120'000), std::chrono::milliseconds(14'400'000)};
    }

    CacheDirectoryProvider m_cacheDirectoryProvider;
    AddressProvider m_downloadURLProvider;
    DownloadLimits m_limits;
    std::shared_ptr<QNetworkAccessManager> m_network;
    CancellationScope m_operations;
};

// What the adaptive services read of the settings, on every call.
struct SpeechEngineSettings {
    SpeechEngineKind selectedSpeechEngine = SpeechEngineKind::whisper;
    // A language code, or "auto".
    QString transcriptionLanguage;
};
using SpeechEngineSettingsProvider = std::function<SpeechEngineSettings()>;

// Answers from the whisper or the Gemma model manager, whichever engine the
// settings select at the moment of the call. Holds the two managers by
// reference; the application owns them.
class AdaptiveSpeechModelManager : public ModelManaging {
public:
    AdaptiveSpeechModelManager(SpeechEngineSettingsProvider settingsProvider, ModelManaging &whisperModelManager,
                               ModelManaging &gemmaModelManager);

    QCoro::Task<QUrl> prepareModelIfNeeded(bool forceDownload) override;
    QCoro::Task<QUrl> prepareModelIfNeeded(bool forceDownload, ProgressHandler onProgress) override;
    QCoro::Task<QUrl> prepareModelFor(SpeechEngineKind engine, bool forceDownload) override;
    ModelStatus currentStatus() const override;
    // Stops what both managers have in flight.
    void cancel() override;

private:
    ModelManaging &selected() const;
    ModelManaging &managerOf(SpeechEngineKind engine) const;

    SpeechEngineSettingsProvider m_settingsProvider;
    ModelManaging &m_whisperModelManager;
    ModelManaging &m_gemmaModelManager;
};

} // namespace quillane
