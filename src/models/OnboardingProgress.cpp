/*
 * Saves and restores how far a user got through onboarding, as one JSON object. Writing emits each
 * field under a fixed key, while reading starts from a default-constructed value and fills in what
 * the object holds, so a missing key leaves a sensible default. Two fields are more than copies on
 * reading: the skipped flag is derived when absent, and one model preset is replaced.
 */
#include "models/OnboardingProgress.h"

namespace quillane {

const OnboardingProgress &OnboardingProgress::defaultValue()
{
    static const OnboardingProgress value;
    return value;
}

QJsonObject OnboardingProgress::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("isCompleted"), isCompleted);
    object.insert(QStringLiteral("hasCompletedTestRecording"), hasCompletedTestRecording);
    object.insert(QStringLiteral("hasCompletedGuidedPractice"), hasCompletedGuidedPractice);
    object.insert(QStringLiteral("skippedGuidedPractice"), skippedGuidedPractice);
    object.insert(QStringLiteral("profile"), profile.toJson());
    // Written as it stands, even for gemmaE2B; the swap happens in fromJson, so that preset does
    // not compare equal after a round trip.
    object.insert(QStringLiteral("selectedModelPreset"), toRaw(selectedModelPreset));
    if (lastCompletedStep) {
        // The qualifier is needed: inside this member, plain toJson would find the member and hide
        // the free overloads.
        object.insert(QStringLiteral("lastCompletedStep"), quillane::toJson(*lastCompletedStep));
    }
    return object;
}

OnboardingProgress OnboardingProgress::fromJson(const QJsonValue &value)
{
    const QJsonObject object = json::requireObject(value, QStringLiteral("onboarding progress"));
    OnboardingProgress progress;
    progress.isCompleted = json::optionalBool(object, QStringLiteral("isCompleted")).value_or(false);
    progress.hasCompletedTestRecording =
        json::optionalBool(object, QStringLiteral("hasCompletedTestRecording")).value_or(false);
    progress.hasCompletedGuidedPractice =
        json::optionalBool(object, QStringLiteral("hasCompletedGuidedPractice")).value_or(false);
    // Must follow the two reads it depends on. Without the key, completed onboarding with no
    // guided practice counts as skipped: true and false give true, while true and true give false.
    progress.skippedGuidedPractice = json::optionalBool(object, QStringLiteral("skippedGuidedPractice"))
                                         .value_or(progress.isCompleted && !progress.hasCompletedGuidedPractice);
    if (const auto profile = json::optionalObject(object, QStringLiteral("profile"))) {
        progress.profile = OnboardingProfile::fromJson(*profile);
    }
    const auto preset = json::optionalEnum(object, QStringLiteral("selectedModelPreset"), onboardingModelPresetFromRaw)
                            .value_or(OnboardingModelPreset::base);
    // The experimental Gemma preset is never restored; it comes back as the large whisper model.
    progress.selectedModelPreset = preset == OnboardingModelPreset::gemmaE2B ? OnboardingModelPreset::largeV3 : preset;
    const QJsonValue step = object.value(QStringLiteral("lastCompletedStep"));
    if (!step.isUndefined() && !step.isNull()) {
        progress.lastCompletedStep = onboardingStepFromJson(step);
    }
    return progress;
}

} // namespace quillane
