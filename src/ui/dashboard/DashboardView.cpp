/*
 * Runs the dashboard window as a lasting sidebar beside a detail page that is thrown away and
 * built again whenever something it is drawn from changes. AppState signals go through
 * scheduleRebuild, which folds a burst of them into one rebuildNow on a later turn of the event
 * loop, while a change of tab, chart style or calendar rebuilds at once. Every rebuild passes the
 * view state to DashboardTabs, then puts scroll position and keyboard focus back. Opening the
 * recorder sheet suspends the hotkeys and closeRecorderSheet resumes them, so each way of ending a
 * recording has to pass through that method. Actions are optional callbacks, tested before they
 * are called.
 */
#include "ui/dashboard/DashboardView.h"

#include "app/AppController.h"
#include "ui/dashboard/ApplicationChooserDialog.h"
#include "ui/dashboard/DashboardPalette.h"
#include "ui/dashboard/DashboardWidgets.h"
#include "ui/kit/AccessibleButtons.h"
#include "ui/kit/FocusPlace.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneScrollBars.h"
#include "ui/kit/QuillaneSymbols.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/ShortcutRecorderSheet.h"
#include "ui/kit/SpeechReadiness.h"
#include "ui/kit/WindowInput.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QHideEvent>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace quillane::ui::dashboard {

const QString DashboardView::windowTitleText = QStringLiteral("Dashboard");

// Each action captures a plain pointer to the controller, so the controller must outlive the
// returned actions and every copy of them, including the one a DashboardView keeps.
DashboardActions DashboardActions::forController(AppController &controller,
                                                 std::function<void(const QString &)> openWindow)
{
    AppController *c = &controller;
    DashboardActions actions;
    actions.openWindow = std::move(openWindow);
    actions.refreshUsageAnalytics = [c] { c->refreshUsageAnalytics(); };
    actions.refreshGrammarAnalytics = [c] { c->refreshGrammarAnalytics(); };
    actions.recentAuditEvents = [c](qint64 limit) { return c->auditLogService().recent(limit); };
    actions.setUsageTrendPeriod = [c](UsageTrendPeriod period) { c->setUsageTrendPeriod(period); };
    actions.toggleRecordingWithDefaultTarget = [c] {
        c->recordingFlowCoordinator().toggleRecordingWithDefaultTarget();
    };
    actions.hotbarShortcutDisplay = [c](int slot) { return c->hotbarManager().hotbarShortcutDisplay(slot); };
    actions.hotbarSlotIconName = [c](int slot) { return c->hotbarManager().hotbarSlotIconName(slot); };
    actions.chooseHotbarSlotApplication = [c](int slot) { c->hotbarManager().chooseHotbarSlotApplication(slot); };
    actions.assignHotbarSlotFromFrontmost = [c](int slot) { c->hotbarManager().assignHotbarSlotFromFrontmost(slot); };
    actions.resetHotbarShortcut = [c](int slot) { c->hotbarManager().resetHotbarShortcut(slot); };
    actions.clearHotbarSlot = [c](int slot) { c->hotbarManager().clearHotbarSlot(slot); };
    actions.setHotbarShortcut = [c](int slot, const HotkeyShortcut &shortcut) {
        c->hotbarManager().setHotbarShortcut(slot, shortcut);
    };
    actions.suspendHotkeys = [c] { c->recordingFlowCoordinator().suspendHotkeys(); };
    actions.resumeHotkeys = [c] { c->recordingFlowCoordinator().resumeHotkeys(); };
    // The receiver is the context object of the connection: Qt drops the connection when the
    // receiver is destroyed, so show cannot run on a view that is gone.
    actions.observeHotbarRefusals = [c](QObject *receiver, std::function<void(int, const QString &)> show) {
        QObject::connect(&c->hotbarManager(), &HotbarManager::refused, receiver, std::move(show));
    };
    return actions;
}

namespace {

class SidebarWidget : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(),
                         dashboardColor(isDarkScheme() ? PaletteColor::elevatedSurface : PaletteColor::surfaceSoft));
        // The border is the last pixel column inside the widget, x = 219 for the sidebar's fixed
        // width of 220.
        painter.fillRect(QRect(width() - 1, 0, 1, height()), dashboardColor(PaletteColor::border));
    }
};

