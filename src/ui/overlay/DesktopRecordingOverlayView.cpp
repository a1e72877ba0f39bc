/*
 * Shows the recording overlay as one of five faces: an idle pill, a capsule for recording or
 * processing, and two cards. Free functions derive the face, frame size and phase from AppState;
 * refresh() runs on the state signals, compares the derived face with m_face, starts or ends a
 * transition, then updates visibility, text and layout. The pill and capsule are painted in
 * paintEvent, while the meter, stop button, label and cards are child widgets. Three animations
 * drive hover growth, face change and notice chip through m_expansion, m_faceProgress and
 * m_chipProgress, which painting and geometry read. visibleShapeChanged tells listeners to ask for
 * visibleShape() again.
 */
#include "ui/overlay/DesktopRecordingOverlayView.h"

#include "ui/kit/QuillaneSymbols.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/QuillaneUI.h"
#include "ui/overlay/OverlayCards.h"
#include "ui/overlay/OverlayCompositing.h"
#include "ui/overlay/OverlayControls.h"
#include "ui/overlay/OverlayIndicators.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quillane::ui {

namespace {

// Shared by all overlay views in the process. When off, expansion, face and chip jump straight to
// their end values.
bool animationsEnabled = true;

bool isProcessingWithIndicator(const DictationState &state)
{
    return state.kind() == DictationState::Case::processing && state.showsProgressIndicator();
}

// The room for the processing capsule's line: its width less the padding,
// the indicator and the space beside it.
constexpr int processingTextWidth = 214 - 20 - 32 - 8;

// A wait on the application that is to get the words is shown whatever the
// indicator setting: the user is to know why nothing arrives.
bool showsProcessing(const AppState &state)
{
    return isProcessingWithIndicator(state.state())
        || (state.state().kind() == DictationState::Case::processing && state.waitingForApplication());
}

// A damped spring settling at 1; response is the undamped period in seconds.
double springValue(double seconds, double response, double damping)
{
    // At 0 seconds the cosine is 1 and the sine 0, so the value starts at 0. With response 0.2 and
    // damping 0.88, omega is about 31.4 and decay 27.6, which gives about 0.88 after 0.1 s. The
    // curve then passes 1 by a fraction of a percent before it settles, so users of the value
    // clamp it where that matters.
    const double omega = 2 * M_PI / response;
    const double decay = damping * omega;
    // The floor of 1e-6 keeps the root real and above zero for a damping of 1 or more; the next
    // line divides by this value.
    const double damped = omega * std::sqrt(std::max(1e-6, 1 - damping * damping));
    return 1 - std::exp(-decay * seconds) * (std::cos(damped * seconds) + decay / damped * std::sin(damped * seconds));
}

constexpr double hoverResponse = 0.2;
constexpr double hoverDamping = 0.88;
// The decay is about 27.6 per second, so after 0.4 s the envelope exp(-27.6 x 0.4) is down to
// about 0.00002.
constexpr int hoverDurationMs = 400; // long enough for the spring to settle

double hoverSpringEasing(qreal progress)
{
    if (progress >= 1) {
        return 1; // end exactly at the target, not where the spring nearly is
    }
    return springValue(progress * hoverDurationMs / 1000.0, hoverResponse, hoverDamping);
}

// A change of face (and of the language notice) follows the phase spring.
constexpr double phaseResponse = 0.28;
constexpr double phaseDamping = 0.86;
// The phase spring is slower, with a decay of about 19.3 per second; after 0.45 s its envelope is
// near 0.0002. The duration has to grow if the response does, or the jump to 1 at the end becomes
// visible.
constexpr int phaseDurationMs = 450;

double phaseSpringEasing(qreal progress)
{
    if (progress >= 1) {
        return 1;
    }
    return springValue(progress * phaseDurationMs / 1000.0, phaseResponse, phaseDamping);
}

bool isCard(OverlayFace face)
{
    return face == OverlayFace::grammarSuggestion || face == OverlayFace::unknownWordPrompt;
}

// How a face looks at a point of its entrance: 0 not yet there, 1 in place.
// A card also grows from 0.96 of its size.
double entranceOpacity(double progress)
{
    // The spring runs slightly past 1, which is no valid opacity.
    return std::clamp(progress, 0.0, 1.0);
}
double cardEntranceScale(double progress)
{
    // Halfway in, at 0.5, the card has 0.98 of its size.
    return 0.96 + 0.04 * std::clamp(progress, 0.0, 1.0);
}

// Draws a widget (with its children) faded and scaled about its bottom
// centre. Installed only while its face comes in: at rest no widget of the
// overlay is drawn through an effect.
class FaceEntranceEffect final : public QGraphicsEffect {
public:
    explicit FaceEntranceEffect(bool scales)
        : m_scales(scales)
    {
    }

