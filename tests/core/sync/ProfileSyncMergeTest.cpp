#include "core/sync/ProfileSyncMergeService.h"
#include "SyncFixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <algorithm>
#include <memory>
#include <random>

using namespace quillane;
using namespace quillane::test;

namespace {

const QString kTermA = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QString kTermB = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

PersonalDictionaryTerm term(const QString &id, const QString &spoken, Date updatedAt)
{
    PersonalDictionaryTerm t;
    t.id = QUuid::fromString(id);
    t.spokenForm = spoken;
    t.writtenForm = spoken.toUpper();
    t.updatedAt = updatedAt;
    return t;
}

QString payload(const QJsonObject &object)
{
    return QString::fromUtf8(json::compact(object));
}

QString themePayload(AppTheme theme)
{
    AppSettings settings = AppSettings::defaultValue();
    settings.theme = theme;
    return payload(settings.cloudSettingsSnapshot().toJson());
}

AppSettings merge(const AppSettings &settings, const std::vector<SyncEnvelope> &envelopes)
{
    return ProfileSyncMergeService().merge(settings, envelopes);
}

} // namespace

TEST(ProfileSyncMerge, SettingsRecordsTakeTheLaterChangeOfEachField)
{
    const AppSettings current = AppSettings::defaultValue();
    EXPECT_EQ(merge(current, {}), current);

    // Records of an earlier version, without field times: their logical
    // clocks decide, as that version did, whatever their wall-clock times.
    const AppSettings merged = merge(
        current,
        {
            envelope(SyncEntityType::generalPreferences, "general-preferences", 4, themePayload(AppTheme::dark), 300),
            envelope(SyncEntityType::generalPreferences, "general-preferences", 9, themePayload(AppTheme::system), 100),
            envelope(SyncEntityType::generalPreferences, "general-preferences", 6, themePayload(AppTheme::light), 200),
        });
    EXPECT_EQ(merged.theme, AppTheme::system);

    // Records with field times: here the theme changed at 500; the record
    // brings an older theme and a newer status pill.
    AppSettings elsewhere = current;
    elsewhere.theme = AppTheme::system;
    elsewhere.showsDesktopStatusPill = !current.showsDesktopStatusPill;
    SettingFieldTimes theirTimes{{"generalPreferences.theme", 400}, {"generalPreferences.showsDesktopStatusPill", 600}};
    const SyncEnvelope record =
        envelope(SyncEntityType::generalPreferences, "general-preferences", 2,
                 settingsRecordPayload(SyncEntityType::generalPreferences, elsewhere, theirTimes), 600);
    AppSettings local = current;
    local.theme = AppTheme::dark;
    SettingFieldTimes times{{"generalPreferences.theme", 500}};
    AppSettings result = ProfileSyncMergeService().merge(local, {record}, times);
    EXPECT_EQ(result.theme, AppTheme::dark);
    EXPECT_EQ(result.showsDesktopStatusPill, elsewhere.showsDesktopStatusPill);
    EXPECT_EQ(times.value("generalPreferences.theme"), 500);
    EXPECT_EQ(times.value("generalPreferences.showsDesktopStatusPill"), 600);
    // Merging it again changes nothing.
    EXPECT_EQ(ProfileSyncMergeService().merge(result, {record}, times), result);

    AppSettings dark = current;
    dark.theme = AppTheme::dark;
    const AppSettings reset = merge(
        dark, {envelope(SyncEntityType::generalPreferences, "general-preferences", 1, {}, 100, SyncOperation::remove)});
    EXPECT_EQ(reset.theme, AppSettings::defaultValue().theme);
}

