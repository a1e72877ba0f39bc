// The palette, the theme and the building blocks.

#include "ui/kit/MetricRow.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneSymbols.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/QuillaneUI.h"
#include "ui/kit/SectionHeader.h"
#include "ui/kit/StatusPill.h"
#include "ui/kit/SurfaceCard.h"

#include "ui/UiTestSupport.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::ui;
using namespace quillane::ui::test;

namespace {

// Compares the kit's colours, sizes and drawn pixels with fixed expectations. Two ways of reading
// a DynamicColor run through the tests: resolve() takes the scheme as an argument and needs no
// theme, while resolved() asks the theme in force at that moment. Tests of the second kind put a
// ScopedTheme in place, because the theme and the application palette belong to the whole process
// and a change left behind would reach the next test. Widgets made with new are children of a
// window on the stack and go with it. The last test saves pictures to look at and compares
// nothing.
QColor rgbF(double r, double g, double b, double a)
{
    // QColor keeps 16 bits per channel and == compares them together with alpha, so an expected
    // colour has to be built from the same fractions; an 8-bit equivalent could differ in the low
    // bits.
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

} // namespace

// The first half passes the scheme in; the second reads one DynamicColor object twice and gets two
// colours, which shows that the object holds both variants and not the colour of the time it was
// made.
TEST(QuillanePalette, EntriesResolvePerSchemeAndFollowTheThemeWhenRead)
{
    EXPECT_EQ(QuillaneUI::accent().resolve(ColorScheme::light), rgbF(0.98, 0.45, 0.09, 1));
    EXPECT_EQ(QuillaneUI::accent().resolve(ColorScheme::dark), rgbF(0.98, 0.57, 0.24, 1));
    EXPECT_EQ(QuillaneUI::elevatedSurface().resolve(ColorScheme::light), rgbF(1, 1, 1, 0.9));
    EXPECT_EQ(QuillaneUI::shadow().resolve(ColorScheme::dark), rgbF(0, 0, 0, 0.36));
    EXPECT_EQ(QuillaneUI::neutralSoft().resolve(ColorScheme::dark), rgbF(0.13, 0.11, 0.09, 0.92));

    // A colour read at draw time is the variant of the scheme in force then.
    const DynamicColor canvas = QuillaneUI::canvas();
    {
        // The inner braces end the dark theme before the last expectation.
        ScopedTheme dark(AppTheme::dark);
        EXPECT_EQ(canvas.resolved(), rgbF(0.07, 0.06, 0.05, 1));
    }
    // This holds only if the scheme around the test is light, since ScopedTheme gives back what it
    // found.
    EXPECT_EQ(canvas.resolved(), rgbF(1.00, 0.99, 0.97, 1));
}

// The scheme has two sources: the setting, if it names one, and otherwise the desktop palette. The
// counter checks that schemeChanged is sent when the resulting scheme changes, not whenever a
// source does.
TEST(QuillaneThemeTest, SystemFollowsTheDesktopPaletteAndTheSettingOverridesIt)
{
    // No value means that the setting names no scheme and the palette has to decide.
    EXPECT_EQ(QuillaneTheme::colorScheme(AppTheme::system), std::nullopt);
    EXPECT_EQ(QuillaneTheme::colorScheme(AppTheme::light), ColorScheme::light);
    EXPECT_EQ(QuillaneTheme::colorScheme(AppTheme::dark), ColorScheme::dark);

    // Kept for the last line, as setPalette() changes the whole application.
    const QPalette original = QApplication::palette();
    QPalette darkDesktop = original;
    // Both desktops are copies of the original that differ in the Window role alone, so that role
    // is what tells dark from light here.
    darkDesktop.setColor(QPalette::Window, QColor(30, 30, 30));
    QPalette lightDesktop = original;
    lightDesktop.setColor(QPalette::Window, QColor(240, 240, 240));

    // The light palette is set before the theme and before the counter is connected, so counting
    // starts from a settled light scheme.
    QApplication::setPalette(lightDesktop);
    ScopedTheme system(AppTheme::system);
    int announced = 0;
    auto connection = QObject::connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, [&] { ++announced; });
    EXPECT_EQ(QuillaneTheme::instance().scheme(), ColorScheme::light);

    QApplication::setPalette(darkDesktop);
    // The test runs no event loop after setPalette(), so the new scheme must be known by the time
    // that call returns.
    EXPECT_EQ(QuillaneTheme::instance().scheme(), ColorScheme::dark) << "the desktop went dark: so does Quillane";
    EXPECT_EQ(announced, 1);

