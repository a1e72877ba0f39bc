#include "ui/kit/ShortcutRecorderSheet.h"

#include "platform/x11/X11KeyTable.h"
#include "platform/x11/X11Session.h"
#include "ui/kit/QuillaneButtons.h"
#include "ui/kit/QuillaneFonts.h"
#include "ui/kit/QuillaneTheme.h"
#include "ui/kit/QuillaneUI.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillane::ui {

const QString ShortcutRecorderSheet::initialMessage = QStringLiteral("Press a key combination now.");

namespace {

// The rounded grey box the captured combination is shown in.
class ShortcutDisplayBox : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(QColor(128, 128, 128), 0.12));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        painter.end();
        QLabel::paintEvent(event);
    }
};

// Cancel and Save in the settings window's button looks: bordered, and filled
// in the accent colour for the prominent one.
class SheetButton : public QPushButton {
public:
    SheetButton(const QString &title, bool prominent)
        : QPushButton(title)
        , m_prominent(prominent)
    {
        setFont(prominent ? QuillaneFonts::system(13, QFont::DemiBold) : QuillaneFonts::system(12));
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        connect(&QuillaneTheme::instance(), &QuillaneTheme::schemeChanged, this, [this] { update(); });
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + (m_prominent ? 28 : 24),
                metrics.height() + (m_prominent ? 16 : 10)};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Only bare Space, Return and Enter press a focused sheet button; every
    // other key, Ctrl+Shift+Space among them, goes on to the capture.
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (event->key() == Qt::Key_Space) {
                QPushButton::keyPressEvent(event);
                return;
            }
            if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
                click();
                return;
            }
        }
        event->ignore();
    }
    void keyReleaseEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
            QPushButton::keyReleaseEvent(event);
            return;
        }
        event->ignore();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const ColorScheme scheme = QuillaneTheme::instance().scheme();
        const SettingsControlState state{isEnabled(), isEnabled() && underMouse(), isDown(), hasFocus()};
        if (m_prominent) {
            paintFilledButton(painter, rect(), text(), font(), QuillaneUI::accent().resolve(scheme), state, scheme);
        } else {
            paintSettingsBorderedButton(painter, rect(), text(), font(), state, std::nullopt, scheme);
        }
    }

private:
    bool m_prominent;
};

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

// The X keysyms of the Qt keys that carry no native keysym (offscreen, synthesised events).
std::optional<std::uint32_t> keysymForQtKey(int key)
{
    if (key >= 0x20 && key <= 0xff) {
        return static_cast<std::uint32_t>(key);
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        return 0xffbe + static_cast<std::uint32_t>(key - Qt::Key_F1);
    }
    switch (key) {
    case Qt::Key_Escape:
        return 0xff1b;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 0xff09;
    case Qt::Key_Backspace:
        return 0xff08;
    case Qt::Key_Return:
        return 0xff0d;
    case Qt::Key_Enter:
        return 0xff8d;
    case Qt::Key_Delete:
        return 0xffff;
    case Qt::Key_Home:
        return 0xff50;
    case Qt::Key_End:
        return 0xff57;
    case Qt::Key_PageUp:
        return 0xff55;
    case Qt::Key_PageDown:
        return 0xff56;
    case Qt::Key_Left:
        return 0xff51;
    case Qt::Key_Up:
        return 0xff52;
    case Qt::Key_Right:
        return 0xff53;
    case Qt::Key_Down:
        return 0xff54;
    default:
        return std::nullopt;
    }
}

} // namespace

ShortcutRecorderSheet::ShortcutRecorderSheet(std::function<void()> onCancel, std::function<void(HotkeyShortcut)> onSave,
                                             QWidget *parent)
    : QDialog(parent)
    , m_onCancel(std::move(onCancel))
    , m_onSave(std::move(onSave))
    , m_message(initialMessage)
{
    setObjectName(QStringLiteral("shortcutRecorderSheet"));
    setWindowTitle(QStringLiteral("Record Shortcut"));
    setModal(true);
    setFixedWidth(460);
    QuillaneTheme::applyTo(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    m_title = new QLabel(QStringLiteral("Record Shortcut"));
    m_title->setObjectName(QStringLiteral("shortcutRecorderTitle"));
    m_title->setFont(QuillaneFonts::system(17, QFont::Bold));
    column->addWidget(m_title);
    auto *hint = new QLabel(QStringLiteral("Include at least one modifier key (Ctrl, Alt, Shift, or Super)."));
    hint->setWordWrap(true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint);
    m_display = new ShortcutDisplayBox;
    m_display->setObjectName(QStringLiteral("shortcutDisplay"));
    m_display->setTextFormat(Qt::PlainText);
    m_display->setAlignment(Qt::AlignCenter);
    m_display->setFixedHeight(72);
    m_display->setFont(QuillaneFonts::monospaced(15));
    column->addWidget(m_display);
    m_messageLabel = new QLabel;
    m_messageLabel->setObjectName(QStringLiteral("shortcutMessage"));
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setFont(QuillaneFonts::caption());
    m_messageLabel->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_messageLabel);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new SheetButton(QStringLiteral("Cancel"), false);
    m_cancel->setObjectName(QStringLiteral("shortcutCancel"));
    m_save = new SheetButton(QStringLiteral("Save"), true);
    m_save->setObjectName(QStringLiteral("shortcutSave"));
    m_save->setDefault(false);
    m_save->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    // Keys go to the capture: a button takes the focus only from Tab, never
    // from a click, and passes on every key it does not press with.
    m_cancel->setFocusPolicy(Qt::TabFocus);
    m_save->setFocusPolicy(Qt::TabFocus);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);
    setFocusPolicy(Qt::StrongFocus);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_onCancel) {
            m_onCancel();
        }
    });
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (m_capturedShortcut && m_onSave) {
            m_onSave(*m_capturedShortcut);
        }
    });
    refresh();
}

