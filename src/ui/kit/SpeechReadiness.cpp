/*
 * Turns two readiness flags into a gap and the gap into words for the user. The pill text and the
 * title test for both parts missing first, since either single test would match that case too and
 * hide the other half. With nothing missing, all three texts come out empty.
 */
#include "ui/kit/SpeechReadiness.h"

namespace quillane::ui {

SpeechSetupGap SpeechSetupGap::of(bool engineReady, bool modelReady, SpeechEngineKind engine)
{
    // Readiness goes in and absence is stored: of(true, false, engine) gives engineMissing false
    // and modelMissing true.
    return {!engineReady, !modelReady, engine};
}

QString speechSetupPillText(const SpeechSetupGap &gap)
{
    if (gap.engineMissing && gap.modelMissing) {
        return QStringLiteral("Engine and Model Missing");
    }
    if (gap.engineMissing) {
        return QStringLiteral("Engine Not Found");
    }
    if (gap.modelMissing) {
        return QStringLiteral("Model Missing");
    }
    return {};
}

QString speechSetupTitle(const SpeechSetupGap &gap)
{
    if (gap.engineMissing && gap.modelMissing) {
        return QStringLiteral("Speech engine and model missing");
    }
    if (gap.engineMissing) {
        return QStringLiteral("Speech engine not found");
    }
    if (gap.modelMissing) {
        return QStringLiteral("Voice model missing");
    }
    return {};
}

QString speechSetupExplanation(const SpeechSetupGap &gap)
{
    // Gemma's runtime is its model file: one sentence covers both.
    if (gap.engine == SpeechEngineKind::gemma && gap.any()) {
        return QStringLiteral("The Gemma model file is missing. Set it up again in Settings > Speech & Model.");
    }
    // Joined by a space at the end, so no sentence gives an empty string and a single one gets no
    // stray space.
    QStringList sentences;
    if (gap.engineMissing) {
        sentences << QStringLiteral("whisper-cli is no longer found. Put it back in ~/.local/bin, /usr/local/bin or "
                                    "a folder on your PATH, or set its path in Settings > Speech & Model.");
    }
    if (gap.modelMissing) {
        // "there" points back to the Settings page named by the engine's sentence, so the model's
        // sentence must name that page itself when it stands alone.
        sentences << (gap.engineMissing
                          ? QStringLiteral("The voice model file is missing too: download it again there.")
                          : QStringLiteral("The voice model file is missing. Download it again in Settings > Speech & "
                                           "Model."));
    }
    return sentences.join(QLatin1Char(' '));
}

} // namespace quillane::ui
