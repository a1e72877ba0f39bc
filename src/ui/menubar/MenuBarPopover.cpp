/*
 * Builds and drives the tray popup, a fixed-width panel whose widgets are made once in the
 * constructor and afterwards shown, hidden and refilled. AppState and theme signals reach
 * scheduleRefresh(), which calls refresh() at once or marks the panel stale until it is shown.
 * refresh() computes m_model from the state, pours it into the widgets and refits the height.
 * Clicks go the other way, to MenuBarPopoverActions, with m_model deciding what a button of
 * several meanings does. popupAt() refreshes before it places the panel, because the position
 * depends on the final size.
 */
#include "ui/menubar/MenuBarPopover.h"

#include "app/AppState.h"
#include "ui/kit/WindowInput.h"
#include "ui/kit/MetricRow.h"
#include "ui/kit/PathText.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneSymbols.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/SpeechReadiness.h"
#include "ui/kit/StatusPill.h"
#include "ui/kit/SurfaceCard.h"
#include "ui/kit/ThemedLabel.h"
#include "ui/menubar/MenuBarIconView.h"
#include "ui/menubar/MenuBarPopoverActions.h"
#include "ui/menubar/PopoverButtons.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace quillane::ui {

namespace {

// Both paddings count twice, so a card's content is 2 * 14 + 2 * 16 = 60 narrower than the panel.
// refresh() measures elided texts against that width: change the margins by these constants, or
// the cut no longer matches the wrapping.
constexpr int outerPadding = 14;
constexpr int cardPadding = 16;
// What a card's content may be wide.
constexpr int cardContentWidth = MenuBarPopover::popoverWidth - 2 * outerPadding - 2 * cardPadding;

// Read from the theme at each call and not stored, so paint handlers and colour sources that use
// it follow a change of scheme.
ColorScheme currentScheme()
{
    return QuillaneTheme::instance().scheme();
}

// Hands back a function instead of a colour: the scheme is looked up when the source is called,
// not when the label is built.
ThemedLabel::ColorSource captionColor()
{
    return [] { return QuillaneUI::captionText(currentScheme()); };
}

ThemedLabel::ColorSource primaryColor()
{
    return [] { return QuillaneUI::primaryText().resolved(); };
}

// The desktop's orange for the warning symbols.
QColor platformOrange()
{
    return currentScheme() == ColorScheme::dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
}

// A symbol in a fixed square. The colour is a function called in each paint, so a repaint is
// enough to follow the theme.
class SymbolLabel : public QWidget {
public:
    SymbolLabel(QString symbol, int pixelSize, std::function<QColor()> color, QWidget *parent)
        : QWidget(parent)
        , m_symbol(std::move(symbol))
        , m_pixelSize(pixelSize)
        , m_color(std::move(color))
    {
        // Two pixels more than the symbol each way, so a 16-pixel symbol gets an 18 by 18 widget
        // and its antialiased edge has room.
        setFixedSize(pixelSize + 2, pixelSize + 2);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QuillaneSymbols::paint(painter, QRectF(rect()), m_symbol, m_color(), m_pixelSize);
    }

private:
    QString m_symbol;
    int m_pixelSize;
    std::function<QColor()> m_color;
};

// The thin rule between the experience and the footer.
class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent)
        : QWidget(parent)
    {
        // Only the height is pinned; the width is the layout's to stretch.
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(QuillaneUI::primaryText().resolved(), 0.12));
    }
};

class FooterBar : public QWidget {
public:
    explicit FooterBar(QWidget *parent)
        : QWidget(parent)
    {
        // As tall as its buttons and padding, whatever height the panel has.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A one-pixel pen runs centred on its path. Half a pixel inwards puts the whole stroke
        // inside the widget; on the bare rectangle its outer half would be cut off.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        painter.fillPath(shape, QuillaneUI::elevatedSurface().resolved());
        painter.strokePath(shape, QPen(QuillaneUI::border().resolved(), 1));
    }
};

// The application's icon at 48 by 48 with rounded corners, or the drawn four-bar mark when no
// window icon is set.
class AppIconLabel : public QWidget {
public:
    explicit AppIconLabel(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(48, 48);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Asked for in each paint, so a window icon set after the popover was built shows at the
        // next one.
        QIcon icon = QGuiApplication::windowIcon();
        if (icon.isNull()) {
            icon = MenuBarWebsiteLinesIcon::applicationIcon();
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 10, 10);
        painter.setClipPath(clip);
        // The pixel ratio makes the icon supply enough pixels for the screen: at ratio 2 it is
        // asked for 96 by 96, a size applicationIcon() holds, and that is drawn into the 48 by 48
        // rectangle without blur.
        painter.drawPixmap(rect(), icon.pixmap(QSize(48, 48), devicePixelRatioF()));
    }
};