std::optional<quint32> ShortcutRecorderSheet::macKeyCode(const QKeyEvent &event)
{
    // A stored key code names a key, not a symbol: with Shift held the event's
    // keysym is the shifted one ("exclam" for Ctrl+Shift+1), which names no
    // key, so the key's own first-level symbol is asked of the layout.
    if (event.nativeScanCode() != 0) {
        if (const auto keysym = x11::levelOneKeysym(event.nativeScanCode())) {
            if (const auto code = x11::macKeyCodeForKeysym(*keysym)) {
                return *code;
            }
        }
    }
    if (event.nativeVirtualKey() != 0) {
        if (const auto code = x11::macKeyCodeForKeysym(event.nativeVirtualKey())) {
            return *code;
        }
    }
    if (const auto keysym = keysymForQtKey(event.key())) {
        if (const auto code = x11::macKeyCodeForKeysym(*keysym)) {
            return *code;
        }
    }
    return std::nullopt;
}

quint32 ShortcutRecorderSheet::carbonModifiers(Qt::KeyboardModifiers modifiers)
{
    quint32 mask = 0;
    if (modifiers & Qt::ControlModifier) {
        mask |= x11::carbonCommand;
    }
    if (modifiers & Qt::ShiftModifier) {
        mask |= x11::carbonShift;
    }
    if (modifiers & Qt::AltModifier) {
        mask |= x11::carbonOption;
    }
    if (modifiers & Qt::MetaModifier) {
        mask |= x11::carbonControl;
    }
    return mask;
}

void ShortcutRecorderSheet::setSubject(const QString &subject)
{
    const QString title = QStringLiteral("Record Shortcut for %1").arg(subject);
    setWindowTitle(title);
    m_title->setText(title);
}

void ShortcutRecorderSheet::handle(QKeyEvent *event)
{
    if (!m_capturing) {
        return;
    }
    // Modifier presses and releases are the "flags changed" events. Letting
    // go of the modifiers of a captured combination is part of typing it: the
    // hint is for a combination not yet complete.
    if (isModifierKey(event->key())) {
        if (!m_capturedShortcut) {
            setMessage(QStringLiteral("Press a non-modifier key while holding your modifiers."));
        }
        return;
    }
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat()) {
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (m_onCancel) {
            m_onCancel();
        }
        return;
    }
    // Unmodified, Return makes no shortcut; once one is captured it saves it.
    if (m_capturedShortcut && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_save->click();
            return;
        default:
            break;
        }
    }
    const std::optional<quint32> keyCode = macKeyCode(*event);
    if (!keyCode) {
        setMessage(QStringLiteral("That key cannot be used in a shortcut."));
        return;
    }
    const quint32 mask = carbonModifiers(event->modifiers());
    if (mask == 0) {
        m_message = QStringLiteral("Add at least one modifier key.");
        m_capturedShortcut.reset();
        refresh();
        return;
    }
    m_capturedShortcut = HotkeyShortcut{*keyCode, mask};
    m_message = QStringLiteral("Shortcut captured. Press Save to apply.");
    refresh();
}

bool ShortcutRecorderSheet::event(QEvent *event)
{
    // Claims every key before any application shortcut or button sees it.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    // A bare Tab makes no shortcut: it goes on to the buttons in their order
    // on the screen, Cancel first, so that every button is reached (from
    // Cancel, Tab goes on to Save once there is something to save).
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
            m_cancel->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QDialog::event(event);
}

void ShortcutRecorderSheet::keyPressEvent(QKeyEvent *event)
{
    handle(event);
    event->accept();
}

void ShortcutRecorderSheet::keyReleaseEvent(QKeyEvent *event)
{
    if (isModifierKey(event->key())) {
        handle(event);
    }
    event->accept();
}

void ShortcutRecorderSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    startCapture();
}

void ShortcutRecorderSheet::hideEvent(QHideEvent *event)
{
    stopCapture();
    QDialog::hideEvent(event);
}

void ShortcutRecorderSheet::reject()
{
    // The window manager's close button counts as Cancel; the presenter closes the sheet.
    if (m_onCancel) {
        m_onCancel();
    }
}

void ShortcutRecorderSheet::startCapture()
{
    stopCapture();
    m_capturing = true;
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void ShortcutRecorderSheet::stopCapture()
{
    m_capturing = false;
}

void ShortcutRecorderSheet::setMessage(const QString &message)
{
    m_message = message;
    refresh();
}

void ShortcutRecorderSheet::refresh()
{
    if (m_capturedShortcut) {
        m_display->setText(m_capturedShortcut->displayText());
        m_display->setForegroundRole(QPalette::WindowText);
    } else {
        m_display->setText(QStringLiteral("Waiting for input..."));
        m_display->setForegroundRole(QPalette::PlaceholderText);
    }
    m_messageLabel->setText(m_message);
    m_save->setEnabled(m_capturedShortcut.has_value());
}

} // namespace quillane::ui