    QuillaneTheme::instance().setTheme(AppTheme::light);
    EXPECT_EQ(QuillaneTheme::instance().scheme(), ColorScheme::light) << "an explicit theme wins over the desktop";
    // Two palette changes under an explicit theme must leave both the scheme and the counter
    // alone. The count stays at 2: one for the desktop going dark, one for setTheme(light).
    QApplication::setPalette(lightDesktop);
    QApplication::setPalette(darkDesktop);
    EXPECT_EQ(QuillaneTheme::instance().scheme(), ColorScheme::light);
    EXPECT_EQ(announced, 2);

    // The lambda writes to a local through a reference, and the connection has no receiver object
    // that would end it. The local is destroyed before the ScopedTheme declared above it, so a
    // scheme change sent while the theme is put back would write to a dead variable.
    QObject::disconnect(connection);
    QApplication::setPalette(original);
}

TEST(QuillaneThemeTest, AThemedWindowAndItsLabelsRecolourInPlace)
{
    // Declared before the window, so the window is destroyed first and the theme is put back
    // afterwards.
    ScopedTheme light(AppTheme::light);
    QWidget window;
    QuillaneTheme::applyTo(&window);
    // The label is given a function, not a colour, so it can ask again after a change of theme; a
    // QColor resolved here would stay the light one.
    auto *label = new ThemedLabel(
        QStringLiteral("x"), [] { return QuillaneUI::mutedText().resolved(); }, QuillaneFonts::body(), &window);
    EXPECT_EQ(window.palette().color(QPalette::Window), QuillaneUI::canvas().resolve(ColorScheme::light));
    QuillaneTheme::instance().setTheme(AppTheme::dark);
    // applyTo() is not called a second time: the one call has to keep the window's palette up to
    // date.
    EXPECT_EQ(window.palette().color(QPalette::Window), QuillaneUI::canvas().resolve(ColorScheme::dark));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QuillaneUI::mutedText().resolve(ColorScheme::dark));
}

// Both functions are called without a card, so a tone's colours can be checked for each scheme
// without drawing. A tint counts for the standard tone only: it becomes the fill, and at opacity
// 0.3 the border.
TEST(SurfaceCardTest, ToneColours)
{
    const DynamicColor tint = QuillaneUI::secondary();
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QColor secondary = tint.resolve(scheme);
        EXPECT_EQ(SurfaceCard::backgroundColor(SurfaceCardTone::standard, tint, scheme), secondary);
        EXPECT_EQ(SurfaceCard::borderColor(SurfaceCardTone::standard, tint, scheme), withOpacity(secondary, 0.3));
        // Without a tint the standard card falls back to the palette's own surface and border.
        EXPECT_EQ(SurfaceCard::backgroundColor(SurfaceCardTone::standard, std::nullopt, scheme),
                  QuillaneUI::elevatedSurface().resolve(scheme));
        EXPECT_EQ(SurfaceCard::borderColor(SurfaceCardTone::standard, std::nullopt, scheme),
                  QuillaneUI::border().resolve(scheme));
        // Warning and danger ignore the tint.
        EXPECT_EQ(SurfaceCard::backgroundColor(SurfaceCardTone::warning, tint, scheme),
                  withOpacity(QuillaneUI::tertiary().resolve(scheme), 0.18));
        EXPECT_EQ(SurfaceCard::borderColor(SurfaceCardTone::warning, tint, scheme),
                  withOpacity(QuillaneUI::tertiary().resolve(scheme), 0.4));
        // dangerRed() is one colour for both schemes, unlike tertiary(), which the warning tone
        // resolves per scheme.
        EXPECT_EQ(SurfaceCard::backgroundColor(SurfaceCardTone::danger, tint, scheme),
                  withOpacity(QuillaneUI::dangerRed(), 0.14));
        EXPECT_EQ(SurfaceCard::borderColor(SurfaceCardTone::danger, tint, scheme),
                  withOpacity(QuillaneUI::dangerRed(), 0.44));
    }
}

