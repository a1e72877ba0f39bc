/*
 * Implements the service interfaces in memory so that flow tests can run without a desktop, a
 * sound device or a speech engine. Tests steer a fake by writing its public fields (what to
 * return, whether to hold, how to fail) and then read back its counters and logs. The held
 * operations are coroutines that re-check their flag on a 5 ms timer, so the Qt event loop has to
 * keep turning while a test waits for them. The file helpers above the fakes are shared with tests
 * that need real files on disk.
 */
#pragma once

// Stand-ins for what the recording front reaches across the process
// boundary: the desktop, the microphone, the engine, the typing, the key
// grabs and the overlay window.

#include "app/AppState.h"
#include "core/DictationServices.h"
#include "core/ServiceInterfaces.h"
#include "core/SystemServices.h"
#include "core/dictation/DictationCoordinator.h"
#include "platform/desktop/Workspace.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <qcorotimer.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace quillane::test::flow {

// Writes `bytes` as the whole file, creating its folder.
inline void putFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    // ASSERT_TRUE expands to a plain return, so this helper has to stay void. Keeping it separate
    // also lets a coroutine such as stopRecording use it. A failed open ends only this call; the
    // caller carries on with no file written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (executable) {
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
}

inline QByteArray fileBytes(const QString &path)
{
    // An unreadable or absent file and an empty one give the same empty result.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FakeWorkspace final : public desktop::Workspace {
public:
    bool isAvailable() override { return true; }
    std::optional<desktop::RunningApplication> frontmostApplication() override { return frontmost; }
    QList<desktop::RunningApplication> runningApplications() override { return running; }
    std::optional<desktop::RunningApplication> runningApplication(qint64 pid) override
    {
        // Searches `running` alone, so an application set only as `frontmost` is not found by its
        // pid.
        for (const auto &application : running) {
            if (application.processIdentifier == pid) {
                return application;
            }
        }
        return std::nullopt;
    }
    bool activate(const desktop::RunningApplication &) override { return true; }
    bool knowsApplication(const QString &id) override { return installed.contains(id); }
    bool openApplication(const QString &id) override
    {
        // The request is logged before the answer is known, so `opened` also holds ids that were
        // refused.
        opened.append(id);
        return installed.contains(id);
    }
    QStringList windowClassesFor(const QString &id) override { return {id}; }
    bool startWatchingActivations() override { return true; }

    std::optional<desktop::RunningApplication> frontmost;
    QList<desktop::RunningApplication> running;
    QStringList installed;
    QStringList opened;
};

inline desktop::RunningApplication runningApp(qint64 pid, const QString &id, const QString &name)
{
    desktop::RunningApplication application;
    application.processIdentifier = pid;
    application.bundleIdentifier = id;
    application.localizedName = name;
    // The single window id is derived from the pid: pid 50 owns window 50.
    application.windows = {quint32(pid)};
    return application;
}

// A microphone whose opening can be held, writing a short file per recording.
class FakeAudioCapture final : public AudioCapturing {
public:
    explicit FakeAudioCapture(QString folder)
        : m_folder(std::move(folder))
    {
    }
    bool isRecording() const override { return recording; }
    QCoro::Task<void> startRecording() override
    {
        // Counted before the hold, so a test can see `starts` at 1 while `recording` is still
        // false, which is the state of a microphone still opening.
        ++starts;
        // Held open until the test lets go: the microphone is still opening.
        while (holdOpening) {
            // Suspending gives control back to the event loop. A loop without it would block the
            // thread and the test could never clear `holdOpening`.
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        recording = true;
    }
    QCoro::Task<AudioRecording> stopRecording() override
    {
        ++stops;
        recording = false;
        // A fresh UUID gives each recording its own path, so a later recording cannot overwrite an
        // earlier one that a test still checks.
        const QString path =
            QDir(m_folder).filePath(QStringLiteral("quillane-recording-")
                                    + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".wav"));
        // The content is only zero bytes without a WAV header, which suits code that moves, keeps
        // or deletes the file but not code that decodes it.
        putFile(path, QByteArray(8044, '\0'));
        lastFile = path;
        co_return AudioRecording(QUrl::fromLocalFile(path), 1.5, 0.5);
    }
    double currentInputLevel() override
    {
        ++levelReads;
        return level;
    }

    bool recording = false;
    bool holdOpening = false;
    int starts = 0;
    int stops = 0;
    int levelReads = 0;
    double level = 0;
    QString lastFile;

private:
    QString m_folder;
};

