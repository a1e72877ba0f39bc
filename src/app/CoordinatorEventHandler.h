#pragma once

#include "core/dictation/DictationState.h"

#include <QObject>

#include <functional>
#include <memory>

namespace quillane {

// Carries the dictation coordinator's events to the main thread, one queued
// call per event in emission order. The coordinator gets its sink while the
// controller is still being built; the controller fills `handle` right after.
class CoordinatorEventHandler : public QObject {
    Q_OBJECT

public:
    using Handle = std::function<void(const DictationCoordinatorEvent &)>;

    explicit CoordinatorEventHandler(QObject *parent = nullptr);

    Handle handle;

    // The sink for the coordinator: it keeps the handler alive and queues
    // each event for `handle` on the handler's thread.
    static std::function<void(const DictationCoordinatorEvent &)> eventSink(
        std::shared_ptr<CoordinatorEventHandler> handler);
};

} // namespace quillane
