/*
 * Builds two fixed-size cards on a shared painted background and keeps them in step with AppState.
 * Each constructor creates its widgets, wires them up and ends with applyColors() and refresh();
 * after that AppState signals lead to refresh(), and scheme or palette changes lead to
 * applyColors(). User input runs the other way: clicks and typing go to the action callbacks, and
 * whatever those store comes back through refresh(). Hover is the exception, written straight to
 * AppState. Badges and boxes hold colour functions that are resolved at paint time, so a scheme
 * change needs a repaint, not new widgets.
 */
#include "ui/overlay/OverlayCards.h"

#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneSymbols.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/QuillaneUI.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace quillane::ui {

namespace {

// The context name is part of the lookup key, so translations of these strings have to be filed
// under it. A text without a translation comes back as written.
QString overlayText(const char *text)
{
    return QCoreApplication::translate("RecordingOverlay", text);
}

// Plain text is forced because QLabel otherwise guesses the format: a dictated passage containing
// something like <b> would be taken as markup instead of being shown.
QLabel *plainLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// Starts from the label's present palette so that only the text role changes. The colour is
// adjusted by readableText() for the scheme in force now, so this has to run again after each
// scheme change; both applyColors() methods do that.
void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, readableText(color, QuillaneTheme::instance().scheme()));
    label->setPalette(palette);
}

// A circle with a symbol on it.
class SymbolBadge : public QWidget {
public:
    // Takes functions rather than colours: paintEvent() calls them each time, so a repaint is
    // enough to pick up a new scheme. Both must be callable, since they are called without a
    // check.
    SymbolBadge(QString symbol, std::function<QColor()> fill, std::function<QColor()> tint, QWidget *parent)
        : QWidget(parent)
        , m_symbol(std::move(symbol))
        , m_fill(std::move(fill))
        , m_tint(std::move(tint))
    {
        // The square size is what makes the ellipse drawn over the whole rect a circle.
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill());
        painter.drawEllipse(QRectF(rect()));
        QuillaneSymbols::paint(painter, QRectF(rect()), m_symbol, m_tint(), 16);
    }

private:
    QString m_symbol;
    std::function<QColor()> m_fill;
    std::function<QColor()> m_tint;
};

// A rounded box of radius 16 on a soft fill.
class SoftBox : public QWidget {
public:
    // Installs an empty vertical layout on itself; callers fill the box through layout(). The fill
    // is a function for the same reason as in SymbolBadge and must not be empty.
    SoftBox(std::function<QColor()> fill, int padding, int spacing, QWidget *parent)
        : QWidget(parent)
        , m_fill(std::move(fill))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(padding, padding, padding, padding);
        layout->setSpacing(spacing);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 16, 16);
        painter.fillPath(path, m_fill());
    }

private:
    std::function<QColor()> m_fill;
};

// The labels arrive as children of the card, but joining this layout makes the row their parent.
// The card's pointers to them stay valid because the row itself belongs to the card.
QWidget *header(const QString &symbol, std::function<QColor()> badgeFill, std::function<QColor()> badgeTint,
                QLabel *title, QLabel *subtitle, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // No stretch and top alignment keep the badge beside the title when the text column is the
    // taller of the two.
    layout->addWidget(new SymbolBadge(symbol, std::move(badgeFill), std::move(badgeTint), row), 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(title);
    column->addWidget(subtitle);
    layout->addLayout(column, 1);
    return row;
}

// Chooses the opacity at the moment of the call, so callers run it while painting or building a
// cache key and do not keep the result across a scheme change.
QColor dynamicOpacity(const DynamicColor &color, double dark, double light)
{
    return withOpacity(color, overlayIsDark() ? dark : light);
}

} // namespace

// --- Card background -------------------------------------------------------------------

OverlayCardBase::OverlayCardBase(QWidget *parent)
    : QWidget(parent)
{
    // Lets the corners and the strip around the painted outline show what lies behind the card.
    setAttribute(Qt::WA_TranslucentBackground);
}

QPainterPath OverlayCardBase::cardShape() const
{
    // Inset a little so the shadow below the card is not cut off by the window.
    QPainterPath path;
    // For the 720 x 364 grammar card the outline runs from 6.5 to 713.5 across and from 2.5 to
    // 353.5 down. The half pixels centre the 1-wide border on whole pixels: at x = 6.5 it covers 6
    // to 7, which leaves 6 clear at the sides, 2 above and 10 below. The content margins in both
    // constructors repeat these four numbers, so change them together.
    path.addRoundedRect(QRectF(rect()).adjusted(6.5, 2.5, -6.5, -10.5), 22, 22);
    return path;
}

