// The dashboard as the running program builds it: a controller on private
// stores, the hotbar's application chooser installed as the executable
// installs it, and the window opened and closed through the window registry
// with the controller's own actions. Pictures of what is checked go to
// <build>/screenshots/dashboard.

#include "app/AppControllerHarness.h"
#include "services/engines/ModelDownloads.h"
#include "services/language/GrammarModelSuggestionService.h"
#include "services/organization/StoredEventList.h"
#include "services/organization/UsageAnalyticsService.h"
#include "ui/dashboard/ApplicationChooserDialog.h"
#include "ui/dashboard/DashboardInfoButton.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/DashboardWidgets.h"
#include "ui/dashboard/UsageHeatmap.h"
#include "ui/kit/AccessibleButtons.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/scenes/WindowRegistry.h"
#include "ui/kit/ThemedLabel.h"

#include "ui/AccessibleTree.h"
#include "ui/FocusWalk.h"
#include "ui/PictureContrast.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QChartView>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMouseEvent>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::ui;
using namespace quillane::ui::dashboard;

namespace {

void settle()
{
    for (int round = 0; round < 3; ++round) {
        QApplication::processEvents();
    }
}

// Asks `condition` again while the event loop turns, every 10 ms `rounds` times.
bool eventually(const std::function<bool()> &condition, int rounds = 1000)
{
    for (int round = 0; round < rounds; ++round) {
        if (condition()) {
            return true;
        }
        QTest::qWait(10);
    }
    return condition();
}

void savePicture(QWidget &widget, const QString &name)
{
    const QString folder =
        qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR", QStringLiteral("screenshots")) + QStringLiteral("/dashboard");
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
}

void writeEntry(const QString &folder, const QString &id, const QString &name, bool shown = true)
{
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + id + QStringLiteral(".desktop"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=true\nIcon=text-editor\n"
               + (shown ? "" : "NoDisplay=true\n"));
}

class DashboardWiringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the program does before its first window.
        installAccessibleButtons();
        QuillaneTheme::instance().setTheme(AppTheme::light);
        // Only the entries written here are installed.
        const QString applications = harness.xdg.dataHome() + QStringLiteral("/applications");
        writeEntry(applications, QStringLiteral("org.example.Notes"), QStringLiteral("Notes"));
        writeEntry(applications, QStringLiteral("org.example.Sketch"), QStringLiteral("Sketch Pad"));
        writeEntry(applications, QStringLiteral("org.example.Hidden"), QStringLiteral("Hidden Helper"), false);
        writeEntry(applications, QStringLiteral("org.example.Terminal"), QStringLiteral("Terminal"));
    }

    void build()
    {
        controller = &harness.build();
        installApplicationChooser(controller->hotbarManager());
        windows.registerScene(QStringLiteral("dashboard"), QStringLiteral("Dashboard"), [this] {
            auto *view = new DashboardView(controller->appState(),
                                           DashboardActions::forController(*controller, [](const QString &) {}));
            view->setCalendar(QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::systemTimeZone());
            return view;
        });
    }

    void TearDown() override
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<ApplicationChooserDialog *>(widget)) {
                delete widget;
            }
        }
        QuillaneTheme::instance().setTheme(AppTheme::light);
    }

    // Opens the window as the tray's "Dashboard" button does.
    DashboardView *open()
    {
        QWidget *window = windows.openWindow(QStringLiteral("dashboard"));
        settle();
        return window ? window->findChild<DashboardView *>() : nullptr;
    }

    QWidget *window() const { return windows.window(QStringLiteral("dashboard")); }

    ApplicationChooserDialog *chooser()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<ApplicationChooserDialog *>(widget); dialog && dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

    QAbstractButton *button(QWidget *root, const QString &name)
    {
        auto *found = root->findChild<QAbstractButton *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    void click(QAbstractButton *target)
    {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton);
        settle();
    }

    HotbarSlotAssignment slot(int index) const { return controller->appState().settings().assignment(index); }

    test::ControllerHarness harness;
    test::ScopedEnv dataDirs{"XDG_DATA_DIRS", (harness.xdg.root() + QStringLiteral("/system")).toUtf8()};
    AppController *controller = nullptr;
    WindowRegistry windows;
};

