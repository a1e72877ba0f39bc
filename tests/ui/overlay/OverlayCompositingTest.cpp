// The overlay on a desktop that does not blend translucent windows (an X11
// session without a compositing manager): the window is cut to the face it
// draws, every pixel it keeps is opaque, and the collapsed bar still grows
// under the pointer. Also: the symbols the cards ask for exist in the font.

#include "ui/kit/QuillaneSymbols.h"
#include "ui/overlay/DesktopRecordingOverlayView.h"
#include "ui/overlay/OverlayCompositing.h"
#include "ui/overlay/OverlayControls.h"
#include "ui/overlay/RecordingOverlayPresenter.h"

#include "OverlayTestSupport.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

namespace quillane::ui {
namespace {

using namespace quillane::ui::test;

class OverlayCompositingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RecordingOverlayPresenter::setAnimationsEnabled(false);
        DesktopRecordingOverlayView::setAnimationsEnabled(false);
        setDesktopCompositesForTesting(false);
    }
    void TearDown() override
    {
        setDesktopCompositesForTesting(std::nullopt);
        useScheme(ColorScheme::light);
    }

    OverlayScreenSource fakeScreens()
    {
        OverlayScreenSource source;
        source.screens = [] { return std::vector<OverlayScreen>{{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800)}}; };
        source.pointer = [] { return QPoint(10, 10); };
        source.primaryScreen = [] { return std::optional<int>(0); };
        return source;
    }

    static int gapAboveBottom(const QRect &frame) { return 800 - (frame.y() + frame.height()); }

    // The panel as the X server shows it without blending: only the pixels
    // inside its mask, each as if opaque; counts the kept pixels that were
    // painted translucent (they show darkened, or black where nothing was painted).
    static QImage shownWithoutCompositor(RecordingOverlayPanel &panel, int &translucentKeptPixels)
    {
        QImage image(panel.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            panel.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::IgnoreMask);
        }
        const QRegion mask = panel.mask();
        translucentKeptPixels = 0;
        const QColor desk(0x5a, 0x6e, 0x82);
        QImage shown(image.size(), QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const bool kept = mask.contains(QPoint(x, y));
                const QRgb pixel = image.pixel(x, y);
                if (kept && qAlpha(pixel) < 255) {
                    ++translucentKeptPixels;
                }
                shown.setPixel(x, y, kept ? (pixel | 0xff000000u) : desk.rgb());
            }
        }
        return shown;
    }

    static void savePictureOf(const QImage &image, const QString &name)
    {
        const QString root = qEnvironmentVariable("QUILLANE_SCREENSHOT_DIR");
        if (!root.isEmpty()) {
            QDir().mkpath(root + QStringLiteral("/overlay"));
            image.save(root + QStringLiteral("/overlay/") + name + QStringLiteral(".png"));
        }
    }

    AppState state{overlaySettings()};
};

TEST_F(OverlayCompositingTest, EveryFaceIsCutToItsShapeAndPaintedOpaque)
{
    RecordingOverlayPresenter presenter(state, fakeScreens());
    presenter.show();
    ASSERT_FALSE(presenter.isComposited());
    RecordingOverlayPanel &panel = *presenter.panel();

    struct Face {
        QString name;
        std::function<void()> enter;
        QSize panelSize;
        QSize shapeSize; // the mask's bounding box: the drawn outline, no shadow
    };
    const std::vector<Face> faces{
        {QStringLiteral("idle"), [] {}, {idlePillWidth(state.settings().shortcut), 62}, {36, 8}},
        {QStringLiteral("recording"),
         [&] {
             state.setState(DictationState::recording());
             presenter.setRecordingActive(true);
         },
         {214, 56},
         {140, 38}},
        {QStringLiteral("grammar"),
         [&] {
             state.setState(DictationState::idle());
             state.setGrammarSuggestion(
                 visibleGrammar(QStringLiteral("their going home"), QStringLiteral("they're going home")));
             presenter.setGrammarSuggestionActive(true);
         },
         {720, 364},
         {707, 352}},
    };
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        useScheme(scheme);
        state.setGrammarSuggestion(GrammarSuggestionState::inactive());
        state.setState(DictationState::idle());
        presenter.setGrammarSuggestionActive(false);
        for (const Face &face : faces) {
            SCOPED_TRACE(face.name.toStdString());
            face.enter();
            EXPECT_EQ(panel.size(), face.panelSize);
            const QRect bounds = panel.mask().boundingRect();
            EXPECT_NEAR(bounds.width(), face.shapeSize.width(), 1);
            EXPECT_NEAR(bounds.height(), face.shapeSize.height(), 1);
            int translucent = -1;
            const QImage shown = shownWithoutCompositor(panel, translucent);
            EXPECT_EQ(translucent, 0) << "kept pixels that would show black";
            // The middle of the face has the surface colour, not black.
            EXPECT_GT(qGray(shown.pixel(bounds.center().x(), bounds.top() + 3)), 20);
            savePictureOf(
                shown,
                QStringLiteral("no-compositor-%1-%2")
                    .arg(face.name, scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
    }
}

TEST_F(OverlayCompositingTest, TheBarGrowsUnderThePointerAndFollowsACompositorThatStarts)
{
    RecordingOverlayPresenter presenter(state, fakeScreens());
    presenter.show();
    RecordingOverlayPanel &panel = *presenter.panel();
    DesktopRecordingOverlayView &view = *presenter.view();
    // No drop while collapsed: the bar lies where the pill's bottom will be.
    EXPECT_EQ(gapAboveBottom(panel.geometry()), 18);
    const QRect bar = panel.mask().boundingRect();
    EXPECT_EQ(bar.bottom(), panel.height() - 1);

    // The pointer on the bar (the only part of the window it can reach) grows it.
    const QPointF onBar = QRectF(bar).center();
    QMouseEvent move(QEvent::MouseMove, onBar, view.mapToGlobal(onBar), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    EXPECT_EQ(presenter.overlayMode(), OverlayMode::expanded);
    EXPECT_EQ(gapAboveBottom(panel.geometry()), 18);
    EXPECT_EQ(panel.mask().boundingRect().size(), QSize(idlePillWidth(state.settings().shortcut), 62));
    EXPECT_TRUE(panel.mask().contains(onBar.toPoint())) << "the grown pill is still under the pointer";
    view.setHover(false);

    // A compositing manager appears: translucent again and not cut, the
    // bar where it was (it still takes the pointer only where it is drawn).
    setDesktopCompositesForTesting(true);
    presenter.setVisible(true);
    EXPECT_TRUE(presenter.isComposited());
    EXPECT_FALSE(view.opaqueFallback());
    EXPECT_TRUE(panel.mask().isEmpty());
    EXPECT_EQ(gapAboveBottom(panel.geometry()), 18);
}

TEST(OverlaySymbolsTest, EveryOverlaySymbolHasAGlyphInTheInstalledFont)
{
    ASSERT_TRUE(QuillaneSymbols::isAvailable()) << "fonts-material-design-icons-iconfont is installed";
    const QFontMetrics metrics(QuillaneSymbols::font(16));
    for (const char *name : {"keyboard", "globe", "text.badge.checkmark", "character.book.closed"}) {
        const QString glyph = QuillaneSymbols::glyph(QString::fromLatin1(name));
        ASSERT_FALSE(glyph.isEmpty()) << name;
        EXPECT_TRUE(metrics.inFont(glyph.at(0))) << name;
    }
}

} // namespace
} // namespace quillane::ui