void OverlayCardBase::paintEvent(QPaintEvent *)
{
    // Shadow, fill and border are three blends of the whole card on every
    // frame; they change only with the size and the colours, so they are
    // drawn once into an image and reused.
    struct Key {
        // Everything the image depends on has to be in this key. The colours are stored as
        // resolved values, so a scheme change simply misses the cache; a new input to the drawing
        // below that is left out of the key would show stale images.
        QSize size;
        QRgb shadow;
        QRgb fill;
        QRgb border;
        qreal ratio;
        bool operator==(const Key &) const = default;
    };
    // Shared by all cards in the process. It needs no lock because Qt paints widgets on the GUI
    // thread only.
    static std::vector<std::pair<Key, QImage>> cache;
    const qreal ratio = devicePixelRatioF();
    const Key key{
        size(), overlayShadowColor().rgba(),
        (overlayIsDark() ? withOpacity(QuillaneUI::surface(), 0.96) : withOpacity(QuillaneUI::elevatedSurface(), 0.98))
            .rgba(),
        dynamicOpacity(QuillaneUI::border(), 0.85, 0.34).rgba(), ratio};
    auto found = std::find_if(cache.begin(), cache.end(), [&](const auto &entry) { return entry.first == key; });
    if (found == cache.end()) {
        // The image is sized in device pixels: 720 x 364 at a ratio of 1.5 gives 1080 x 546.
        // Setting the ratio on it lets the painter below go on using the card's own coordinates.
        QImage image((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter chrome(&image);
        chrome.setRenderHint(QPainter::Antialiasing);
        const QPainterPath path = cardShape();
        // The order matters: the shadow lies lowest, the slightly translucent fill covers its
        // inner part, and the border goes on last so that the fill does not cover half of it.
        paintSoftShadow(chrome, path.boundingRect(), 22, 10, QPointF(0, 4), QColor::fromRgba(key.shadow));
        chrome.fillPath(path, QColor::fromRgba(key.fill));
        chrome.setPen(QPen(QColor::fromRgba(key.border), 1));
        chrome.drawPath(path);
        chrome.end();
        // Keeps at most four images and drops the one added first, whether or not it was used
        // recently. Erasing and adding can both invalidate iterators, so found is set again
        // afterwards.
        if (cache.size() >= 4) {
            cache.erase(cache.begin());
        }
        cache.emplace_back(key, std::move(image));
        found = std::prev(cache.end());
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), found->second);
}

// --- Grammar card -----------------------------------------------------------------------

GrammarSuggestionCard::GrammarSuggestionCard(AppState &appState, GrammarCardActions actions, QWidget *parent)
    : OverlayCardBase(parent)
    , m_appState(appState)
    , m_actions(std::move(actions))
{
    // The card keeps a reference to appState, which therefore has to outlive it.
    setObjectName(QStringLiteral("grammarSuggestionCard"));
    setFixedSize(720, 364);

    m_title = plainLabel(overlayText("Grammar Suggestion"), overlayFont(13, QFont::Bold), this);
    m_subtitle = plainLabel(overlayText("Review the corrected rewrite before it replaces the inserted text."),
                            overlayFont(11, QFont::Medium), this);
    m_transcriptLabel = plainLabel(overlayText("TRANSCRIPT"), overlayLabelFont(), this);
    m_correctionLabel = plainLabel(overlayText("GRAMMAR CORRECTION"), overlayLabelFont(), this);
    m_caption = plainLabel(overlayText("Changed words are highlighted."), overlayFont(11, QFont::Medium), this);
    m_transcript = new DiffTextView(5, overlayFont(13, QFont::Medium), this);
    m_transcript->setObjectName(QStringLiteral("grammarTranscriptText"));
    m_correction = new DiffTextView(8, overlayFont(15, QFont::DemiBold), this);
    m_correction->setObjectName(QStringLiteral("grammarCorrectionText"));
    m_autoApply = new SwitchToggle(overlayText("Auto-apply future grammar corrections"), this);
    m_autoApply->setObjectName(QStringLiteral("grammarAutoApplySwitch"));
    m_skip = new CapsuleButton(CapsuleButton::Kind::secondary, overlayText("Skip"), this);
    m_skip->setObjectName(QStringLiteral("grammarSkipButton"));
    m_apply = new CapsuleButton(CapsuleButton::Kind::primary, overlayText("Apply"), this);
    m_apply->setObjectName(QStringLiteral("grammarApplyButton"));

    auto *layout = new QVBoxLayout(this);
    // The painted card is inset by 6/2/6/10; the content padding is measured from it.
    layout->setContentsMargins(6 + 16, 2 + 14, 6 + 16, 10 + 14);
    layout->setSpacing(14);
    // The stretch takes the spare height above the header, so the content sits against the bottom
    // of the card.
    layout->addStretch(1);
    layout->addWidget(header(
        QStringLiteral("text.badge.checkmark"), [] { return QColor(QuillaneUI::secondarySoft()); },
        [] { return QColor(QuillaneUI::secondary()); }, m_title, m_subtitle, this));

    auto *boxes = new QVBoxLayout;
    boxes->setSpacing(10);
    auto *transcriptBox = new SoftBox([] { return dynamicOpacity(QuillaneUI::neutralSoft(), 0.55, 0.9); }, 12, 6, this);
    transcriptBox->layout()->addWidget(m_transcriptLabel);
    transcriptBox->layout()->addWidget(m_transcript);
    auto *correctionBox =
        new SoftBox([] { return dynamicOpacity(QuillaneUI::secondarySoft(), 0.4, 0.85); }, 14, 6, this);
    correctionBox->layout()->addWidget(m_correctionLabel);
    correctionBox->layout()->addWidget(m_correction);
    boxes->addWidget(transcriptBox);
    boxes->addWidget(correctionBox);
    layout->addLayout(boxes);

    auto *options = new QVBoxLayout;
    options->setSpacing(10);
    options->addWidget(m_caption);
    options->addWidget(m_autoApply, 0, Qt::AlignLeft);
    layout->addLayout(options);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(m_skip, 1);
    buttons->addWidget(m_apply, 1);
    layout->addLayout(buttons);

    // The applying flag is read at the moment of the click, which also covers a click arriving
    // before refresh() has disabled the button. An action that was not supplied is skipped.
    connect(m_skip, &QAbstractButton::clicked, this, [this] {
        if (!m_appState.grammarSuggestion().isApplying && m_actions.onSkip) {
            m_actions.onSkip();
        }
    });
    connect(m_apply, &QAbstractButton::clicked, this, [this] {
        if (!m_appState.grammarSuggestion().isApplying && m_actions.onApply) {
            m_actions.onApply();
        }
    });
    // The switch shows the stored setting: a flip is reported, and the
    // position follows once the controller has stored it.
    connect(m_autoApply, &QAbstractButton::clicked, this, [this](bool checked) {
        // The button has already flipped itself when clicked arrives. With the setting stored as
        // off, a click gives checked = true, this line puts the switch back to off, and the
        // callback receives true. setChecked() does not emit clicked, so the handler is not
        // entered again.
        m_autoApply->setChecked(m_appState.settings().autoApplyGrammarSuggestions);
        if (m_actions.onSetAutoApply) {
            m_actions.onSetAutoApply(checked);
        }
    });
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, &GrammarSuggestionCard::applyColors);
    connect(&appState, &AppState::grammarSuggestionChanged, this, &GrammarSuggestionCard::refresh);
    connect(&appState, &AppState::settingsChanged, this, &GrammarSuggestionCard::refresh);
    // The signals above report later changes only, so the first colours and contents are set here
    // by hand.
    applyColors();
    refresh();
}

