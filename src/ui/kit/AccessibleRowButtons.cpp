/*
 * Presents an item view whose rows each carry one button to assistive technology as a three-level
 * tree: the list, its rows, and one push button per row. Rows and buttons are no QObjects, so each
 * level makes the one below on first request, registers it with QAccessible and keeps the id to
 * delete it later. Row text, geometry and state are read from the live view at each query, and a
 * press goes back to the view's RowButtonList part. The factory has to be installed before Qt
 * makes an accessible object for such a view, since Qt keeps the one it made first.
 */
#include "ui/kit/AccessibleRowButtons.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include <vector>

namespace quillane::ui {

namespace {

// Accessibility rectangles are in screen coordinates, while the view's are relative to its
// viewport. With the viewport's corner at (100, 200) on screen, a rectangle at (0, 40) moves to
// (100, 240) and keeps its size.
QRect onScreen(const QAbstractItemView *list, const QRect &inViewport)
{
    return inViewport.translated(list->viewport()->mapToGlobal(QPoint(0, 0)));
}

// None while the view is being taken down (its own part is gone first).
RowButtonList *rowButtonsOf(QAbstractItemView *view)
{
    return dynamic_cast<RowButtonList *>(view);
}

// Counts top-level rows only. Zero without a model or without the RowButtonList part, so isValid()
// fails for every row then; that is what lets code behind an isValid() check use rowButtonsOf()
// without testing for null.
int rowCountOf(QAbstractItemView *view)
{
    return view->model() && rowButtonsOf(view) ? view->model()->rowCount() : 0;
}

// Reads column 0 only. The view must have a model, so callers check isValid() first.
QString rowText(const QAbstractItemView *view, int row, int role)
{
    return view->model()->index(row, 0).data(role).toString();
}

// The button of one row. It holds just the view and a row number, so it refers to whatever row now
// stands at that number; the list drops it when the row generation changes.
class AccessibleRowButton final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    AccessibleRowButton(QAbstractItemView *list, int row)
        : m_list(list)
        , m_row(row)
    {
    }

