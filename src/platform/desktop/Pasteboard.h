#pragma once

#include <QString>

namespace quillane::desktop {

// The desktop clipboard (the CLIPBOARD selection on X11). On X11 a selection
// lives only as long as its owner: the application keeps owning it, with its
// event loop running, until the receiving application has read it, and the
// text stays there afterwards.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual bool setText(const QString &text) = 0;
    virtual QString text() = 0;
};

// QClipboard of the running QGuiApplication. Main thread only.
class QtPasteboard : public Pasteboard {
public:
    bool setText(const QString &text) override;
    QString text() override;
};

} // namespace quillane::desktop
