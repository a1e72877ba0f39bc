#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

#include <xcb/xcb.h>

struct _XDisplay;

namespace quillane::desktop {

// One private connection to the X server, independent of the one Qt uses for
// its own windows, so that it also works when the application's windows are
// not on X11 at all. Requests go through xcb, where every error comes back to
// the caller instead of reaching Xlib's process-wide error handler; Xlib is
// only there for the XTest extension. Lives on the main thread.
class X11Connection : public QObject {
    Q_OBJECT
public:
    // An empty name means $DISPLAY.
    explicit X11Connection(const QString &displayName = {}, QObject *parent = nullptr);
    ~X11Connection() override;

    bool isOpen() const { return m_xcb != nullptr; }
    // The display actually used (":3"); empty when none could be opened.
    QString displayName() const { return m_displayName; }

    xcb_connection_t *xcb() const { return m_xcb; }
    _XDisplay *xlib() const { return m_display; }
    xcb_window_t root() const { return m_root; }

    xcb_atom_t atom(const char *name);

    // Raw property bytes and their format (8, 16 or 32); nothing when the
    // window is gone or the property is not set.
    struct Property {
        xcb_atom_t type = XCB_NONE;
        int format = 0;
        QByteArray data;
    };
    std::optional<Property> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY);
    std::vector<quint32> cardinals(xcb_window_t window, xcb_atom_t name, xcb_atom_t type);
    std::optional<QString> utf8Property(xcb_window_t window, const char *name);

    // Whether `window` is one of `ancestors` or lies inside one of them.
    bool isWithin(xcb_window_t window, const QList<quint32> &ancestors);
    // Whether `window` was made by the X client (the connection) that made
    // one of `windows`: the server hands each client its own range of ids.
    bool isOfSameClient(xcb_window_t window, const QList<quint32> &windows) const;
    // The process of the X client that made `window`, as the server knows it
    // (the X-Resource extension); nothing where the server cannot tell.
    std::optional<qint64> processOfClient(xcb_window_t window);

    // Asks for PropertyNotify on the root window; changes arrive as propertyChanged.
    bool watchRootProperties();

    void flush();
    // One round trip: every request sent before has been processed by the server.
    bool sync();

signals:
    void propertyChanged(quint32 window, quint32 atom);

private:
    void drainEvents();
    void scheduleDrain();

    _XDisplay *m_display = nullptr;
    xcb_connection_t *m_xcb = nullptr;
    xcb_window_t m_root = XCB_NONE;
    // The bits of a resource id that a client picks; the rest name the client.
    quint32 m_resourceIdMask = 0;
    QString m_displayName;
    QHash<QByteArray, xcb_atom_t> m_atoms;
    bool m_drainScheduled = false;
};

} // namespace quillane::desktop