// The shadow falls below the card, outside its rectangle, and fades out
// within the blur radius; its picture is made once per size and scheme.
TEST(SurfaceCardTest, ShadowFallsBelowTheCardAndIsMadeOncePerSizeAndScheme)
{
    QWidget window;
    // A plain white window makes any pixel below 255 outside the card a trace of the shadow.
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);
    window.resize(300, 200);
    auto *card = new SurfaceCard(SurfaceCardTone::standard, QuillaneUI::secondary(), 16, &window);
    card->setGeometry(40, 40, 200, 80);
    window.show();

    // Both ways a window is drawn into a picture.
    auto render = [&window] {
        // Both pictures are brought to the same format because QImage's == also compares formats.
        // The check inside has to be an EXPECT: a failing ASSERT returns without a value, which a
        // lambda returning an image can't do.
        QImage image(window.size(), QImage::Format_ARGB32);
        window.render(&image);
        EXPECT_EQ(image, window.grab().toImage().convertToFormat(QImage::Format_ARGB32));
        return image;
    };
    const QImage light = render();
    // The middle of the card, 40 + 200 / 2, well away from its corners.
    const int x = 140;
    // QRect::bottom() is the last row inside, 40 + 80 - 1 = 119, so this is 120, the first row
    // under the card. The rows read below are 124, 136 and 150; row 10 lies 30 above the card's
    // top.
    const int below = card->geometry().bottom() + 1;
    EXPECT_LT(qGray(light.pixel(x, below + 4)), 255) << "no shadow just under the card";
    EXPECT_LT(qGray(light.pixel(x, below + 4)), qGray(light.pixel(x, below + 16)));
    EXPECT_EQ(light.pixel(x, below + 30), qRgb(255, 255, 255)) << "the shadow reaches too far";
    EXPECT_EQ(light.pixel(x, 10), qRgb(255, 255, 255)) << "the shadow is moved down, not around";

    // A pixmap's cacheKey changes when its content is made anew, so an equal key after another
    // drawing means that the picture was reused.
    const qint64 made = card->shadowPicture().cacheKey();
    render();
    EXPECT_EQ(card->shadowPicture().cacheKey(), made);

    card->resize(200, 100);
    EXPECT_NE(card->shadowPicture().cacheKey(), made);
    // The picture is 36 larger than the card in each direction, 200 + 36 by 100 + 36, which leaves
    // room for the blur.
    EXPECT_EQ(card->shadowPicture().size(), QSize(236, 136));

    ScopedTheme dark(AppTheme::dark);
    // Back to the first height, so that row 124 lies just under the card in both images. The
    // window's white was set by hand and doesn't follow the theme, so a darker pixel comes from
    // the shadow.
    card->resize(200, 80);
    const QImage darkImage = render();
    EXPECT_LT(qGray(darkImage.pixel(x, below + 4)), qGray(light.pixel(x, below + 4)));
}

// Text on every fill of the palette reads at 4.5 : 1: white where white
// reads, else the dark green ink, darker still where even that falls short
// (the light scheme's teal); the fills keep their colours.
TEST(InkOnTest, TextReadsOnEveryFillOfThePalette)
{
    // The name is there for the failure message only. Danger is entered with the same colour for
    // light and dark, as it has no variants.
    struct Fill {
        const char *name;
        DynamicColor color;
    };
    const Fill fills[] = {
        {"accent", QuillaneUI::accent()},           {"accentDeep", QuillaneUI::accentDeep()},
        {"secondary", QuillaneUI::secondary()},     {"tertiary", QuillaneUI::tertiary()},
        {"primaryText", QuillaneUI::primaryText()}, {"danger", {QuillaneUI::dangerRed(), QuillaneUI::dangerRed()}}};
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const Fill &fill : fills) {
            const QColor color = fill.color.resolve(scheme);
            const QColor ink = inkOn(color);
            EXPECT_GE(contrastRatio(ink, color), 4.5)
                << fill.name << (scheme == ColorScheme::dark ? " dark" : " light");
            // These branches repeat the order of preference expected from inkOn(): white first,
            // then darkInk(). If neither reaches 4.5, the exact ink is left open and only the
            // ratio checked above counts.
            if (contrastRatio(Qt::white, color) >= 4.5) {
                EXPECT_EQ(ink, QColor(Qt::white)) << fill.name;
            } else if (contrastRatio(QuillaneUI::darkInk(), color) >= 4.5) {
                EXPECT_EQ(ink, QuillaneUI::darkInk()) << fill.name;
            }
        }
    }
    // Measured before: white on the dark teal 1.86, on the orange 2.29 and 2.79.
    EXPECT_EQ(inkOn(QuillaneUI::secondary().resolve(ColorScheme::dark)), QuillaneUI::darkInk());
    // White reaches only 2.79 on this orange, below 4.5, so the second choice is taken.
    EXPECT_EQ(inkOn(QuillaneUI::accent().resolve(ColorScheme::light)), QuillaneUI::darkInk());
    EXPECT_EQ(inkOn(QuillaneUI::dangerRed()), QColor(Qt::white));
}