TEST_F(DashboardWiringTest, AddAppAndChooseAppAssignAnInstalledApplicationByItsEntryID)
{
    build();
    DashboardView *view = open();
    ASSERT_NE(view, nullptr);
    view->setSelectedTab(DashboardTab::hotbarApps);

    // "Add App" on the empty slot 4: a sheet over the dashboard lists the
    // shown applications by name.
    click(button(view->tabContent()->findChild<QWidget *>(QStringLiteral("slotCard_4")), QStringLiteral("addApp")));
    ApplicationChooserDialog *dialog = chooser();
    ASSERT_NE(dialog, nullptr) << "Add App opened no chooser";
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose App for Slot 4"));
    EXPECT_EQ(dialog->parentWidget(), window());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    QStringList names;
    for (int row = 0; row < dialog->list()->count(); ++row) {
        names << dialog->list()->item(row)->text();
    }
    EXPECT_EQ(names, (QStringList{"Notes", "Sketch Pad", "Terminal"}));
    savePicture(*dialog, QStringLiteral("hotbar-chooser-light"));

    // The filter narrows the list; Return takes the highlighted one.
    QTest::keyClicks(dialog->filterField(), QStringLiteral("sketch"));
    EXPECT_EQ(dialog->currentID(), QStringLiteral("org.example.Sketch"));
    savePicture(*dialog, QStringLiteral("hotbar-chooser-filtered-light"));
    QTest::keyClick(dialog->filterField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(chooser(), nullptr);
    EXPECT_EQ(slot(4).bundleIdentifier, QStringLiteral("org.example.Sketch"));
    EXPECT_EQ(slot(4).appName, QStringLiteral("Sketch Pad"));
    QWidget *card = view->tabContent()->findChild<QWidget *>(QStringLiteral("slotCard_4"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->property("assigned").toBool());

    // "Choose App…" on the assigned slot, cancelled with Escape: nothing changes.
    click(button(card, QStringLiteral("chooseApp")));
    dialog = chooser();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose App for Slot 4"));
    QTest::keyClick(dialog->filterField(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(chooser(), nullptr);
    EXPECT_EQ(slot(4).bundleIdentifier, QStringLiteral("org.example.Sketch"));

    // A filter that leaves nothing: Return chooses nothing and the sheet stays.
    click(button(view->tabContent()->findChild<QWidget *>(QStringLiteral("slotCard_4")), QStringLiteral("chooseApp")));
    dialog = chooser();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->filterField(), QStringLiteral("no such app"));
    QTest::keyClick(dialog->filterField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(chooser(), dialog);
    // Down moves the highlight while the filter keeps the keyboard.
    dialog->filterField()->clear();
    QTest::keyClick(dialog->filterField(), Qt::Key_Down);
    EXPECT_EQ(dialog->currentID(), QStringLiteral("org.example.Sketch"));
    QTest::keyClick(dialog->filterField(), Qt::Key_Down);
    EXPECT_EQ(dialog->currentID(), QStringLiteral("org.example.Terminal"));
    click(button(dialog, QStringLiteral("chooseApplication")));
    EXPECT_EQ(slot(4).bundleIdentifier, QStringLiteral("org.example.Terminal"));
    EXPECT_EQ(slot(4).appName, QStringLiteral("Terminal"));
    // The slot's own shortcut and the error state are untouched.
    EXPECT_FALSE(slot(4).shortcut.has_value());
    EXPECT_FALSE(controller->appState().lastError().has_value());

    // The "+" above an empty slot's "Add App" is a larger target for it.
    QWidget *plus = view->tabContent()
                        ->findChild<QWidget *>(QStringLiteral("slotCard_5"))
                        ->findChild<QWidget *>(QStringLiteral("addAppTile"));
    ASSERT_NE(plus, nullptr);
    QTest::mouseClick(plus, Qt::LeftButton);
    settle();
    ASSERT_NE(chooser(), nullptr) << "the + of an empty slot opened no chooser";
    EXPECT_EQ(chooser()->windowTitle(), QStringLiteral("Choose App for Slot 5"));
    // Closing the dashboard takes an open chooser with it, choosing nothing.
    window()->close();
    settle();
    EXPECT_EQ(chooser(), nullptr);
    EXPECT_FALSE(slot(5).bundleIdentifier.has_value());
}

// The applications of an everyday desktop come before XTerm, far below the
// list's visible rows: wherever the highlight goes, by keys or by the filter
// and back, the list shows it.
TEST_F(DashboardWiringTest, TheChoosersHighlightStaysInSightOnALongList)
{
    const QString applications = harness.xdg.dataHome() + QStringLiteral("/applications");
    test::installEverydayApplications(applications);
    writeEntry(applications, QStringLiteral("xterm"), QStringLiteral("XTerm"));
    build();
    DashboardView *view = open();
    ASSERT_NE(view, nullptr);
    view->setSelectedTab(DashboardTab::hotbarApps);
    click(button(view->tabContent()->findChild<QWidget *>(QStringLiteral("slotCard_1")), QStringLiteral("addApp")));
    ApplicationChooserDialog *dialog = chooser();
    ASSERT_NE(dialog, nullptr);
    QListWidget *list = dialog->list();
    QListWidgetItem *xterm = list->item(list->count() - 1);
    ASSERT_EQ(xterm->text(), QStringLiteral("XTerm"));
    const auto inSight = [&](QListWidgetItem *item) {
        settle();
        return list->viewport()->rect().contains(list->visualItemRect(item));
    };
    ASSERT_FALSE(inSight(xterm)) << "the list is short enough to show every row: it proves nothing";

    // Typed into the filter, then the filter emptied again: still the highlight, still seen.
    QTest::keyClicks(dialog->filterField(), QStringLiteral("xterm"));
    EXPECT_EQ(dialog->currentID(), QStringLiteral("xterm"));
    EXPECT_TRUE(inSight(xterm));
    dialog->filterField()->clear();
    EXPECT_EQ(dialog->currentID(), QStringLiteral("xterm"));
    EXPECT_TRUE(inSight(xterm)) << "the highlighted row is out of sight";
    savePicture(*dialog, QStringLiteral("hotbar-chooser-long-list-light"));
    // Up through the list from there: each row comes into sight as it is reached.
    for (int row = list->count() - 2; row >= 0; --row) {
        QTest::keyClick(dialog->filterField(), Qt::Key_Up);
        ASSERT_EQ(list->row(list->selectedItems().value(0)), row);
        ASSERT_TRUE(inSight(list->item(row))) << list->item(row)->text().toStdString();
    }
    QTest::keyClick(dialog->filterField(), Qt::Key_Escape);
    settle();
}

// Return presses the button drawn as the choice: at first the filter has the
// keyboard and "Choose App" is the ringed default; Tab goes on through the
// list (ringed too) and the buttons in their order on the screen, and on
// Cancel, Return cancels: no application the user never chose is assigned.
TEST_F(DashboardWiringTest, ReturnInTheChooserPressesTheButtonThatShowsTheFocus)
{
    build();
    DashboardView *view = open();
    ASSERT_NE(view, nullptr);
    view->setSelectedTab(DashboardTab::hotbarApps);
    click(button(view->tabContent()->findChild<QWidget *>(QStringLiteral("slotCard_3")), QStringLiteral("addApp")));
    ApplicationChooserDialog *dialog = chooser();
    ASSERT_NE(dialog, nullptr);
    QApplication::setActiveWindow(dialog);
    ASSERT_EQ(QApplication::activeWindow(), dialog);
    auto *choose = qobject_cast<QPushButton *>(button(dialog, QStringLiteral("chooseApplication")));
    auto *cancel = qobject_cast<QPushButton *>(button(dialog, QStringLiteral("cancelChooser")));
    ASSERT_TRUE(choose && cancel);
    ASSERT_TRUE(dialog->filterField()->hasFocus());
    EXPECT_TRUE(choose->isDefault());
    EXPECT_FALSE(cancel->isDefault()) << "Cancel is drawn as the button Return presses";

    QStringList order;
    for (int step = 0; step < 3; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
        if (order.size() == 1) {
            EXPECT_TRUE(choose->isDefault());
            savePicture(*dialog, QStringLiteral("hotbar-chooser-list-focused-light"));
        }
    }
    const bool chooseFirst = choose->mapToGlobal(QPoint()).x() < cancel->mapToGlobal(QPoint()).x();
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("applicationList"),
                           chooseFirst ? QStringLiteral("chooseApplication") : QStringLiteral("cancelChooser"),
                           chooseFirst ? QStringLiteral("cancelChooser") : QStringLiteral("chooseApplication")}));
    if (!chooseFirst) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    }
    ASSERT_TRUE(cancel->hasFocus());
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_FALSE(choose->isDefault());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(cancel)->state().focused);
    savePicture(*dialog, QStringLiteral("hotbar-chooser-cancel-focused-light"));

    QTest::keyClick(cancel, Qt::Key_Return);
    settle();
    EXPECT_EQ(chooser(), nullptr);
    EXPECT_FALSE(slot(3).bundleIdentifier.has_value())
        << "Return on Cancel assigned " << slot(3).bundleIdentifier->toStdString();
}