TEST(ProfileSyncMerge, RefinementPolicyReadsMissingKeysAsDefaultsAndCleansValues)
{
    const AppSettings empty = merge(AppSettings::defaultValue(),
                                    {envelope(SyncEntityType::dictationPreferences, "refinement-policy", 1, "{}")});
    EXPECT_TRUE(empty.enabledRefinementCommands.empty());
    EXPECT_EQ(empty.fillerRemovalAggressiveness, 0.6);
    EXPECT_TRUE(empty.unknownWordPromptsEnabled);
    EXPECT_EQ(empty.unknownWordPromptLimitPerTranscript, 1);
    EXPECT_TRUE(empty.ignoredUnknownWords.isEmpty());

    const AppSettings cleaned =
        merge(AppSettings::defaultValue(),
              {
                  envelope(SyncEntityType::dictationPreferences, "refinement-policy", 1,
                           R"({"enabledRefinementCommands":["fillerRemoval","teleport","fillerRemoval"],
                     "fillerRemovalAggressiveness":1.7,"unknownWordPromptsEnabled":false,
                     "unknownWordPromptLimitPerTranscript":0,"ignoredUnknownWords":["  Quillane\n",""," "]})"),
              });
    EXPECT_EQ(cleaned.enabledRefinementCommands,
              (std::vector<RefinementCommand>{RefinementCommand::fillerRemoval, RefinementCommand::fillerRemoval}));
    EXPECT_EQ(cleaned.fillerRemovalAggressiveness, 1.0);
    EXPECT_FALSE(cleaned.unknownWordPromptsEnabled);
    EXPECT_EQ(cleaned.unknownWordPromptLimitPerTranscript, 1);
    EXPECT_EQ(cleaned.ignoredUnknownWords, QStringList{"quillane"});

    const AppSettings low = merge(AppSettings::defaultValue(),
                                  {envelope(SyncEntityType::dictationPreferences, "refinement-policy", 1,
                                            R"({"fillerRemovalAggressiveness":-0.2})")});
    EXPECT_EQ(low.fillerRemovalAggressiveness, 0.0);

    // A key of the wrong type makes the whole payload unreadable.
    const AppSettings untouched = merge(cleaned,
                                        {envelope(SyncEntityType::dictationPreferences, "refinement-policy", 2,
                                                  R"({"unknownWordPromptsEnabled":"yes"})")});
    EXPECT_EQ(untouched, cleaned);

    const AppSettings reset =
        merge(cleaned,
              {envelope(SyncEntityType::dictationPreferences, "refinement-policy", 3, {}, 100, SyncOperation::remove)});
    EXPECT_EQ(reset.enabledRefinementCommands, refinementCommandDefaultLocalPipeline());
    EXPECT_EQ(reset.fillerRemovalAggressiveness, 0.6);
    EXPECT_TRUE(reset.unknownWordPromptsEnabled);
    EXPECT_TRUE(reset.ignoredUnknownWords.isEmpty());
}

TEST(ProfileSyncMerge, ListItemsFollowTheirOwnUpdateTimes)
{
    AppSettings current = AppSettings::defaultValue();
    current.personalDictionary = {term(kTermA, "stored", 200)};

    // The entity ID names the item, whatever the payload says.
    PersonalDictionaryTerm incoming = term(kTermB, "renamed", 300);
    auto upsert = envelope(SyncEntityType::dictionaryTerm, kTermA.toLower(), 1, payload(incoming.toJson()), 300);
    AppSettings merged = merge(current, {upsert});
    ASSERT_EQ(merged.personalDictionary.size(), 1u);
    EXPECT_EQ(merged.personalDictionary[0].id, QUuid::fromString(kTermA));
    EXPECT_EQ(merged.personalDictionary[0].spokenForm, "renamed");

    // Older than the stored item: nothing changes.
    incoming.updatedAt = 150;
    EXPECT_EQ(merge(current, {envelope(SyncEntityType::dictionaryTerm, kTermA, 1, payload(incoming.toJson()))}),
              current);

    // A delete made before the item's last change leaves it; a later one removes it.
    EXPECT_EQ(merge(current, {envelope(SyncEntityType::dictionaryTerm, kTermA, 1, {}, 199, SyncOperation::remove)}),
              current);
    EXPECT_TRUE(merge(current, {envelope(SyncEntityType::dictionaryTerm, kTermA, 1, {}, 200, SyncOperation::remove)})
                    .personalDictionary.empty());

    // An upsert and a delete with the same clock: the later delete wins.
    const AppSettings both =
        merge(current,
              {
                  envelope(SyncEntityType::dictionaryTerm, kTermA, 5, payload(term(kTermA, "x", 400).toJson()), 400),
                  envelope(SyncEntityType::dictionaryTerm, kTermA, 5, {}, 401, SyncOperation::remove),
              });
    EXPECT_TRUE(both.personalDictionary.empty());
}

