/*
 * Turns each coordinator event into a queued call on the handler's thread, copying the event so it
 * outlives the emitting call; `handle` is looked up on delivery, and an event delivered while it
 * is empty is dropped.
 */
#include "app/CoordinatorEventHandler.h"

#include <QMetaObject>

namespace quillane {

CoordinatorEventHandler::CoordinatorEventHandler(QObject *parent)
    : QObject(parent)
{
}

std::function<void(const DictationCoordinatorEvent &)> CoordinatorEventHandler::eventSink(
    std::shared_ptr<CoordinatorEventHandler> handler)
{
    return [handler = std::move(handler)](const DictationCoordinatorEvent &event) {
        CoordinatorEventHandler *target = handler.get();
        QMetaObject::invokeMethod(
            target,
            [target, event] {
                if (target->handle) {
                    target->handle(event);
                }
            },
            Qt::QueuedConnection);
    };
}

} // namespace quillane
