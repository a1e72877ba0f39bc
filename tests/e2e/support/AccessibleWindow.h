#pragma once

// Reads the windows of another process over the desktop's accessibility bus
// (AT-SPI), the way a screen reader does: the names of a window's objects in
// document order (a label's name is its text, a field's the name it is
// announced by) and where a named control lies on the screen, so a desktop
// test reads what a user sees and clicks what a user would click.

#include <QDBusConnection>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

class QDBusMessage;

namespace quillane::test {

class AccessibleWindowReader {
public:
    // Connects to the session's accessibility bus.
    AccessibleWindowReader();
    AccessibleWindowReader(const AccessibleWindowReader &) = delete;
    AccessibleWindowReader &operator=(const AccessibleWindowReader &) = delete;
    ~AccessibleWindowReader();

    bool isConnected() const { return m_bus.isConnected(); }

    // The names of the window titled `title` of process `pid`, in document
    // order; empty while the program or its window is not (yet) on the bus.
    QStringList namesInWindow(qint64 pid, const QString &title);

    // Where the first showing object of that name lies on the screen; a label
    // counts only with `labels` (a switch and the label beside it share a name).
    std::optional<QRect> screenRectOf(qint64 pid, const QString &title, const QString &name, bool labels = false);

private:
    struct Node {
        QString service;
        QString path;
    };

    QDBusMessage call(const Node &node, const QString &interface, const QString &method,
                      const QVariantList &arguments = {});
    std::vector<Node> children(const Node &node);
    QString name(const Node &node);
    QString roleName(const Node &node);
    QRect extents(const Node &node);
    std::optional<Node> window(qint64 pid, const QString &title);
    // Visits every named object below `node` in document order until `visit` says stop.
    bool walk(const Node &node, const std::function<bool(const Node &, const QString &)> &visit, int depth = 0);

    QString m_connectionName;
    QDBusConnection m_bus;
};

} // namespace quillane::test
