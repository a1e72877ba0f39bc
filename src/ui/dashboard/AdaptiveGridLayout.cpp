#include "ui/dashboard/AdaptiveGridLayout.h"

#include <QWidget>

#include <algorithm>

namespace quillane::ui::dashboard {

AdaptiveGridLayout::AdaptiveGridLayout(int minimumColumnWidth, int spacing, QWidget *parent)
    : QLayout(parent)
    , m_minimumColumnWidth(minimumColumnWidth)
    , m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGridLayout::~AdaptiveGridLayout()
{
    while (QLayoutItem *item = takeAt(0)) {
        delete item;
    }
}

int AdaptiveGridLayout::columnCount(int width) const
{
    return std::max(1, (width + m_spacing) / (m_minimumColumnWidth + m_spacing));
}

void AdaptiveGridLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *AdaptiveGridLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

// The grid's height depends on its width: the layouts above it and the
// scrolling page take the height from heightForWidth at the width they give.
// Size hint and minimum are one column's width and a single item's height,
// never the height of one column of all items, or the page would keep that
// much room below the cards while they are drawn in two or three columns.
QSize AdaptiveGridLayout::sizeHint() const
{
    int height = 0;
    for (QLayoutItem *item : m_items) {
        height = std::max(height, item->sizeHint().height());
    }
    return {m_minimumColumnWidth, height};
}

QSize AdaptiveGridLayout::minimumSize() const
{
    int height = 0;
    for (QLayoutItem *item : m_items) {
        height = std::max(height, item->minimumSize().height());
    }
    return {m_minimumColumnWidth, height};
}

int AdaptiveGridLayout::heightForWidth(int width) const
{
    return layOut(QRect(0, 0, width, 0), false);
}

void AdaptiveGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    layOut(rect, true);
}

int AdaptiveGridLayout::layOut(const QRect &rect, bool apply) const
{
    const int columns = columnCount(rect.width());
    const int columnWidth = std::max(1, (rect.width() - m_spacing * (columns - 1)) / columns);
    int y = rect.y();
    for (int start = 0; start < m_items.size(); start += columns) {
        int rowHeight = 0;
        const int end = std::min<int>(int(m_items.size()), start + columns);
        for (int index = start; index < end; ++index) {
            QLayoutItem *item = m_items[index];
            const int height =
                item->hasHeightForWidth() ? item->heightForWidth(columnWidth) : item->sizeHint().height();
            rowHeight = std::max({rowHeight, height, item->minimumSize().height()});
        }
        if (apply) {
            for (int index = start; index < end; ++index) {
                const int x = rect.x() + (index - start) * (columnWidth + m_spacing);
                m_items[index]->setGeometry(QRect(x, y, columnWidth, rowHeight));
            }
        }
        y += rowHeight + m_spacing;
    }
    return m_items.isEmpty() ? 0 : y - m_spacing - rect.y();
}

} // namespace quillane::ui::dashboard