// The fixed size policy keeps the button at its size hint whatever room the row has. refresh()
// relies on this when it subtracts a Copy button's hint from the width of the text beside it.
QPushButton *smallBorderedButton(const QString &title, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(objectName);
    button->setFont(QuillaneFonts::system(11));
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// A footer button whose look is made of finished colours, not colour sources, so it has to be set
// again whenever the scheme changes. The help text serves as both tooltip and accessible name, as
// the button shows a symbol and no words.
SymbolButton *footerIconButton(const QString &systemName, const QString &help, const QString &objectName,
                               std::function<QColor()> tint, QWidget *parent)
{
    auto *button = new SymbolButton(30, 14, 13, parent);
    button->setObjectName(objectName);
    button->setToolTip(help);
    button->setAccessibleName(help);
    // Captures by value, because the theme's signal runs this long after the function's arguments
    // are gone. The button itself may be held as a plain pointer: it is also the connection's
    // context, so the connection ends with it.
    auto applyLook = [button, systemName, tint] {
        const bool dark = currentScheme() == ColorScheme::dark;
        const QColor color = tint();
        // Fill and stroke are the symbol's own colour made faint, and stronger in the dark scheme:
        // 0.14 and 0.28 there, 0.1 and 0.18 in the light one.
        button->setLook(
            {systemName, color, withOpacity(color, dark ? 0.14 : 0.1), withOpacity(color, dark ? 0.28 : 0.18)});
    };
    applyLook();
    QObject::connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, button, applyLook);
    return button;
}

// Drops the cached sizes of a layout and of the layouts placed directly inside it, at any depth.
// It does not enter the layouts of child widgets, whose items give no layout here;
// fitHeightToContent() starts it once for each of those. itemAt() returns null past the last item,
// which ends the loop.
void invalidateNested(QLayout *layout)
{
    layout->invalidate();
    for (int at = 0; QLayoutItem *item = layout->itemAt(at); ++at) {
        if (QLayout *nested = item->layout()) {
            invalidateNested(nested);
        }
    }
}

} // namespace

// The build functions fill the member pointers that refresh() uses without checking, so both
// experiences and the footer have to exist before the first refresh. appState and actions are kept
// as references and must outlive the popover. Being a Qt::Popup, the panel closes on a click
// outside it.
MenuBarPopover::MenuBarPopover(AppState &appState, MenuBarPopoverActions &actions, QWidget *parent)
    : QWidget(parent, Qt::Popup)
    , m_appState(appState)
    , m_actions(actions)
{
    setObjectName(QStringLiteral("menuBarPopover"));
    // The panel's name on the accessibility bus, where it is listed among the windows while open.
    setAccessibleName(QStringLiteral("Quillane"));
    // Closing only hides the panel: the same object, with its widgets and connections, is shown
    // again at the next opening.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedWidth(popoverWidth);
    QuillaneTheme::applyTo(this);
    installWindowInput();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(outerPadding, outerPadding, outerPadding, outerPadding);
    outer->setSpacing(14);
    m_setup = buildSetupExperience();
    m_dictation = buildDictationExperience();
    outer->addWidget(m_setup);
    outer->addWidget(m_dictation);
    outer->addWidget(new Divider(this));
    outer->addWidget(buildFooter());
    // The cards fill their experience's column to its edges and its foot:
    // their shadows fall on the panel itself, so the last card's is drawn
    // whole (under the divider and the footer) instead of cut off square.
    for (SurfaceCard *card : findChildren<SurfaceCard *>()) {
        // findChildren() sees the cards that exist at this moment, so the loop has to come after
        // both experiences are built; a card added later would need its own call.
        card->castShadowOn(this);
    }

    for (auto signal :
         {&AppState::stateChanged, &AppState::isModelReadyChanged, &AppState::isWhisperCLIReadyChanged,
          &AppState::isGemmaRuntimeReadyChanged, &AppState::permissionsChanged, &AppState::lastErrorChanged,
          &AppState::waitingForApplicationChanged, &AppState::hasKeptRecordingChanged,
          &AppState::sessionWordCountChanged, &AppState::lastTranscriptionConfidenceChanged, &AppState::settingsChanged,
          &AppState::lastTranscriptChanged, &AppState::untypedTranscriptsChanged, &AppState::appUpdateStateChanged,
          &AppState::onboardingChanged}) {
        // The braced list is deduced as one type, so a signal added to it must be AppState's own
        // and have the same signature as the others, or the loop does not compile. One with other
        // arguments needs a separate connect.
        connect(&m_appState, signal, this, &MenuBarPopover::scheduleRefresh);
    }
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, &MenuBarPopover::scheduleRefresh);
    // Many labels were built with empty text. This first pass fills them, hides the cards that do
    // not apply and gives the panel a height before anything asks for its size.
    refresh();
}

MenuBarPopover::~MenuBarPopover() = default;