    // The progress comes from the view's face animation; the effect keeps no clock of its own.
    void setProgress(double progress)
    {
        m_progress = progress;
        update();
    }

protected:
    void draw(QPainter *painter) override
    {
        QPoint offset;
        // Gives the widget with its children as one picture, so overlapping parts fade together
        // instead of showing through each other. The offset says where that picture belongs.
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        if (pixmap.isNull()) {
            return;
        }
        const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
        // Moving the origin here, scaling and moving back leaves this point fixed, so a card grows
        // upwards from its bottom edge.
        const QPointF anchor(bounds.center().x(), bounds.bottom());
        const double scale = m_scales ? cardEntranceScale(m_progress) : 1.0;
        painter->save();
        // Multiplied with the painter's own opacity, so a fade already set on the painter still
        // counts.
        painter->setOpacity(painter->opacity() * entranceOpacity(m_progress));
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->translate(anchor);
        painter->scale(scale, scale);
        painter->translate(-anchor);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    bool m_scales;
    // Starts at 0, so a paint that comes before the first setProgress shows nothing instead of a
    // flash of the finished face.
    double m_progress = 0;
};

// The stop button: an accent circle with a small rounded square.
class StopButton : public QAbstractButton {
public:
    explicit StopButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("overlayStopButton"));
        // Drawn as a symbol only: a screen reader needs the word.
        setAccessibleName(QStringLiteral("Stop Recording"));
        setFixedSize(26, 26);
        setCursor(Qt::PointingHandCursor);
        // A click on the button leaves the keyboard focus where it is.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // darker(112) divides the colour's brightness by 1.12 while the button is held down.
        const QColor fill = isDown() ? QColor(QuillaneUI::accentMark()).darker(112) : QColor(QuillaneUI::accentMark());
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(rect()));
        // The square is the button's only sign: in the ink of labels on that fill.
        painter.setBrush(inkOn(fill));
        // 9 on each side of an 8 pixel square fills the button's 26, so a change of the fixed size
        // needs new numbers here.
        painter.drawRoundedRect(QRectF(9, 9, 8, 8), 3, 3);
    }
};

QLabel *processingLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("overlayProcessingText"));
    // The line can hold an application's name; as plain text, characters that look like markup are
    // shown as they are.
    label->setTextFormat(Qt::PlainText);
    label->setFont(overlayFont(10, QFont::DemiBold));
    return label;
}

} // namespace

QString processingText(const AppState &state)
{
    // A wait for an application takes the place of the status text from the settings.
    if (const auto &application = state.waitingForApplication()) {
        return QStringLiteral("Waiting for %1%2").arg(*application, QChar(0x2026));
    }
    return state.settings().processingStatusDetailText();
}

// The order is the priority: a visible card covers a recording or processing state beneath it, and
// a grammar suggestion goes before the unknown word. Processing with its indicator off and no
// application to wait for ends up as idle.
OverlayFace overlayFace(const AppState &state)
{
    if (state.grammarSuggestion().isVisible) {
        return OverlayFace::grammarSuggestion;
    }
    if (state.unknownWordPrompt().isVisible) {
        return OverlayFace::unknownWordPrompt;
    }
    if (showsProcessing(state)) {
        return OverlayFace::processing;
    }
    if (state.state().kind() == DictationState::Case::recording) {
        return OverlayFace::recording;
    }
    return OverlayFace::idle;
}

// The 214 x 56 and the idle height of 62 appear again in capsuleRect, layoutFaces, idlePillRect
// and idleHoverArea, and have to change together. The idle width depends on the shortcut.
QSize overlayFrameSize(const AppState &state)
{
    switch (overlayFace(state)) {
    case OverlayFace::grammarSuggestion:
        return {720, 364};
    case OverlayFace::unknownWordPrompt:
        return {640, 300};
    case OverlayFace::processing:
    case OverlayFace::recording:
        return {214, 56};
    case OverlayFace::idle:
        break;
    }
    return {idlePillWidth(state.settings().shortcut), 62};
}

// Not the same as the face: a language notice during a recording gives phase 2, while overlayFace
// still answers recording.
int overlayPhase(const AppState &state)
{
    if (state.grammarSuggestion().isVisible || state.unknownWordPrompt().isVisible) {
        return 3;
    }
    if (state.transcriptionLanguageSwitchFeedback() || showsProcessing(state)) {
        return 2;
    }
    return state.state().kind() == DictationState::Case::recording ? 1 : 0;
}

QString overlayPrimaryHintText(const AppState &state)
{
    // While a language notice is up, its name takes the place of the shortcut hint.
    if (const auto &notice = state.transcriptionLanguageSwitchFeedback()) {
        return notice->displayName;
    }
    return idleShortcutHint(state.settings().shortcut);
}

void DesktopRecordingOverlayView::setAnimationsEnabled(bool enabled)
{
    animationsEnabled = enabled;
}

