// The contents of the three tabs and the cards they share.

#include "ui/dashboard/AdaptiveGridLayout.h"
#include "ui/dashboard/DashboardCard.h"
#include "ui/dashboard/DashboardInfoButton.h"
#include "ui/dashboard/DashboardPalette.h"
#include "ui/dashboard/DashboardTabs.h"
#include "ui/dashboard/DashboardWidgets.h"
#include "ui/dashboard/UsageHeatmap.h"
#include "ui/dashboard/UsageTrendChart.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/PathText.h"
#include "ui/kit/QuillaneSymbols.h"
#include "ui/kit/SpeechReadiness.h"
#include "ui/kit/StatusPill.h"

#include <QChartView>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quillane::ui::dashboard {

namespace {

// Returns a widget without a parent: the caller must add it to a layout or hand it on, or it
// leaks. The widget owns the layout written to `layoutOut`, which must not be null. Margins are
// zero so that nested stacks line up with the content edge of the card around them.
QWidget *vstack(int spacing, QVBoxLayout **layoutOut)
{
    auto *widget = new QWidget;
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    *layoutOut = layout;
    return widget;
}

// The row starts without a parent. Widgets added to it get their parent widget when the row itself
// goes into a layout that sits on a widget, so each caller has to finish with addLayout.
QHBoxLayout *hrow(int spacing)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

QWidget *adaptiveGrid(int minimumColumnWidth, int spacing, const std::vector<QWidget *> &items)
{
    auto *grid = new QWidget;
    grid->setObjectName(QStringLiteral("adaptiveGrid"));
    auto *layout = new AdaptiveGridLayout(minimumColumnWidth, spacing, grid);
    for (QWidget *item : items) {
        layout->addWidget(item);
    }
    // The same cards need more height in a narrow window than in a wide one, so the policy
    // declares that height follows width. It also takes whatever width the enclosing stack has to
    // give.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    grid->setSizePolicy(policy);
    return grid;
}

// A header row of a panel: optional dot, the section label, the info button.
QHBoxLayout *panelHeader(std::optional<PaletteColor> dot, const QString &label, const QString &infoTitle,
                         const QString &infoBody)
{
    auto *row = hrow(8);
    // The grammar panels pass no dot, and their label then starts at the card's content edge. The
    // stretch at the end of the row keeps label and info button together on the left.
    if (dot) {
        row->addWidget(shapeWidget(QSize(8, 8), paletteSource(*dot), 4));
    }
    row->addWidget(sectionLabel(label));
    row->addWidget(new DashboardInfoButton(infoTitle, infoBody));
    row->addStretch();
    return row;
}

// Builds one line of a ranking. `marker` may be null, as in the grammar panels. The name has the
// only stretch factor, so it takes the spare width and pushes the count to the right edge, where
// the counts of successive rows line up.
QHBoxLayout *countRow(QWidget *marker, QWidget *name, const QString &count)
{
    auto *row = hrow(8);
    if (marker) {
        row->addWidget(marker);
    }
    row->addWidget(name, 1);
    row->addWidget(textLabel(count, PaletteColor::mutedText, QuillaneFonts::caption(QFont::DemiBold)));
    return row;
}

// The dashed placeholder of an empty hotbar slot.
class DashedPlaceholder : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A pen is drawn centred on its path, so half of its width, at most 0.75 pixels here,
        // falls outside the shape. The inset of one pixel keeps that half from being cut off at
        // the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 18, 18);
        painter.fillPath(shape, withOpacity(dashboardColor(PaletteColor::surface), 0.55));
        const bool dark = isDarkScheme();
        QPen pen(dark ? withOpacity(dashboardColor(PaletteColor::border), 0.7)
                      : withOpacity(dashboardColor(PaletteColor::neutral), 0.3),
                 dark ? 1.2 : 1.5);
        // Qt measures dash patterns in pen widths, not pixels. Dividing by the width gives dashes
        // and gaps of 6 pixels in both schemes: 6 / 1.5 = 4 units in the light one, 6 / 1.2 = 5
        // units in the dark one.
        pen.setDashPattern({6 / pen.widthF(), 6 / pen.widthF()});
        painter.setPen(pen);
        painter.drawPath(shape);
    }
};

// A filled rounded square or circle with a symbol centred on it.
class SymbolTile : public QWidget {
public:
    // Fill and symbol colour are kept as sources and called on each paint, so a repaint picks up
    // what they return then. A radius of half the side makes a circle, as with 34 on a 68 pixel
    // tile; 16 on 56 gives a rounded square.
    SymbolTile(QSize size, qreal radius, ColorSource fill, QString symbol, ColorSource color, int symbolSize)
        : m_radius(radius)
        , m_fill(std::move(fill))
        , m_symbol(std::move(symbol))
        , m_color(std::move(color))
        , m_symbolSize(symbolSize)
    {
        setFixedSize(size);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill());
        painter.drawRoundedRect(rect(), m_radius, m_radius);
        // An icon set with setIcon replaces the symbol but not the fill, which stays visible
        // around an icon smaller than the tile. A null icon, which is also the initial state,
        // falls through to the symbol.
        if (!m_icon.isNull()) {
            const QSize side(m_iconSize, m_iconSize);
            m_icon.paint(&painter, QRect(rect().center() - QPoint(m_iconSize / 2, m_iconSize / 2), side));
            return;
        }
        QuillaneSymbols::paint(painter, rect(), m_symbol, m_color(), m_symbolSize);
    }

