#pragma once

#include "core/DictationServices.h"
#include "models/Languages.h"
#include "services/engines/Cancellation.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace quillane {

struct WhisperCppConfig {
    // The user's configured engine path; may be empty.
    QString cliPath;
    // The engine revision this build was made against; shown, not read here.
    QString pinnedCommit;
    // A language code, or "auto".
    QString language;
    WhisperDecodingProfile decodingProfile = WhisperDecodingProfile::balanced;
};

// Transcribes with whisper.cpp's `whisper-cli`, run as a child process once
// per language to try; the best-scoring text wins.
class WhisperCppTranscriber : public Transcribing {
public:
    using ConfigProvider = std::function<WhisperCppConfig()>;

    explicit WhisperCppTranscriber(ConfigProvider configProvider);
    // Stops the engines still running: their callers wake cancelled.
    ~WhisperCppTranscriber() override;

    QCoro::Task<TranscriptionResult> transcribe(QUrl audioURL, QUrl modelURL) override;
    // In the setup's language; the rest of the configuration as it is now.
    QCoro::Task<TranscriptionResult> transcribeWith(QUrl audioURL, QUrl modelURL, SpeechSetup setup) override;
    void cancel() override;

    // The engine to run: the configured path when it is an executable file,
    // else the first default candidate that is, else whisper-cli or
    // whisper-cpp in an absolute directory of PATH.
    static std::optional<QString> resolveExecutablePath(const QString &configuredPath);
    static QStringList defaultCandidates();
    // The folders of those candidates, each once, in the order searched.
    static QStringList searchFolders();

    static QString normalizedLanguage(const QString &language);
    // The engine's arguments for one run.
    static QStringList whisperArguments(const QString &modelPath, const QString &audioPath, const QString &outputBase,
                                        const QString &language, WhisperDecodingProfile profile);
    // Whitespace-separated pieces of `text`.
    static int wordCount(const QString &text);
    // A heuristic in 0.05…1 from the length and final punctuation of the text.
    static double confidenceScore(const QString &text);
    // What ranks two runs of one call: the confidence plus a bonus for length.
    static double attemptScore(const QString &text, double confidence);

private:
    struct TranscriptionAttempt {
        QString language;
        QString text;
        qint64 durationMs = 0;
        double confidence = 0;
    };

    QCoro::Task<TranscriptionResult> transcribeIn(QUrl audioURL, QUrl modelURL, std::optional<QString> language);
    static QCoro::Task<TranscriptionAttempt> runWhisper(QString executable, QUrl audioURL, QUrl modelURL,
                                                        QString language, WhisperDecodingProfile decodingProfile,
                                                        CancellationToken cancellation);

    ConfigProvider m_configProvider;
    CancellationScope m_operations;
};

} // namespace quillane
