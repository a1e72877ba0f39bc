#include "ui/overlay/OverlayCompositing.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QPolygon>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

namespace quillane::ui {

namespace {

std::optional<bool> compositesOverride;

// The screen part of $DISPLAY (":1.0" is screen 0); Qt connects to the same display.
int x11ScreenNumber()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
    if (dot < 0) {
        return 0;
    }
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok && screen >= 0 ? screen : 0;
}

bool x11CompositingManagerRuns(xcb_connection_t *connection)
{
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(x11ScreenNumber());
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, quint16(name.size()), name.constData()), nullptr);
    if (!atom) {
        return false;
    }
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE) {
        return false; // nobody ever created the name, so nobody owns it
    }
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

} // namespace

bool desktopComposites()
{
    if (compositesOverride) {
        return *compositesOverride;
    }
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        return true;
    }
    return x11CompositingManagerRuns(x11->connection());
}

void setDesktopCompositesForTesting(std::optional<bool> composites)
{
    compositesOverride = composites;
}

QRegion regionOfShape(const QPainterPath &shape)
{
    QRegion region;
    for (const QPolygonF &polygon : shape.toFillPolygons()) {
        region += QRegion(polygon.toPolygon(), Qt::WindingFill);
    }
    return region;
}

} // namespace quillane::ui
