#pragma once

// What keeps Quillane from dictating: the speech engine or the model it
// needs is not there. Every window that would otherwise say "Ready" (the
// header pills) or send a user back to onboarding says this instead, in the
// same words.

#include "models/Languages.h"

#include <QString>
#include <QStringList>

namespace quillane::ui {

struct SpeechSetupGap {
    bool engineMissing = false;
    bool modelMissing = false;
    SpeechEngineKind engine = SpeechEngineKind::whisper;

    static SpeechSetupGap of(bool engineReady, bool modelReady, SpeechEngineKind engine);
    bool any() const { return engineMissing || modelMissing; }
};

// The header pill's text in place of "Ready": "Engine Not Found", "Model
// Missing" or "Engine and Model Missing"; empty when nothing is missing.
QString speechSetupPillText(const SpeechSetupGap &gap);
// A heading for a user who finished onboarding ("Speech engine not found").
QString speechSetupTitle(const SpeechSetupGap &gap);
// What is gone and where to bring it back, for a user who finished onboarding.
QString speechSetupExplanation(const SpeechSetupGap &gap);

// The window those words send the user to: Settings, opened at "Speech &
// Model" whichever tab it was left on.
inline const QString speechSetupWindowIdentifier = QStringLiteral("settings/speechAndModel");

} // namespace quillane::ui
