#pragma once

// The settings window's own row and field pieces: a switch row with an
// explanation, a label with any accessory, a captioned text field, the text
// field look and the filled button. Each follows the colour scheme when it
// paints; none keeps state beyond what its caller binds.

#include "ui/kit/QuillaneButtons.h"
#include "ui/kit/QuillaneUI.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

namespace quillane::ui {

class ThemedLabel;

// A painted on/off switch.
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit SettingsSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

class SettingsToggleRow : public QWidget {
    Q_OBJECT

public:
    SettingsToggleRow(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    SettingsSwitch *toggle() const { return m_switch; }
    // Shows `on` without reporting it as the user's change.
    void setOn(bool on);

Q_SIGNALS:
    // The user flipped the switch.
    void toggled(bool on);

private:
    SettingsSwitch *m_switch;
};

class SettingsAccessoryRow : public QWidget {
    Q_OBJECT

public:
    SettingsAccessoryRow(const QString &title, QWidget *accessory, QWidget *parent = nullptr);
};

// A single-line field in the settings look. It reports a new text when
// editing finishes (Return or the focus leaving), not on each keystroke.
class SettingsTextField : public QLineEdit {
    Q_OBJECT

public:
    explicit SettingsTextField(const QString &placeholder, QWidget *parent = nullptr);

    // Shows `text` unless it is already shown or the user is editing.
    void showText(const QString &text);

Q_SIGNALS:
    void committed(const QString &text);

protected:
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void restyle();
    void showStart();
    QString m_committed;
};

// The multi-line field of the snippet content: as tall as its text wrapped
// at its width, from two lines (also when empty) to four; past four it scrolls.
class SettingsTextArea : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit SettingsTextArea(const QString &placeholder, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void restyle();
    // The text's lines as the field wraps them at its present width.
    int wrappedLineCount() const;
    void followLineCount();
    int heightForLines(int lines) const;

    int m_lines = 1;
};

// The style sheet of the settings text fields for a colour scheme.
QString settingsTextFieldStyleSheet(const char *widgetClass, ColorScheme scheme);

class SettingsLabeledField : public QWidget {
    Q_OBJECT

public:
    SettingsLabeledField(const QString &title, const QString &placeholder, QWidget *parent = nullptr);

    SettingsTextField *field() const { return m_field; }

private:
    SettingsTextField *m_field;
};

// A filled, rounded button in the caller's colours; dims while pressed.
class SettingsFilledButton : public QPushButton {
    Q_OBJECT

public:
    SettingsFilledButton(const QString &title, DynamicColor background, QWidget *parent = nullptr);

    void setBackground(DynamicColor background);
    // Fill and label opacity for a state.
    static double fillOpacity(bool pressed, ColorScheme scheme);
    static double labelOpacity(bool pressed) { return filledButtonLabelOpacity(pressed); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_background;
};

// A neutral bordered button at the small control size, in the Quillane palette.
QPushButton *makeBorderedButton(const QString &title, QWidget *parent = nullptr);

} // namespace quillane::ui
