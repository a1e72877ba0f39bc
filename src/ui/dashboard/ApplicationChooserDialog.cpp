#include "ui/dashboard/ApplicationChooserDialog.h"

#include "platform/desktop/DesktopEntries.h"
#include "ui/dashboard/DashboardPalette.h"
#include "ui/dashboard/DashboardWidgets.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneScrollBars.h"
#include "ui/kit/QuillaneSymbols.h"
#include "ui/kit/QuillaneTheme.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QWindow>

#include <functional>

namespace quillane::ui::dashboard {

namespace {

constexpr int idRole = Qt::UserRole;

// The entry's icon, or a generic symbol when none is found.
QIcon applicationIcon(const QString &iconName)
{
    if (QIcon icon = installedApplicationIcon(iconName); !icon.isNull()) {
        return icon;
    }
    return QuillaneSymbols::icon(QStringLiteral("app.connected.to.app.below.fill"),
                                 dashboardColor(PaletteColor::mutedText), 24);
}

// Every icon gets the same square, centred in it: an entry whose icon comes
// only in a smaller size (16 pixels where 24 are asked for) would otherwise
// be drawn narrower and pull its name to the left of the others. The
// highlighted entry looks chosen in full only while the keyboard acts on the
// list; else it is drawn quietly, as what "Choose App" picks.
class UniformIconDelegate final : public QStyledItemDelegate {
public:
    UniformIconDelegate(std::function<bool()> keyboardOnList, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_keyboardOnList(std::move(keyboardOnList))
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->features & QStyleOptionViewItem::HasDecoration) {
            if (const auto *view = qobject_cast<const QAbstractItemView *>(option->widget)) {
                option->decorationSize = view->iconSize();
            }
        }
        if ((option->state & QStyle::State_Selected) && !m_keyboardOnList()) {
            const QColor base = option->palette.color(QPalette::Base);
            const QColor mark = option->palette.color(QPalette::Highlight);
            constexpr double share = 0.28;
            const QColor quiet = QColor::fromRgbF(float(mark.redF() * share + base.redF() * (1 - share)),
                                                  float(mark.greenF() * share + base.greenF() * (1 - share)),
                                                  float(mark.blueF() * share + base.blueF() * (1 - share)));
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                option->palette.setColor(group, QPalette::Highlight, quiet);
                option->palette.setColor(group, QPalette::HighlightedText, option->palette.color(QPalette::Text));
            }
        }
    }

private:
    std::function<bool()> m_keyboardOnList;
};

} // namespace

ApplicationChooserDialog::ApplicationChooserDialog(const ApplicationChooserRequest &request,
                                                   std::vector<InstalledApplication> applications, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("applicationChooser"));
    setWindowTitle(request.title);
    QuillaneTheme::applyTo(this);
    resize(440, 520);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    auto *message = textLabel(request.message, PaletteColor::primaryText, QuillaneFonts::body());
    message->setWordWrap(true);
    layout->addWidget(message);

    m_filter = new QLineEdit;
    m_filter->setObjectName(QStringLiteral("applicationFilter"));
    m_filter->setPlaceholderText(QStringLiteral("Filter"));
    m_filter->setAccessibleName(QStringLiteral("Filter"));
    m_filter->setClearButtonEnabled(true);
    layout->addWidget(m_filter);

    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("applicationList"));
    m_list->setAccessibleName(QStringLiteral("Applications"));
    m_list->setIconSize(QSize(24, 24));
    m_list->setUniformItemSizes(true);
    m_list->setItemDelegate(
        new UniformIconDelegate([this] { return m_list->hasFocus() || m_filter->hasFocus(); }, m_list));
    styleScrollBar(m_list->verticalScrollBar());
    styleScrollBar(m_list->horizontalScrollBar());
    for (const InstalledApplication &application : applications) {
        // Names come from files anyone can install: shown as plain item text.
        auto *item = new QListWidgetItem(applicationIcon(application.iconName), application.name, m_list);
        item->setData(idRole, application.id);
        item->setToolTip(application.id);
    }
    layout->addWidget(m_list, 1);

    // Made in the dialog, not moved into it: a box that gets its buttons
    // before it has a parent orders their Tab chain among themselves, and
    // moved into the dialog it left Cancel out of the dialog's Tab chain; nor
    // is a button outside a dialog that dialog's default.
    auto *buttons = new QDialogButtonBox(this);
    auto *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelChooser"));
    m_choose = buttons->addButton(request.prompt, QDialogButtonBox::AcceptRole);
    m_choose->setObjectName(QStringLiteral("chooseApplication"));
    // Without a default of its own the dialog made the first button of its
    // Tab chain (Cancel) the default, drawn ringed while the filter had the keyboard.
    m_choose->setDefault(true);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (currentID()) {
            accept();
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_filter, &QLineEdit::textChanged, this, &ApplicationChooserDialog::applyFilter);
    connect(m_list, &QListWidget::itemActivated, this, [this] { accept(); });
    m_list->installEventFilter(this);
    m_filter->installEventFilter(this);
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_choose->setEnabled(currentID().has_value()); });
    // The slot's present application, when it has one and it is listed:
    // confirming at once keeps the slot as it is.
    QListWidgetItem *current = m_list->count() > 0 ? m_list->item(0) : nullptr;
    if (request.currentEntryID) {
        for (int row = 0; row < m_list->count(); ++row) {
            if (m_list->item(row)->data(idRole).toString() == *request.currentEntryID) {
                current = m_list->item(row);
                break;
            }
        }
    }
    if (current) {
        highlight(current);
        m_list->scrollToItem(current, QAbstractItemView::PositionAtCenter);
    }
    m_choose->setEnabled(currentID().has_value());
    m_filter->setFocus();
}

