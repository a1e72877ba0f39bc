#include "ui/settings/SettingsView.h"

#include "services/observability/QuillaneObservability.h"
#include "services/sync/CloudSyncCoordinator.h"
#include "ui/kit/MetricRow.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneSymbols.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/SectionHeader.h"
#include "ui/kit/ShortcutRecorderSheet.h"
#include "ui/kit/StatusPill.h"
#include "ui/kit/SurfaceCard.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsListSection.h"
#include "ui/settings/SettingsRows.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMetaMethod>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

namespace quillane::ui {

const QString SettingsView::windowTitleText = QStringLiteral("Settings");

struct SettingsView::Page {
    QWidget *root = nullptr;
    std::vector<std::function<void()>> refreshers;
};

namespace {

ColorScheme currentScheme()
{
    return QuillaneTheme::instance().scheme();
}
ThemedLabel::ColorSource primaryColor()
{
    return [] { return QuillaneUI::primaryText().resolved(); };
}
ThemedLabel::ColorSource mutedColor()
{
    return [] { return QuillaneUI::mutedText().resolved(); };
}

ThemedLabel *caption(const QString &text, const QFont &font = QuillaneFonts::caption())
{
    auto *label = new ThemedLabel(text, mutedColor(), font);
    label->setWordWrap(true);
    return label;
}

MetricRow *metricRow(const QString &label, bool monospaced = false)
{
    return new MetricRow(label, QString(), monospaced, primaryColor());
}

SurfaceCard *card(QVBoxLayout *parent, SurfaceCardTone tone = SurfaceCardTone::standard,
                  std::optional<DynamicColor> tint = std::nullopt)
{
    auto *surface = new SurfaceCard(tone, std::move(tint), 16);
    surface->contentLayout()->setSpacing(10);
    parent->addWidget(surface);
    return surface;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.35);"));
    return line;
}

QHBoxLayout *buttonRow(int spacing = 8)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(spacing);
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

QWidget *wrap(QLayout *layout)
{
    auto *widget = new QWidget;
    widget->setLayout(layout);
    return widget;
}

void setProgress(QProgressBar *bar, const std::optional<double> &fraction)
{
    if (fraction) {
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(std::clamp(*fraction, 0.0, 1.0) * 1000));
    } else {
        bar->setRange(0, 0);
    }
}

QProgressBar *progressBar(DynamicColor tint)
{
    auto *bar = new QProgressBar;
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    auto restyle = [bar, tint] {
        bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: "
                                          "rgba(128,128,128,0.2); } QProgressBar::chunk { border-radius: 3px; "
                                          "background: %1; }")
                               .arg(tint.resolved().name()));
    };
    restyle();
    QObject::connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, bar, restyle);
    return bar;
}

void setPill(StatusPill *pill, const StatusPillContent &content)
{
    if (pill->text() != content.text || pill->tone() != content.tone || pill->icon() != content.icon) {
        pill->setContent(content.text, content.tone, content.icon);
    }
}

// A sidebar row: icon and title, accent-coloured on a soft rounded fill when selected.
class SidebarRow : public QAbstractButton {
public:
    SidebarRow(QuillaneSettingsTab tab, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_tab(tab)
    {
        setText(title(tab));
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("settingsTab_") + toObjectName(title(tab)));
        connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, [this] { update(); });
    }
    // Wide enough for the title in its selected (semibold) weight, so choosing
    // a tab never cuts its title.
    QSize sizeHint() const override
    {
        const int line = QFontMetrics(QuillaneFonts::system(13)).height();
        const int title = QFontMetrics(QuillaneFonts::system(13, QFont::DemiBold)).horizontalAdvance(text());
        return {std::max(160, 10 + line + 8 + title + 10), line + 16};
    }

    static QString toObjectName(QString text) { return text.remove(QLatin1Char(' ')).remove(QLatin1Char('&')); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = currentScheme();
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QuillaneUI::accentSoft().resolve(scheme));
            painter.drawRoundedRect(QRectF(rect()), 12, 12);
        }
        const QColor color =
            isChecked() ? QuillaneUI::accent().resolve(scheme) : QuillaneUI::mutedText().resolve(scheme);
        const QRect inner = rect().adjusted(10, 8, -10, -8);
        QuillaneSymbols::paint(painter, QRectF(inner.left(), inner.top(), inner.height(), inner.height()),
                               ui::icon(m_tab), color, 15);
        painter.setPen(color);
        painter.setFont(QuillaneFonts::system(13, isChecked() ? QFont::DemiBold : QFont::Normal));
        painter.drawText(inner.adjusted(inner.height() + 8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QuillaneSettingsTab m_tab;
};

class SidebarPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const ColorScheme scheme = currentScheme();
        painter.fillRect(rect(),
                         scheme == ColorScheme::dark ? QuillaneUI::elevatedSurface().resolve(scheme)
                                                     : withOpacity(QuillaneUI::surface().resolve(scheme), 0.72));
    }
};

} // namespace

SettingsView::SettingsView(AppController &controller, SettingsViewActions actions, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_appState(controller.appState())
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("settingsView"));
    setWindowTitle(windowTitleText);
    setFixedSize(780, 580);
    QuillaneTheme::applyTo(this);
    if (!m_actions.printToConsole) {
        m_actions.printToConsole = [](const QString &text) { StandardOutput::write(text); };
    }
    if (!m_actions.copyToClipboard) {
        m_actions.copyToClipboard = [](const QString &text) {
            QClipboard *clipboard = QGuiApplication::clipboard();
            // Replaces every format the clipboard held with the text alone.
            clipboard->clear();
            clipboard->setText(text);
        };
    }

    auto *split = new QHBoxLayout(this);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    auto *sidebar = new SidebarPanel;
    sidebar->setMinimumWidth(190);
    sidebar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    buildSidebar(sidebar);
    split->addWidget(sidebar);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("settingsDetail"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    followSchemeStyleSheet(m_scroll->verticalScrollBar(), settingsScrollBarStyleSheet);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget#settingsDetailContent "
                                           "{ background: transparent; }"));
    auto *detail = new QWidget;
    detail->setObjectName(QStringLiteral("settingsDetailContent"));
    auto *detailColumn = new QVBoxLayout(detail);
    detailColumn->setContentsMargins(24, 24, 24, 24);
    detailColumn->setSpacing(20);
    detailColumn->addWidget(buildHeader());
    m_pageHost = new QVBoxLayout;
    m_pageHost->setContentsMargins(0, 0, 0, 0);
    detailColumn->addLayout(m_pageHost);

    m_errorCard = card(detailColumn, SurfaceCardTone::danger);
    m_errorCard->setObjectName(QStringLiteral("settingsErrorCard"));
    m_errorText = caption(QString());
    m_errorText->setObjectName(QStringLiteral("settingsErrorText"));
    m_errorText->setColorSource(primaryColor());
    m_errorCard->contentLayout()->addWidget(m_errorText);
    detailColumn->addStretch(1);
    m_scroll->setWidget(detail);
    split->addWidget(m_scroll, 1);

    m_shellRefreshers.push_back([this] {
        setPill(m_statusPill, settingsStatusPill(m_appState.state()));
        const std::optional<QString> error = errorCardText(m_appState.lastError());
        m_errorCard->setVisible(error.has_value());
        m_errorText->setTextIfChanged(error.value_or(QString()));
        m_headerTabTitle->setTextIfChanged(title(m_selectedTab).toUpper());
    });

    // Every field of the state may matter to some tab; the level meter never does.
    const QMetaObject *meta = m_appState.metaObject();
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("onStateChanged()"));
    for (int index = meta->methodOffset(); index < meta->methodCount(); ++index) {
        const QMetaMethod method = meta->method(index);
        if (method.methodType() == QMetaMethod::Signal && method.name() != "recordingInputLevelChanged") {
            connect(&m_appState, method, this, slot);
        }
    }
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, [this] { update(); });
    selectTab(QuillaneSettingsTab::general);
}

SettingsView::~SettingsView()
{
    closeShortcutRecorder();
}

void SettingsView::buildSidebar(QWidget *sidebar)
{
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(18);
    auto *name = new ThemedLabel(
        QStringLiteral("Quillane"), [] { return QuillaneUI::accent().resolved(); }, QuillaneFonts::serif(22));
    name->setContentsMargins(8, 8, 8, 0);
    column->addWidget(name);
    auto *subtitle =
        new ThemedLabel(QStringLiteral("Productivity Portal"), mutedColor(), QuillaneFonts::caption(QFont::Medium));
    subtitle->setContentsMargins(8, 0, 8, 0);
    column->addWidget(subtitle);
    auto *rows = new QVBoxLayout;
    rows->setSpacing(6);
    auto *group = new QButtonGroup(sidebar);
    group->setExclusive(true);
    for (QuillaneSettingsTab tab : settingsTabAllCases()) {
        auto *row = new SidebarRow(tab);
        group->addButton(row);
        rows->addWidget(row);
        m_sidebarRows.push_back(row);
        connect(row, &QAbstractButton::clicked, this, [this, tab] { selectTab(tab); });
    }
    column->addLayout(rows);
    column->addStretch(1);
}

