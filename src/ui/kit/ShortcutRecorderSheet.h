#pragma once

// A small modal window that records one key combination and reports it as a
// stored shortcut (macOS key code and Carbon modifier mask). It listens only
// to key events addressed to its own window: no system-wide key monitor, so
// nothing typed into other applications is ever observed. It stores, grabs
// and checks nothing; its presenter closes it from the two callbacks and
// suspends the global shortcuts while it shows.

#include "models/Shortcuts.h"

#include <QDialog>

#include <functional>
#include <optional>

class QKeyEvent;
class QLabel;
class QPushButton;

namespace quillane::ui {

class ShortcutRecorderSheet : public QDialog {
    Q_OBJECT

public:
    ShortcutRecorderSheet(std::function<void()> onCancel, std::function<void(HotkeyShortcut)> onSave,
                          QWidget *parent = nullptr);

    // Names what the shortcut is for in the heading and the window's title
    // ("Record Shortcut for Slot 2"), which a screen reader announces.
    void setSubject(const QString &subject);

    const std::optional<HotkeyShortcut> &capturedShortcut() const { return m_capturedShortcut; }
    QString message() const { return m_message; }
    bool isCapturing() const { return m_capturing; }

    // Decides what one key event means; the sheet feeds every key event of its window here.
    void handle(QKeyEvent *event);

    // The macOS key code of a Qt key event: through the first-level keysym of
    // the event's X key code (so a shifted key is recorded as its key), else
    // the keysym the event carries, else the one its Qt key stands for. None
    // for a key without one.
    static std::optional<quint32> macKeyCode(const QKeyEvent &event);
    // Ctrl, Shift, Alt and Super as the Carbon bits they are stored as.
    static quint32 carbonModifiers(Qt::KeyboardModifiers modifiers);

    static const QString initialMessage;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void reject() override;

private:
    void startCapture();
    void stopCapture();
    void setMessage(const QString &message);
    void refresh();

    std::function<void()> m_onCancel;
    std::function<void(HotkeyShortcut)> m_onSave;
    bool m_capturing = false;
    std::optional<HotkeyShortcut> m_capturedShortcut;
    QString m_message;

    QLabel *m_title;
    QLabel *m_display;
    QLabel *m_messageLabel;
    QPushButton *m_cancel;
    QPushButton *m_save;
};

} // namespace quillane::ui
