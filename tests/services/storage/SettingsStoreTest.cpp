#include "services/storage/OnboardingStore.h"
#include "services/storage/SettingsStore.h"

#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QtConcurrent>

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::test;

namespace {

const QString kKey = QStringLiteral("quillane.settings.v1");

QJsonObject stored(const UserDefaults &defaults)
{
    return json::parseObject(defaults.data(kKey).value());
}

bool isLowerUuid(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(text).hasMatch();
}

// Counts writes so tests can tell whether a load saved.
class CountingDefaults final : public UserDefaults {
public:
    std::optional<QByteArray> data(const QString &key) const override { return inner.data(key); }
    bool setData(const QString &key, const QByteArray &value) override
    {
        ++writes;
        return inner.setData(key, value);
    }
    void remove(const QString &key) override { inner.remove(key); }
    QStringList keys() const override { return inner.keys(); }

    InMemoryUserDefaults inner;
    std::atomic<int> writes{0};
};

} // namespace

TEST(SettingsStore, FirstLaunchMintsOneDeviceIdentifierAndKeepsIt)
{
    auto defaults = std::make_shared<CountingDefaults>();
    SettingsStore store(defaults);
    const AppSettings first = store.load();
    EXPECT_TRUE(isLowerUuid(first.deviceIdentifier)) << first.deviceIdentifier.toStdString();
    EXPECT_EQ(defaults->writes, 1);
    const AppSettings second = store.load();
    EXPECT_EQ(second.deviceIdentifier, first.deviceIdentifier);
    EXPECT_EQ(defaults->writes, 1);
}

TEST(SettingsStore, ConcurrentFirstLoadsAgreeOnTheDeviceIdentifier)
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    SettingsStore store(defaults);
    QList<int> runs(8);
    const QList<QString> ids = QtConcurrent::blockingMapped(runs, [&](int) { return store.load().deviceIdentifier; });
    for (const QString &id : ids) {
        EXPECT_EQ(id, ids.first());
    }
}

TEST(SettingsStore, EveryUnreadableEntryIsKeptAsideUnderItsOwnKeyBeforeDefaultsReplaceIt)
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    const QByteArray broken = R"({"shortcut":{"keyCode":49},"personalDictionary":[{"spokenForm":"cube control"}]})";
    const QList<QByteArray> unreadable{QByteArray("not json at all"), broken};
    for (const QByteArray &bad : unreadable) {
        defaults->setData(kKey, bad);
        SettingsStore store(defaults);
        const AppSettings loaded = store.load();
        EXPECT_EQ(loaded.theme, AppSettings::defaultValue().theme);
        EXPECT_NO_THROW(AppSettings::fromJson(stored(*defaults)));
    }
    // A later unreadable entry never replaces the copy of an earlier one.
    const QStringList aside = defaults->keys().filter(kKey + ".unreadable.");
    ASSERT_EQ(aside.size(), 2);
    QList<QByteArray> kept;
    for (const QString &key : aside) {
        kept.append(defaults->data(key).value());
    }
    EXPECT_TRUE(kept.contains(unreadable[0]) && kept.contains(unreadable[1]));
}

namespace {
// Refuses every write to keys that start with a prefix.
class RefusingDefaults final : public UserDefaults {
public:
    explicit RefusingDefaults(QString refusedPrefix)
        : refusedPrefix(std::move(refusedPrefix))
    {
    }
    std::optional<QByteArray> data(const QString &key) const override { return inner.data(key); }
    bool setData(const QString &key, const QByteArray &value) override
    {
        return key.startsWith(refusedPrefix) ? false : inner.setData(key, value);
    }
    void remove(const QString &key) override { inner.remove(key); }
    QStringList keys() const override { return inner.keys(); }

    QString refusedPrefix;
    InMemoryUserDefaults inner;
};
} // namespace

TEST(SettingsStore, AnUnreadableEntryThatCannotBeCopiedAsideIsNeverReplaced)
{
    auto defaults = std::make_shared<RefusingDefaults>(kKey + ".unreadable.");
    const QByteArray bad = R"({"personalDictionary":[{"spokenForm":"cube control"}]})";
    defaults->setData(kKey, bad);
    SettingsStore store(defaults);
    EXPECT_EQ(store.load().theme, AppSettings::defaultValue().theme);
    EXPECT_EQ(defaults->data(kKey), bad);
    AppSettings changed = store.load();
    changed.deviceIdentifier = "device";
    store.save(changed);
    EXPECT_EQ(defaults->data(kKey), bad);

    // Once the copy can be written, the user's change goes in and the old entry is kept beside it.
    defaults->refusedPrefix = "nothing";
    store.save(changed);
    EXPECT_EQ(store.load(), changed);
    const QStringList aside = defaults->keys().filter(kKey + ".unreadable.");
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(defaults->data(aside.front()), bad);
}

