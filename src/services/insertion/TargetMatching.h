#pragma once

#include "models/RuntimeModels.h"
#include "platform/desktop/Workspace.h"

#include <QString>

#include <optional>

namespace quillane::insertion {

// The name the error texts use: the localized name when present (even if
// empty), else the bundle identifier when present, else "target application".
QString displayName(const TargetApplication &target);

// Process ids are reused: a remembered id only still means the target when
// the process behind it is the same application (same bundle identifier, or
// the same name when the target has no identifier).
bool stillSameApplication(const TargetApplication &target, const desktop::RunningApplication &live);

// Whether `frontmost` is the target: by process id (still the same
// application), else by equal bundle identifier, else — only when the target
// has neither a process id nor an identifier — by names equal after trimming,
// ignoring case. A name never matches by containment.
bool isTarget(const TargetApplication &target, const desktop::RunningApplication &frontmost);

// The instance to activate among those sharing the target's bundle
// identifier: the active one, else an ordinary one, else the first.
std::optional<desktop::RunningApplication> preferredInstance(const QList<desktop::RunningApplication> &candidates);

} // namespace quillane::insertion
