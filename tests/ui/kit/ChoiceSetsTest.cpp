// Sets of choices by the keyboard, on a part of a window built as the
// windows build theirs: a field, a segmented picker whose middle segment is
// chosen, a row of presets that only a press chooses (none chosen yet) and a
// button. Tab stops once a set, at its chosen option; the arrows choose in
// the picker and only move along the presets; every option stays a place a
// screen reader can move to; and a part built anew gives the keyboard back
// to the option that had it.

#include "ui/kit/AccessibleButtons.h"
#include "ui/kit/ChoiceSets.h"
#include "ui/kit/FocusPlace.h"
#include "ui/kit/QuillaneButtons.h"
#include "ui/kit/WindowInput.h"

#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace quillane::ui;

namespace {

struct Part {
    QWidget *root = nullptr;
    QLineEdit *field = nullptr;
    QList<QAbstractButton *> theme;
    QList<QAbstractButton *> presets;
    QPushButton *done = nullptr;
    std::shared_ptr<int> presetPresses = std::make_shared<int>(0);
};

Part makePart(QVBoxLayout *into)
{
    Part part;
    part.root = new QWidget;
    auto *column = new QVBoxLayout(part.root);
    part.field = new QLineEdit;
    part.field->setObjectName(QStringLiteral("field"));
    column->addWidget(part.field);

    auto *themeRow = new QHBoxLayout;
    auto *group = new QButtonGroup(part.root);
    for (const QString &title : {QStringLiteral("Light"), QStringLiteral("Dark"), QStringLiteral("System")}) {
        auto *segment = new QuillaneSegmentButton(title);
        segment->setObjectName(title);
        group->addButton(segment);
        themeRow->addWidget(segment);
        part.theme << segment;
    }
    part.theme.at(1)->setChecked(true);
    column->addLayout(themeRow);

    auto *presetRow = new QHBoxLayout;
    for (const QString &title : {QStringLiteral("Basic"), QStringLiteral("Improved"), QStringLiteral("Best")}) {
        auto *preset = new QPushButton(title);
        preset->setObjectName(title);
        setAccessibleChoice(preset, AccessibleChoice::option);
        presetRow->addWidget(preset);
        part.presets << preset;
    }
    for (QAbstractButton *preset : part.presets) {
        QObject::connect(preset, &QAbstractButton::clicked, preset,
                         [presses = part.presetPresses, preset, presets = part.presets] {
                             ++*presses;
                             for (QAbstractButton *other : presets) {
                                 setAccessibleChosen(other, other == preset);
                             }
                         });
    }
    QWidget *presetGroup = accessibleChoiceGroup(QStringLiteral("Model"), presetRow);
    setChosenByPressOnly(presetGroup);
    column->addWidget(presetGroup);

    part.done = new QPushButton(QStringLiteral("Done"));
    part.done->setObjectName(QStringLiteral("done"));
    column->addWidget(part.done);
    into->addWidget(part.root);
    part.root->show();
    return part;
}

class ChoiceSetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installAccessibleButtons();
        installWindowInput();
        layout = new QVBoxLayout(&window);
        part = makePart(layout);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Presses `key` where the keyboard is and says where it is then.
    std::string press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        QApplication::processEvents();
        return focusedName();
    }

    static std::string focusedName()
    {
        QWidget *focused = QApplication::focusWidget();
        return focused ? focused->objectName().toStdString() : "nothing";
    }

    QWidget window;
    QVBoxLayout *layout = nullptr;
    Part part;
};

TEST_F(ChoiceSetsTest, TabStopsOnceASetAtItsChosenOptionAndOnlyAPressChoosesACostlyOne)
{
    part.field->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(press(Qt::Key_Tab), "Dark");
    EXPECT_EQ(press(Qt::Key_Tab), "Basic") << "none chosen: the first";
    EXPECT_EQ(press(Qt::Key_Tab), "done");
    EXPECT_EQ(press(Qt::Key_Backtab), "Best") << "none chosen: the last from behind";
    EXPECT_EQ(press(Qt::Key_Backtab), "Dark");
    EXPECT_EQ(press(Qt::Key_Backtab), "field");

    // The picker: an arrow goes on and chooses.
    part.theme.at(1)->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(press(Qt::Key_Right), "System");
    EXPECT_TRUE(part.theme.at(2)->isChecked());

    // The presets: the arrows only move; Space chooses the one the keyboard is on.
    EXPECT_EQ(press(Qt::Key_Tab), "Basic");
    EXPECT_EQ(press(Qt::Key_Right), "Improved");
    EXPECT_EQ(press(Qt::Key_Right), "Best");
    EXPECT_EQ(press(Qt::Key_Left), "Improved");
    EXPECT_EQ(*part.presetPresses, 0) << "an arrow chose a preset";
    EXPECT_FALSE(isAccessibleChosen(*part.presets.at(1)));
    EXPECT_EQ(press(Qt::Key_Space), "Improved");
    EXPECT_EQ(*part.presetPresses, 1);
    EXPECT_TRUE(isAccessibleChosen(*part.presets.at(1)));
    EXPECT_EQ(press(Qt::Key_Right), "Best");
    EXPECT_EQ(press(Qt::Key_Tab), "done") << "Tab leaves the set from an option it passes by";
    EXPECT_EQ(press(Qt::Key_Backtab), "Improved") << "back in on the chosen one";
    EXPECT_EQ(*part.presetPresses, 1);
}

// A screen reader moves to any option, not only the one Tab stops at: each
// keeps the focusable state and the SetFocus action, also after Tab has
// passed the set by. The options Tab passed had lost both.
TEST_F(ChoiceSetsTest, EveryOptionStaysFocusableForScreenReaders)
{
    part.field->setFocus(Qt::TabFocusReason);
    for (int step = 0; step < 4; ++step) {
        press(Qt::Key_Tab);
    }
    for (QAbstractButton *option : part.theme + part.presets) {
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(option);
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(node->state().focusable) << option->objectName().toStdString();
        EXPECT_TRUE(node->actionInterface()->actionNames().contains(QAccessibleActionInterface::setFocusAction()))
            << option->objectName().toStdString();
    }
    // Moved to an option Tab passes by, the reader's user goes on from there.
    QAccessible::queryAccessibleInterface(part.theme.at(0))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::setFocusAction());
    EXPECT_EQ(focusedName(), "Light");
    EXPECT_TRUE(part.theme.at(1)->isChecked()) << "moving there chose it";
    EXPECT_EQ(press(Qt::Key_Tab), "Basic");
}

// With nothing chosen the keyboard on a preset counts as the set's one stop
// (the first and the focused one both counted, one place too many), and a
// part built anew gives the focus back to that preset, not to the set's
// first or the next set.
TEST_F(ChoiceSetsTest, APartBuiltAnewGivesTheFocusBackToTheOptionThatHadIt)
{
    // Moved there as a screen reader moves.
    part.presets.at(1)->setFocus(Qt::OtherFocusReason);
    const QList<QWidget *> stops = FocusPlace::tabStops({part.root});
    QStringList names;
    for (QWidget *stop : stops) {
        names << stop->objectName();
    }
    EXPECT_EQ(names.join(u' ').toStdString(), "field Dark Improved done");

    const FocusPlace place = FocusPlace::take({part.root});
    ASSERT_TRUE(place.held());
    delete part.root;
    part = makePart(layout);
    QApplication::processEvents();
    EXPECT_TRUE(place.giveBack({part.root}, Qt::TabFocusReason));
    EXPECT_EQ(QApplication::focusWidget(), part.presets.at(1)) << focusedName();
}

} // namespace
