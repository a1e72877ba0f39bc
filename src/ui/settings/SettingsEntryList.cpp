/*
 * Lists titled entries with a painted Remove button per row and reports a wish to remove one by
 * its row number, leaving the removal to the receiver. The view passes rows to its model, has the
 * delegate measure them at the viewport's width and caches the heights, which the delegate reads
 * back for size hints and painting. Rows should therefore change through the view's resetRows and
 * appendRows, not through the model alone. Painting and mouse handling take the button's place
 * from the same delegate methods, so what is drawn is what reacts.
 */
#include "ui/settings/SettingsEntryList.h"

#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/QuillaneUI.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsRows.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>

namespace quillane::ui {

namespace {

// The fonts of the rows: the title, then the detail lines.
QFont titleFont(SettingsEntryStyle style)
{
    return style == SettingsEntryStyle::dictionaryTerm ? QuillaneFonts::body()
                                                       : QuillaneFonts::system(12, QFont::DemiBold);
}

QFont detailFont(SettingsEntryStyle style)
{
    return style == SettingsEntryStyle::dictionaryTerm ? QuillaneFonts::system(10) : QuillaneFonts::caption();
}

// Space between the title and its button, and between the lines of a stack.
constexpr int buttonSpacing = 8;
int lineSpacing(SettingsEntryStyle style)
{
    return style == SettingsEntryStyle::styleProfile ? 2 : 6;
}
// Both measuring and painting reach this limit through contentLines, which keeps the reserved and
// the drawn lines equal in number.
constexpr int snippetContentLines = 2;

} // namespace

// --- Model -----------------------------------------------------------------------------

int SettingsEntryListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, meaning a row, has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant SettingsEntryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const SettingsEntryRow &row = entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.title;
    case Qt::AccessibleDescriptionRole:
        return row.details.join(QLatin1Char('\n'));
    case DetailsRole:
        return row.details;
    case IDRole:
        return row.id;
    default:
        return {};
    }
}

