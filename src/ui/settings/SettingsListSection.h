#pragma once

// One of the Personalize lists: the entries shown, the empty text and the
// model-backed list that draws them. Shown again after every settings
// change, it touches nothing when the list is unchanged and only appends rows
// when entries were appended, so adding one term to a thousand stays cheap.

#include "ui/settings/SettingsEntryList.h"

#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <vector>

namespace quillane::ui {

template <typename Entry>
class SettingsListSection {
public:
    using RowMaker = std::function<SettingsEntryRow(const Entry &)>;
    // Receives a copy of the entry whose Remove was pressed.
    using RemoveAction = std::function<void(const Entry &)>;

    SettingsListSection(QVBoxLayout *layout, QWidget *emptyLabel, SettingsEntryList *list, RowMaker rowMaker,
                        RemoveAction remove)
        : m_empty(emptyLabel)
        , m_list(list)
        , m_rowMaker(std::move(rowMaker))
        , m_remove(std::move(remove))
    {
        layout->addWidget(m_empty);
        layout->addWidget(m_list);
        m_list->hide();
        QObject::connect(m_list, &SettingsEntryList::removeRequested, m_list, [this](int row) {
            if (row >= 0 && static_cast<std::size_t>(row) < m_shown.size()) {
                const Entry entry = m_shown[static_cast<std::size_t>(row)];
                m_remove(entry);
            }
        });
    }
    SettingsListSection(const SettingsListSection &) = delete;
    SettingsListSection &operator=(const SettingsListSection &) = delete;

    void show(const std::vector<Entry> &entries)
    {
        if (entries != m_shown) {
            // A first fill starts at the top; an appended entry is scrolled to.
            const bool appended = !m_shown.empty() && entries.size() >= m_shown.size()
                && std::equal(m_shown.begin(), m_shown.end(), entries.begin());
            const std::size_t first = appended ? m_shown.size() : 0;
            std::vector<SettingsEntryRow> rows;
            rows.reserve(entries.size() - first);
            for (std::size_t index = first; index < entries.size(); ++index) {
                rows.push_back(m_rowMaker(entries[index]));
            }
            if (appended) {
                m_list->appendRows(std::move(rows));
            } else {
                m_list->resetRows(std::move(rows));
            }
            m_shown = entries;
        }
        m_empty->setVisible(entries.empty());
        m_list->setVisible(!entries.empty());
    }

    std::size_t rowCount() const { return m_shown.size(); }

private:
    QWidget *m_empty;
    SettingsEntryList *m_list;
    RowMaker m_rowMaker;
    RemoveAction m_remove;
    std::vector<Entry> m_shown;
};

} // namespace quillane::ui
