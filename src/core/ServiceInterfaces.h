#pragma once

// Interfaces of the language services, the engine bootstrap and the recording
// overlay, plus the token pair a Google sign-in yields. The controller holds
// them as interfaces so that implementations can be swapped (and faked).

#include "models/RefinementModels.h"
#include "models/RuntimeModels.h"

#include <QString>
#include <QStringList>

#include <qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace quillane {

struct GoogleOAuthTokens {
    QString idToken;
    QString accessToken;

    bool operator==(const GoogleOAuthTokens &other) const = default;
};

class GrammarSuggesting {
public:
    virtual ~GrammarSuggesting() = default;
    // Absent when the service offers no rewrite; never throws.
    virtual QCoro::Task<std::optional<GrammarSuggestion>> suggestion(QString text, QString languageCode) = 0;
};

class UnknownWordDetecting {
public:
    virtual ~UnknownWordDetecting() = default;
    virtual std::vector<UnknownWordCandidate> candidates(const QString &transcript,
                                                         const std::vector<PersonalDictionaryTerm> &existingDictionary,
                                                         const QStringList &ignoredWords, int limit) = 0;
};

class EnvironmentBootstrapManaging {
public:
    virtual ~EnvironmentBootstrapManaging() = default;
    // Both throw QuillaneError when the runtime cannot be made ready.
    // `configuredPath` is the engine path of the settings, which a dictation
    // tries first.
    virtual QCoro::Task<void> installWhisperCpp(QString configuredPath) = 0;
    virtual QCoro::Task<void> installGemmaRuntime() = 0;
};

// One overlay per process; holders keep a reference.
class RecordingOverlayPresenting {
public:
    RecordingOverlayPresenting() = default;
    RecordingOverlayPresenting(const RecordingOverlayPresenting &) = delete;
    RecordingOverlayPresenting &operator=(const RecordingOverlayPresenting &) = delete;
    virtual ~RecordingOverlayPresenting() = default;

    virtual void setStopAction(std::function<void()> action) = 0;
    virtual void setGrammarActions(std::function<void()> onApply, std::function<void()> onSkip,
                                   std::function<void(bool)> onSetAutoApply) = 0;
    virtual void setUnknownWordActions(std::function<void()> onAddMapping, std::function<void()> onSkip,
                                       std::function<void()> onNeverAsk,
                                       std::function<void(QString)> onReplacementTextChanged) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void teardown() = 0;
    virtual void setRecordingActive(bool active) = 0;
    virtual void setGrammarSuggestionActive(bool active) = 0;
    virtual void setUnknownWordPromptActive(bool active) = 0;
    virtual void setVisible(bool visible) = 0;
    virtual void prepareForTextInsertion() = 0;
};

} // namespace quillane