DesktopRecordingOverlayView::DesktopRecordingOverlayView(AppState &appState, OverlayViewActions actions,
                                                         QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("recordingOverlayView"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, Qt sends move events only while a button is held, and mouseMoveEvent could
    // not notice the pointer arriving.
    setMouseTracking(true);

    // The children are in no layout: layoutFaces places them and refresh() shows those of the
    // current face.
    m_levelIndicator = new CompactRecordingLevelIndicator(this);
    auto *stop = new StopButton(this);
    m_stopButton = stop;
    connect(stop, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onStopRecording) {
            m_actions.onStopRecording();
        }
    });
    m_activityIndicator = new CompactProcessingActivityIndicator(this);
    m_processingText = processingLabel(this);

    // The cards look their callbacks up when used, so actions set later count.
    m_grammarCard = new GrammarSuggestionCard(appState,
                                              GrammarCardActions{[this] {
                                                                     if (m_actions.onApplyGrammar) {
                                                                         m_actions.onApplyGrammar();
                                                                     }
                                                                 },
                                                                 [this] {
                                                                     if (m_actions.onSkipGrammar) {
                                                                         m_actions.onSkipGrammar();
                                                                     }
                                                                 },
                                                                 [this](bool on) {
                                                                     if (m_actions.onSetAutoApplyGrammar) {
                                                                         m_actions.onSetAutoApplyGrammar(on);
                                                                     }
                                                                 }},
                                              this);
    m_unknownWordCard =
        new UnknownWordPromptCard(appState,
                                  UnknownWordCardActions{[this] {
                                                             if (m_actions.onAddUnknownWordMapping) {
                                                                 m_actions.onAddUnknownWordMapping();
                                                             }
                                                         },
                                                         [this] {
                                                             if (m_actions.onSkipUnknownWord) {
                                                                 m_actions.onSkipUnknownWord();
                                                             }
                                                         },
                                                         [this] {
                                                             if (m_actions.onNeverAskUnknownWord) {
                                                                 m_actions.onNeverAskUnknownWord();
                                                             }
                                                         },
                                                         [this](QString text) {
                                                             if (m_actions.onUnknownWordReplacementChanged) {
                                                                 m_actions.onUnknownWordReplacementChanged(text);
                                                             }
                                                         }},
                                  this);
    connect(m_unknownWordCard, &UnknownWordPromptCard::fieldWantsKeyboard, this,
            &DesktopRecordingOverlayView::keyboardWanted);

    m_expansionAnimation.setDuration(hoverDurationMs);
    QEasingCurve spring;
    spring.setCustomType(&hoverSpringEasing);
    m_expansionAnimation.setEasingCurve(spring);
    connect(&m_expansionAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // The spring overshoots at both ends. Below 0 the pill would get smaller than its bar, so
        // that is cut off; a little above 1 is let through.
        m_expansion = std::clamp(value.toDouble(), 0.0, 1.2);
        update();
        // The pill's outline changes with each step, so listeners are told each time, not just at
        // the end.
        emit visibleShapeChanged();
    });

    QEasingCurve phaseSpring;
    phaseSpring.setCustomType(&phaseSpringEasing);
    // This animation runs from 0 to 1 for each change of face, unlike the other two, whose ends
    // are set at each start.
    m_faceAnimation.setDuration(phaseDurationMs);
    m_faceAnimation.setEasingCurve(phaseSpring);
    m_faceAnimation.setStartValue(0.0);
    m_faceAnimation.setEndValue(1.0);
    connect(&m_faceAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setFaceProgress(value.toDouble()); });
    connect(&m_faceAnimation, &QAbstractAnimation::finished, this, &DesktopRecordingOverlayView::finishFaceTransition);
    m_chipAnimation.setDuration(phaseDurationMs);
    m_chipAnimation.setEasingCurve(phaseSpring);
    connect(&m_chipAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_chipProgress = value.toDouble();
        update();
    });

    // One slot serves all these signals: refresh() reads the whole state anew, so it does not
    // matter which of them came or in what order.
    for (auto signal : {&AppState::stateChanged, &AppState::settingsChanged, &AppState::grammarSuggestionChanged,
                        &AppState::unknownWordPromptChanged, &AppState::transcriptionLanguageSwitchFeedbackChanged,
                        &AppState::waitingForApplicationChanged}) {
        connect(&appState, signal, this, &DesktopRecordingOverlayView::refresh);
    }
    // The input level goes straight to the meter; it changes neither face nor layout, so a full
    // refresh would be wasted.
    connect(&appState, &AppState::recordingInputLevelChanged, this,
            [this] { m_levelIndicator->setLevel(m_appState.recordingInputLevel()); });
    // The label's palette is set in refresh(), and the painted parts read their colours while
    // painting, so a new scheme needs both calls.
    connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, [this] {
        refresh();
        update();
    });
    m_levelIndicator->setLevel(appState.recordingInputLevel());
    // Expansion, chip and face are set to match the state before the first refresh(), so it finds
    // no difference and starts no animation.
    m_expansion = targetExpansion();
    if (const auto &notice = appState.transcriptionLanguageSwitchFeedback()) {
        m_chipLabel = notice->shortLabel;
        m_chipProgress = 1;
    }
    m_face = overlayFace(appState);
    refresh();
}

DesktopRecordingOverlayView::~DesktopRecordingOverlayView() = default;

double DesktopRecordingOverlayView::targetExpansion() const
{
    // A language notice holds the pill open just as the pointer does, so it closes only when both
    // are gone.
    return (m_isHovered || m_appState.transcriptionLanguageSwitchFeedback()) ? 1.0 : 0.0;
}