// The column shown in place of the dictation one while the model asks for setup. Texts are left
// empty for refresh() to fill, and the widgets belong to their parents, so the member pointers own
// nothing.
QWidget *MenuBarPopover::buildSetupExperience()
{
    auto *experience = new QWidget(this);
    experience->setObjectName(QStringLiteral("setupExperience"));
    auto *layout = new QVBoxLayout(experience);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto *welcome = new SurfaceCard(SurfaceCardTone::standard, std::nullopt, cardPadding, experience);
    auto *welcomeRow = new QHBoxLayout();
    welcomeRow->setSpacing(12);
    welcomeRow->addWidget(new AppIconLabel(welcome), 0, Qt::AlignVCenter);
    auto *welcomeTexts = new QVBoxLayout();
    welcomeTexts->setSpacing(2);
    m_setupTitle = new ThemedLabel(
        QString(), [] { return QuillaneUI::accent().resolved(); }, QuillaneFonts::serif(24), welcome);
    m_setupTitle->setObjectName(QStringLiteral("setupTitle"));
    m_setupTitle->setWordWrap(true);
    welcomeTexts->addWidget(m_setupTitle);
    m_setupCaption = new ThemedLabel(
        QString(), [] { return QuillaneUI::mutedText().resolved(); }, QuillaneFonts::caption(), welcome);
    m_setupCaption->setObjectName(QStringLiteral("setupCaption"));
    m_setupCaption->setWordWrap(true);
    welcomeTexts->addWidget(m_setupCaption);
    // The stretch factor gives the texts the width the icon leaves, which is the width they wrap
    // to.
    welcomeRow->addLayout(welcomeTexts, 1);
    welcome->contentLayout()->addLayout(welcomeRow);
    layout->addWidget(welcome);

    auto *setupCard = new SurfaceCard(SurfaceCardTone::standard, std::nullopt, cardPadding, experience);
    setupCard->contentLayout()->setSpacing(10);
    m_setupText = new ThemedLabel(QString(), captionColor(), QuillaneFonts::caption(), setupCard);
    m_setupText->setObjectName(QStringLiteral("setupText"));
    m_setupText->setWordWrap(true);
    setupCard->contentLayout()->addWidget(m_setupText);
    m_setupButton = new ProminentButton(QString(), setupCard);
    m_setupButton->setObjectName(QStringLiteral("setupButton"));
    connect(m_setupButton, &ProminentButton::clicked, this, [this] {
        // A user who finished onboarding is sent where the missing part is set up.
        if (m_model.setupButtonOpensSettings) {
            // openScene() closes the popover itself, hence the return without a close(); the
            // onboarding branch below has to do it on its own.
            openScene(speechSetupWindowIdentifier, QStringLiteral("Settings"));
            return;
        }
        m_actions.presentOnboardingWindowOnRequest();
        close();
    });
    setupCard->contentLayout()->addWidget(m_setupButton, 0, Qt::AlignLeft);
    layout->addWidget(setupCard);

    // A twin of the error card in the dictation column. Only one of the two columns is visible at
    // a time, so each carries its own, and refresh() gives both the same text, visibility and
    // discard button. A change to one belongs in the other too.
    m_setupErrorCard = new SurfaceCard(SurfaceCardTone::danger, std::nullopt, cardPadding, experience);
    m_setupErrorCard->setObjectName(QStringLiteral("setupErrorCard"));
    m_setupErrorText = new ThemedLabel(QString(), primaryColor(), QuillaneFonts::caption(), m_setupErrorCard);
    m_setupErrorText->setObjectName(QStringLiteral("setupErrorText"));
    m_setupErrorText->setWordWrap(true);
    m_setupErrorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_setupErrorCard->contentLayout()->addWidget(m_setupErrorText);
    m_setupDiscardButton = smallBorderedButton(QStringLiteral("Discard Recording"),
                                               QStringLiteral("setupDiscardRecordingButton"), m_setupErrorCard);
    connect(m_setupDiscardButton, &QPushButton::clicked, this, [this] { m_actions.discardKeptRecording(); });
    m_setupErrorCard->contentLayout()->addWidget(m_setupDiscardButton, 0, Qt::AlignLeft);
    layout->addWidget(m_setupErrorCard);
    return experience;
}

