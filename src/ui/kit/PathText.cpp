/*
 * Walks the text once, a word and the blanks after it per turn, and builds a copy in which only
 * words with a slash gain characters. The copy is for display: with its joiners it no longer
 * equals the path it names.
 */
#include "ui/kit/PathText.h"

namespace quillane::ui {

QString withUnbrokenPaths(const QString &text)
{
    static constexpr QChar wordJoiner(0x2060);
    QString result;
    result.reserve(text.size() + text.size() / 4);
    qsizetype wordStart = 0;
    while (wordStart < text.size()) {
        qsizetype wordEnd = wordStart;
        while (wordEnd < text.size() && !text.at(wordEnd).isSpace()) {
            ++wordEnd;
        }
        const QStringView word = QStringView(text).sliced(wordStart, wordEnd - wordStart);
        if (word.contains(QLatin1Char('/'))) {
            for (qsizetype index = 0; index < word.size(); ++index) {
                result += word.at(index);
                const bool breakable = word.at(index) == QLatin1Char('/') || word.at(index) == QLatin1Char('-');
                // The word's last character gets no joiner: "/usr/" gains one after its first
                // slash only, so the line can still break at the blank that follows.
                if (breakable && index + 1 < word.size()) {
                    result += wordJoiner;
                }
            }
        } else {
            result += word;
        }
        // The blanks after the word, where a line may break.
        qsizetype next = wordEnd;
        while (next < text.size() && text.at(next).isSpace()) {
            result += text.at(next);
            ++next;
        }
        wordStart = next;
    }
    return result;
}

} // namespace quillane::ui
