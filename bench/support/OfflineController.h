#pragma once

// A controller on the real stores of a private XDG folder, for benchmarks of
// the windows drawn over it. What crosses the process boundary stays still:
// no shortcuts, no microphone, no typing, no keyring, no sync server.

#include "app/AppController.h"

#include <QTemporaryDir>

#include <memory>

namespace quillane::bench {

struct OfflineController {
    OfflineController();

    QTemporaryDir home;
    std::unique_ptr<AppController> controller;
};

} // namespace quillane::bench
