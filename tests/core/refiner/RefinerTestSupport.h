#pragma once

#include "core/refiner/LocalTranscriptRefiner.h"

#include <QString>

#include <optional>
#include <ostream>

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

// Shows line breaks and tabs when a table row fails.
inline std::string visible(const QString &text)
{
    QString shown = text;
    shown.replace(u'\n', QStringLiteral("\\n")).replace(u'\t', QStringLiteral("\\t")).replace(u'\r', QStringLiteral("\\r"));
    return shown.toStdString();
}

} // namespace quillane::test

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << quillane::test::visible(text) << '"';
}
QT_END_NAMESPACE