// Every change of an item counts by its own time, whatever the clocks: an
// offline change is stamped when it goes out, so a clock can be higher than
// that of a change made later.
TEST(ProfileSyncMerge, ChangesOfOneItemAreDecidedByTheirTimesNotTheirClocks)
{
    AppSettings current = AppSettings::defaultValue();
    current.personalDictionary = {term(kTermA, "stored", 100)};
    const auto edit = [](Date at, qint64 clock) {
        return envelope(SyncEntityType::dictionaryTerm, kTermA, clock, payload(term(kTermA, "edited", at).toJson()),
                        at);
    };
    const auto remove = [](Date at, qint64 clock) {
        return envelope(SyncEntityType::dictionaryTerm, kTermA, clock, {}, at, SyncOperation::remove);
    };
    // A delete, then an older edit stamped above it: the item stays deleted.
    EXPECT_TRUE(merge(current, {remove(300, 5), edit(200, 9)}).personalDictionary.empty());
    // A newer edit, then an older delete stamped above it: the edit stays.
    const AppSettings kept = merge(current, {edit(400, 5), remove(300, 9)});
    ASSERT_EQ(kept.personalDictionary.size(), 1u);
    EXPECT_EQ(kept.personalDictionary[0].spokenForm, "edited");
}

// Two rewrites of one item stamped alike (two computers that had both just
// read a third one's stamp): every computer keeps the same copy, whichever
// it met first, as for the settings fields.
TEST(ProfileSyncMerge, RewritesOfOneItemAtTheSameTimeKeepOneWinnerInEitherOrder)
{
    AppSettings current = AppSettings::defaultValue();
    current.personalDictionary = {term(kTermA, "stored", 100)};
    const auto rewrite = [](const QString &spoken) {
        return envelope(SyncEntityType::dictionaryTerm, kTermA, 7, payload(term(kTermA, spoken, 300).toJson()), 300);
    };
    const AppSettings oneWay = merge(current, {rewrite("apple"), rewrite("zebra")});
    const AppSettings otherWay = merge(current, {rewrite("zebra"), rewrite("apple")});
    ASSERT_EQ(oneWay.personalDictionary.size(), 1u);
    EXPECT_EQ(oneWay.personalDictionary, otherWay.personalDictionary);
    // Each computer holding its own copy and reading the other's.
    const AppSettings holdingApple = merge(current, {rewrite("apple")});
    const AppSettings holdingZebra = merge(current, {rewrite("zebra")});
    EXPECT_EQ(merge(holdingApple, {rewrite("zebra")}).personalDictionary,
              merge(holdingZebra, {rewrite("apple")}).personalDictionary);
}

