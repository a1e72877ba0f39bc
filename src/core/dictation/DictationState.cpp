/*
 * Gives DictationState its display text and its equality, in which just the payload that belongs
 * to the current case takes part.
 */
#include "core/dictation/DictationState.h"

namespace quillane {

QString DictationState::statusText() const
{
    switch (m_case) {
    case Case::idle:
        return QStringLiteral("Ready");
    case Case::recording:
        return QStringLiteral("Recording...");
    case Case::processing:
        return QStringLiteral("AI Processing...");
    case Case::error:
        return QStringLiteral("Error occurred");
    }
    return QString();
}

bool DictationState::operator==(const DictationState &other) const
{
    if (m_case != other.m_case) {
        return false;
    }
    switch (m_case) {
    case Case::processing:
        return m_showsProgressIndicator == other.m_showsProgressIndicator;
    case Case::error:
        return m_message == other.m_message;
    // Idle and recording carry no payload, so once the cases agree there is nothing left to
    // compare.
    default:
        return true;
    }
}

} // namespace quillane
