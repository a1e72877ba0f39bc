// The tray mark and the application's windows.

#include "ui/menubar/MenuBarIconView.h"
#include "ui/scenes/WindowRegistry.h"

#include "ui/UiTestSupport.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::ui;
using namespace quillane::ui::test;

// Checks the tray mark by reading its pixels, and the registry by opening, closing and reopening
// windows. The mark is one shared image of 36 by 28 pixels, two per point, whose alpha gives the
// shape; tinted() puts a colour on it to suit the panel. The registry first learns identifiers and
// titles, and builds a window when it is opened for the first time. Both tests end by saving
// pictures.
TEST(MenuBarWebsiteLinesIconTest, FourBarsCentredTheTallestTouchingBothEdges)
{
    const QImage &image = MenuBarWebsiteLinesIcon::image();
    ASSERT_EQ(image.size(), QSize(36, 28));
    EXPECT_EQ(&image, &MenuBarWebsiteLinesIcon::image()) << "drawn once";
    // Returns the first and last row of a column with more than half coverage, or -1 for both if
    // there is none. Fainter pixels at the smoothed edges don't count, and gaps between the two
    // rows go unnoticed.
    auto columnCovered = [&](int x) {
        int top = -1;
        int bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            if (qAlpha(image.pixel(x, y)) > 128) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
        return std::pair{top, bottom};
    };
    // Bar 2 (x = 6.5 pt) with its round caps reaches both edges.
    EXPECT_EQ(columnCovered(13), (std::pair{0, 27}));
    // Bar 4 (x = 14.5 pt, 4.8 to 9.2 pt plus caps): about 3.7 to 10.3 pt from the bottom.
    const auto [top4, bottom4] = columnCovered(29);
    // Rows count from the top but the points from the bottom: 10.3 pt is 20.6 pixels, so the top
    // is expected near 28 - 20.6 = 7.4 and rows 6 to 8 pass.
    EXPECT_NEAR(top4, 28 - 2 * 10.3, 1.5);
    EXPECT_NEAR(bottom4, 28 - 2 * 3.7, 1.5);
    // Between the bars nothing is drawn.
    EXPECT_EQ(columnCovered(17).first, -1);
    // Only the alpha counts: a tint colours every drawn pixel.
    const QImage light = MenuBarWebsiteLinesIcon::tinted(MenuBarIconView::tintForPanel(true)).pixmap(36).toImage();
    // Pixel (13, 18) lies inside bar 2. The argument true stands for a dark panel and must give a
    // light mark, false a dark one.
    EXPECT_GT(qRed(light.pixel(13, 18)), 200);
    const QImage dark = MenuBarWebsiteLinesIcon::tinted(MenuBarIconView::tintForPanel(false)).pixmap(36).toImage();
    EXPECT_LT(qRed(dark.pixel(13, 18)), 60);

    for (bool darkPanel : {false, true}) {
        QLabel label;
        label.setAutoFillBackground(true);
        QPalette palette = label.palette();
        palette.setColor(QPalette::Window, darkPanel ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xee, 0xee, 0xee));
        label.setPalette(palette);
        label.setFixedSize(72, 72);
        label.setAlignment(Qt::AlignCenter);
        label.setPixmap(MenuBarWebsiteLinesIcon::tinted(MenuBarIconView::tintForPanel(darkPanel)).pixmap(48));
        savePicture(label, QStringLiteral("menubar"),
                    darkPanel ? QStringLiteral("icon-dark") : QStringLiteral("icon-light"));
    }
}

TEST(WindowRegistryTest, OneWindowPerIdentifierWithItsExactTitle)
{
    WindowRegistry registry;
    registry.registerScene(QStringLiteral("settings"), QStringLiteral("Settings"));
    registry.registerScene(QStringLiteral("dashboard"), QStringLiteral("Dashboard"),
                           [] { return new QLabel(QStringLiteral("content")); });
    // An identifier that was never registered gives null and no window.
    EXPECT_EQ(registry.openWindow(QStringLiteral("nothing")), nullptr);
    // window() only looks up; it must not build what openWindow() has not yet opened.
    EXPECT_EQ(registry.window(QStringLiteral("settings")), nullptr) << "built on first use";

    QWidget *settings = registry.openWindow(QStringLiteral("settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->windowTitle(), QStringLiteral("Settings"));
    EXPECT_TRUE(settings->isVisible());
    settings->close();
    // Closing must hide the window and not delete it, or this pointer would no longer be valid.
    EXPECT_EQ(registry.openWindow(QStringLiteral("settings")), settings) << "the same window again";
    EXPECT_TRUE(settings->isVisible());

    QWidget *dashboard = registry.openWindow(QStringLiteral("dashboard"));
    EXPECT_EQ(dashboard->windowTitle(), QStringLiteral("Dashboard"));
    // The label comes from the function passed at registration and must end up inside the window.
    EXPECT_NE(dashboard->findChild<QLabel *>(), nullptr);
    // The settings window stays open through both themes, so it has to recolour in place.
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        ScopedTheme scoped(theme);
        savePicture(*settings, QStringLiteral("scenes"),
                    QStringLiteral("settings-empty-") + schemeName(QuillaneTheme::instance().scheme()));
    }
}