void SettingsEntryListModel::resetRows(std::vector<SettingsEntryRow> rows)
{
    // The swap has to sit between the two calls: the view drops its old indexes on the reset and
    // reads the new rows after it.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void SettingsEntryListModel::appendRows(std::vector<SettingsEntryRow> rows)
{
    // With nothing to add, the range below would end before it starts, for example 3 to 2, which
    // Qt does not allow.
    if (rows.empty()) {
        return;
    }
    const int first = rowCount();
    // Both ends are inclusive: two rows added to three are announced as 3 to 4.
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

// --- Delegate --------------------------------------------------------------------------

SettingsEntryDelegate::SettingsEntryDelegate(SettingsEntryStyle style, SettingsEntryList *list)
    : QStyledItemDelegate(list)
    , m_style(style)
    , m_list(list)
{
}

QSize SettingsEntryDelegate::buttonSize() const
{
    // The hidden button supplies the size, so a change of its text or font reaches the measuring,
    // the painting and the clickable area together.
    return m_list->buttonPrototype()->sizeHint();
}

QStringList SettingsEntryDelegate::contentLines(const QString &content, int width) const
{
    // The viewport can have no width before its first layout, so at least 1 is passed on.
    const QString elided = elideToLines(content, detailFont(m_style), std::max(width, 1), snippetContentLines);
    // Empty content still counts as one blank line, so a snippet row keeps room for it.
    return elided.isEmpty() ? QStringList{QString()} : elided.split(QLatin1Char('\n'));
}

int SettingsEntryDelegate::rowHeight(const SettingsEntryRow &row, int width) const
{
    const int title = QFontMetrics(titleFont(m_style)).height();
    const QFontMetrics detail(detailFont(m_style));
    const int button = buttonSize().height();
    switch (m_style) {
    case SettingsEntryStyle::dictionaryTerm:
        return std::max(title, button) + lineSpacing(m_style) + detail.height();
    case SettingsEntryStyle::snippet: {
        const auto lines = static_cast<int>(contentLines(row.details.value(1), width).size());
        return std::max(title, button) + lineSpacing(m_style) + detail.height() + lineSpacing(m_style)
            + lines * detail.lineSpacing();
    }
    case SettingsEntryStyle::styleProfile:
        return std::max(title + lineSpacing(m_style) + detail.height(), button);
    }
    return title;
}

QRect SettingsEntryDelegate::removeButtonRect(const QRect &row) const
{
    const QSize size = buttonSize();
    const int titleLine = std::max(QFontMetrics(titleFont(m_style)).height(), size.height());
    // A profile centres the button on the whole row; the other styles centre it on the title line,
    // since their details run beneath it.
    const int band = m_style == SettingsEntryStyle::styleProfile ? row.height() : titleLine;
    // QRect::right() is the last pixel inside, hence the + 1: in a row from 0 to 299 a button 60
    // wide starts at 240 and ends at 299.
    return {row.right() - size.width() + 1, row.top() + (band - size.height()) / 2, size.width(), size.height()};
}

QRect SettingsEntryDelegate::rowRect(const QRect &item, int row) const
{
    // The gap belongs to the item below it and is cut off here. It has to match the one sizeHint
    // adds, or rows would be drawn out of place.
    const int gap = row > 0 ? rowGap : 0;
    return {item.left(), item.top() + gap, item.width(), m_list->rowHeight(row)};
}

QSize SettingsEntryDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // The height comes from the view's cache, so a row that has not been measured would count as 0
    // high.
    return {m_list->viewport()->width(), m_list->rowHeight(index.row()) + (index.row() > 0 ? rowGap : 0)};
}

void SettingsEntryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cast relies on the view having set its own model directly; a proxy model in between
    // would break it.
    const auto *model = static_cast<const SettingsEntryListModel *>(index.model());
    const SettingsEntryRow &row = model->entry(index.row());
    const QRect rect = rowRect(option.rect, index.row());
    const QColor primary = QuillaneUI::primaryText().resolved();
    const QColor muted = QuillaneUI::mutedText().resolved();
    const QFont title = titleFont(m_style);
    const QFont detail = detailFont(m_style);
    const QFontMetrics titleMetrics(title);
    const QFontMetrics detailMetrics(detail);
    const QRect button = removeButtonRect(rect);
    // Text beside the button ends 8 px before it. Detail lines below the title line use the full
    // row width.
    const int textRight = button.left() - buttonSpacing;

    // The painter is shared with the other rows, so the fonts and pens set here are undone at the
    // end.
    painter->save();
    auto drawLine = [&](const QFont &font, const QColor &color, const QRect &box, const QString &text) {
        painter->setFont(font);
        painter->setPen(color);
        const QFontMetrics metrics(font);
        painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          metrics.elidedText(text, Qt::ElideRight, box.width()));
    };
    if (m_style == SettingsEntryStyle::styleProfile) {
        // The button can be taller than the two lines: with a stack of 31 in a row of 36 the text
        // starts 2 px down.
        const int stack = titleMetrics.height() + lineSpacing(m_style) + detailMetrics.height();
        const int top = rect.top() + (rect.height() - stack) / 2;
        drawLine(title, primary, QRect(rect.left(), top, textRight - rect.left(), titleMetrics.height()), row.title);
        drawLine(detail, muted,
                 QRect(rect.left(), top + titleMetrics.height() + lineSpacing(m_style), textRight - rect.left(),
                       detailMetrics.height()),
                 row.details.value(0));
    } else {
        const int titleLine = std::max(titleMetrics.height(), button.height());
        drawLine(title, primary, QRect(rect.left(), rect.top(), textRight - rect.left(), titleLine), row.title);
        int top = rect.top() + titleLine + lineSpacing(m_style);
        drawLine(detail, muted, QRect(rect.left(), top, rect.width(), detailMetrics.height()), row.details.value(0));
        if (m_style == SettingsEntryStyle::snippet) {
            top += detailMetrics.height() + lineSpacing(m_style);
            // Uses the same width as the measuring did, so the content breaks into as many lines
            // as the row has room for.
            for (const QString &line : contentLines(row.details.value(1), rect.width())) {
                drawLine(detail, muted, QRect(rect.left(), top, rect.width(), detailMetrics.lineSpacing()), line);
                top += detailMetrics.lineSpacing();
            }
        }
    }

    // The Remove button, drawn as the prototype button would draw itself.
    QPushButton *prototype = m_list->buttonPrototype();
    SettingsControlState buttonState;
    buttonState.enabled = m_list->isEnabled();
    buttonState.hovered = buttonState.enabled && index == m_list->hoveredRow();
    // Pressed also needs hover, so sliding off the button while holding the mouse shows it
    // released, just as letting go there removes nothing.
    buttonState.pressed = buttonState.hovered && index == m_list->pressedRow();
    // The ring marks the current row, which is the one that Delete and Backspace act on.
    buttonState.focused = m_list->hasFocus() && index == m_list->currentIndex();
    paintSettingsBorderedButton(*painter, button, prototype->text(), prototype->font(), buttonState, std::nullopt,
                                QuillaneTheme::instance().scheme());
    painter->restore();
}

