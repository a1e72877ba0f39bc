#include "services/engines/WhisperCppTranscriber.h"

#include "core/WordCount.h"
#include "platform/foundation/AppPaths.h"
#include "services/engines/EnvironmentBootstrapService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace quillane {
namespace {

// Enough of an engine's complaint to tell what went wrong; a whole model
// loading log would bury the message.
constexpr qsizetype maximumErrorOutput = 4000;

const QStringList &engineNames()
{
    static const QStringList names{QStringLiteral("whisper-cli"), QStringLiteral("whisper-cpp")};
    return names;
}

QString engineErrorText(const QByteArray &standardError)
{
    QString text = decodeStrictUtf8(standardError);
    if (text.size() > maximumErrorOutput) {
        text = QStringLiteral("…") + text.right(maximumErrorOutput);
    }
    return text;
}

// Counts user-perceived characters only as far as the question needs.
bool hasFewerCharactersThan(const QString &text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count >= limit) {
            return false;
        }
    }
    return true;
}

// With "-l auto" the engine decides the language itself and says which in its
// log ("auto-detected language: de (p = 0.97)"); the text's language matters
// downstream (English-only clean-up), so an "auto" run reports what was heard.
QString detectedLanguageIn(const QByteArray &standardError)
{
    static const QRegularExpression line(QStringLiteral("auto-detected language: ([a-z]{2,3})\\b"));
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(standardError));
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

// The line of the engine's log that says it could not read the recording it
// was given, if any: whisper-cli says so of a file that is missing or not
// audio it can decode (and then exits with status 0, having transcribed
// nothing).
std::optional<QString> recordingComplaint(const QByteArray &standardError)
{
    for (const QByteArray &line : standardError.split('\n')) {
        if (line.contains("failed to read audio file") || line.contains("input file not found")) {
            return QString::fromUtf8(line.trimmed());
        }
    }
    return std::nullopt;
}

// Removes the engine's text output whatever way the run ends.
struct OutputFileRemover {
    QString path;
    ~OutputFileRemover() { QFile::remove(path); }
};

} // namespace

WhisperCppTranscriber::WhisperCppTranscriber(ConfigProvider configProvider)
    : m_configProvider(std::move(configProvider))
{
}

WhisperCppTranscriber::~WhisperCppTranscriber()
{
    m_operations.cancelAll();
}

void WhisperCppTranscriber::cancel()
{
    m_operations.cancelAll();
}

QStringList WhisperCppTranscriber::defaultCandidates()
{
    return EnvironmentBootstrapService::engineCandidates(EnvironmentBootstrapService::bundledRuntimeDirectory(),
                                                         EnvironmentBootstrapService::whisperCLIPath(), engineNames());
}

QStringList WhisperCppTranscriber::searchFolders()
{
    QStringList folders;
    for (const QString &candidate : defaultCandidates()) {
        const QString folder = QFileInfo(candidate).path();
        if (!folders.contains(folder)) {
            folders << folder;
        }
    }
    return folders;
}

std::optional<QString> WhisperCppTranscriber::resolveExecutablePath(const QString &configuredPath)
{
    const QString configured = configuredPath.trimmed();
    if (!configured.isEmpty() && EnvironmentBootstrapService::isExecutableFile(configured)) {
        return configured;
    }
    return EnvironmentBootstrapService::findEngineExecutable(defaultCandidates(), engineNames());
}

QString WhisperCppTranscriber::normalizedLanguage(const QString &language)
{
    const QString trimmed = language.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("auto") : trimmed.toLower();
}

QStringList WhisperCppTranscriber::whisperArguments(const QString &modelPath, const QString &audioPath,
                                                    const QString &outputBase, const QString &language,
                                                    WhisperDecodingProfile profile)
{
    QStringList arguments{QStringLiteral("-m"),  modelPath,  QStringLiteral("-f"),    audioPath,
                          QStringLiteral("-of"), outputBase, QStringLiteral("-otxt"), QStringLiteral("-nt"),
                          QStringLiteral("-l"),  language};
    if (profile == WhisperDecodingProfile::accurate) {
        arguments << QStringLiteral("-bs") << QStringLiteral("10") << QStringLiteral("-bo") << QStringLiteral("10")
                  << QStringLiteral("-sns");
    }
    return arguments;
}

int WhisperCppTranscriber::wordCount(const QString &text)
{
    return quillane::wordCount(text);
}

double WhisperCppTranscriber::confidenceScore(const QString &text)
{
    double confidence = std::min(wordCount(text) / 14.0, 0.92);
    if (text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char('!')) || text.endsWith(QLatin1Char('?'))) {
        confidence += 0.08;
    }
    if (confidence > 0.2 && hasFewerCharactersThan(text.trimmed(), 4)) {
        confidence = 0.2;
    }
    return std::clamp(confidence, 0.05, 1.0);
}

double WhisperCppTranscriber::attemptScore(const QString &text, double confidence)
{
    return confidence + std::min(wordCount(text) / 120.0, 0.25);
}

QCoro::Task<TranscriptionResult> WhisperCppTranscriber::transcribe(QUrl audioURL, QUrl modelURL)
{
    return transcribeIn(std::move(audioURL), std::move(modelURL), std::nullopt);
}

QCoro::Task<TranscriptionResult> WhisperCppTranscriber::transcribeWith(QUrl audioURL, QUrl modelURL, SpeechSetup setup)
{
    return transcribeIn(std::move(audioURL), std::move(modelURL), std::move(setup.language));
}