// A whole list counts as a change of each item it holds and a delete of each
// it lacks, made at its own time: an old one undoes no newer change.
TEST(ProfileSyncMerge, WholeListsFollowTheSameTimesAsItemChanges)
{
    AppSettings current = AppSettings::defaultValue();
    current.personalDictionary = {term(kTermB, "older", 50), term(kTermA, "stored", 200)};
    const auto wholeList = [](const std::vector<PersonalDictionaryTerm> &terms, Date at) {
        QJsonArray items;
        for (const auto &t : terms) {
            items.append(t.toJson());
        }
        return envelope(SyncEntityType::dictionaryTerm, "personal-dictionary", 1,
                        QString::fromUtf8(json::compact(items)), at);
    };
    const auto spoken = [](const AppSettings &settings) {
        QStringList forms;
        for (const auto &t : settings.personalDictionary) {
            forms.append(t.spokenForm);
        }
        return forms;
    };
    struct Case {
        const char *what;
        SyncEnvelope envelope;
        QStringList expected;
    };
    const Case cases[] = {
        {"an old delete removes only what is older",
         envelope(SyncEntityType::dictionaryTerm, "personal-dictionary", 1, {}, 100, SyncOperation::remove),
         {"stored"}},
        {"a newer delete empties the list",
         envelope(SyncEntityType::dictionaryTerm, "personal-dictionary", 1, {}, 200, SyncOperation::remove),
         {}},
        {"an old list keeps newer items, with or without them listed",
         wholeList({term(kTermA, "a", 1)}, 100),
         {"stored"}},
        {"a newer list replaces older items and drops older ones it lacks",
         wholeList({term(kTermB, "b", 5), term(kTermB, "b2", 250)}, 300),
         {"b2"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(spoken(merge(current, {c.envelope})), c.expected) << c.what;
    }
    // Two lists read together, the newer with the lower clock: each stands
    // for its own deletes, as when read apart.
    SyncEnvelope newer = wholeList({}, 300);
    SyncEnvelope older = wholeList({term(kTermA, "stored", 200)}, 250);
    older.logicalClock = 5;
    EXPECT_EQ(spoken(merge(current, {newer, older})), QStringList{});
    EXPECT_EQ(spoken(merge(current, {older, newer})), QStringList{});
}

TEST(ProfileSyncMerge, UnusableEnvelopesChangeNothing)
{
    AppSettings current = AppSettings::defaultValue();
    current.personalDictionary = {term(kTermA, "stored", 200)};
    const std::vector<SyncEnvelope> unusable{
        envelope(SyncEntityType::snippetTemplate, "not-a-uuid", 1, "{}"),
        envelope(SyncEntityType::dictionaryTerm, kTermA, 2, std::nullopt),
        envelope(SyncEntityType::dictionaryTerm, kTermB, 3, "not json"),
        envelope(SyncEntityType::auditEvent, "x", 4, "{}"),
        envelope(SyncEntityType::auditEvent, "x", 5, {}, 1, SyncOperation::remove),
    };
    EXPECT_EQ(merge(current, unusable), current);
}

TEST(ProfileSyncMerge, OrganizationMembership)
{
    OrganizationMembership own;
    own.orgID = "org";
    own.userID = "me";
    OrganizationMembership other = own;
    other.userID = "you";
    AppSettings current = AppSettings::defaultValue();
    current.organizationMembership = own;
    current.organizationMembers = {other, own};

    const AppSettings members =
        merge(current, {envelope(SyncEntityType::organizationMembers, "any", 1, {}, 1, SyncOperation::remove)});
    EXPECT_EQ(members.organizationMembers, std::vector<OrganizationMembership>{own});

    OrganizationMembership promoted = other;
    promoted.role = TeamRole::admin;
    const AppSettings replaced =
        merge(current, {envelope(SyncEntityType::organizationMembership, "m", 1, payload(promoted.toJson()))});
    EXPECT_EQ(replaced.organizationMembers, (std::vector<OrganizationMembership>{promoted, own}));
    EXPECT_EQ(replaced.organizationMembership, promoted);

    OrganizationMembership newcomer = own;
    newcomer.userID = "new";
    EXPECT_EQ(merge(current, {envelope(SyncEntityType::organizationMembership, "m", 1, payload(newcomer.toJson()))})
                  .organizationMembers.size(),
              3u);
}

TEST(ProfileSyncMerge, AnItemUpsertLeavesTheListInUpdateTimeThenIdentifierOrder)
{
    const QString kTermC = QStringLiteral("C0000000-0000-4000-8000-000000000000");
    AppSettings current = AppSettings::defaultValue();
    // As a whole-list envelope may leave it: not in order.
    current.personalDictionary = {term(kTermB, "b", 5), term(kTermA, "a", 1)};
    const auto spoken = [](const AppSettings &s) {
        QStringList forms;
        for (const auto &t : s.personalDictionary) {
            forms.append(t.spokenForm);
        }
        return forms;
    };
    const AppSettings added =
        merge(current, {envelope(SyncEntityType::dictionaryTerm, kTermC, 1, payload(term(kTermC, "c", 3).toJson()))});
    EXPECT_EQ(spoken(added), (QStringList{"a", "c", "b"}));

    // Already in order: a changed item moves to its place; equal times order by identifier.
    const AppSettings moved =
        merge(added,
              {
                  envelope(SyncEntityType::dictionaryTerm, kTermA, 2, payload(term(kTermA, "a2", 9).toJson())),
                  envelope(SyncEntityType::dictionaryTerm, kTermC, 3, payload(term(kTermC, "c2", 5).toJson())),
              });
    EXPECT_EQ(spoken(moved), (QStringList{"b", "c2", "a2"}));

    // An item added and deleted again by one page leaves the list as it
    // was but for its order: merged in place, a list out of order has
    // changed, one in order has not.
    const std::vector<SyncEnvelope> addedAndDeleted{
        envelope(SyncEntityType::dictionaryTerm, kTermC, 1, payload(term(kTermC, "c", 3).toJson()), 3),
        envelope(SyncEntityType::dictionaryTerm, kTermC, 2, std::nullopt, 3, SyncOperation::remove),
    };
    for (const bool inOrder : {false, true}) {
        AppSettings settings = current;
        if (inOrder) {
            std::swap(settings.personalDictionary[0], settings.personalDictionary[1]);
        }
        SettingFieldTimes times;
        EXPECT_EQ(ProfileSyncMergeService().mergeInto(settings, addedAndDeleted, times), !inOrder);
        EXPECT_EQ(spoken(settings), (QStringList{"a", "b"}));
    }
}

// A page of changes merged at once ends as the same changes merged one at a
// time (the list is put in order once, not after every change): edits,
// deletes, rewrites at one time and copies as held of a few items, in many
// random orders, into a list that holds some of them, in order or not.
// Merged in place, it ends the same, and tells whether anything changed.
TEST(ProfileSyncMerge, APageMergedAtOnceEndsAsItsChangesOneByOne)
{
    const QString ids[] = {kTermA, kTermB, QStringLiteral("C0000000-0000-4000-8000-000000000000"),
                           QStringLiteral("D0000000-0000-4000-8000-000000000000")};
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        AppSettings current = AppSettings::defaultValue();
        current.personalDictionary = {term(ids[1], "kept", 4), term(ids[0], "first", 2)};
        if (round % 2 == 1) {
            std::swap(current.personalDictionary[0], current.personalDictionary[1]);
        }
        std::vector<SyncEnvelope> page;
        const int changes = std::uniform_int_distribution<int>(1, 12)(rng);
        for (int n = 0; n < changes; ++n) {
            const QString &id = ids[std::uniform_int_distribution<int>(0, 3)(rng)];
            const Date at = std::uniform_int_distribution<int>(1, 6)(rng);
            const int kind = std::uniform_int_distribution<int>(0, 4)(rng);
            if (kind == 0) {
                page.push_back(
                    envelope(SyncEntityType::dictionaryTerm, id, n + 1, std::nullopt, at, SyncOperation::remove));
            } else if (kind == 1) {
                const PersonalDictionaryTerm held = n % 2 == 0 ? term(ids[1], "kept", 4) : term(ids[0], "first", 2);
                page.push_back(envelope(SyncEntityType::dictionaryTerm, ids[n % 2 == 0 ? 1 : 0], n + 1,
                                        payload(held.toJson()), held.updatedAt));
            } else {
                const QString spoken = QStringLiteral("w%1").arg(std::uniform_int_distribution<int>(0, 2)(rng));
                page.push_back(
                    envelope(SyncEntityType::dictionaryTerm, id, n + 1, payload(term(id, spoken, at).toJson()), at));
            }
        }
        // One at a time, an edit no later than a delete of its item read
        // before it is dropped, as within a page.
        AppSettings oneByOne = current;
        QHash<QString, Date> deletedAt;
        for (const SyncEnvelope &change : page) {
            if (change.operation == SyncOperation::remove) {
                deletedAt[change.entityID] =
                    std::max(deletedAt.value(change.entityID, change.updatedAt), change.updatedAt);
            } else if (deletedAt.contains(change.entityID) && change.updatedAt <= deletedAt.value(change.entityID)) {
                continue;
            }
            oneByOne = merge(oneByOne, {change});
        }
        const AppSettings merged = merge(current, page);
        ASSERT_EQ(merged.personalDictionary, oneByOne.personalDictionary) << "round " << round;
        AppSettings inPlace = current;
        SettingFieldTimes times;
        const bool changed = ProfileSyncMergeService().mergeInto(inPlace, page, times);
        ASSERT_EQ(inPlace, merged) << "round " << round;
        ASSERT_EQ(changed, !(merged == current)) << "round " << round;
    }
}

// Pages merged one after another into the same settings, keeping where the
// items of the lists stand from one merge to the next, end as those pages
// merged without that, and tell the same changes: items added, changed to
// a time before others (which moves them), kept, deleted, a list with one
// identifier twice or out of order to begin with, and a whole list between
// pages (which replaces the list the memory described).
TEST(ProfileSyncMerge, PagesMergedWithTheListPositionsKeptEndAsMergedWithout)
{
    std::vector<QString> ids;
    for (int i = 0; i < 12; ++i) {
        ids.push_back(
            QStringLiteral("%1-0000-4000-8000-000000000000").arg(0xA0000000u + static_cast<uint>(i), 8, 16).toUpper());
    }
    std::mt19937 rng(11);
    const auto pick = [&rng](int from, int to) { return std::uniform_int_distribution<int>(from, to)(rng); };
    const ProfileSyncMergeService service;
    for (int round = 0; round < 300; ++round) {
        AppSettings current = AppSettings::defaultValue();
        current.personalDictionary = {term(ids[0], "a", 4), term(ids[1], "b", 2), term(ids[2], "c", 6)};
        if (round % 3 == 1) {
            // One identifier twice: a change replaces the first.
            current.personalDictionary.push_back(term(ids[1], "b again", 7));
        }
        if (round % 2 == 0) {
            std::stable_sort(current.personalDictionary.begin(), current.personalDictionary.end(),
                             [](const auto &a, const auto &b) { return a.updatedAt < b.updatedAt; });
        }
        AppSettings remembered = current;
        AppSettings walked = current;
        std::unique_ptr<ListMergeMemory> memory;
        qint64 clock = 0;
        const int pages = pick(1, 6);
        for (int page = 0; page < pages; ++page) {
            std::vector<SyncEnvelope> changes;
            if (pick(0, 7) == 0) {
                QJsonArray items;
                items.append(term(ids[static_cast<size_t>(pick(0, 11))], "listed", pick(1, 9)).toJson());
                changes.push_back(envelope(SyncEntityType::dictionaryTerm, "personal-dictionary", ++clock,
                                           QString::fromUtf8(json::compact(items)), pick(1, 9)));
            }
            for (int n = pick(1, 8); n > 0; --n) {
                const QString &id = ids[static_cast<size_t>(pick(0, 11))];
                const Date at = pick(1, 9);
                if (pick(0, 5) == 0) {
                    changes.push_back(
                        envelope(SyncEntityType::dictionaryTerm, id, ++clock, std::nullopt, at, SyncOperation::remove));
                } else {
                    const QString spoken = QStringLiteral("w%1").arg(pick(0, 2));
                    changes.push_back(envelope(SyncEntityType::dictionaryTerm, id, ++clock,
                                               payload(term(id, spoken, at).toJson()), at));
                }
            }
            SettingFieldTimes rememberedTimes;
            SettingFieldTimes walkedTimes;
            const bool rememberedChanged = service.mergeInto(remembered, changes, rememberedTimes, memory);
            const bool walkedChanged = service.mergeInto(walked, changes, walkedTimes);
            ASSERT_EQ(remembered, walked) << "round " << round << ", page " << page;
            ASSERT_EQ(rememberedChanged, walkedChanged) << "round " << round << ", page " << page;
        }
    }
}
