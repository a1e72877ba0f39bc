// The General tab: the global shortcut, appearance, navigation and app updates.

#include "ui/kit/SectionHeader.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsRows.h"
#include "ui/settings/SettingsTabParts.h"

#include <QButtonGroup>
#include <QProgressBar>

namespace quillane::ui {

using namespace settingsparts;

// Builds the General page as a column of cards and returns its root widget, which has no parent
// until the caller places it. The widgets are made once, several of them blank, and one refresher
// pushed onto the page copies the settings, the login entry and the update state into them
// whenever it runs. User input travels the other way: to the controller, to updateSettings or to a
// window callback, and the widgets show the outcome at the next refresh. The refresher holds plain
// widget pointers, so it must not run after the root is deleted.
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
    // Reset goes through the recording flow coordinator, not through updateSettings as the theme
    // and the pill do. The button does not change the "Current" row itself; the refresher does
    // that from the stored shortcut.
    connect(reset, &QPushButton::clicked, this,
            [this] { m_controller.recordingFlowCoordinator().setGlobalShortcut(HotkeyShortcut::commandShiftSpace); });

    // Appearance and behaviour.
    SurfaceCard *appearance = card(column);
    QVBoxLayout *appearanceColumn = appearance->contentLayout();
    appearanceColumn->addWidget(
        new SectionHeader(QStringLiteral("Appearance"), QStringLiteral("Follow System or choose a fixed app theme")));
    QStringList themeTitles;
    // The titles must follow the order of appThemeAllCases(). The picker knows a theme only by its
    // position, which the click handler turns back into a theme and the refresher works out from
    // the stored one.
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
    autoLaunch->setObjectName(QStringLiteral("autoLaunch"));
    appearanceColumn->addWidget(autoLaunch);
    appearanceColumn->addWidget(divider());
    auto *pill = new SettingsToggleRow(
        QStringLiteral("Show desktop status pill"),
        QStringLiteral("Keep the bottom-center pill visible while Quillane is ready or recording."));
    pill->setObjectName(QStringLiteral("showStatusPill"));
    appearanceColumn->addWidget(pill);
    MetricRow *pillRow = metricRow(QStringLiteral("Pill"));
    appearanceColumn->addWidget(pillRow);
    // idClicked reports clicks, not checked states set from code. The id must be a position in
    // appThemeAllCases(), as it is used as an index without a range check: id 2 stores the third
    // theme.
    connect(themePicker->group(), &QButtonGroup::idClicked, this, [this](int index) {
        const AppTheme theme = appThemeAllCases()[static_cast<std::size_t>(index)];
        updateSettings([theme](AppSettings &settings) { settings.theme = theme; });
    });
    // This switch is not backed by AppSettings. The controller changes the login entry, and the
    // refresher reads the result back through launchAtLoginService(), which is why a refresh is
    // asked for here.
    connect(launch, &SettingsToggleRow::toggled, this, [this](bool on) {
        m_controller.setLaunchAtLoginEnabled(on);
        // A refused change leaves the entry as it was, which the switch shows again.
        refresh();
    });
    // The switch's value is captured by copy into the inner lambda, so the settings change does
    // not depend on the widget any more.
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
        // openWindow may be left unset, in which case the button does nothing; calling an empty
        // std::function would throw.
        if (m_actions.openWindow) {
            m_actions.openWindow(QStringLiteral("dashboard"));
        }
    });

    // Updates.
    SurfaceCard *updates = card(column, SurfaceCardTone::standard, QuillaneUI::tertiarySoft());
    updates->setObjectName(QStringLiteral("updatesCard"));
    QVBoxLayout *updatesColumn = updates->contentLayout();
    updatesColumn->addWidget(
        new SectionHeader(QStringLiteral("App Updates"),
                          QStringLiteral("Download the latest Quillane package when a new release is published")));
    MetricRow *version = metricRow(QStringLiteral("Current Version"));
    MetricRow *status = metricRow(QStringLiteral("Status"));
    status->setObjectName(QStringLiteral("updateStatus"));
    MetricRow *available = metricRow(QStringLiteral("Available"));
    // Blank until the refresher finds a release message in the model; until then it is hidden and
    // takes no room in the column. The error caption below works the same way.
    ThemedLabel *releaseMessage = caption(QString());
    QProgressBar *downloadBar = progressBar(QuillaneUI::accent());
    downloadBar->setAccessibleName(QStringLiteral("Update download progress"));
    MetricRow *downloaded = metricRow(QStringLiteral("Downloaded"));
    ThemedLabel *updateError = caption(QString());
    updateError->setObjectName(QStringLiteral("updateError"));
    // The desktop's red, made as much lighter or darker as the card's tint
    // needs (pure red on the dark scheme's brown was 2.4 : 1); aimed a little
    // above 4.5 : 1, as the thin caption strokes are never fully inked.
    updateError->setColorSource([] {
        const QColor tint = QuillaneUI::tertiarySoft().resolved();
        const QColor under = QuillaneUI::surface().resolved();
        const float alpha = tint.alphaF();
        // The text stands on a translucent tint laid over the surface, so contrast has to be
        // measured against the blend of both. Each channel is tint * alpha + surface * (1 -
        // alpha): with a tint of 0.8, a surface of 0.2 and an alpha of 0.25 that gives 0.2 + 0.15
        // = 0.35. The colours are resolved inside the lambda, not captured, so each call works
        // from the current ones.
        const QColor card = QColor::fromRgbF(tint.redF() * alpha + under.redF() * (1 - alpha),
                                             tint.greenF() * alpha + under.greenF() * (1 - alpha),
                                             tint.blueF() * alpha + under.blueF() * (1 - alpha));
        return readableOn(QColor(255, 59, 48), card, 5.0);
    });
    // The order here is the order on the card, top to bottom. The element type is spelled out
    // because the pointers are of different widget classes, from which a bare braced list could
    // not deduce a common type.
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
    // The cast gives all four elements the same pointer type, which the range-for needs to deduce
    // its list.
    for (QPushButton *button : {check, static_cast<QPushButton *>(download), reveal, open}) {
        updateButtons->addWidget(button);
    }
    updateButtons->addStretch(1);
    updatesColumn->addLayout(updateButtons);
    connect(check, &QPushButton::clicked, this, [this] { m_controller.refreshAppUpdate(true); });
    connect(download, &QPushButton::clicked, this, [this] { m_controller.downloadAvailableAppUpdate(); });
    connect(reveal, &QPushButton::clicked, this, [this] { m_controller.revealDownloadedAppUpdate(); });
    connect(open, &QPushButton::clicked, this, [this] { m_controller.openDownloadedAppUpdate(); });

    // The widget pointers are captured by copy because the locals of this function are gone when
    // the refresher runs. A widget added to the page that shows state needs its line in here, or
    // it keeps its first value.
    page.refreshers.push_back([=, this] {
        const AppSettings &settings = m_appState.settings();
        // Nothing to reset while the stored shortcut already is the default.
        reset->setEnabled(!isDefaultShortcut(settings.shortcut));
        current->setValue(settings.shortcut.displayText());
        // The theme's position in the list is the picker's index: the third theme is found at
        // begin() + 2 and shows segment 2. All calls must return the same container, since
        // iterators of two copies cannot be subtracted. A theme missing from the list would give
        // the list's size, one past the last segment.
        const auto themeIndex = std::find(appThemeAllCases().begin(), appThemeAllCases().end(), settings.theme)
            - appThemeAllCases().begin();
        themePicker->show(static_cast<int>(themeIndex));
        themeRow->setValue(title(settings.theme));
        // The entry itself: the desktop's start-up applications may have switched it off.
        // Read from disk only while the window is up (every state change refreshes, also
        // download ticks while it sits closed at the tray); showing the window reads it again.
        if (launch->window()->isVisible()) {
            // One read serves both the switch and the row, so the two cannot disagree. While the
            // window is hidden both keep what they last showed.
            const bool launchesAtLogin = m_controller.launchAtLoginService().isEnabled();
            launch->setOn(launchesAtLogin);
            autoLaunch->setValue(launchesAtLogin ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
        }
        pill->setOn(settings.showsDesktopStatusPill);
        pillRow->setValue(settings.showsDesktopStatusPill ? QStringLiteral("Visible") : QStringLiteral("Hidden"));

        // The model decides the whole update card from one state. An optional without a value
        // hides its widget, and value_or then also empties it, so a text from an earlier state
        // does not linger behind the hidden widget.
        const UpdateCardModel model = updateCardModel(m_appState.appUpdateState(), RelativeDateFormatter());
        version->setValue(m_controller.currentAppVersionDisplay());
        status->setValue(model.statusText);
        available->setVisible(model.availableVersion.has_value());
        available->setValue(model.availableVersion.value_or(QString()));
        releaseMessage->setVisible(model.releaseMessage.has_value());
        releaseMessage->setTextIfChanged(model.releaseMessage.value_or(QString()));
        downloadBar->setVisible(model.progress.has_value());
        // Without a running download the bar is hidden and put back to 0, so the next one does not
        // open at the old position.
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
        // Both buttons act on the downloaded package, so one flag shows or hides them together.
        reveal->setVisible(model.showsRevealAndOpen);
        open->setVisible(model.showsRevealAndOpen);
    });
    return root;
}

} // namespace quillane::ui
