#pragma once

// Reads the windows of another process over the desktop's accessibility bus
// (AT-SPI), the way a screen reader does: the names of a window's objects in
// document order (a label's name is its text, a field's the name it is
// announced by), where a named control lies on the screen and the text a
// field holds, so a desktop test reads what a user sees and clicks what a
// user would click.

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
    // One object of another program's window on the bus.
    struct Node {
        QString service;
        QString path;
    };

    // Connects to the session's accessibility bus.
    AccessibleWindowReader();
    AccessibleWindowReader(const AccessibleWindowReader &) = delete;
    AccessibleWindowReader &operator=(const AccessibleWindowReader &) = delete;
    ~AccessibleWindowReader();

    bool isConnected() const { return m_bus.isConnected(); }
    // Why the reader is not connected, as the bus said.
    QString failure() const { return m_failure; }

    // The names of the window titled `title` of process `pid`, in document
    // order; empty while the program or its window is not (yet) on the bus.
    QStringList namesInWindow(qint64 pid, const QString &title);

    // Where the first showing object of that name lies on the screen; a label
    // counts only with `labels` (a switch and the label beside it share a name).
    std::optional<QRect> screenRectOf(qint64 pid, const QString &title, const QString &name, bool labels = false);

    // The first object of that name (or whose name starts with it, with
    // `prefix`) in document order, of any role; one on the screen before a
    // hidden one (another page's, say), which counts only when none shows.
    std::optional<Node> find(qint64 pid, const QString &title, const QString &name, bool prefix = false,
                             bool labels = true);
    // find() asked again until it answers or `timeoutMs` has passed.
    std::optional<Node> waitFor(qint64 pid, const QString &title, const QString &name, int timeoutMs,
                                bool prefix = false);
    // As waitFor(), for a control: labels do not count (a switch and the
    // title of its row share a name).
    std::optional<Node> waitForControl(qint64 pid, const QString &title, const QString &name, int timeoutMs);
    // The whole text of a field or label; empty when it has none.
    QString text(const Node &node);
    // Carries out the object's action of that name ("Toggle", "Press"; any
    // case) over the bus, as a screen reader or voice control does, without
    // the pointer; false when the object offers no such action.
    bool doAction(const Node &node, const QString &action);
    // The names of the object's actions ("Press", "Toggle", "SetFocus").
    QStringList actionNames(const Node &node);
    // Whether the object says a screen reader may move the focus to it.
    bool isFocusable(const Node &node);
    // Whether the object says it is checked (a switch on, a chosen segment or tab).
    bool isChecked(const Node &node);
    // Whether the object says it is the selected one (a tab, a preset).
    bool isSelected(const Node &node);
    // The name of the checked, showing radio button beside `node` when `node`
    // is a radio button that is not checked (one option of a set whose
    // chosen option is another); nothing otherwise.
    std::optional<QString> chosenBeside(const Node &node);
    // Whether the program counts its window of that title as its active one:
    // it has taken in the focus the window manager gave it, and every window
    // event before that.
    bool isActive(qint64 pid, const QString &title);
    // Its role as the bus names it ("page tab", "radio button", "slider").
    QString role(const Node &node) { return roleName(node); }
    // The program's window of that title itself.
    std::optional<Node> windowNode(qint64 pid, const QString &title) { return window(pid, title); }
    // The names of the windows of process `pid` on the bus, its open popups among them.
    QStringList windowNames(qint64 pid);
    // Where the object lies on the screen; empty when it is hidden or gone.
    QRect screenRect(const Node &node) { return extents(node); }
    // The same once two looks a quarter of a second apart agree: a page
    // turned by the wheel has come to rest (at most ten seconds).
    QRect stillExtents(const Node &node);
    // The value of a progress bar or slider and its range; none when the
    // object has no value (or is gone).
    struct Value {
        double current = 0;
        double minimum = 0;
        double maximum = 0;
    };
    std::optional<Value> value(const Node &node);
    // An object that says it has the keyboard focus: what it reads as, where
    // it lies on the screen and the part of the screen its window and every
    // object around it (a scrolled page's view) leave it to show in.
    struct Focused {
        Node node;
        QString name;
        QString role;
        QRect place;
        QRect seen;
    };
    // Every showing object of the window titled `title` that says it has the
    // focus, in document order.
    std::vector<Focused> focusedInWindow(qint64 pid, const QString &title);
    // Waits for the object of that name and clicks its middle; false when it
    // never came or is not on the screen. With `viewport` (the name of a
    // scrolled area) the area is first turned with the mouse wheel until the
    // object's middle lies inside it.
    bool click(qint64 pid, const QString &title, const QString &name, int timeoutMs, const QString &viewport = {});

private:
    QDBusMessage call(const Node &node, const QString &interface, const QString &method,
                      const QVariantList &arguments = {});
    std::vector<Node> children(const Node &node);
    QString name(const Node &node);
    QString roleName(const Node &node);
    bool hasState(const Node &node, int bit);
    QRect extents(const Node &node);
    std::optional<Node> window(qint64 pid, const QString &title);
    void collectFocused(const Node &node, const QRect &seen, std::vector<Focused> &found, int depth);
    // Visits every named object below `node` in document order until `visit` says stop.
    bool walk(const Node &node, const std::function<bool(const Node &, const QString &)> &visit, int depth = 0);

    QString m_connectionName;
    QDBusConnection m_bus;
    QString m_failure;
};

} // namespace quillane::test
