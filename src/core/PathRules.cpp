/*
 * Answers from the disk as it stands at the call: both folders are resolved first, then their
 * components are compared.
 */
#include "core/PathRules.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace quillane {

bool liesInside(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty() || !QDir::isAbsolutePath(path)) {
        return false;
    }
    const QString outerPath = QFileInfo(folder).canonicalFilePath();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    // The slash stays in the left part, so for "/a" the parent is "/" and not an empty path.
    const QString parent = QFileInfo(path.left(slash + 1)).canonicalFilePath();
    if (outerPath.isEmpty() || parent.isEmpty() || name.isEmpty() || name == QLatin1String(".")
        || name == QLatin1String("..")) {
        return false;
    }
    const QStringList outer = outerPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList inner = parent.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    inner.append(name);
    // The folder itself ends here: "/x/y" against "/x/y" gives two components each. Past this
    // check inner.at(i) is in range.
    if (inner.size() <= outer.size()) {
        return false;
    }
    for (qsizetype i = 0; i < outer.size(); ++i) {
        if (inner.at(i) != outer.at(i)) {
            return false;
        }
    }
    return true;
}

} // namespace quillane