bool DesktopRecordingOverlayView::isAnimating() const
{
    return m_expansionAnimation.state() == QAbstractAnimation::Running
        || m_faceAnimation.state() == QAbstractAnimation::Running
        || m_chipAnimation.state() == QAbstractAnimation::Running || m_levelIndicator->isAnimating()
        || m_activityIndicator->isAnimating();
}

// The idle face has no widgets, so the list is empty; the pill fades in through the painter's
// opacity in paintEvent instead.
std::vector<QWidget *> DesktopRecordingOverlayView::faceWidgets(OverlayFace face) const
{
    switch (face) {
    case OverlayFace::recording:
        return {m_levelIndicator, m_stopButton};
    case OverlayFace::processing:
        return {m_activityIndicator, m_processingText};
    case OverlayFace::grammarSuggestion:
        return {m_grammarCard};
    case OverlayFace::unknownWordPrompt:
        return {m_unknownWordCard};
    case OverlayFace::idle:
        break;
    }
    return {};
}

void DesktopRecordingOverlayView::beginFaceTransition()
{
    // What goes is kept as it looks now and faded out over the new face.
    // Taken before the new face's widgets show, with the old one's effects
    // (a change in the middle of another starts from what is on screen).
    const OverlayFace leaving = m_face;
    // grab() paints through paintEvent, which reads m_face, so refresh() calls this before it
    // stores the new face.
    m_leavingFace = grab();
    m_leavingFaceIsCard = isCard(leaving);
    for (QWidget *widget : faceWidgets(leaving)) {
        widget->setGraphicsEffect(nullptr);
    }
}

void DesktopRecordingOverlayView::setFaceProgress(double progress)
{
    m_faceProgress = progress;
    for (QWidget *widget : faceWidgets(m_face)) {
        // At rest a widget has no effect; the cast then gives null and the widget is passed over.
        if (auto *effect = dynamic_cast<FaceEntranceEffect *>(widget->graphicsEffect())) {
            effect->setProgress(progress);
        }
    }
    update();
}

void DesktopRecordingOverlayView::finishFaceTransition()
{
    m_faceAnimation.stop();
    m_faceProgress = 1;
    // paintEvent takes a null picture as the sign that no transition is running.
    m_leavingFace = QPixmap();
    // Covers the faces that have widgets, not just the current one, so an effect left from an
    // interrupted change goes too.
    for (OverlayFace face : {OverlayFace::recording, OverlayFace::processing, OverlayFace::grammarSuggestion,
                             OverlayFace::unknownWordPrompt}) {
        for (QWidget *widget : faceWidgets(face)) {
            widget->setGraphicsEffect(nullptr);
        }
    }
    update();
}

void DesktopRecordingOverlayView::followNoticeChip()
{
    const auto &notice = m_appState.transcriptionLanguageSwitchFeedback();
    if (notice) {
        // Left as it is when the notice goes, so the chip still has its text while it fades out.
        m_chipLabel = notice->shortLabel;
    }
    const double target = notice ? 1.0 : 0.0;
    if (!animationsEnabled || !isVisible()) {
        m_chipAnimation.stop();
        m_chipProgress = target;
        return;
    }
    // Where the chip is going, not where it is. refresh() comes here for unrelated changes too: a
    // chip at 0.4 on its way to 1 has the heading 1, which equals the target, so its animation
    // runs on instead of starting over.
    const double heading =
        m_chipAnimation.state() == QAbstractAnimation::Running ? m_chipAnimation.endValue().toDouble() : m_chipProgress;
    if (std::abs(heading - target) < 1e-9) {
        return;
    }
    m_chipAnimation.stop();
    // Starts from the present value, so a notice that ends halfway through makes the chip turn
    // round without a jump.
    m_chipAnimation.setStartValue(m_chipProgress);
    m_chipAnimation.setEndValue(target);
    m_chipAnimation.start();
}

void DesktopRecordingOverlayView::hideEvent(QHideEvent *event)
{
    // Off screen nothing is worth animating: everything goes to its end.
    finishFaceTransition();
    m_chipAnimation.stop();
    m_chipProgress = m_appState.transcriptionLanguageSwitchFeedback() ? 1.0 : 0.0;
    if (m_expansionAnimation.state() == QAbstractAnimation::Running) {
        m_expansionAnimation.stop();
        // Stopping leaves the value in mid growth, so the end is set by hand; the pill then has
        // its right size when it is shown again.
        m_expansion = targetExpansion();
    }
    QWidget::hideEvent(event);
}

void DesktopRecordingOverlayView::animateExpansionTo(double target)
{
    if (!animationsEnabled || !isVisible()) {
        m_expansionAnimation.stop();
        m_expansion = target;
        update();
        emit visibleShapeChanged();
        return;
    }
    m_expansionAnimation.stop();
    // From the present size, so a pointer that leaves while the pill grows sends it back from
    // where it is.
    m_expansionAnimation.setStartValue(m_expansion);
    m_expansionAnimation.setEndValue(target);
    m_expansionAnimation.start();
}