// Both texts are compared afresh on each call, including calls caused by a settings change. The
// two halves of one diff result go to the two views, so their marks always belong to the same
// comparison.
void GrammarSuggestionCard::refresh()
{
    const GrammarSuggestionState &state = m_appState.grammarSuggestion();
    const GrammarDiffResult diff = GrammarDiffBuilder::build(state.originalText, state.suggestedText);
    m_transcript->setDiffText(diff.original);
    m_correction->setDiffText(diff.corrected);
    m_skip->setEnabled(!state.isApplying);
    m_apply->setBusy(state.isApplying, overlayText("Applying"));
    m_autoApply->setChecked(m_appState.settings().autoApplyGrammarSuggestions);
}

// The labels have palettes of their own and would keep the old colours, so each is set again. The
// final update() repaints the parts that fetch their colours while painting.
void GrammarSuggestionCard::applyColors()
{
    setTextColor(m_title, overlayPrimaryText());
    setTextColor(m_subtitle, overlayMutedText());
    setTextColor(m_transcriptLabel, overlayMutedText());
    setTextColor(m_correctionLabel, QuillaneUI::secondary());
    setTextColor(m_caption, overlayMutedText());
    update();
}

// Recolouring from here does not loop: setTextColor() changes the palettes of the labels, and Qt
// sends the resulting PaletteChange to them, not up to this card.
void GrammarSuggestionCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyColors();
    }
    OverlayCardBase::changeEvent(event);
}