QCoro::Task<TranscriptionResult> WhisperCppTranscriber::transcribeIn(QUrl audioURL, QUrl modelURL,
                                                                     std::optional<QString> fixedLanguage)
{
    const auto operation = m_operations.begin();
    const CancellationToken token = operation.token();
    WhisperCppConfig config = m_configProvider();
    if (fixedLanguage) {
        config.language = *fixedLanguage;
    }

    const auto executable = resolveExecutablePath(config.cliPath);
    if (!executable) {
        throw QuillaneError::configuration(
            QStringLiteral("whisper-cli not found. Run setup again or set the CLI path in Settings."));
    }
    if (!QFileInfo::exists(modelURL.toLocalFile())) {
        throw QuillaneError::missingModel(modelURL);
    }

    const QString language = normalizedLanguage(config.language);
    const QStringList languages = language == QStringLiteral("auto")
        ? QStringList{QStringLiteral("auto"), QStringLiteral("en")}
        : QStringList{language};

    std::vector<TranscriptionAttempt> attempts;
    std::exception_ptr lastError;
    for (const QString &code : languages) {
        try {
            auto running = runWhisper(*executable, audioURL, modelURL, code, config.decodingProfile, token);
            attempts.push_back(co_await std::move(running));
        } catch (const OperationCancelled &) {
            throw;
        } catch (...) {
            lastError = std::current_exception();
        }
        if (token.isCancelled()) {
            throw OperationCancelled();
        }
    }

    std::erase_if(attempts, [](const TranscriptionAttempt &attempt) { return attempt.text.isEmpty(); });
    if (attempts.empty()) {
        if (lastError) {
            std::rethrow_exception(lastError);
        }
        throw QuillaneError::emptyTranscription();
    }

    const TranscriptionAttempt *best = &attempts.front();
    for (const TranscriptionAttempt &attempt : attempts) {
        if (attemptScore(best->text, best->confidence) < attemptScore(attempt.text, attempt.confidence)) {
            best = &attempt;
        }
    }
    co_return TranscriptionResult(best->text, best->durationMs, best->language, best->confidence,
                                  int(attempts.size()) - 1);
}

QCoro::Task<WhisperCppTranscriber::TranscriptionAttempt> WhisperCppTranscriber::runWhisper(
    QString executable, QUrl audioURL, QUrl modelURL, QString language, WhisperDecodingProfile decodingProfile,
    CancellationToken cancellation)
{
    const QString folder = AppPaths::temporaryFolder();
    if (folder.isEmpty()) {
        throw QuillaneError::processFailed(QStringLiteral("Quillane could not create its temporary folder."));
    }
    const QString outputBase =
        folder + QStringLiteral("/quillane-transcript-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const OutputFileRemover remover{outputBase + QStringLiteral(".txt")};

    QElapsedTimer clock;
    clock.start();
    auto running = EnvironmentBootstrapService::runProcess(
        executable,
        whisperArguments(modelURL.toLocalFile(), audioURL.toLocalFile(), outputBase, language, decodingProfile),
        EnvironmentBootstrapService::bundledRuntimeEnvironment(executable), std::nullopt, cancellation);
    const ProcessOutcome outcome = co_await std::move(running);

    if (outcome.cancelled || cancellation.isCancelled()) {
        throw OperationCancelled();
    }
    if (!outcome.started) {
        throw QuillaneError::processFailed(
            QStringLiteral("whisper-cli could not be started: %1").arg(outcome.startError));
    }
    // Only what the engine says of the recording puts the fault there; a
    // run that was killed (out of memory, say) or failed otherwise may
    // well succeed on the same recording later.
    const std::optional<QString> complaint = recordingComplaint(outcome.standardError);
    if (outcome.crashed || outcome.exitCode != 0) {
        const QString message = QStringLiteral("whisper-cli failed with status %1. %2")
                                    .arg(outcome.exitCode)
                                    .arg(engineErrorText(outcome.standardError));
        throw complaint ? QuillaneError::unusableRecording(message) : QuillaneError::processFailed(message);
    }

    QString transcript;
    QFile output(remover.path);
    if (output.exists()) {
        if (!output.open(QIODevice::ReadOnly)) {
            throw QuillaneError::processFailed(
                QStringLiteral("The transcript of whisper-cli could not be read: %1").arg(output.errorString()));
        }
        const QByteArray bytes = output.readAll();
        output.close();
        transcript = decodeStrictUtf8(bytes);
        if (transcript.isEmpty() && !bytes.isEmpty()) {
            throw QuillaneError::unusableRecording(
                QStringLiteral("whisper-cli wrote a transcript that is not valid UTF-8."));
        }
    } else {
        transcript = decodeStrictUtf8(outcome.standardOutput);
    }
    transcript = transcript.trimmed();
    if (transcript.isEmpty() && complaint) {
        throw QuillaneError::unusableRecording(
            QStringLiteral("whisper-cli could not read the recording: %1").arg(*complaint));
    }

    TranscriptionAttempt attempt;
    const QString detected = language == QStringLiteral("auto") ? detectedLanguageIn(outcome.standardError) : QString();
    attempt.language = detected.isEmpty() ? language : detected;
    attempt.text = transcript;
    attempt.durationMs = clock.elapsed();
    attempt.confidence = confidenceScore(transcript);
    co_return attempt;
}

} // namespace quillane
