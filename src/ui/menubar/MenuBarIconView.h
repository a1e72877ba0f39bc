#pragma once

// The tray item: the four-bar mark on a QSystemTrayIcon, tinted to suit the
// panel. It looks the same in every dictation state and asks for nothing
// while idle: no timer, no repaint. A click is reported as `clicked` with the
// icon's place on the screen (empty when the tray does not tell).

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QRect>

class QSystemTrayIcon;

namespace quillane::ui {

// The drawing of the mark, made once: an 18 by 14 alpha mask (at `scale`
// pixels per point) of four round-capped bars, black on transparent.
class MenuBarWebsiteLinesIcon {
public:
    static const QImage &image();
    static constexpr QSize pointSize{18, 14};
    static constexpr int scale = 2;
    // The mask in `color`, only its alpha kept from the drawing.
    static QIcon tinted(const QColor &color);
    // The application's own icon (windows, the popover's welcome card): the
    // mark in white on an accent square with rounded corners.
    static QIcon applicationIcon();
};

class MenuBarIconView : public QObject {
    Q_OBJECT

public:
    explicit MenuBarIconView(QObject *parent = nullptr);
    ~MenuBarIconView() override;

    // Shows the item; false when the desktop has no tray to show it in.
    bool show();
    bool isTrayAvailable() const;
    QSystemTrayIcon &trayIcon() const { return *m_tray; }
    // Where the icon is on the screen; empty when the tray does not say.
    QRect iconGeometry() const;
    // Light bars on a dark panel, dark bars on a light one.
    static QColor tintForPanel(bool darkPanel);
    // The bars' colour on a panel of this colour: whichever of the two reads better.
    static QColor tintForPanel(const QColor &panel);
    // What the bars are drawn in, and what decided it.
    enum class TintSource { desktopPalette, panelPixels, trayHost };
    QColor tint() const { return m_tint; }
    TintSource tintSource() const { return m_tintSource; }

    // The tray's colours are the panel's, not the windows': the foreground
    // the tray host publishes (_NET_SYSTEM_TRAY_COLORS) when it reads on the
    // panel, else the colour of the panel's pixels around the icon, else
    // (a tray that says nothing and shows no pixels, as a StatusNotifier
    // host) the desktop palette. Asked again each time the icon is drawn.
    void followPanel();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void clicked(QRect iconGeometry);

private:
    void setTint(const QColor &tint, TintSource source);

    QSystemTrayIcon *m_tray;
    QColor m_tint;
    TintSource m_tintSource = TintSource::desktopPalette;
    bool m_followPending = false;
};

} // namespace quillane::ui
