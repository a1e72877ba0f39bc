#pragma once

// Small builders the tabs share: themed texts in the dashboard's type styles,
// the accent pill bar, the markers and the two button styles. Every text is
// plain text: names and titles come from outside.

#include "ui/dashboard/DashboardModel.h"
#include "ui/kit/ThemedLabel.h"

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QPushButton>
#include <QWidget>

#include <functional>

class QButtonGroup;

namespace quillane::ui::dashboard {

using ColorSource = std::function<QColor()>;
ColorSource paletteSource(PaletteColor color);

ThemedLabel *textLabel(const QString &text, ColorSource color, const QFont &font);
ThemedLabel *textLabel(const QString &text, PaletteColor color, const QFont &font);
// 11 pt bold monospaced with letter spacing 1, the panels' section labels.
ThemedLabel *sectionLabel(const QString &text, PaletteColor color = PaletteColor::neutral);
// A label on one line that elides at its right end instead of growing.
ThemedLabel *elidedLabel(const QString &text, PaletteColor color, const QFont &font);
// A label on one line that shrinks its font down to `minimumScale` before eliding.
ThemedLabel *shrinkingLabel(const QString &text, ColorSource color, const QFont &font, double minimumScale);
QFont serifFont(int size);
QFont trackedFont(int size, QFont::Weight weight, bool monospaced);

// A filled shape: a pill bar, a circle or a capsule marker.
QWidget *shapeWidget(QSize size, ColorSource color, qreal radius);

// A segmented picker drawn like the settings window's: a rounded track with
// one rounded segment per choice, the chosen one filled with the accent. The
// segments form an exclusive group, so one stays chosen whatever is clicked;
// `chosen` is called only when the choice changes.
class DashboardSegmentedControl : public QWidget {
    Q_OBJECT

public:
    DashboardSegmentedControl(const QString &objectName, const QStringList &labels, int selected,
                              std::function<void(int)> chosen, QWidget *parent = nullptr);

    QButtonGroup *group() const { return m_group; }
    int selectedIndex() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QButtonGroup *m_group;
};

QPushButton *prominentButton(const QString &title, const QString &objectName, PaletteColor tint, bool large);
QPushButton *borderlessButton(const QString &title, const QString &objectName, const QColor &color);

// An installed application's icon as its desktop entry names it: an absolute
// file, a name of the icon theme, or a file of that name among the legacy
// pixmaps; a null icon when none is found.
QIcon installedApplicationIcon(const QString &iconName);

} // namespace quillane::ui::dashboard
