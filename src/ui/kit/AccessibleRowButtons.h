#pragma once

// What a screen reader finds in a list whose rows each carry a button the
// list paints itself (a "Remove" beside each entry): one item per row, named
// and described as the model gives each row to a screen reader
// (Qt::AccessibleTextRole, Qt::AccessibleDescriptionRole), each holding its
// button, which a press of the reader carries out. The buttons are painted,
// no widgets: Qt's own list knew nothing of them.

#include <QRect>
#include <QString>

namespace quillane::ui {

// What a QAbstractItemView whose rows carry a painted button tells its
// screen-reader object. The view is the object that implements this.
class RowButtonList {
public:
    virtual ~RowButtonList() = default;

    // What every row's button reads.
    virtual QString rowButtonName() const = 0;
    // Where the button of `row` lies, in the view's viewport.
    virtual QRect rowButtonRect(int row) const = 0;
    // Does what a click on the button of `row` does.
    virtual void pressRowButton(int row) = 0;
    // Counts the changes of the rows: a screen reader's rows are made anew
    // whenever it moves.
    virtual int rowGeneration() const = 0;
};

// Lets every such view answer screen readers as above. Later calls do nothing.
void installAccessibleRowButtons();

} // namespace quillane::ui