// Stacks the cards in the order they appear on the panel. The conditional ones are all built here
// and hidden by refresh(); a box layout gives a hidden widget neither room nor spacing, so the
// column closes up around it.
QWidget *MenuBarPopover::buildDictationExperience()
{
    auto *experience = new QWidget(this);
    experience->setObjectName(QStringLiteral("dictationExperience"));
    auto *layout = new QVBoxLayout(experience);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    // Header.
    auto *header = new QHBoxLayout();
    auto *titles = new QVBoxLayout();
    titles->setSpacing(2);
    titles->addWidget(new ThemedLabel(
        QStringLiteral("Quillane"), [] { return QuillaneUI::accent().resolved(); }, QuillaneFonts::serif(28),
        experience));
    titles->addWidget(new ThemedLabel(
        QStringLiteral("Local Voice Dictation"), [] { return QuillaneUI::mutedText().resolved(); },
        QuillaneFonts::caption(), experience));
    header->addLayout(titles);
    header->addStretch(1);
    // The text, tone and icon are placeholders until refresh() calls setContent().
    m_statusPill = new StatusPill(QString(), StatusPillTone::success, QString(), experience);
    m_statusPill->setObjectName(QStringLiteral("statusPill"));
    header->addWidget(m_statusPill, 0, Qt::AlignTop);
    layout->addLayout(header);

    // Statistics.
    auto *stats = new SurfaceCard(SurfaceCardTone::standard, std::nullopt, cardPadding, experience);
    stats->setObjectName(QStringLiteral("statisticsCard"));
    stats->contentLayout()->setSpacing(8);
    m_wordsRow = new MetricRow(QStringLiteral("Words Processed"), QString(), true, primaryColor(), stats);
    m_confidenceRow = new MetricRow(
        QStringLiteral("Confidence"), QString(), true, [] { return QuillaneUI::mutedText().resolved(); }, stats);
    m_shortcutRow = new MetricRow(
        QStringLiteral("Shortcut"), QString(), false, [] { return QuillaneUI::mutedText().resolved(); }, stats);
    m_wordsRow->valueLabel()->setObjectName(QStringLiteral("wordsProcessedValue"));
    m_confidenceRow->valueLabel()->setObjectName(QStringLiteral("confidenceValue"));
    m_shortcutRow->valueLabel()->setObjectName(QStringLiteral("shortcutValue"));
    stats->contentLayout()->addWidget(m_wordsRow);
    stats->contentLayout()->addWidget(m_confidenceRow);
    stats->contentLayout()->addWidget(m_shortcutRow);
    layout->addWidget(stats);

    // Onboarding, offered while it is unfinished or its window was closed:
    // the popover gives way to it at most once, and the way back stays here.
    m_onboardingCard = new SurfaceCard(SurfaceCardTone::standard, std::nullopt, cardPadding, experience);
    m_onboardingCard->setObjectName(QStringLiteral("onboardingCard"));
    auto *onboardingRow = new QHBoxLayout();
    onboardingRow->setSpacing(8);
    auto *onboardingText = new ThemedLabel(QStringLiteral("Finish your guided setup"), captionColor(),
                                           QuillaneFonts::caption(), m_onboardingCard);
    onboardingText->setWordWrap(true);
    onboardingRow->addWidget(onboardingText, 1);
    auto *resume = smallBorderedButton(QStringLiteral("Resume Onboarding"), QStringLiteral("resumeOnboardingButton"),
                                       m_onboardingCard);
    connect(resume, &QPushButton::clicked, this, [this] {
        m_actions.presentOnboardingWindowOnRequest();
        close();
    });
    onboardingRow->addWidget(resume, 0, Qt::AlignVCenter);
    m_onboardingCard->contentLayout()->addLayout(onboardingRow);
    layout->addWidget(m_onboardingCard);

    // Permissions.
    m_permissionCard = new SurfaceCard(SurfaceCardTone::warning, std::nullopt, cardPadding, experience);
    m_permissionCard->setObjectName(QStringLiteral("permissionCard"));
    auto *permissionRow = new QHBoxLayout();
    permissionRow->setSpacing(8);
    // platformOrange is passed as a function, not called: the symbol asks for the colour in each
    // paint and so follows the scheme.
    permissionRow->addWidget(
        new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 16, platformOrange, m_permissionCard), 0,
        Qt::AlignVCenter);
    auto *permissionText =
        new ThemedLabel(QStringLiteral("Grant microphone and accessibility permissions for reliable auto-paste."),
                        captionColor(), QuillaneFonts::caption(), m_permissionCard);
    permissionText->setWordWrap(true);
    permissionRow->addWidget(permissionText, 1);
    auto *fix = smallBorderedButton(QStringLiteral("Fix"), QStringLiteral("fixPermissionsButton"), m_permissionCard);
    // Grants nothing by itself, but leads to the Settings window and closes the popover.
    connect(fix, &QPushButton::clicked, this,
            [this] { openScene(QStringLiteral("settings"), QStringLiteral("Settings")); });
    permissionRow->addWidget(fix, 0, Qt::AlignVCenter);
    m_permissionCard->contentLayout()->addLayout(permissionRow);
    layout->addWidget(m_permissionCard);

    // Update.
    m_updateCard = new SurfaceCard(SurfaceCardTone::warning, std::nullopt, cardPadding, experience);
    m_updateCard->setObjectName(QStringLiteral("updateCard"));
    auto *updateRow = new QHBoxLayout();
    updateRow->setSpacing(8);
    updateRow->addWidget(new SymbolLabel(QStringLiteral("arrow.down.circle.fill"), 16, platformOrange, m_updateCard), 0,
                         Qt::AlignVCenter);
    auto *updateTexts = new QVBoxLayout();
    updateTexts->setSpacing(2);
    m_updateTitle = new ThemedLabel(QString(), captionColor(), QuillaneFonts::caption(QFont::DemiBold), m_updateCard);
    m_updateTitle->setObjectName(QStringLiteral("updateTitle"));
    m_updateMessage = new ThemedLabel(QString(), captionColor(), QuillaneFonts::caption(), m_updateCard);
    m_updateMessage->setObjectName(QStringLiteral("updateMessage"));
    m_updateMessage->setWordWrap(true);
    updateTexts->addWidget(m_updateTitle);
    updateTexts->addWidget(m_updateMessage);
    updateRow->addLayout(updateTexts, 1);
    m_updateButton = smallBorderedButton(QString(), QStringLiteral("updateButton"), m_updateCard);
    // One button with two meanings. The choice is read from m_model at the click, the same model
    // that gave the button its title, so what it does agrees with what it says.
    connect(m_updateButton, &QPushButton::clicked, this, [this] {
        if (m_model.updateOpensDownloadedFile) {
            m_actions.openDownloadedAppUpdate();
        } else {
            m_actions.downloadAvailableAppUpdate();
        }
    });
    updateRow->addWidget(m_updateButton, 0, Qt::AlignVCenter);
    m_updateCard->contentLayout()->addLayout(updateRow);
    layout->addWidget(m_updateCard);

    // Record button, at the trailing edge.
    auto *recordRow = new QHBoxLayout();
    recordRow->setSpacing(8);
    recordRow->addStretch(1);
    m_recordButton = new SymbolButton(36, 12, 14, experience);
    m_recordButton->setObjectName(QStringLiteral("recordButton"));
    connect(m_recordButton, &SymbolButton::clicked, this, &MenuBarPopover::handlePrimaryAction);
    recordRow->addWidget(m_recordButton);
    layout->addLayout(recordRow);

    // Last transcript.
    m_transcriptCard = new SurfaceCard(SurfaceCardTone::standard, std::nullopt, cardPadding, experience);
    m_transcriptCard->setObjectName(QStringLiteral("transcriptCard"));
    m_transcriptCard->contentLayout()->setSpacing(6);
    m_transcriptCard->contentLayout()->addWidget(
        new ThemedLabel(QStringLiteral("Last Transcript"), captionColor(), QuillaneFonts::caption(), m_transcriptCard));
    m_transcriptText = new ThemedLabel(QString(), primaryColor(), QuillaneFonts::callout(), m_transcriptCard);
    m_transcriptText->setObjectName(QStringLiteral("transcriptText"));
    m_transcriptText->setWordWrap(true);
    m_transcriptText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Must stay the width refresh() passes to elideToLines(). Were the label narrower, text cut to
    // fit the line limit would wrap onto more lines than were counted.
    m_transcriptText->setFixedWidth(cardContentWidth);
    m_transcriptCard->contentLayout()->addWidget(m_transcriptText);
    layout->addWidget(m_transcriptCard);

    // Words not typed: kept apart from the Last Transcript, which the next
    // dictation replaces, until copied.
    m_untypedCard = new SurfaceCard(SurfaceCardTone::warning, std::nullopt, cardPadding, experience);
    m_untypedCard->setObjectName(QStringLiteral("untypedCard"));
    m_untypedCard->contentLayout()->setSpacing(8);
    m_untypedTitle = new ThemedLabel(QString(), captionColor(), QuillaneFonts::caption(), m_untypedCard);
    m_untypedTitle->setObjectName(QStringLiteral("untypedTitle"));
    m_untypedCard->contentLayout()->addWidget(m_untypedTitle);
    // A fixed set of rows is made up front, and refresh() fills and shows as many as there are
    // texts. No row is created or deleted later, so the pointers in m_untypedRows stay valid as
    // long as the card does.
    for (qsizetype index = 0; index < MenuBarPopoverModel::untypedRowsShown; ++index) {
        UntypedRow row;
        row.row = new QWidget(m_untypedCard);
        auto *rowLayout = new QHBoxLayout(row.row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        row.text = new ThemedLabel(QString(), primaryColor(), QuillaneFonts::callout(), row.row);
        row.text->setObjectName(QStringLiteral("untypedText%1").arg(index));
        row.text->setWordWrap(true);
        row.text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        rowLayout->addWidget(row.text, 1);
        row.copy =
            smallBorderedButton(QStringLiteral("Copy"), QStringLiteral("untypedCopyButton%1").arg(index), row.row);
        row.copy->setToolTip(QStringLiteral("Put these words on the clipboard"));
        // Hands over the row's position, not its words, since the label may hold only an elided
        // text. Row 0 shows untypedTexts.at(0), so the index has to mean the same entry to the
        // actions as to the model.
        connect(row.copy, &QPushButton::clicked, this, [this, index] { m_actions.copyUntypedTranscript(index); });
        rowLayout->addWidget(row.copy, 0, Qt::AlignTop);
        m_untypedCard->contentLayout()->addWidget(row.row);
        m_untypedRows.push_back(row);
    }
    layout->addWidget(m_untypedCard);

    // Error.
    m_errorCard = new SurfaceCard(SurfaceCardTone::danger, std::nullopt, cardPadding, experience);
    m_errorCard->setObjectName(QStringLiteral("errorCard"));
    m_errorText = new ThemedLabel(QString(), primaryColor(), QuillaneFonts::caption(), m_errorCard);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    m_errorText->setWordWrap(true);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorCard->contentLayout()->addWidget(m_errorText);
    // The counterpart of the setup column's discard button; both follow
    // model.showDiscardRecording.
    m_discardButton =
        smallBorderedButton(QStringLiteral("Discard Recording"), QStringLiteral("discardRecordingButton"), m_errorCard);
    connect(m_discardButton, &QPushButton::clicked, this, [this] { m_actions.discardKeptRecording(); });
    m_errorCard->contentLayout()->addWidget(m_discardButton, 0, Qt::AlignLeft);
    layout->addWidget(m_errorCard);
    return experience;
}