// A sidebar row: icon and title on a rounded rectangle, filled when selected.
class SidebarButton : public QPushButton {
public:
    // The settings row leaves tab at its default, which is not read: that row stays out of
    // m_tabButtons, the layout whose buttons are asked for their tab.
    SidebarButton(const QString &icon, const QString &title, bool selected, bool isSettings,
                  DashboardTab tab = DashboardTab::overview)
        : m_icon(icon)
        , m_selected(selected)
        , m_isSettings(isSettings)
        , m_tab(tab)
    {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setFlat(true);
        setFont(QuillaneFonts::system(13, selected ? QFont::DemiBold : QFont::Normal));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(title);
        // Settings opens a window and is no page of the dashboard, so it is not announced as one
        // of the tabs and has no chosen state.
        if (!isSettings) {
            setAccessibleChoice(this, AccessibleChoice::tab);
            setAccessibleChosen(this, selected);
        }
    }

    // The 16 pixels are the 8 above and 8 below that paintEvent takes off for its inner rectangle;
    // with the fixed vertical policy a 17 pixel line gives a row of 33. Change the two together.
    QSize sizeHint() const override { return {160, QFontMetrics(font()).height() + 16}; }

    DashboardTab tab() const { return m_tab; }
    // Qt knows nothing of m_selected, so the repaint is asked for here; font and accessible state
    // must change along with it or the row would look and read differently.
    void setSelected(bool selected)
    {
        m_selected = selected;
        setFont(QuillaneFonts::system(13, selected ? QFont::DemiBold : QFont::Normal));
        setAccessibleChosen(this, selected);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = isDarkScheme();
        QColor foreground =
            readableText(dark ? dashboardColor(PaletteColor::mutedText) : dashboardColor(PaletteColor::secondary),
                         dark ? ColorScheme::dark : ColorScheme::light);
        // Tracks the colour directly behind the focus ring: the sidebar's surface at first, the
        // row's own fill once the row is painted as selected.
        QColor under = dashboardColor(dark ? PaletteColor::elevatedSurface : PaletteColor::surfaceSoft);
        if (m_selected && !m_isSettings) {
            painter.setPen(Qt::NoPen);
            const QColor fill = dashboardColor(PaletteColor::secondary);
            painter.setBrush(fill);
            painter.drawRoundedRect(rect(), 12, 12);
            foreground = inkOn(fill);
            under = fill;
        }
        // The icon takes 16 pixels from x = 10 and the title starts 24 further in than the icon,
        // at x = 34, which leaves a gap of 8 between them.
        const QRect inner = rect().adjusted(10, 8, -10, -8);
        QuillaneSymbols::paint(painter, QRectF(inner.x(), inner.y(), 16, inner.height()), m_icon, foreground, 15);
        painter.setPen(foreground);
        painter.setFont(font());
        painter.drawText(inner.adjusted(24, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (hasFocus()) {
            paintFocusRing(painter, QRectF(rect()), 12, under, dark ? ColorScheme::dark : ColorScheme::light);
        }
    }

private:
    QString m_icon;
    bool m_selected;
    bool m_isSettings;
    DashboardTab m_tab;
};

} // namespace

// m_tabs keeps a reference to the member m_actions, not to the parameter, which has been moved
// from by then. The members must therefore stay declared in this order, with m_actions before
// m_tabs, so that the actions are built first and destroyed last.
DashboardView::DashboardView(AppState &appState, DashboardActions actions, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_actions(std::move(actions))
    , m_tabs(m_appState, m_actions,
             DashboardViewOperations{[this](int slot) { recordShortcut(slot); }, [this] { performNextAction(); },
                                     [this](UsageChartStyle style) {
                                         // Not inside the click: the rebuild replaces the pressed segment.
                                         QTimer::singleShot(0, this,
                                                            [this, style] { setSelectedUsageChartStyle(style); });
                                     }})
    , m_zone(QTimeZone::systemTimeZone())
{
    setObjectName(QStringLiteral("dashboard"));
    setWindowTitle(windowTitleText);
    setMinimumSize(980, 640);
    resize(1100, 760);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_sidebar = new SidebarWidget;
    m_sidebar->setObjectName(QStringLiteral("dashboardSidebar"));
    m_sidebar->setFixedWidth(220);
    auto *sidebar = new QVBoxLayout(m_sidebar);
    sidebar->setContentsMargins(16, 16 + 28, 16, 16);
    sidebar->setSpacing(18);
    auto *product = textLabel(QStringLiteral("Quillane"), PaletteColor::accent, serifFont(24));
    product->setContentsMargins(8, 8, 8, 0);
    auto *portal = textLabel(QStringLiteral("Productivity Portal"), PaletteColor::mutedText,
                             QuillaneFonts::caption(QFont::Medium));
    portal->setContentsMargins(8, 0, 8, 0);
    sidebar->addWidget(product);
    sidebar->addWidget(portal);
    m_tabButtons = new QVBoxLayout;
    m_tabButtons->setSpacing(6);
    sidebar->addLayout(m_tabButtons);
    // All rows start unselected; the rebuildSidebar call at the end of the constructor marks the
    // current one.
    for (DashboardTab tab : dashboardTabAllCases()) {
        auto *button = new SidebarButton(iconName(tab), title(tab), false, false, tab);
        button->setObjectName(QStringLiteral("tab_") + toRaw(tab));
        connect(button, &QPushButton::clicked, this, [this, tab] { setSelectedTab(tab); });
        m_tabButtons->addWidget(button);
    }
    sidebar->addStretch();
    // Added to the sidebar's own layout after the stretch, which keeps it at the bottom and
    // outside the loops over m_tabButtons.
    auto *settings = new SidebarButton(QStringLiteral("gearshape"), QStringLiteral("Settings"), false, true);
    settings->setObjectName(QStringLiteral("settingsButton"));
    connect(settings, &QPushButton::clicked, this, [this] {
        if (m_actions.openWindow) {
            m_actions.openWindow(QStringLiteral("settings"));
        }
    });
    sidebar->addWidget(settings);
    layout->addWidget(m_sidebar);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("dashboardDetail"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page itself is no stop of Tab, where the focus showed nowhere:
    // Tab goes from the sidebar to the page's first control, which comes
    // into sight, and the page keys reach the window (keyPressEvent).
    m_scroll->setFocusPolicy(Qt::NoFocus);
    styleScrollBar(m_scroll->verticalScrollBar());
    // The selectors match the object names given to the scroll area here and to each page in
    // rebuildNow. Renaming either would bring back an opaque background over the canvas that
    // paintEvent fills.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#dashboardDetail, QScrollArea#dashboardDetail > QWidget > "
                                           "QWidget#dashboardViewport { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_scroll, 1);

    const auto rebuild = [this] { scheduleRebuild(); };
    // The braced list needs one common type, so every signal in it must have the same signature.
    // Signals that need more than a redraw, such as the period and the last error, are connected
    // separately below.
    for (auto signal :
         {&AppState::stateChanged, &AppState::settingsChanged, &AppState::onboardingChanged,
          &AppState::usageSnapshotChanged, &AppState::usageTrendBucketsChanged, &AppState::grammarSnapshotChanged,
          &AppState::grammarTrendBucketsChanged, &AppState::isGrammarModelReadyChanged,
          &AppState::grammarEngineMissingReasonChanged, &AppState::isPreparingGrammarModelChanged,
          &AppState::recentActivityItemsChanged, &AppState::isModelReadyChanged, &AppState::isWhisperCLIReadyChanged,
          &AppState::isGemmaRuntimeReadyChanged, &AppState::permissionsChanged}) {
        connect(&m_appState, signal, this, rebuild);
    }
    // A success clears the last error and another error replaces it: either
    // way the refusal is no longer what the slot's card should say.
    connect(&m_appState, &AppState::lastErrorChanged, this, [this] {
        // Comparing the texts lets the refusal's own message arrive as the last error after the
        // refusal was stored without wiping it from the card.
        if (m_hotbarRefusal && m_appState.lastError() != m_hotbarRefusal->message) {
            m_hotbarRefusal.reset();
            scheduleRebuild();
        }
    });
    if (m_actions.observeHotbarRefusals) {
        // A newer refusal replaces the stored one, so at most one slot card shows a message at a
        // time.
        m_actions.observeHotbarRefusals(this, [this](int slot, const QString &message) {
            m_hotbarRefusal = HotbarRefusal{slot, message};
            scheduleRebuild();
        });
    }
    // The style has to be settled before the page is drawn, because not every pair of period and
    // chart style is kept; styleAfterPeriodChange picks the one that goes with the new period.
    connect(&m_appState, &AppState::usageTrendPeriodChanged, this, [this] {
        m_chartStyle = styleAfterPeriodChange(m_appState.usageTrendPeriod(), m_chartStyle);
        scheduleRebuild();
    });
    // The page is built anew and not just repainted, since some of its buttons have their colours
    // written into a style sheet when they are created.
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, [this] {
        rebuildSidebar();
        scheduleRebuild();
        update();
    });
    QuillaneTheme::applyTo(this);
    installWindowInput();
    // Both calls use m_tabButtons and m_scroll, which are null until the layout above is done, so
    // they come last.
    rebuildSidebar();
    rebuildNow();
}

// Closing the sheet has to happen in this body: the base class deletes child widgets only after
// m_actions, which resumes the hotkeys, has been destroyed.
DashboardView::~DashboardView()
{
    // A sheet still open when the window goes must give the shortcuts back.
    closeRecorderSheet();
}

// No value counts as the overview. Going from no value to overview therefore just stores the new
// value: the page is not rebuilt and keeps its scroll position.
void DashboardView::setSelectedTab(std::optional<DashboardTab> tab)
{
    if (m_selectedTab.value_or(DashboardTab::overview) == tab.value_or(DashboardTab::overview)) {
        m_selectedTab = tab;
        return;
    }
    m_selectedTab = tab;
    rebuildSidebar();
    // rebuildNow restores the old scroll position, so the jump to the top has to follow it.
    rebuildNow();
    // Another tab is another page: it opens at its top, not where the last one was left.
    m_scroll->verticalScrollBar()->setValue(0);
}

void DashboardView::setSelectedUsageChartStyle(UsageChartStyle style)
{
    if (style == m_chartStyle) {
        return;
    }
    // Stored before the period is changed: the usageTrendPeriodChanged handler reads m_chartStyle
    // and would otherwise work from the old style.
    m_chartStyle = style;
    // An empty result means the current period suits the new style and is left alone.
    if (const auto period = periodAfterStyleChange(style, m_appState.usageTrendPeriod());
        period && m_actions.setUsageTrendPeriod) {
        m_actions.setUsageTrendPeriod(*period);
    }
    // This also clears a rebuild that the period change may have scheduled, so the page is not
    // built a second time for the same click.
    rebuildNow();
}

void DashboardView::setCalendar(const QLocale &locale, const QTimeZone &zone)
{
    m_locale = locale;
    m_zone = zone;
    rebuildNow();
}

QDialog *DashboardView::recorderSheet() const
{
    return m_recorderSheet;
}

// A request made while a sheet is open is ignored, which keeps the first slot as the target and
// the hotkeys suspended once only.
void DashboardView::recordShortcut(int slot)
{
    if (m_recorderSheet) {
        return;
    }
    m_recordingSlotIndex = slot;
    auto *sheet = new ShortcutRecorderSheet([this] { closeRecorderSheet(); },
                                            [this](HotkeyShortcut shortcut) {
                                                // The sheet closes whether or not the hotbar manager keeps the
                                                // shortcut; a refusal reaches the user through the state.
                                                if (m_recordingSlotIndex && m_actions.setHotbarShortcut) {
                                                    // Must come before closeRecorderSheet, which resets
                                                    // the slot index read here.
                                                    m_actions.setHotbarShortcut(*m_recordingSlotIndex, shortcut);
                                                }
                                                closeRecorderSheet();
                                            },
                                            this);
    sheet->setSubject(QStringLiteral("Slot %1").arg(slot));
    // The sheet blocks its parent window but show returns at once; the outcome arrives later
    // through the two callbacks.
    sheet->setWindowModality(Qt::WindowModal);
    m_recorderSheet = sheet;
    // The matching resume is in closeRecorderSheet, reached from both sheet callbacks, from
    // hideEvent and from the destructor.
    if (m_actions.suspendHotkeys) {
        m_actions.suspendHotkeys();
    }
    sheet->show();
}

// May be called at any time: without an open sheet it just forgets the slot and does not resume
// hotkeys that were not suspended here.
void DashboardView::closeRecorderSheet()
{
    m_recordingSlotIndex.reset();
    if (!m_recorderSheet) {
        return;
    }
    QDialog *sheet = m_recorderSheet;
    // Cleared before the sheet is hidden, so that a nested call finds no sheet and the hotkeys are
    // resumed once.
    m_recorderSheet.clear();
    sheet->hide();
    // The call often comes from one of the sheet's own callbacks; deleting it directly would
    // destroy the object whose code is still running.
    sheet->deleteLater();
    if (m_actions.resumeHotkeys) {
        m_actions.resumeHotkeys();
    }
}

void DashboardView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored, and count neither as an opening nor as a reason to refresh.
    if (event->spontaneous()) {
        return;
    }
    // A dashboard opened anew starts with its initial view state.
    if (m_closed) {
        m_closed = false;
        m_selectedTab = DashboardTab::overview;
        m_chartStyle = UsageChartStyle::heatmap;
        m_hotbarRefusal.reset();
        // The heatmap offset and the other view state are reset before rebuildNow, which draws
        // from them. The calendar set through setCalendar is kept.
        m_tabs.reset();
        rebuildSidebar();
        rebuildNow();
        m_scroll->verticalScrollBar()->setValue(0);
    }
    // Each opening shows fresh figures; bringing an open window forward does not.
    raise();
    if (m_actions.refreshUsageAnalytics) {
        m_actions.refreshUsageAnalytics();
    }
    if (m_actions.refreshGrammarAnalytics) {
        m_actions.refreshGrammarAnalytics();
    }
    if (m_actions.recentAuditEvents) {
        // The events are fetched and stored during this call, with 20 as the limit, whereas the
        // two refreshes above leave the storing to the controller.
        m_appState.setRecentAuditEvents(m_actions.recentAuditEvents(20));
    }
}

void DashboardView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous()) {
        return; // minimised or on another desktop: still open
    }
    // Read by the next showEvent that is not spontaneous. The very first showing finds it false
    // and uses the page built in the constructor.
    m_closed = true;
    // The sheets belong to the window and go with it: the shortcuts come back,
    // and an open application chooser chooses nothing.
    closeRecorderSheet();
    // The search starts at the top-level window and goes through all depths, so it finds a chooser
    // whichever widget in the window is its parent.
    for (auto *chooser : window()->findChildren<ApplicationChooserDialog *>()) {
        chooser->reject();
    }
}

