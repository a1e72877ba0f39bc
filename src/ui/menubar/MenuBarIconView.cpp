#include "ui/menubar/MenuBarIconView.h"

#include "ui/kit/QuillaneTheme.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

#include <mutex>

namespace quillane::ui {

namespace {

struct Bar {
    qreal x;
    qreal lower;
    qreal upper;
};

constexpr Bar bars[] = {{2.5, 3.3, 10.7}, {6.5, 1.0, 13.0}, {10.5, 2.6, 11.4}, {14.5, 4.8, 9.2}};

} // namespace

const QImage &MenuBarWebsiteLinesIcon::image()
{
    static QImage drawn;
    static std::once_flag once;
    std::call_once(once, [] {
        drawn = QImage(pointSize * scale, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        // The drawing's origin is the bottom-left corner with y growing upwards.
        painter.translate(0, pointSize.height());
        painter.scale(1, -1);
        painter.setPen(QPen(Qt::black, 2.2, Qt::SolidLine, Qt::RoundCap));
        for (const Bar &bar : bars) {
            QPainterPath path(QPointF(bar.x, bar.lower));
            path.lineTo(bar.x, bar.upper);
            painter.drawPath(path);
        }
    });
    return drawn;
}

QIcon MenuBarWebsiteLinesIcon::tinted(const QColor &color)
{
    QImage colored = image().copy();
    QPainter painter(&colored);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(colored.rect(), color);
    painter.end();
    // Tray hosts ask for square icons: centre the mark in one.
    const int side = colored.width();
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter squarePainter(&square);
    squarePainter.drawImage(0, (side - colored.height()) / 2, colored);
    squarePainter.end();
    return QIcon(QPixmap::fromImage(square));
}

QIcon MenuBarWebsiteLinesIcon::applicationIcon()
{
    QIcon icon;
    for (int side : {48, 96, 256}) {
        QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath square;
        square.addRoundedRect(QRectF(0, 0, side, side), side * 0.22, side * 0.22);
        painter.fillPath(square, QuillaneUI::accent().resolve(ColorScheme::light));
        const QImage mark = tinted(Qt::white).pixmap(pointSize.width() * scale).toImage();
        const int markSide = side * 6 / 10;
        painter.drawImage(QRect((side - markSide) / 2, (side - markSide) / 2, markSide, markSide), mark);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(canvas));
    }
    return icon;
}

MenuBarIconView::MenuBarIconView(QObject *parent)
    : QObject(parent)
    , m_tray(new QSystemTrayIcon(this))
{
    m_tray->setToolTip(QStringLiteral("Quillane"));
    m_tray->setIcon(MenuBarWebsiteLinesIcon::tinted(tintForPanel(QuillaneTheme::desktopScheme() == ColorScheme::dark)));
    // The desktop's palette stands in for the panel's colour.
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, [this] {
        m_tray->setIcon(
            MenuBarWebsiteLinesIcon::tinted(tintForPanel(QuillaneTheme::desktopScheme() == ColorScheme::dark)));
    });
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick
            || reason == QSystemTrayIcon::Context) {
            Q_EMIT clicked(iconGeometry());
        }
    });
}

MenuBarIconView::~MenuBarIconView() = default;

bool MenuBarIconView::isTrayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool MenuBarIconView::show()
{
    m_tray->show();
    return isTrayAvailable();
}

QRect MenuBarIconView::iconGeometry() const
{
    return m_tray->geometry();
}

QColor MenuBarIconView::tintForPanel(bool darkPanel)
{
    return darkPanel ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x1e, 0x1e, 0x1e);
}

} // namespace quillane::ui