// Dashboard at the leading edge, then refresh, settings and quit at the trailing one. The first
// and third open a window through openScene(), which closes the popover; refresh leaves it open.
QWidget *MenuBarPopover::buildFooter()
{
    auto *footer = new FooterBar(this);
    footer->setObjectName(QStringLiteral("footer"));
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);

    auto *dashboard = new DashboardButton(footer);
    dashboard->setObjectName(QStringLiteral("dashboardButton"));
    dashboard->setToolTip(QStringLiteral("Open Dashboard"));
    dashboard->setAccessibleName(QStringLiteral("Open Dashboard"));
    connect(dashboard, &DashboardButton::clicked, this,
            [this] { openScene(QStringLiteral("dashboard"), QStringLiteral("Dashboard")); });
    row->addWidget(dashboard);
    // The stretch after this may shrink to nothing; the fixed 8 keeps the dashboard button apart
    // from the icons even then.
    row->addSpacing(8);
    row->addStretch(1);

    auto *refresh = footerIconButton(
        QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh setup state"), QStringLiteral("refreshButton"),
        [] { return QuillaneUI::secondary().resolved(); }, footer);
    connect(refresh, &SymbolButton::clicked, this, [this] { m_actions.refreshSetupState(); });
    row->addWidget(refresh);

    auto *settings = footerIconButton(
        QStringLiteral("gear"), QStringLiteral("Open Settings"), QStringLiteral("settingsButton"),
        [] { return QuillaneUI::tertiary().resolved(); }, footer);
    connect(settings, &SymbolButton::clicked, this,
            [this] { openScene(QStringLiteral("settings"), QStringLiteral("Settings")); });
    row->addWidget(settings);

    auto *quit = footerIconButton(
        QStringLiteral("power"), QStringLiteral("Quit Quillane"), QStringLiteral("quitButton"),
        [] { return QuillaneUI::dangerRed(); }, footer);
    connect(quit, &SymbolButton::clicked, this, [this] { m_actions.quit(); });
    row->addWidget(quit);
    return footer;
}