    bool isValid() const override { return m_list && m_row < rowCountOf(m_list); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::PushButton; }
    QString text(QAccessible::Text kind) const override
    {
        if (!isValid()) {
            return {};
        }
        if (kind == QAccessible::Name) {
            return rowButtonsOf(m_list)->rowButtonName();
        }
        // Which row it acts on, as the row reads.
        if (kind == QAccessible::Description) {
            return rowText(m_list, m_row, Qt::AccessibleTextRole);
        }
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        return isValid() ? onScreen(m_list, rowButtonsOf(m_list)->rowButtonRect(m_row)) : QRect();
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.disabled = !m_list->isEnabled();
        // Partly showing counts as visible: in a viewport 200 high, a button at y 190 and 20 high
        // still intersects, one at y 200 does not. An empty rectangle intersects nothing and so is
        // reported invisible.
        state.invisible = !m_list->viewport()->rect().intersects(rowButtonsOf(m_list)->rowButtonRect(m_row));
        state.offscreen = state.invisible;
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: with two base classes the action part has an address of its own, and
        // the caller turns the void pointer straight back into that type.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        return isValid() && m_list->isEnabled() ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString &action) override
    {
        // Checked again here because the view may have been disabled or have lost the row since
        // the client asked for the action names. Unknown actions are ignored.
        if (action == pressAction() && isValid() && m_list->isEnabled()) {
            rowButtonsOf(m_list)->pressRowButton(m_row);
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // Becomes null when the view is destroyed, so an object a client still asks about turns
    // invalid instead of reaching a dead view.
    QPointer<QAbstractItemView> m_list;
    int m_row;
};

// One row as a list item with its button as the only child. It owns the button's registration and
// gives it up in its destructor, so deleting a row takes its button along.
class AccessibleButtonRow final : public QAccessibleInterface {
public:
    AccessibleButtonRow(QAbstractItemView *list, int row)
        : m_list(list)
        , m_row(row)
    {
    }
    ~AccessibleButtonRow() override
    {
        if (m_button) {
            QAccessible::deleteAccessibleInterface(m_button);
        }
    }

    bool isValid() const override { return m_list && m_row < rowCountOf(m_list); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
    }
    QAccessibleInterface *child(int index) const override
    {
        if (index != 0 || !isValid()) {
            return nullptr;
        }
        if (!m_button) {
            // Registering hands the object to QAccessible, which owns it from then on; only the id
            // is kept. Later calls return the same object, which indexOfChild() relies on when it
            // compares pointers.
            m_button = QAccessible::registerAccessibleInterface(new AccessibleRowButton(m_list, m_row));
        }
        return QAccessible::accessibleInterface(m_button);
    }
    int childCount() const override { return isValid() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return m_button && child == QAccessible::accessibleInterface(m_button) ? 0 : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Goes through child(0), so a hit test makes the button if nobody has asked for it yet. A
        // point elsewhere on the row gives null, meaning the row itself is hit.
        QAccessibleInterface *button = child(0);
        return button && button->rect().contains(x, y) ? button : nullptr;
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QString text(QAccessible::Text kind) const override
    {
        if (!isValid()) {
            return {};
        }
        if (kind == QAccessible::Name) {
            return rowText(m_list, m_row, Qt::AccessibleTextRole);
        }
        if (kind == QAccessible::Description) {
            return rowText(m_list, m_row, Qt::AccessibleDescriptionRole);
        }
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        return isValid() ? onScreen(m_list, m_list->visualRect(m_list->model()->index(m_row, 0))) : QRect();
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.disabled = !m_list->isEnabled();
        // The current row has the focus only while its list has it.
        state.focused = m_list->hasFocus() && m_list->currentIndex().row() == m_row;
        state.invisible = !m_list->viewport()->rect().intersects(m_list->visualRect(m_list->model()->index(m_row, 0)));
        state.offscreen = state.invisible;
        return state;
    }

private:
    QPointer<QAbstractItemView> m_list;
    int m_row;
    // Zero until the button is made; mutable because child() is const yet makes it on demand.
    mutable QAccessible::Id m_button = 0;
};

QAccessibleInterface *AccessibleRowButton::parent() const
{
    // Found by way of the list, so the result is the registered row object and not a second one
    // for the same row. Null once the view or the row is gone.
    QAccessibleInterface *list = m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
    return list ? list->child(m_row) : nullptr;
}

class AccessibleRowButtonList final : public QAccessibleWidget {
public:
    explicit AccessibleRowButtonList(QAbstractItemView *list)
        : QAccessibleWidget(list, QAccessible::List)
    {
    }
    ~AccessibleRowButtonList() override { forgetRows(); }

    int childCount() const override
    {
        fitRows();
        return static_cast<int>(m_rows.size());
    }
    QAccessibleInterface *child(int index) const override
    {
        fitRows();
        if (index < 0 || index >= static_cast<int>(m_rows.size())) {
            return nullptr;
        }
        // A reference into m_rows, so the id stored below is found again by the next call.
        QAccessible::Id &id = m_rows[static_cast<std::size_t>(index)];
        if (!id) {
            id = QAccessible::registerAccessibleInterface(new AccessibleButtonRow(list(), index));
        }
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Looks only at rows already made and makes none: a row that was never handed out cannot
        // be the one asked about.
        for (std::size_t index = 0; index < m_rows.size(); ++index) {
            if (m_rows[index] && QAccessible::accessibleInterface(m_rows[index]) == child) {
                return static_cast<int>(index);
            }
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QModelIndex index = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        // Uses the same condition as a row's focused state, so the list and its rows agree on
        // where the focus is.
        return list()->hasFocus() && list()->currentIndex().isValid() ? child(list()->currentIndex().row()) : nullptr;
    }

private:
    QAbstractItemView *list() const { return static_cast<QAbstractItemView *>(widget()); }

    // The rows are made anew whenever the view's rows change.
    void fitRows() const
    {
        // Every use of m_rows by childCount() and child() passes through here first. Going from
        // generation 4 with 3 rows to generation 5 with 5 rows deletes the three old objects and
        // leaves five zero ids, filled as rows are asked for.
        const RowButtonList *buttons = rowButtonsOf(list());
        // -2 stands for a view without its RowButtonList part. It differs from the starting -1,
        // and the row count is zero then as well, so the list shows no children.
        const int generation = buttons ? buttons->rowGeneration() : -2;
        if (m_generation != generation) {
            forgetRows();
            m_generation = generation;
        }
        m_rows.resize(static_cast<std::size_t>(rowCountOf(list())), 0);
    }
    void forgetRows() const
    {
        // Deleting by id also removes the object from QAccessible's registry; ids still zero
        // belong to rows never made.
        for (QAccessible::Id id : m_rows) {
            if (id) {
                QAccessible::deleteAccessibleInterface(id);
            }
        }
        m_rows.clear();
    }

    mutable std::vector<QAccessible::Id> m_rows;
    mutable int m_generation = -1;
};

QAccessibleInterface *rowButtonListFactory(const QString &, QObject *object)
{
    auto *list = qobject_cast<QAbstractItemView *>(object);
    // Null tells Qt that this factory does not handle the object, so other widgets, and item views
    // without row buttons, get their accessible object elsewhere.
    return list && rowButtonsOf(list) ? new AccessibleRowButtonList(list) : nullptr;
}

} // namespace

void installAccessibleRowButtons()
{
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(rowButtonListFactory);
        installed = true;
    }
}

} // namespace quillane::ui
