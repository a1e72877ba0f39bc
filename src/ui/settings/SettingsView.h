#pragma once

// The content of the "Settings" window: a sidebar of six tabs, a header with
// the dictation status pill, the selected tab's cards and the error card. It
// keeps no copy of any setting: it reads AppState, redraws when it changes,
// and makes every change through the controller (updateSettings or a named
// operation). Text fields commit when editing finishes, the slider when it is
// released. Tabs are built the first time they are shown.

#include "app/AppController.h"
#include "ui/kit/ShortcutRecorderSheet.h"
#include "ui/settings/SettingsViewModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace quillane::ui {

class SettingsTextArea;
class SettingsTextField;
class ShortcutRecorderSheet;
class StatusPill;
class SurfaceCard;
class ThemedLabel;

// What the window asks of parts that live outside the controller: the other
// windows, the onboarding coordinator's engine, model and permission
// operations, and where the diagnostics report is printed and copied. Unset
// members leave their buttons without effect.
struct SettingsViewActions {
    std::function<void(const QString &identifier)> openWindow;
    std::function<void()> installWhisperCppFromSettings;
    std::function<void(bool forceDownload)> prepareModel;
    std::function<void(bool forceDownload)> prepareGrammarModel;
    std::function<void()> requestMicrophoneAccess;
    std::function<void()> requestAccessibilityPrompt;
    // Defaults: StandardOutput::write and the desktop clipboard.
    std::function<void(const QString &)> printToConsole;
    std::function<void(const QString &)> copyToClipboard;
};

class SettingsView : public QWidget {
    Q_OBJECT

public:
    explicit SettingsView(AppController &controller, SettingsViewActions actions = {}, QWidget *parent = nullptr);
    ~SettingsView() override;

    static const QString windowTitleText;

    QuillaneSettingsTab selectedTab() const { return m_selectedTab; }
    void selectTab(QuillaneSettingsTab tab);

    bool recordingGlobalShortcut() const { return m_recorder != nullptr; }
    ShortcutRecorderSheet *recorderSheet() const { return m_recorder; }
    void presentShortcutRecorder();

    // The Personalize tab's operations, over its input fields.
    void addDictionaryTerm();
    void addSnippetTemplate();
    void installCodingSnippets();
    void addStyleProfile();
    // The Personalize tab's input fields, for tests and the benchmark; null until the tab is built.
    SettingsTextField *newDictionarySpokenField() const { return m_newDictionarySpoken; }
    SettingsTextField *newDictionaryWrittenField() const { return m_newDictionaryWritten; }
    SettingsTextField *newDictionaryBundleIDField() const { return m_newDictionaryBundleID; }
    SettingsTextField *newSnippetTitleField() const { return m_newSnippetTitle; }
    SettingsTextField *newSnippetCueField() const { return m_newSnippetCue; }
    SettingsTextArea *newSnippetContentField() const { return m_newSnippetContent; }
    SettingsTextField *newStyleNameField() const { return m_newStyleName; }
    SettingsTextField *newStyleBundleIDField() const { return m_newStyleBundleID; }
    StyleCapitalization newStyleCapitalization() const { return m_newStyleCapitalization; }
    void setNewStyleCapitalization(StyleCapitalization capitalization);

    // Redraws every built tab from the state now.
    void refresh();
    // What the window does each time it is shown: refresh the snapshot, the
    // outbox depth and the 20 newest audit events.
    void reloadOnShow();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private Q_SLOTS:
    void onStateChanged();

private:
    struct Page;

    void buildSidebar(QWidget *sidebar);
    QWidget *sidebarRow(QuillaneSettingsTab tab) const;
    QWidget *buildHeader();
    QWidget *buildPage(QuillaneSettingsTab tab);
    QWidget *buildGeneral(Page &page);
    QWidget *buildSpeechAndModel(Page &page);
    QWidget *buildRefine(Page &page);
    QWidget *buildPersonalize(Page &page);
    QWidget *buildPermissions(Page &page);
    QWidget *buildDiagnostics(Page &page);
    void closeShortcutRecorder();
    // Back to how a new window starts: General, "Advanced Settings" closed,
    // the new-entry inputs empty, scrolled to the top.
    void resetViewState();
    void updateSettings(const AppController::SettingsChange &change);

    AppController &m_controller;
    AppState &m_appState;
    SettingsViewActions m_actions;

    QuillaneSettingsTab m_selectedTab = QuillaneSettingsTab::general;
    bool m_showWhisperAdvanced = false;
    // The scopes of new entries: no control changes them here.
    DictionaryScope m_newDictionaryScope = DictionaryScope::personal;
    SnippetScope m_newSnippetScope = SnippetScope::personal;
    StyleCapitalization m_newStyleCapitalization = StyleCapitalization::preserve;

    // The Personalize tab's inputs (view state: never saved).
    SettingsTextField *m_newDictionarySpoken = nullptr;
    SettingsTextField *m_newDictionaryWritten = nullptr;
    SettingsTextField *m_newDictionaryBundleID = nullptr;
    SettingsTextField *m_newSnippetTitle = nullptr;
    SettingsTextField *m_newSnippetCue = nullptr;
    SettingsTextArea *m_newSnippetContent = nullptr;
    SettingsTextField *m_newStyleName = nullptr;
    SettingsTextField *m_newStyleBundleID = nullptr;
    std::function<void()> m_showStyleCapitalization;

    std::map<QuillaneSettingsTab, std::unique_ptr<Page>> m_pages;
    std::vector<std::function<void()>> m_shellRefreshers;
    QVBoxLayout *m_pageHost = nullptr;
    QScrollArea *m_scroll = nullptr;
    ThemedLabel *m_headerTabTitle = nullptr;
    StatusPill *m_statusPill = nullptr;
    SurfaceCard *m_errorCard = nullptr;
    ThemedLabel *m_errorText = nullptr;
    std::vector<QWidget *> m_sidebarRows;
    QPointer<ShortcutRecorderSheet> m_recorder;
    bool m_refreshing = false;
    // Set when the window is closed (not minimised): the next show starts afresh.
    bool m_startAfreshOnShow = false;
    // Shown since it was last opened: a window brought forward keeps its focus.
    bool m_shownBefore = false;
};

} // namespace quillane::ui
