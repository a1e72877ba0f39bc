/*
 * Works out where each model file lives and where it comes from, then hands a filled-in plan to
 * prepareModelFile, which does the downloading and checking. Two managers each own a lazily made
 * network object and a scope of running operations, which cancel and the destructor both stop.
 * Their preparations are coroutines that read the providers afresh on each run, so changed
 * settings apply to the next call. A third manager downloads nothing itself and forwards to one of
 * two others by engine.
 */
#include "services/engines/ModelManagers.h"

#include "core/QuillaneError.h"
#include "platform/foundation/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include <utility>

namespace quillane {
namespace {

// Each preparation keeps its own reference: a manager destroyed mid-download
// cancels it, and the abort has to reach a reply that still exists. The last
// reference may go inside one of the replies' own signals, hence deleteLater.
std::shared_ptr<QNetworkAccessManager> ensureNetwork(std::shared_ptr<QNetworkAccessManager> &network)
{
    // Made on the first preparation that gets this far and shared by later ones. A
    // QNetworkAccessManager belongs to the thread that creates it, and deleteLater needs that
    // thread's event loop, so preparations should stay on one thread.
    if (!network) {
        network = std::shared_ptr<QNetworkAccessManager>(new QNetworkAccessManager,
                                                         [](QNetworkAccessManager *n) { n->deleteLater(); });
    }
    return network;
}

void createFolder(const QString &path)
{
    // mkpath makes missing parents too and succeeds when the folder already exists, so repeated
    // preparations pass.
    if (!QDir().mkpath(path)) {
        throw QuillaneError::processFailed(QStringLiteral("Could not create the folder %1.").arg(path));
    }
}

} // namespace

DefaultModelManager::DefaultModelManager(ConfigProvider configProvider, RootDirectoryProvider rootDirectoryProvider,
                                         DownloadLimits limits)
    : m_configProvider(std::move(configProvider))
    , m_rootDirectoryProvider(std::move(rootDirectoryProvider))
    , m_limits(limits)
{
    // Calling an empty std::function throws, so a missing root provider is replaced here. The
    // default is the parent of the application support folder, because modelsDirectory appends
    // "/Quillane/models" itself: for a support folder /data/Quillane the root is /data. The config
    // provider has no default and must be set.
    if (!m_rootDirectoryProvider) {
        m_rootDirectoryProvider = [] { return QFileInfo(AppPaths::applicationSupport()).absolutePath(); };
    }
}

DefaultModelManager::~DefaultModelManager()
{
    m_operations.cancelAll();
}

QString DefaultModelManager::modelsDirectory() const
{
    return m_rootDirectoryProvider() + QStringLiteral("/Quillane/models");
}

QString DefaultModelManager::modelPath(const ModelConfig &config) const
{
    // The name comes from the last part of the address alone, so two addresses that both end in
    // ggml-base.bin map to the same file.
    return modelsDirectory() + QLatin1Char('/') + modelFileNameForURL(config.downloadURLString);
}

ModelStatus DefaultModelManager::currentStatus() const
{
    const ModelConfig config = m_configProvider();
    const QString path = modelPath(config);
    // Tests existence only and hashes nothing, so a damaged file still counts as present here. The
    // digest is passed on untrimmed, as configured.
    return ModelStatus{QFileInfo::exists(path), path, config.expectedSHA256};
}

QCoro::Task<QUrl> DefaultModelManager::prepareModelIfNeeded(bool forceDownload)
{
    return prepareModelIfNeeded(forceDownload, ProgressHandler{});
}

QCoro::Task<QUrl> DefaultModelManager::prepareModelIfNeeded(bool forceDownload, ProgressHandler onProgress)
{
    // Lives in the coroutine frame until the preparation ends, while its token carries a cancelAll
    // into the download.
    const auto operation = m_operations.begin();
    const CancellationToken token = operation.token();
    // Read once, so address, digest and file name all come from the same configuration even if it
    // changes during the download.
    const ModelConfig config = m_configProvider();
    const auto url = parseDownloadURL(config.downloadURLString);
    // A throw inside a coroutine is stored in the task and reaches the caller at its co_await.
    if (!url) {
        throw QuillaneError::configuration(QStringLiteral("Model download URL is not configured."));
    }
    if (!isTrustedDownloadURL(*url)) {
        throw QuillaneError::configuration(QStringLiteral("Model download URL must start with https://."));
    }
    ModelPreparationPlan plan;
    // A digest of blanks trims to empty, which the plan takes as no check.
    plan.expectedSHA256AsConfigured = config.expectedSHA256.trimmed();
    plan.expectedSHA256 = plan.expectedSHA256AsConfigured;
    plan.downloadURL = *url;
    plan.modelPath = modelPath(config);
    plan.stagingPath = stagingPathForModel(plan.modelPath);
    plan.forceDownload = forceDownload;
    plan.limits = m_limits;
    createFolder(modelsDirectory());
    const auto network = ensureNetwork(m_network);
    auto preparing = prepareModelFile(network, plan, std::move(onProgress), token);
    co_return co_await std::move(preparing);
}

void DefaultModelManager::cancel()
{
    m_operations.cancelAll();
}

// Wraps the fixed address in a provider, so both constructors lead to the same download path.
GemmaModelManager::GemmaModelManager(CacheDirectoryProvider cacheDirectoryProvider, QString downloadURLString,
                                     DownloadLimits limits)
    : GemmaModelManager(
        std::move(cacheDirectoryProvider), [address = std::move(downloadURLString)] { return address; }, limits)
{
}

GemmaModelManager::GemmaModelManager(CacheDirectoryProvider cacheDirectoryProvider, AddressProvider downloadURLProvider,
                                     DownloadLimits limits)
    : m_cacheDirectoryProvider(std::move(cacheDirectoryProvider))
    , m_downloadURLProvider(std::move(downloadURLProvider))
    , m_limits(limits)
{
}

GemmaModelManager::~GemmaModelManager()
{
    m_operations.cancelAll();
}

ModelStatus GemmaModelManager::currentStatus() const
{
    const QString path = m_cacheDirectoryProvider() + QLatin1Char('/') + modelFileName;
    return ModelStatus{QFileInfo::exists(path), path, QString()};
}

QCoro::Task<QUrl> GemmaModelManager::prepareModelIfNeeded(bool forceDownload)
{
    return prepareModelIfNeeded(forceDownload, ProgressHandler{});
}

QCoro::Task<QUrl> GemmaModelManager::prepareModelIfNeeded(bool forceDownload, ProgressHandler onProgress)
{
    const auto operation = m_operations.begin();
    const CancellationToken token = operation.token();
    const QString modelPath = m_cacheDirectoryProvider() + QLatin1Char('/') + modelFileName;
    // No digest is configured for this model, so an existing file is enough. Returning before the
    // address is read lets a present model work even when the address is invalid.
    if (!forceDownload && QFileInfo::exists(modelPath)) {
        co_return QUrl::fromLocalFile(modelPath);
    }
    createFolder(m_cacheDirectoryProvider());
    const auto url = parseDownloadURL(m_downloadURLProvider());
    if (!url) {
        throw QuillaneError::configuration(QStringLiteral("Gemma model download URL is invalid."));
    }
    if (!isTrustedDownloadURL(*url)) {
        throw QuillaneError::configuration(QStringLiteral("Gemma model download URL must start with https://."));
    }
    // expectedSHA256 stays empty, so the download is not checked against a digest.
    ModelPreparationPlan plan;
    plan.modelPath = modelPath;
    // Appends to the full name, giving gemma-4-E2B-it.litertlm.download, whereas
    // stagingPathForModel would replace the extension.
    plan.stagingPath = modelPath + QStringLiteral(".download");
    plan.downloadURL = *url;
    plan.forceDownload = forceDownload;
    plan.limits = m_limits;
    const auto network = ensureNetwork(m_network);
    auto preparing = prepareModelFile(network, plan, std::move(onProgress), token);
    co_return co_await std::move(preparing);
}

void GemmaModelManager::cancel()
{
    m_operations.cancelAll();
}

AdaptiveSpeechModelManager::AdaptiveSpeechModelManager(SpeechEngineSettingsProvider settingsProvider,
                                                       ModelManaging &whisperModelManager,
                                                       ModelManaging &gemmaModelManager)
    : m_settingsProvider(std::move(settingsProvider))
    , m_whisperModelManager(whisperModelManager)
    , m_gemmaModelManager(gemmaModelManager)
{
}

ModelManaging &AdaptiveSpeechModelManager::selected() const
{
    return managerOf(m_settingsProvider().selectedSpeechEngine);
}

ModelManaging &AdaptiveSpeechModelManager::managerOf(SpeechEngineKind engine) const
{
    // Any engine other than gemma goes to the whisper manager, including a kind added later.
    return engine == SpeechEngineKind::gemma ? m_gemmaModelManager : m_whisperModelManager;
}

QCoro::Task<QUrl> AdaptiveSpeechModelManager::prepareModelIfNeeded(bool forceDownload)
{
    return selected().prepareModelIfNeeded(forceDownload);
}

QCoro::Task<QUrl> AdaptiveSpeechModelManager::prepareModelIfNeeded(bool forceDownload, ProgressHandler onProgress)
{
    // The engine is picked at the moment of the call; a later settings change does not redirect
    // the returned task.
    return selected().prepareModelIfNeeded(forceDownload, std::move(onProgress));
}

QCoro::Task<QUrl> AdaptiveSpeechModelManager::prepareModelFor(SpeechEngineKind engine, bool forceDownload)
{
    return managerOf(engine).prepareModelIfNeeded(forceDownload);
}

ModelStatus AdaptiveSpeechModelManager::currentStatus() const
{
    return selected().currentStatus();
}

void AdaptiveSpeechModelManager::cancel()
{
    // Both are cancelled because the selection may have changed since a download began, and
    // selected() would then miss the one still running.
    m_whisperModelManager.cancel();
    m_gemmaModelManager.cancel();
}

} // namespace quillane
