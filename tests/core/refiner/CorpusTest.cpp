// Everyday dictations from many walks of life, refined as a fresh
// installation does (the default configuration, no language given). The
// rows live in everyday-dictations.txt so that a rule which breaks an older
// sentence fails at once; add rows, never trim them to pass.
//
// File format: a line is a dictation as the engine wrote it; a following
// line that starts with "=> " is what must come out (no such line: the
// dictation comes out as it went in). "\n" stands for a line break. Lines
// starting with "#" and blank lines are notes.

#include "RefinerTestSupport.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cstdio>

using quillane::DictationContext;
using quillane::LocalTranscriptRefiner;
using quillane::TranscriptRefinementConfig;

namespace {

struct CorpusRow {
    int line = 0;
    QString text;
    QString expected;
};

QString unescaped(const QString &field)
{
    QString out = field;
    out.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return out;
}

QString escaped(const QString &text)
{
    QString out = text;
    out.replace(QStringLiteral("\n"), QStringLiteral("\\n"));
    return out;
}

std::vector<CorpusRow> readCorpus(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    std::vector<CorpusRow> rows;
    QTextStream in(&file);
    int number = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        ++number;
        if (line.trimmed().isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(QStringLiteral("=> "))) {
            if (rows.empty()) {
                ADD_FAILURE() << "line " << number << ": an expected output without a dictation";
                continue;
            }
            rows.back().expected = unescaped(line.mid(3));
            continue;
        }
        const QString text = unescaped(line);
        rows.push_back({number, text, text});
    }
    return rows;
}

QString refined(const QString &text)
{
    return LocalTranscriptRefiner::refineWith(TranscriptRefinementConfig::defaultConfig(), text, DictationContext{})
        .refinedText;
}

TEST(EverydayDictations, ComeOutAsMeant)
{
    const std::vector<CorpusRow> rows =
        readCorpus(quillane::test::fixturePath("../core/refiner/everyday-dictations.txt"));
    ASSERT_FALSE(rows.empty());
    for (const CorpusRow &row : rows) {
        const QString actual = refined(row.text);
        if (actual != row.expected) {
            ADD_FAILURE() << "everyday-dictations.txt line " << row.line
                          << "\n  said:     " << escaped(row.text).toStdString()
                          << "\n  expected: " << escaped(row.expected).toStdString()
                          << "\n  got:      " << escaped(actual).toStdString();
        }
    }
}

// A tool, not a test: refines every line of the file named by
// QUILLANE_REFINE_LINES and prints each with what comes out. Run with
// --gtest_also_run_disabled_tests --gtest_filter='*RefineLines*'.
TEST(EverydayDictations, DISABLED_RefineLines)
{
    const QString path = qEnvironmentVariable("QUILLANE_REFINE_LINES");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.trimmed().isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        std::printf("%s\n=> %s\n", qPrintable(line), qPrintable(escaped(refined(unescaped(line)))));
    }
}

} // namespace