class FakeTranscriber final : public Transcribing {
public:
    QCoro::Task<TranscriptionResult> transcribe(QUrl audioURL, QUrl) override
    {
        ++calls;
        lastAudio = audioURL.toLocalFile();
        // Cancellation is noticed as a change in the counter, not as a flag, so an old cancel does
        // not abort a new call. With `cancels` already at 1, this call remembers 1 and stops only
        // once the counter reaches 2.
        const int cancelsBefore = cancels;
        while (holdTranscription && cancels == cancelsBefore) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
        // Checked after the loop, so a cancel wins even if the hold was released during the same 5
        // ms sleep.
        if (cancels != cancelsBefore) {
            throw OperationCancelled();
        }
        co_return TranscriptionResult(text, 10, QStringLiteral("en"), 0.9);
    }
    void cancel() override { ++cancels; }

    QString text = QStringLiteral("hello world");
    bool holdTranscription = false;
    QString lastAudio;
    int calls = 0;
    int cancels = 0;
};

// Hands out the constructor's path at once without checking that a file exists there. The
// using-declaration keeps any other base overloads of prepareModelIfNeeded callable, which the
// override would otherwise hide.
class FakeModelManager final : public ModelManaging {
public:
    explicit FakeModelManager(QString path)
        : m_path(std::move(path))
    {
    }
    using ModelManaging::prepareModelIfNeeded;
    QCoro::Task<QUrl> prepareModelIfNeeded(bool) override { co_return QUrl::fromLocalFile(m_path); }
    ModelStatus currentStatus() const override { return ModelStatus{true, m_path, {}}; }
    void cancel() override {}

private:
    QString m_path;
};

// Types nothing; remembers what it was asked to type, or fails as told.
class FakeTextInserter final : public TextInserting {
public:
    QCoro::Task<InsertedTranscriptSession> insert(QString text, std::optional<TargetApplication> target) override
    {
        // Stored before the failure check, so a failed attempt is still visible in `inserted`.
        inserted.push_back({text, target});
        if (failWith) {
            throw *failWith;
        }
        co_return InsertedTranscriptSession(target, text);
    }
    QCoro::Task<void> replaceInsertedText(InsertedTranscriptSession, QString) override { co_return; }

    std::vector<std::pair<QString, std::optional<TargetApplication>>> inserted;
    // Stays set after it is thrown: later inserts fail too until the test resets it.
    std::optional<QuillaneError> failWith;
};

class FakeHotkeys final : public HotkeyManaging {
public:
    void registerBindings(const std::vector<HotkeyBinding> &bindings) override
    {
        ++registrations;
        // `asked` is kept even when registration fails and `current` is emptied. That is what lets
        // retryRefusedBindings install the same bindings once `failWith` has been reset.
        asked = bindings;
        if (failWith) {
            current.clear();
            throw std::runtime_error(failWith->toStdString());
        }
        current = bindings;
    }
    void retryRefusedBindings() override
    {
        ++retries;
        if (failWith) {
            throw std::runtime_error(failWith->toStdString());
        }
        current = asked;
    }
    void unregister() override
    {
        ++unregistrations;
        current.clear();
        // Forgetting the request as well means a retry after unregistering brings nothing back.
        asked.clear();
    }
    // The pointer refers into `current`, so it must not be used after the next register, retry or
    // unregister call.
    const HotkeyBinding *binding(const QString &id) const
    {
        for (const auto &binding : current) {
            if (binding.id == id) {
                return &binding;
            }
        }
        return nullptr;
    }

    int registrations = 0;
    int unregistrations = 0;
    int retries = 0;
    // What the last registration asked for.
    std::vector<HotkeyBinding> asked;
    std::optional<QString> failWith;
    std::vector<HotkeyBinding> current;
};

// Logs calls as strings in one list, so a test can check their order across different methods.
// Flags are written as numbers: setRecordingActive(true) adds "recording:1".
class FakeOverlay final : public RecordingOverlayPresenting {
public:
    void setStopAction(std::function<void()> action) override { stopAction = std::move(action); }
    void setGrammarActions(std::function<void()>, std::function<void()>, std::function<void(bool)>) override {}
    void setUnknownWordActions(std::function<void()>, std::function<void()>, std::function<void()>,
                               std::function<void(QString)>) override
    {
    }
    void show() override { calls.append(QStringLiteral("show")); }
    void hide() override { calls.append(QStringLiteral("hide")); }
    void teardown() override {}
    void setRecordingActive(bool active) override { calls.append(QStringLiteral("recording:%1").arg(active)); }
    void setGrammarSuggestionActive(bool active) override { calls.append(QStringLiteral("grammar:%1").arg(active)); }
    void setUnknownWordPromptActive(bool active) override { calls.append(QStringLiteral("unknown:%1").arg(active)); }
    void setVisible(bool visible) override { calls.append(QStringLiteral("visible:%1").arg(visible)); }
    void prepareForTextInsertion() override { calls.append(QStringLiteral("prepare")); }

    // Kept so that a test can press stop by calling it; it is empty until setStopAction has run.
    std::function<void()> stopAction;
    QStringList calls;
};

} // namespace quillane::test::flow
