// Text insertion into LibreOffice Writer under Xvfb + openbox with the
// accessibility bus, where Writer and its GTK 3 plugin are installed (it speaks
// to the accessibility bus only through that plugin); elsewhere the test
// skips. What the document holds is read from the file Writer saves, paragraph
// by paragraph, not through the accessibility interface the insertion uses.

#include "../InsertionOutcome.h"
#include "support/TestSupport.h"

#include "core/QuillaneError.h"
#include "platform/desktop/DesktopAccess.h"
#include "services/insertion/ApplicationTargetResolver.h"
#include "services/insertion/TextInsertionService.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <csignal>

using namespace quillane;
using namespace quillane::insertion;
using quillane::test::outcomeOf;
using quillane::test::runTask;
using quillane::test::waitUntil;

namespace {

const QString gtkPlugin = QStringLiteral("/usr/lib/libreoffice/program/libvclplug_gtk3lo.so");

// xdotool with `arguments`; whether it succeeded.
bool xdotool(const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(3000);
        return false;
    }
    if (output) {
        *output = process.readAllStandardOutput();
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The text of each paragraph (and heading) of a flat OpenDocument text, in
// order; a line break inside a paragraph as U+2028.
std::optional<QStringList> paragraphsOf(const QByteArray &document)
{
    const QString textNamespace = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0");
    QXmlStreamReader xml(document);
    QStringList paragraphs;
    int depth = 0; // inside a paragraph, how many of its elements are open
    while (!xml.atEnd()) {
        xml.readNext();
        const bool ours = xml.namespaceUri() == textNamespace;
        if (xml.isStartElement()) {
            if (depth > 0) {
                ++depth;
                if (ours && xml.name() == QLatin1String("s")) {
                    const QString count = xml.attributes().value(textNamespace, QStringLiteral("c")).toString();
                    paragraphs.last() += QString(count.isEmpty() ? 1 : count.toInt(), QLatin1Char(' '));
                } else if (ours && xml.name() == QLatin1String("tab")) {
                    paragraphs.last() += QLatin1Char('\t');
                } else if (ours && xml.name() == QLatin1String("line-break")) {
                    paragraphs.last() += QChar(0x2028);
                }
            } else if (ours && (xml.name() == QLatin1String("p") || xml.name() == QLatin1String("h"))) {
                depth = 1;
                paragraphs.append(QString());
            }
        } else if (xml.isEndElement() && depth > 0) {
            --depth;
        } else if (xml.isCharacters() && depth > 0) {
            paragraphs.last() += xml.text();
        }
    }
    if (xml.hasError()) {
        return std::nullopt;
    }
    return paragraphs;
}

// Writer showing a document of its own, with a profile of its own.
class WriterDocument {
public:
    // Why Writer cannot be tested here; empty where it can.
    static QString unavailable()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty()) {
            return QStringLiteral("LibreOffice Writer is not installed");
        }
        if (!QFile::exists(gtkPlugin)) {
            return QStringLiteral("LibreOffice's GTK 3 plugin (libreoffice-gtk3) is not installed");
        }
        return {};
    }

    ~WriterDocument()
    {
        if (m_pid > 0) {
            ::kill(pid_t(m_pid), SIGTERM);
        }
        if (m_launcher.state() != QProcess::NotRunning) {
            m_launcher.terminate();
            if (!m_launcher.waitForFinished(20000)) {
                m_launcher.kill();
                m_launcher.waitForFinished(3000);
            }
        }
        if (m_pid > 0 && test::processExists(m_pid)) {
            ::kill(pid_t(m_pid), SIGKILL);
        }
    }

    // Opens `body` (the paragraphs of the document, as its XML) and waits
    // until its window is in front.
    bool open(const QByteArray &body)
    {
        m_file = m_dir.filePath(QStringLiteral("quillane-writer-document.fodt"));
        test::writeFile(m_file,
                        R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:style style:name="Bold" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
  <style:style style:name="Italic" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>
 </office:automatic-styles>
 <office:body><office:text>)"
                            + body + "</office:text></office:body></office:document>\n");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SAL_USE_VCLPLUGIN"), QStringLiteral("gtk3"));
        environment.insert(QStringLiteral("HOME"), m_dir.path());
        m_launcher.setProcessEnvironment(environment);
        m_launcher.setProcessChannelMode(QProcess::MergedChannels);
        m_launcher.setStandardOutputFile(QProcess::nullDevice());
        m_launcher.start(QStringLiteral("soffice"),
                         {QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                          QStringLiteral("-env:UserInstallation=file://") + m_dir.filePath(QStringLiteral("profile")),
                          m_file});
        if (!m_launcher.waitForStarted(30000)) {
            return false;
        }
        // Writer's first start makes its profile: a minute on a loaded machine.
        QByteArray window;
        if (!waitUntil(
                [&] {
                    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                    QStringLiteral("quillane-writer-document")},
                                   &window)
                        && !window.trimmed().isEmpty();
                },
                180000)) {
            return false;
        }
        m_window = window.trimmed().split('\n').constLast();
        QByteArray pid;
        if (!xdotool({QStringLiteral("getwindowpid"), QString::fromLatin1(m_window)}, &pid)) {
            return false;
        }
        m_pid = pid.trimmed().toLongLong();
        return m_pid > 0
            && xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(m_window)});
    }

    qint64 pid() const { return m_pid; }

    bool keys(const QString &names)
    {
        return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")}
                       + names.split(QLatin1Char(' ')));
    }

    // Saves the document as it is now and reads its paragraphs.
    std::optional<QStringList> paragraphs()
    {
        const QDateTime before = QFileInfo(m_file).lastModified();
        if (!keys(QStringLiteral("ctrl+s"))) {
            return std::nullopt;
        }
        std::optional<QStringList> read;
        waitUntil(
            [&] {
                if (QFileInfo(m_file).lastModified() == before) {
                    return false;
                }
                read = paragraphsOf(test::readFile(m_file));
                return read.has_value();
            },
            60000);
        return read;
    }