TEST(SettingsStore, PlaceholderDeviceIdentifiersAreReplacedOthersKeptVerbatim)
{
    for (const QString &placeholder : {QStringLiteral("macos-local"), QStringLiteral("   ")}) {
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        AppSettings s = AppSettings::defaultValue();
        s.deviceIdentifier = placeholder;
        defaults->setData(kKey, json::compact(s.toJson()));
        const AppSettings loaded = SettingsStore(defaults).load();
        EXPECT_TRUE(isLowerUuid(loaded.deviceIdentifier));
        EXPECT_EQ(stored(*defaults).value("deviceIdentifier").toString(), loaded.deviceIdentifier);
    }

    auto defaults = std::make_shared<CountingDefaults>();
    AppSettings s = AppSettings::defaultValue();
    s.deviceIdentifier = "  my-laptop  ";
    defaults->inner.setData(kKey, json::compact(s.toJson()));
    EXPECT_EQ(SettingsStore(defaults).load().deviceIdentifier, "  my-laptop  ");
    EXPECT_EQ(defaults->writes, 0);
}

TEST(SettingsStore, LegacyGrammarModelIsMigratedOnceAndSaved)
{
    auto defaults = std::make_shared<CountingDefaults>();
    AppSettings s = AppSettings::defaultValue();
    s.deviceIdentifier = "device";
    s.grammarModelDownloadURL = AppSettings::legacyGrammarModelDownloadURL();
    s.grammarModelArtifactID = AppSettings::legacyGrammarModelArtifactID();
    defaults->inner.setData(kKey, json::compact(s.toJson()));
    SettingsStore store(defaults);
    EXPECT_EQ(store.load().grammarModelArtifactID, AppSettings::defaultGrammarModelArtifactID());
    EXPECT_EQ(defaults->writes, 1);
    store.load();
    EXPECT_EQ(defaults->writes, 1);
}

TEST(SettingsStore, SavedSettingsSurviveARestartInARealSettingsFile)
{
    ScopedXdgEnvironment xdg;
    AppSettings s = AppSettings::defaultValue();
    s.deviceIdentifier = "device-42";
    s.theme = AppTheme::dark;
    s.ignoredUnknownWords = {"kubectl"};
    PersonalDictionaryTerm term;
    term.spokenForm = "zoë";
    term.writtenForm = "Zoë \"Z\" O'Neil";
    s.personalDictionary = {term};
    s.setHotbarAssignment(3, QString("org.gnome.TextEditor"), QString("Text Editor"));
    SettingsStore(std::make_shared<FileUserDefaults>()).save(s);

    auto reopened = std::make_shared<CountingDefaults>();
    reopened->inner.setData(kKey, FileUserDefaults().data(kKey).value());
    EXPECT_EQ(SettingsStore(reopened).load(), s);
    EXPECT_EQ(reopened->writes, 0);
    EXPECT_EQ(SettingsStore(std::make_shared<FileUserDefaults>()).load(), s);
}

// The store remembers what the last bytes it read gave, and, in a settings
// file, the file's change stamp then; a change made behind its back (another
// instance, another process) must still be seen, and an entry broken behind
// its back must still be kept aside before a save.
TEST(SettingsStore, ChangesMadeBehindTheStoresBackAreSeenByTheNextLoadAndSave)
{
    ScopedXdgEnvironment xdg;
    const std::shared_ptr<UserDefaults> stores[] = {std::make_shared<InMemoryUserDefaults>(),
                                                    std::make_shared<FileUserDefaults>()};
    for (const std::shared_ptr<UserDefaults> &defaults : stores) {
        SCOPED_TRACE(dynamic_cast<FileUserDefaults *>(defaults.get()) ? "settings file" : "in memory");
        SettingsStore store(defaults);
        AppSettings first = store.load();
        EXPECT_EQ(store.load(), first);

        AppSettings other = first;
        PersonalDictionaryTerm term;
        term.spokenForm = "kay eight ess";
        term.writtenForm = "k8s";
        other.personalDictionary = {term};
        SettingsStore(defaults).save(other);
        EXPECT_EQ(store.load(), other);

        const QByteArray broken = "{\"personalDictionary\":[{\"spokenForm\":\"half\"}]}";
        defaults->setData(kKey, broken);
        AppSettings mine = other;
        mine.theme = AppTheme::dark;
        store.save(mine);
        const QStringList aside = defaults->keys().filter(kKey + ".unreadable.");
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(defaults->data(aside.front()), broken);
        EXPECT_EQ(store.load(), mine);
        // Nor does its own write before keep it from seeing a later one broken.
        defaults->setData(kKey, broken + " ");
        store.save(mine);
        EXPECT_EQ(defaults->keys().filter(kKey + ".unreadable.").size(), 2);
        EXPECT_EQ(store.load(), mine);

        // A value read back is the store's own copy: changing it changes nothing stored.
        AppSettings loaded = store.load();
        loaded.personalDictionary.clear();
        EXPECT_EQ(store.load(), mine);
    }
}