void DesktopRecordingOverlayView::setHover(bool hovered)
{
    const OverlayFace face = overlayFace(m_appState);
    // Hover matters to the idle face only, and repeated moves inside the pill must not restart the
    // animation or call onHoverChanged again.
    if (face != OverlayFace::idle || hovered == m_isHovered) {
        return;
    }
    // Stored first, because targetExpansion() reads it. If a notice is up, the target stays 1 even
    // when the pointer leaves.
    m_isHovered = hovered;
    animateExpansionTo(targetExpansion());
    if (m_actions.onHoverChanged) {
        m_actions.onHoverChanged(hovered);
    }
}

void DesktopRecordingOverlayView::refresh()
{
    const OverlayFace face = overlayFace(m_appState);
    // All three must hold; a view that is off screen or has animations turned off changes its face
    // at once.
    const bool transition = face != m_face && animationsEnabled && isVisible();
    if (transition) {
        beginFaceTransition();
    } else if (face != m_face) {
        // Ends a transition that may still be running, so its picture and effects do not linger
        // over the new face.
        finishFaceTransition();
    }
    m_face = face;
    if (transition) {
        for (QWidget *widget : faceWidgets(m_face)) {
            auto *effect = new FaceEntranceEffect(isCard(m_face));
            // The widget takes ownership of the effect and deletes one it had before, so nothing
            // has to be freed here.
            widget->setGraphicsEffect(effect);
        }
        // Stopped first, since start() does nothing on a running animation. Progress is set to 0
        // before the start, so the new face is not drawn at full strength for one frame.
        m_faceAnimation.stop();
        setFaceProgress(0);
        m_faceAnimation.start();
    }
    followNoticeChip();
    const bool recording = m_face == OverlayFace::recording;
    const bool processing = m_face == OverlayFace::processing;
    m_levelIndicator->setVisible(recording);
    m_stopButton->setVisible(recording);
    m_activityIndicator->setVisible(processing);
    m_processingText->setVisible(processing);
    m_grammarCard->setVisible(m_face == OverlayFace::grammarSuggestion);
    m_unknownWordCard->setVisible(m_face == OverlayFace::unknownWordPrompt);
    // Made by processingLabel() in the constructor, so the cast to QLabel holds.
    auto *label = static_cast<QLabel *>(m_processingText);
    QString line = processingText(m_appState);
    if (const auto &application = m_appState.waitingForApplication()) {
        // The capsule holds one line: a long name is cut, not the words
        // around it.
        const QFontMetrics metrics(label->font());
        // 214 less 20 of padding, 32 for the indicator and 8 of space leaves 154 pixels; the fixed
        // words and the ellipsis take their share, and the name gets the rest.
        const int room = processingTextWidth - metrics.horizontalAdvance(QStringLiteral("Waiting for \u2026"));
        const QString name = metrics.elidedText(*application, Qt::ElideRight, room);
        // A shortened name ends with its own ellipsis, so the line is built without a second one.
        // A name that fits keeps the line from processingText().
        if (name != *application) {
            line = QStringLiteral("Waiting for ") + name;
        }
    }
    label->setText(line);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, overlayMutedText());
    label->setPalette(palette);
    // A notice that comes or goes changes the target without any move of the pointer, so the
    // growth is started here as well.
    if (std::abs(m_expansion - targetExpansion()) > 1e-9
        && m_expansionAnimation.state() != QAbstractAnimation::Running) {
        animateExpansionTo(targetExpansion());
    }
    // Comes after setText, because the label's width decides where the processing content sits.
    layoutFaces();
    update();
    emit visibleShapeChanged();
}

void DesktopRecordingOverlayView::setOpaqueFallback(bool opaque)
{
    if (opaque == m_opaqueFallback) {
        return;
    }
    m_opaqueFallback = opaque;
    update();
    emit visibleShapeChanged();
}

QPainterPath DesktopRecordingOverlayView::visibleShape() const
{
    QPainterPath shape;
    // Follows m_face, as paintEvent does, so the outline matches what is painted.
    switch (m_face) {
    case OverlayFace::idle: {
        const QRectF pill = idlePillRect();
        shape.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        break;
    }
    case OverlayFace::recording:
    case OverlayFace::processing: {
        const QRectF capsule = capsuleRect();
        shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        break;
    }
    case OverlayFace::grammarSuggestion:
        // The card gives its shape in its own coordinates; adding its position turns it into the
        // view's.
        shape = m_grammarCard->cardShape().translated(m_grammarCard->pos());
        break;
    case OverlayFace::unknownWordPrompt:
        shape = m_unknownWordCard->cardShape().translated(m_unknownWordCard->pos());
        break;
    }
    return shape;
}

// A face of 214 x 56 in a view of 720 x 364 lands at (253, 308).
QRectF DesktopRecordingOverlayView::faceRect(QSize size) const
{
    // Every face sits at the bottom edge, centred.
    return QRectF((width() - size.width()) / 2.0, height() - size.height(), size.width(), size.height());
}

