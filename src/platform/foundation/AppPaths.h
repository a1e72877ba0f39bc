#pragma once

#include <QString>

namespace quillane::AppPaths {

// $XDG_DATA_HOME/Quillane: models, user-installed engines, the Gemma cache.
QString applicationSupport();

// The private per-user temporary folder: $XDG_RUNTIME_DIR/quillane, else
// /tmp/quillane-<uid> (whatever TMPDIR says). Created 0700 on first use.
// Recordings hold the user's voice, so another user must never be able to
// read them or plant a link here. Empty when neither can be used (the /tmp
// one taken by another user, say).
QString temporaryFolder();

// Where the private temporary folder is, or would be, and what keeps it from
// being used: empty when nothing does. `sharedTemporaryFolder` is the
// system's /tmp, given otherwise only by tests.
struct PrivateFolder {
    QString path;
    QString problem;
};
PrivateFolder temporaryFolderStatus(const QString &sharedTemporaryFolder = QStringLiteral("/tmp"));

// Where the installed package keeps its shared files (<bin>/../share/quillane),
// or $QUILLANE_SHARE_DIR when set. May not exist. Right also before the
// application object exists; empty only when the program's file is unknown.
QString shareFolder();

// True when `path` lies strictly inside `folder`: the one rule of
// quillane::liesInside (core/PathRules.h). The entry itself is not followed,
// so whoever writes to it must not follow a link there either.
bool isInside(const QString &path, const QString &folder);

} // namespace quillane::AppPaths