void GrammarSuggestionCard::setHovering(bool hovering)
{
    // Works on a copy and writes the whole state back, so nothing that changes the suggestion may
    // come between this read and the write below, or it would be overwritten.
    GrammarSuggestionState state = m_appState.grammarSuggestion();
    // A hover that arrives after the card was hidden changes nothing.
    if (!state.isVisible) {
        return;
    }
    state.isHovering = hovering;
    m_appState.setGrammarSuggestion(state);
}

// Qt sends no leave event to a parent when the pointer moves onto one of its children, so the flag
// stays set while the user is over a button or a text.
void GrammarSuggestionCard::enterEvent(QEnterEvent *event)
{
    setHovering(true);
    OverlayCardBase::enterEvent(event);
}

void GrammarSuggestionCard::leaveEvent(QEvent *event)
{
    setHovering(false);
    OverlayCardBase::leaveEvent(event);
}

// --- Unknown-word card ------------------------------------------------------------------

UnknownWordPromptCard::UnknownWordPromptCard(AppState &appState, UnknownWordCardActions actions, QWidget *parent)
    : OverlayCardBase(parent)
    , m_appState(appState)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("unknownWordPromptCard"));
    setFixedSize(640, 300);

    m_title = plainLabel(overlayText("Unknown Word"), overlayFont(13, QFont::Bold), this);
    m_subtitle = plainLabel(overlayText("Add a correction so this word is fixed automatically next time."),
                            overlayFont(11, QFont::Medium), this);
    m_detectedLabel = plainLabel(overlayText("Detected"), overlayLabelFont(), this);
    // The word, the passage and the refusal start empty and are filled by refresh().
    m_word = plainLabel(QString(), overlayFont(16, QFont::DemiBold), this);
    m_word->setObjectName(QStringLiteral("unknownWordToken"));
    m_passage = plainLabel(QString(), overlayFont(12, QFont::Medium), this);
    m_passage->setObjectName(QStringLiteral("unknownWordPassage"));
    m_passage->setWordWrap(true);
    m_fieldLabel = plainLabel(overlayText("Correct Form"), overlayLabelFont(), this);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("unknownWordReplacementField"));
    m_field->setPlaceholderText(overlayText("Enter correct word"));
    m_field->setFont(overlayFont(13, QFont::Medium));
    // Only a click gives the field focus, neither Tab nor the wheel. That click is also what
    // eventFilter() watches for.
    m_field->setFocusPolicy(Qt::ClickFocus);
    m_field->installEventFilter(this);
    // Why "Add Mapping" was refused, under the field the user typed in.
    m_refusal = plainLabel(QString(), overlayFont(11, QFont::Medium), this);
    m_refusal->setObjectName(QStringLiteral("unknownWordRefusal"));
    m_refusal->setWordWrap(true);
    m_refusal->hide();
    m_skip = new CapsuleButton(CapsuleButton::Kind::secondary, overlayText("Skip"), this);
    m_skip->setObjectName(QStringLiteral("unknownWordSkipButton"));
    m_neverAsk = new CapsuleButton(CapsuleButton::Kind::secondary, overlayText("Never Ask"), this);
    m_neverAsk->setObjectName(QStringLiteral("unknownWordNeverAskButton"));
    m_add = new CapsuleButton(CapsuleButton::Kind::primary, overlayText("Add Mapping"), this);
    m_add->setObjectName(QStringLiteral("unknownWordAddMappingButton"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6 + 16, 2 + 14, 6 + 16, 10 + 14);
    layout->setSpacing(14);
    // Spare height is collected above the header. When the passage or the refusal appears, its row
    // grows into this space and the buttons stay where they are.
    layout->addStretch(1);
    layout->addWidget(header(
        QStringLiteral("character.book.closed"), [] { return withOpacity(QuillaneUI::tertiary(), 0.24); },
        [] { return QColor(QuillaneUI::tertiary()); }, m_title, m_subtitle, this));

    auto *detected = new SoftBox([] { return dynamicOpacity(QuillaneUI::neutralSoft(), 0.55, 0.9); }, 12, 8, this);
    detected->layout()->addWidget(m_detectedLabel);
    detected->layout()->addWidget(m_word);
    detected->layout()->addWidget(m_passage);
    layout->addWidget(detected);

    auto *fieldColumn = new QVBoxLayout;
    fieldColumn->setSpacing(6);
    fieldColumn->addWidget(m_fieldLabel);
    fieldColumn->addWidget(m_field);
    fieldColumn->addWidget(m_refusal);
    layout->addLayout(fieldColumn);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(m_skip, 1);
    buttons->addWidget(m_neverAsk, 1);
    buttons->addWidget(m_add, 1);
    layout->addLayout(buttons);

    // Makes the click handler for one action. It holds the address of a member of m_actions, not a
    // copy, which is valid because the connections end together with the card. Both the applying
    // flag and the action are read at click time.
    auto guarded = [this](const std::function<void()> *action) {
        return [this, action] {
            if (!m_appState.unknownWordPrompt().isApplying && *action) {
                (*action)();
            }
        };
    };
    connect(m_skip, &QAbstractButton::clicked, this, guarded(&m_actions.onSkip));
    connect(m_neverAsk, &QAbstractButton::clicked, this, guarded(&m_actions.onNeverAsk));
    connect(m_add, &QAbstractButton::clicked, this, guarded(&m_actions.onAddMapping));
    // Only what the user types goes out; the program's own setText does not.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_actions.onReplacementChanged) {
            m_actions.onReplacementChanged(text);
        }
    });
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, &UnknownWordPromptCard::applyColors);
    connect(&appState, &AppState::unknownWordPromptChanged, this, &UnknownWordPromptCard::refresh);
    applyColors();
    refresh();
}

