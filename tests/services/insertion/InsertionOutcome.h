#pragma once

#include "core/QuillaneError.h"
#include "services/insertion/TextInsertionService.h"

#include <QString>
#include <qcorotask.h>

namespace quillane::test {

// What an insertion ends in, as the user is told it: the error's text, or
// "(no error)" where the words count as typed.
inline QCoro::Task<QString> outcomeOf(insertion::TextInsertionService &service, QString text, TargetApplication target)
{
    try {
        co_await service.insert(std::move(text), std::move(target));
    } catch (const QuillaneError &error) {
        co_return error.description();
    }
    co_return QStringLiteral("(no error)");
}

} // namespace quillane::test