// This fill is what shows behind the page, since the scroll area and its viewport are transparent.
void DashboardView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), dashboardColor(PaletteColor::canvas));
}

void DashboardView::scheduleRebuild()
{
    if (m_rebuildPending) {
        return;
    }
    m_rebuildPending = true;
    // With the view as context the timer does not fire once the view is destroyed. If rebuildNow
    // runs in the meantime it clears the flag and the timer finds nothing to do.
    QTimer::singleShot(0, this, [this] {
        if (m_rebuildPending) {
            rebuildNow();
        }
    });
}

void DashboardView::rebuildSidebar()
{
    // The rows stay (built once, before the Settings button below them, so
    // Tab follows the screen); only which one is selected changes.
    for (int index = 0; index < m_tabButtons->count(); ++index) {
        // The unchecked cast relies on m_tabButtons holding no widgets but SidebarButton; an item
        // without a widget gives null and is skipped.
        if (auto *button = static_cast<SidebarButton *>(m_tabButtons->itemAt(index)->widget())) {
            button->setSelected(button->tab() == selectedTab());
        }
    }
}

// Scroll value and focus are taken while the old page is still in place, because both are lost
// with it. The new page is then complete before it is swapped in.
void DashboardView::rebuildNow()
{
    m_rebuildPending = false;
    const int scrollValue = m_scroll->verticalScrollBar()->value();
    // The keyboard stays on the control the user used, or the one now in its
    // place, also when a dialog over the window has the keyboard.
    const FocusPlace focused = FocusPlace::take({m_scroll->widget()});
    auto *viewport = new QWidget;
    viewport->setObjectName(QStringLiteral("dashboardViewport"));
    auto *layout = new QVBoxLayout(viewport);
    layout->setContentsMargins(20, 20, 20, 20);
    QWidget *content = m_tabs.build(selectedTab(), DashboardTabInputs{m_chartStyle, m_locale, m_zone, m_hotbarRefusal});
    content->setObjectName(QStringLiteral("tab_content_") + toRaw(selectedTab()));
    layout->addWidget(content);
    // The scroll area stretches the page to its own height; the spare room goes below the content
    // instead of spreading it out.
    layout->addStretch();
    // setWidget would delete the previous page on the spot. Taking it out first allows
    // deleteLater, which matters because a rebuild can start in the click of a button on that very
    // page, as in performNextAction.
    QWidget *old = m_scroll->takeWidget();
    m_scroll->setWidget(viewport);
    // Valid until the next rebuild only, so callers of tabContent must fetch it again and not keep
    // it.
    m_content = content;
    if (old) {
        old->deleteLater();
    }
    // The scroll bar limits the value to its range, so a page that has become shorter ends up at
    // its end.
    m_scroll->verticalScrollBar()->setValue(scrollValue);
    if (focused.held() && !focused.giveBack({viewport})) {
        // Nothing left to use on the page: the keyboard goes to its tab.
        for (int index = 0; index < m_tabButtons->count(); ++index) {
            auto *button = static_cast<SidebarButton *>(m_tabButtons->itemAt(index)->widget());
            if (button && button->tab() == selectedTab()) {
                button->setFocus(Qt::OtherFocusReason);
            }
        }
    }
}