TEST(SettingsStore, UnwritableNumbersLeaveTheEntryAlone)
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    SettingsStore store(defaults);
    const AppSettings loaded = store.load();
    AppSettings bad = loaded;
    bad.fillerRemovalAggressiveness = std::numeric_limits<double>::infinity();
    store.save(bad);
    EXPECT_EQ(store.load(), loaded);
}

TEST(OnboardingStore, TolerantReading)
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    OnboardingStore store(defaults);
    EXPECT_EQ(store.load(), OnboardingProgress::defaultValue());
    EXPECT_FALSE(defaults->data(OnboardingStore::key).has_value());

    struct Case {
        QByteArray document;
        std::function<void(const OnboardingProgress &)> check;
    };
    const QByteArray gemma =
        QByteArray(R"({"selectedModelPreset":")") + toRaw(OnboardingModelPreset::gemmaE2B).toUtf8() + "\"}";
    const std::vector<Case> cases = {
        {R"({"isCompleted":true})",
         [](const OnboardingProgress &p) {
             EXPECT_TRUE(p.skippedGuidedPractice);
             EXPECT_FALSE(p.hasCompletedGuidedPractice);
             EXPECT_EQ(p.selectedModelPreset, OnboardingModelPreset::base);
         }},
        {R"({"isCompleted":true,"hasCompletedGuidedPractice":true})",
         [](const OnboardingProgress &p) { EXPECT_FALSE(p.skippedGuidedPractice); }},
        {R"({"isCompleted":true,"skippedGuidedPractice":false})",
         [](const OnboardingProgress &p) { EXPECT_FALSE(p.skippedGuidedPractice); }},
        {gemma, [](const OnboardingProgress &p) { EXPECT_EQ(p.selectedModelPreset, OnboardingModelPreset::largeV3); }},
        {R"({"isCompleted":true,"selectedModelPreset":"huge"})",
         [](const OnboardingProgress &p) { EXPECT_EQ(p, OnboardingProgress::defaultValue()); }},
        {R"({"isCompleted":true,"profile":{"typingContexts":[],"preferredLanguageMode":"autoDetect","wantsHandsFree":false}})",
         [](const OnboardingProgress &p) { EXPECT_EQ(p, OnboardingProgress::defaultValue()); }},
        {"garbage", [](const OnboardingProgress &p) { EXPECT_EQ(p, OnboardingProgress::defaultValue()); }},
    };
    for (const Case &c : cases) {
        defaults->setData(OnboardingStore::key, c.document);
        c.check(store.load());
        EXPECT_EQ(defaults->data(OnboardingStore::key), c.document) << "loading never writes";
    }
}

TEST(OnboardingStore, AnUnreadableDocumentIsKeptAsideBeforeASaveReplacesIt)
{
    const QString key = QString::fromLatin1(OnboardingStore::key);
    const QByteArray bad = R"({"isCompleted":true,"selectedModelPreset":"huge"})";
    OnboardingProgress progress;
    progress.isCompleted = true;

    auto refusing = std::make_shared<RefusingDefaults>(key + ".unreadable.");
    refusing->setData(key, bad);
    OnboardingStore(refusing).save(progress);
    EXPECT_EQ(refusing->data(key), bad);

    auto defaults = std::make_shared<InMemoryUserDefaults>();
    defaults->setData(key, bad);
    OnboardingStore store(defaults);
    store.save(progress);
    EXPECT_EQ(store.load(), progress);
    const QStringList aside = defaults->keys().filter(key + ".unreadable.");
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(defaults->data(aside.front()), bad);
    // A readable document is simply replaced.
    store.save(OnboardingProgress());
    EXPECT_EQ(defaults->keys().filter(".unreadable.").size(), 1);
}

TEST(OnboardingStore, SaveAndLoadRoundTrip)
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    OnboardingStore store(defaults);
    OnboardingProgress progress;
    progress.isCompleted = true;
    progress.selectedModelPreset = OnboardingModelPreset::medium;
    store.save(progress);
    EXPECT_FALSE(json::parseObject(defaults->data(OnboardingStore::key).value()).contains("lastCompletedStep"));
    EXPECT_EQ(store.load(), progress);
    progress.lastCompletedStep = OnboardingStep::environment;
    progress.profile.typingContexts = {OnboardingTypingContext::coding, OnboardingTypingContext::email};
    store.save(progress);
    EXPECT_EQ(store.load(), progress);
}