// Target of all the state and theme signals. Despite the name nothing is queued for later while
// the panel is visible: the refresh runs inside the signal, once per signal.
void MenuBarPopover::scheduleRefresh()
{
    // A hidden popover draws nothing: it catches up when it is shown.
    if (isVisible()) {
        refresh();
    } else {
        // However many changes arrive while hidden, they cost one refresh: the flag is cleared by
        // refresh(), which popupAt() calls, and showEvent() checks it for a panel shown some other
        // way.
        m_stale = true;
    }
}

// Brings each widget in line with the current state, in an order that matters: the model first,
// then visibility and texts, and the height last. It may run at any time after construction,
// hidden or not.
void MenuBarPopover::refresh()
{
    // Cleared before the state is read, so a change that arrives later marks the panel stale
    // afresh.
    m_stale = false;
    const ColorScheme scheme = currentScheme();
    // Kept as a member because the click handlers consult it between refreshes: a button acts on
    // the state it was last drawn from.
    m_model = MenuBarPopoverModel::make(MenuBarPopoverInput::from(m_appState), scheme);
    const MenuBarPopoverModel &model = m_model;

    // Exactly one of the two experiences shows, since both calls use the same flag, once negated.
    m_setup->setVisible(model.showSetupExperience);
    m_dictation->setVisible(!model.showSetupExperience);
    m_setupTitle->setTextIfChanged(model.setupTitle);
    m_setupCaption->setTextIfChanged(model.setupCaption);
    m_setupText->setTextIfChanged(withUnbrokenPaths(model.setupText));
    // Left alone when the title is the same, so a refresh caused by something else does not
    // disturb the button. updateGeometry() tells the layout that the size hint may have changed
    // with the text.
    if (m_setupButton->text() != model.setupButtonTitle) {
        m_setupButton->setText(model.setupButtonTitle);
        m_setupButton->updateGeometry();
    }
    if (m_setupButton->accessibleName() != model.setupButtonName) {
        m_setupButton->setAccessibleName(model.setupButtonName);
    }

    m_setupErrorCard->setVisible(model.showErrorCard);
    m_setupErrorText->setTextIfChanged(model.errorText);
    m_errorCard->setVisible(model.showErrorCard);
    m_errorText->setTextIfChanged(model.errorText);
    m_setupDiscardButton->setVisible(model.showDiscardRecording);
    m_discardButton->setVisible(model.showDiscardRecording);

    m_statusPill->setContent(model.statusText, model.statusTone, model.statusIcon);
    m_wordsRow->setValue(model.wordsProcessedText);
    m_confidenceRow->setValue(model.confidenceText);
    m_shortcutRow->setValue(model.shortcutText);

    m_permissionCard->setVisible(model.showPermissionCard);
    // The one visibility here that comes from the actions and not from m_model, so it is only as
    // fresh as the last refresh.
    m_onboardingCard->setVisible(m_actions.offersOnboardingFromMenuBar());

    m_updateCard->setVisible(model.showUpdateCard);
    m_updateTitle->setTextIfChanged(model.updateTitle);
    m_updateMessage->setTextIfChanged(model.updateMessage);
    // An empty label would still take a line and the column's spacing; hidden, it leaves the title
    // alone beside the button.
    m_updateMessage->setVisible(!model.updateMessage.isEmpty());
    m_updateButton->setText(model.updateButtonTitle);

    m_recordButton->setLook({model.primaryButtonIcon, model.primaryButtonForeground, model.primaryButtonBackground,
                             model.primaryButtonStroke});
    m_recordButton->setEnabled(!model.primaryButtonDisabled);
    m_recordButton->setToolTip(model.primaryButtonTitle);
    m_recordButton->setAccessibleName(model.primaryButtonTitle);

    m_transcriptCard->setVisible(model.showTranscriptCard);
    // The label receives the text already cut to transcriptMaxLines, so selecting in it yields the
    // shortened words. Measuring uses the label's own font and its fixed width.
    m_transcriptText->setTextIfChanged(
        elideToLines(model.transcript, m_transcriptText->font(), cardContentWidth, transcriptMaxLines));
    m_untypedCard->setVisible(model.showUntypedCard);
    m_untypedTitle->setTextIfChanged(model.untypedTitle);
    // Rows beyond the list are hidden, not emptied: with one text, row 0 shows and the later ones
    // go. Texts beyond the rows have no place here.
    for (qsizetype index = 0; index < qsizetype(m_untypedRows.size()); ++index) {
        const UntypedRow &row = m_untypedRows[size_t(index)];
        const bool shown = index < model.untypedTexts.size();
        row.row->setVisible(shown);
        if (shown) {
            // The 8 is the row's spacing set in buildDictationExperience(). With a Copy button 50
            // wide the text gets cardContentWidth - 58; the label is pinned to the same width it
            // is measured for.
            const int width = cardContentWidth - 8 - row.copy->sizeHint().width();
            row.text->setFixedWidth(width);
            row.text->setTextIfChanged(
                elideToLines(model.untypedTexts.at(index), row.text->font(), width, untypedMaxLines));
        }
    }
    // Has to follow all the changes above, as the height depends on which cards show and how their
    // texts wrap.
    fitHeightToContent();
    update();
}

