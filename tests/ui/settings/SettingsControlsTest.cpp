// The settings window's controls draw themselves in the Quillane palette in
// both schemes: no button, picker, check box, slider or scroll bar is left to
// the desktop's widget style, whose light grey faces clashed with the dark cards.

#include "app/AppControllerHarness.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsRows.h"
#include "ui/settings/SettingsView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::ui;

namespace {

// Mean HSL lightness, 0 (black) to 1 (white), of where `control` lies in its
// window, with the card behind it.
double meanLightness(QWidget &control)
{
    QWidget *window = control.window();
    const QImage image = window->grab(QRect(control.mapTo(window, QPoint()), control.size())).toImage();
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            sum += image.pixelColor(x, y).lightnessF();
        }
    }
    return sum / (image.width() * image.height());
}

class SettingsControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = &harness.build();
        view = std::make_unique<SettingsView>(*controller, SettingsViewActions{});
        view->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        view.reset();
        QuillaneTheme::instance().setTheme(AppTheme::light);
        QApplication::processEvents();
    }
    void useTheme(AppTheme theme)
    {
        QuillaneTheme::instance().setTheme(theme);
        QApplication::processEvents();
    }

    test::ControllerHarness harness;
    AppController *controller = nullptr;
    std::unique_ptr<SettingsView> view;
};

TEST_F(SettingsControlsTest, NoControlOfAnyTabIsLeftToTheDesktopStyle)
{
    // Every tab built, the advanced engine options included.
    for (QuillaneSettingsTab tab : settingsTabAllCases()) {
        view->selectTab(tab);
    }
    view->selectTab(QuillaneSettingsTab::speechAndModel);
    QTest::mouseClick(view->findChild<QAbstractButton *>("advancedDisclosure"), Qt::LeftButton);

    // The bare Qt classes draw with the desktop style; the settings window's own
    // controls (and its painted sidebar rows and segments) draw themselves.
    const QStringList bare{"QPushButton", "QToolButton",    "QCheckBox", "QRadioButton",   "QComboBox",
                           "QSpinBox",    "QDoubleSpinBox", "QLineEdit", "QPlainTextEdit", "QTextEdit"};
    for (QWidget *widget : view->findChildren<QWidget *>()) {
        const QString className = widget->metaObject()->className();
        EXPECT_FALSE(bare.contains(className)) << className.toStdString() << " " << widget->objectName().toStdString()
                                               << " (" << widget->property("text").toString().toStdString() << ")";
    }
    EXPECT_GE(view->findChildren<SettingsBorderedButton *>().size(), 10);

    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        useTheme(theme);
        const ColorScheme scheme = QuillaneTheme::instance().scheme();
        for (QSlider *slider : view->findChildren<QSlider *>()) {
            EXPECT_EQ(slider->styleSheet(), settingsSliderStyleSheet(scheme)) << slider->objectName().toStdString();
        }
        // Every bar a scroll area can show, the detail column's, the lists' and
        // the snippet content's, follows the scheme.
        int shown = 0;
        for (QAbstractScrollArea *area : view->findChildren<QAbstractScrollArea *>()) {
            const std::pair<Qt::ScrollBarPolicy, QScrollBar *> bars[] = {
                {area->verticalScrollBarPolicy(), area->verticalScrollBar()},
                {area->horizontalScrollBarPolicy(), area->horizontalScrollBar()}};
            for (const auto &[policy, bar] : bars) {
                if (policy != Qt::ScrollBarAlwaysOff) {
                    ++shown;
                    EXPECT_EQ(bar->styleSheet(), scrollBarStyleSheet(scheme))
                        << area->metaObject()->className() << " " << area->objectName().toStdString();
                }
            }
        }
        EXPECT_GE(shown, 5);
    }
}

// The controls the desktop drew light grey on the dark General tab: the
// disabled "Reset to Default" and the theme picker's unchosen "System".
TEST_F(SettingsControlsTest, GeneralTabControlsTakeTheSchemeOfTheCards)
{
    auto *reset = view->findChild<QPushButton *>("resetShortcut");
    auto *picker = view->findChild<SettingsSegmentedPicker *>("themePicker");
    ASSERT_NE(reset, nullptr);
    ASSERT_NE(picker, nullptr);
    ASSERT_FALSE(reset->isEnabled());
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        controller->updateSettings([theme](AppSettings &settings) { settings.theme = theme; });
        useTheme(theme);
        QAbstractButton *system = picker->group()->button(0);
        ASSERT_FALSE(system->isChecked());
        for (QWidget *control : {static_cast<QWidget *>(reset), static_cast<QWidget *>(system)}) {
            const double lightness = meanLightness(*control);
            if (theme == AppTheme::dark) {
                EXPECT_LT(lightness, 0.3) << control->objectName().toStdString();
            } else {
                EXPECT_GT(lightness, 0.75) << control->objectName().toStdString();
            }
        }
    }
}

