#pragma once

// Reads the windows of another process through the desktop's accessibility
// bus (AT-SPI), the way a screen reader does: elements found by their
// accessible name, their place on the screen and their text. Lets a desktop
// test click what a user sees instead of guessing pixel positions.

#include <QDBusConnection>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillane::test {

class AccessibleTree {
public:
    struct Element {
        QString service;
        QString path;
    };

    // Connects to the session's accessibility bus; false without one.
    bool connect();
    // Searches only the top-level window of this title (all windows when empty).
    void restrictToWindow(const QString &title) { m_window = title; }

    // The first element of process `pid` whose name is `name` (or starts with
    // it when `prefix`), preferring one that is on the screen.
    std::optional<Element> find(qint64 pid, const QString &name, bool prefix = false);
    // Every name in the process's tree, for messages.
    QStringList names(qint64 pid);
    QRect extents(const Element &element);
    QString text(const Element &element);
    QString name(const Element &element);

    // Finds `name` and clicks the middle of it with xdotool; false when absent.
    // With `viewport` (the name of a scrolled area) the area is first scrolled
    // with the mouse wheel until the element's middle is inside it.
    bool click(qint64 pid, const QString &name, int timeoutMs, const QString &viewport = {});
    // Waits until an element of that name (or prefix) exists.
    std::optional<Element> waitFor(qint64 pid, const QString &name, int timeoutMs, bool prefix = false);

private:
    std::optional<Element> application(qint64 pid);
    QList<Element> children(const Element &element);
    bool showing(const Element &element);

    std::optional<Element> root(qint64 pid);

    std::optional<QDBusConnection> m_bus;
    QString m_window;
};

} // namespace quillane::test
