/*
 * Opens and closes a popup panel from a borderless icon button. A click passes the opposite of
 * isPresented() to setPresented(), which builds a fresh frame on opening and closes the present
 * one otherwise. The frame deletes itself once closed and the QPointer member then turns null, so
 * the state is read from the widget and no separate flag has to be kept in step.
 */
#include "ui/dashboard/DashboardInfoButton.h"

#include "ui/dashboard/DashboardPalette.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneSymbols.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/ThemedLabel.h"

#include <QFrame>
#include <QVBoxLayout>

namespace quillane::ui::dashboard {

DashboardInfoButton::DashboardInfoButton(QString title, QString bodyText, QWidget *parent)
    : QToolButton(parent)
    , m_title(std::move(title))
    , m_bodyText(std::move(bodyText))
{
    setObjectName(QStringLiteral("infoButton"));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setToolTip(m_title);
    setAccessibleName(m_title);
    setIcon(QuillaneSymbols::icon(QStringLiteral("info.circle"), dashboardColor(PaletteColor::secondary), 14));
    setIconSize(QSize(14, 14));
    setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    // Styled, it draws no focus of its own.
    ringWhileFocused(this, 6);
    connect(this, &QToolButton::clicked, this, [this] { setPresented(!isPresented()); });
}

void DashboardInfoButton::setPresented(bool presented)
{
    if (!presented) {
        if (m_popover) {
            m_popover->close();
        }
        return;
    }
    if (isPresented()) {
        return;
    }
    auto *popover = new QFrame(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("infoPopover"));
    // By default close() only hides a widget; without this, closed popovers would pile up as
    // children of the button.
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFixedWidth(280);
    // A window of its own: it does not inherit the dashboard's palette, and
    // the desktop's light grey under the dark scheme's beige text was unreadable.
    QuillaneTheme::applyTo(popover);
    popover->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(popover);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    auto *title = new ThemedLabel(
        m_title, [] { return dashboardColor(PaletteColor::primaryText); }, QuillaneFonts::system(14, QFont::DemiBold),
        popover);
    title->setWordWrap(true);
    auto *body = new ThemedLabel(
        m_bodyText, [] { return dashboardColor(PaletteColor::mutedText); }, QuillaneFonts::callout(), popover);
    body->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(body);
    // The width is fixed, so this settles the height for the wrapped texts before the popover is
    // placed and shown.
    popover->adjustSize();
    // Centres the popover with a gap of 4 below the button. The 140 is half the fixed width of
    // 280, so the two have to change together; a button 14 wide puts the left edge at 7 - 140 =
    // -133 from its own.
    popover->move(mapToGlobal(QPoint(width() / 2 - 140, height() + 4)));
    m_popover = popover;
    popover->show();
}

} // namespace quillane::ui::dashboard
