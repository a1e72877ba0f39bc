#pragma once

// A window's accessibility tree as a screen reader walks it, in process:
// the same objects, roles, names and states Qt hands to the desktop's
// accessibility bus.

#include <QAccessible>
#include <QHash>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace quillane::ui::accessibility {

inline QString describe(QAccessibleInterface *node)
{
    const QObject *object = node->object();
    return QStringLiteral("%1 '%2' (%3)")
        .arg(qAccessibleRoleString(node->role()), node->text(QAccessible::Name),
             object ? (object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                                      : object->objectName())
                    : QStringLiteral("?"));
}

// Visits every object below `window` (not the window itself), parents first.
inline void walkTree(QWidget *window, const std::function<void(QAccessibleInterface *)> &visit)
{
    const std::function<void(QAccessibleInterface *, int)> walk = [&](QAccessibleInterface *node, int depth) {
        if (depth > 0) {
            visit(node);
        }
        for (int index = 0; index < node->childCount() && depth < 64; ++index) {
            if (QAccessibleInterface *child = node->child(index)) {
                walk(child, depth + 1);
            }
        }
    };
    if (QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window)) {
        walk(root, 0);
    }
}

// What tells a screen-reader user nothing or too much: an object inside the
// window announced as a window of its own (Qt's Window and Border roles, a
// "frame" on the bus), a nameless filler with nothing in it, a hidden twin
// of a control (the same role and name as a control beside it that shows),
// a label that says nothing (a decorative dot),
// and a set of radio buttons outside a named grouping, where the user hears
// the choices without what they choose. Each as describe() gives it.
inline QStringList treeFaults(QWidget *window)
{
    QStringList faults;
    QHash<QString, QList<QAccessibleInterface *>> controls;
    walkTree(window, [&](QAccessibleInterface *node) {
        const QAccessible::Role role = node->role();
        if (!node->state().invisible) {
            int choices = 0;
            for (int index = 0; index < node->childCount(); ++index) {
                QAccessibleInterface *child = node->child(index);
                choices += child && child->role() == QAccessible::RadioButton && !child->state().invisible ? 1 : 0;
            }
            if (choices > 1 && (role != QAccessible::Grouping || node->text(QAccessible::Name).isEmpty())) {
                faults << QStringLiteral("choices outside a named grouping: ") + describe(node);
            }
        }
        if (role == QAccessible::Window || role == QAccessible::Border) {
            faults << QStringLiteral("frame: ") + describe(node);
        }
        if (role == QAccessible::Client && node->childCount() == 0 && node->text(QAccessible::Name).isEmpty()
            && !node->state().invisible) {
            faults << QStringLiteral("nameless filler: ") + describe(node);
        }
        if (role == QAccessible::StaticText && node->text(QAccessible::Name).isEmpty() && !node->state().invisible) {
            faults << QStringLiteral("nameless label: ") + describe(node);
        }
        if (role == QAccessible::PushButton || role == QAccessible::RadioButton || role == QAccessible::CheckBox
            || role == QAccessible::PageTab) {
            QAccessibleInterface *parent = node->parent();
            controls[QStringLiteral("%1/%2/%3")
                         .arg(quintptr(parent ? parent->object() : nullptr))
                         .arg(int(role))
                         .arg(node->text(QAccessible::Name))]
                << node;
        }
    });
    for (const QList<QAccessibleInterface *> &same : std::as_const(controls)) {
        if (same.size() < 2) {
            continue;
        }
        for (QAccessibleInterface *node : same) {
            if (node->state().invisible) {
                faults << QStringLiteral("hidden twin: ") + describe(node);
            }
        }
    }
    return faults;
}

} // namespace quillane::ui::accessibility
