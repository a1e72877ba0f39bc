#include "ui/menubar/MenuBarIconView.h"

#include "ui/kit/QuillaneTheme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

namespace quillane::ui {

namespace {

struct Bar {
    qreal x;
    qreal lower;
    qreal upper;
};

constexpr Bar bars[] = {{2.5, 3.3, 10.7}, {6.5, 1.0, 13.0}, {10.5, 2.6, 11.4}, {14.5, 4.8, 9.2}};

// What the bars must reach against the panel.
constexpr double minimumIconContrast = 3.0;

int x11ScreenNumber()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
    bool ok = false;
    const int screen = dot < 0 ? 0 : display.mid(dot + 1).toInt(&ok);
    return ok && screen >= 0 ? screen : 0;
}

xcb_atom_t existingAtom(xcb_connection_t *connection, const QByteArray &name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, quint16(name.size()), name.constData()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The foreground the tray host asks its icons to be drawn in: the first of
// the four colours (foreground, error, warning, success) of the
// _NET_SYSTEM_TRAY_COLORS property on the tray selection's owner, each
// channel 0 to 65535. Hosts that follow a theme (Xfce, MATE, GNOME Flashback)
// publish it; nothing when the host does not or there is no X11 tray.
std::optional<QColor> trayHostForeground()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return std::nullopt;
    }
    const xcb_atom_t selection = existingAtom(connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(x11ScreenNumber()));
    const xcb_atom_t colors = existingAtom(connection, "_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colors == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const xcb_window_t manager = owner ? owner->owner : xcb_window_t(XCB_NONE);
    std::free(owner);
    if (manager == XCB_NONE) {
        return std::nullopt;
    }
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, manager, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr);
    std::optional<QColor> foreground;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
        const auto *values = static_cast<const quint32 *>(xcb_get_property_value(reply));
        const auto channel = [](quint32 value) { return int(std::min<quint32>(value, 65535) * 255 / 65535); };
        foreground = QColor(channel(values[0]), channel(values[1]), channel(values[2]));
    }
    std::free(reply);
    return foreground;
}

// The panel's colour where the icon sits: the pixels of the icon's outer
// ring on the screen, which the bars never cover (the mark leaves a margin
// all round), their middle value by lightness. Nothing when the tray gives
// no place or the screen cannot be read.
std::optional<QColor> panelColorAround(const QRect &icon)
{
    if (icon.width() < 4 || icon.height() < 4 || !qGuiApp) {
        return std::nullopt;
    }
    QScreen *screen = QGuiApplication::screenAt(icon.center());
    if (!screen) {
        return std::nullopt;
    }
    const QRect local = icon.translated(-screen->geometry().topLeft());
    const QImage picture = screen->grabWindow(0, local.x(), local.y(), local.width(), local.height())
                               .toImage()
                               .convertToFormat(QImage::Format_RGB32);
    if (picture.width() < icon.width() || picture.height() < icon.height()) {
        return std::nullopt;
    }
    std::vector<QRgb> ring;
    for (int x = 0; x < picture.width(); ++x) {
        ring.push_back(picture.pixel(x, 0));
        ring.push_back(picture.pixel(x, picture.height() - 1));
    }
    for (int y = 1; y + 1 < picture.height(); ++y) {
        ring.push_back(picture.pixel(0, y));
        ring.push_back(picture.pixel(picture.width() - 1, y));
    }
    const auto middle = ring.begin() + qsizetype(ring.size() / 2);
    std::nth_element(ring.begin(), middle, ring.end(),
                     [](QRgb a, QRgb b) { return relativeLuminance(QColor(a)) < relativeLuminance(QColor(b)); });
    return QColor(*middle);
}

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
    setTint(tintForPanel(QuillaneTheme::desktopScheme() == ColorScheme::dark), TintSource::desktopPalette);
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, &MenuBarIconView::followPanel);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick
            || reason == QSystemTrayIcon::Context) {
            Q_EMIT clicked(iconGeometry());
        }
    });
    // The icon's window (Qt's own, made and remade as trays come and go) is
    // drawn when it is embedded and whenever the panel under it changes:
    // then the panel's colours are looked at again.
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
    }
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

QColor MenuBarIconView::tintForPanel(const QColor &panel)
{
    const QColor light = tintForPanel(true);
    const QColor dark = tintForPanel(false);
    return contrastRatio(light, panel) >= contrastRatio(dark, panel) ? light : dark;
}

void MenuBarIconView::setTint(const QColor &tint, TintSource source)
{
    m_tintSource = source;
    if (tint == m_tint) {
        return;
    }
    m_tint = tint;
    m_tray->setIcon(MenuBarWebsiteLinesIcon::tinted(tint));
}

void MenuBarIconView::followPanel()
{
    m_followPending = false;
    const std::optional<QColor> panel = panelColorAround(iconGeometry());
    if (const std::optional<QColor> host = trayHostForeground()) {
        // The host's word, unless the panel's own pixels show it cannot be read there.
        if (!panel || contrastRatio(*host, *panel) >= minimumIconContrast) {
            setTint(*host, TintSource::trayHost);
            return;
        }
    }
    if (panel) {
        setTint(tintForPanel(*panel), TintSource::panelPixels);
        return;
    }
    setTint(tintForPanel(QuillaneTheme::desktopScheme() == ColorScheme::dark), TintSource::desktopPalette);
}

bool MenuBarIconView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && !m_followPending && watched->isWidgetType()
        && watched->objectName() == QLatin1String("QSystemTrayIconSys")) {
        // Once the drawing is on the screen.
        m_followPending = true;
        QTimer::singleShot(0, this, &MenuBarIconView::followPanel);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillane::ui
