// Shared main of every test program: a QApplication (offscreen unless the
// test's wrapper chose a real display) and GoogleTest, in folders of the
// program's own.

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace {

// The program and everything it starts (Quillane itself, browsers, sound
// clients, the spell checker) keep their files in a home, runtime folder and
// temporary folder of this run, removed when it ends: a developer runs the
// tests beside their own Quillane, whose single-instance lock and recordings
// are in their runtime folder, and font, shader, browser and word-list files
// would otherwise pile up in their home.
bool useFoldersOfItsOwn(const QTemporaryDir &own)
{
    if (!own.isValid()) {
        return false;
    }
    const QDir root(own.path());
    const std::pair<const char *, const char *> folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"TMPDIR", "tmp"},
    };
    for (const auto &[name, folder] : folders) {
        const QString path = root.filePath(QString::fromLatin1(folder));
        if (!root.mkpath(path)
            || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            return false;
        }
        qputenv(name, QFile::encodeName(path));
    }
    qputenv("QUILLANE_TEST_FOLDERS", QFile::encodeName(own.path()));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Started in folders that are already a test's own, it keeps them: a
    // second process of the same test, or a test in run-with-keyring.sh,
    // whose keyring is in the home it gives.
    std::optional<QTemporaryDir> own;
    if (!qEnvironmentVariableIsSet("QUILLANE_TEST_FOLDERS")) {
        own.emplace(QDir::tempPath() + QStringLiteral("/quillane-test-XXXXXX"));
        if (!useFoldersOfItsOwn(*own)) {
            std::fprintf(stderr, "the test's own folders could not be made in %s\n", qPrintable(QDir::tempPath()));
            return 1;
        }
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillane-tests"));
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
