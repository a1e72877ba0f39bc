// The wheel in a scrolled page: it scrolls the page over a picker or a spin
// box, focused or not, and never focuses them; the sliders of the windows
// are tested in their windows.

#include "ui/kit/WindowInput.h"

#include "ui/WheelSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace quillane::ui;

TEST(WindowInput, TheWheelOverAPickerOrSpinBoxScrollsThePageFocusedOrNot)
{
    installWindowInput();
    QScrollArea page;
    page.resize(320, 240);
    page.setWidgetResizable(true);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    // The focus is elsewhere on the page, in a field.
    auto *field = new QLineEdit;
    column->addWidget(field);
    auto *picker = new QComboBox;
    picker->addItems({QStringLiteral("Basic"), QStringLiteral("Improved"), QStringLiteral("Best")});
    picker->setCurrentIndex(1);
    auto *spin = new QSpinBox;
    spin->setRange(0, 100);
    spin->setValue(50);
    column->addWidget(picker);
    column->addWidget(spin);
    column->addSpacing(900);
    page.setWidget(content);
    page.show();
    QApplication::setActiveWindow(&page);
    ASSERT_EQ(QApplication::activeWindow(), &page);
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(field->hasFocus());
    QScrollBar *bar = page.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    for (QWidget *control : {static_cast<QWidget *>(picker), static_cast<QWidget *>(spin)}) {
        bar->setValue(0);
        wheel::turn(page, control->mapTo(&page, control->rect().center()), 1);
        EXPECT_EQ(picker->currentIndex(), 1) << "the wheel changed the picker";
        EXPECT_EQ(spin->value(), 50) << "the wheel changed the spin box";
        EXPECT_GT(bar->value(), 0) << control->metaObject()->className() << ": the page did not scroll";
        EXPECT_FALSE(control->hasFocus()) << control->metaObject()->className() << " took the focus from the wheel";
    }

    // Focused first (clicked a moment before), each still leaves the wheel to the page.
    for (QWidget *control : {static_cast<QWidget *>(picker), static_cast<QWidget *>(spin)}) {
        bar->setValue(0);
        control->setFocus(Qt::MouseFocusReason);
        wheel::turn(page, control->mapTo(&page, control->rect().center()), 1);
        EXPECT_GT(bar->value(), 0) << control->metaObject()->className() << ": the page did not scroll";
    }
    EXPECT_EQ(picker->currentIndex(), 1);
    EXPECT_EQ(spin->value(), 50);
}
