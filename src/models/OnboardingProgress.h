#pragma once

// The part of onboarding that survives a restart, stored as one JSON
// document. Reading is tolerant: every key may be missing.

#include "models/ApplicationRecords.h"
#include "models/Languages.h"

#include <QJsonObject>

#include <optional>

namespace quillane {

struct OnboardingProgress {
    bool isCompleted = false;
    bool hasCompletedTestRecording = false;
    bool hasCompletedGuidedPractice = false;
    bool skippedGuidedPractice = false;
    OnboardingProfile profile = OnboardingProfile::defaultValue();
    OnboardingModelPreset selectedModelPreset = OnboardingModelPreset::base;
    std::optional<OnboardingStep> lastCompletedStep;

    static const OnboardingProgress &defaultValue();

    bool operator==(const OnboardingProgress &other) const = default;
    QJsonObject toJson() const;
    // Throws JsonError for a present value of the wrong type or an unknown raw value.
    static OnboardingProgress fromJson(const QJsonValue &value);
};

} // namespace quillane
