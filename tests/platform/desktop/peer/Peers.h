#pragma once

#include "PeerOutput.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace quillane::test {

class LocalHttpServer;

// The peer program, for tests that start it some other way (a desktop entry).
QString textPeerPath();

// Another application with one line edit, run as its own process (see
// TextPeerMain.cpp, or its GTK twin gtk_text_peer.py). `accessible` false keeps it off the accessibility bus, so
// only synthesised keys can reach it.
class TextPeer {
public:
    // gtkRichText: a GTK source view (as text editors use) instead of a line
    // edit, whose text may hold bold runs and which has its own undo.
    // officeParagraph: a paragraph as an office suite shows it under GTK
    // (LibreOffice Writer): the toolkit says "gtk", but the offsets count
    // UTF-16 units, and one between the halves of an emoji splits it.
    // officeDocument: paragraphs of that kind, one per line of the text
    // set, a selection reaching from one into the next as in a document.
    enum class Toolkit { qt, gtk, gtkRichText, officeParagraph, officeDocument };
    // `filler` labels come before the field in the window (the GTK peer only).
    explicit TextPeer(QString name, bool accessible = true, Toolkit toolkit = Toolkit::qt, int filler = 0);
    ~TextPeer();
    TextPeer(const TextPeer &) = delete;
    TextPeer &operator=(const TextPeer &) = delete;

    // The field keeps its text in capitals, as code and postcode fields do:
    // whatever reaches it is turned to upper case at once. The GTK peer
    // only; call before start().
    void keepTextInCapitals() { m_capitals = true; }
    // The view takes no text (not editable), its caret shown, as a log or a
    // document opened read-only. The rich-text peer only; call before start().
    void takeNoText() { m_readOnly = true; }
    // Starts it and waits until its window is shown.
    bool start();
    qint64 pid() const;
    quint32 window() const { return m_output.window; }
    QString name() const { return m_name; }

    // The text as last reported by the peer.
    QString text() const { return m_output.text; }
    bool waitForText(const QString &expected, int timeoutMs = 30000);
    // For the rich-text peer, runs between "**" in `text` are set in bold
    // (offsets count the text without the markers).
    bool setText(const QString &text, int cursor, int selectionStart = -1, int selectionLength = 0);
    // The rich-text peer's text with its bold runs between "**", as last reported.
    QString richText() const { return m_output.rich; }
    bool waitForRichText(const QString &expected, int timeoutMs = 30000);
    // Its editor's own undo, one step (the rich-text peer only).
    bool undo();
    // Writes through the accessibility interface are ignored until the next
    // key press (as a browser's field accepts them and keeps its text); keys
    // and pastes still go in.
    bool refuseWrites();
    // The next change of its text holds the peer for `ms` after it is
    // applied: an accessibility write gets its answer that much later. With
    // `undo` the peer then takes the change back, and refuses writes as
    // refuseWrites() does. The Qt peer only.
    bool stallNextChange(int ms, bool undo = false);
    // The peer's event loop is held `ms` at a time with 5 ms free between
    // (0 ends it), so every accessibility call waits for its answer. The Qt
    // peer only.
    bool beBusy(int ms);
    // The next Ctrl+V finds the peer busy for `ms` before it takes the
    // clipboard; with `ms` < 0 it never reaches the field. The Qt peer only.
    bool holdNextPaste(int ms);
    // Every insertion, whatever brings it, is applied `ms` after the peer has
    // answered it. The GTK line entry only.
    bool applyInsertionsLate(int ms);
    // The next `count` insertions (every one, with `count` < 0) are turned
    // down, as a validator does; deletions go in. The GTK line entry only.
    bool refuseInsertions(int count);
    // The office paragraph reports one character more than it returns.
    bool miscountCharacters();
    // The office paragraph answers the next `count` questions for its caret
    // or its selection `ms` late.
    bool answerThePlaceLate(int ms, int count);
    // Nothing in its window has the focus for `ms`, as in a window just
    // shown; then its field has it again. The GTK peer only.
    bool blur(int ms);
    // Raises and focuses its own window from inside the peer, then asks the
    // window manager for it as a taskbar would.
    bool activate();
    void stop();

private:
    bool command(const QByteArray &line);
    void readOutput();

    QString m_name;
    bool m_accessible;
    Toolkit m_toolkit;
    int m_filler;
    bool m_capitals = false;
    bool m_readOnly = false;
    std::unique_ptr<QProcess> m_process;
    PeerOutput m_output;
};

// A terminal emulator whose input is recorded byte for byte: xterm, or a GTK
// (xfce4-terminal, VTE) or Qt (qterminal) one.
class TerminalPeer {
public:
    enum class Program { xterm, xfce4Terminal, qterminal };
    enum class PasteKeys {
        // As terminal users commonly have it, and as xfce4-terminal and GNOME
        // Terminal come: Ctrl+Shift+V pastes the clipboard, Shift+Insert the
        // primary selection.
        ctrlShiftV,
        // XTerm as installed: Ctrl+Shift+V is the control character 0x16,
        // Shift+Insert pastes the primary selection.
        stock,
        // Neither key pastes anything.
        none,
    };
    // `fullScreen`: the xterm covers the whole screen, as a full-screen editor does.
    explicit TerminalPeer(bool fullScreen = false, PasteKeys keys = PasteKeys::ctrlShiftV);
    // Another terminal than xterm, its paste keys as installed: Shift+Insert
    // pastes the primary selection.
    explicit TerminalPeer(Program program);
    ~TerminalPeer();
    TerminalPeer(const TerminalPeer &) = delete;
    TerminalPeer &operator=(const TerminalPeer &) = delete;

    bool start();
    qint64 pid() const;
    QByteArray received() const;
    bool waitForReceived(const QByteArray &expected, int timeoutMs = 30000);
    void stop();

private:
    bool m_fullScreen;
    PasteKeys m_keys;
    Program m_program = Program::xterm;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
};

// A web browser in a real window showing one page with one focused text field,
// a <textarea> or a contenteditable element, or a read-only <textarea> or
// <input> holding "Read me.", above a list of `rows` rows with a link each (a
// large page takes a browser seconds to name its focused field through the
// accessibility interface). The page reports the field's text
// to a loopback server whenever it changes, so the test sees what the page
// holds without asking the accessibility interface it exercises. Each browser
// runs with a throw-away profile and its accessibility switched on.
class BrowserPeer {
public:
    enum class Browser { chromium, firefox };
    enum class Field { textarea, contentEditable, readOnlyTextarea, readOnlyInput };
    BrowserPeer(Browser browser, Field field, int rows = 0);
    ~BrowserPeer();
    BrowserPeer(const BrowserPeer &) = delete;
    BrowserPeer &operator=(const BrowserPeer &) = delete;

    // Starts the browser and waits, generously, until the page is loaded and
    // its field has the keyboard focus.
    bool start();
    qint64 pid() const;
    QString text() const;
    bool waitForText(const QString &expected, int timeoutMs = 10000);
    // The page holds its own thread for `ms`, as one busy with a script of
    // its own: keys wait for it, and so does what it shows. Returns once the
    // page has begun.
    bool holdPage(int ms);
    void stop();
    // Why start() failed, for the test's message.
    QString problem() const { return m_problem; }

private:
    Browser m_browser;
    Field m_field;
    int m_rows;
    QTemporaryDir m_profile;
    std::unique_ptr<LocalHttpServer> m_server;
    std::unique_ptr<QProcess> m_process;
    std::shared_ptr<void> m_state;
    QString m_problem;
};

} // namespace quillane::test