// Checks a few tones by exact colour, then the contrast of the listed tones in both schemes. The
// list is written by hand, so a new tone is covered only once it is added there.
TEST(StatusPillTest, TextReadsOnEveryToneAndAPillWithoutIconHasNoGap)
{
    // White where it reads, the dark ink on the oranges; the pills keep their colours.
    EXPECT_EQ(StatusPill::foregroundColor(StatusPillTone::danger, ColorScheme::light), QColor(Qt::white));
    EXPECT_EQ(StatusPill::foregroundColor(StatusPillTone::recording, ColorScheme::light), QColor(Qt::white));
    EXPECT_EQ(StatusPill::foregroundColor(StatusPillTone::success, ColorScheme::dark), rgbF(0.05, 0.14, 0.08, 1));
    EXPECT_EQ(StatusPill::foregroundColor(StatusPillTone::warning, ColorScheme::dark), rgbF(0.05, 0.14, 0.08, 1));
    EXPECT_EQ(StatusPill::backgroundColor(StatusPillTone::success, ColorScheme::dark),
              QuillaneUI::accent().resolve(ColorScheme::dark));
    EXPECT_EQ(StatusPill::backgroundColor(StatusPillTone::warning, ColorScheme::dark),
              QuillaneUI::tertiary().resolve(ColorScheme::dark));
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (StatusPillTone tone : {StatusPillTone::neutral, StatusPillTone::success, StatusPillTone::warning,
                                    StatusPillTone::danger, StatusPillTone::recording}) {
            EXPECT_GE(
                contrastRatio(StatusPill::foregroundColor(tone, scheme), StatusPill::backgroundColor(tone, scheme)),
                4.5)
                << int(tone) << (scheme == ColorScheme::dark ? " dark" : " light");
        }
    }

    StatusPill plain(QStringLiteral("Ready"), StatusPillTone::success);
    StatusPill withIcon(QStringLiteral("Ready"), StatusPillTone::success, QStringLiteral("checkmark"));
    // Measured with the pill's own font settings, so the expected widths hold whatever font the
    // machine supplies.
    const int textWidth =
        QFontMetrics(QuillaneFonts::system(11, QFont::DemiBold)).horizontalAdvance(QStringLiteral("Ready"));
    EXPECT_EQ(plain.sizeHint().width(), textWidth + 16);
    // 16 is added to the text in either case; the further 9 + 4 for the icon and its gap only with
    // a symbol name. A text 34 wide gives 50 without an icon and 63 with one.
    EXPECT_EQ(withIcon.sizeHint().width(), textWidth + 16 + 9 + 4);
}

// An empty subtitle makes no label at all, so callers of subtitleLabel() must expect null.
TEST(SectionHeaderTest, AnEmptySubtitleShowsTheTitleAlone)
{
    EXPECT_EQ(SectionHeader(QStringLiteral("Usage"), QString()).subtitleLabel(), nullptr);
    SectionHeader header(QStringLiteral("Usage"), QStringLiteral("This week"));
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(header.subtitleLabel(), nullptr);
    EXPECT_EQ(header.subtitleLabel()->text(), QStringLiteral("This week"));
}

TEST(QuillaneSymbolsTest, EveryNameThePopoverUsesHasAGlyphInTheInstalledFont)
{
    // Stops here if the font is missing, since the glyph checks below would then say nothing about
    // the names.
    ASSERT_TRUE(QuillaneSymbols::isAvailable()) << "fonts-material-design-icons-iconfont is installed";
    const QFontMetrics metrics(QuillaneSymbols::font(16));
    // A symbol newly used in the popover has to be added to this list to be checked.
    for (const char *name :
         {"checkmark", "waveform", "hourglass", "xmark", "record.circle", "stop.fill", "exclamationmark.triangle.fill",
          "arrow.down.circle.fill", "rectangle.grid.1x2", "arrow.clockwise", "gobackward", "gear", "power"}) {
        const QString glyph = QuillaneSymbols::glyph(QString::fromLatin1(name));
        // Has to stop the test, as at(0) below must not be called on an empty string. Looking at
        // one QChar is enough only while a glyph fits in a single UTF-16 unit.
        ASSERT_FALSE(glyph.isEmpty()) << name;
        EXPECT_TRUE(metrics.inFont(glyph.at(0))) << name;
    }
    // An unknown name gives an empty string, not a substitute glyph.
    EXPECT_TRUE(QuillaneSymbols::glyph(QStringLiteral("no.such.symbol")).isEmpty());
}