QWidget *SettingsView::buildHeader()
{
    auto *header = new SurfaceCard(SurfaceCardTone::standard, std::nullopt, 16);
    auto *row = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(new ThemedLabel(QStringLiteral("Quillane Settings"), primaryColor(), QuillaneFonts::serif(34)));
    QFont tabFont = QuillaneFonts::system(13, QFont::Bold);
    tabFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    m_headerTabTitle = new ThemedLabel(QString(), mutedColor(), tabFont);
    m_headerTabTitle->setObjectName(QStringLiteral("settingsHeaderTab"));
    titles->addWidget(m_headerTabTitle);
    row->addLayout(titles);
    row->addStretch(1);
    m_statusPill = new StatusPill(QString(), StatusPillTone::neutral);
    m_statusPill->setObjectName(QStringLiteral("settingsStatusPill"));
    row->addWidget(m_statusPill, 0, Qt::AlignTop);
    header->contentLayout()->addLayout(row);
    return header;
}

void SettingsView::selectTab(QuillaneSettingsTab tab)
{
    m_selectedTab = tab;
    if (!m_pages.count(tab)) {
        buildPage(tab);
    }
    for (auto &[key, page] : m_pages) {
        page->root->setVisible(key == tab);
    }
    const auto index = static_cast<std::size_t>(
        std::find(settingsTabAllCases().begin(), settingsTabAllCases().end(), tab) - settingsTabAllCases().begin());
    static_cast<QAbstractButton *>(m_sidebarRows[index])->setChecked(true);
    refresh();
}

QWidget *SettingsView::buildPage(QuillaneSettingsTab tab)
{
    auto page = std::make_unique<Page>();
    QWidget *root = nullptr;
    switch (tab) {
    case QuillaneSettingsTab::general:
        root = buildGeneral(*page);
        break;
    case QuillaneSettingsTab::speechAndModel:
        root = buildSpeechAndModel(*page);
        break;
    case QuillaneSettingsTab::refine:
        root = buildRefine(*page);
        break;
    case QuillaneSettingsTab::personalize:
        root = buildPersonalize(*page);
        break;
    case QuillaneSettingsTab::permissions:
        root = buildPermissions(*page);
        break;
    case QuillaneSettingsTab::diagnostics:
        root = buildDiagnostics(*page);
        break;
    }
    root->setObjectName(QStringLiteral("settingsPage_") + SidebarRow::toObjectName(title(tab)));
    page->root = root;
    m_pageHost->addWidget(root);
    m_pages.emplace(tab, std::move(page));
    return root;
}

void SettingsView::onStateChanged()
{
    refresh();
}

void SettingsView::refresh()
{
    if (m_refreshing) {
        return;
    }
    m_refreshing = true;
    for (const auto &refresher : m_shellRefreshers) {
        refresher();
    }
    for (auto &[tab, page] : m_pages) {
        for (const auto &refresher : page->refreshers) {
            refresher();
        }
    }
    m_refreshing = false;
}

void SettingsView::updateSettings(const AppController::SettingsChange &change)
{
    m_controller.updateSettings(change);
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    reloadOnShow();
}

void SettingsView::reloadOnShow()
{
    raise();
    activateWindow();
    m_controller.refreshEnvironmentSnapshot();
    m_appState.setSyncQueueDepth(m_controller.syncQueue().count());
    m_appState.setRecentAuditEvents(m_controller.auditLogService().recent(20));
}

void SettingsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const ColorScheme scheme = currentScheme();
    painter.fillRect(rect(), palette().window());
    painter.fillRect(rect(),
                     scheme == ColorScheme::dark ? withOpacity(QuillaneUI::surface().resolve(scheme), 0.98)
                                                 : QColor::fromRgbF(1, 1, 1, 0.56));
}

// --- Shortcut recorder ---------------------------------------------------------------

