// The onboarding window's two button styles under the pointer: pressing dims
// the whole button (the primary one also shrinks and fades its glow) and
// releasing brings it back, each change eased out over 0.18 s. The animation
// is stepped by hand through its time line; pictures of rest and pressed.

#include "ui/kit/CastShadow.h"
#include "ui/onboarding/OnboardingBlocks.h"

#include "../UiTestSupport.h"

#include <QHBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace quillane::test {
namespace {

using ui::onboarding::OnboardingBlocks;
using ui::onboarding::OnboardingButton;

// Real time plays no part in the checks: the test presses, sets the animation's clock to 0, 90 and
// 180 ms itself, then releases and steps the same clock again.
TEST(OnboardingButtonTest, PressDimsTheButtonAndReleaseRestoresItEasedOutOver180ms)
{
    for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
        SCOPED_TRACE(ui::test::schemeName(scheme).toStdString());
        const OnboardingBlocks blocks(scheme);
        QWidget window;
        // The style sheet below selects by this name, so its background goes to the window and not
        // to the buttons in it.
        window.setObjectName(QStringLiteral("buttons"));
        window.setStyleSheet(QStringLiteral("#buttons{background:%1;}")
                                 .arg(ui::cssColor(blocks.color(ui::QuillaneUI::elevatedSurface()))));
        auto *layout = new QHBoxLayout(&window);
        layout->setContentsMargins(30, 30, 30, 40);
        layout->setSpacing(30);
        // Both buttons' handlers share this counter, which starts again at zero for each scheme.
        int clicks = 0;
        // The casts are unchecked: they hold as long as the blocks build their buttons as
        // OnboardingButton.
        auto *primary = static_cast<OnboardingButton *>(
            blocks.primaryButton(QStringLiteral("Start Practice"), 230, [&clicks] { ++clicks; }));
        auto *secondary =
            static_cast<OnboardingButton *>(blocks.secondaryButton(QStringLiteral("Back"), [&clicks] { ++clicks; }));
        layout->addWidget(secondary);
        layout->addWidget(primary);
        window.show();
        // Lets the layout place the buttons before anything is grabbed or mapped to window
        // coordinates.
        QCoreApplication::processEvents();
        ui::test::savePicture(window, QStringLiteral("onboarding"),
                              QStringLiteral("buttons-rest-") + ui::test::schemeName(scheme));

        struct Case {
            OnboardingButton *button;
            double pressedOpacity;
        };
        for (const Case &c : {Case{primary, 0.92}, Case{secondary, 0.94}}) {
            OnboardingButton *button = c.button;
            SCOPED_TRACE(button->text().toStdString());
            // A point of the fill, as the window is drawn.
            const auto fillPixel = [&window, button] {
                // The whole window is grabbed, not the button alone, so a dimmed fill is seen
                // blended with the background behind it. The point is 8 px in from the left edge
                // at mid height.
                return window.grab().toImage().pixel(button->mapTo(&window, QPoint(8, button->height() / 2)));
            };
            const QRgb restPixel = fillPixel();
            // Stays an empty size for a button without a glow; the comparisons with it below are
            // skipped then.
            const QSize restGlow = button->glow() ? button->glow()->underlay()->size() : QSize();

            QTest::mousePress(button, Qt::LeftButton);
            // The reference is kept for the release too, which runs on this same animation object.
            QVariantAnimation &press = button->pressAnimation();
            EXPECT_EQ(press.duration(), 180);
            press.setCurrentTime(0);
            EXPECT_DOUBLE_EQ(button->drawnOpacity(), 1.0);
            press.setCurrentTime(90);
            // Eased out: past halfway at half the time, not there yet.
            const double halfway = (1 - button->drawnOpacity()) / (1 - c.pressedOpacity);
            // The fraction is the share of the dimming already done. For the primary button an
            // opacity of 0.95 gives 0.05 / 0.08 = 0.625, which passes; a linear change would give
            // 0.5 and fail.
            EXPECT_GT(halfway, 0.6);
            EXPECT_LT(halfway, 1.0);
            press.setCurrentTime(180);
            EXPECT_NEAR(button->drawnOpacity(), c.pressedOpacity, 1e-9);
            EXPECT_NE(fillPixel(), restPixel) << "the press is not drawn";
            if (ui::CastShadow *glow = button->glow()) {
                EXPECT_NEAR(glow->look().color.alphaF(), 0.12, 0.01);
                EXPECT_NEAR(glow->look().blurRadius, 8, 1e-9);
                EXPECT_NEAR(glow->look().offsetY, 6, 1e-9);
                EXPECT_LT(glow->underlay()->width(), restGlow.width()) << "the glow keeps its size";
            }
            ui::test::savePicture(window, QStringLiteral("onboarding"),
                                  QStringLiteral("buttons-pressed-") + button->objectName() + QLatin1Char('-')
                                      + ui::test::schemeName(scheme));

            // The release lands on the button, so it also counts as a click. The press has reached
            // its end by now, so at 90 ms the opacity must lie strictly between the pressed value
            // and 1.
            QTest::mouseRelease(button, Qt::LeftButton);
            press.setCurrentTime(90);
            EXPECT_GT(button->drawnOpacity(), c.pressedOpacity);
            EXPECT_LT(button->drawnOpacity(), 1.0);
            press.setCurrentTime(180);
            EXPECT_DOUBLE_EQ(button->drawnOpacity(), 1.0);
            // An exact match is possible because the opacity is back at 1 and nothing of the
            // background shows through.
            EXPECT_EQ(fillPixel(), restPixel);
            if (ui::CastShadow *glow = button->glow()) {
                EXPECT_NEAR(glow->look().color.alphaF(), 0.22, 0.01);
                EXPECT_NEAR(glow->look().blurRadius, 16, 1e-9);
                EXPECT_EQ(glow->underlay()->size(), restGlow);
            }
        }
        // One press and release for each of the two buttons.
        EXPECT_EQ(clicks, 2);
        EXPECT_EQ(secondary->glow(), nullptr);
    }
}

} // namespace
} // namespace quillane::test