std::optional<QString> ApplicationChooserDialog::currentID() const
{
    const QListWidgetItem *item = highlighted();
    if (!item || item->isHidden()) {
        return std::nullopt;
    }
    return item->data(idRole).toString();
}

QListWidgetItem *ApplicationChooserDialog::highlighted() const
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

void ApplicationChooserDialog::highlight(QListWidgetItem *item)
{
    m_list->setCurrentItem(item);
    if (!m_list->hasFocus()) {
        leaveNoCurrentRow();
    }
}

void ApplicationChooserDialog::leaveNoCurrentRow()
{
    // The list's current row says it has the focus to a screen reader,
    // whatever has the keyboard: it is there only while the list has it.
    m_list->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void ApplicationChooserDialog::applyFilter(const QString &text)
{
    const QString needle = text.trimmed();
    QListWidgetItem *firstShown = nullptr;
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem *item = m_list->item(row);
        const bool shown = needle.isEmpty() || item->text().contains(needle, Qt::CaseInsensitive)
            || item->data(idRole).toString().contains(needle, Qt::CaseInsensitive);
        item->setHidden(!shown);
        if (shown && !firstShown) {
            firstShown = item;
        }
    }
    // The highlight stays on a shown entry, so Return always picks what is visible.
    if (!highlighted() || highlighted()->isHidden()) {
        highlight(firstShown);
    }
    // Rows coming and going move it: it is scrolled back into sight.
    if (QListWidgetItem *current = highlighted(); current && !current->isHidden()) {
        m_list->scrollToItem(current);
    }
    m_choose->setEnabled(currentID().has_value());
}

void ApplicationChooserDialog::keyPressEvent(QKeyEvent *event)
{
    // Up and Down move through the list while the filter keeps the keyboard.
    if ((event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && m_filter->hasFocus()) {
        const int step = event->key() == Qt::Key_Down ? 1 : -1;
        const int from = highlighted() ? m_list->row(highlighted()) : -1;
        for (int row = from + step; row >= 0 && row < m_list->count(); row += step) {
            if (!m_list->item(row)->isHidden()) {
                highlight(m_list->item(row));
                m_list->scrollToItem(m_list->item(row));
                break;
            }
        }
        return;
    }
    // Return presses the dialog's default button, the one drawn ringed:
    // Cancel or "Choose App" while the keyboard is on it, else "Choose App".
    QDialog::keyPressEvent(event);
}

bool ApplicationChooserDialog::eventFilter(QObject *watched, QEvent *event)
{
    const bool focusIn = event->type() == QEvent::FocusIn;
    if ((watched == m_list || watched == m_filter) && (focusIn || event->type() == QEvent::FocusOut)) {
        if (watched == m_list) {
            // The keyboard goes on from the highlighted entry, not from the
            // first one Qt would make current.
            if (focusIn && highlighted()) {
                m_list->selectionModel()->setCurrentIndex(m_list->indexFromItem(highlighted()),
                                                          QItemSelectionModel::NoUpdate);
            } else if (!focusIn && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason) {
                leaveNoCurrentRow();
            }
        }
        update();
        m_list->viewport()->update();
    }
    return QDialog::eventFilter(watched, event);
}

void ApplicationChooserDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Qt scrolls only to a current row as the list appears; the list has
    // none while the filter has the keyboard.
    if (QListWidgetItem *item = highlighted()) {
        m_list->scrollToItem(item, QAbstractItemView::PositionAtCenter);
    }
}

void ApplicationChooserDialog::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    // The list draws no focus of its own: ringed like the filter and the
    // buttons, so Tab never stops somewhere unseen.
    if (m_list->hasFocus()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(m_list->geometry()).adjusted(-2, -2, 2, 2), 3, 3);
    }
}

void installApplicationChooser(HotbarManager &manager)
{
    auto entries = std::make_shared<desktop::DesktopEntries>();
    manager.setApplicationChooser([entries](const ApplicationChooserRequest &request, QWindow *parent,
                                            std::function<void(std::optional<QString>)> completion) {
        QWidget *owner = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (parent && widget->windowHandle() == parent) {
                owner = widget;
                break;
            }
        }
        auto *dialog = new ApplicationChooserDialog(request, installedApplications(*entries), owner);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, completion](int result) {
            completion(result == QDialog::Accepted ? dialog->currentID() : std::nullopt);
        });
        if (owner) {
            dialog->setWindowModality(Qt::WindowModal);
            dialog->open();
        } else {
            dialog->setWindowModality(Qt::ApplicationModal);
            dialog->show();
        }
        dialog->raise();
        dialog->activateWindow();
    });
}

} // namespace quillane::ui::dashboard