// The chooser's highlighted row looks focused only while the keyboard acts
// on the list (on the list itself or in the filter, whose Up and Down move
// it): once "Choose App" or "Cancel" has the keyboard, the row is drawn as
// the quiet choice they act on, still told apart from the others, and the
// button is ringed. A screen reader finds one focused object at a time,
// each named: the row said it had the focus all along, and a nameless panel
// said so beside "Choose App".
TEST_F(DashboardWiringTest, TheChoosersRowLooksFocusedOnlyWhileTheKeyboardIsOnTheList)
{
    build();
    DashboardView *view = open();
    ASSERT_NE(view, nullptr);
    view->setSelectedTab(DashboardTab::hotbarApps);
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        QuillaneTheme::instance().setTheme(theme);
        const std::string scheme = theme == AppTheme::dark ? "dark" : "light";
        click(button(view->tabContent()->findChild<QWidget *>(QStringLiteral("slotCard_2")), QStringLiteral("addApp")));
        ApplicationChooserDialog *dialog = chooser();
        ASSERT_NE(dialog, nullptr);
        QApplication::setActiveWindow(dialog);
        settle();
        QListWidget *list = dialog->list();
        const QRect first = list->visualItemRect(list->item(0));
        const QRect second = list->visualItemRect(list->item(1));
        // A row's own colour, right of its name.
        const auto rowColour = [list](const QRect &row) {
            return list->viewport()->grab(row).toImage().pixelColor(row.width() - 6, row.height() / 2);
        };
        const QColor other = rowColour(second);
        QStringList focusFaults;
        const auto noteFocused = [&](const QString &step) {
            QStringList focused;
            accessibility::walkTree(dialog, [&](QAccessibleInterface *node) {
                QAccessibleInterface *parent = node->parent();
                if (node->state().focused && !(parent && parent->state().focused)) {
                    focused << accessibility::describe(node);
                    if (node->text(QAccessible::Name).isEmpty()) {
                        focusFaults << step + QStringLiteral(": nameless and focused: ")
                                + accessibility::describe(node);
                    }
                }
            });
            if (focused.size() != 1) {
                focusFaults << step + QStringLiteral(": focused: ") + focused.join(u'|');
            }
        };
        ASSERT_TRUE(dialog->filterField()->hasFocus());
        const QColor inFilter = rowColour(first);
        noteFocused(QStringLiteral("filter"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        settle();
        ASSERT_TRUE(list->hasFocus());
        const QColor onList = rowColour(first);
        noteFocused(QStringLiteral("list"));
        for (const QString &name : {QStringLiteral("chooseApplication"), QStringLiteral("cancelChooser")}) {
            button(dialog, name)->setFocus(Qt::TabFocusReason);
            settle();
            const QColor quiet = rowColour(first);
            EXPECT_GE(contrastRatio(quiet, onList), 1.5)
                << scheme << ": with " << name.toStdString() << " focused the row is " << quiet.name().toStdString()
                << ", as focused as on the list (" << onList.name().toStdString() << ")";
            EXPECT_GE(contrastRatio(quiet, other), 1.1)
                << scheme << ": the row Choose App picks is no longer told apart";
            EXPECT_GE(ui::pictures::inkContrast(list->viewport()->grab(first).toImage()), 4.5) << scheme;
            // The button shows where the keyboard is instead.
            QWidget *focused = button(dialog, name);
            EXPECT_GE(ui::pictures::focusRingPixels(focused), focused->width() + focused->height())
                << scheme << ": " << name.toStdString() << " shows no ring";
            noteFocused(name);
            savePicture(*dialog,
                        QStringLiteral("hotbar-chooser-%1-focused-%2").arg(name, QString::fromStdString(scheme)));
        }
        EXPECT_EQ(inFilter, onList) << scheme << ": the filter moves the row; it looks as focused";
        EXPECT_EQ(focusFaults.join(u'\n').toStdString(), "") << scheme;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settle();
        ASSERT_EQ(chooser(), nullptr);
    }
}

// An icon file of one size only, filled with one colour.
QString writeIcon(const QString &folder, const QString &name, int side)
{
    QDir().mkpath(folder);
    QImage icon(side, side, QImage::Format_ARGB32);
    icon.fill(QColor(220, 40, 40));
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(icon.save(path));
    return path;
}

// Where a row's name starts in the list's picture: the leftmost dark pixel
// (the text; the icons are red) of the row.
int nameStart(const QImage &picture, const QRect &row)
{
    for (int x = row.left(); x <= row.right(); ++x) {
        for (int y = row.top(); y <= row.bottom(); ++y) {
            const QColor pixel = picture.pixelColor(x, y);
            if (pixel.red() < 110 && pixel.green() < 110 && pixel.blue() < 110) {
                return x;
            }
        }
    }
    return -1;
}

// The chooser of an assigned slot starts on that slot's application, so
// Return keeps it; the names line up whatever sizes their icons come in, and
// the list scrolls with the windows' own thin bar.
TEST_F(DashboardWiringTest, TheChooserOfAnAssignedSlotStartsOnItsApplicationWithNamesInLine)
{
    const QString applications = harness.xdg.dataHome() + QStringLiteral("/applications");
    test::installEverydayApplications(applications);
    writeEntry(applications, QStringLiteral("xterm"), QStringLiteral("XTerm"));
    // One entry whose icon comes only smaller than the list draws icons.
    const QString icons = harness.xdg.root() + QStringLiteral("/icons");
    for (const auto &[id, name, side] :
         {std::tuple{"org.example.Small", "Aardvark Small Icon", 16}, {"org.example.Full", "Aardvark Full Icon", 24}}) {
        QDir().mkpath(applications);
        QFile file(applications + QLatin1Char('/') + QLatin1String(id) + QStringLiteral(".desktop"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=" + QByteArray(name)
                   + "\nExec=true\nIcon=" + writeIcon(icons, QLatin1String(id), side).toUtf8() + "\n");
    }
    build();
    DashboardView *view = open();
    ASSERT_NE(view, nullptr);
    view->setSelectedTab(DashboardTab::hotbarApps);
    const auto slotButton = [&](const char *name) {
        return button(view->tabContent()->findChild<QWidget *>(QStringLiteral("slotCard_2")), QLatin1String(name));
    };

    // Slot 2 gets XTerm, the last of many applications.
    click(slotButton("addApp"));
    ApplicationChooserDialog *dialog = chooser();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->list()->row(dialog->list()->selectedItems().value(0)), 0) << "an empty slot starts at the top";
    QTest::keyClicks(dialog->filterField(), QStringLiteral("xterm"));
    QTest::keyClick(dialog->filterField(), Qt::Key_Return);
    settle();
    ASSERT_EQ(slot(2).bundleIdentifier, QStringLiteral("xterm"));

    // "Choose App…" again: XTerm is highlighted and in sight, and Return keeps it.
    click(slotButton("chooseApp"));
    dialog = chooser();
    ASSERT_NE(dialog, nullptr);
    QListWidget *list = dialog->list();
    EXPECT_EQ(dialog->currentID(), QStringLiteral("xterm"));
    settle();
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->selectedItems().value(0))))
        << "the slot's application is out of sight";
    savePicture(*dialog, QStringLiteral("hotbar-chooser-assigned-light"));
    QTest::keyClick(dialog->filterField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(chooser(), nullptr);
    EXPECT_EQ(slot(2).bundleIdentifier, QStringLiteral("xterm"));
    EXPECT_EQ(slot(2).appName, QStringLiteral("XTerm"));

    // The two Aardvarks open the list: their names start at the same place.
    click(slotButton("chooseApp"));
    dialog = chooser();
    ASSERT_NE(dialog, nullptr);
    list = dialog->list();
    list->scrollToTop();
    settle();
    ASSERT_EQ(list->item(0)->text(), QStringLiteral("Aardvark Full Icon"));
    ASSERT_EQ(list->item(1)->text(), QStringLiteral("Aardvark Small Icon"));
    const QImage picture = list->viewport()->grab().toImage();
    const int full = nameStart(picture, list->visualItemRect(list->item(0)));
    const int small = nameStart(picture, list->visualItemRect(list->item(1)));
    ASSERT_GT(full, 0);
    EXPECT_EQ(small, full) << "a name beside a smaller icon starts " << full - small << " px to the left";
    savePicture(*dialog, QStringLiteral("hotbar-chooser-icons-light"));

    // The list's bar is the thin one of every Quillane window, in both schemes.
    QScrollBar *bar = list->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_LE(bar->width(), 10);
    QuillaneTheme::instance().setTheme(AppTheme::dark);
    settle();
    EXPECT_LE(bar->width(), 10);
    savePicture(*dialog, QStringLiteral("hotbar-chooser-scroll-bar-dark"));

    // The selected row's name reads on its highlight in both schemes (white
    // on the orange was 2.3 : 1 in the dark one).
    for (AppTheme theme : {AppTheme::dark, AppTheme::light}) {
        QuillaneTheme::instance().setTheme(theme);
        list->setCurrentRow(0);
        list->scrollToTop();
        settle();
        const QRect row = list->visualItemRect(list->item(0));
        const QImage name = list->viewport()->grab(QRect(QPoint(full, row.top()), row.bottomRight())).toImage();
        EXPECT_GE(ui::pictures::inkContrast(name), 4.5) << (theme == AppTheme::dark ? "dark" : "light");
        savePicture(*dialog,
                    theme == AppTheme::dark ? QStringLiteral("hotbar-chooser-selected-row-dark")
                                            : QStringLiteral("hotbar-chooser-selected-row-light"));
    }
    QTest::keyClick(dialog->filterField(), Qt::Key_Escape);
    settle();
}

