#pragma once

#include "platform/desktop/AccessibleTextEditor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <memory>

namespace quillane::desktop {

// The accessibility interface of Linux desktops: the AT-SPI 2 protocol on the
// accessibility bus, spoken through Qt D-Bus with asynchronous calls. Nothing
// blocks the event loop, and no second thread shares state with it (libatspi
// attaches its per-application connections to the default GLib context, which
// the application's own event loop runs, so it cannot be kept off that thread).
// Main thread.
class AtspiTextEditor : public AccessibleTextEditor {
public:
    // How long a call may wait for its answer, and how long the read-back
    // after an unanswered write may wait (shorter: the application is known to
    // be slow, and the user is waiting).
    struct Timing {
        int callTimeoutMs = 1500;
        int readBackTimeoutMs = 500;
    };

    AtspiTextEditor();
    explicit AtspiTextEditor(Timing timing);
    ~AtspiTextEditor() override;

    QCoro::Task<bool> isTrusted() override;
    QCoro::Task<TextEditResult> editFocusedText(qint64 processIdentifier, TextEditPlanner planner) override;

    // Reads the focused editable text of the process without changing it.
    QCoro::Task<std::optional<FocusedText>> focusedText(qint64 processIdentifier);

    // An object on the accessibility bus.
    struct Reference {
        QString service;
        QDBusObjectPath path;
    };

private:
    struct Element;
    QCoro::Task<bool> connectBus();
    QCoro::Task<std::optional<QDBusMessage>> call(QDBusMessage message);
    QCoro::Task<QDBusMessage> send(QDBusMessage message, int timeoutMs);
    QCoro::Task<std::optional<QString>> readValue(Reference node, int timeoutMs);
    QCoro::Task<std::optional<Element>> focusedEditable(qint64 processIdentifier);
    QCoro::Task<std::optional<Reference>> findFocused(Reference node, int depth, int *budget);
    QCoro::Task<quint64> states(Reference node);
    QCoro::Task<QList<Reference>> children(Reference node);
    QCoro::Task<std::optional<FocusedText>> readText(Element element);

    Timing m_timing;
    std::unique_ptr<QDBusConnection> m_bus;
};

} // namespace quillane::desktop
