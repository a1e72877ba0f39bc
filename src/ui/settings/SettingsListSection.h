#pragma once

// A list of rows keyed by entry identifier. Shown again after every settings
// change, it touches nothing when the list is unchanged and only appends rows
// when entries were appended, so adding one term to a thousand stays cheap.

#include <QUuid>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <vector>

namespace quillane::ui {

template <typename Entry>
class SettingsListSection {
public:
    using RowFactory = std::function<QWidget *(const Entry &)>;

    SettingsListSection(QVBoxLayout *layout, QWidget *emptyLabel, RowFactory factory)
        : m_layout(layout)
        , m_empty(emptyLabel)
        , m_factory(std::move(factory))
    {
        m_layout->addWidget(m_empty);
    }

    void show(const std::vector<Entry> &entries)
    {
        if (entries == m_shown) {
            m_empty->setVisible(entries.empty());
            return;
        }
        const bool appended = entries.size() >= m_shown.size()
            && std::equal(m_shown.begin(), m_shown.end(), entries.begin());
        if (!appended) {
            for (QWidget *row : m_rows) {
                delete row;
            }
            m_rows.clear();
            m_shown.clear();
        }
        for (std::size_t index = m_shown.size(); index < entries.size(); ++index) {
            QWidget *row = m_factory(entries[index]);
            m_layout->addWidget(row);
            m_rows.push_back(row);
        }
        m_shown = entries;
        m_empty->setVisible(entries.empty());
    }

    std::size_t rowCount() const { return m_rows.size(); }

private:
    QVBoxLayout *m_layout;
    QWidget *m_empty;
    RowFactory m_factory;
    std::vector<Entry> m_shown;
    std::vector<QWidget *> m_rows;
};

} // namespace quillane::ui
