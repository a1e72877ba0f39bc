#pragma once

// Texts that name folders and files, for labels that wrap.

#include <QString>

namespace quillane::ui {

// `text` as a wrapping label shows it with every path whole: a word joiner
// (U+2060, drawn as nothing) after each "/" and "-" of a word that holds a
// "/", so lines break between words only, never as "/usr/" and "local/bin".
// Words without a "/" are left as they are.
QString withUnbrokenPaths(const QString &text);

} // namespace quillane::ui