// --- View ------------------------------------------------------------------------------

SettingsEntryList::SettingsEntryList(SettingsEntryStyle style, QWidget *parent)
    : QListView(parent)
    , m_model(new SettingsEntryListModel(this))
    , m_prototype(makeBorderedButton(QStringLiteral("Remove"), this))
{
    installAccessibleRowButtons();
    // Only its look is used: it is never shown.
    m_prototype->hide();
    // The delegate asks the list for the prototype when it measures, so the prototype has to be
    // created first.
    m_delegate = new SettingsEntryDelegate(style, this);
    setModel(m_model);
    setItemDelegate(m_delegate);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    styleScrollBar(verticalScrollBar());
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Nothing is selected; the current index alone says which row the keyboard works on.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setResizeMode(QListView::Adjust);
    // Snippet content takes one or two lines, so those rows are measured one by one.
    m_uniformRows = style != SettingsEntryStyle::snippet;
    // Without tracking, move events come only while a mouse button is down, and hovering would not
    // show.
    setMouseTracking(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, [this] { viewport()->update(); });
}

int SettingsEntryList::rowHeight(int row) const
{
    const auto index = static_cast<std::size_t>(row);
    // A negative row turns into a huge unsigned number and fails the test, so it gives 0, as does
    // a row the model has but measureRows has not reached.
    return index < m_heights.size() ? m_heights[index] : 0;
}

void SettingsEntryList::resetRows(std::vector<SettingsEntryRow> rows)
{
    // Dropped with the old rows, so a press begun before the reset cannot end as the removal of a
    // new row.
    m_pressed = QPersistentModelIndex();
    m_hovered = QPersistentModelIndex();
    m_model->resetRows(std::move(rows));
    ++m_generation;
    m_heights.clear();
    measureRows(0);
}

void SettingsEntryList::appendRows(std::vector<SettingsEntryRow> rows)
{
    // Read before the rows are added, so it is the first new one; the heights before it stay valid
    // unless the width has changed.
    const int first = m_model->rowCount();
    m_model->appendRows(std::move(rows));
    ++m_generation;
    measureRows(first);
    // The new entry comes into sight.
    scrollToBottom();
}

// Brings the cached heights up to date from the given row on, then fits the list's own height to
// them.
void SettingsEntryList::measureRows(int first)
{
    const int width = viewport()->width();
    if (width != m_measuredWidth) {
        // Heights taken at another width are stale, so measuring starts over from row 0. The width
        // is stored before fitHeight can cause a further resize, so viewportEvent does not measure
        // again for the same width.
        m_measuredWidth = width;
        first = 0;
    }
    const int count = m_model->rowCount();
    m_heights.resize(static_cast<std::size_t>(count));
    for (int row = first; row < count; ++row) {
        // Rows of the fixed styles are all as tall as the first.
        m_heights[static_cast<std::size_t>(row)] =
            row > 0 && m_uniformRows ? m_heights[0] : m_delegate->rowHeight(m_model->entry(row), width);
    }
    fitHeight();
}

void SettingsEntryList::fitHeight()
{
    int height = 0;
    for (int rowHeight : m_heights) {
        height += rowHeight + SettingsEntryDelegate::rowGap;
    }
    // No gap above the first row.
    height = std::clamp(height - SettingsEntryDelegate::rowGap, 0, maximumVisibleHeight);
    // The second test catches a height that matches by chance but has not been fixed yet. Skipping
    // the call otherwise spares the surrounding layout needless work.
    if (height != this->height() || maximumHeight() != height) {
        setFixedHeight(height);
    }
}

