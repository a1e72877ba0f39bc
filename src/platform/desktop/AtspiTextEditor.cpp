// libatspi pulls in GLib headers that use "signals" as a member name, so they
// come before any Qt header.
#include <atspi/atspi.h>

#include "platform/desktop/AtspiTextEditor.h"
#include "platform/desktop/TextOffsets.h"

#include <QFuture>
#include <QPromise>

#include <qcorofuture.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quillane::desktop {

namespace {

// The thread that owns libatspi. It is started on first use and lives as long
// as the process: libatspi keeps global state that cannot be torn down and
// set up again.
class AtspiThread {
public:
    static AtspiThread &instance()
    {
        static AtspiThread *thread = new AtspiThread;
        return *thread;
    }

    template <typename R>
    QFuture<R> run(std::function<R()> work)
    {
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        auto *job = new std::function<void()>([promise, work = std::move(work)] {
            promise->addResult(work());
            promise->finish();
        });
        g_main_context_invoke_full(
            m_context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()> *>(data))();
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
        return future;
    }

    // Only on the thread itself.
    bool ready()
    {
        if (!m_initTried) {
            m_initTried = true;
            // Without any bus address libdbus would autolaunch a session bus
            // that outlives us; there is no accessibility to reach then anyway.
            if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
                && qEnvironmentVariableIsEmpty("AT_SPI_BUS_ADDRESS")) {
                return false;
            }
            const int rc = atspi_init();
            m_ready = rc == 0 || rc == 1;
            if (m_ready) {
                // Move libatspi's bus connection off the default context (the
                // one the application's own event loop runs) onto ours.
                atspi_set_main_context(m_context);
                // Answers must be live: nothing here processes the change
                // events that would keep a cache current.
                AtspiAccessible *desktop = atspi_get_desktop(0);
                if (desktop) {
                    atspi_accessible_set_cache_mask(desktop, ATSPI_CACHE_NONE);
                    g_object_unref(desktop);
                }
            }
        }
        return m_ready;
    }

private:
    AtspiThread()
    {
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        std::thread([this] {
            g_main_context_push_thread_default(m_context);
            g_main_loop_run(m_loop);
        }).detach();
    }

    GMainContext *m_context = nullptr;
    GMainLoop *m_loop = nullptr;
    bool m_initTried = false;
    bool m_ready = false;
};

template <typename T>
struct GObjectRef {
    T *p = nullptr;
    GObjectRef() = default;
    explicit GObjectRef(T *object) : p(object) {}
    GObjectRef(const GObjectRef &) = delete;
    GObjectRef &operator=(const GObjectRef &) = delete;
    GObjectRef(GObjectRef &&other) noexcept : p(std::exchange(other.p, nullptr)) {}
    GObjectRef &operator=(GObjectRef &&other) noexcept
    {
        std::swap(p, other.p);
        return *this;
    }
    ~GObjectRef()
    {
        if (p) {
            g_object_unref(p);
        }
    }
    explicit operator bool() const { return p != nullptr; }
};

void clear(GError *&error)
{
    if (error) {
        g_error_free(error);
        error = nullptr;
    }
}

bool hasState(AtspiAccessible *node, AtspiStateType state, AtspiStateSet *set)
{
    Q_UNUSED(node);
    return set && atspi_state_set_contains(set, state);
}

// Depth-first search for the element that has the keyboard focus. Windows
// marked active are searched first; the node budget bounds the cost in huge
// trees.
GObjectRef<AtspiAccessible> findFocused(AtspiAccessible *node, int depth, int &budget)
{
    if (!node || depth > 64 || --budget < 0) {
        return {};
    }
    GObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(node));
    if (hasState(node, ATSPI_STATE_FOCUSED, states.p) && depth > 0) {
        return GObjectRef<AtspiAccessible>(ATSPI_ACCESSIBLE(g_object_ref(node)));
    }
    if (hasState(node, ATSPI_STATE_MANAGES_DESCENDANTS, states.p) || hasState(node, ATSPI_STATE_DEFUNCT, states.p)) {
        return {};
    }
    GError *error = nullptr;
    const gint count = atspi_accessible_get_child_count(node, &error);
    if (error) {
        clear(error);
        return {};
    }
    std::vector<GObjectRef<AtspiAccessible>> children;
    for (gint i = 0; i < count && i < 10000; ++i) {
        GObjectRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, &error));
        clear(error);
        if (child) {
            children.push_back(std::move(child));
        }
    }
    if (depth == 0) {
        // The application's windows: the active ones first.
        std::stable_partition(children.begin(), children.end(), [](const GObjectRef<AtspiAccessible> &window) {
            GObjectRef<AtspiStateSet> windowStates(atspi_accessible_get_state_set(window.p));
            return windowStates && atspi_state_set_contains(windowStates.p, ATSPI_STATE_ACTIVE);
        });
    }
    for (const auto &child : children) {
        if (auto found = findFocused(child.p, depth + 1, budget)) {
            return found;
        }
    }
    return {};
}

// The focused element of the process when it is editable text, and how its
// toolkit counts offsets.
struct FocusedElement {
    GObjectRef<AtspiAccessible> element;
    // AT-SPI offsets are code points, but Qt (6.4 at least) passes its
    // QString indices through unchanged, which are UTF-16 units.
    bool offsetsInUtf16 = false;
    explicit operator bool() const { return bool(element); }
};

bool toolkitCountsUtf16(AtspiAccessible *app)
{
    GError *error = nullptr;
    gchar *toolkit = atspi_accessible_get_toolkit_name(app, &error);
    clear(error);
    const bool qt = toolkit && QByteArray(toolkit).compare("Qt", Qt::CaseInsensitive) == 0;
    g_free(toolkit);
    return qt;
}

