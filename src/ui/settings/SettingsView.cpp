#include "ui/settings/SettingsView.h"

// The window's shell: the sidebar, the header, the page host, the error card
// and the shortcut recorder. Each tab is built in its own file.

#include "services/observability/QuillaneObservability.h"
#include "ui/kit/AccessibleButtons.h"
#include "ui/kit/FocusRing.h"
#include "ui/kit/QuillaneSymbols.h"
#include "ui/kit/ShortcutRecorderSheet.h"
#include "ui/kit/WindowInput.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsRows.h"
#include "ui/settings/SettingsTabParts.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHideEvent>
#include <QMetaMethod>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QScrollBar>

namespace quillane::ui {

const QString SettingsView::windowTitleText = QStringLiteral("Settings");

namespace {

using namespace settingsparts;

// A sidebar row: icon and title, accent-coloured on a soft rounded fill when selected.
class SidebarRow : public QAbstractButton {
public:
    SidebarRow(QuillaneSettingsTab tab, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_tab(tab)
    {
        setText(title(tab));
        // Read out as shown: from the text alone "Speech & Model" loses its
        // ampersand, taken for a mnemonic.
        setAccessibleName(title(tab));
        setAccessibleChoice(this, AccessibleChoice::tab);
        setCheckable(true);
        trackKeyboardFocus(this);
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
    // Which tab is selected is the window's to say (selectTab): a press only asks.
    void nextCheckState() override {}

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
        const QColor color = readableText(
            isChecked() ? QuillaneUI::accent().resolve(scheme) : QuillaneUI::mutedText().resolve(scheme), scheme);
        const QRect inner = rect().adjusted(10, 8, -10, -8);
        QuillaneSymbols::paint(painter, QRectF(inner.left(), inner.top(), inner.height(), inner.height()),
                               ui::icon(m_tab), color, 15);
        painter.setPen(color);
        painter.setFont(QuillaneFonts::system(13, isChecked() ? QFont::DemiBold : QFont::Normal));
        painter.drawText(inner.adjusted(inner.height() + 8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
        if (hasKeyboardFocus(*this)) {
            paintFocusRing(painter, QRectF(rect()), 12, QuillaneUI::surfaceMuted().resolve(scheme), scheme);
        }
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

using namespace settingsparts;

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
    installWindowInput();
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
    // The page itself draws no focus: Tab goes from the sidebar straight to
    // the page's first control, which the area scrolls into sight.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    styleScrollBar(m_scroll->verticalScrollBar());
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
        setPill(
            m_statusPill,
            settingsStatusPill(m_appState.state(),
                               SpeechSetupGap::of(m_appState.isCurrentSpeechEngineReady(), m_appState.isModelReady(),
                                                  m_appState.settings().selectedSpeechEngine())));
        const std::optional<QString> error = errorCardText(m_appState.lastError());
        const bool newError = error && (m_errorCard->isHidden() || m_errorText->text() != *error);
        m_errorCard->setVisible(error.has_value());
        m_errorText->setTextIfChanged(error.value_or(QString()));
        if (newError) {
            // The reason of a failure is read where the user acted: it comes
            // into sight with the control that has the keyboard, once this
            // round of changes has put the keyboard where it goes.
            QTimer::singleShot(0, m_errorCard, [this] {
                QWidget *focused = window()->focusWidget();
                if (focused && m_scroll->widget()->isAncestorOf(focused) && m_errorCard->isVisible()) {
                    showInSight(focused, {m_errorCard});
                }
            });
        }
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
    // Each tab is a stop of Tab of its own, as the dashboard's are: in a
    // button group Qt would take Tab from all but the selected one.
    for (QuillaneSettingsTab tab : settingsTabAllCases()) {
        auto *row = new SidebarRow(tab);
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
    const bool otherPage = tab != m_selectedTab;
    m_selectedTab = tab;
    if (!m_pages.count(tab)) {
        buildPage(tab);
    }
    for (auto &[key, page] : m_pages) {
        page->root->setVisible(key == tab);
    }
    // Another tab is another page: it opens at its top, not where the last one was left.
    if (otherPage) {
        m_scroll->verticalScrollBar()->setValue(0);
    }
    QWidget *row = sidebarRow(tab);
    for (QWidget *each : m_sidebarRows) {
        static_cast<QAbstractButton *>(each)->setChecked(each == row);
    }
    // The keyboard on the sidebar is on the selected tab, also when the tab
    // is chosen for the user (Settings opened at "Speech & Model").
    if (QWidget *focused = window()->focusWidget(); focused && focused != row
        && std::find(m_sidebarRows.begin(), m_sidebarRows.end(), focused) != m_sidebarRows.end()) {
        giveKeyboardFocus(row);
    }
    refresh();
}

QWidget *SettingsView::sidebarRow(QuillaneSettingsTab tab) const
{
    const auto index = static_cast<std::size_t>(
        std::find(settingsTabAllCases().begin(), settingsTabAllCases().end(), tab) - settingsTabAllCases().begin());
    return m_sidebarRows[index];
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
    // A page's column of cards has no margins of its own: its cards cast
    // their shadows on the scrolled content around it, so the last card's is
    // drawn whole instead of cut off square at the page's foot.
    for (SurfaceCard *surface : root->findChildren<SurfaceCard *>()) {
        bool onCard = false;
        for (QWidget *ancestor = surface->parentWidget(); ancestor && ancestor != root;
             ancestor = ancestor->parentWidget()) {
            onCard = onCard || qobject_cast<SurfaceCard *>(ancestor) != nullptr;
        }
        if (!onCard) {
            surface->castShadowOn(m_scroll->widget());
        }
    }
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
    if (m_startAfreshOnShow) {
        m_startAfreshOnShow = false;
        resetViewState();
    }
    if (!event->spontaneous() && !m_shownBefore) {
        m_shownBefore = true;
        // A window opened anew has the keyboard on its selected tab, ringed:
        // not on the row the focus was left on when it was closed, nor on
        // nothing.
        giveKeyboardFocus(sidebarRow(m_selectedTab));
    }
    reloadOnShow();
    refresh();
}

void SettingsView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide is the window being minimised; anything else closed
    // it. A closed window's view state does not outlive it, and neither does
    // its recorder sheet, which would otherwise keep the shortcuts suspended.
    if (!event->spontaneous()) {
        m_startAfreshOnShow = true;
        m_shownBefore = false;
        closeShortcutRecorder();
    }
}

void SettingsView::resetViewState()
{
    m_showWhisperAdvanced = false;
    m_newDictionaryScope = DictionaryScope::personal;
    m_newSnippetScope = SnippetScope::personal;
    for (QLineEdit *field :
         std::initializer_list<QLineEdit *>{m_newDictionarySpoken, m_newDictionaryWritten, m_newDictionaryBundleID,
                                            m_newSnippetTitle, m_newSnippetCue, m_newStyleName, m_newStyleBundleID}) {
        if (field) {
            field->clear();
        }
    }
    if (m_newSnippetContent) {
        m_newSnippetContent->clear();
    }
    setNewStyleCapitalization(StyleCapitalization::preserve);
    selectTab(QuillaneSettingsTab::general);
    m_scroll->verticalScrollBar()->setValue(0);
}

void SettingsView::reloadOnShow()
{
    // No focus asked for: a window shown anew gets it from the window
    // manager as it is mapped, and a request sent from here would reach the
    // window manager only once this program has handled the map, when the
    // user may have gone on to another window. The registry asks for a
    // window that was already open.
    raise();
    m_controller.refreshEnvironmentSnapshot();
    m_controller.retryRefusedShortcuts();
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
    // Bound to the coordinator, not to this view: a sheet still waiting for
    // its deletion goes with the view's children, after the view itself.
    connect(sheet, &QObject::destroyed, &flow, [coordinator = &flow] { coordinator->resumeHotkeys(); });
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

} // namespace quillane::ui
