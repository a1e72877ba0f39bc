#pragma once

#include <exception>

namespace quillane {

// Thrown into the coroutine that awaited an operation stopped by cancel():
// the engine was killed or the download aborted, and nothing partial remains.
// It is not a failure to show the user; callers that asked for the
// cancellation simply drop it.
class OperationCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "Operation cancelled."; }
};

} // namespace quillane
