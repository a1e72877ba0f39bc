#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QString>

namespace quillane::desktop {

// The desktop clipboard (the CLIPBOARD selection on X11). On X11 a selection
// lives only as long as its owner: the application keeps owning it, with its
// event loop running, until the receiving application has read it, and the
// text stays there afterwards.
class Pasteboard {
public:
    // A window's request for the text this application holds: on X11 that
    // request is the paste itself, made by the pasting window.
    struct Request {
        quint32 requestor = 0;
        // The form asked for (an atom): a text form, or only the list of forms.
        quint32 target = 0;
    };

    virtual ~Pasteboard() = default;
    virtual bool setText(const QString &text) = 0;
    virtual QString text() = 0;
    // Puts the text on the primary selection as well, which terminal
    // emulators paste with Shift+Insert. It stays there afterwards, as it does
    // on the clipboard.
    virtual bool setPrimaryText(const QString &text) = 0;
    // The requests other windows made for the clipboard or the primary
    // selection since the last setText, oldest first; none where they cannot
    // be seen (a display other than X11).
    virtual QList<Request> requests() = 0;
};

// QClipboard of the running QGuiApplication, whose own X11 connection owns
// the selections and receives the requests. Main thread only.
class QtPasteboard : public Pasteboard, private QAbstractNativeEventFilter {
public:
    bool setText(const QString &text) override;
    QString text() override;
    bool setPrimaryText(const QString &text) override;
    QList<Request> requests() override;

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    void watchRequests();

    bool m_watching = false;
    QList<Request> m_requests;
};

} // namespace quillane::desktop