QRectF DesktopRecordingOverlayView::capsuleRect() const
{
    // The capsule keeps its natural size (content plus padding), centred in
    // its frame so its shadow stays inside the window.
    const QRectF frame = faceRect(QSize(214, 56));
    QSizeF size;
    if (m_face == OverlayFace::processing) {
        // Padding, indicator, gap, text, padding: the widest text, 154, gives the full 214. The
        // height is at least 6 + 18 + 6 = 30.
        size = QSizeF(10 + 32 + 8 + m_processingText->width() + 10, 6 + std::max(18, m_processingText->height()) + 6);
    } else {
        // Meter and stop button with their spaces come to 140 x 38.
        size = QSizeF(8 + 90 + 8 + 26 + 8, 6 + 26 + 6);
    }
    // The 2 pixels upwards match the shift in layoutFaces; if only one of them changes, the
    // widgets sit off centre in their capsule.
    return QRectF(frame.center().x() - size.width() / 2, frame.center().y() - 2 - size.height() / 2, size.width(),
                  size.height());
}

void DesktopRecordingOverlayView::layoutFaces()
{
    const QRectF capsule = faceRect(QSize(214, 56)).translated(0, -2);
    // Recording: meter, then the stop button, 8 apart, centred in the capsule.
    const double recordingWidth = 90 + 8 + 26;
    // The content is 124 wide, so the meter starts 62 left of the centre, and the button 98 (meter
    // 90 plus space 8) further on. The 10 and 13 taken off the height centre each of them
    // vertically.
    m_levelIndicator->move(int(capsule.center().x() - recordingWidth / 2), int(capsule.center().y() - 10));
    m_stopButton->move(int(capsule.center().x() - recordingWidth / 2 + 98), int(capsule.center().y() - 13));
    auto *label = static_cast<QLabel *>(m_processingText);
    label->adjustSize();
    // adjustSize() gives the text its natural width; the cap keeps long status text from pushing
    // the capsule out of its frame.
    const int textWidth = std::min(label->width(), processingTextWidth);
    label->resize(textWidth, label->height());
    const double processingWidth = 32 + 8 + textWidth;
    m_activityIndicator->move(int(capsule.center().x() - processingWidth / 2), int(capsule.center().y() - 9));
    // 40 is the indicator's 32 plus the space of 8.
    label->move(int(capsule.center().x() - processingWidth / 2 + 40),
                int(capsule.center().y() - label->height() / 2.0));
    // Each card keeps its own size; only its place depends on the view.
    m_grammarCard->move(faceRect(m_grammarCard->size()).topLeft().toPoint());
    m_unknownWordCard->move(faceRect(m_unknownWordCard->size()).topLeft().toPoint());
}

void DesktopRecordingOverlayView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The faces hang from the bottom centre, so a new size of the view moves all of them.
    layoutFaces();
    emit visibleShapeChanged();
}

QRectF DesktopRecordingOverlayView::idlePillRect() const
{
    const double e = m_expansion;
    const int width = idlePillWidth(m_appState.settings().shortcut);
    // From a bar of 36 x 8 at rest to the full width x 62. With a width of 200 and e at 0.5 the
    // pill is 118 x 35. The bottom edge stays put, so it grows upwards.
    const QSizeF size(36 + (width - 36) * e, 8 + 54 * e);
    const QRectF frame = faceRect(QSize(width, 62));
    return QRectF(frame.center().x() - size.width() / 2, frame.bottom() - size.height(), size.width(), size.height());
}

QRectF DesktopRecordingOverlayView::idleHoverArea() const
{
    const QRectF frame = faceRect(QSize(idlePillWidth(m_appState.settings().shortcut), 62));
    // The area differs by state: the pointer must reach the bar to open the pill, but may then
    // roam the full frame, even while the pill is still growing, without closing it.
    if (!m_isHovered) {
        // The window takes the pointer only where it draws: on the bar itself.
        return QRectF(frame.center().x() - 18, frame.bottom() - 8, 36, 8);
    }
    return frame;
}

void DesktopRecordingOverlayView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_face == OverlayFace::idle) {
        const QRectF area = idleHoverArea();
        QPainterPath capsule;
        // The rounded ends count: a pointer in the corner of the rectangle, outside the capsule,
        // does not hover.
        capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
        setHover(capsule.contains(event->position()));
    }
    QWidget::mouseMoveEvent(event);
}

void DesktopRecordingOverlayView::leaveEvent(QEvent *event)
{
    // Beyond the window no move events arrive, so this is what ends a hover when the pointer goes
    // out.
    setHover(false);
    QWidget::leaveEvent(event);
}

void DesktopRecordingOverlayView::paintCapsule(QPainter &painter, const QRectF &shape)
{
    paintSoftShadow(painter, shape, shape.height() / 2, 8, QPointF(0, 4), QColor::fromRgbF(0, 0, 0, 0.3f));
    QPainterPath path;
    path.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    painter.fillPath(path, withOpacity(QuillaneUI::surface(), 0.96));
    // The caller passes the shape half a pixel smaller on each side, so this 1 pixel line falls on
    // whole pixels and stays inside the visible shape.
    painter.setPen(QPen(withOpacity(QuillaneUI::border(), 0.85), 1));
    painter.drawPath(path);
}