void UnknownWordPromptCard::refresh()
{
    const UnknownWordPromptState &state = m_appState.unknownWordPrompt();
    // Without a candidate the card still shows a word, the translated "Unknown", and hides the
    // passage.
    m_word->setText(state.candidate ? state.candidate->token : overlayText("Unknown"));
    const QString snippet = state.candidate ? state.candidate->snippet : QString();
    m_passage->setVisible(!snippet.isEmpty());
    // At most two lines of the passage.
    m_passage->setText(elideToLines(snippet, m_passage->font(), 640 - 2 * (6 + 16) - 24, 2));
    // Typed text can come back through the state unchanged. Calling setText() would then move the
    // cursor to the end and clear the undo history while the user edits the middle of a word, so
    // equal text is left alone.
    if (m_field->text() != state.replacementText) {
        m_field->setText(state.replacementText);
    }
    m_refusal->setText(state.refusalMessage);
    // Hidden rather than left blank, because a hidden label takes no room in the layout.
    m_refusal->setVisible(!state.refusalMessage.isEmpty());
    m_skip->setEnabled(!state.isApplying);
    m_neverAsk->setEnabled(!state.isApplying);
    m_add->setBusy(state.isApplying, overlayText("Adding"));
}

void UnknownWordPromptCard::applyColors()
{
    setTextColor(m_title, overlayPrimaryText());
    setTextColor(m_subtitle, overlayMutedText());
    setTextColor(m_detectedLabel, overlayMutedText());
    setTextColor(m_word, overlayPrimaryText());
    setTextColor(m_passage, overlayMutedText());
    setTextColor(m_fieldLabel, overlayMutedText());
    setTextColor(m_refusal, QuillaneUI::dangerRed());
    // The field gets a whole palette and not just a text colour, since it also draws its
    // background and selection.
    m_field->setPalette(QuillaneTheme::widgetPalette(QuillaneTheme::instance().scheme()));
    update();
}

void UnknownWordPromptCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyColors();
    }
    OverlayCardBase::changeEvent(event);
}

// Reports the press before the field handles it, then passes the event on, so the same click still
// gives the field focus and places the cursor.
bool UnknownWordPromptCard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::MouseButtonPress) {
        Q_EMIT fieldWantsKeyboard();
    }
    return OverlayCardBase::eventFilter(watched, event);
}

// Follows the same copy, change and write-back pattern as the grammar card, and likewise ignores a
// hover once the prompt is no longer visible.
void UnknownWordPromptCard::setHovering(bool hovering)
{
    UnknownWordPromptState state = m_appState.unknownWordPrompt();
    if (!state.isVisible) {
        return;
    }
    state.isHovering = hovering;
    m_appState.setUnknownWordPrompt(state);
}

void UnknownWordPromptCard::enterEvent(QEnterEvent *event)
{
    setHovering(true);
    OverlayCardBase::enterEvent(event);
}

void UnknownWordPromptCard::leaveEvent(QEvent *event)
{
    setHovering(false);
    OverlayCardBase::leaveEvent(event);
}

} // namespace quillane::ui
