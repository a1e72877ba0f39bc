#pragma once

// The Personalize tab's three lists (dictionary terms, snippets, style
// profiles) as one model-backed view each. A thousand entries would be a
// thousand widget trees; here they are rows of a model drawn by a delegate,
// only those in sight are painted, and an appended entry is one inserted row.
// The view grows with its rows up to a height of its own and scrolls beyond
// it: a card as tall as a thousand rows would be drawn whole, shadow and all,
// on every repaint. Each row carries its own painted "Remove" button.

#include "ui/kit/AccessibleRowButtons.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QUuid>

#include <vector>

class QPushButton;

namespace quillane::ui {

// How a list lays out its rows.
enum class SettingsEntryStyle {
    // The term text (one line) beside Remove, the "App: …" line under them.
    dictionaryTerm,
    // The title beside Remove, then the cue line and up to two lines of content.
    snippet,
    // The name and its detail line stacked, Remove centred beside them.
    styleProfile,
};

// One entry as the list shows it. All texts are plain text.
struct SettingsEntryRow {
    QUuid id;
    QString title;
    // The muted lines under the title, top to bottom.
    QStringList details;

    bool operator==(const SettingsEntryRow &) const = default;
};

class SettingsEntryListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { DetailsRole = Qt::UserRole + 1, IDRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const SettingsEntryRow &entry(int row) const { return m_rows[static_cast<std::size_t>(row)]; }
    void resetRows(std::vector<SettingsEntryRow> rows);
    void appendRows(std::vector<SettingsEntryRow> rows);

private:
    std::vector<SettingsEntryRow> m_rows;
};

class SettingsEntryList;

class SettingsEntryDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    SettingsEntryDelegate(SettingsEntryStyle style, SettingsEntryList *list);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The height of a row at a width, without the gap above it.
    int rowHeight(const SettingsEntryRow &row, int width) const;
    // Where a row's Remove button sits inside the row's rectangle (without the gap).
    QRect removeButtonRect(const QRect &row) const;
    // The drawn part of an item: every row but the first has the gap above it.
    QRect rowRect(const QRect &item, int row) const;
    static constexpr int rowGap = 10;

private:
    QSize buttonSize() const;
    QStringList contentLines(const QString &content, int width) const;

    SettingsEntryStyle m_style;
    SettingsEntryList *m_list;
};

class SettingsEntryList : public QListView, public RowButtonList {
    Q_OBJECT

public:
    SettingsEntryList(SettingsEntryStyle style, QWidget *parent = nullptr);

    SettingsEntryListModel *entries() const { return m_model; }
    void resetRows(std::vector<SettingsEntryRow> rows);
    void appendRows(std::vector<SettingsEntryRow> rows);
    // A row's height at the view's width, without the gap above it.
    int rowHeight(int row) const;
    // The tallest the view grows before it scrolls.
    static constexpr int maximumVisibleHeight = 420;

    // The Remove button of a row, in viewport coordinates.
    QRect removeButtonRect(int row) const;
    // The button the rows are drawn after (font, palette, style sheet).
    QPushButton *buttonPrototype() const { return m_prototype; }
    QModelIndex pressedRow() const { return m_pressed; }
    QModelIndex hoveredRow() const { return m_hovered; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

    // What a screen reader finds: each row's Remove, which it presses.
    QString rowButtonName() const override;
    QRect rowButtonRect(int row) const override { return removeButtonRect(row); }
    void pressRowButton(int row) override { Q_EMIT removeRequested(row); }
    int rowGeneration() const override { return m_generation; }

Q_SIGNALS:
    // The user pressed a row's Remove (or Delete on the current row).
    void removeRequested(int row);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    QModelIndex buttonAt(const QPoint &position) const;
    void updateRow(const QModelIndex &index);
    // Sizes the view to the sum of its rows, up to the maximum.
    void fitHeight();
    // Measures the rows from `first` on (all of them after a width change).
    void measureRows(int first);

    SettingsEntryListModel *m_model;
    SettingsEntryDelegate *m_delegate;
    QPushButton *m_prototype;
    QPersistentModelIndex m_pressed;
    QPersistentModelIndex m_hovered;
    std::vector<int> m_heights;
    int m_measuredWidth = -1;
    // Whether every row is as tall as the first (all but snippets).
    bool m_uniformRows = true;
    int m_generation = 0;
};

} // namespace quillane::ui
