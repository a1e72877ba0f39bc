#pragma once

// The dialog a hotbar slot's "Add App" and "Choose App…" open: the installed
// applications (their desktop entries' names and icons, sorted by name) with
// a filter field. "Choose App" (or Return, unless the keyboard is on Cancel)
// picks the highlighted entry, Escape or "Cancel" picks nothing. It hands back an entry id, never a path, and the
// hotbar manager checks that id against the installed entries again.

#include "app/HotbarManager.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace quillane::ui::dashboard {

class ApplicationChooserDialog : public QDialog {
    Q_OBJECT

public:
    ApplicationChooserDialog(const ApplicationChooserRequest &request, std::vector<InstalledApplication> applications,
                             QWidget *parent = nullptr);

    QLineEdit *filterField() const { return m_filter; }
    QListWidget *list() const { return m_list; }
    // The id of the highlighted entry among those the filter leaves.
    std::optional<QString> currentID() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyFilter(const QString &text);
    // The entry "Choose App" picks: the one selected in the list.
    QListWidgetItem *highlighted() const;
    void highlight(QListWidgetItem *item);
    void leaveNoCurrentRow();

    QLineEdit *m_filter;
    QListWidget *m_list;
    QPushButton *m_choose;
};

// Installs the dialog as the hotbar manager's application chooser: shown as
// a window-modal sheet over the dashboard when it is open, else on its own.
void installApplicationChooser(HotbarManager &manager);

} // namespace quillane::ui::dashboard