// A slot card shows its application's own icon, the one the chooser lists;
// an application whose entry names no icon keeps the generic symbol.
TEST_F(DashboardWiringTest, ASlotCardShowsItsApplicationsOwnIcon)
{
    const QString applications = harness.xdg.dataHome() + QStringLiteral("/applications");
    {
        QDir().mkpath(applications);
        QFile file(applications + QStringLiteral("/org.example.Red.desktop"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Red\nExec=true\nIcon="
                   + writeIcon(harness.xdg.root() + QStringLiteral("/icons"), QStringLiteral("red"), 48).toUtf8()
                   + "\n");
    }
    {
        QFile file(applications + QStringLiteral("/org.example.Plain.desktop"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Plain\nExec=true\n");
    }
    build();
    DashboardView *view = open();
    ASSERT_NE(view, nullptr);
    view->setSelectedTab(DashboardTab::hotbarApps);
    for (const auto &[slotIndex, filter] : {std::pair{1, "Red"}, std::pair{2, "Plain"}}) {
        click(button(view->tabContent()->findChild<QWidget *>(QStringLiteral("slotCard_%1").arg(slotIndex)),
                     QStringLiteral("addApp")));
        ApplicationChooserDialog *dialog = chooser();
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->filterField(), QLatin1String(filter));
        QTest::keyClick(dialog->filterField(), Qt::Key_Return);
        settle();
        ASSERT_TRUE(slot(slotIndex).isAssigned());
    }
    const auto redPixels = [&](int slotIndex) {
        QWidget *card = view->tabContent()->findChild<QWidget *>(QStringLiteral("slotCard_%1").arg(slotIndex));
        QWidget *tile = card ? card->findChild<QWidget *>(QStringLiteral("slotIcon")) : nullptr;
        EXPECT_NE(tile, nullptr);
        int count = 0;
        const QImage picture = tile ? tile->grab().toImage() : QImage();
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                count += pixel.red() > 200 && pixel.green() < 70 && pixel.blue() < 70;
            }
        }
        return count;
    };
    EXPECT_GT(redPixels(1), 500) << "slot 1 does not show its application's icon";
    EXPECT_EQ(redPixels(2), 0);
    savePicture(*window(), QStringLiteral("hotbar-slot-own-icon-light"));
}

// Every text of every tab, the assigned and the empty slots and the chooser
// reads at 4.5 : 1 on the window's picture in both schemes: the labels on
// the orange and teal fills, the captions and "Clear" included.
TEST_F(DashboardWiringTest, EveryTextReadsInBothSchemes)
{
    build();
    DashboardView *view = open();
    ASSERT_NE(view, nullptr);
    view->setSelectedTab(DashboardTab::hotbarApps);
    settle();
    click(button(view->tabContent()->findChild<QWidget *>(QStringLiteral("slotCard_1")), QStringLiteral("addApp")));
    ASSERT_NE(chooser(), nullptr);
    QTest::keyClick(chooser()->filterField(), Qt::Key_Return);
    settle();
    ASSERT_TRUE(slot(1).bundleIdentifier.has_value());
    // Tall enough that no tab needs its scroll bar.
    window()->resize(window()->width(), 1800);
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        QuillaneTheme::instance().setTheme(theme);
        const QString scheme = theme == AppTheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (DashboardTab tab : dashboardTabAllCases()) {
            view->setSelectedTab(tab);
            settle();
            EXPECT_EQ(ui::pictures::unreadableTexts(window()), "")
                << toRaw(tab).toStdString() << " " << scheme.toStdString();
            savePicture(*window(), QStringLiteral("contrast-") + toRaw(tab) + QLatin1Char('-') + scheme);
        }
        view->setSelectedTab(DashboardTab::hotbarApps);
        settle();
        click(button(view->tabContent()->findChild<QWidget *>(QStringLiteral("slotCard_1")),
                     QStringLiteral("chooseApp")));
        ApplicationChooserDialog *dialog = chooser();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(ui::pictures::unreadableTexts(dialog), "") << "chooser " << scheme.toStdString();
        savePicture(*dialog, QStringLiteral("contrast-chooser-") + scheme);
        QTest::keyClick(dialog->filterField(), Qt::Key_Escape);
        settle();
    }
}

// Every info button's popover on the overview and usage tabs reads in both schemes: its
// title and its text at 4.5 : 1 at least against the popover.
// A screen reader finds on every tab, with a slot assigned and the others
// empty, no object announced as a window of its own (pills, shortcut
// capsules, cards), no nameless filler (the empty slot's "+") and no hidden
// twin of a control.
TEST_F(DashboardWiringTest, ScreenReadersHearWhatEveryTabShows)
{
    build();
    controller->updateSettings([](AppSettings &settings) {
        settings.setHotbarAssignment(2, QStringLiteral("org.example.Notes"), QStringLiteral("Notes"));
    });
    DashboardView *view = open();
    ASSERT_NE(view, nullptr);
    for (DashboardTab tab : dashboardTabAllCases()) {
        view->setSelectedTab(tab);
        settle();
        EXPECT_EQ(ui::accessibility::treeFaults(window()).join(QStringLiteral("; ")).toStdString(), "")
            << toRaw(tab).toStdString();
    }
}

TEST_F(DashboardWiringTest, InfoPopoversReadInBothSchemes)
{
    build();
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        QuillaneTheme::instance().setTheme(theme);
        const QString scheme = theme == AppTheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
        DashboardView *view = open();
        ASSERT_NE(view, nullptr);
        QStringList titles;
        for (DashboardTab tab : {DashboardTab::overview, DashboardTab::usageStats}) {
            view->setSelectedTab(tab);
            settle();
            const QList<DashboardInfoButton *> infoButtons = view->tabContent()->findChildren<DashboardInfoButton *>();
            for (DashboardInfoButton *info : infoButtons) {
                if (!info->isVisible()) {
                    continue;
                }
                click(info);
                ASSERT_TRUE(info->isPresented());
                QWidget *popover = info->popover();
                const QList<ThemedLabel *> labels = popover->findChildren<ThemedLabel *>();
                ASSERT_EQ(labels.size(), 2);
                titles << labels[0]->text();
                for (ThemedLabel *label : labels) {
                    EXPECT_GE(ui::pictures::inkContrast(ui::pictures::pictureOf(label)), 4.5)
                        << labels[0]->text().toStdString() << " " << scheme.toStdString() << ": "
                        << label->text().left(30).toStdString();
                }
                if (labels[0]->text() == QStringLiteral("Usage Stats")
                    || labels[0]->text() == QStringLiteral("Top Destination Apps")) {
                    savePicture(*popover,
                                QStringLiteral("info-") + labels[0]->text().toLower().replace(u' ', u'-')
                                    + QLatin1Char('-') + scheme);
                }
                info->setPresented(false);
                settle();
            }
        }
        EXPECT_TRUE(titles.contains(QStringLiteral("Usage Stats"))) << titles.join(", ").toStdString();
        EXPECT_TRUE(titles.contains(QStringLiteral("Top Destination Apps"))) << titles.join(", ").toStdString();
        window()->close();
        settle();
    }
}

