#pragma once

#include "core/refiner/LocalTranscriptRefiner.h"
#include "support/QtPrinters.h"

#include <QString>

#include <optional>

namespace quillane::test {

// A dictation context aimed at an application with the given identifier
// (none: no target application at all).
inline DictationContext contextFor(std::optional<QString> bundleIdentifier)
{
    DictationContext context;
    if (bundleIdentifier) {
        TargetApplication target;
        target.processIdentifier = 4242;
        target.bundleIdentifier = bundleIdentifier;
        context.target = target;
    }
    return context;
}

// The fields of most table rows: a name, the dictated text and what comes out.
struct TextCase {
    const char *name;
    QString text;
    QString expected;
};

} // namespace quillane::test