// Sets the panel's height to what the visible content needs at popoverWidth. It works on a hidden
// panel too, which popupAt() depends on: it reads size() before show().
void MenuBarPopover::fitHeightToContent()
{
    // A changed text or card reaches at once only the layout that holds it;
    // the sizes the layouts around it keep follow through layout requests,
    // which a hidden panel does not handle. Dropped here, nested rows too, so
    // the height below is that of what shows now.
    for (QWidget *child : findChildren<QWidget *>()) {
        // Makes the layout holding the child forget its cached hint. findChildren() goes through
        // all depths, so widgets inside cards and rows are covered as well.
        child->updateGeometry();
        if (child->layout()) {
            invalidateNested(child->layout());
        }
    }
    QLayout *content = layout();
    // The panel's own layout comes separately, because findChildren() does not return the panel
    // itself.
    invalidateNested(content);
    // The height the shown cards need at the panel's own width, where the
    // texts wrap: the preferred width (the widest unwrapped text) would give
    // wrapped messages too few lines, and the layout's minimum (a word on
    // each line) far too many, stretching the footer.
    const int height =
        content->hasHeightForWidth() ? content->totalHeightForWidth(popoverWidth) : content->totalSizeHint().height();
    // Pins minimum and maximum together, so the panel shrinks when a card goes just as it grows
    // when one comes. The height holds until the next refresh.
    setFixedSize(popoverWidth, height);
}

// Carries out what the record button stood for at the last refresh. Toggling from the menu bar
// closes the popover; the other two actions leave it open.
void MenuBarPopover::handlePrimaryAction()
{
    // refresh() disables the button as well; checking here keeps the rule whichever way the method
    // is called.
    if (m_model.primaryButtonDisabled) {
        return;
    }
    switch (m_model.primaryAction) {
    case PrimaryAction::closeThenToggleFromMenuBar:
        // Closed first, so the popup no longer holds keyboard and pointer when the recording is
        // toggled. The other order would start it with the popover still up.
        close();
        m_actions.toggleRecordingFromMenuBar();
        break;
    case PrimaryAction::toggleWithDefaultTarget:
        m_actions.toggleRecordingWithDefaultTarget();
        break;
    case PrimaryAction::cancelProcessing:
        m_actions.cancelProcessing();
        break;
    }
}

namespace {

// Finds a top-level window by its exact title, hidden ones included, or returns null. Callers must
// pass the very title the window carries, and with two of the same title whichever is listed first
// wins.
QWidget *windowTitled(const QString &title)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isWindow() && window->windowTitle() == title) {
            return window;
        }
    }
    return nullptr;
}

} // namespace

// Opens a window through the actions and closes the popover. The identifier tells the actions what
// to open; the title serves to find the same window among the existing ones.
void MenuBarPopover::openScene(const QString &identifier, const QString &title)
{
    // Looked up before openWindow(), which may show the window: afterwards one that was already
    // open could not be told from one just opened.
    const QWidget *window = windowTitled(title);
    const bool onScreen = window && window->isVisible();
    m_actions.openWindow(identifier);
    // Only a window that was visible beforehand needs the extra push, for instance one lying
    // behind others or minimized.
    if (onScreen) {
        bringWindowToFront(title);
    }
    close();
}

