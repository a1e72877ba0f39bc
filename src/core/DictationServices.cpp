/*
 * Turns byte counts into a download fraction: 50 of 200 gives 0.25, and 210 of 200 is held at 1.
 */
#include "core/DictationServices.h"

namespace quillane {

std::optional<double> ModelDownloadProgress::fractionCompleted() const
{
    if (totalBytesExpected < 1) {
        return std::nullopt;
    }
    return clampUnit(static_cast<double>(bytesReceived) / static_cast<double>(totalBytesExpected));
}

} // namespace quillane
