#pragma once

#include <QString>

namespace quillane {

// True when the absolute `path` names an entry strictly inside `folder`
// (at any depth), compared component by component, never by text prefix.
// The folders on the way are resolved by the system: ".", ".." and links in
// them lead where the system would go, so after a link ".." is the parent of
// the link's target, wherever that is. The entry itself is not followed: a
// link inside the folder counts as inside and is handled as a link, whatever
// it points to. The folder and the entry's parent folder must exist; a
// relative path, an empty one or one ending in "/", "." or ".." is never
// inside.
bool liesInside(const QString &path, const QString &folder);

} // namespace quillane