void MenuBarPopover::bringWindowToFront(const QString &title)
{
    // The wait lets openScene() finish and the popup go before the window is activated. The title
    // is looked up again when the timer fires, so a window deleted meanwhile is skipped instead of
    // reached through a stale pointer. With qApp as context the call does not depend on the
    // popover still existing.
    QTimer::singleShot(100, qApp, [title] {
        if (QWidget *window = windowTitled(title)) {
            window->show();
            // Takes away just the minimized flag and keeps the rest, so a maximized window comes
            // back maximized.
            window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            window->raise();
            window->activateWindow();
        }
    });
}

// Centres the popover under the icon and keeps it on the screen. With a size of 360 by 500, an
// icon 24 by 24 at (1800, 0) and a screen area from (0, 24) of 1920 by 1056, the icon's centre
// 1811 gives x = 1631, which is clamped to 1920 - 360 = 1560, and y is 23 + 1 + 4 = 28.
QPoint MenuBarPopover::popoverPosition(const QSize &size, const QRect &iconGeometry, const QPoint &pointer,
                                       const QRect &screen)
{
    constexpr int gap = 4;
    // Without a known icon place the pointer stands in as a one-pixel anchor, so the same
    // arithmetic puts the popover 5 below it.
    const QRect anchor = iconGeometry.isEmpty() ? QRect(pointer, QSize(1, 1)) : iconGeometry;
    int x = anchor.center().x() - size.width() / 2;
    // QRect's bottom() and right() name the last pixel inside, one less than top plus height or
    // left plus width; hence the + 1 here and in the checks below.
    int y = anchor.bottom() + 1 + gap;
    if (y + size.height() > screen.bottom() + 1) {
        // No room below (a panel at the bottom of the screen): above the anchor.
        y = anchor.top() - gap - size.height();
    }
    // On a screen narrower than the popover the upper bound would fall below the lower one, which
    // std::clamp does not allow. The inner max lifts it to the left edge, so the popover starts
    // there and overflows to the right; the next line does the same for the top.
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {x, y};
}

// Opens the panel beside the icon, or beside the pointer when iconGeometry is empty. Content, then
// position, then show(): the position needs the refreshed size, and moving first keeps the panel
// from appearing elsewhere.
void MenuBarPopover::popupAt(const QRect &iconGeometry, const QPoint &pointer)
{
    // Whether onboarding is offered is the window presenter's to say, not
    // the state's: asked again at every opening.
    refresh();
    const QPoint anchorPoint = iconGeometry.isEmpty() ? pointer : iconGeometry.center();
    QScreen *screen = QGuiApplication::screenAt(anchorPoint);
    // screenAt() gives null for a point on no screen, as can happen between monitors of unequal
    // size.
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    // With no screen at all the area is the popover's own size at the origin, and the clamping
    // then yields (0, 0).
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size());
    move(popoverPosition(size(), iconGeometry, pointer, available));
    // showEvent() runs inside this call. Any onboarding hand-over it starts waits for the event
    // loop, so the lines below still work on an open popover.
    show();
    raise();
    activateWindow();
    // The keyboard starts on the first button it can press, ringed, not nowhere.
    if (!isAncestorOf(focusWidget())) {
        // Reached when focus is nowhere or outside the panel; focus left on a child from an
        // earlier opening is kept. The chain is a ring, so coming back to the panel ends the
        // search, with no focus set if nothing qualifies.
        for (QWidget *next = nextInFocusChain(); next && next != this; next = next->nextInFocusChain()) {
            // isVisibleTo() rules out buttons in hidden cards and in the experience not shown,
            // which are still part of the focus chain.
            if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && next->isVisibleTo(this)
                && isAncestorOf(next)) {
                next->setFocus(Qt::PopupFocusReason);
                break;
            }
        }
    }
}

// Runs at every showing, through popupAt() or not, which is why the stale flag is checked here
// although popupAt() has just refreshed. The panel already counts as visible, so state signals
// raised by the snapshot refresh it directly.
void MenuBarPopover::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_stale) {
        refresh();
    }
    // Each opening shows current readiness and permissions.
    m_actions.refreshEnvironmentSnapshot();
    if (m_actions.shouldPresentOnboardingFromMenuBar()) {
        presentOnboardingHandOver();
    }
}

// Closes the popover and then has the onboarding window presented. It is called from showEvent(),
// where closing at once would hide the panel in the middle of being shown, with popupAt() still to
// raise and activate it.
void MenuBarPopover::presentOnboardingHandOver()
{
    // Two turns of the event loop: the popover goes on the first, the
    // onboarding window comes on the second.
    QPointer<MenuBarPopover> self(this);
    // The QPointer turns null if the popover is deleted before the timer's turn.
    QTimer::singleShot(0, this, [self] {
        if (!self) {
            return;
        }
        self->close();
        // The second timer needs the actions alone, so it captures their address and not the
        // popover. With self as its context it is dropped if the popover is deleted in between.
        MenuBarPopoverActions *actions = &self->m_actions;
        QTimer::singleShot(0, self, [actions] { actions->presentOnboardingWindowFromMenuBar(); });
    });
}

void MenuBarPopover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QuillaneUI::canvas().resolved());
    painter.setPen(QuillaneUI::border().resolved());
    // A one-pixel outline drawn on a rectangle covers one column and one row beyond its width and
    // height. Without the - 1 the right and bottom edges would fall outside the widget and vanish.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace quillane::ui
