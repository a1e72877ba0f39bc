#pragma once

// The settings window's standard controls drawn in the Quillane palette: the
// bordered button, the segmented picker, the check box, the disclosure, the
// slider and the scroll bars. The desktop's widget style would otherwise draw
// them in its own colours (light grey buttons on the dark cards); these read
// the colour scheme whenever they paint, so a theme change restyles them at once.

#include "ui/kit/QuillaneButtons.h"
#include "ui/kit/QuillaneScrollBars.h"
#include "ui/kit/QuillaneUI.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>

#include <optional>

class QButtonGroup;
class QPainter;

namespace quillane::ui {

// The bordered button at the small control size.
class SettingsBorderedButton : public QPushButton {
    Q_OBJECT

public:
    explicit SettingsBorderedButton(const QString &title, std::optional<DynamicColor> tint = std::nullopt,
                                    QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<DynamicColor> m_tint;
};

// A segmented picker: a rounded track holding one checkable segment per
// option; the chosen one is filled with the accent.
class SettingsSegmentedPicker : public QWidget {
    Q_OBJECT

public:
    explicit SettingsSegmentedPicker(const QStringList &titles, QWidget *parent = nullptr);

    QButtonGroup *group() const { return m_group; }
    // Shows `index` as chosen without reporting a click.
    void show(int index);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QButtonGroup *m_group;
};

// A check box with a painted rounded box and check mark.
class SettingsCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit SettingsCheckBox(const QString &title, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &position) const override { return rect().contains(position); }
};

// A disclosure label: a chevron pointing right when closed and down when open.
class SettingsDisclosureButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit SettingsDisclosureButton(const QString &title, QWidget *parent = nullptr);

    void setOpen(bool open);
    bool isOpen() const { return m_open; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_open = false;
};

// A focus ring shows only while the keyboard brought the focus (Tab, Backtab,
// a shortcut); a click focuses a control without ringing it.
void trackKeyboardFocus(QWidget *control);
bool hasKeyboardFocus(const QWidget &control);
// Whether the keyboard brought the focus its window gives `control`, also
// while another window is active.
bool keyboardBroughtFocus(const QWidget &control);
// Focuses `control` as the keyboard does, ringed, also in a window that is
// not active yet (which gives it the focus once it is).
void giveKeyboardFocus(QWidget *control);

// The style sheet of the slider for a colour scheme.
QString settingsSliderStyleSheet(ColorScheme scheme);

} // namespace quillane::ui
