// The Personalize tab: account, cloud sync, dictionary, snippets and style profiles, and the
// operations over its input fields.

#include "services/sync/CloudSyncCoordinator.h"
#include "ui/kit/SectionHeader.h"
#include "ui/settings/SettingsControls.h"
#include "ui/settings/SettingsListSection.h"
#include "ui/settings/SettingsRows.h"
#include "ui/settings/SettingsTabParts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QProgressBar>

namespace quillane::ui {

using namespace settingsparts;

// Builds the Personalize page: cards for the account, cloud sync, the dictionary, snippets and
// style profiles. Two refreshers feed it, one for the account and sync cards and one for the three
// lists. Adding or removing an entry changes AppSettings through updateSettings, and the lists
// catch up when the second refresher compares the settings with what they show. The input fields
// and the capitalization choice are kept in members because the add methods further down read and
// clear them; those methods return early while the fields do not exist.
QWidget *SettingsView::buildPersonalize(Page &page)
{
    auto *root = new QWidget;
    auto *column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // Account.
    SurfaceCard *account = card(column);
    QVBoxLayout *accountColumn = account->contentLayout();
    accountColumn->addWidget(new SectionHeader(
        QStringLiteral("Account"),
        QStringLiteral("Sign in through the browser so this computer can attach to your Quillane account session.")));
    MetricRow *accountStatus = metricRow(QStringLiteral("Status"));
    accountStatus->setObjectName(QStringLiteral("accountStatus"));
    ThemedLabel *accountDetail = caption(QString());
    accountDetail->setObjectName(QStringLiteral("accountDetail"));
    accountColumn->addWidget(accountStatus);
    accountColumn->addWidget(accountDetail);
    MetricRow *accountEmail = metricRow(QStringLiteral("Email"));
    MetricRow *accountName = metricRow(QStringLiteral("Name"));
    accountName->setObjectName(QStringLiteral("accountName"));
    auto *accountSignOut = makeBorderedButton(QStringLiteral("Sign Out"));
    accountSignOut->setObjectName(QStringLiteral("accountSignOut"));
    ThemedLabel *browserNote = caption(QStringLiteral("Browser sign-in opens a hosted Quillane page in your default "
                                                      "browser, completes authentication there, and returns to the "
                                                      "app automatically."));
    // Created without a title: the text depends on the sign-in state and is set by the refresher
    // from the account model.
    auto *signIn = new SettingsFilledButton(QString(), QuillaneUI::accent());
    signIn->setObjectName(QStringLiteral("accountSignIn"));
    ThemedLabel *accountError = caption(QString());
    accountError->setObjectName(QStringLiteral("accountError"));
    accountColumn->addWidget(accountEmail);
    accountColumn->addWidget(accountName);
    auto *signOutRow = buttonRow();
    // One of the two shows at a time, at the card's leading edge.
    signOutRow->addWidget(accountSignOut);
    signOutRow->addWidget(signIn);
    signOutRow->addStretch(1);
    accountColumn->addWidget(browserNote);
    accountColumn->addLayout(signOutRow);
    accountColumn->addWidget(accountError);
    connect(accountSignOut, &QPushButton::clicked, this, [this] { m_controller.signOutOfAccount(); });
    connect(signIn, &QPushButton::clicked, this, [this] { m_controller.signInToAccountViaBrowser(); });

    // Cloud sync.
    SurfaceCard *sync = card(column);
    sync->setObjectName(QStringLiteral("cloudSyncCard"));
    QVBoxLayout *syncColumn = sync->contentLayout();
    syncColumn->addWidget(new SectionHeader(
        QStringLiteral("Cloud Sync"),
        QStringLiteral("Back up your personalization and key preferences through your signed-in Quillane account.")));
    // Shared so that the refresher, which copies its captures, can keep the rows after this
    // function has returned.
    auto syncRows = std::make_shared<std::vector<MetricRow *>>();
    // The refresher pairs these rows with syncModel.rows by position alone. A label added, removed
    // or moved here needs the same change in cloudSyncCardModel, or values appear beside the wrong
    // label.
    for (const char *label : {"Account", "Status", "Pending operations", "Last acknowledged", "Remote updates",
                              "Last successful sync", "Initial restore"}) {
        const QString text = QString::fromUtf8(label);
        // The flag is true for the three rows that show counts. It is chosen by comparing the
        // label's text, so renaming one of those labels above means renaming it here too.
        MetricRow *row =
            metricRow(text,
                      text == QLatin1String("Pending operations") || text == QLatin1String("Last acknowledged")
                          || text == QLatin1String("Remote updates"));
        // remove() edits the string in place, so it works on a copy of the const text. "Pending
        // operations" becomes "sync_Pendingoperations".
        row->setObjectName(QStringLiteral("sync_") + QString(text).remove(QLatin1Char(' ')));
        syncColumn->addWidget(row);
        syncRows->push_back(row);
    }
    auto *autoSync = new SettingsToggleRow(QStringLiteral("Enable automatic cloud sync"), QString());
    autoSync->setObjectName(QStringLiteral("automaticSync"));
    syncColumn->addWidget(autoSync);
    auto *syncButtons = buttonRow();
    auto *syncNow = new SettingsFilledButton(QStringLiteral("Sync Now"), QuillaneUI::secondary());
    syncNow->setObjectName(QStringLiteral("syncNow"));
    auto *syncSignOut = makeBorderedButton(QStringLiteral("Sign Out"));
    syncSignOut->setObjectName(QStringLiteral("syncSignOut"));
    syncButtons->addWidget(syncNow);
    syncButtons->addWidget(syncSignOut);
    syncButtons->addStretch(1);
    // A layout cannot be hidden, a widget can. The button row is wrapped so that the refresher can
    // show or hide it as a whole, as is the row of the enable button below.
    QWidget *syncButtonRow = wrap(syncButtons);
    syncColumn->addWidget(syncButtonRow);
    ThemedLabel *syncNote = caption(QStringLiteral("Cloud sync stores your shortcuts, theme, hotbar setup, dictionary, "
                                                   "snippets, and style profiles. Speech engine paths and model "
                                                   "settings stay local to this computer."));
    auto *enableSync = new SettingsFilledButton(QStringLiteral("Enable cloud sync"), QuillaneUI::secondary());
    enableSync->setObjectName(QStringLiteral("enableCloudSync"));
    ThemedLabel *enableNote = caption(QStringLiteral("If sync is not active yet, refresh the browser sign-in to "
                                                     "request a fresh sync bootstrap from your account session."));
    ThemedLabel *signInFirst =
        caption(QStringLiteral("Sign in to your Quillane account above to enable cloud sync on this computer."));
    ThemedLabel *syncError = caption(QString());
    syncError->setObjectName(QStringLiteral("syncError"));
    ThemedLabel *syncSessionWarning = caption(QString());
    syncSessionWarning->setObjectName(QStringLiteral("syncSessionWarning"));
    syncColumn->addWidget(syncNote);
    auto *enableRow = buttonRow();
    enableRow->addWidget(enableSync);
    enableRow->addStretch(1);
    QWidget *enableRowWidget = wrap(enableRow);
    syncColumn->addWidget(enableRowWidget);
    syncColumn->addWidget(enableNote);
    syncColumn->addWidget(signInFirst);
    syncColumn->addWidget(syncError);
    syncColumn->addWidget(syncSessionWarning);
    // The refresh sets the switch from cloudSyncEnabled() again, so it ends up showing what the
    // coordinator left in the state, not merely what was clicked.
    connect(autoSync, &SettingsToggleRow::toggled, this, [this](bool on) {
        m_controller.cloudSyncCoordinator().setCloudSyncEnabled(on);
        refresh();
    });
    connect(syncNow, &QPushButton::clicked, this,
            [this] { m_controller.cloudSyncCoordinator().flushSyncQueueManually(); });
    // Ends the cloud sync session through the coordinator. The account card's Sign Out is a
    // separate call on the controller, and the two states are read separately in the refresher.
    connect(syncSignOut, &QPushButton::clicked, this,
            [this] { m_controller.cloudSyncCoordinator().signOutOfCloudSync(); });
    connect(enableSync, &QPushButton::clicked, this, [this] { m_controller.enableCloudSyncFromSignedInAccount(); });

    // Both cards are refreshed together because the sync card also depends on the account: being
    // signed in there but not to sync is a branch of its own.
    page.refreshers.push_back([=, this] {
        const AccountCardModel model =
            accountCardModel(m_appState.isAccountSignedIn(), m_appState.accountStatus(), m_appState.accountEmail(),
                             m_appState.accountDisplayName(), m_appState.lastAccountError());
        accountStatus->setValue(model.status);
        accountDetail->setTextIfChanged(model.detail);
        // Email and name show only when signed in, the browser note and the sign-in button only
        // when not. The same flag drives all of them, so the two sets never mix.
        accountEmail->setVisible(model.signedIn);
        accountEmail->setValue(model.email);
        accountName->setVisible(model.signedIn);
        accountName->setValue(model.name);
        accountSignOut->setVisible(model.signedIn);
        browserNote->setVisible(!model.signedIn);
        signIn->setVisible(!model.signedIn);
        signIn->setText(model.signInButtonTitle);
        signIn->setEnabled(model.signInEnabled);
        accountError->setVisible(model.errorLine.has_value());
        accountError->setTextIfChanged(model.errorLine.value_or(QString()));

        // The model gets its whole input as one plain struct, so the choice of branch and texts
        // stays free of widgets. A new piece of sync state has to be copied here before
        // cloudSyncCardModel can use it.
        CloudSyncInputs inputs;
        inputs.syncSignedIn = m_appState.isCloudSyncSignedIn();
        inputs.accountSignedIn = m_appState.isAccountSignedIn();
        inputs.email = m_appState.cloudSyncEmail();
        inputs.status = m_appState.cloudSyncStatus();
        inputs.queueDepth = m_appState.syncQueueDepth();
        inputs.acknowledged = m_appState.lastSyncAcknowledgedCount();
        inputs.pulled = m_appState.lastSyncPulledCount();
        inputs.lastSuccess = m_appState.lastSuccessfulCloudSyncAt();
        inputs.initialRestoreDone = m_appState.hasCompletedInitialCloudRestore();
        inputs.lastError = m_appState.lastSyncError();
        inputs.sessionWarning = m_appState.cloudSyncSessionWarning();
        const CloudSyncCardModel syncModel = cloudSyncCardModel(inputs);
        // The branch decides what the card holds. signedIn shows the metric rows, the switch and
        // the sync buttons; accountOnly shows the enable button with its note; neither shows the
        // request to sign in first. The general note on what is stored appears in both of the last
        // two.
        const bool signedIn = syncModel.branch == CloudSyncBranch::signedIn;
        for (std::size_t index = 0; index < syncRows->size(); ++index) {
            (*syncRows)[index]->setVisible(signedIn);
            // The model's rows are read only on the signed-in branch, where there must be at least
            // as many as there are labels. On the other branches the widgets are just hidden and
            // keep their old values.
            if (signedIn) {
                (*syncRows)[index]->setValue(syncModel.rows[index].value);
            }
        }
        autoSync->setVisible(signedIn);
        // Set even while hidden, so the switch is right from the moment it appears.
        autoSync->setOn(m_appState.cloudSyncEnabled());
        syncButtonRow->setVisible(signedIn);
        syncNote->setVisible(!signedIn);
        enableRowWidget->setVisible(syncModel.branch == CloudSyncBranch::accountOnly);
        enableNote->setVisible(syncModel.branch == CloudSyncBranch::accountOnly);
        signInFirst->setVisible(syncModel.branch == CloudSyncBranch::neither);
        syncError->setVisible(syncModel.errorLine.has_value());
        syncError->setTextIfChanged(syncModel.errorLine.value_or(QString()));
        syncSessionWarning->setVisible(syncModel.sessionWarningLine.has_value());
        syncSessionWarning->setTextIfChanged(syncModel.sessionWarningLine.value_or(QString()));
    });

    // Personal dictionary.
    SurfaceCard *dictionary = card(column);
    dictionary->setObjectName(QStringLiteral("dictionaryCard"));
    QVBoxLayout *dictionaryColumn = dictionary->contentLayout();
    dictionaryColumn->addWidget(new SectionHeader(QStringLiteral("Personal Dictionary")));
    // The section puts its empty text and its list into this inner layout. That keeps both in
    // their place above the divider, whichever of the two is showing.
    auto *termsLayout = new QVBoxLayout;
    termsLayout->setSpacing(10);
    dictionaryColumn->addLayout(termsLayout);
    auto *termsList = new SettingsEntryList(SettingsEntryStyle::dictionaryTerm);
    termsList->setObjectName(QStringLiteral("dictionaryTerms"));
    termsList->setAccessibleName(QStringLiteral("Personal Dictionary"));
    // The section is shared because it cannot be copied and has to outlive this function: its
    // constructor connects the list's removeRequested signal to a lambda that uses the section's
    // own address. The copy captured by the second refresher keeps it alive, so without that
    // capture a press on Remove would reach a destroyed object.
    auto terms = std::make_shared<SettingsListSection<PersonalDictionaryTerm>>(
        termsLayout, caption(QStringLiteral("No dictionary terms yet.")), termsList,
        [](const PersonalDictionaryTerm &term) {
            return SettingsEntryRow{term.id, dictionaryTermText(term), {appScopeText(term.bundleIdentifier)}};
        },
        [this](const PersonalDictionaryTerm &term) {
            // The term's own scope decides whether it may be removed, not the scope chosen for new
            // terms. If refused, the settings stay untouched and the row remains.
            if (!m_controller.organizationManager().authorizeDictionaryMutation(term.scope,
                                                                                TeamResourceAction::remove)) {
                return;
            }
            // Removal goes by id, not by row. The list shows what visiblePersonalDictionaryTerms
            // returns, so a row number there need not be the position in personalDictionary. An id
            // that is already gone matches nothing, and the erase does nothing.
            const QUuid id = term.id;
            updateSettings([id](AppSettings &settings) {
                auto &list = settings.personalDictionary;
                list.erase(std::remove_if(list.begin(), list.end(), [&](const auto &entry) { return entry.id == id; }),
                           list.end());
            });
        });
    dictionaryColumn->addWidget(divider());
    // The fields are members, unlike most widgets here, since addDictionaryTerm reads them long
    // after this function is done.
    m_newDictionarySpoken = new SettingsTextField(QStringLiteral("Spoken form (e.g. john smith)"));
    m_newDictionarySpoken->setObjectName(QStringLiteral("newDictionarySpoken"));
    m_newDictionaryWritten = new SettingsTextField(QStringLiteral("Written form (e.g. John Smith)"));
    m_newDictionaryWritten->setObjectName(QStringLiteral("newDictionaryWritten"));
    m_newDictionaryBundleID = new SettingsTextField(QStringLiteral("Bundle ID scope (optional)"));
    m_newDictionaryBundleID->setObjectName(QStringLiteral("newDictionaryBundleID"));
    dictionaryColumn->addWidget(m_newDictionarySpoken);
    dictionaryColumn->addWidget(m_newDictionaryWritten);
    dictionaryColumn->addWidget(m_newDictionaryBundleID);
    auto *addTerm = new SettingsFilledButton(QStringLiteral("Add Dictionary Term"), QuillaneUI::accent());
    addTerm->setObjectName(QStringLiteral("addDictionaryTerm"));
    auto *addTermRow = buttonRow();
    addTermRow->addWidget(addTerm);
    addTermRow->addStretch(1);
    dictionaryColumn->addLayout(addTermRow);
    connect(addTerm, &QPushButton::clicked, this, [this] { addDictionaryTerm(); });
    // Return in any of the entry's fields adds it, as the button does.
    for (SettingsTextField *field : {m_newDictionarySpoken, m_newDictionaryWritten, m_newDictionaryBundleID}) {
        connect(field, &QLineEdit::returnPressed, this, [this] { addDictionaryTerm(); });
    }

    // Snippets.
    SurfaceCard *snippetsCard = card(column);
    QVBoxLayout *snippetsColumn = snippetsCard->contentLayout();
    snippetsColumn->addWidget(new SectionHeader(QStringLiteral("Snippet Templates")));
    auto *snippetsLayout = new QVBoxLayout;
    snippetsLayout->setSpacing(10);
    snippetsColumn->addLayout(snippetsLayout);
    auto *snippetsList = new SettingsEntryList(SettingsEntryStyle::snippet);
    snippetsList->setObjectName(QStringLiteral("snippets"));
    snippetsList->setAccessibleName(QStringLiteral("Snippet Templates"));
    auto snippets = std::make_shared<SettingsListSection<SnippetTemplate>>(
        snippetsLayout, caption(QStringLiteral("No snippets configured.")), snippetsList,
        [](const SnippetTemplate &snippet) {
            // The two detail lines are ordered as the snippet style lays them out: the cue first,
            // then the content, which that style limits to two lines.
            return SettingsEntryRow{
                snippet.id, snippet.title, {QStringLiteral("Cue: ") + snippet.cuePhrase, snippet.content}};
        },
        [this](const SnippetTemplate &snippet) {
            // Same order as for a term: ask with the snippet's own scope first, then erase by id,
            // because these rows too come from a function that picks the visible entries.
            if (!m_controller.organizationManager().authorizeSnippetMutation(snippet.scope,
                                                                             TeamResourceAction::remove)) {
                return;
            }
            const QUuid id = snippet.id;
            updateSettings([id](AppSettings &settings) {
                auto &list = settings.snippetTemplates;
                list.erase(std::remove_if(list.begin(), list.end(), [&](const auto &entry) { return entry.id == id; }),
                           list.end());
            });
        });
    snippetsColumn->addWidget(divider());
    auto *presets = makeBorderedButton(QStringLiteral("Install Coding Presets"));
    presets->setObjectName(QStringLiteral("installCodingPresets"));
    auto *presetsRow = buttonRow();
    presetsRow->addWidget(presets);
    presetsRow->addStretch(1);
    snippetsColumn->addLayout(presetsRow);
    m_newSnippetTitle = new SettingsTextField(QStringLiteral("Snippet title"));
    m_newSnippetTitle->setObjectName(QStringLiteral("newSnippetTitle"));
    m_newSnippetCue = new SettingsTextField(QStringLiteral("Cue phrase"));
    m_newSnippetCue->setObjectName(QStringLiteral("newSnippetCue"));
    m_newSnippetContent = new SettingsTextArea(QStringLiteral("Expanded content"));
    m_newSnippetContent->setObjectName(QStringLiteral("newSnippetContent"));
    snippetsColumn->addWidget(m_newSnippetTitle);
    snippetsColumn->addWidget(m_newSnippetCue);
    snippetsColumn->addWidget(m_newSnippetContent);
    auto *addSnippet = new SettingsFilledButton(QStringLiteral("Add Snippet"), QuillaneUI::secondary());
    addSnippet->setObjectName(QStringLiteral("addSnippet"));
    auto *addSnippetRow = buttonRow();
    addSnippetRow->addWidget(addSnippet);
    addSnippetRow->addStretch(1);
    snippetsColumn->addLayout(addSnippetRow);
    // The presets skip the input fields, so whatever is typed there stays.
    connect(presets, &QPushButton::clicked, this, [this] { installCodingSnippets(); });
    connect(addSnippet, &QPushButton::clicked, this, [this] { addSnippetTemplate(); });
    // The content is several lines: Return there starts a new one.
    for (SettingsTextField *field : {m_newSnippetTitle, m_newSnippetCue}) {
        connect(field, &QLineEdit::returnPressed, this, [this] { addSnippetTemplate(); });
    }

    // Style profiles.
    SurfaceCard *stylesCard = card(column);
    QVBoxLayout *stylesColumn = stylesCard->contentLayout();
    stylesColumn->addWidget(new SectionHeader(QStringLiteral("Style Profiles")));
    auto *stylesLayout = new QVBoxLayout;
    stylesLayout->setSpacing(10);
    stylesColumn->addLayout(stylesLayout);
    auto *stylesList = new SettingsEntryList(SettingsEntryStyle::styleProfile);
    stylesList->setObjectName(QStringLiteral("styleProfiles"));
    stylesList->setAccessibleName(QStringLiteral("Style Profiles"));
    auto styles = std::make_shared<SettingsListSection<StyleProfile>>(
        stylesLayout, caption(QStringLiteral("No style profiles configured.")), stylesList,
        [](const StyleProfile &profile) {
            return SettingsEntryRow{profile.id, profile.name, {styleProfileDetailText(profile)}};
        },
        [this](const StyleProfile &profile) {
            // Style profiles go straight to updateSettings; the organization manager is not
            // consulted here or when one is added. The id is copied so the settings change holds
            // no reference to the profile.
            const QUuid id = profile.id;
            updateSettings([id](AppSettings &settings) {
                auto &list = settings.styleProfiles;
                list.erase(std::remove_if(list.begin(), list.end(), [&](const auto &entry) { return entry.id == id; }),
                           list.end());
            });
        });
    stylesColumn->addWidget(divider());
    m_newStyleName = new SettingsTextField(QStringLiteral("Profile name"));
    m_newStyleName->setObjectName(QStringLiteral("newStyleName"));
    m_newStyleBundleID = new SettingsTextField(QStringLiteral("Bundle ID (optional)"));
    m_newStyleBundleID->setObjectName(QStringLiteral("newStyleBundleID"));
    stylesColumn->addWidget(m_newStyleName);
    stylesColumn->addWidget(m_newStyleBundleID);
    QStringList capitalizationTitles;
    // The order of the titles must be that of styleCapitalizationAllCases(), as the picker and
    // m_newStyleCapitalization are matched by position.
    for (StyleCapitalization capitalization : styleCapitalizationAllCases()) {
        capitalizationTitles << title(capitalization);
    }
    auto *capitalization = new SettingsSegmentedPicker(capitalizationTitles);
    capitalization->setObjectName(QStringLiteral("newStyleCapitalization"));
    capitalization->setAccessibleName(QStringLiteral("Capitalization"));
    stylesColumn->addWidget(capitalization);
    // The picker is local to this function, so the way to move it is stored as a callback.
    // setNewStyleCapitalization uses it to bring the picker in line with the member. It holds a
    // plain pointer and must not be called once the page is deleted.
    m_showStyleCapitalization = [this, capitalization] {
        // The position in the list is the segment's index: the second case is found at begin() + 1
        // and shows segment 1. The calls must all return the same container for the subtraction to
        // be valid.
        const auto index = std::find(styleCapitalizationAllCases().begin(), styleCapitalizationAllCases().end(),
                                     m_newStyleCapitalization)
            - styleCapitalizationAllCases().begin();
        capitalization->show(static_cast<int>(index));
    };
    // Called once by hand because no refresher touches this picker. It also picks up a value set
    // before the page was built.
    m_showStyleCapitalization();
    // The picker already shows the clicked segment, so only the member is written. The id is used
    // as an index without a range check and must be a position in the list.
    connect(capitalization->group(), &QButtonGroup::idClicked, this, [this](int index) {
        m_newStyleCapitalization = styleCapitalizationAllCases()[static_cast<std::size_t>(index)];
    });
    auto *addStyle = new SettingsFilledButton(QStringLiteral("Add Style Profile"), QuillaneUI::tertiary());
    addStyle->setObjectName(QStringLiteral("addStyleProfile"));
    auto *addStyleRow = buttonRow();
    addStyleRow->addWidget(addStyle);
    addStyleRow->addStretch(1);
    stylesColumn->addLayout(addStyleRow);
    connect(addStyle, &QPushButton::clicked, this, [this] { addStyleProfile(); });
    for (SettingsTextField *field : {m_newStyleName, m_newStyleBundleID}) {
        connect(field, &QLineEdit::returnPressed, this, [this] { addStyleProfile(); });
    }

    // This refresher may run often at little cost: a section whose entries are unchanged leaves
    // its rows alone, and one with entries added at the end only appends those. Dictionary and
    // snippets pass through a function that picks the visible ones, while style profiles are shown
    // as stored.
    page.refreshers.push_back([=, this] {
        const AppSettings &settings = m_appState.settings();
        terms->show(visiblePersonalDictionaryTerms(settings));
        snippets->show(visiblePersonalSnippets(settings));
        styles->show(settings.styleProfiles);
    });
    return root;
}

// Sets the choice for the next style profile and moves the picker along. Before the page is built
// there is no callback; the value is then just kept, and buildPersonalize shows it.
void SettingsView::setNewStyleCapitalization(StyleCapitalization capitalization)
{
    m_newStyleCapitalization = capitalization;
    if (m_showStyleCapitalization) {
        m_showStyleCapitalization();
    }
}

// Turns the fields into a term and appends it to the settings. The fields are cleared last, so
// input that makes no term, or that the organization manager refuses, stays in place for the user
// to correct. The new row is not added here; it appears when the refresher next compares the
// lists.
void SettingsView::addDictionaryTerm()
{
    // The three fields are created together, so testing one covers them all.
    if (!m_newDictionarySpoken) {
        return;
    }
    const std::optional<PersonalDictionaryTerm> term =
        makeDictionaryTerm(m_newDictionarySpoken->text(), m_newDictionaryWritten->text(),
                           m_newDictionaryBundleID->text(), m_newDictionaryScope);
    if (!term) {
        return;
    }
    // Asked after the term has been made, so input that yields no term never gets as far as an
    // authorization request.
    if (!m_controller.organizationManager().authorizeDictionaryMutation(m_newDictionaryScope,
                                                                        TeamResourceAction::create)) {
        return;
    }
    // The term is captured by copy, so the change does not depend on this function's locals.
    updateSettings([term](AppSettings &settings) { settings.personalDictionary.push_back(*term); });
    m_newDictionarySpoken->clear();
    m_newDictionaryWritten->clear();
    m_newDictionaryBundleID->clear();
    // A wider scope holds for one entry: the next term is personal again unless the scope is set
    // anew.
    m_newDictionaryScope = DictionaryScope::personal;
}

// Works like addDictionaryTerm: make the snippet, ask for permission with the chosen scope,
// append, and only then clear the fields and return the scope to personal. Leaving early at any
// step keeps what was typed.
void SettingsView::addSnippetTemplate()
{
    if (!m_newSnippetTitle) {
        return;
    }
    // The content comes from a multi-line area, hence toPlainText(), which keeps the line breaks
    // and drops any formatting.
    const std::optional<SnippetTemplate> snippet = makeSnippetTemplate(
        m_newSnippetTitle->text(), m_newSnippetCue->text(), m_newSnippetContent->toPlainText(), m_newSnippetScope);
    if (!snippet) {
        return;
    }
    if (!m_controller.organizationManager().authorizeSnippetMutation(m_newSnippetScope, TeamResourceAction::create)) {
        return;
    }
    updateSettings([snippet](AppSettings &settings) { settings.snippetTemplates.push_back(*snippet); });
    m_newSnippetTitle->clear();
    m_newSnippetCue->clear();
    m_newSnippetContent->clear();
    m_newSnippetScope = SnippetScope::personal;
}

void SettingsView::installCodingSnippets()
{
    // The ui:: is needed: inside this method the bare name finds the member itself, which takes no
    // argument, and hides the free function of the same name.
    updateSettings([](AppSettings &settings) { ui::installCodingSnippets(settings); });
}

// Appends a profile made from the name, the bundle ID and the picker's choice. As with the other
// two, the fields keep their text when no profile can be made from them.
void SettingsView::addStyleProfile()
{
    if (!m_newStyleName) {
        return;
    }
    const std::optional<StyleProfile> profile =
        makeStyleProfile(m_newStyleName->text(), m_newStyleBundleID->text(), m_newStyleCapitalization);
    if (!profile) {
        return;
    }
    updateSettings([profile](AppSettings &settings) { settings.styleProfiles.push_back(*profile); });
    m_newStyleName->clear();
    m_newStyleBundleID->clear();
    // Goes through the setter, not the member, so the picker moves back to "preserve" together
    // with the value. Assigning the member alone would leave the old segment lit while the next
    // profile used another setting.
    setNewStyleCapitalization(StyleCapitalization::preserve);
}

} // namespace quillane::ui