QString SettingsEntryList::rowButtonName() const
{
    // The painted button takes its text from the same place, so the two cannot differ.
    return m_prototype->text();
}

QSize SettingsEntryList::sizeHint() const
{
    return {QListView::sizeHint().width(), height()};
}

QRect SettingsEntryList::removeButtonRect(int row) const
{
    // visualRect gives the whole item including its gap, in viewport coordinates; rowRect removes
    // the gap just as painting does.
    return m_delegate->removeButtonRect(m_delegate->rowRect(visualRect(m_model->index(row, 0)), row));
}

QModelIndex SettingsEntryList::buttonAt(const QPoint &position) const
{
    const QModelIndex index = indexAt(position);
    // A point on a row but outside its button gives an invalid index, which the mouse handlers
    // take as no button.
    return index.isValid() && removeButtonRect(index.row()).contains(position) ? index : QModelIndex();
}

void SettingsEntryList::updateRow(const QModelIndex &index)
{
    // Callers may pass an index that is no longer valid, such as a hovered row that has gone.
    if (index.isValid()) {
        viewport()->update(visualRect(index));
    }
}

void SettingsEntryList::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = buttonAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !index.isValid()) {
        QListView::mousePressEvent(event);
        return;
    }
    // Kept as a persistent index, it follows its row if others are added or removed before the
    // release, and turns invalid if the row itself goes.
    m_pressed = index;
    m_hovered = index;
    setCurrentIndex(index);
    updateRow(index);
}

void SettingsEntryList::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex index = buttonAt(event->position().toPoint());
    // Moving within one button repaints nothing. On a change both the row left and the row entered
    // are redrawn.
    if (index != QModelIndex(m_hovered)) {
        updateRow(m_hovered);
        m_hovered = index;
        updateRow(index);
    }
    // The base class did not see the press on the button, so it is not shown the drag that follows
    // either.
    if (!m_pressed.isValid()) {
        QListView::mouseMoveEvent(event);
    }
}

void SettingsEntryList::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed.isValid()) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    const QModelIndex pressed = m_pressed;
    // Cleared before the signal, so a receiver that resets the rows at once finds no press under
    // way.
    m_pressed = QPersistentModelIndex();
    updateRow(pressed);
    // The release has to fall on the button that was pressed: down on row 2 and up on row 3
    // removes neither.
    if (event->button() == Qt::LeftButton && buttonAt(event->position().toPoint()) == pressed) {
        Q_EMIT removeRequested(pressed.row());
    }
}

void SettingsEntryList::leaveEvent(QEvent *event)
{
    // Repainted before the index is cleared, since afterwards the row to redraw would be unknown.
    updateRow(m_hovered);
    m_hovered = QPersistentModelIndex();
    QListView::leaveEvent(event);
}

void SettingsEntryList::keyPressEvent(QKeyEvent *event)
{
    // The key press ends here when there is a current row; without one it goes to the base class
    // like other keys.
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && currentIndex().isValid()) {
        Q_EMIT removeRequested(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

void SettingsEntryList::focusOutEvent(QFocusEvent *event)
{
    QListView::focusOutEvent(event);
    // The current row stops saying it has the focus.
    if (QAccessible::isActive() && currentIndex().isValid()) {
        if (QAccessibleInterface *row = QAccessible::queryAccessibleInterface(this)->child(currentIndex().row())) {
            QAccessible::State changed;
            // The state in this event names what changed, not the new value, so true is right
            // although the focus was lost.
            changed.focused = true;
            QAccessibleStateChangeEvent left(row, changed);
            QAccessible::updateAccessibility(&left);
        }
    }
}

bool SettingsEntryList::viewportEvent(QEvent *event)
{
    // A scroll bar coming or going changes the width the rows wrap to.
    if (event->type() == QEvent::Resize && viewport()->width() != m_measuredWidth) {
        measureRows(0);
        // The item positions were laid out from the old heights, so they have to be computed again
        // after measuring.
        scheduleDelayedItemsLayout();
    }
    return QListView::viewportEvent(event);
}

} // namespace quillane::ui