TEST_F(DashboardWiringTest, SegmentedPickersAlwaysShowOneChoice)
{
    build();
    DashboardView *view = open();
    view->setSelectedTab(DashboardTab::usageStats);
    const auto chosen = [&](const QString &picker) {
        auto *control = view->tabContent()->findChild<DashboardSegmentedControl *>(picker);
        return control ? control->selectedIndex() : -2;
    };
    EXPECT_EQ(chosen(QStringLiteral("chartTypePicker")), 0);
    // Clicking the segment already chosen keeps it chosen.
    click(button(view->tabContent(), QStringLiteral("chartTypePicker_Heatmap")));
    EXPECT_EQ(chosen(QStringLiteral("chartTypePicker")), 0);
    EXPECT_EQ(view->selectedUsageChartStyle(), UsageChartStyle::heatmap);
    click(button(view->tabContent(), QStringLiteral("chartTypePicker_Line")));
    EXPECT_EQ(view->selectedUsageChartStyle(), UsageChartStyle::line);
    click(button(view->tabContent(), QStringLiteral("chartTypePicker_Line")));
    EXPECT_EQ(chosen(QStringLiteral("chartTypePicker")), 2);
    click(button(view->tabContent(), QStringLiteral("periodPicker_Daily")));
    EXPECT_EQ(chosen(QStringLiteral("periodPicker")), 1);
    EXPECT_EQ(controller->appState().usageTrendPeriod(), UsageTrendPeriod::daily);
    click(button(view->tabContent(), QStringLiteral("periodPicker_Monthly")));
    EXPECT_EQ(controller->appState().usageTrendPeriod(), UsageTrendPeriod::monthly);
    EXPECT_EQ(chosen(QStringLiteral("periodPicker")), 3);
    // One exclusive group per picker: exactly one segment is ever checked.
    for (auto *control : view->tabContent()->findChildren<DashboardSegmentedControl *>()) {
        EXPECT_TRUE(control->group()->exclusive());
        int checked = 0;
        for (QAbstractButton *segment : control->group()->buttons()) {
            checked += segment->isChecked() ? 1 : 0;
        }
        EXPECT_EQ(checked, 1) << control->objectName().toStdString();
    }
}

TEST_F(DashboardWiringTest, ClosingTakesTheRecorderSheetAndReopeningStartsOnTheOverview)
{
    build();
    RecordingFlowCoordinator &flow = controller->recordingFlowCoordinator();
    controller->updateSettings([](AppSettings &settings) {
        settings.setHotbarAssignment(2, QStringLiteral("org.example.Notes"), QStringLiteral("Notes"));
    });
    flow.registerHotkeys();
    ASSERT_FALSE(harness.hotkeys->current.empty());
    const int registrations = harness.hotkeys->registrations;
    DashboardView *view = open();
    view->setSelectedTab(DashboardTab::hotbarApps);

    // The sheet of slot 2 is up and the shortcuts are off while it shows.
    click(button(view->tabContent()->findChild<QWidget *>(QStringLiteral("slotCard_2")),
                 QStringLiteral("recordShortcut")));
    ASSERT_NE(view->recorderSheet(), nullptr);
    EXPECT_TRUE(view->recorderSheet()->isVisible());
    EXPECT_EQ(view->recorderSheet()->windowTitle(), QStringLiteral("Record Shortcut for Slot 2"));
    EXPECT_EQ(flow.hotkeySuspensionCount(), 1);
    EXPECT_TRUE(harness.hotkeys->current.empty());

    // Closing the window closes the sheet and gives the shortcuts back.
    window()->close();
    settle();
    EXPECT_EQ(view->recorderSheet(), nullptr);
    EXPECT_EQ(view->recordingSlotIndex(), std::nullopt);
    EXPECT_EQ(flow.hotkeySuspensionCount(), 0);
    EXPECT_EQ(harness.hotkeys->registrations, registrations + 1);
    EXPECT_FALSE(harness.hotkeys->current.empty());

    // The analytics tab with the line chart, closed and opened again: the
    // overview and the heatmap, as on a first opening.
    view = open();
    view->setSelectedTab(DashboardTab::usageStats);
    click(button(view->tabContent(), QStringLiteral("chartTypePicker_Line")));
    ASSERT_EQ(view->selectedUsageChartStyle(), UsageChartStyle::line);
    window()->close();
    settle();
    DashboardView *reopened = open();
    EXPECT_EQ(reopened, view) << "the registry shows the same window again";
    EXPECT_EQ(view->selectedTab(), DashboardTab::overview);
    EXPECT_EQ(view->selectedUsageChartStyle(), UsageChartStyle::heatmap);
    EXPECT_NE(view->tabContent()->findChild<QWidget *>(QStringLiteral("nextActionCard")), nullptr);
    // Bringing an open window forward changes nothing.
    view->setSelectedTab(DashboardTab::hotbarApps);
    open();
    EXPECT_EQ(view->selectedTab(), DashboardTab::hotbarApps);
}