public:
    // A click on the tile presses `button` (the tile is a larger target for
    // it, not a control of its own: the keyboard and a screen reader reach
    // the button).
    void pressesOnClick(QAbstractButton *button)
    {
        // The pointer is not owned, so the button has to live as long as the tile can be clicked;
        // in the placeholder both are children of the same widget. The tool tip copies the
        // button's text at this moment, so the button needs its final text before this call.
        m_presses = button;
        setCursor(Qt::PointingHandCursor);
        setToolTip(button->text());
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Taking the press keeps it from travelling up to the parent widgets, which is what the
        // base class would let happen. Tiles without a button, and other mouse buttons, keep that
        // default behaviour.
        if (m_presses && event->button() == Qt::LeftButton) {
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Works like a push button: a press that is dragged off the tile and released outside does
        // nothing. Going through click() runs the button's own clicked signal, so the slot action
        // is wired in one place, and a disabled button stays without effect.
        if (m_presses && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_presses->click();
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }

public:
    // Drawn in place of the symbol, `size` pixels square.
    void setIcon(const QIcon &icon, int size)
    {
        // Icon and size are stored together because the paint code uses the size as soon as the
        // icon is not null. The tile's own size is fixed and does not follow the icon.
        m_icon = icon;
        m_iconSize = size;
        update();
    }

private:
    QIcon m_icon;
    // Null for a tile that is mere decoration, such as the one on an assigned slot; the mouse
    // handlers test it before use.
    QAbstractButton *m_presses = nullptr;
    int m_iconSize = 0;
    qreal m_radius;
    ColorSource m_fill;
    QString m_symbol;
    ColorSource m_color;
    int m_symbolSize;
};

// Text on a capsule: the slot shortcut and the grammar model status.
class CapsuleLabel : public QWidget {
public:
    CapsuleLabel(QString text, ColorSource foreground, ColorSource background, QFont font, QMargins padding)
        : m_text(std::move(text))
        , m_foreground(std::move(foreground))
        , m_background(std::move(background))
        , m_font(std::move(font))
        , m_padding(padding)
    {
        // The text is painted by hand and not held by a label, so it has to be given to assistive
        // technology explicitly. The fixed policy makes layouts use exactly the size hint, and the
        // capsule hugs its text.
        setAccessibleName(m_text);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QString text() const { return m_text; }
    QSize sizeHint() const override
    {
        // Measured with the same font that the paint code sets; a different one would clip the
        // text or leave it off balance. Padding of 10, 5, 10, 5 adds 20 pixels to the width of the
        // text and 10 to its height.
        const QFontMetrics metrics(m_font);
        return {metrics.horizontalAdvance(m_text) + m_padding.left() + m_padding.right(),
                metrics.height() + m_padding.top() + m_padding.bottom()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Fetched once per paint so that the fill and the contrast check below work on the same
        // colour. The corner radius of half the height turns the two ends into half circles.
        const QColor background = m_background();
        painter.setBrush(background);
        painter.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
        // The tint's own colour reads as text on its faint capsule only where it is deep enough.
        painter.setPen(readableOnFill(m_foreground(), background,
                                      isDarkScheme() ? ColorScheme::dark : ColorScheme::light, minimumTextContrast));
        painter.setFont(m_font);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    ColorSource m_foreground;
    ColorSource m_background;
    QFont m_font;
    QMargins m_padding;
};

// Idle counts as success here even when a speech engine or model is missing. The overview looks
// for such a gap first and then shows a warning pill of its own without asking for this tone.
StatusPillTone statusTone(const DictationState &state)
{
    switch (state.kind()) {
    case DictationState::Case::idle:
        return StatusPillTone::success;
    case DictationState::Case::recording:
        return StatusPillTone::recording;
    case DictationState::Case::processing:
        return StatusPillTone::warning;
    case DictationState::Case::error:
        return StatusPillTone::danger;
    }
    return StatusPillTone::neutral;
}

// `onChoose` receives a position in `labels`. Callers build the labels by walking a list of cases
// and index that same list in the callback, so the two orders have to stay identical. The caption
// doubles as the accessible name of the control, which a screen reader would otherwise meet
// without its context.
QWidget *segmentedControl(const QString &caption, const QString &objectName, const QStringList &labels, int selected,
                          std::function<void(int)> onChoose)
{
    auto *widget = new QWidget;
    auto *row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto *title = textLabel(caption, PaletteColor::primaryText, QuillaneFonts::body());
    // The common minimum width makes the Period and Chart Type controls start at the same x
    // position, although their captions differ in length.
    title->setMinimumWidth(80);
    row->addWidget(title);
    auto *control = new DashboardSegmentedControl(objectName, labels, selected, std::move(onChoose));
    control->setAccessibleName(caption);
    row->addWidget(control);
    row->addStretch();
    return widget;
}

} // namespace

DashboardTabs::DashboardTabs(AppState &appState, const DashboardActions &actions, DashboardViewOperations view)
    : m_appState(appState)
    , m_actions(actions)
    , m_view(std::move(view))
{
}

void DashboardTabs::reset()
{
    // Affects the next heatmap to be built, which receives this offset as its starting position. A
    // heatmap already on screen is left as it is.
    m_heatmapOffset = 0;
}

QWidget *DashboardTabs::build(DashboardTab tab, const DashboardTabInputs &inputs)
{
    // Has to come before the switch, because the tab functions and their helpers read zone,
    // locale, chart style and refusal from m_inputs. Each call builds a new widget tree without a
    // parent, which the caller takes over. Figures and texts are read from the application state
    // during the build, so a later change shows after the next one.
    m_inputs = inputs;
    switch (tab) {
    case DashboardTab::overview:
        return overviewTab();
    case DashboardTab::hotbarApps:
        return hotbarAppsTab();
    case DashboardTab::usageStats:
        return usageStatsTab();
    }
    return overviewTab();
}

// --- Shared cards ------------------------------------------------------------------

QWidget *DashboardTabs::usageCard(const QString &title, const UsageSummary &summary)
{
    auto *card = dashboardSurfaceCard();
    // The title is more than a caption: it also forms the object name and selects the accent.
    // Rewording it changes the name under which the card can be found and may change its colour,
    // so usageCardAccent has to be kept in step.
    card->setObjectName(QStringLiteral("usageCard_") + title);
    auto *layout = card->contentLayout();
    layout->setSpacing(8);
    const PaletteColor accent = usageCardAccent(title);
    layout->addWidget(shapeWidget(QSize(44, 5), paletteSource(accent), 999));
    layout->addWidget(textLabel(title.toUpper(), PaletteColor::primaryText, trackedFont(12, QFont::Bold, false)));
    QFont count = serifFont(32);
    // The hint tells Qt to fall back on another serif face when the requested family is not
    // installed.
    count.setStyleHint(QFont::Serif);
    // QString::number writes plain digits without group separators, whatever the locale: 12345
    // recordings appear as 12345. The word count below and the tiles of the other tabs follow the
    // same form.
    auto *recordings = textLabel(QString::number(summary.recordings), accent, count);
    recordings->setObjectName(QStringLiteral("recordings"));
    layout->addWidget(recordings);
    layout->addWidget(textLabel(QString::number(summary.words) + QStringLiteral(" words"), PaletteColor::mutedText,
                                QuillaneFonts::caption()));
    layout->addWidget(textLabel(minutesText(summary.minutes) + QStringLiteral(" mins"), PaletteColor::mutedText,
                                QuillaneFonts::caption()));
    return card;
}

// Takes the value as finished text, so counts, minutes and percentages share one tile. As with the
// usage cards, the title also supplies the object name and the accent, which must be looked up
// before it is put in upper case.
QWidget *DashboardTabs::compactMetric(const QString &title, const QString &value)
{
    auto *card = dashboardSurfaceCard();
    card->setObjectName(QStringLiteral("metric_") + title);
    auto *layout = card->contentLayout();
    layout->setSpacing(6);
    const PaletteColor accent = compactMetricAccent(title);
    layout->addWidget(shapeWidget(QSize(36, 4), paletteSource(accent), 999));
    layout->addWidget(sectionLabel(title.toUpper()));
    auto *valueLabel = shrinkingLabel(value, paletteSource(accent), serifFont(34), 0.7);
    valueLabel->setObjectName(QStringLiteral("value"));
    // Reserves the line height of the full-size font. A long value that is shrunk to fit its width
    // then leaves the tile as high as its neighbours, and the row keeps a common baseline.
    valueLabel->setMinimumHeight(QFontMetrics(serifFont(34)).height());
    layout->addWidget(valueLabel);
    return card;
}

// --- Overview --------------------------------------------------------------------------

QWidget *DashboardTabs::overviewTab()
{
    QVBoxLayout *stack = nullptr;
    QWidget *tab = vstack(18, &stack);

    // Header.
    auto *header = dashboardSurfaceCard();
    header->setObjectName(QStringLiteral("overviewHeader"));
    auto *headerRow = hrow(12);
    QVBoxLayout *titles = nullptr;
    // The title stack takes the row's stretch, so the pill added after it keeps its own width and
    // sits at the right edge, aligned to the top of the headline.
    QWidget *titleStack = vstack(4, &titles);
    titles->addWidget(textLabel(QStringLiteral("Welcome back"), PaletteColor::primaryText, serifFont(38)));
    // A user who finished onboarding is not sent back to it when a part went missing.
    auto *subtitle =
        textLabel(homeSubtitle(m_appState.isOnboardingFullyComplete() || m_appState.onboarding().isCompleted),
                  PaletteColor::mutedText, QuillaneFonts::system(13));
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    headerRow->addWidget(titleStack, 1);
    const DictationState &state = m_appState.state();
    // Worked out once and used twice, for the status pill and for the next-action texts, so that
    // both speak of the same missing part.
    const SpeechSetupGap gap = SpeechSetupGap::of(m_appState.isCurrentSpeechEngineReady(), m_appState.isModelReady(),
                                                  m_appState.settings().selectedSpeechEngine());
    // A gap is announced only while the state is idle. During recording or processing, or after an
    // error, the state's own text matters more and is shown even if a part is missing. The
    // checkmark is therefore kept for an idle state with no gap.
    const bool idle = state.kind() == DictationState::Case::idle;
    auto *pill = idle && gap.any()
        ? new StatusPill(speechSetupPillText(gap), StatusPillTone::warning, QStringLiteral("exclamationmark"))
        : new StatusPill(state.statusText(), statusTone(state), idle ? QStringLiteral("checkmark") : QString());
    pill->setObjectName(QStringLiteral("statusPill"));
    headerRow->addWidget(pill, 0, Qt::AlignTop);
    header->contentLayout()->addLayout(headerRow);
    stack->addWidget(header);

    // Next best action.
    const NextActionContent next = nextActionContent(m_appState.dashboardNextAction(), gap);
    auto *hero = dashboardHeroCard();
    hero->setObjectName(QStringLiteral("nextActionCard"));
    hero->contentLayout()->setSpacing(12);
    hero->contentLayout()->addWidget(sectionLabel(QStringLiteral("NEXT BEST ACTION"),
                                                  isDarkScheme() ? PaletteColor::accent : PaletteColor::secondary));
    auto *nextTitle = textLabel(next.title, PaletteColor::primaryText, serifFont(20));
    nextTitle->setObjectName(QStringLiteral("nextActionTitle"));
    hero->contentLayout()->addWidget(nextTitle);
    // The choice between the two colour sources is made here, once, so this label depends on the
    // tab being built again when the scheme changes; a repaint alone would keep the old source.
    // The same holds for the section label above it.
    auto *detail = textLabel(withUnbrokenPaths(next.detail),
                             isDarkScheme() ? ColorSource([] { return withOpacity(Qt::white, 0.78); })
                                            : paletteSource(PaletteColor::mutedText),
                             QuillaneFonts::callout());
    detail->setWordWrap(true);
    hero->contentLayout()->addWidget(detail);
    auto *nextButton = prominentButton(next.button, QStringLiteral("nextActionButton"), PaletteColor::secondary, false);
    // The button serves as the context object, so the connection ends with it. The lambda also
    // uses this object, which must therefore outlive the widgets it builds. The callback may be
    // unset, and calling an empty std::function would throw, hence the test.
    QObject::connect(nextButton, &QPushButton::clicked, nextButton, [this] {
        if (m_view.performNextAction) {
            m_view.performNextAction();
        }
    });
    hero->contentLayout()->addWidget(nextButton);
    stack->addWidget(hero);

    // Usage grid.
    const UsageDashboardSnapshot &snapshot = m_appState.usageSnapshot();
    // At their least width the four cards need 4 × 210 + 3 × 12 = 876 pixels to stand side by
    // side; with less room the grid has to break them into more rows.
    stack->addWidget(adaptiveGrid(210, 12,
                                  {usageCard(QStringLiteral("This Hour"), snapshot.thisHour),
                                   usageCard(QStringLiteral("Today"), snapshot.today),
                                   usageCard(QStringLiteral("This Week"), snapshot.thisWeek),
                                   usageCard(QStringLiteral("This Month"), snapshot.thisMonth)}));

    // The setting is read at build time, and the statistics tab tests the same one, so grammar
    // figures appear on both tabs or on neither.
    if (m_appState.settings().grammarSuggestionsEnabled) {
        stack->addWidget(grammarOverviewSection());
    }

    // Efficiency.
    auto *efficiency = dashboardSurfaceCard();
    efficiency->setObjectName(QStringLiteral("efficiencyCard"));
    efficiency->contentLayout()->addWidget(sectionLabel(QStringLiteral("EFFICIENCY")));
    auto *average = shrinkingLabel(efficiencyText(snapshot.averageWordsPerRecording),
                                   paletteSource(PaletteColor::primaryText), serifFont(34), 0.7);
    average->setObjectName(QStringLiteral("efficiency"));
    average->setMinimumHeight(QFontMetrics(serifFont(34)).height());
    efficiency->contentLayout()->addWidget(average);
    stack->addWidget(efficiency);

    // Panels.
    auto *panels = hrow(14);
    // Equal stretch factors split the width in half. The top alignment lets each panel keep its
    // own height; without it the shorter one would be stretched to match the longer list.
    panels->addWidget(topAppsPanel(), 1, Qt::AlignTop);
    panels->addWidget(slotUsagePanel(), 1, Qt::AlignTop);
    stack->addLayout(panels);

    stack->addWidget(recentActivityCard());
    return tab;
}

QWidget *DashboardTabs::topAppsPanel()
{
    auto *card = dashboardSurfaceCard();
    card->setObjectName(QStringLiteral("topAppsPanel"));
    card->contentLayout()->addLayout(panelHeader(
        PaletteColor::secondary, QStringLiteral("TOP DESTINATION APPS"), QStringLiteral("Top Destination Apps"),
        QStringLiteral("Shows which apps received the most inserted dictations. The count on the right is the number "
                       "of recordings routed into each destination app.")));
    // The order of the snapshot is taken as the ranking: nothing is sorted or cut off here.
    const auto &apps = m_appState.usageSnapshot().topApplications;
    if (apps.empty()) {
        card->contentLayout()->addWidget(textLabel(QStringLiteral("No destination app activity yet."),
                                                   PaletteColor::mutedText, QuillaneFonts::callout()));
    }
    for (size_t index = 0; index < apps.size(); ++index) {
        auto *name = elidedLabel(apps[index].appName, PaletteColor::primaryText, QuillaneFonts::body());
        name->setObjectName(QStringLiteral("appName"));
        // The marker colour belongs to the position, counted from 0, and not to the application.
        // An application that moves up a place changes its colour.
        card->contentLayout()->addLayout(
            countRow(shapeWidget(QSize(8, 8), paletteSource(topApplicationMarker(int(index))), 4), name,
                     QString::number(apps[index].recordings) + QStringLiteral(" rec")));
    }
    return card;
}

QWidget *DashboardTabs::slotUsagePanel()
{
    auto *card = dashboardSurfaceCard();
    card->setObjectName(QStringLiteral("slotUsagePanel"));
    card->contentLayout()->addLayout(panelHeader(
        PaletteColor::tertiary, QStringLiteral("HOTBAR SLOT USAGE"), QStringLiteral("Hotbar Slot Usage"),
        QStringLiteral("Shows which hotbar slots were used most often. Each row rolls up recordings inserted through "
                       "that slot's current app assignment.")));
    // Rows are joined from two sources, the counted recordings and the current slot assignments in
    // the settings, so a changed assignment can alter this list without any new recording. The
    // empty text speaks of missing assignments for that reason.
    const auto rows = overviewSlotUsageRows(m_appState.usageSnapshot().slotUsage, m_appState.settings());
    if (rows.empty()) {
        card->contentLayout()->addWidget(textLabel(QStringLiteral("No assigned hotbar apps yet."),
                                                   PaletteColor::mutedText, QuillaneFonts::callout()));
    }
    for (const OverviewSlotUsageRow &row : rows) {
        auto *name = elidedLabel(row.label, PaletteColor::primaryText, QuillaneFonts::body());
        name->setObjectName(QStringLiteral("slotName"));
        // Uses the same colour function as the cards of the hotbar tab, so a slot is recognised by
        // its colour in both places.
        card->contentLayout()->addLayout(countRow(shapeWidget(QSize(16, 8), paletteSource(slotColor(row.slotIndex)), 4),
                                                  name, QString::number(row.recordings)));
    }
    return card;
}

QWidget *DashboardTabs::recentActivityCard()
{
    auto *card = dashboardSurfaceCard();
    card->setObjectName(QStringLiteral("recentActivityCard"));
    card->contentLayout()->addWidget(sectionLabel(QStringLiteral("RECENT ACTIVITY")));
    const auto &items = m_appState.recentActivityItems();
    if (items.empty()) {
        card->contentLayout()->addWidget(
            textLabel(QStringLiteral("No dictation activity yet. Your recent inserts will show up here."),
                      PaletteColor::mutedText, QuillaneFonts::callout()));
    }
    // Shows the first six entries in the order given, or fewer: 9 items give 6 rows, 2 items give
    // 2. The explicit size_t is needed because std::min cannot deduce one type from an int and an
    // unsigned size.
    for (size_t index = 0; index < std::min<size_t>(6, items.size()); ++index) {
        const RecentActivityItem &item = items[index];
        QVBoxLayout *column = nullptr;
        QWidget *entry = vstack(2, &column);
        entry->setObjectName(QStringLiteral("activityItem"));
        // Overrides the zero margins set by vstack with 2 pixels above and below, which sets the
        // entries apart from each other more than the lines within one.
        column->setContentsMargins(0, 2, 0, 2);
        column->addWidget(
            elidedLabel(item.title, PaletteColor::primaryText, QuillaneFonts::system(13, QFont::DemiBold)));
        column->addWidget(elidedLabel(item.subtitle, PaletteColor::mutedText, QuillaneFonts::caption()));
        // The moment is converted to the dashboard's time zone before the clock time is taken from
        // it; taking the time first would show the hour of another zone. The date is dropped here,
        // so an entry from an earlier day shows its time alone.
        const QTime time = dateTimeFromDate(item.createdAt).toTimeZone(m_inputs.zone).time();
        column->addWidget(textLabel(m_inputs.locale.toString(time, QLocale::ShortFormat), PaletteColor::mutedText,
                                    QuillaneFonts::system(10)));
        card->contentLayout()->addWidget(entry);
    }
    return card;
}

// --- Hotbar ------------------------------------------------------------------------------

QWidget *DashboardTabs::hotbarAppsTab()
{
    QVBoxLayout *stack = nullptr;
    QWidget *tab = vstack(14, &stack);
    auto *header = dashboardSurfaceCard();
    header->setObjectName(QStringLiteral("hotbarHeader"));
    header->contentLayout()->setSpacing(6);
    header->contentLayout()->addWidget(
        textLabel(QStringLiteral("Hotbar App Assignment"), PaletteColor::primaryText, serifFont(38)));
    // The shortcut is read from the settings at build time, so the sentence names a newly recorded
    // main shortcut once the tab has been built again.
    auto *explanation =
        textLabel(hotbarExplanation(m_appState.settings().shortcut), PaletteColor::mutedText, QuillaneFonts::callout());
    explanation->setObjectName(QStringLiteral("hotbarExplanation"));
    explanation->setWordWrap(true);
    header->contentLayout()->addWidget(explanation);
    stack->addWidget(header);
    std::vector<QWidget *> cards;
    // Slots are numbered from 1, not 0. The same number goes to the settings, the callbacks, the
    // colours, the object names and the visible text, so no conversion takes place anywhere on
    // this tab.
    for (int slot = 1; slot <= 9; ++slot) {
        cards.push_back(hotbarSlotCard(slot));
    }
    // With a least column width of 240 and gaps of 14, three cards in a row need 3 × 240 + 2 × 14
    // = 748 pixels.
    stack->addWidget(adaptiveGrid(240, 14, cards));
    return tab;
}

// Builds one of two forms for the slot, a dashed placeholder or a full card. Both carry the same
// object name and differ in the `assigned` property, so code that searches for a slot finds it in
// either form and can tell which it got.
QWidget *DashboardTabs::hotbarSlotCard(int slot)
{
    const HotbarSlotAssignment assignment = m_appState.settings().assignment(slot);
    const PaletteColor color = slotColor(slot);
    const QString slotName = QStringLiteral("SLOT ") + QString::number(slot);
    // Takes the callback as a pointer to a member and looks it up at the click, not during the
    // build, so one helper serves all the slot actions and an unset callback makes the button do
    // nothing. The slot number is captured by value because the lambda runs long after this
    // function has returned.
    const auto connectSlot = [this, slot](QPushButton *button, std::function<void(int)> DashboardActions::*action) {
        QObject::connect(button, &QPushButton::clicked, button, [this, slot, action] {
            if (m_actions.*action) {
                (m_actions.*action)(slot);
            }
        });
    };

    if (!assignment.isAssigned()) {
        auto *placeholder = new DashedPlaceholder;
        placeholder->setObjectName(QStringLiteral("slotCard_%1").arg(slot));
        placeholder->setProperty("assigned", false);
        // The same figure is passed for the surface card of an assigned slot, so that both forms
        // fit together in one row of the grid.
        placeholder->setMinimumHeight(248);
        auto *layout = new QVBoxLayout(placeholder);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(14);
        layout->setAlignment(Qt::AlignCenter);
        auto *plus = new SymbolTile(QSize(68, 68), 34, paletteSource(PaletteColor::neutralSoft), QStringLiteral("plus"),
                                    paletteSource(PaletteColor::mutedText), 24);
        plus->setObjectName(QStringLiteral("addAppTile"));
        layout->addWidget(plus, 0, Qt::AlignHCenter);
        layout->addWidget(textLabel(slotName, PaletteColor::neutral, trackedFont(11, QFont::Bold, false)), 0,
                          Qt::AlignHCenter);
        layout->addWidget(textLabel(QStringLiteral("Unassigned"), PaletteColor::primaryText, serifFont(22)), 0,
                          Qt::AlignHCenter);
        auto *add = prominentButton(QStringLiteral("Add App"), QStringLiteral("addApp"), PaletteColor::accent, true);
        connectSlot(add, &DashboardActions::chooseHotbarSlotApplication);
        // The same button texts recur on card after card. The slot number in the accessible name
        // tells a screen reader user which slot the button acts on.
        add->setAccessibleName(QStringLiteral("Add App to Slot %1").arg(slot));
        // Comes after the button has been created, since the tile needs both the pointer and the
        // text for its tool tip. It adds no second connection to the slot action.
        plus->pressesOnClick(add);
        layout->addWidget(add, 0, Qt::AlignHCenter);
        // This button is given a finished colour instead of a source, so the colour is settled at
        // build time and follows a scheme change only through a new build.
        auto *frontmost = borderlessButton(QStringLiteral("Assign Frontmost"), QStringLiteral("assignFrontmost"),
                                           dashboardColor(PaletteColor::mutedText));
        connectSlot(frontmost, &DashboardActions::assignHotbarSlotFromFrontmost);
        frontmost->setAccessibleName(QStringLiteral("Assign Frontmost to Slot %1").arg(slot));
        layout->addWidget(frontmost, 0, Qt::AlignHCenter);
        // Placed under the buttons, so that the message stands close to the action that was
        // refused. It is centred here to match the placeholder; in a full card it keeps its
        // default alignment.
        if (QLabel *refusal = refusalLabel(slot)) {
            refusal->setAlignment(Qt::AlignHCenter);
            layout->addWidget(refusal);
        }
        return placeholder;
    }

    auto *card = dashboardSurfaceCard(248);
    card->setObjectName(QStringLiteral("slotCard_%1").arg(slot));
    card->setProperty("assigned", true);
    auto *layout = card->contentLayout();
    layout->setSpacing(16);
    // Shared by the icon tile and the shortcut capsule. It asks for the scheme and the colour on
    // each call, and holds the slot colour by value because the widgets keep it after this
    // function has ended. The dark scheme gets the stronger tint, 18 instead of 12 percent.
    const auto tint = [color] { return withOpacity(dashboardColor(color), isDarkScheme() ? 0.18 : 0.12); };

    auto *top = hrow(12);
    auto *tile = new SymbolTile(QSize(56, 56), 16, tint, QStringLiteral("app.connected.to.app.below.fill"),
                                paletteSource(color), 22);
    tile->setObjectName(QStringLiteral("slotIcon"));
    // The application's own icon, as the chooser lists it, tells the slots
    // apart at a glance; the generic symbol stands in where it has none.
    if (const QIcon icon =
            installedApplicationIcon(m_actions.hotbarSlotIconName ? m_actions.hotbarSlotIconName(slot) : QString());
        !icon.isNull()) {
        // At 32 pixels in a tile of 56 the icon leaves a tinted border, so the slot colour stays
        // visible. The `ownIcon` property is set only in this branch; with the generic symbol it
        // does not exist and reads as an invalid value.
        tile->setIcon(icon, 32);
        tile->setProperty("ownIcon", true);
    }
    top->addWidget(tile, 0, Qt::AlignTop);
    QVBoxLayout *titles = nullptr;
    QWidget *titleStack = vstack(4, &titles);
    titles->addWidget(textLabel(slotName, color, trackedFont(11, QFont::Bold, false)));
    auto *name =
        shrinkingLabel(assignment.displayName(), paletteSource(PaletteColor::primaryText), serifFont(22), 0.72);
    name->setObjectName(QStringLiteral("slotDisplayName"));
    // As in the metric tiles, the height is that of the unshrunk font, so a long application name
    // does not make the card's lines move up.
    name->setMinimumHeight(QFontMetrics(serifFont(22)).height());
    titles->addWidget(name);
    // The shortcut gets a line of its own under the name: beside it, a label
    // as wide as "Ctrl+Alt+1" left the name a few letters in a narrow card.
    const QString shortcut =
        m_actions.hotbarShortcutDisplay ? m_actions.hotbarShortcutDisplay(slot) : QStringLiteral("Unavailable");
    // The text is "Unavailable" when no callback supplies the shortcut. Text and capsule start
    // from the same slot colour; the label adjusts the text for contrast when it paints.
    auto *capsule = new CapsuleLabel(shortcut, paletteSource(color), tint, QuillaneFonts::caption(QFont::Bold),
                                     QMargins(10, 5, 10, 5));
    capsule->setObjectName(QStringLiteral("slotShortcut"));
    titles->addSpacing(2);
    // The left alignment keeps the capsule at the width of its text instead of placing it in the
    // middle of the column.
    titles->addWidget(capsule, 0, Qt::AlignLeft);
    top->addWidget(titleStack, 1);
    layout->addLayout(top);

    // An assigned slot may lack an identifier, either as an empty optional or as an empty string.
    // Both cases leave the line out, so no blank row opens between the title and the buttons.
    if (assignment.bundleIdentifier && !assignment.bundleIdentifier->isEmpty()) {
        auto *bundle = elidedLabel(*assignment.bundleIdentifier, PaletteColor::mutedText, QuillaneFonts::caption());
        bundle->setObjectName(QStringLiteral("slotBundle"));
        layout->addWidget(bundle);
    }

    QVBoxLayout *buttons = nullptr;
    QWidget *buttonStack = vstack(8, &buttons);
    auto *choose =
        prominentButton(QStringLiteral("Choose App\u2026"), QStringLiteral("chooseApp"), PaletteColor::accent, true);
    connectSlot(choose, &DashboardActions::chooseHotbarSlotApplication);
    choose->setAccessibleName(QStringLiteral("Choose App\u2026 for Slot %1").arg(slot));
    buttons->addWidget(choose);
    // Resolved once for the three plain buttons that follow. Like the red of the Clear button, it
    // is a fixed value until the card is built again.
    const QColor muted = dashboardColor(PaletteColor::mutedText);
    auto *frontmost = borderlessButton(QStringLiteral("Assign Frontmost"), QStringLiteral("assignFrontmost"), muted);
    connectSlot(frontmost, &DashboardActions::assignHotbarSlotFromFrontmost);
    frontmost->setAccessibleName(QStringLiteral("Assign Frontmost to Slot %1").arg(slot));
    buttons->addWidget(frontmost);
    auto *record = borderlessButton(QStringLiteral("Record Shortcut"), QStringLiteral("recordShortcut"), muted);
    // Recording is handled by the view and not by the dashboard actions, so connectSlot, which
    // accepts only members of DashboardActions, cannot make this connection. The test for an unset
    // callback is repeated for the same reason as there.
    QObject::connect(record, &QPushButton::clicked, record, [this, slot] {
        if (m_view.recordShortcut) {
            m_view.recordShortcut(slot);
        }
    });
    record->setAccessibleName(QStringLiteral("Record Shortcut for Slot %1").arg(slot));
    buttons->addWidget(record);
    auto *resetRow = hrow(12);
    auto *reset = borderlessButton(QStringLiteral("Reset Shortcut"), QStringLiteral("resetShortcut"), muted);
    // Enabled only when the assignment holds a shortcut of its own. The check reflects the
    // settings at build time, so a newly recorded shortcut enables the button with the next build.
    reset->setEnabled(assignment.shortcut.has_value());
    connectSlot(reset, &DashboardActions::resetHotbarShortcut);
    reset->setAccessibleName(QStringLiteral("Reset Shortcut for Slot %1").arg(slot));
    resetRow->addWidget(reset);
    auto *clear = borderlessButton(QStringLiteral("Clear"), QStringLiteral("clearSlot"), dashboardRed());
    connectSlot(clear, &DashboardActions::clearHotbarSlot);
    clear->setAccessibleName(QStringLiteral("Clear Slot %1").arg(slot));
    resetRow->addWidget(clear);
    resetRow->addStretch();
    buttons->addLayout(resetRow);
    layout->addWidget(buttonStack);
    if (QLabel *refusal = refusalLabel(slot)) {
        layout->addWidget(refusal);
    }
    // A row made taller by its neighbour (a placeholder showing a refusal)
    // leaves the room below the actions, not between the card's lines.
    layout->addStretch();
    return card;
}

// The hotbar manager's refusal of what the user did on this slot, if any.
QLabel *DashboardTabs::refusalLabel(int slot)
{
    // The inputs hold at most one refusal, for one slot. The other cards get a null pointer and
    // must test for it before they add the label.
    if (!m_inputs.hotbarRefusal || m_inputs.hotbarRefusal->slot != slot) {
        return nullptr;
    }
    auto *label = textLabel(
        m_inputs.hotbarRefusal->message, [] { return dashboardRed(); }, QuillaneFonts::callout());
    label->setObjectName(QStringLiteral("slotRefusal"));
    label->setWordWrap(true);
    label->setAccessibleName(m_inputs.hotbarRefusal->message);
    return label;
}

// --- Usage statistics ---------------------------------------------------------------------

QWidget *DashboardTabs::usageStatsTab()
{
    QVBoxLayout *stack = nullptr;
    QWidget *tab = vstack(14, &stack);

    auto *header = dashboardSurfaceCard();
    header->setObjectName(QStringLiteral("usageHeader"));
    auto *headerRow = hrow(10);
    headerRow->addWidget(textLabel(QStringLiteral("Usage Stats"), PaletteColor::primaryText, serifFont(38)));
    headerRow->addWidget(new DashboardInfoButton(
        QStringLiteral("Usage Stats"),
        QStringLiteral("These charts summarize dictation activity for the selected period. Heatmap intensity reflects "
                       "relative contribution volume, and the summary cards total the currently displayed buckets.")));
    headerRow->addStretch();
    header->contentLayout()->addLayout(headerRow);
    stack->addWidget(header);

    // Controls: the period goes through the controller; the style is ours.
    auto *controls = dashboardSurfaceCard();
    controls->setObjectName(QStringLiteral("usageControls"));
    controls->contentLayout()->setSpacing(12);
    const UsageTrendPeriod period = m_appState.usageTrendPeriod();
    // The labels are collected in the order of the case list, because the callback below turns a
    // position back into a period through that list.
    QStringList periodLabels;
    int periodIndex = 0;
    for (UsageTrendPeriod candidate : usageTrendPeriodAllCases()) {
        if (candidate == period) {
            // The number of labels collected so far is the position the current one is about to
            // take: with two labels already in the list, the match is segment 2. If the period
            // were not in the list, the index would stay 0 and the first segment would be
            // selected.
            periodIndex = int(periodLabels.size());
        }
        periodLabels << title(candidate);
    }
    controls->contentLayout()->addWidget(segmentedControl(
        QStringLiteral("Period"), QStringLiteral("periodPicker"), periodLabels, periodIndex, [this](int index) {
            // The picker shows the state's period and only asks the controller to change it.
            if (m_actions.setUsageTrendPeriod) {
                m_actions.setUsageTrendPeriod(usageTrendPeriodAllCases()[size_t(index)]);
            }
        }));
    QStringList styleLabels;
    for (UsageChartStyle style : usageChartStyleAllCases()) {
        styleLabels << label(style);
    }
    controls->contentLayout()->addWidget(
        segmentedControl(QStringLiteral("Chart Type"), QStringLiteral("chartTypePicker"), styleLabels,
                         int(m_inputs.chartStyle), [this](int index) {
                             if (m_view.chooseChartStyle) {
                                 m_view.chooseChartStyle(usageChartStyleAllCases()[size_t(index)]);
                             }
                         }));
    stack->addWidget(controls);

    // `all` refers to the application state, while `charted` is a copy that may be shorter. For
    // the daily period, 90 buckets are cut to the last 30, and 30 or fewer are kept whole; other
    // periods are not cut.
    const std::vector<UsageBucket> &all = m_appState.usageTrendBuckets();
    const std::vector<UsageBucket> charted = chartedBuckets(period, all);
    auto *chartCard = dashboardSurfaceCard();
    chartCard->setObjectName(QStringLiteral("chartCard"));
    // The height is fixed so that the tiles below stay in place when the user switches between
    // heatmap, bars, line and the empty message.
    chartCard->setFixedHeight(300);
    if (m_inputs.chartStyle == UsageChartStyle::heatmap) {
        // The heatmap takes the uncut buckets and is built even when they hold no words, so the
        // empty message belongs to bars and line alone. The offset goes in as the starting
        // position and comes back through the callback, which lets the position survive a rebuild
        // until reset() clears it.
        chartCard->contentLayout()->addWidget(usageHeatmap(all, m_inputs.zone, m_inputs.locale.firstDayOfWeek(),
                                                           m_inputs.locale, m_heatmapOffset,
                                                           [this](int offset) { m_heatmapOffset = offset; }));
    } else if (usageTrendHasData(charted)) {
        auto *chart = usageTrendChart(m_inputs.chartStyle, period, charted, m_inputs.zone, m_inputs.locale);
        chart->setObjectName(QStringLiteral("usageTrendChart"));
        chartCard->contentLayout()->addWidget(chart, 1);
    } else {
        // One stretch above the two lines and one below them share the free height of the card and
        // so centre the message vertically.
        chartCard->contentLayout()->addStretch();
        auto *empty = textLabel(QStringLiteral("No usage recorded for this period."), PaletteColor::primaryText,
                                QuillaneFonts::system(14, QFont::DemiBold));
        empty->setObjectName(QStringLiteral("usageTrendEmpty"));
        chartCard->contentLayout()->addWidget(empty, 0, Qt::AlignHCenter);
        chartCard->contentLayout()->addWidget(
            textLabel(QStringLiteral("Run a few dictations, then come back to see the chart."), PaletteColor::mutedText,
                      QuillaneFonts::callout()),
            0, Qt::AlignHCenter);
        chartCard->contentLayout()->addStretch();
    }
    stack->addWidget(chartCard);

    // The totals must cover the same buckets as the chart above them. With 90 daily buckets the
    // heatmap's tiles add up 90 days, while those of a bar or line chart add up 30, so the figures
    // can change with the style alone.
    const UsageSummary totals = summaryForBuckets(m_inputs.chartStyle == UsageChartStyle::heatmap ? all : charted);
    auto *tiles = hrow(12);
    tiles->addWidget(compactMetric(QStringLiteral("Recordings"), QString::number(totals.recordings)), 1);
    tiles->addWidget(compactMetric(QStringLiteral("Words"), QString::number(totals.words)), 1);
    tiles->addWidget(compactMetric(QStringLiteral("Minutes"), minutesText(totals.minutes)), 1);
    stack->addLayout(tiles);

    if (m_appState.settings().grammarSuggestionsEnabled) {
        stack->addWidget(grammarAnalyticsSection());
    }
    return tab;
}

// --- Grammar ---------------------------------------------------------------------------------

QWidget *DashboardTabs::grammarOverviewSection()
{
    QVBoxLayout *stack = nullptr;
    QWidget *section = vstack(12, &stack);
    section->setObjectName(QStringLiteral("grammarOverviewSection"));
    auto *card = dashboardSurfaceCard();
    card->setObjectName(QStringLiteral("grammarCard"));
    card->contentLayout()->setSpacing(12);
    auto *header = hrow(8);
    QVBoxLayout *titles = nullptr;
    QWidget *titleStack = vstack(4, &titles);
    titles->addLayout(panelHeader(
        std::nullopt, QStringLiteral("GRAMMAR SUGGESTIONS"), QStringLiteral("Grammar Suggestions"),
        QStringLiteral("Shown counts visible suggestion prompts. Applied counts accepted corrections, including "
                       "auto-applied suggestions. Because auto-applied corrections are not always shown in the popup "
                       "first, apply rate can exceed 100% in the current model.")));
    titles->addWidget(textLabel(QStringLiteral("Track how often corrections are offered and accepted."),
                                PaletteColor::mutedText, QuillaneFonts::callout()));
    header->addWidget(titleStack, 1);
    // Fetched once so that the status capsule and the hint below it give the same reason.
    const QString engineMissing = m_appState.grammarModelEngineMissingReason();
    const GrammarModelStatus status =
        grammarModelStatus(m_appState.isPreparingGrammarModel(), m_appState.isGrammarModelReady(), engineMissing);
    // A status without a palette entry falls back to the dashboard's red, which has no name in
    // PaletteColor. Both branches yield a source, so the capsule need not know which it got.
    const ColorSource statusColor =
        status.color ? paletteSource(*status.color) : ColorSource([] { return dashboardRed(); });
    // The background is derived from the text colour whenever it is asked for, thinned to 22
    // percent in the dark scheme and 14 in the light one. The lambda holds its own copy of the
    // source because the local variable is gone by the time of the first paint.
    auto *pill = new CapsuleLabel(
        status.label, statusColor, [statusColor] { return withOpacity(statusColor(), isDarkScheme() ? 0.22 : 0.14); },
        QuillaneFonts::caption(QFont::DemiBold), QMargins(10, 6, 10, 6));
    pill->setObjectName(QStringLiteral("grammarModelStatus"));
    header->addWidget(pill, 0, Qt::AlignTop);
    card->contentLayout()->addLayout(header);
    const GrammarUsageSummary &month = m_appState.grammarSnapshot().thisMonth;
    // The hint replaces the tiles only when the whole summary equals zero. A month with 0 shown
    // but 3 applied, which automatic corrections can produce, still gets its tiles.
    if (month == GrammarUsageSummary::zero()) {
        auto *hint = textLabel(grammarEmptyHint(m_appState.isGrammarModelReady(), engineMissing),
                               PaletteColor::mutedText, QuillaneFonts::callout());
        hint->setObjectName(QStringLiteral("grammarHint"));
        hint->setWordWrap(true);
        card->contentLayout()->addWidget(hint);
    } else {
        card->contentLayout()->addWidget(
            adaptiveGrid(170, 12,
                         {compactMetric(QStringLiteral("Shown"), QString::number(month.shown)),
                          compactMetric(QStringLiteral("Applied"), QString::number(month.applied)),
                          compactMetric(QStringLiteral("Skipped"), QString::number(month.skipped)),
                          compactMetric(QStringLiteral("Apply Rate"), applyRateText(month))}));
    }
    stack->addWidget(card);
    // Added whether or not the month has figures: the two rankings come from their own lists and
    // bring their own empty texts.
    stack->addWidget(grammarPanelsRow());
    return section;
}

// Mixes two time spans: the chart follows the period chosen at the top of the tab, while the tiles
// under it show today's figures and do not change with the picker. The overview section uses this
// month's summary instead.
QWidget *DashboardTabs::grammarAnalyticsSection()
{
    QVBoxLayout *stack = nullptr;
    QWidget *section = vstack(14, &stack);
    section->setObjectName(QStringLiteral("grammarAnalyticsSection"));
    auto *card = dashboardSurfaceCard();
    card->setObjectName(QStringLiteral("grammarChartCard"));
    card->contentLayout()->setSpacing(12);
    auto *header = hrow(10);
    header->addWidget(textLabel(QStringLiteral("Grammar Analytics"), PaletteColor::primaryText, serifFont(30)));
    header->addWidget(new DashboardInfoButton(
        QStringLiteral("Grammar Analytics"),
        QStringLiteral("Bars show suggestion prompts that were shown. The line tracks suggestions that were applied. "
                       "This chart uses raw event counts, so it reflects both manual accepts and auto-applies.")));
    header->addStretch();
    card->contentLayout()->addLayout(header);
    const UsageTrendPeriod period = m_appState.usageTrendPeriod();
    // Applies the same cut as the usage chart, so in the daily view both charts end with the
    // latest bucket and reach back at most 30.
    const auto charted = chartedBuckets(period, m_appState.grammarTrendBuckets());
    if (grammarTrendHasData(charted)) {
        auto *chart = grammarTrendChart(period, charted, m_inputs.zone, m_inputs.locale);
        chart->setObjectName(QStringLiteral("grammarTrendChart"));
        // The chart alone has a fixed height. When there is no data, the card shrinks to its two
        // lines of text.
        chart->setFixedHeight(220);
        card->contentLayout()->addWidget(chart);
    } else {
        auto *empty = textLabel(QStringLiteral("No grammar analytics yet."), PaletteColor::primaryText,
                                QuillaneFonts::system(14, QFont::DemiBold));
        empty->setObjectName(QStringLiteral("grammarChartEmpty"));
        card->contentLayout()->addWidget(empty);
        // The hint depends on whether the model is ready and its engine was found, so an empty
        // chart can point to the setup instead of a mere lack of activity.
        auto *hint =
            textLabel(grammarEmptyHint(m_appState.isGrammarModelReady(), m_appState.grammarModelEngineMissingReason()),
                      PaletteColor::mutedText, QuillaneFonts::callout());
        hint->setWordWrap(true);
        card->contentLayout()->addWidget(hint);
    }
    stack->addWidget(card);
    const GrammarUsageSummary &today = m_appState.grammarSnapshot().today;
    auto *tiles = hrow(12);
    tiles->addWidget(compactMetric(QStringLiteral("Shown"), QString::number(today.shown)), 1);
    tiles->addWidget(compactMetric(QStringLiteral("Applied"), QString::number(today.applied)), 1);
    tiles->addWidget(compactMetric(QStringLiteral("Skipped"), QString::number(today.skipped)), 1);
    tiles->addWidget(compactMetric(QStringLiteral("Apply Rate"), applyRateText(today)), 1);
    stack->addLayout(tiles);
    stack->addWidget(grammarPanelsRow());
    return section;
}

// Both grammar sections call this and each gets a row of its own, since a widget can have only one
// parent. The row is wrapped in a widget, not returned as a bare layout, so that the sections can
// add it like a card.
QWidget *DashboardTabs::grammarPanelsRow()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    // The rankings are part of the snapshot and do not depend on the selected period, so the row
    // shows the same lists on both tabs.
    const GrammarDashboardSnapshot &snapshot = m_appState.grammarSnapshot();

    auto *languages = dashboardSurfaceCard();
    languages->setObjectName(QStringLiteral("grammarTopLanguagesPanel"));
    languages->contentLayout()->addLayout(panelHeader(
        std::nullopt, QStringLiteral("TOP LANGUAGES"), QStringLiteral("Top Languages"),
        QStringLiteral("Ranks languages by grammar suggestion volume. Each row shows applied over shown counts for "
                       "that language using the same event definitions as the main grammar dashboard.")));
    if (snapshot.topLanguages.empty()) {
        languages->contentLayout()->addWidget(textLabel(QStringLiteral("No grammar language activity yet."),
                                                        PaletteColor::mutedText, QuillaneFonts::callout()));
    }
    for (const GrammarLanguageUsage &language : snapshot.topLanguages) {
        // Language names wrap onto a second line, whereas application names are elided in the
        // panel beside it. The count reads applied over shown: 3 accepted out of 8 prompts gives
        // "3/8".
        auto *name = textLabel(languageName(language.languageCode, m_inputs.locale), PaletteColor::primaryText,
                               QuillaneFonts::body());
        name->setWordWrap(true);
        languages->contentLayout()->addLayout(countRow(
            nullptr, name, QString::number(language.applied) + QLatin1Char('/') + QString::number(language.shown)));
    }
    layout->addWidget(languages, 1, Qt::AlignTop);

    auto *apps = dashboardSurfaceCard();
    apps->setObjectName(QStringLiteral("grammarTopAppsPanel"));
    apps->contentLayout()->addLayout(panelHeader(
        std::nullopt, QStringLiteral("TOP GRAMMAR APPS"), QStringLiteral("Top Grammar Apps"),
        QStringLiteral("Ranks apps where grammar suggestions occurred most often. Each row shows applied over shown "
                       "counts for the destination app receiving the corrected text.")));
    if (snapshot.topApplications.empty()) {
        apps->contentLayout()->addWidget(textLabel(QStringLiteral("No grammar correction activity yet."),
                                                   PaletteColor::mutedText, QuillaneFonts::callout()));
    }
    for (const GrammarApplicationUsage &app : snapshot.topApplications) {
        // No marker is passed, so the name begins at the card's edge, in line with the rows of the
        // language panel. Order and length of the list are taken from the snapshot as they are.
        apps->contentLayout()->addLayout(
            countRow(nullptr, elidedLabel(app.appName, PaletteColor::primaryText, QuillaneFonts::body()),
                     QString::number(app.applied) + QLatin1Char('/') + QString::number(app.shown)));
    }
    layout->addWidget(apps, 1, Qt::AlignTop);
    return row;
}

} // namespace quillane::ui::dashboard