void DesktopRecordingOverlayView::paintIdlePill(QPainter &painter)
{
    const double e = std::max(0.0, m_expansion);
    const bool dark = overlayIsDark();
    const auto &notice = m_appState.transcriptionLanguageSwitchFeedback();
    const QRectF pill = idlePillRect().adjusted(0.5, 0.5, -0.5, -0.5);

    const QColor shadow = notice ? withOpacity(QuillaneUI::accent(), 0.24) : overlayShadowColor();
    // The shadow grows with the pill, from a blur of 4 and an offset of 2 at rest to 8 and 4 when
    // open.
    paintSoftShadow(painter, pill, pill.height() / 2, 4 + 4 * e, QPointF(0, 2 + 2 * e), shadow);
    QPainterPath path;
    path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.fillPath(
        path, dark ? withOpacity(QuillaneUI::surface(), 0.96) : withOpacity(QuillaneUI::elevatedSurface(), 0.98));
    const QColor outline =
        notice ? withOpacity(QuillaneUI::accent(), 0.6) : withOpacity(QuillaneUI::border(), dark ? 0.85 : 0.34);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
    // At rest only the bar is drawn: badge, text and chip would have almost no size.
    if (e <= 0.01) {
        return;
    }

    painter.save();
    painter.setClipPath(path);
    // Content fades in with the growth. The expansion can pass 1, an opacity cannot.
    painter.setOpacity(painter.opacity() * std::min(1.0, e));
    // Badge, scaled 0.84 … 1 about its centre.
    const double diameter = 22 * e * (0.84 + 0.16 * e);
    // Open, the centre lies 23 from the left edge: 12 of padding and the badge's radius of 11.
    // Both grow with e, so at 0.5 it is 11.5.
    const QPointF badgeCentre(pill.left() + 12 * e + 11 * e, pill.center().y());
    const QRectF badge(badgeCentre.x() - diameter / 2, badgeCentre.y() - diameter / 2, diameter, diameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(notice
                         ? QColor(QuillaneUI::accentSoft())
                         : (dark ? QColor(QuillaneUI::secondarySoft()) : withOpacity(QuillaneUI::secondary(), 0.14)));
    painter.drawEllipse(badge);
    const QColor symbolColor = notice ? QColor(QuillaneUI::accent())
                                      : (dark ? QColor::fromRgbF(1, 1, 1, 0.92f) : QColor(QuillaneUI::secondary()));
    // A font size of 0 is not valid, hence the floor of 1 early in the growth.
    QuillaneSymbols::paint(painter, badge, notice ? QStringLiteral("globe") : QStringLiteral("keyboard"), symbolColor,
                           std::max(1, int(std::round(12 * e))));

    // Text column, clipped to its share of the growth.
    const IdleHintLayout hint = idleHintLayout();
    // Past the badge's radius and a space of 8; in the open pill the text begins 42 from the left
    // edge.
    const double textLeft = badgeCentre.x() + 11 * e + 8 * e;
    const QRectF column(textLeft, pill.top() + 8 * e, hint.columnWidth * e, pill.height() - 16 * e);
    // Intersected with the pill's own clip, so text stays inside both the column and the rounded
    // ends.
    painter.setClipRect(column, Qt::IntersectClip);
    const QFontMetricsF captionMetrics(hint.captionFont);
    const QFontMetricsF primaryMetrics(hint.primaryFont);
    // Two lines, 1 pixel apart, centred in the column as one block.
    const double blockHeight = captionMetrics.height() + 1 + primaryMetrics.height();
    double y = column.center().y() - blockHeight / 2;
    painter.setFont(hint.captionFont);
    painter.setPen(overlayMutedText());
    // Laid out at the full column width from the start; the clip uncovers it as the pill grows, so
    // the words do not shift or get cut anew at each step.
    painter.drawText(QRectF(column.left(), y, hint.columnWidth, captionMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, hint.caption);
    y += captionMetrics.height() + 1;
    painter.setFont(hint.primaryFont);
    painter.setPen(overlayPrimaryText());
    painter.drawText(QRectF(column.left(), y, hint.columnWidth, primaryMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, hint.primary);
    painter.restore();

    // After restore(), so the column's clip, which ends left of the chip, does not cut it away.
    paintChip(painter, column, pill, e);
}

DesktopRecordingOverlayView::IdleHintLayout DesktopRecordingOverlayView::idleHintLayout() const
{
    const bool notice = m_appState.transcriptionLanguageSwitchFeedback().has_value();
    IdleHintLayout layout;
    // Room for the chip is asked for only when there is a notice with a short label to show in it.
    layout.columnWidth = idleTextColumnWidth(m_appState.settings().shortcut, notice && !m_chipLabel.isEmpty());
    layout.captionFont = overlayFont(8, QFont::Medium);
    layout.primaryFont = overlayFont(10, QFont::DemiBold);
    layout.caption = notice ? QCoreApplication::translate("RecordingOverlay", "Active Language")
                            : QCoreApplication::translate("RecordingOverlay", "Shortcut");
    // Shortened to the final width, not the animated one, so the ellipsis stays in place while the
    // pill opens.
    layout.primary = QFontMetricsF(layout.primaryFont)
                         .elidedText(overlayPrimaryHintText(m_appState), Qt::ElideRight, layout.columnWidth);
    return layout;
}

void DesktopRecordingOverlayView::paintChip(QPainter &painter, const QRectF &column, const QRectF &pill, double e)
{
    // The chip with the short label, after the text column; it comes and
    // goes growing from (shrinking to) 0.92 of its size as it fades.
    if (m_chipProgress <= 0.001 || m_chipLabel.isEmpty()) {
        return;
    }
    // Unlike the pill's size, neither the fade nor the scale of the chip shows the spring's
    // overshoot.
    const double shown = std::clamp(m_chipProgress, 0.0, 1.0);
    const double opacity = std::min(1.0, e) * shown;
    painter.save();
    const QFont chipFont = overlayFont(10, QFont::Bold);
    const QFontMetricsF chipMetrics(chipFont);
    // 8 on either side of the label, and below 5 above and under it.
    const double chipWidth = chipMetrics.horizontalAdvance(m_chipLabel) + 16;
    const double chipHeight = chipMetrics.height() + 10;
    const QRectF chip(column.right() + 8 * e, pill.center().y() - chipHeight / 2, chipWidth, chipHeight);
    const double scale = 0.92 + 0.08 * shown;
    painter.translate(chip.center());
    painter.scale(scale, scale);
    painter.translate(-chip.center());
    painter.setOpacity(painter.opacity() * opacity);
    QPainterPath chipPath;
    chipPath.addRoundedRect(chip, chipHeight / 2, chipHeight / 2);
    const QColor chipFill = QuillaneUI::accent();
    painter.fillPath(chipPath, chipFill);
    // 0.54 is half of 1.08, so the ring stays centred and reaches 4 percent beyond the chip on
    // each side: 2 pixels for a chip 50 wide.
    const QRectF ring(chip.center().x() - chip.width() * 0.54, chip.center().y() - chip.height() * 0.54,
                      chip.width() * 1.08, chip.height() * 1.08);
    // Kept so the label can be drawn at the chip's own opacity again after the fainter ring.
    const double base = painter.opacity();
    painter.setOpacity(base * 0.85);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.26f), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    painter.setOpacity(base);
    painter.setFont(chipFont);
    painter.setPen(inkOn(chipFill));
    painter.drawText(chip, Qt::AlignCenter, m_chipLabel);
    painter.restore();
}

void DesktopRecordingOverlayView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_opaqueFallback) {
        // Every pixel the window keeps gets the face's own fill first, so the
        // translucent painting below never shows the black behind it.
        const bool pillLike = m_face == OverlayFace::idle || m_face == OverlayFace::grammarSuggestion
            || m_face == OverlayFace::unknownWordPrompt;
        QColor base =
            pillLike && !overlayIsDark() ? QColor(QuillaneUI::elevatedSurface()) : QColor(QuillaneUI::surface());
        base.setAlpha(255);
        // The fill covers whole rectangles of the shape's region, so edge pixels that antialiasing
        // leaves half covered have the face's colour beneath them.
        for (const QRect &rect : regionOfShape(visibleShape())) {
            painter.fillRect(rect, base);
        }
    }
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_leavingFace.isNull()) {
        // The old face, bottom-centred as every face is, fading out (a card
        // also shrinking towards 0.96 about its bottom centre).
        painter.save();
        // The fading picture needs the clamp too: past 1 its opacity would turn negative.
        const double progress = std::clamp(m_faceProgress, 0.0, 1.0);
        painter.setOpacity(1 - progress);
        const QSizeF size = m_leavingFace.deviceIndependentSize();
        // Placed by the view's present size, which can differ from the one the picture was taken
        // at: 214 x 56 in a view of 640 x 300 goes to (213, 244).
        const QRectF target((width() - size.width()) / 2, height() - size.height(), size.width(), size.height());
        if (m_leavingFaceIsCard) {
            const double scale = 1 - 0.04 * progress;
            const QPointF anchor(target.center().x(), target.bottom());
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // The same fixed point as in FaceEntranceEffect, so the leaving card and an arriving
            // one share their bottom edge.
            painter.translate(anchor);
            painter.scale(scale, scale);
            painter.translate(-anchor);
        }
        painter.drawPixmap(target.topLeft(), m_leavingFace);
        painter.restore();
        // The new face's own drawing comes in as its widgets do.
        painter.setOpacity(entranceOpacity(m_faceProgress));
    }
    switch (m_face) {
    case OverlayFace::idle:
        paintIdlePill(painter);
        break;
    case OverlayFace::recording:
    case OverlayFace::processing:
        paintCapsule(painter, capsuleRect().adjusted(0.5, 0.5, -0.5, -0.5));
        break;
    case OverlayFace::grammarSuggestion:
    case OverlayFace::unknownWordPrompt:
        break; // the cards paint themselves
    }
}

} // namespace quillane::ui