void SettingsView::presentShortcutRecorder()
{
    if (m_recorder) {
        m_recorder->activateWindow();
        return;
    }
    RecordingFlowCoordinator &flow = m_controller.recordingFlowCoordinator();
    auto *sheet = new ShortcutRecorderSheet([this] { closeShortcutRecorder(); },
                                            [this](HotkeyShortcut shortcut) {
                                                // Saved while the shortcuts are suspended: the new one is grabbed when
                                                // the sheet is gone.
                                                m_controller.recordingFlowCoordinator().setGlobalShortcut(shortcut);
                                                closeShortcutRecorder();
                                            },
                                            this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_recorder = sheet;
    flow.suspendHotkeys();
    connect(sheet, &QObject::destroyed, this, [this] { m_controller.recordingFlowCoordinator().resumeHotkeys(); });
    sheet->show();
}

void SettingsView::closeShortcutRecorder()
{
    if (ShortcutRecorderSheet *sheet = m_recorder) {
        m_recorder = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
}

// --- General -----------------------------------------------------------------------

QWidget *SettingsView::buildGeneral(Page &page)
{
    auto *root = new QWidget;
    auto *column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // Global shortcut.
    SurfaceCard *shortcutCard = card(column);
    QVBoxLayout *shortcutColumn = shortcutCard->contentLayout();
    shortcutColumn->addWidget(
        new SectionHeader(QStringLiteral("Global Shortcut"), QStringLiteral("Default is Ctrl + Shift + Space")));
    auto *shortcutButtons = buttonRow();
    auto *record = new SettingsFilledButton(QStringLiteral("Record Shortcut"), QuillaneUI::accent());
    record->setObjectName(QStringLiteral("recordShortcut"));
    auto *reset = makeBorderedButton(QStringLiteral("Reset to Default"));
    reset->setObjectName(QStringLiteral("resetShortcut"));
    shortcutButtons->addWidget(record);
    shortcutButtons->addWidget(reset);
    shortcutButtons->addStretch(1);
    shortcutColumn->addLayout(shortcutButtons);
    shortcutColumn->addWidget(divider());
    MetricRow *current = metricRow(QStringLiteral("Current"));
    current->setObjectName(QStringLiteral("currentShortcut"));
    shortcutColumn->addWidget(current);
    shortcutColumn->addWidget(caption(QStringLiteral("Tip: press Escape in the recorder to cancel.")));
    connect(record, &QPushButton::clicked, this, [this] { presentShortcutRecorder(); });
    connect(reset, &QPushButton::clicked, this,
            [this] { m_controller.recordingFlowCoordinator().setGlobalShortcut(HotkeyShortcut::commandShiftSpace); });

    // Appearance and behaviour.
    SurfaceCard *appearance = card(column);
    QVBoxLayout *appearanceColumn = appearance->contentLayout();
    appearanceColumn->addWidget(
        new SectionHeader(QStringLiteral("Appearance"), QStringLiteral("Follow System or choose a fixed app theme")));
    QStringList themeTitles;
    for (AppTheme theme : appThemeAllCases()) {
        themeTitles << title(theme);
    }
    auto *themePicker = new SettingsSegmentedPicker(themeTitles);
    themePicker->setObjectName(QStringLiteral("themePicker"));
    themePicker->setAccessibleName(QStringLiteral("Theme"));
    appearanceColumn->addWidget(themePicker);
    MetricRow *themeRow = metricRow(QStringLiteral("Current"));
    appearanceColumn->addWidget(themeRow);
    appearanceColumn->addWidget(divider());
    auto *launch =
        new SettingsToggleRow(QStringLiteral("Launch at login"),
                              QStringLiteral("Start Quillane automatically when you sign in to your desktop."));
    launch->setObjectName(QStringLiteral("launchAtLogin"));
    appearanceColumn->addWidget(launch);
    MetricRow *autoLaunch = metricRow(QStringLiteral("Auto launch"));
    appearanceColumn->addWidget(autoLaunch);
    appearanceColumn->addWidget(divider());
    auto *pill = new SettingsToggleRow(
        QStringLiteral("Show desktop status pill"),
        QStringLiteral("Keep the bottom-center pill visible while Quillane is ready or recording."));
    pill->setObjectName(QStringLiteral("showStatusPill"));
    appearanceColumn->addWidget(pill);
    MetricRow *pillRow = metricRow(QStringLiteral("Pill"));
    appearanceColumn->addWidget(pillRow);
    connect(themePicker->group(), &QButtonGroup::idClicked, this, [this](int index) {
        const AppTheme theme = appThemeAllCases()[static_cast<std::size_t>(index)];
        updateSettings([theme](AppSettings &settings) { settings.theme = theme; });
    });
    connect(launch, &SettingsToggleRow::toggled, this, [this](bool on) {
        m_controller.setLaunchAtLoginEnabled(on);
        // A refused change leaves the stored value, which the switch shows again.
        refresh();
    });
    connect(pill, &SettingsToggleRow::toggled, this,
            [this](bool on) { updateSettings([on](AppSettings &settings) { settings.showsDesktopStatusPill = on; }); });

    // Navigation.
    SurfaceCard *navigation = card(column, SurfaceCardTone::standard, QuillaneUI::neutralSoft());
    navigation->contentLayout()->addWidget(new SectionHeader(
        QStringLiteral("Navigation"), QStringLiteral("Use Dashboard for hotbar app assignment and usage analytics")));
    auto *openDashboard = new SettingsFilledButton(QStringLiteral("Open Dashboard"), QuillaneUI::tertiary());
    openDashboard->setObjectName(QStringLiteral("openDashboard"));
    auto *navigationRow = buttonRow();
    navigationRow->addWidget(openDashboard);
    navigationRow->addStretch(1);
    navigation->contentLayout()->addLayout(navigationRow);
    connect(openDashboard, &QPushButton::clicked, this, [this] {
        if (m_actions.openWindow) {
            m_actions.openWindow(QStringLiteral("dashboard"));
        }
    });

    // Updates.
    SurfaceCard *updates = card(column, SurfaceCardTone::standard, QuillaneUI::tertiarySoft());
    QVBoxLayout *updatesColumn = updates->contentLayout();
    updatesColumn->addWidget(
        new SectionHeader(QStringLiteral("App Updates"),
                          QStringLiteral("Download the latest Quillane package when a new release is published")));
    MetricRow *version = metricRow(QStringLiteral("Current Version"));
    MetricRow *status = metricRow(QStringLiteral("Status"));
    status->setObjectName(QStringLiteral("updateStatus"));
    MetricRow *available = metricRow(QStringLiteral("Available"));
    ThemedLabel *releaseMessage = caption(QString());
    QProgressBar *downloadBar = progressBar(QuillaneUI::accent());
    MetricRow *downloaded = metricRow(QStringLiteral("Downloaded"));
    ThemedLabel *updateError = caption(QString());
    updateError->setColorSource([] { return QColor(Qt::red); });
    for (QWidget *widget : std::initializer_list<QWidget *>{version, status, available, releaseMessage, downloadBar,
                                                            downloaded, updateError}) {
        updatesColumn->addWidget(widget);
    }
    auto *updateButtons = buttonRow();
    auto *check = makeBorderedButton(QStringLiteral("Check Now"));
    check->setObjectName(QStringLiteral("checkForUpdates"));
    auto *download = new SettingsFilledButton(QStringLiteral("Download Package"), QuillaneUI::accent());
    download->setObjectName(QStringLiteral("downloadUpdate"));
    auto *reveal = makeBorderedButton(QStringLiteral("Reveal"));
    auto *open = makeBorderedButton(QStringLiteral("Open Package"));
    for (QPushButton *button : {check, static_cast<QPushButton *>(download), reveal, open}) {
        updateButtons->addWidget(button);
    }
    updateButtons->addStretch(1);
    updatesColumn->addLayout(updateButtons);
    connect(check, &QPushButton::clicked, this, [this] { m_controller.refreshAppUpdate(true); });
    connect(download, &QPushButton::clicked, this, [this] { m_controller.downloadAvailableAppUpdate(); });
    connect(reveal, &QPushButton::clicked, this, [this] { m_controller.revealDownloadedAppUpdate(); });
    connect(open, &QPushButton::clicked, this, [this] { m_controller.openDownloadedAppUpdate(); });

    page.refreshers.push_back([=, this] {
        const AppSettings &settings = m_appState.settings();
        reset->setEnabled(!isDefaultShortcut(settings.shortcut));
        current->setValue(settings.shortcut.displayText());
        const auto themeIndex = std::find(appThemeAllCases().begin(), appThemeAllCases().end(), settings.theme)
            - appThemeAllCases().begin();
        themePicker->show(static_cast<int>(themeIndex));
        themeRow->setValue(title(settings.theme));
        launch->setOn(settings.launchAtLogin);
        autoLaunch->setValue(settings.launchAtLogin ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
        pill->setOn(settings.showsDesktopStatusPill);
        pillRow->setValue(settings.showsDesktopStatusPill ? QStringLiteral("Visible") : QStringLiteral("Hidden"));

        const UpdateCardModel model = updateCardModel(m_appState.appUpdateState(), RelativeDateFormatter());
        version->setValue(m_controller.currentAppVersionDisplay());
        status->setValue(model.statusText);
        available->setVisible(model.availableVersion.has_value());
        available->setValue(model.availableVersion.value_or(QString()));
        releaseMessage->setVisible(model.releaseMessage.has_value());
        releaseMessage->setTextIfChanged(model.releaseMessage.value_or(QString()));
        downloadBar->setVisible(model.progress.has_value());
        setProgress(downloadBar, model.progress.value_or(0));
        downloaded->setVisible(model.downloadedFileName.has_value());
        downloaded->setValue(model.downloadedFileName.value_or(QString()));
        updateError->setVisible(model.errorText.has_value());
        updateError->setTextIfChanged(model.errorText.value_or(QString()));
        check->setText(model.checkButtonTitle);
        check->setEnabled(model.checkEnabled);
        download->setVisible(model.showsDownload);
        download->setText(model.downloadButtonTitle);
        download->setEnabled(model.downloadEnabled);
        reveal->setVisible(model.showsRevealAndOpen);
        open->setVisible(model.showsRevealAndOpen);
    });
    return root;
}

// --- Speech and model ----------------------------------------------------------------

QWidget *SettingsView::buildSpeechAndModel(Page &page)
{
    auto *root = new QWidget;
    auto *column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // Engine.
    SurfaceCard *engineCard = card(column);
    QVBoxLayout *engineColumn = engineCard->contentLayout();
    engineColumn->addWidget(new SectionHeader(QStringLiteral("Speech Engine"),
                                              QStringLiteral("Quillane manages this automatically for most users.")));
    auto *engineStatusRow = buttonRow();
    engineStatusRow->addWidget(caption(QStringLiteral("Status"), QuillaneFonts::body()));
    engineStatusRow->addStretch(1);
    auto *enginePill = new StatusPill(QString(), StatusPillTone::neutral);
    enginePill->setObjectName(QStringLiteral("enginePill"));
    engineStatusRow->addWidget(enginePill);
    engineColumn->addLayout(engineStatusRow);
    MetricRow *engine = metricRow(QStringLiteral("Engine"));
    MetricRow *runtime = metricRow(QStringLiteral("Runtime"));
    engineColumn->addWidget(engine);
    engineColumn->addWidget(runtime);
    auto *missing = new QWidget;
    auto *missingColumn = new QVBoxLayout(missing);
    missingColumn->setContentsMargins(0, 0, 0, 0);
    missingColumn->setSpacing(8);
    missingColumn->addWidget(caption(QStringLiteral("The speech engine should ship inside the app. If it is missing, "
                                                    "reinstall the latest Quillane build.")));
    auto *recheckRow = buttonRow();
    auto *recheck = new SettingsFilledButton(QStringLiteral("Re-check"), QuillaneUI::secondary());
    recheck->setObjectName(QStringLiteral("recheckEngine"));
    auto *refreshButton = makeBorderedButton(QStringLiteral("Refresh"));
    recheckRow->addWidget(recheck);
    recheckRow->addWidget(refreshButton);
    recheckRow->addStretch(1);
    missingColumn->addLayout(recheckRow);
    engineColumn->addWidget(missing);
    auto *disclosure = new SettingsDisclosureButton(QStringLiteral("Advanced Settings"));
    disclosure->setObjectName(QStringLiteral("advancedDisclosure"));
    engineColumn->addWidget(disclosure, 0, Qt::AlignLeft);
    auto *advanced = new QWidget;
    advanced->setObjectName(QStringLiteral("advancedSection"));
    auto *advancedColumn = new QVBoxLayout(advanced);
    advancedColumn->setContentsMargins(0, 0, 0, 0);
    advancedColumn->setSpacing(10);
    advancedColumn->addWidget(divider());
    advancedColumn->addWidget(
        new ThemedLabel(QStringLiteral("Advanced"), primaryColor(), QuillaneFonts::system(12, QFont::DemiBold)));
    auto *gemmaToggle = new SettingsCheckBox(QStringLiteral("Enable experimental Gemma testing"));
    gemmaToggle->setObjectName(QStringLiteral("experimentalGemma"));
    advancedColumn->addWidget(gemmaToggle);
    advancedColumn->addWidget(caption(QStringLiteral("This only enables the hidden Gemma test path in Settings. It "
                                                     "does not change the normal onboarding or release defaults.")));
    auto *cliPath = new SettingsTextField(QStringLiteral("whisper-cli path"));
    cliPath->setObjectName(QStringLiteral("whisperCLIPath"));
    advancedColumn->addWidget(cliPath);
    auto *pathBlock = new QWidget;
    auto *pathColumn = new QVBoxLayout(pathBlock);
    pathColumn->setContentsMargins(0, 0, 0, 0);
    pathColumn->setSpacing(2);
    ThemedLabel *pathLabel = caption(QString());
    ThemedLabel *pathValue = new ThemedLabel(QString(), primaryColor(), QuillaneFonts::monospaced(11));
    pathValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pathValue->setWordWrap(true);
    pathColumn->addWidget(pathLabel);
    pathColumn->addWidget(pathValue);
    advancedColumn->addWidget(pathBlock);
    auto *commitRow = new QWidget;
    auto *commitLayout = new QHBoxLayout(commitRow);
    commitLayout->setContentsMargins(0, 0, 0, 0);
    commitLayout->setSpacing(8);
    commitLayout->addWidget(caption(QStringLiteral("Pinned commit")), 0, Qt::AlignTop);
    commitLayout->addStretch(1);
    auto *commit = new ThemedLabel(pinnedWhisperCommit, primaryColor(), QuillaneFonts::monospaced(11));
    commit->setTextInteractionFlags(Qt::TextSelectableByMouse);
    commitLayout->addWidget(commit, 0, Qt::AlignTop);
    advancedColumn->addWidget(commitRow);
    engineColumn->addWidget(advanced);

    connect(recheck, &QPushButton::clicked, this, [this] {
        if (m_appState.settings().selectedSpeechEngine() != SpeechEngineKind::whisper) {
            m_controller.installGemmaRuntimeFromSettings();
        } else if (m_actions.installWhisperCppFromSettings) {
            m_actions.installWhisperCppFromSettings();
        }
    });
    connect(refreshButton, &QPushButton::clicked, this, [this] { m_controller.refreshEnvironmentSnapshot(); });
    connect(disclosure, &QAbstractButton::clicked, this, [this] {
        m_showWhisperAdvanced = !m_showWhisperAdvanced;
        refresh();
    });
    connect(gemmaToggle, &QCheckBox::clicked, this, [this](bool on) {
        updateSettings([on](AppSettings &settings) { settings.enableExperimentalGemmaTesting = on; });
    });
    connect(cliPath, &SettingsTextField::committed, this, [this](const QString &text) {
        updateSettings([text](AppSettings &settings) { settings.whisperCLIPath = text; });
    });

    // Model.
    SurfaceCard *modelCard = card(column);
    QVBoxLayout *modelColumn = modelCard->contentLayout();
    modelColumn->addWidget(
        new SectionHeader(QStringLiteral("Speech Model"),
                          QStringLiteral("Choose the simplest model that gives you the quality you need")));
    auto *presetRow = buttonRow();
    struct PresetButtons {
        OnboardingModelPreset preset;
        SettingsFilledButton *filled;
        QPushButton *bordered;
    };
    auto presetButtons = std::make_shared<std::vector<PresetButtons>>();
    auto makePreset = [&](OnboardingModelPreset preset, const QString &label, QHBoxLayout *row, DynamicColor color) {
        auto *filled = new SettingsFilledButton(label, color);
        // Not chosen, the preset shows as a bordered button in the Gemma colour or the accent.
        auto *bordered = new SettingsBorderedButton(
            label, preset == OnboardingModelPreset::gemmaE2B ? QuillaneUI::tertiary() : QuillaneUI::accent());
        filled->setObjectName(QStringLiteral("preset_") + toRaw(preset) + QStringLiteral("_selected"));
        bordered->setObjectName(QStringLiteral("preset_") + toRaw(preset));
        row->addWidget(filled);
        row->addWidget(bordered);
        for (QPushButton *button : {static_cast<QPushButton *>(filled), static_cast<QPushButton *>(bordered)}) {
            connect(button, &QPushButton::clicked, this, [this, preset] {
                updateSettings([preset](AppSettings &settings) { applyModelPreset(settings, preset); });
            });
        }
        presetButtons->push_back({preset, filled, bordered});
    };
    for (OnboardingModelPreset preset :
         {OnboardingModelPreset::base, OnboardingModelPreset::medium, OnboardingModelPreset::largeV3}) {
        makePreset(preset, title(preset), presetRow, presetColor(preset));
    }
    presetRow->addStretch(1);
    modelColumn->addLayout(presetRow);
    auto *experimental = new QWidget;
    auto *experimentalColumn = new QVBoxLayout(experimental);
    experimentalColumn->setContentsMargins(0, 0, 0, 0);
    experimentalColumn->setSpacing(8);
    experimentalColumn->addWidget(divider());
    experimentalColumn->addWidget(new ThemedLabel(QStringLiteral("Experimental Gemma Testing"), primaryColor(),
                                                  QuillaneFonts::system(12, QFont::DemiBold)));
    experimentalColumn->addWidget(caption(QStringLiteral("This uses the hidden LiteRT-LM helper path. It is for local "
                                                         "testing only and is not part of the normal release flow.")));
    auto *gemmaRow = buttonRow();
    makePreset(OnboardingModelPreset::gemmaE2B, QStringLiteral("Experimental Gemma"), gemmaRow, QuillaneUI::tertiary());
    gemmaRow->addStretch(1);
    experimentalColumn->addLayout(gemmaRow);
    modelColumn->addWidget(experimental);
    MetricRow *selected = metricRow(QStringLiteral("Selected"));
    selected->setObjectName(QStringLiteral("selectedPreset"));
    modelColumn->addWidget(selected);
    ThemedLabel *description = caption(QString());
    description->setObjectName(QStringLiteral("selectedPresetDescription"));
    modelColumn->addWidget(description);
    auto *prepareRow = buttonRow();
    auto *prepare = new SettingsFilledButton(QStringLiteral("Prepare Model"), QuillaneUI::tertiary());
    prepare->setObjectName(QStringLiteral("prepareModel"));
    auto *modelPill = new StatusPill(QString(), StatusPillTone::neutral);
    modelPill->setObjectName(QStringLiteral("modelPill"));
    prepareRow->addWidget(prepare);
    prepareRow->addWidget(modelPill);
    prepareRow->addStretch(1);
    modelColumn->addLayout(prepareRow);
    QProgressBar *modelBar = progressBar(QuillaneUI::tertiary());
    ThemedLabel *modelProgressText = caption(QString());
    modelColumn->addWidget(modelBar);
    modelColumn->addWidget(modelProgressText);
    connect(prepare, &QPushButton::clicked, this, [this] {
        if (m_actions.prepareModel) {
            m_actions.prepareModel(true);
        }
    });

    page.refreshers.push_back([=, this] {
        const AppSettings &settings = m_appState.settings();
        const EngineCardModel model =
            engineCardModel(settings, m_appState.isWhisperCLIReady(), m_appState.resolvedWhisperCLIPath(),
                            m_appState.isGemmaRuntimeReady(), m_appState.resolvedGemmaModelPath());
        setPill(enginePill,
                model.ready
                    ? StatusPillContent{QStringLiteral("Ready"), StatusPillTone::success, QStringLiteral("checkmark")}
                    : StatusPillContent{QStringLiteral("Not Found"), StatusPillTone::warning,
                                        QStringLiteral("exclamationmark")});
        engine->setValue(model.engine);
        runtime->setValue(model.runtime);
        missing->setVisible(!model.ready);
        disclosure->setOpen(m_showWhisperAdvanced);
        advanced->setVisible(m_showWhisperAdvanced);
        gemmaToggle->setChecked(settings.enableExperimentalGemmaTesting);
        cliPath->setVisible(model.isWhisper);
        cliPath->showText(settings.whisperCLIPath);
        pathBlock->setVisible(!model.resolvedPath.isEmpty());
        pathLabel->setTextIfChanged(model.pathLabel);
        pathValue->setTextIfChanged(model.resolvedPath);
        commitRow->setVisible(model.isWhisper);

        for (const PresetButtons &buttons : *presetButtons) {
            const bool isSelected = isSelectedModelPreset(settings, buttons.preset);
            buttons.filled->setVisible(isSelected);
            buttons.bordered->setVisible(!isSelected);
        }
        experimental->setVisible(settings.enableExperimentalGemmaTesting);
        selected->setValue(selectedModelPresetLabel(settings));
        description->setTextIfChanged(selectedModelPresetDescription(settings));
        prepare->setText(m_appState.isPreparingModel() ? QStringLiteral("Preparing...")
                                                       : QStringLiteral("Prepare Model"));
        prepare->setEnabled(!m_appState.isPreparingModel());
        setPill(modelPill,
                m_appState.isModelReady() ? StatusPillContent{QStringLiteral("Model Ready"), StatusPillTone::success,
                                                              QStringLiteral("checkmark")}
                                          : StatusPillContent{QStringLiteral("Model Missing"), StatusPillTone::warning,
                                                              QStringLiteral("exclamationmark")});
        modelBar->setVisible(m_appState.isPreparingModel());
        modelProgressText->setVisible(m_appState.isPreparingModel());
        setProgress(modelBar, m_appState.modelDownloadFraction());
        modelProgressText->setTextIfChanged(
            m_appState.modelDownloadStatusText().value_or(QStringLiteral("Downloading model...")));
    });
    return root;
}

// --- Refine --------------------------------------------------------------------------

QWidget *SettingsView::buildRefine(Page &page)
{
    auto *root = new QWidget;
    auto *column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    SurfaceCard *pipeline = card(column);
    pipeline->contentLayout()->addWidget(
        new SectionHeader(QStringLiteral("Refinement Pipeline"),
                          QStringLiteral("Deterministic local transforms applied before text insertion")));
    auto commandToggles = std::make_shared<std::vector<std::pair<RefinementCommand, QCheckBox *>>>();
    for (RefinementCommand command : refinementCommandSettingsOrder()) {
        auto *toggle = new SettingsCheckBox(title(command));
        toggle->setObjectName(QStringLiteral("command_") + toRaw(command));
        pipeline->contentLayout()->addWidget(toggle);
        commandToggles->emplace_back(command, toggle);
        connect(toggle, &QCheckBox::clicked, this, [this, command](bool on) {
            updateSettings([command, on](AppSettings &settings) {
                setRefinementCommand(settings.enabledRefinementCommands, command, on);
            });
        });
    }

    SurfaceCard *filler = card(column);
    filler->contentLayout()->addWidget(new SectionHeader(
        QStringLiteral("Filler Removal"), QStringLiteral("Higher values remove more conversational filler words")));
    auto *sliderRow = buttonRow(6);
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("fillerSlider"));
    slider->setRange(0, 20);
    slider->setPageStep(1);
    followSchemeStyleSheet(slider, settingsSliderStyleSheet);
    auto *percent = new ThemedLabel(QString(), mutedColor(), QuillaneFonts::monospaced(11));
    percent->setObjectName(QStringLiteral("fillerPercent"));
    percent->setFixedWidth(44);
    percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sliderRow->addWidget(slider, 1);
    sliderRow->addWidget(percent);
    filler->contentLayout()->addLayout(sliderRow);
    // The label follows the drag; the setting is written once, on release
    // (or at once for a keyboard step).
    auto commitSlider = [this, slider] {
        const double value = clampedAggressiveness(slider->value() * 0.05);
        updateSettings([value](AppSettings &settings) { settings.fillerRemovalAggressiveness = value; });
    };
    connect(slider, &QSlider::valueChanged, this, [slider, percent, commitSlider, this](int value) {
        if (m_refreshing) {
            return;
        }
        percent->setTextIfChanged(fillerPercentText(value * 0.05));
        if (!slider->isSliderDown()) {
            commitSlider();
        }
    });
    connect(slider, &QSlider::sliderReleased, this, commitSlider);

    SurfaceCard *grammar = card(column);
    QVBoxLayout *grammarColumn = grammar->contentLayout();
    auto *bundled = new QWidget;
    auto *bundledColumn = new QVBoxLayout(bundled);
    bundledColumn->setContentsMargins(0, 0, 0, 0);
    bundledColumn->setSpacing(10);
    bundledColumn->addWidget(new SectionHeader(QStringLiteral("Grammar Correction"),
                                               QStringLiteral("Included with the selected Gemma model.")));
    bundledColumn->addWidget(caption(QStringLiteral("Best uses Gemma E2B for broader multilingual transcription and "
                                                    "built-in grammar correction, so no separate grammar model is "
                                                    "needed.")));
    grammarColumn->addWidget(bundled);
    auto *standalone = new QWidget;
    standalone->setObjectName(QStringLiteral("grammarStandalone"));
    auto *standaloneColumn = new QVBoxLayout(standalone);
    standaloneColumn->setContentsMargins(0, 0, 0, 0);
    standaloneColumn->setSpacing(10);
    standaloneColumn->addWidget(new SectionHeader(
        QStringLiteral("Grammar Suggestions"),
        QStringLiteral("Whisper handles transcription only. Grammar correction requires a separate local model.")));
    standaloneColumn->addWidget(caption(QStringLiteral(
        "If you stay on a Whisper model, grammar correction does not come with the speech model itself.")));
    auto *suggest = new SettingsToggleRow(
        QStringLiteral("Suggest grammar corrections after insertion"),
        QStringLiteral("Quillane inserts the transcript first, then offers Apply or Skip for one grammar rewrite "
                       "generated by the installed local model."));
    suggest->setObjectName(QStringLiteral("grammarSuggestions"));
    auto *autoApply = new SettingsToggleRow(
        QStringLiteral("Auto-apply grammar corrections"),
        QStringLiteral("When enabled, Quillane replaces the inserted transcript immediately instead of showing the "
                       "review popup."));
    autoApply->setObjectName(QStringLiteral("autoApplyGrammar"));
    standaloneColumn->addWidget(suggest);
    standaloneColumn->addWidget(autoApply);
    standaloneColumn->addWidget(divider());
    auto *grammarPill = new StatusPill(QString(), StatusPillTone::neutral);
    grammarPill->setObjectName(QStringLiteral("grammarPill"));
    standaloneColumn->addWidget(new SettingsAccessoryRow(QStringLiteral("Grammar model"), grammarPill));
    QProgressBar *grammarBar = progressBar(QuillaneUI::secondary());
    ThemedLabel *grammarProgressText = caption(QString());
    standaloneColumn->addWidget(grammarBar);
    standaloneColumn->addWidget(grammarProgressText);
    auto *downloadRow = buttonRow(12);
    auto *downloadGrammar = new SettingsFilledButton(QString(), QuillaneUI::secondary());
    downloadGrammar->setObjectName(QStringLiteral("downloadGrammarModel"));
    ThemedLabel *enableHint = caption(QStringLiteral("Enable suggestions to use the model."));
    enableHint->setWordWrap(false);
    downloadRow->addWidget(downloadGrammar);
    downloadRow->addWidget(enableHint);
    downloadRow->addStretch(1);
    standaloneColumn->addLayout(downloadRow);
    auto *grammarURL =
        new SettingsLabeledField(QStringLiteral("Grammar model download URL"), QStringLiteral("https://\u2026"));
    grammarURL->field()->setObjectName(QStringLiteral("grammarModelURL"));
    auto *grammarSHA =
        new SettingsLabeledField(QStringLiteral("Grammar model SHA256"), QStringLiteral("Optional checksum"));
    grammarSHA->field()->setObjectName(QStringLiteral("grammarModelSHA"));
    standaloneColumn->addWidget(grammarURL);
    standaloneColumn->addWidget(grammarSHA);
    ThemedLabel *artifactNote = caption(QStringLiteral(
        "Default artifact: Qwen 2.5 1.5B Instruct (Q4_K_M GGUF). This grammar model is separate from Whisper and is "
        "only needed because Whisper does not include grammar correction."));
    standaloneColumn->addWidget(artifactNote);
    grammarColumn->addWidget(standalone);

    connect(suggest, &SettingsToggleRow::toggled, this,
            [this](bool on) { m_controller.setGrammarSuggestionsEnabled(on); });
    connect(autoApply, &SettingsToggleRow::toggled, this, [this](bool on) {
        updateSettings([on](AppSettings &settings) { settings.autoApplyGrammarSuggestions = on; });
    });
    connect(downloadGrammar, &QPushButton::clicked, this, [this] {
        if (m_actions.prepareGrammarModel) {
            m_actions.prepareGrammarModel(m_appState.isGrammarModelReady());
        }
    });
    connect(grammarURL->field(), &SettingsTextField::committed, this, [this](const QString &text) {
        updateSettings([text](AppSettings &settings) { settings.grammarModelDownloadURL = text; });
    });
    connect(grammarSHA->field(), &SettingsTextField::committed, this, [this](const QString &text) {
        updateSettings([text](AppSettings &settings) { settings.grammarModelSHA256 = text; });
    });

    page.refreshers.push_back([=, this] {
        const AppSettings &settings = m_appState.settings();
        for (const auto &[command, toggle] : *commandToggles) {
            const auto &enabled = settings.enabledRefinementCommands;
            toggle->setChecked(std::find(enabled.begin(), enabled.end(), command) != enabled.end());
        }
        if (!slider->isSliderDown()) {
            const int step =
                static_cast<int>(std::lround(clampedAggressiveness(settings.fillerRemovalAggressiveness) * 20));
            slider->setValue(step);
            percent->setTextIfChanged(fillerPercentText(settings.fillerRemovalAggressiveness));
        }
        bundled->setVisible(settings.includesBundledGrammarCorrection());
        standalone->setVisible(!settings.includesBundledGrammarCorrection());
        suggest->setOn(settings.grammarSuggestionsEnabled);
        autoApply->setOn(settings.autoApplyGrammarSuggestions);
        autoApply->setEnabled(settings.grammarSuggestionsEnabled);
        const GrammarModelModel model = grammarModelModel(
            settings.grammarSuggestionsEnabled, m_appState.isGrammarModelReady(), m_appState.isPreparingGrammarModel(),
            m_appState.grammarModelDownloadFraction(), m_appState.grammarModelDownloadStatusText());
        setPill(grammarPill, model.pill);
        grammarBar->setVisible(model.showsProgress);
        grammarProgressText->setVisible(model.showsProgress);
        setProgress(grammarBar, model.fraction);
        grammarProgressText->setTextIfChanged(model.progressText);
        downloadGrammar->setText(model.buttonTitle);
        downloadGrammar->setEnabled(model.buttonEnabled);
        enableHint->setVisible(model.showsEnableHint);
        grammarURL->field()->showText(settings.grammarModelDownloadURL);
        grammarSHA->field()->showText(settings.grammarModelSHA256);
        artifactNote->setVisible(settings.requiresStandaloneGrammarModel());
    });
    return root;
}

// --- Personalize ---------------------------------------------------------------------

QWidget *SettingsView::buildPersonalize(Page &page)
{
    auto *root = new QWidget;
    auto *column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // Account.
    SurfaceCard *account = card(column);
    QVBoxLayout *accountColumn = account->contentLayout();
    accountColumn->addWidget(new SectionHeader(
        QStringLiteral("Account"),
        QStringLiteral("Sign in through the browser so this computer can attach to your Quillane account session.")));
    MetricRow *accountStatus = metricRow(QStringLiteral("Status"));
    accountStatus->setObjectName(QStringLiteral("accountStatus"));
    ThemedLabel *accountDetail = caption(QString());
    accountDetail->setObjectName(QStringLiteral("accountDetail"));
    accountColumn->addWidget(accountStatus);
    accountColumn->addWidget(accountDetail);
    MetricRow *accountEmail = metricRow(QStringLiteral("Email"));
    MetricRow *accountName = metricRow(QStringLiteral("Name"));
    accountName->setObjectName(QStringLiteral("accountName"));
    auto *accountSignOut = makeBorderedButton(QStringLiteral("Sign Out"));
    accountSignOut->setObjectName(QStringLiteral("accountSignOut"));
    ThemedLabel *browserNote = caption(QStringLiteral("Browser sign-in opens a hosted Quillane page in your default "
                                                      "browser, completes authentication there, and returns to the "
                                                      "app automatically."));
    auto *signIn = new SettingsFilledButton(QString(), QuillaneUI::accent());
    signIn->setObjectName(QStringLiteral("accountSignIn"));
    ThemedLabel *accountError = caption(QString());
    accountError->setObjectName(QStringLiteral("accountError"));
    accountColumn->addWidget(accountEmail);
    accountColumn->addWidget(accountName);
    auto *signOutRow = buttonRow();
    signOutRow->addWidget(accountSignOut);
    signOutRow->addStretch(1);
    signOutRow->addWidget(signIn);
    accountColumn->addWidget(browserNote);
    accountColumn->addLayout(signOutRow);
    accountColumn->addWidget(accountError);
    connect(accountSignOut, &QPushButton::clicked, this, [this] { m_controller.signOutOfAccount(); });
    connect(signIn, &QPushButton::clicked, this, [this] { m_controller.signInToAccountViaBrowser(); });

    // Cloud sync.
    SurfaceCard *sync = card(column);
    QVBoxLayout *syncColumn = sync->contentLayout();
    syncColumn->addWidget(new SectionHeader(
        QStringLiteral("Cloud Sync"),
        QStringLiteral("Back up your personalization and key preferences through your signed-in Quillane account.")));
    auto syncRows = std::make_shared<std::vector<MetricRow *>>();
    for (const char *label : {"Account", "Status", "Pending operations", "Last acknowledged", "Remote updates",
                              "Last successful sync", "Initial restore"}) {
        const QString text = QString::fromUtf8(label);
        MetricRow *row =
            metricRow(text,
                      text == QLatin1String("Pending operations") || text == QLatin1String("Last acknowledged")
                          || text == QLatin1String("Remote updates"));
        row->setObjectName(QStringLiteral("sync_") + QString(text).remove(QLatin1Char(' ')));
        syncColumn->addWidget(row);
        syncRows->push_back(row);
    }
    auto *autoSync = new SettingsCheckBox(QStringLiteral("Enable automatic cloud sync"));
    autoSync->setObjectName(QStringLiteral("automaticSync"));
    syncColumn->addWidget(autoSync);
    auto *syncButtons = buttonRow();
    auto *syncNow = new SettingsFilledButton(QStringLiteral("Sync Now"), QuillaneUI::secondary());
    syncNow->setObjectName(QStringLiteral("syncNow"));
    auto *syncSignOut = makeBorderedButton(QStringLiteral("Sign Out"));
    syncSignOut->setObjectName(QStringLiteral("syncSignOut"));
    syncButtons->addWidget(syncNow);
    syncButtons->addWidget(syncSignOut);
    syncButtons->addStretch(1);
    QWidget *syncButtonRow = wrap(syncButtons);
    syncColumn->addWidget(syncButtonRow);
    ThemedLabel *syncNote = caption(QStringLiteral("Cloud sync stores your shortcuts, theme, hotbar setup, dictionary, "
                                                   "snippets, and style profiles. Speech engine paths and model "
                                                   "settings stay local to this computer."));
    auto *enableSync = new SettingsFilledButton(QStringLiteral("Enable cloud sync"), QuillaneUI::secondary());
    enableSync->setObjectName(QStringLiteral("enableCloudSync"));
    ThemedLabel *enableNote = caption(QStringLiteral("If sync is not active yet, refresh the browser sign-in to "
                                                     "request a fresh sync bootstrap from your account session."));
    ThemedLabel *signInFirst =
        caption(QStringLiteral("Sign in to your Quillane account above to enable cloud sync on this computer."));
    ThemedLabel *syncError = caption(QString());
    syncError->setObjectName(QStringLiteral("syncError"));
    syncColumn->addWidget(syncNote);
    auto *enableRow = buttonRow();
    enableRow->addWidget(enableSync);
    enableRow->addStretch(1);
    QWidget *enableRowWidget = wrap(enableRow);
    syncColumn->addWidget(enableRowWidget);
    syncColumn->addWidget(enableNote);
    syncColumn->addWidget(signInFirst);
    syncColumn->addWidget(syncError);
    connect(autoSync, &QCheckBox::clicked, this, [this](bool on) {
        m_controller.cloudSyncCoordinator().setCloudSyncEnabled(on);
        refresh();
    });
    connect(syncNow, &QPushButton::clicked, this,
            [this] { m_controller.cloudSyncCoordinator().flushSyncQueueManually(); });
    connect(syncSignOut, &QPushButton::clicked, this,
            [this] { m_controller.cloudSyncCoordinator().signOutOfCloudSync(); });
    connect(enableSync, &QPushButton::clicked, this, [this] { m_controller.enableCloudSyncFromSignedInAccount(); });

    page.refreshers.push_back([=, this] {
        const AccountCardModel model =
            accountCardModel(m_appState.isAccountSignedIn(), m_appState.accountStatus(), m_appState.accountEmail(),
                             m_appState.accountDisplayName(), m_appState.lastAccountError());
        accountStatus->setValue(model.status);
        accountDetail->setTextIfChanged(model.detail);
        accountEmail->setVisible(model.signedIn);
        accountEmail->setValue(model.email);
        accountName->setVisible(model.signedIn);
        accountName->setValue(model.name);
        accountSignOut->setVisible(model.signedIn);
        browserNote->setVisible(!model.signedIn);
        signIn->setVisible(!model.signedIn);
        signIn->setText(model.signInButtonTitle);
        signIn->setEnabled(model.signInEnabled);
        accountError->setVisible(model.errorLine.has_value());
        accountError->setTextIfChanged(model.errorLine.value_or(QString()));

        CloudSyncInputs inputs;
        inputs.syncSignedIn = m_appState.isCloudSyncSignedIn();
        inputs.accountSignedIn = m_appState.isAccountSignedIn();
        inputs.email = m_appState.cloudSyncEmail();
        inputs.status = m_appState.cloudSyncStatus();
        inputs.queueDepth = m_appState.syncQueueDepth();
        inputs.acknowledged = m_appState.lastSyncAcknowledgedCount();
        inputs.pulled = m_appState.lastSyncPulledCount();
        inputs.lastSuccess = m_appState.lastSuccessfulCloudSyncAt();
        inputs.initialRestoreDone = m_appState.hasCompletedInitialCloudRestore();
        inputs.lastError = m_appState.lastSyncError();
        const CloudSyncCardModel syncModel = cloudSyncCardModel(inputs);
        const bool signedIn = syncModel.branch == CloudSyncBranch::signedIn;
        for (std::size_t index = 0; index < syncRows->size(); ++index) {
            (*syncRows)[index]->setVisible(signedIn);
            if (signedIn) {
                (*syncRows)[index]->setValue(syncModel.rows[index].value);
            }
        }
        autoSync->setVisible(signedIn);
        autoSync->setChecked(m_appState.cloudSyncEnabled());
        syncButtonRow->setVisible(signedIn);
        syncNote->setVisible(!signedIn);
        enableRowWidget->setVisible(syncModel.branch == CloudSyncBranch::accountOnly);
        enableNote->setVisible(syncModel.branch == CloudSyncBranch::accountOnly);
        signInFirst->setVisible(syncModel.branch == CloudSyncBranch::neither);
        syncError->setVisible(syncModel.errorLine.has_value());
        syncError->setTextIfChanged(syncModel.errorLine.value_or(QString()));
    });

    // Personal dictionary.
    SurfaceCard *dictionary = card(column);
    dictionary->setObjectName(QStringLiteral("dictionaryCard"));
    QVBoxLayout *dictionaryColumn = dictionary->contentLayout();
    dictionaryColumn->addWidget(new SectionHeader(QStringLiteral("Personal Dictionary")));
    auto *termsLayout = new QVBoxLayout;
    termsLayout->setSpacing(10);
    dictionaryColumn->addLayout(termsLayout);
    auto *termsList = new SettingsEntryList(SettingsEntryStyle::dictionaryTerm);
    termsList->setObjectName(QStringLiteral("dictionaryTerms"));
    termsList->setAccessibleName(QStringLiteral("Personal Dictionary"));
    auto terms = std::make_shared<SettingsListSection<PersonalDictionaryTerm>>(
        termsLayout, caption(QStringLiteral("No dictionary terms yet.")), termsList,
        [](const PersonalDictionaryTerm &term) {
            return SettingsEntryRow{term.id, dictionaryTermText(term), {appScopeText(term.bundleIdentifier)}};
        },
        [this](const PersonalDictionaryTerm &term) {
            if (!m_controller.organizationManager().authorizeDictionaryMutation(term.scope,
                                                                                TeamResourceAction::remove)) {
                return;
            }
            const QUuid id = term.id;
            updateSettings([id](AppSettings &settings) {
                auto &list = settings.personalDictionary;
                list.erase(std::remove_if(list.begin(), list.end(), [&](const auto &entry) { return entry.id == id; }),
                           list.end());
            });
        });
    dictionaryColumn->addWidget(divider());
    m_newDictionarySpoken = new SettingsTextField(QStringLiteral("Spoken form (e.g. john smith)"));
    m_newDictionarySpoken->setObjectName(QStringLiteral("newDictionarySpoken"));
    m_newDictionaryWritten = new SettingsTextField(QStringLiteral("Written form (e.g. John Smith)"));
    m_newDictionaryWritten->setObjectName(QStringLiteral("newDictionaryWritten"));
    m_newDictionaryBundleID = new SettingsTextField(QStringLiteral("Bundle ID scope (optional)"));
    m_newDictionaryBundleID->setObjectName(QStringLiteral("newDictionaryBundleID"));
    dictionaryColumn->addWidget(m_newDictionarySpoken);
    dictionaryColumn->addWidget(m_newDictionaryWritten);
    dictionaryColumn->addWidget(m_newDictionaryBundleID);
    auto *addTerm = new SettingsFilledButton(QStringLiteral("Add Dictionary Term"), QuillaneUI::accent());
    addTerm->setObjectName(QStringLiteral("addDictionaryTerm"));
    auto *addTermRow = buttonRow();
    addTermRow->addWidget(addTerm);
    addTermRow->addStretch(1);
    dictionaryColumn->addLayout(addTermRow);
    connect(addTerm, &QPushButton::clicked, this, [this] { addDictionaryTerm(); });

    // Snippets.
    SurfaceCard *snippetsCard = card(column);
    QVBoxLayout *snippetsColumn = snippetsCard->contentLayout();
    snippetsColumn->addWidget(new SectionHeader(QStringLiteral("Snippet Templates")));
    auto *snippetsLayout = new QVBoxLayout;
    snippetsLayout->setSpacing(10);
    snippetsColumn->addLayout(snippetsLayout);
    auto *snippetsList = new SettingsEntryList(SettingsEntryStyle::snippet);
    snippetsList->setObjectName(QStringLiteral("snippets"));
    snippetsList->setAccessibleName(QStringLiteral("Snippet Templates"));
    auto snippets = std::make_shared<SettingsListSection<SnippetTemplate>>(
        snippetsLayout, caption(QStringLiteral("No snippets configured.")), snippetsList,
        [](const SnippetTemplate &snippet) {
            return SettingsEntryRow{
                snippet.id, snippet.title, {QStringLiteral("Cue: ") + snippet.cuePhrase, snippet.content}};
        },
        [this](const SnippetTemplate &snippet) {
            if (!m_controller.organizationManager().authorizeSnippetMutation(snippet.scope,
                                                                             TeamResourceAction::remove)) {
                return;
            }
            const QUuid id = snippet.id;
            updateSettings([id](AppSettings &settings) {
                auto &list = settings.snippetTemplates;
                list.erase(std::remove_if(list.begin(), list.end(), [&](const auto &entry) { return entry.id == id; }),
                           list.end());
            });
        });
    snippetsColumn->addWidget(divider());
    auto *presets = makeBorderedButton(QStringLiteral("Install Coding Presets"));
    presets->setObjectName(QStringLiteral("installCodingPresets"));
    auto *presetsRow = buttonRow();
    presetsRow->addWidget(presets);
    presetsRow->addStretch(1);
    snippetsColumn->addLayout(presetsRow);
    m_newSnippetTitle = new SettingsTextField(QStringLiteral("Snippet title"));
    m_newSnippetTitle->setObjectName(QStringLiteral("newSnippetTitle"));
    m_newSnippetCue = new SettingsTextField(QStringLiteral("Cue phrase"));
    m_newSnippetCue->setObjectName(QStringLiteral("newSnippetCue"));
    m_newSnippetContent = new SettingsTextArea(QStringLiteral("Expanded content"));
    m_newSnippetContent->setObjectName(QStringLiteral("newSnippetContent"));
    snippetsColumn->addWidget(m_newSnippetTitle);
    snippetsColumn->addWidget(m_newSnippetCue);
    snippetsColumn->addWidget(m_newSnippetContent);
    auto *addSnippet = new SettingsFilledButton(QStringLiteral("Add Snippet"), QuillaneUI::secondary());
    addSnippet->setObjectName(QStringLiteral("addSnippet"));
    auto *addSnippetRow = buttonRow();
    addSnippetRow->addWidget(addSnippet);
    addSnippetRow->addStretch(1);
    snippetsColumn->addLayout(addSnippetRow);
    connect(presets, &QPushButton::clicked, this, [this] { installCodingSnippets(); });
    connect(addSnippet, &QPushButton::clicked, this, [this] { addSnippetTemplate(); });

    // Style profiles.
    SurfaceCard *stylesCard = card(column);
    QVBoxLayout *stylesColumn = stylesCard->contentLayout();
    stylesColumn->addWidget(new SectionHeader(QStringLiteral("Style Profiles")));
    auto *stylesLayout = new QVBoxLayout;
    stylesLayout->setSpacing(10);
    stylesColumn->addLayout(stylesLayout);
    auto *stylesList = new SettingsEntryList(SettingsEntryStyle::styleProfile);
    stylesList->setObjectName(QStringLiteral("styleProfiles"));
    stylesList->setAccessibleName(QStringLiteral("Style Profiles"));
    auto styles = std::make_shared<SettingsListSection<StyleProfile>>(
        stylesLayout, caption(QStringLiteral("No style profiles configured.")), stylesList,
        [](const StyleProfile &profile) {
            return SettingsEntryRow{profile.id, profile.name, {styleProfileDetailText(profile)}};
        },
        [this](const StyleProfile &profile) {
            const QUuid id = profile.id;
            updateSettings([id](AppSettings &settings) {
                auto &list = settings.styleProfiles;
                list.erase(std::remove_if(list.begin(), list.end(), [&](const auto &entry) { return entry.id == id; }),
                           list.end());
            });
        });
    stylesColumn->addWidget(divider());
    m_newStyleName = new SettingsTextField(QStringLiteral("Profile name"));
    m_newStyleName->setObjectName(QStringLiteral("newStyleName"));
    m_newStyleBundleID = new SettingsTextField(QStringLiteral("Bundle ID (optional)"));
    m_newStyleBundleID->setObjectName(QStringLiteral("newStyleBundleID"));
    stylesColumn->addWidget(m_newStyleName);
    stylesColumn->addWidget(m_newStyleBundleID);
    QStringList capitalizationTitles;
    for (StyleCapitalization capitalization : styleCapitalizationAllCases()) {
        capitalizationTitles << title(capitalization);
    }
    auto *capitalization = new SettingsSegmentedPicker(capitalizationTitles);
    capitalization->setObjectName(QStringLiteral("newStyleCapitalization"));
    capitalization->setAccessibleName(QStringLiteral("Capitalization"));
    stylesColumn->addWidget(capitalization);
    m_showStyleCapitalization = [this, capitalization] {
        const auto index = std::find(styleCapitalizationAllCases().begin(), styleCapitalizationAllCases().end(),
                                     m_newStyleCapitalization)
            - styleCapitalizationAllCases().begin();
        capitalization->show(static_cast<int>(index));
    };
    m_showStyleCapitalization();
    connect(capitalization->group(), &QButtonGroup::idClicked, this, [this](int index) {
        m_newStyleCapitalization = styleCapitalizationAllCases()[static_cast<std::size_t>(index)];
    });
    auto *addStyle = new SettingsFilledButton(QStringLiteral("Add Style Profile"), QuillaneUI::tertiary());
    addStyle->setObjectName(QStringLiteral("addStyleProfile"));
    auto *addStyleRow = buttonRow();
    addStyleRow->addWidget(addStyle);
    addStyleRow->addStretch(1);
    stylesColumn->addLayout(addStyleRow);
    connect(addStyle, &QPushButton::clicked, this, [this] { addStyleProfile(); });

    page.refreshers.push_back([=, this] {
        const AppSettings &settings = m_appState.settings();
        terms->show(visiblePersonalDictionaryTerms(settings));
        snippets->show(visiblePersonalSnippets(settings));
        styles->show(settings.styleProfiles);
    });
    return root;
}

void SettingsView::setNewStyleCapitalization(StyleCapitalization capitalization)
{
    m_newStyleCapitalization = capitalization;
    if (m_showStyleCapitalization) {
        m_showStyleCapitalization();
    }
}

void SettingsView::addDictionaryTerm()
{
    if (!m_newDictionarySpoken) {
        return;
    }
    const std::optional<PersonalDictionaryTerm> term =
        makeDictionaryTerm(m_newDictionarySpoken->text(), m_newDictionaryWritten->text(),
                           m_newDictionaryBundleID->text(), m_newDictionaryScope);
    if (!term) {
        return;
    }
    if (!m_controller.organizationManager().authorizeDictionaryMutation(m_newDictionaryScope,
                                                                        TeamResourceAction::create)) {
        return;
    }
    updateSettings([term](AppSettings &settings) { settings.personalDictionary.push_back(*term); });
    m_newDictionarySpoken->clear();
    m_newDictionaryWritten->clear();
    m_newDictionaryBundleID->clear();
    m_newDictionaryScope = DictionaryScope::personal;
}

void SettingsView::addSnippetTemplate()
{
    if (!m_newSnippetTitle) {
        return;
    }
    const std::optional<SnippetTemplate> snippet = makeSnippetTemplate(
        m_newSnippetTitle->text(), m_newSnippetCue->text(), m_newSnippetContent->toPlainText(), m_newSnippetScope);
    if (!snippet) {
        return;
    }
    if (!m_controller.organizationManager().authorizeSnippetMutation(m_newSnippetScope, TeamResourceAction::create)) {
        return;
    }
    updateSettings([snippet](AppSettings &settings) { settings.snippetTemplates.push_back(*snippet); });
    m_newSnippetTitle->clear();
    m_newSnippetCue->clear();
    m_newSnippetContent->clear();
    m_newSnippetScope = SnippetScope::personal;
}

void SettingsView::installCodingSnippets()
{
    updateSettings([](AppSettings &settings) { ui::installCodingSnippets(settings); });
}

void SettingsView::addStyleProfile()
{
    if (!m_newStyleName) {
        return;
    }
    const std::optional<StyleProfile> profile =
        makeStyleProfile(m_newStyleName->text(), m_newStyleBundleID->text(), m_newStyleCapitalization);
    if (!profile) {
        return;
    }
    updateSettings([profile](AppSettings &settings) { settings.styleProfiles.push_back(*profile); });
    m_newStyleName->clear();
    m_newStyleBundleID->clear();
    setNewStyleCapitalization(StyleCapitalization::preserve);
}

// --- Permissions and diagnostics ------------------------------------------------------

QWidget *SettingsView::buildPermissions(Page &page)
{
    auto *root = new QWidget;
    auto *column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    SurfaceCard *permissions = card(column);
    QVBoxLayout *permissionsColumn = permissions->contentLayout();
    auto permissionRow = [&](const QString &name, const QString &actionTitle, const QString &objectName,
                             std::function<void()> action) {
        auto *row = buttonRow(8);
        row->addWidget(new ThemedLabel(name, primaryColor(), QuillaneFonts::body()));
        row->addStretch(1);
        auto *pill = new StatusPill(QString(), StatusPillTone::neutral);
        pill->setObjectName(objectName + QStringLiteral("Pill"));
        row->addWidget(pill);
        auto *button = makeBorderedButton(actionTitle);
        button->setObjectName(objectName + QStringLiteral("Request"));
        row->addWidget(button);
        permissionsColumn->addLayout(row);
        connect(button, &QPushButton::clicked, this, [action] {
            if (action) {
                action();
            }
        });
        return pill;
    };
    StatusPill *microphonePill =
        permissionRow(QStringLiteral("Microphone"), QStringLiteral("Request"), QStringLiteral("microphone"), [this] {
            if (m_actions.requestMicrophoneAccess) {
                m_actions.requestMicrophoneAccess();
            }
        });
    ThemedLabel *microphoneDetail = caption(QString());
    microphoneDetail->setObjectName(QStringLiteral("microphoneDetail"));
    permissionsColumn->addWidget(microphoneDetail);
    // The hint's command is the only styled part; everything else stays plain text.
    auto *hint = new ThemedLabel(QString(), mutedColor(), QuillaneFonts::system(10));
    hint->setObjectName(QStringLiteral("microphoneRecoveryHint"));
    hint->setTextFormat(Qt::RichText);
    hint->setWordWrap(true);
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hint->setText(microphoneRecoveryPrefix().toHtmlEscaped() + QStringLiteral("<code>")
                  + microphoneRecoveryCommand().toHtmlEscaped() + QStringLiteral("</code>"));
    permissionsColumn->addWidget(hint);
    permissionsColumn->addWidget(divider());
    StatusPill *accessibilityPill = permissionRow(QStringLiteral("Accessibility"), QStringLiteral("Open Prompt"),
                                                  QStringLiteral("accessibility"), [this] {
                                                      if (m_actions.requestAccessibilityPrompt) {
                                                          m_actions.requestAccessibilityPrompt();
                                                      }
                                                  });
    SurfaceCard *warning = card(column, SurfaceCardTone::warning);
    warning->contentLayout()->addWidget(
        caption(QStringLiteral("Accessibility permission is required for reliable auto-paste into your active app.")));

    page.refreshers.push_back([=, this] {
        const PermissionSnapshot &snapshot = m_appState.permissions();
        setPill(microphonePill, permissionPill(snapshot.microphoneAuthorized));
        setPill(accessibilityPill, permissionPill(snapshot.accessibilityAuthorized));
        microphoneDetail->setVisible(!snapshot.microphoneAuthorized);
        hint->setVisible(!snapshot.microphoneAuthorized);
        microphoneDetail->setTextIfChanged(detailText(snapshot.microphoneStatus));
    });
    return root;
}

QWidget *SettingsView::buildDiagnostics(Page &page)
{
    auto *root = new QWidget;
    auto *column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    SurfaceCard *support = card(column, SurfaceCardTone::standard, QuillaneUI::neutralSoft());
    support->contentLayout()->addWidget(new SectionHeader(QStringLiteral("Support")));
    support->contentLayout()->addWidget(
        caption(QStringLiteral("Use diagnostics output when reporting setup or insertion issues.")));
    auto *buttons = buttonRow();
    auto *print = makeBorderedButton(QStringLiteral("Print to Console"));
    print->setObjectName(QStringLiteral("printDiagnostics"));
    auto *copy = new SettingsFilledButton(QStringLiteral("Copy JSON"), QuillaneUI::tertiary());
    copy->setObjectName(QStringLiteral("copyDiagnostics"));
    buttons->addWidget(print);
    buttons->addWidget(copy);
    buttons->addStretch(1);
    support->contentLayout()->addLayout(buttons);
    connect(print, &QPushButton::clicked, this, [this] { m_actions.printToConsole(m_controller.diagnosticsJSON()); });
    connect(copy, &QPushButton::clicked, this, [this] { m_actions.copyToClipboard(m_controller.diagnosticsJSON()); });

    SurfaceCard *audit = card(column);
    audit->contentLayout()->addWidget(new SectionHeader(QStringLiteral("Recent Audit Events")));
    ThemedLabel *empty = caption(QStringLiteral("No audit events recorded yet."));
    audit->contentLayout()->addWidget(empty);
    auto *eventsLayout = new QVBoxLayout;
    eventsLayout->setSpacing(8);
    audit->contentLayout()->addLayout(eventsLayout);
    auto shown = std::make_shared<std::vector<AuditEvent>>();
    auto rows = std::make_shared<std::vector<QWidget *>>();

    page.refreshers.push_back([=, this] {
        const std::vector<AuditEvent> events = visibleAuditEvents(m_appState.recentAuditEvents());
        empty->setVisible(events.empty());
        if (events == *shown) {
            return;
        }
        for (QWidget *row : *rows) {
            delete row;
        }
        rows->clear();
        for (const AuditEvent &event : events) {
            auto *row = new QWidget;
            row->setObjectName(QStringLiteral("auditEvent"));
            auto *rowColumn = new QVBoxLayout(row);
            rowColumn->setContentsMargins(0, 0, 0, 0);
            rowColumn->setSpacing(2);
            rowColumn->addWidget(
                new ThemedLabel(auditEventTitle(event), primaryColor(), QuillaneFonts::caption(QFont::DemiBold)));
            rowColumn->addWidget(caption(shortDateTime(event.createdAt), QuillaneFonts::system(10)));
            eventsLayout->addWidget(row);
            rows->push_back(row);
        }
        *shown = events;
    });
    return root;
}

} // namespace quillane::ui
