#pragma once

// The dashboard's one adaptive grid: as many equal columns of at least
// `minimumColumnWidth` as the width allows (never fewer than one), items in
// order row by row, each row as tall as its tallest item.

#include <QLayout>
#include <QList>

namespace quillane::ui::dashboard {

class AdaptiveGridLayout : public QLayout {
public:
    AdaptiveGridLayout(int minimumColumnWidth, int spacing, QWidget *parent = nullptr);
    ~AdaptiveGridLayout() override;

    int columnCount(int width) const;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

private:
    int layOut(const QRect &rect, bool apply) const;

    int m_minimumColumnWidth;
    int m_spacing;
    QList<QLayoutItem *> m_items;
};

} // namespace quillane::ui::dashboard