// Covers the two ways a text gets too long: by its own line breaks and by wrapping at the width.
TEST(ElideToLines, KeepsAtMostTheGivenLinesAndMarksTheCut)
{
    const QFont font = QuillaneFonts::callout();
    EXPECT_EQ(elideToLines(QString(), font, 300, 4), QString());
    // A text that fits comes back unchanged, without an ellipsis.
    EXPECT_EQ(elideToLines(QStringLiteral("short"), font, 300, 4), QStringLiteral("short"));
    const QString sixLines = QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix");
    const QString cut = elideToLines(sixLines, font, 300, 4);
    // Four lines have three breaks between them. The ellipsis is put after "four" on the last kept
    // line and doesn't open a fifth.
    EXPECT_EQ(cut.count(QLatin1Char('\n')), 3);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("one\ntwo\nthree\nfour")));
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));

    // There are no breaks in this text, so the three counted below were put in by the function at
    // the points where it wrapped.
    const QString longText = QString(QStringLiteral("word ")).repeated(400);
    const QString wrapped = elideToLines(longText, font, 300, 4);
    EXPECT_EQ(wrapped.count(QLatin1Char('\n')), 3);
    for (const QString &line : wrapped.split(QLatin1Char('\n'))) {
        // The limit also holds for the last line, so room for the ellipsis must be counted in.
        EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), 300);
    }
}

// Puts the building blocks into one window and saves it once per theme, for comparison by eye.
TEST(KitPictures, BuildingBlocksInBothSchemes)
{
    for (AppTheme theme : {AppTheme::light, AppTheme::dark}) {
        ScopedTheme scoped(theme);
        QWidget window;
        QuillaneTheme::applyTo(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(14);
        layout->addWidget(
            new SectionHeader(QStringLiteral("Overview"), QStringLiteral("What Quillane did today"), &window));
        auto *pills = new QHBoxLayout();
        pills->addWidget(new StatusPill(QStringLiteral("Neutral"), StatusPillTone::neutral, {}, &window));
        pills->addWidget(
            new StatusPill(QStringLiteral("Ready"), StatusPillTone::success, QStringLiteral("checkmark"), &window));
        pills->addWidget(
            new StatusPill(QStringLiteral("Warning"), StatusPillTone::warning, QStringLiteral("hourglass"), &window));
        pills->addWidget(
            new StatusPill(QStringLiteral("Danger"), StatusPillTone::danger, QStringLiteral("xmark"), &window));
        pills->addWidget(
            new StatusPill(QStringLiteral("Rec"), StatusPillTone::recording, QStringLiteral("waveform"), &window));
        // Takes up the spare width, so the pills stay together at the start of the row.
        pills->addStretch(1);
        layout->addLayout(pills);
        // The empty optionals are spelled out with their type because the elements of the list
        // must share one pair type; std::nullopt would give a different one.
        for (auto [tone, tint] : {std::pair{SurfaceCardTone::standard, std::optional<DynamicColor>()},
                                  std::pair{SurfaceCardTone::standard, std::optional(QuillaneUI::secondarySoft())},
                                  std::pair{SurfaceCardTone::warning, std::optional<DynamicColor>()},
                                  std::pair{SurfaceCardTone::danger, std::optional<DynamicColor>()}}) {
            auto *card = new SurfaceCard(tone, tint, 16, &window);
            card->contentLayout()->addWidget(new MetricRow(
                QStringLiteral("Words Processed"), QStringLiteral("1234"), true,
                [] { return QuillaneUI::primaryText().resolved(); }, card));
            layout->addWidget(card);
        }
        // The width is fixed and the height is asked for only now, after the last card is in the
        // layout.
        window.resize(420, window.sizeHint().height());
        // The scheme's name is part of the file name, so the dark picture doesn't replace the
        // light one.
        savePicture(window, QStringLiteral("kit"),
                    QStringLiteral("blocks-") + schemeName(QuillaneTheme::instance().scheme()));
    }
}