FocusedElement focusedEditable(qint64 processIdentifier)
{
    if (processIdentifier <= 0) {
        return {};
    }
    GObjectRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        return {};
    }
    GError *error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop.p, &error);
    clear(error);
    for (gint i = 0; i < count; ++i) {
        GObjectRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.p, i, &error));
        clear(error);
        if (!app) {
            continue;
        }
        const guint pid = atspi_accessible_get_process_id(app.p, &error);
        if (error) {
            clear(error);
            continue;
        }
        if (qint64(pid) != processIdentifier) {
            continue;
        }
        int budget = 20000;
        GObjectRef<AtspiAccessible> focused = findFocused(app.p, 0, budget);
        if (!focused) {
            continue;
        }
        GObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(focused.p));
        if (!states || !atspi_state_set_contains(states.p, ATSPI_STATE_EDITABLE)) {
            return {};
        }
        GObjectRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(focused.p));
        GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(focused.p));
        if (!editable || !text) {
            return {};
        }
        FocusedElement result;
        result.element = std::move(focused);
        result.offsetsInUtf16 = toolkitCountsUtf16(app.p);
        return result;
    }
    return {};
}

qsizetype toUtf16(const QString &text, gint offset, bool offsetsInUtf16)
{
    return offsetsInUtf16 ? qBound<qsizetype>(0, qsizetype(offset), text.size()) : utf16OffsetOf(text, offset);
}

gint fromUtf16(const QString &text, qsizetype offset, bool offsetsInUtf16)
{
    return gint(offsetsInUtf16 ? qBound<qsizetype>(0, offset, text.size()) : codePointsBefore(text, offset));
}

std::optional<FocusedText> readText(AtspiAccessible *element, bool offsetsInUtf16)
{
    GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(element));
    if (!text) {
        return std::nullopt;
    }
    GError *error = nullptr;
    const gint characters = atspi_text_get_character_count(text.p, &error);
    if (error) {
        clear(error);
        return std::nullopt;
    }
    gchar *utf8 = atspi_text_get_text(text.p, 0, characters, &error);
    if (error || !utf8) {
        clear(error);
        g_free(utf8);
        return std::nullopt;
    }
    FocusedText focused;
    focused.value = QString::fromUtf8(utf8);
    g_free(utf8);

    const gint selections = atspi_text_get_n_selections(text.p, &error);
    if (!error && selections > 0) {
        AtspiRange *range = atspi_text_get_selection(text.p, 0, &error);
        if (!error && range) {
            const gint start = qMin(range->start_offset, range->end_offset);
            const gint end = qMax(range->start_offset, range->end_offset);
            const qsizetype from = toUtf16(focused.value, start, offsetsInUtf16);
            const qsizetype to = toUtf16(focused.value, end, offsetsInUtf16);
            focused.selectedRange = TextRange{from, to - from};
        }
        g_free(range);
    }
    clear(error);
    if (!focused.selectedRange) {
        const gint caret = atspi_text_get_caret_offset(text.p, &error);
        if (!error && caret >= 0) {
            focused.selectedRange = TextRange{toUtf16(focused.value, caret, offsetsInUtf16), 0};
        }
        clear(error);
    }
    return focused;
}

} // namespace

// GCC 12 mishandles temporaries inside a co_await expression (they can be
// destroyed twice), so every awaited future below is a named local first.

QCoro::Task<bool> AtspiTextEditor::isTrusted()
{
    QFuture<bool> future = AtspiThread::instance().run<bool>([] { return AtspiThread::instance().ready(); });
    const bool trusted = co_await future;
    co_return trusted;
}

QCoro::Task<std::optional<FocusedText>> AtspiTextEditor::focusedText(qint64 processIdentifier)
{
    std::function<std::optional<FocusedText>()> work = [processIdentifier]() -> std::optional<FocusedText> {
            if (!AtspiThread::instance().ready()) {
                return std::nullopt;
            }
            FocusedElement focused = focusedEditable(processIdentifier);
            if (!focused) {
                return std::nullopt;
            }
            return readText(focused.element.p, focused.offsetsInUtf16);
        };
    QFuture<std::optional<FocusedText>> future = AtspiThread::instance().run<std::optional<FocusedText>>(std::move(work));
    std::optional<FocusedText> result = co_await future;
    co_return result;
}

QCoro::Task<bool> AtspiTextEditor::editFocusedText(qint64 processIdentifier, TextEditPlanner planner)
{
    std::function<bool()> work = [processIdentifier, planner]() -> bool {
        if (!AtspiThread::instance().ready()) {
            return false;
        }
        FocusedElement focused = focusedEditable(processIdentifier);
        if (!focused) {
            return false;
        }
        AtspiAccessible *element = focused.element.p;
        const std::optional<FocusedText> current = readText(element, focused.offsetsInUtf16);
        if (!current) {
            return false;
        }
        const std::optional<TextEdit> edit = planner(*current);
        if (!edit) {
            return false;
        }
        GObjectRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(element));
        if (!editable) {
            return false;
        }
        GError *error = nullptr;
        const QByteArray utf8 = edit->newValue.toUtf8();
        const gboolean written = atspi_editable_text_set_text_contents(editable.p, utf8.constData(), &error);
        if (error || !written) {
            clear(error);
            return false;
        }
        GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(element));
        if (text) {
            atspi_text_set_caret_offset(text.p, fromUtf16(edit->newValue, edit->caret, focused.offsetsInUtf16), &error);
            clear(error);
        }
        return true;
    };
    QFuture<bool> future = AtspiThread::instance().run<bool>(std::move(work));
    const bool written = co_await future;
    co_return written;
}

} // namespace quillane::desktop
