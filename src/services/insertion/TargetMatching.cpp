/*
 * Compares a remembered target with a live application and picks one instance among several. The
 * functions keep no state. Evidence is ranked: process id backed by identity, then bundle
 * identifier, then name, and a weaker kind is not consulted where a stronger one was available and
 * failed.
 */
#include "services/insertion/TargetMatching.h"

namespace quillane::insertion {

namespace {

// An empty identifier counts as absent, so two applications without one do not match as equals.
bool hasText(const std::optional<QString> &value)
{
    return value.has_value() && !value->isEmpty();
}

QString normalisedName(const std::optional<QString> &name)
{
    return name ? name->trimmed().toLower() : QString();
}

} // namespace

QString displayName(const TargetApplication &target)
{
    if (target.localizedName) {
        return *target.localizedName;
    }
    if (target.bundleIdentifier) {
        return *target.bundleIdentifier;
    }
    return QStringLiteral("target application");
}

bool stillSameApplication(const TargetApplication &target, const desktop::RunningApplication &live)
{
    if (hasText(target.bundleIdentifier)) {
        return live.bundleIdentifier == target.bundleIdentifier;
    }
    const QString name = normalisedName(target.localizedName);
    if (!name.isEmpty()) {
        return normalisedName(live.localizedName) == name;
    }
    // Nothing to compare against: the id is all that is known.
    return true;
}

bool isTarget(const TargetApplication &target, const desktop::RunningApplication &frontmost)
{
    if (target.processIdentifier > 0 && frontmost.processIdentifier == target.processIdentifier
        && stillSameApplication(target, frontmost)) {
        return true;
    }
    if (hasText(target.bundleIdentifier) && frontmost.bundleIdentifier == target.bundleIdentifier) {
        return true;
    }
    // A reused id must not be rescued by its name: target 412 "Notes" against frontmost 412
    // "Files" fails the identity check above and ends here.
    if (target.processIdentifier > 0 || hasText(target.bundleIdentifier)) {
        return false;
    }
    const QString wanted = normalisedName(target.localizedName);
    return !wanted.isEmpty() && wanted == normalisedName(frontmost.localizedName);
}

std::optional<desktop::RunningApplication> preferredInstance(const QList<desktop::RunningApplication> &candidates)
{
    // A full pass for each preference, so an active instance late in the list still beats an
    // ordinary one ahead of it.
    for (const auto &app : candidates) {
        if (app.isActive) {
            return app;
        }
    }
    for (const auto &app : candidates) {
        if (app.isRegular) {
            return app;
        }
    }
    if (!candidates.isEmpty()) {
        return candidates.front();
    }
    return std::nullopt;
}

} // namespace quillane::insertion