private:
    QTemporaryDir m_dir;
    QString m_file;
    QProcess m_launcher;
    QByteArray m_window;
    qint64 m_pid = 0;
};

} // namespace

// Writer makes each line of a paste (or of typing) a paragraph of its own: a
// dictated list arrives so, and the paragraphs it made show that it arrived,
// at the caret after bold and italic words or over a selection across a
// paragraph break. A line between them goes in as said, once.
TEST(WriterInsertion, ADictatedListArrivesOnceAParagraphALineAndConfirmed)
{
    if (const QString why = WriterDocument::unavailable(); !why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    WriterDocument writer;
    ASSERT_TRUE(writer.open(R"(<text:p>First paragraph here.</text:p>
<text:p>Start <text:span text:style-name="Bold">bold words</text:span> and <text:span text:style-name="Italic">italic words</text:span> 👍<text:s/></text:p>)"));
    desktop::DesktopAccess desktop = desktop::DesktopAccess::open();
    const auto app = desktop.workspace->runningApplication(writer.pid());
    ASSERT_TRUE(app);
    const TargetApplication target = *ApplicationTargetResolver::targetApplication(*app);
    TextInsertionService service(desktop);
    // The caret at the end of the document. A window just shown may not
    // name its focused paragraph yet while a loaded machine still lays the
    // document out.
    const QString head = QStringLiteral("Start bold words and italic words 👍 ");
    ASSERT_TRUE(writer.keys(QStringLiteral("ctrl+End")));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto read = runTask(desktop.accessibility->focusedText(writer.pid())).text;
            return read && read->value == head && read->selectedRange == desktop::TextRange{head.size(), 0};
        },
        120000))
        << "Writer named no focused paragraph with the caret at its end in two minutes";

    struct Case {
        const char *name;
        QString keys;
        QString dictated;
        QStringList paragraphs;
    };
    const Case cases[] = {
        {"a list at the caret",
         QString(),
         QStringLiteral("Shopping:\n1. Eggs\n\n2. Flour"),
         {QStringLiteral("First paragraph here."), head + QStringLiteral("Shopping:"), QStringLiteral("1. Eggs"),
          QString(), QStringLiteral("2. Flour")}},
        {"a line",
         QStringLiteral("space"),
         QStringLiteral("Done."),
         {QStringLiteral("First paragraph here."), head + QStringLiteral("Shopping:"), QStringLiteral("1. Eggs"),
          QString(), QStringLiteral("2. Flour Done.")}},
        {"a list over a selection across a paragraph break",
         QStringLiteral("shift+Home shift+Left"),
         QStringLiteral("Milk\nBread"),
         {QStringLiteral("First paragraph here."), head + QStringLiteral("Shopping:"), QStringLiteral("1. Eggs"),
          QStringLiteral("Milk"), QStringLiteral("Bread")}},
    };
    const auto focused = [&] { return runTask(desktop.accessibility->focusedText(writer.pid())).text; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.keys.isEmpty()) {
            // Writer takes keys and questions about its text in an order of
            // its own: the dictation waits until the keys show.
            const auto before = focused();
            ASSERT_TRUE(before);
            ASSERT_TRUE(writer.keys(c.keys));
            ASSERT_TRUE(waitUntil(
                [&] {
                    const auto now = focused();
                    return now
                        && (now->element.path != before->element.path || now->value != before->value
                            || now->selectedRange != before->selectedRange);
                },
                30000));
        }
        EXPECT_EQ(runTask(outcomeOf(service, c.dictated, target)).toStdString(), "(no error)");
        const auto paragraphs = writer.paragraphs();
        ASSERT_TRUE(paragraphs) << "Writer did not save the document";
        EXPECT_EQ(paragraphs->join(QStringLiteral(" | ")).toStdString(),
                  c.paragraphs.join(QStringLiteral(" | ")).toStdString());
    }
}
