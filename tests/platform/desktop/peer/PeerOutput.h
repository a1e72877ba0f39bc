#pragma once

// What the text peer (TextPeerMain.cpp) reports on its standard output, one
// line each: "ready <window id>" once its window is shown, "text <base64
// UTF-8>" after every change of its text (a rich-text peer also "rich
// <base64>", the text with its bold runs between "**"), "done" after each command. Feed it
// the bytes as they arrive; a line counts once it is complete.

#include <QByteArray>
#include <QString>

namespace quillane::test {

struct PeerOutput {
    void feed(const QByteArray &bytes)
    {
        m_buffer.append(bytes);
        qsizetype newline;
        while ((newline = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(newline);
            m_buffer.remove(0, newline + 1);
            if (line.startsWith("text ")) {
                text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
            } else if (line.startsWith("rich ")) {
                rich = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
            } else if (line.startsWith("ready ")) {
                window = line.mid(6).toUInt();
                ready = true;
            } else if (line == "done") {
                ++done;
            }
        }
    }

    QString text;
    QString rich;
    quint32 window = 0;
    bool ready = false;
    int done = 0;

private:
    QByteArray m_buffer;
};

} // namespace quillane::test
