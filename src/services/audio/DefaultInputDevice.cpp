/*
 * Asks the sound server for its default source over a short-lived libpulse connection, then looks
 * that name up among Qt's inputs. The main loop is turned by hand on the calling thread, so the
 * callbacks run inside its dispatch step and need no lock. Reaching READY sends the request, the
 * reply fills the Query on the caller's stack, and its done flag ends the loop.
 */
#include "services/audio/DefaultInputDevice.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <QElapsedTimer>

namespace quillane {
namespace {

struct Query {
    bool done = false;
    std::optional<QByteArray> name;
};

void onServerInfo(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *query = static_cast<Query *>(userdata);
    // The info is null when the request failed. The name is copied because libpulse keeps it only
    // for the length of this callback.
    if (info != nullptr && info->default_source_name != nullptr && info->default_source_name[0] != '\0') {
        query->name = QByteArray(info->default_source_name);
    }
    query->done = true;
}

void onContextState(pa_context *context, void *userdata)
{
    auto *query = static_cast<Query *>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        if (pa_operation *operation = pa_context_get_server_info(context, onServerInfo, query)) {
            // This gives up only our reference; the request goes on and its reply still arrives.
            pa_operation_unref(operation);
        } else {
            query->done = true;
        }
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        query->done = true;
        break;
    default:
        break;
    }
}

} // namespace

std::optional<QByteArray> queryDefaultSourceName(std::chrono::milliseconds timeout)
{
    pa_mainloop *loop = pa_mainloop_new();
    if (loop == nullptr) {
        return std::nullopt;
    }
    Query query;
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "Quillane");
    if (context != nullptr) {
        pa_context_set_state_callback(context, onContextState, &query);
        // Never start a server just to ask about it.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            QElapsedTimer clock;
            clock.start();
            while (!query.done) {
                const qint64 left = timeout.count() - clock.elapsed();
                if (left <= 0) {
                    break;
                }
                // The poll timeout is in microseconds, so 250 ms left become 250000. Each round
                // gets only what remains, which keeps the whole query within the timeout.
                if (pa_mainloop_prepare(loop, int(left * 1000)) < 0 || pa_mainloop_poll(loop) < 0
                    || pa_mainloop_dispatch(loop) < 0) {
                    break;
                }
            }
            // Disconnecting changes the context's state, so the callback is detached first.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
        }
        pa_context_unref(context);
    }
    // Freed after the context, which works through this loop's API.
    pa_mainloop_free(loop);
    return query.name;
}

QAudioDevice chooseInputDevice(const QList<QAudioDevice> &inputs, const std::optional<QByteArray> &defaultSourceName)
{
    if (defaultSourceName) {
        for (const QAudioDevice &device : inputs) {
            if (device.id() == *defaultSourceName) {
                return device;
            }
        }
    }
    return inputs.isEmpty() ? QAudioDevice() : inputs.first();
}

} // namespace quillane
