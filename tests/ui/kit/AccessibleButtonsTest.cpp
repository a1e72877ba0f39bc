// The accessibility actions of the buttons every window is built from: what
// a screen reader or voice control asks for does what a click does.

#include "ui/kit/AccessibleButtons.h"
#include "ui/kit/QuillaneButtons.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QCheckBox>
#include <QPushButton>
#include <QSlider>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace quillane::ui;

namespace {

QAccessibleActionInterface *actionsOf(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->actionInterface() : nullptr;
}

} // namespace

TEST(AccessibleButtons, ToggleOnACheckableControlIsAClick)
{
    installAccessibleButtons();
    QWidget window;
    // A segmented picker: an exclusive group whose handler listens to idClicked.
    QButtonGroup group;
    auto *light = new QuillaneSegmentButton(QStringLiteral("Light"), &window);
    auto *dark = new QuillaneSegmentButton(QStringLiteral("Da&rk"), &window);
    group.addButton(light, 0);
    group.addButton(dark, 1);
    light->setChecked(true);
    auto *box = new QCheckBox(QStringLiteral("Spoken Punctuation"), &window);
    auto *plain = new QPushButton(QStringLiteral("Save"), &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy picked(&group, &QButtonGroup::idClicked);

    struct Case {
        QAbstractButton *button;
        bool checkedAfter;
        int pickedAfter; // idClicked so far
    };
    const Case cases[] = {
        {dark, true, 1},
        // The chosen segment of an exclusive group stays chosen, as under the pointer.
        {dark, true, 2},
        {light, true, 3},
        {box, true, 3},
        {box, false, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button->text().toStdString());
        QAccessibleActionInterface *actions = actionsOf(c.button);
        ASSERT_NE(actions, nullptr);
        EXPECT_EQ(actions->actionNames().value(0), QAccessibleActionInterface::toggleAction());
        QSignalSpy clicked(c.button, &QAbstractButton::clicked);
        actions->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(clicked.size(), 1);
        EXPECT_EQ(c.button->isChecked(), c.checkedAfter);
        EXPECT_EQ(picked.size(), c.pickedAfter);
    }
    EXPECT_FALSE(dark->isChecked());

    // Names, roles and states as Qt gives them.
    QAccessibleInterface *segment = QAccessible::queryAccessibleInterface(dark);
    EXPECT_EQ(segment->text(QAccessible::Name), QStringLiteral("Dark"));
    // One of an exclusive group is a radio button, however it is drawn; a
    // check box on its own stays one.
    EXPECT_EQ(segment->role(), QAccessible::RadioButton);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(box)->role(), QAccessible::CheckBox);
    EXPECT_TRUE(segment->state().checkable);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(light)->state().checked);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(plain)->role(), QAccessible::Button);

    // A plain button presses; a disabled control does nothing.
    QSignalSpy pressed(plain, &QAbstractButton::clicked);
    EXPECT_EQ(actionsOf(plain)->actionNames().value(0), QAccessibleActionInterface::pressAction());
    actionsOf(plain)->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(pressed.wait(1000));
    box->setEnabled(false);
    QSignalSpy quiet(box, &QAbstractButton::clicked);
    actionsOf(box)->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(quiet.size(), 0);
    EXPECT_FALSE(box->isChecked());
}

// A window built on a plain widget is a window to a screen reader, and a
// slider marked as a percentage says its value in percent, "60%" in words.
TEST(AccessibleButtons, WindowsAreWindowsAndAPercentSliderSpeaksInPercent)
{
    installAccessibleButtons();
    QWidget window;
    window.setWindowTitle(QStringLiteral("Settings"));
    auto *slider = new QSlider(Qt::Horizontal, &window);
    slider->setRange(0, 20);
    setAccessiblePercent(slider, 5);
    slider->setValue(12);
    auto *inner = new QWidget(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface *frame = QAccessible::queryAccessibleInterface(&window);
    EXPECT_EQ(frame->role(), QAccessible::Window);
    EXPECT_EQ(frame->text(QAccessible::Name), QStringLiteral("Settings"));
    EXPECT_NE(QAccessible::queryAccessibleInterface(inner)->role(), QAccessible::Window);

    QAccessibleInterface *percent = QAccessible::queryAccessibleInterface(slider);
    EXPECT_EQ(percent->role(), QAccessible::Slider);
    EXPECT_EQ(percent->text(QAccessible::Value), QStringLiteral("60%"));
    QAccessibleValueInterface *value = percent->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->currentValue().toInt(), 60);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 100);
    EXPECT_EQ(value->minimumStepSize().toInt(), 5);
    // A screen reader setting 35% lands on the nearest step.
    value->setCurrentValue(35);
    EXPECT_EQ(slider->value(), 7);
}