// Refusals of the hotbar manager show on the card of the slot where the user
// acted, in the manager's own words, until the last error moves on.
TEST_F(DashboardWiringTest, HotbarRefusalsShowOnTheSlotWhereTheUserActed)
{
    build();
    controller->updateSettings([](AppSettings &settings) {
        settings.setHotbarAssignment(2, QStringLiteral("org.example.Notes"), QStringLiteral("Notes"));
    });
    DashboardView *view = open();
    view->setSelectedTab(DashboardTab::hotbarApps);
    window()->resize(980, 640);
    settle();
    const auto card = [&](int index) {
        return view->tabContent()->findChild<QWidget *>(QStringLiteral("slotCard_%1").arg(index));
    };
    const auto refusal = [&](int index) -> QString {
        QWidget *slotCard = card(index);
        auto *label = slotCard ? slotCard->findChild<QLabel *>(QStringLiteral("slotRefusal")) : nullptr;
        return label && label->isVisible() ? label->text() : QString();
    };
    const auto record = [&](int index, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        click(button(card(index), QStringLiteral("recordShortcut")));
        ASSERT_NE(view->recorderSheet(), nullptr);
        QTest::keyClick(view->recorderSheet(), key, modifiers);
        click(button(view->recorderSheet(), QStringLiteral("shortcutSave")));
        EXPECT_EQ(view->recorderSheet(), nullptr) << "the sheet closes whether or not the shortcut was taken";
        settle();
    };

    // Slot 2's "Record Shortcut", Ctrl+Shift+Space (the main shortcut), Save.
    ASSERT_EQ(controller->appState().settings().shortcut, HotkeyShortcut::commandShiftSpace);
    record(2, Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(slot(2).shortcut.has_value());
    EXPECT_EQ(refusal(2), QStringLiteral("That shortcut conflicts with the main recording shortcut."));
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        QuillaneTheme::instance().setTheme(theme);
        settle();
        view->findChild<QScrollArea *>(QStringLiteral("dashboardDetail"))->ensureWidgetVisible(card(2));
        settle();
        savePicture(*window(),
                    QStringLiteral("hotbar-refused-shortcut-") + (theme == AppTheme::dark ? "dark" : "light"));
    }
    QuillaneTheme::instance().setTheme(AppTheme::light);
    settle();

    // "Assign Frontmost" on the empty slot 1 with no other application seen
    // before: the message moves to slot 1. Slot 2 beside it, now in a taller
    // row, keeps its lines where they were.
    const auto nameTop = [&] {
        return card(2)->findChild<QLabel *>(QStringLiteral("slotDisplayName"))->mapTo(card(2), QPoint()).y();
    };
    const int nameTopBefore = nameTop();
    click(button(card(1), QStringLiteral("assignFrontmost")));
    EXPECT_FALSE(slot(1).bundleIdentifier.has_value());
    EXPECT_EQ(refusal(1), QStringLiteral("Switch to the app you want, then try assigning the slot again."));
    EXPECT_EQ(refusal(2), QString());
    EXPECT_GT(card(2)->height(), 248);
    EXPECT_EQ(nameTop(), nameTopBefore);
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        QuillaneTheme::instance().setTheme(theme);
        settle();
        view->findChild<QScrollArea *>(QStringLiteral("dashboardDetail"))->ensureWidgetVisible(card(1));
        settle();
        savePicture(*window(),
                    QStringLiteral("hotbar-refused-frontmost-") + (theme == AppTheme::dark ? "dark" : "light"));
    }
    QuillaneTheme::instance().setTheme(AppTheme::light);
    settle();

    // Slot 3's default shortcut on slot 2: refused naming slot 3, on slot 2.
    record(2, Qt::Key_3, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(refusal(2), QStringLiteral("That shortcut is already used by slot 3."));
    EXPECT_EQ(refusal(1), QString());

    // A shortcut the manager keeps clears the last error, and the message with it.
    record(2, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(slot(2).shortcut.has_value());
    EXPECT_FALSE(controller->appState().lastError().has_value());
    for (int index = 1; index <= 9; ++index) {
        EXPECT_EQ(refusal(index), QString()) << "slot " << index;
    }

    // A refusal left standing goes with a close: the window opens afresh.
    click(button(card(1), QStringLiteral("assignFrontmost")));
    ASSERT_FALSE(refusal(1).isEmpty());
    window()->close();
    settle();
    view = open();
    view->setSelectedTab(DashboardTab::hotbarApps);
    settle();
    EXPECT_EQ(refusal(1), QString());
}

// A year of dictations in the real usage store, drawn from it.
class DashboardYearTest : public DashboardWiringTest {
protected:
    void SetUp() override
    {
        DashboardWiringTest::SetUp();
        const QDateTime now = QDateTime::currentDateTime();
        std::vector<UsageEvent> events;
        for (int daysAgo = 364; daysAgo >= 0; --daysAgo) {
            // Some days without words, next to busy ones: where a natural
            // spline would dip below zero.
            if (daysAgo % 4 == 1 || daysAgo % 9 == 0) {
                continue;
            }
            const QDateTime at(now.date().addDays(-daysAgo), QTime(9, 30));
            events.emplace_back(dateFromDateTime(std::min(at, now)), std::optional<qint64>(),
                                QStringLiteral("org.example.Notes"), QStringLiteral("Notes"),
                                qint64(daysAgo % 7 == 3 ? 400 : 10 + (daysAgo * 37) % 90), 0.5);
        }
        ASSERT_TRUE(StoredEventList<UsageEvent>(harness.defaults, UsageAnalyticsService::kStorageKey).persist(events));
        build();
    }

    DashboardView *openAnalytics()
    {
        DashboardView *view = open();
        EXPECT_TRUE(eventually([&] { return controller->appState().usageTrendBuckets().size() == 365; }));
        view->setSelectedTab(DashboardTab::usageStats);
        view->rebuildNow();
        settle();
        return view;
    }
};

TEST_F(DashboardYearTest, HeatmapTurnsSidewaysWithTheWheelUntilTodayAndShowsAThinBar)
{
    DashboardView *view = openAnalytics();
    // The window at its smallest, as a user first meets it.
    window()->resize(980, 640);
    settle();
    auto *scroll = view->tabContent()->findChild<QScrollArea *>(QStringLiteral("heatmapScroll"));
    ASSERT_NE(scroll, nullptr);
    auto *grid = qobject_cast<UsageHeatmapGrid *>(scroll->widget());
    ASSERT_NE(grid, nullptr);
    QScrollBar *bar = scroll->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the year fits: nothing to check";
    EXPECT_EQ(bar->value(), 0) << "starts at the oldest week";
    EXPECT_TRUE(bar->isVisible());
    EXPECT_LE(bar->height(), 10);
    savePicture(*window(), QStringLiteral("analytics-heatmap-start-light"));

    // Each notch of an ordinary wheel moves the grid towards today; at the
    // end the wheel goes on to the page.
    const QPoint inside = scroll->viewport()->rect().center();
    int notches = 0;
    while (bar->value() < bar->maximum() && notches < 100) {
        const int before = bar->value();
        QWheelEvent wheel(inside, scroll->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(scroll->viewport(), &wheel);
        ASSERT_GT(bar->value(), before);
        ++notches;
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    // "Mon", "Wed" and "Fri" stay at the left edge while the weeks scroll.
    const QRect names(0, 0, UsageHeatmapGrid::labelColumnWidth, grid->height());
    const QImage namesAtToday = scroll->viewport()->grab(names).toImage();
    // Today's column lies inside the visible part.
    const QRect today = grid->cellRect(int(grid->weeks().size()) - 1, 0);
    const QRect shown(-grid->x(), 0, scroll->viewport()->width(), grid->height());
    EXPECT_TRUE(shown.contains(today)) << "today's column stays hidden";
    QWheelEvent atEnd(inside, scroll->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(scroll->viewport(), &atEnd);
    EXPECT_FALSE(atEnd.isAccepted());
    settle();
    savePicture(*window(), QStringLiteral("analytics-heatmap-today-light"));
    // Home and End go to the oldest and the newest weeks.
    scroll->setFocus(Qt::TabFocusReason);
    QTest::keyClick(scroll, Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    settle();
    EXPECT_EQ(scroll->viewport()->grab(names).toImage(), namesAtToday) << "the weekday names moved with the weeks";
    QTest::keyClick(scroll, Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    settle();
    // A redraw (here the dark scheme) keeps the place the user scrolled to.
    QuillaneTheme::instance().setTheme(AppTheme::dark);
    settle();
    scroll = view->tabContent()->findChild<QScrollArea *>(QStringLiteral("heatmapScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->horizontalScrollBar()->value(), scroll->horizontalScrollBar()->maximum());
    savePicture(*window(), QStringLiteral("analytics-heatmap-today-dark"));
}

TEST_F(DashboardYearTest, HeatmapToolTipStaysWhileThePointerMovesWithinItsCell)
{
    DashboardView *view = openAnalytics();
    auto *grid = view->tabContent()->findChild<UsageHeatmapGrid *>();
    ASSERT_NE(grid, nullptr);
    // A tracked cell well inside the grid (not the first one).
    const int week = int(grid->weeks().size()) - 10;
    const QRect cell = grid->cellRect(week, 3);
    ASSERT_TRUE(grid->weeks()[size_t(week)][3].isTracked);
    QHelpEvent help(QEvent::ToolTip, cell.topLeft() + QPoint(2, 2), grid->mapToGlobal(cell.topLeft() + QPoint(2, 2)));
    QApplication::sendEvent(grid, &help);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(),
              heatmapTooltip(grid->weeks()[size_t(week)][3], QLocale(QLocale::English, QLocale::UnitedStates)));
    // Moving within the cell keeps it: the tip hides only after leaving the
    // rectangle it was shown for, and that rectangle is this cell.
    const auto moveTo = [grid](const QPoint &point) {
        QMouseEvent move(QEvent::MouseMove, point, grid->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(grid, &move);
    };
    moveTo(cell.bottomRight() - QPoint(1, 1));
    moveTo(cell.center());
    // Longer than the tip's own hiding delay after a move out of its rectangle.
    QTest::qWait(700);
    EXPECT_TRUE(QToolTip::isVisible());
    moveTo(grid->cellRect(week - 3, 3).center());
    EXPECT_TRUE(eventually([] { return !QToolTip::isVisible(); }, 200));
}

// A screen reader hears the bar and the line chart by name, with their
// figures, as it hears the heatmap: they were nameless fillers.
TEST_F(DashboardYearTest, TheChartsAreNamedAndGiveTheirFigures)
{
    DashboardView *view = openAnalytics();
    const auto &buckets = controller->appState().usageTrendBuckets();
    for (const auto &[segment, name] :
         {std::pair{"chartTypePicker_Bar", "Usage bar chart"}, std::pair{"chartTypePicker_Line", "Usage line chart"}}) {
        click(button(view->tabContent(), QString::fromLatin1(segment)));
        auto *chart = view->tabContent()->findChild<QChartView *>(QStringLiteral("usageTrendChart"));
        ASSERT_NE(chart, nullptr) << segment;
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(chart);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), QAccessible::Chart);
        EXPECT_EQ(node->text(QAccessible::Name), QString::fromLatin1(name));
        // The last 30 days, the newest last.
        const QString figures = node->text(QAccessible::Description);
        const UsageBucket &newest = buckets.back();
        EXPECT_TRUE(figures.endsWith(QStringLiteral("%1: %2 words").arg(newest.label).arg(newest.words)))
            << figures.toStdString();
        EXPECT_EQ(figures.count(QStringLiteral(" words")), 30);
        EXPECT_EQ(node->childCount(), 0);
        savePicture(*window(), QString::fromLatin1(name).toLower().replace(u' ', u'-') + QStringLiteral("-light"));
    }
}

TEST_F(DashboardYearTest, LineChartStaysWithinItsDataNextToDaysWithoutWords)
{
    DashboardView *view = openAnalytics();
    click(button(view->tabContent(), QStringLiteral("chartTypePicker_Line")));
    auto *chart = view->tabContent()->findChild<QChartView *>(QStringLiteral("usageTrendChart"));
    ASSERT_NE(chart, nullptr);
    QLineSeries *line = nullptr;
    for (QAbstractSeries *series : chart->chart()->series()) {
        if (series->name() == QStringLiteral("Words")) {
            line = qobject_cast<QLineSeries *>(series);
        }
    }
    ASSERT_NE(line, nullptr);
    const auto &buckets = controller->appState().usageTrendBuckets();
    qint64 highest = 0;
    bool hasEmptyDay = false;
    for (size_t index = buckets.size() - 30; index < buckets.size(); ++index) {
        highest = std::max(highest, buckets[index].words);
        hasEmptyDay = hasEmptyDay || buckets[index].words == 0;
    }
    ASSERT_TRUE(hasEmptyDay);
    ASSERT_GT(line->count(), 30) << "a smoothed curve has points between the days";
    for (const QPointF &point : line->points()) {
        EXPECT_GE(point.y(), 0.0) << "at x " << point.x();
        EXPECT_LE(point.y(), double(highest)) << "at x " << point.x();
    }
    savePicture(*window(), QStringLiteral("analytics-line-within-data-light"));
}

TEST_F(DashboardWiringTest, SlotNamesStayReadableBesideTheLinuxShortcutLabel)
{
    build();
    controller->updateSettings([](AppSettings &settings) {
        settings.setHotbarAssignment(1, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor"));
        settings.setHotbarAssignment(2, QStringLiteral("org.example.Removed"), QStringLiteral("Uninstalled App"));
    });
    DashboardView *view = open();
    view->setSelectedTab(DashboardTab::hotbarApps);
    window()->resize(980, 640);
    settle();
    for (int index : {1, 2}) {
        auto *card = view->tabContent()->findChild<QWidget *>(QStringLiteral("slotCard_%1").arg(index));
        ASSERT_NE(card, nullptr);
        auto *name = card->findChild<QLabel *>(QStringLiteral("slotDisplayName"));
        EXPECT_EQ(name->text(), *slot(index).appName) << "cut to " << name->text().toStdString();
        auto *shortcut = card->findChild<QWidget *>(QStringLiteral("slotShortcut"));
        EXPECT_EQ(shortcut->accessibleName(), controller->hotbarManager().hotbarShortcutDisplay(index));
    }
    savePicture(*window(), QStringLiteral("hotbar-slots-980-light"));
}

} // namespace

// Tab follows the screen: the tabs from the top, then the sidebar's Settings
// button below them. Return chooses the focused tab (the focus stays on it)
// and presses the Settings button.
TEST_F(DashboardWiringTest, TabFollowsTheSidebarAndReturnPressesTheFocusedButton)
{
    controller = &harness.build();
    QStringList opened;
    windows.registerScene(QStringLiteral("dashboard"), QStringLiteral("Dashboard"), [this, &opened] {
        return new DashboardView(controller->appState(),
                                 DashboardActions::forController(
                                     *controller, [&opened](const QString &identifier) { opened << identifier; }));
    });
    DashboardView *view = open();
    ASSERT_NE(view, nullptr);
    QApplication::setActiveWindow(window());
    ASSERT_EQ(QApplication::activeWindow(), window());
    const auto focusOrder = [] {
        QStringList order{QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString()};
        for (int step = 0; step < 3; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
        }
        return order;
    };
    const QStringList screenOrder{"tab_overview", "tab_hotbarApps", "tab_usageStats", "settingsButton"};
    button(view, QStringLiteral("tab_overview"))->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(focusOrder(), screenOrder);

    button(view, QStringLiteral("tab_hotbarApps"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    EXPECT_EQ(view->selectedTab(), DashboardTab::hotbarApps);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "tab_hotbarApps") << "the focus left the tab row";
    // A page drawn anew keeps the screen's order.
    button(view, QStringLiteral("tab_overview"))->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(focusOrder(), screenOrder);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(opened, QStringList{"settings"});
}

// Each of the sidebar's buttons shows the ring when the keyboard reaches it,
// on the sidebar and on the chosen tab's fill, in both schemes.
TEST_F(DashboardWiringTest, TheKeyboardFocusShowsARingOnEverySidebarButton)
{
    build();
    DashboardView *view = open();
    ASSERT_NE(view, nullptr);
    QApplication::setActiveWindow(window());
    ASSERT_EQ(QApplication::activeWindow(), window());
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        QuillaneTheme::instance().setTheme(theme);
        settle();
        const std::string scheme = theme == AppTheme::dark ? "dark" : "light";
        for (const char *name : {"tab_overview", "tab_hotbarApps", "tab_usageStats", "settingsButton"}) {
            QAbstractButton *control = button(view, QString::fromLatin1(name));
            EXPECT_GE(ui::pictures::focusRingPixels(control), control->width() + control->height())
                << name << " " << scheme;
        }
        button(view, QStringLiteral("tab_hotbarApps"))->setFocus(Qt::TabFocusReason);
        settle();
        savePicture(*window(), QStringLiteral("focus-ring-sidebar-") + QString::fromStdString(scheme));
    }
}

// A grammar model that nothing can run suggests nothing: the overview says
// what is missing, and "Installed" once llama.cpp's program is found, also
// when it is put in place while the window is open.
TEST_F(DashboardWiringTest, GrammarModelPillSaysInstalledOnlyWithItsEngine)
{
    build();
    test::writeFile(
        QDir(harness.modelsFolder()).filePath(modelFileNameForURL(AppSettings::defaultValue().grammarModelDownloadURL)),
        "model");
    controller->updateSettings([](AppSettings &settings) { settings.grammarSuggestionsEnabled = true; });
    ASSERT_TRUE(controller->appState().isGrammarModelReady());
    if (GrammarModelSuggestionService::findGrammarEngine().executablePath) {
        GTEST_SKIP() << "llama.cpp's program is installed on this machine";
    }
    DashboardView *view = open();
    ASSERT_NE(view, nullptr);
    // The section is built anew on each change: the current pill and hint.
    const auto pill = [view] { return view->findChild<QWidget *>(QStringLiteral("grammarModelStatus")); };
    const auto hint = [view] { return view->findChild<QLabel *>(QStringLiteral("grammarHint")); };
    ASSERT_TRUE(pill() && hint());
    EXPECT_EQ(pill()->accessibleName(), QStringLiteral("Engine Missing"));
    EXPECT_EQ(hint()->text(), GrammarModelSuggestionService::missingEngineMessage());
    const auto readsInBothSchemes = [&](const QString &state) {
        for (AppTheme theme : {AppTheme::dark, AppTheme::light}) {
            QuillaneTheme::instance().setTheme(theme);
            settle();
            const QString scheme = theme == AppTheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
            EXPECT_EQ(ui::pictures::unreadableTexts(window()), "")
                << state.toStdString() << " " << scheme.toStdString();
            savePicture(*pill()->parentWidget(), QStringLiteral("grammar-") + state + QLatin1Char('-') + scheme);
        }
    };
    readsInBothSchemes(QStringLiteral("engine-missing"));

    // llama.cpp's program where setup looks for engines built by hand.
    test::writeFile(EnvironmentBootstrapService::installDirectory() + QStringLiteral("/llama-completion"),
                    test::readFile(test::fixturePath(QStringLiteral("llama-cli"))), true);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            settle();
            return pill() && pill()->accessibleName() == QStringLiteral("Installed");
        },
        10000))
        << "the engine put in place is not seen while the window is open";
    ASSERT_TRUE(pill() && hint());
    EXPECT_EQ(hint()->text(),
              QStringLiteral("Use dictation with grammar suggestions enabled and stats will appear here."));
    readsInBothSchemes(QStringLiteral("installed"));
}

// The dashboard by the keyboard alone, a year of dictations in it: after
// every key one control has the focus, in sight and ringed, the scrolled
// page itself being no stop. A page drawn anew keeps the focus on the
// control the user used (a period or chart type chosen with Space) or, when
// that control is gone, on the one now in its place (an application chosen
// for a slot, a slot's shortcut saved), also when the model goes missing:
// never back on the sidebar.
TEST_F(DashboardYearTest, TheKeyboardFocusStaysWhereTheUserWorksAndIsAlwaysSeen)
{
    harness.placeSpeechModel();
    controller->refreshEnvironmentSnapshot();
    ASSERT_TRUE(eventually([&] { return controller->appState().isModelReady(); }));
    DashboardView *view = open();
    ASSERT_NE(view, nullptr);
    window()->resize(980, 640);
    QApplication::setActiveWindow(window());
    ASSERT_EQ(QApplication::activeWindow(), window());
    ASSERT_TRUE(eventually([&] { return controller->appState().usageTrendBuckets().size() == 365; }));
    settle();
    focuswalk::Walk walk(window(), QStringLiteral("dashboard"), QStringLiteral("focus-walk-light"));
    walk.note(walk.check(QStringLiteral("opened")));
    QStringList reached;
    walk.note(walk.tabRound(QStringLiteral("overview"), &reached));
    EXPECT_FALSE(reached.join(u'|').contains(QStringLiteral("dashboardDetail"))) << reached.join(u'|').toStdString();

    walk.note(walk.tabTo(QStringLiteral("Analytics")));
    walk.note(walk.press(Qt::Key_Return, QStringLiteral("analytics")));
    ASSERT_EQ(view->selectedTab(), DashboardTab::usageStats);
    // Tab reaches a picker at its chosen segment; the arrows go along it.
    const std::pair<QString, QString> choices[] = {{QStringLiteral("periodPicker"), QStringLiteral("Weekly")},
                                                   {QStringLiteral("chartTypePicker"), QStringLiteral("Bar")},
                                                   {QStringLiteral("chartTypePicker"), QStringLiteral("Heatmap")}};
    for (const auto &[picker, segment] : choices) {
        walk.note(walk.tabInto(picker));
        const QStringList order = picker == QStringLiteral("periodPicker")
            ? QStringList{"Hourly", "Daily", "Weekly", "Monthly"}
            : QStringList{"Heatmap", "Bar", "Line"};
        const Qt::Key arrow =
            order.indexOf(segment) > order.indexOf(focuswalk::focusedName()) ? Qt::Key_Right : Qt::Key_Left;
        for (int step = 0; step < 3 && focuswalk::focusedName() != segment; ++step) {
            walk.note(walk.press(arrow, QStringLiteral("along-to-") + segment));
        }
        walk.note(walk.press(Qt::Key_Space, QStringLiteral("chose-") + segment));
        EXPECT_EQ(focuswalk::focusedName(), segment) << "the focus left the control the user used";
        if (picker == QStringLiteral("periodPicker")) {
            EXPECT_EQ(controller->appState().usageTrendPeriod(), UsageTrendPeriod::weekly);
        }
    }
    walk.note(walk.tabTo(QStringLiteral("Usage heatmap")));

    walk.note(walk.tabTo(QStringLiteral("Hotbar")));
    walk.note(walk.press(Qt::Key_Return, QStringLiteral("hotbar")));
    ASSERT_EQ(view->selectedTab(), DashboardTab::hotbarApps);
    walk.note(walk.tabTo(QStringLiteral("Add App to Slot 1")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    ApplicationChooserDialog *dialog = chooser();
    ASSERT_NE(dialog, nullptr);
    QApplication::setActiveWindow(dialog);
    QTest::keyClicks(dialog->filterField(), QStringLiteral("notes"));
    QTest::keyClick(dialog->filterField(), Qt::Key_Return);
    settle();
    ASSERT_EQ(chooser(), nullptr);
    QApplication::setActiveWindow(window());
    walk.note(walk.check(QStringLiteral("app-chosen-for-slot-1")));
    ASSERT_EQ(slot(1).appName, QStringLiteral("Notes"));
    EXPECT_TRUE(view->tabContent()
                    ->findChild<QWidget *>(QStringLiteral("slotCard_1"))
                    ->isAncestorOf(QApplication::focusWidget()))
        << "the focus went to " << focuswalk::describe(QApplication::focusWidget()).toStdString();

    walk.note(walk.tabTo(QStringLiteral("Record Shortcut for Slot 1")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    QDialog *sheet = view->recorderSheet();
    ASSERT_NE(sheet, nullptr);
    QApplication::setActiveWindow(sheet);
    QTest::keyClick(sheet, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    auto *save = button(sheet, QStringLiteral("shortcutSave"));
    for (int step = 0; step < 6 && !save->hasFocus(); ++step) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, Qt::Key_Tab);
    }
    ASSERT_TRUE(save->hasFocus());
    QTest::keyClick(save, Qt::Key_Space);
    settle();
    ASSERT_EQ(view->recorderSheet(), nullptr);
    QApplication::setActiveWindow(window());
    walk.note(walk.check(QStringLiteral("slot-shortcut-saved")));
    ASSERT_TRUE(slot(1).shortcut.has_value());
    EXPECT_EQ(focuswalk::focusedName(), QStringLiteral("Record Shortcut for Slot 1"));

    // The model goes: the page is drawn anew under the focus.
    const QString focusedBefore = focuswalk::focusedName();
    ASSERT_TRUE(QFile::remove(QDir(harness.modelsFolder()).filePath(QStringLiteral("ggml-base.bin"))));
    controller->refreshEnvironmentSnapshot();
    ASSERT_TRUE(eventually([&] { return !controller->appState().isModelReady(); }));
    settle();
    walk.note(walk.check(QStringLiteral("model-missing")));
    EXPECT_EQ(focuswalk::focusedName(), focusedBefore);
    EXPECT_EQ(walk.faults(), "");
}