TEST(SettingsControlColors, StatesStepUpFromRestAndDisabledFades)
{
    const std::optional<DynamicColor> noTint;
    const std::optional<DynamicColor> accent = QuillaneUI::accent();
    const SettingsControlState rest;
    const SettingsControlState hovered{true, true, false, false};
    const SettingsControlState pressed{true, true, true, false};
    const SettingsControlState disabled{false, false, false, false};
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
        for (const std::optional<DynamicColor> &tint : {noTint, accent}) {
            const auto colors = [&](const SettingsControlState &state) {
                return settingsBorderedColors(state, tint, scheme);
            };
            EXPECT_LT(colors(rest).fill.alphaF(), colors(hovered).fill.alphaF());
            EXPECT_LT(colors(hovered).fill.alphaF(), colors(pressed).fill.alphaF());
            EXPECT_LT(colors(disabled).fill.alphaF(), colors(rest).fill.alphaF());
            EXPECT_LT(colors(disabled).label.alphaF(), colors(rest).label.alphaF());
            // A tint colours the label wherever it reads, else a deeper shade of it.
            EXPECT_EQ(colors(rest).label,
                      tint ? readableText(tint->resolve(scheme), scheme) : QuillaneUI::primaryText().resolve(scheme));
        }
        // Only the chosen segment is filled, in the accent with the ink that reads on it.
        const SettingsSegmentColors chosen = settingsSegmentColors(true, rest, scheme);
        EXPECT_EQ(chosen.fill, QuillaneUI::accent().resolve(scheme));
        EXPECT_EQ(chosen.label, inkOn(chosen.fill));
        EXPECT_EQ(settingsSegmentColors(false, rest, scheme).fill.alpha(), 0);
        EXPECT_GT(settingsSegmentColors(false, hovered, scheme).fill.alpha(), 0);
        EXPECT_LT(settingsSegmentColors(false, disabled, scheme).label.alphaF(),
                  settingsSegmentColors(false, rest, scheme).label.alphaF());
    }
}

TEST_F(SettingsControlsTest, OnlyKeyboardFocusIsRinged)
{
    view->selectTab(QuillaneSettingsTab::speechAndModel);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    SettingsBorderedButton *refresh = nullptr;
    for (SettingsBorderedButton *button : view->findChildren<SettingsBorderedButton *>()) {
        if (button->text() == "Refresh") {
            refresh = button;
        }
    }
    ASSERT_NE(refresh, nullptr);

    QTest::mouseClick(refresh, Qt::LeftButton);
    refresh->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(refresh->hasFocus());
    EXPECT_FALSE(hasKeyboardFocus(*refresh));

    refresh->clearFocus();
    refresh->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(hasKeyboardFocus(*refresh));
    refresh->clearFocus();
    EXPECT_FALSE(hasKeyboardFocus(*refresh));
}

} // namespace

namespace {

// "Speech & Model" in the chosen (semibold) weight was cut at the sidebar's edge.
TEST_F(SettingsControlsTest, EverySidebarTitleFitsItsRowWhenChosen)
{
    const QFont chosen = QuillaneFonts::system(13, QFont::DemiBold);
    const int icon = QFontMetrics(QuillaneFonts::system(13)).height();
    for (QuillaneSettingsTab tab : settingsTabAllCases()) {
        view->selectTab(tab);
        QApplication::processEvents();
        auto *row = view->findChild<QAbstractButton *>("settingsTab_" + QString(title(tab)).remove(' ').remove('&'));
        ASSERT_NE(row, nullptr);
        // Padding 10 each side, the icon and 8 beside it, then the title.
        EXPECT_GE(row->width(), 10 + icon + 8 + QFontMetrics(chosen).horizontalAdvance(title(tab)) + 10)
            << title(tab).toStdString();
    }
}

} // namespace