void DashboardView::keyPressEvent(QKeyEvent *event)
{
    // Keys that the focused control leaves unused move the page.
    QScrollBar *bar = m_scroll->verticalScrollBar();
    if (event->matches(QKeySequence::MoveToNextPage)) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return;
    }
    if (event->matches(QKeySequence::MoveToPreviousPage)) {
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        return;
    }
    // The base class ignores the key, which lets it travel on to a parent.
    QWidget::keyPressEvent(event);
}

void DashboardView::performNextAction()
{
    switch (m_appState.dashboardNextAction()) {
    case DashboardNextAction::finishOnboarding: {
        // The state is copied, changed in one field and written back whole, so the rest of the
        // onboarding progress survives. It is stored before the window opens, which then finds the
        // flag set.
        OnboardingState onboarding = m_appState.onboarding();
        onboarding.shouldAutoPresentWindow = true;
        m_appState.setOnboarding(onboarding);
        if (m_actions.openWindow) {
            m_actions.openWindow(QStringLiteral("onboarding"));
        }
        break;
    }
    case DashboardNextAction::assignHotbarApp:
        // Rebuilds at once and removes the page that holds the pressed button; the deferred
        // deletion in rebuildNow keeps that button alive until its click is over.
        setSelectedTab(DashboardTab::hotbarApps);
        break;
    case DashboardNextAction::restoreSpeechSetup:
        if (m_actions.openWindow) {
            m_actions.openWindow(speechSetupWindowIdentifier);
        }
        break;
    case DashboardNextAction::addDictionaryTerm:
    case DashboardNextAction::createSnippet:
    case DashboardNextAction::personalizeStyle:
        if (m_actions.openWindow) {
            m_actions.openWindow(QStringLiteral("settings"));
        }
        break;
    case DashboardNextAction::dictateToday:
        if (m_actions.toggleRecordingWithDefaultTarget) {
            m_actions.toggleRecordingWithDefaultTarget();
        }
        break;
    // With nothing left to do the button still leads somewhere: to the usage statistics.
    case DashboardNextAction::allSet:
        setSelectedTab(DashboardTab::usageStats);
        break;
    }
}

} // namespace quillane::ui::dashboard
