#pragma once

// Readable GoogleTest failure output for Qt text: quoted, with line breaks,
// tabs and carriage returns shown as escapes so that a difference in white
// space is visible in a failing row.

#include <QByteArray>
#include <QString>

#include <ostream>
#include <string>

namespace quillane::test {

inline std::string visible(const QString &text)
{
    QString shown = text;
    shown.replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\t', QStringLiteral("\\t"))
        .replace(u'\r', QStringLiteral("\\r"));
    return shown.toStdString();
}

} // namespace quillane::test

// Found by argument-dependent lookup, so they live in Qt's namespace.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << quillane::test::visible(text) << '"';
}

inline void PrintTo(const QByteArray &bytes, std::ostream *out)
{
    *out << '"' << quillane::test::visible(QString::fromUtf8(bytes)) << '"';
}
QT_END_NAMESPACE
