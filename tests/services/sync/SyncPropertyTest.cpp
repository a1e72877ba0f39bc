// Three computers of one account through the fake Firestore, driven by a
// random sequence (fixed seeds) of what their users and machines do: edits
// of settings and terms, offline periods, a send held on its way while the
// others go on (and one computer writing 60 terms over two passes), restarts,
// signing out and in again, the first start after an upgrade from a version
// that stamped no field times, and one computer whose clock is off by an
// hour to a year, two computers changing one term at once right after
// reading that clock's stamp, and documents a newer version wrote (fields and
// a kind of change this version does not read), another writer committing
// more terms than a pass reads in one instant of the store's clock, and a
// settings file that turns read-only for a while, a disk on which every
// write fails or that fills between two writes, and an earlier version
// writing the whole dictionary in one document, or a term or its theme late,
// below the cursors, and another tool naming documents apart from their
// identifiers, or deleting a document all three have read just before a
// change is written late, and the store losing the answer of a commit that
// went through (its writer sends it again) or making a commit visible to
// queries only some time after its stamp, and a catch-up of large settings
// that keeps pages from the store while a write is refused, sync is paused
// or Quillane quits. Whatever the sequence,
// once everybody is back online and
// has synced a few times: every computer holds the same settings, every
// outbox is empty, every term added on one of them and deleted by nobody is
// there, and no change of a setting wins over a later change whose writer
// had already read it. A restart with nothing new then counts no
// remote update and records no sync audit entry.

#include "services/sync/FirestoreSyncTransport.h"
#include "SyncComputer.h"
#include "support/FakeFirestore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>

using namespace quillane;
using namespace quillane::test;

namespace {

// Each seed runs a few dozen passes; in the sanitizer build that is about
// half a second. QUILLANE_SYNC_PROPERTY_SEEDS runs more (thousands) by hand.
int seedCount()
{
    const QByteArray configured = qgetenv("QUILLANE_SYNC_PROPERTY_SEEDS");
    return configured.isEmpty() ? 60 : configured.toInt();
}

std::vector<std::string> describe(const std::vector<PersonalDictionaryTerm> &terms)
{
    std::vector<std::string> lines;
    for (const auto &t : terms) {
        lines.push_back(QStringLiteral("%1 %2=%3 @%4")
                            .arg(uuidText(t.id), t.spokenForm, t.writtenForm)
                            .arg(t.updatedAt, 0, 'f', 3)
                            .toStdString());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The filler strength is the tracked setting: every change sets a value of
// its own, and remembers which change's value its writer held before.
qint64 valueKey(double value)
{
    return std::llround(value * 100000.0);
}

struct RandomRun {
    RandomRun(FakeCloudServer &server, FakeFirestore &firestore, int seed)
        : firestore(firestore)
        , rng(static_cast<std::mt19937::result_type>(seed))
        , toolRng(static_cast<std::mt19937::result_type>(seed) * 7919u + 1u)
        , storeRng(static_cast<std::mt19937::result_type>(seed) * 104729u + 7u)
        , heldRng(static_cast<std::mt19937::result_type>(seed) * 15485863u + 11u)
        , user(QStringLiteral("user-%1").arg(seed))
        , seed(seed)
        , serverURL(server.url())
    {
        const QString token = QStringLiteral("token-%1").arg(seed);
        firestore.allowToken(token, user);
        FirebaseRuntimeConfig config;
        config.projectID = "quillane-test";
        config.pullLimit = 50;
        for (int i = 0; i < 3; ++i) {
            auto tokens = std::make_shared<GivenTokenProvider>(user, token);
            auto transport =
                std::make_shared<FirestoreSyncTransport>(config, tokens, firestore.inProcessNetwork(), server.url());
            computers.push_back(
                std::make_unique<SyncComputer>(QStringLiteral("computer-%1").arg(QChar('a' + i)), transport, tokens));
            computers.back()->quickSettle = true;
            // Two pages a pass, so that a burst takes several.
            computers.back()->pullPagesPerPass = 2;
            computers.back()->build();
        }
        // One computer's clock is off, by an hour to a year, either way.
        wrongClock = pick(3);
        const double off = std::uniform_real_distribution<double>(3600.0, 365.0 * 86400.0)(rng);
        offsets[wrongClock] = pick(2) == 0 ? off : -off;
        changes[valueKey(AppSettings::defaultValue().fillerRemovalAggressiveness)] = {-1, {}};
    }

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    SyncComputer &at(int i) { return *computers[static_cast<size_t>(i)]; }

    void note(const QString &line) { log.push_back(line.toStdString()); }

    void setClocks()
    {
        for (int i = 0; i < 3; ++i) {
            at(i).clock = base + offsets[i];
        }
    }

    bool signedIn(int i) { return at(i).state().isCloudSyncSignedIn(); }

    // A change of the tracked setting on computer i.
    void changeFiller(int i)
    {
        // Apart by more than the smallest change that counts (0.0001).
        const double value = 0.1 + 0.001 * static_cast<double>(++fillerChanges);
        const qint64 before = valueKey(at(i).settings.fillerRemovalAggressiveness);
        if (signedIn(i)) {
            std::set<qint64> read = changes[before].second;
            read.insert(before);
            changes[valueKey(value)] = {i, read};
        }
        note(QStringLiteral("%1 sets filler %2").arg(i).arg(value, 0, 'f', 3));
        apply(i, [&](AppSettings &s) { s.fillerRemovalAggressiveness = value; });
        if (!at(i).queue->unwrittenSurvivesRestart()) {
            atRisk[i].fillers.push_back(valueKey(value));
        }
    }

    void apply(int i, const std::function<void(AppSettings &)> &change)
    {
        SyncComputer &c = at(i);
        AppSettings next = c.settings;
        change(next);
        c.commitEdit(c.settings, next);
        if (!held[i]) {
            c.sync();
        }
    }

    void step()
    {
        for (int k = 0; k < 3; ++k) {
            if (at(k).queue->unwrittenSurvivesRestart()) {
                atRisk[k] = {};
            }
        }
        const int i = pick(3);
        SyncComputer &c = at(i);
        base += std::uniform_real_distribution<double>(0.5, 120.0)(rng);
        firestore.advanceClock(std::uniform_int_distribution<int>(0, 4000)(rng));
        setClocks();
        // Made after whatever an earlier step made.
        if (std::uniform_int_distribution<int>(0, 2)(toolRng) == 0) {
            deleteADocumentEveryoneReadAndWriteLate();
        }
        storeMisbehaves();
        if (std::uniform_int_distribution<int>(0, 4)(heldRng) == 0) {
            catchUpWhilePagesAreKept();
        }
        switch (pick(21)) {
        case 0:
        case 1:
            changeFiller(i);
            break;
        case 2: {
            static const AppTheme themes[] = {AppTheme::dark, AppTheme::light, AppTheme::system};
            const AppTheme theme = themes[pick(3)];
            note(QStringLiteral("%1 sets theme %2").arg(i).arg(toRaw(theme)));
            apply(i, [&](AppSettings &s) { s.theme = theme; });
            break;
        }
        case 3: {
            const QString spoken = QStringLiteral("t%1").arg(++changeCount);
            note(QStringLiteral("%1 adds %2").arg(i).arg(spoken));
            apply(i, [&](AppSettings &s) { s.personalDictionary.push_back(term(spoken, c.clock)); });
            track(i, {spoken});
            break;
        }
        case 4: {
            if (c.settings.personalDictionary.empty()) {
                break;
            }
            const size_t index = static_cast<size_t>(pick(static_cast<int>(c.settings.personalDictionary.size())));
            const bool remove = pick(2) == 0;
            note(QStringLiteral("%1 %2 %3")
                     .arg(i)
                     .arg(remove ? "deletes" : "rewrites")
                     .arg(c.settings.personalDictionary[index].spokenForm));
            if (remove) {
                fromNewerVersion.erase(c.settings.personalDictionary[index].spokenForm);
                fromOtherWriters.erase(c.settings.personalDictionary[index].spokenForm);
                addedHere.erase(c.settings.personalDictionary[index].spokenForm);
            }
            const QString written = QStringLiteral("w%1").arg(++changeCount);
            apply(i, [&](AppSettings &s) {
                if (remove) {
                    s.personalDictionary.erase(s.personalDictionary.begin() + static_cast<std::ptrdiff_t>(index));
                } else {
                    s.personalDictionary[index].writtenForm = written;
                    s.personalDictionary[index].updatedAt = c.clock;
                }
            });
            break;
        }
        case 5:
        case 6:
            if (!held[i]) {
                note(QStringLiteral("%1 syncs").arg(i));
                c.sync();
            }
            break;
        case 7:
            c.network->online = !c.network->online;
            note(QStringLiteral("%1 goes %2").arg(i).arg(c.network->online ? "online" : "offline"));
            break;
        case 8:
            if (held[i]) {
                note(QStringLiteral("%1's held send lands").arg(i));
                release(i);
            } else if (c.network->online && signedIn(i) && c.queue->count() > 0) {
                note(QStringLiteral("%1's send is held on its way").arg(i));
                c.network->holdSends = true;
                inFlight[i] = std::make_unique<QCoro::Task<void>>(c.coordinator->flushSyncQueue(true));
                QTimer wake;
                wake.start(20);
                QElapsedTimer waited;
                waited.start();
                while (!c.network->sendHeld && c.coordinator->isSyncInFlight() && waited.elapsed() < 10000) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
                }
                if (!c.network->sendHeld) {
                    c.network->holdSends = false;
                    c.settle();
                    inFlight[i].reset();
                } else {
                    held[i] = true;
                }
            }
            break;
        case 9:
            if (!held[i]) {
                note(QStringLiteral("%1 restarts").arg(i));
                restart(i);
            }
            break;
        case 10:
            // Signing out drops what is still queued, by design: only an
            // empty outbox, so that no change is lost to it.
            if (!held[i] && signedIn(i) && c.queue->count() == 0) {
                note(QStringLiteral("%1 signs out and in again").arg(i));
                c.coordinator->signOutOfCloudSync();
                if (pick(2) == 0) {
                    const QString spoken = QStringLiteral("t%1").arg(++changeCount);
                    note(QStringLiteral("%1 adds %2 while signed out").arg(i).arg(spoken));
                    apply(i, [&](AppSettings &s) { s.personalDictionary.push_back(term(spoken, c.clock)); });
                    track(i, {spoken});
                }
                if (pick(3) == 0 && c.network->online) {
                    // The first read after signing in fails, and Quillane
                    // stops before another pass.
                    c.network->failPullAt = 1;
                    c.signIn();
                    note(QStringLiteral("%1 restarts in the middle of its restore").arg(i));
                    restart(i);
                } else {
                    c.signIn();
                }
            }
            break;
        case 11:
            if (!held[i] && c.network->online && signedIn(i) && pick(3) == 0) {
                note(QStringLiteral("%1 writes 60 terms over two passes").arg(i));
                for (int half = 0; half < 2; ++half) {
                    QStringList added;
                    apply(i, [&](AppSettings &s) {
                        for (int n = 0; n < 30; ++n) {
                            added.append(QStringLiteral("b%1").arg(++changeCount));
                            s.personalDictionary.push_back(term(added.back(), c.clock));
                        }
                    });
                    track(i, added);
                }
            }
            break;
        case 12:
            changeOneTermOnTwoComputersAtOnce();
            break;
        case 13:
            writeAsANewerVersion();
            break;
        case 14:
            writeABurstInOneInstant();
            break;
        case 16:
            writeAWholeList(i);
            break;
        case 15:
            if (c.defaults->readOnlyKey.isEmpty()) {
                note(QStringLiteral("%1's settings file turns read-only").arg(i));
                c.defaults->readOnlyKey = c.settingsStore->key();
                c.defaults->readOnlyRefusals = -1;
            } else {
                note(QStringLiteral("%1's settings file can be written again").arg(i));
                c.defaults->readOnlyKey.clear();
            }
            break;
        case 19:
            writeUnderANameOfItsOwn();
            break;
        case 20:
            writeLateAsTheEarlierVersion();
            break;
        case 17:
        case 18:
            if (c.defaults->full || c.defaults->room) {
                note(QStringLiteral("%1's disk has room again").arg(i));
                c.defaults->full = false;
                c.defaults->room.reset();
            } else {
                diskFails(i, pick(2) == 0);
            }
            break;
        }
    }

    // Every write on computer i fails from now on (a full disk), or those
    // that do not fit in what is left (a disk that fills between two
    // writes); its user may add a term then, and Quillane may stop before
    // the disk has room again.
    void diskFails(int i, bool full)
    {
        SyncComputer &c = at(i);
        if (full) {
            note(QStringLiteral("%1's disk is full: every write fails").arg(i));
            c.defaults->full = true;
        } else {
            // Room for some of the values a change writes, not all.
            const qint64 settings = c.defaults->data(c.settingsStore->key()).value_or(QByteArray()).size();
            c.defaults->room = std::uniform_int_distribution<qint64>(0, 2 * settings)(rng);
            note(QStringLiteral("%1's disk fills between two writes (%2 bytes left)").arg(i).arg(*c.defaults->room));
        }
        if (pick(2) == 0) {
            const QString spoken = QStringLiteral("t%1").arg(++changeCount);
            note(QStringLiteral("%1 adds %2").arg(i).arg(spoken));
            apply(i, [&](AppSettings &s) { s.personalDictionary.push_back(term(spoken, c.clock)); });
            track(i, {spoken});
        }
        if (!held[i] && pick(3) == 0) {
            note(QStringLiteral("%1 restarts before its disk has room again").arg(i));
            restart(i);
        }
    }

    // Quillane on computer i starts again. What it could not store, not even
    // in its journal (its disk full), is lost there: the user was told. A
    // term or a value of the tracked setting made since is not required to
    // survive (it may have gone out before), and the check of the setting's
    // order no longer counts a value that may never have gone anywhere.
    void restart(int i)
    {
        SyncComputer &c = at(i);
        const bool lossy = !c.queue->unwrittenSurvivesRestart();
        c.restart();
        if (!lossy) {
            return;
        }
        for (const QString &spoken : atRisk[i].terms) {
            if (std::none_of(c.settings.personalDictionary.begin(), c.settings.personalDictionary.end(),
                             [&](const auto &t) { return t.spokenForm == spoken; })) {
                note(QStringLiteral("  %1 lost %2").arg(i).arg(spoken));
                addedHere.erase(spoken);
            }
        }
        for (const qint64 value : atRisk[i].fillers) {
            changes.erase(value);
        }
        atRisk[i] = {};
    }

    // Terms computer i has just added must be there at the end unless
    // deleted, or older (by the stamps they were given here: a clock behind
    // makes them so) than a whole list made earlier, which lacks them and so
    // deletes them.
    void track(int i, const QStringList &added)
    {
        if (!at(i).queue->unwrittenSurvivesRestart()) {
            atRisk[i].terms.append(added);
        }
        for (const PersonalDictionaryTerm &t : at(i).settings.personalDictionary) {
            if (added.contains(t.spokenForm)
                && std::none_of(wholeListsMadeAt.begin(), wholeListsMadeAt.end(),
                                [&](Date madeAt) { return madeAt >= t.updatedAt; })) {
                addedHere.insert(t.spokenForm);
            }
        }
    }

    // The highest logical clock any of the three computers has seen.
    qint64 highestClock()
    {
        qint64 clock = 0;
        for (int k = 0; k < 3; ++k) {
            clock = std::max(clock, at(k).queue->logicalClockFloor());
        }
        return clock;
    }

    // A new term as another writer of the account sends it, made at `base`.
    SyncEnvelope termWrittenElsewhere(const QString &spoken, qint64 clock, const QString &device)
    {
        const PersonalDictionaryTerm added = term(spoken, base);
        SyncEnvelope e;
        e.id = makeUuid();
        e.entityType = SyncEntityType::dictionaryTerm;
        e.entityID = uuidText(added.id);
        e.payloadJSON = QString::fromUtf8(json::compact(added.toJson()));
        e.logicalClock = clock;
        e.userID = user;
        e.deviceID = device;
        e.updatedAt = base;
        return e;
    }

    // Another writer of the account commits more terms than a pass reads,
    // all in one instant of the store's clock.
    void writeABurstInOneInstant()
    {
        const int count = 60 + pick(140);
        note(QStringLiteral("another writer commits %1 terms in one instant").arg(count));
        const qint64 clock = highestClock();
        std::vector<SyncEnvelope> burst;
        for (int n = 0; n < count; ++n) {
            const QString spoken = QStringLiteral("x%1").arg(++changeCount);
            burst.push_back(termWrittenElsewhere(spoken, clock + 1 + n, QStringLiteral("computer-elsewhere")));
            fromOtherWriters.insert(spoken);
        }
        firestore.holdClock(true);
        sendAsAnotherWriter(burst);
        firestore.holdClock(false);
    }

    // The store loses the answer of the next commit, which goes through (its
    // writer, seeing no answer, sends it again), or makes the next commit
    // visible to queries only a while after its stamp, within the readers'
    // margin; now and then both.
    void storeMisbehaves()
    {
        if (std::uniform_int_distribution<int>(0, 5)(storeRng) == 0) {
            note(QStringLiteral("the store will lose the answer of the next commit"));
            firestore.loseCommitAnswers(1);
        }
        if (std::uniform_int_distribution<int>(0, 4)(storeRng) == 0) {
            const int delay = std::uniform_int_distribution<int>(50, 1900)(storeRng);
            note(QStringLiteral("the store will make the next commit visible %1 ms after its stamp").arg(delay));
            firestore.delayVisibility(delay, 1);
        } else if (std::uniform_int_distribution<int>(0, 5)(storeRng) == 0) {
            // A change with a clock long read, visible only after the commit
            // that follows it, whose answer is lost: that one is sent again.
            const QString spoken = QStringLiteral("v%1").arg(++changeCount);
            const int delay = std::uniform_int_distribution<int>(300, 1900)(storeRng);
            const qint64 clock = 1 + std::uniform_int_distribution<int>(0, 2)(storeRng);
            note(QStringLiteral("another writer commits %1 late, its clock %2, visible %3 ms after its stamp; the "
                                "store will lose the answer of the next commit")
                     .arg(spoken)
                     .arg(clock)
                     .arg(delay));
            firestore.delayVisibility(delay, 1);
            sendAsAnotherWriter({termWrittenElsewhere(spoken, clock, QStringLiteral("computer-elsewhere"))});
            fromOtherWriters.insert(spoken);
            firestore.loseCommitAnswers(1);
        }
    }

    // Computer k's settings are large (a long snippet, made once a run), and
    // another writer commits more terms than two passes read: k's catch-up
    // keeps pages from the store, to store them with a later one. Meanwhile
    // a write of its settings may be refused once (so that a later pass
    // writes it again), its user may pause sync, and Quillane may quit.
    void catchUpWhilePagesAreKept()
    {
        const int k = std::uniform_int_distribution<int>(0, 2)(heldRng);
        SyncComputer &c = at(k);
        if (held[k] || !c.network->online || !signedIn(k)) {
            return;
        }
        if (!largeSettings) {
            largeSettings = true;
            note(QStringLiteral("%1 keeps a long snippet").arg(k));
            apply(k, [&](AppSettings &s) {
                SnippetTemplate snippet;
                snippet.title = QStringLiteral("Long");
                snippet.cuePhrase = QStringLiteral("long snippet");
                snippet.content = QString(150000, QLatin1Char('x'));
                snippet.updatedAt = c.clock;
                s.snippetTemplates.push_back(snippet);
            });
        }
        const int count = std::uniform_int_distribution<int>(120, 220)(heldRng);
        note(QStringLiteral("another writer commits %1 terms; %2 reads them").arg(count).arg(k));
        std::vector<SyncEnvelope> terms;
        const qint64 clock = highestClock();
        for (int n = 0; n < count; ++n) {
            const QString spoken = QStringLiteral("h%1").arg(++changeCount);
            terms.push_back(termWrittenElsewhere(spoken, clock + 1 + n, QStringLiteral("computer-elsewhere")));
            fromOtherWriters.insert(spoken);
        }
        sendAsAnotherWriter(terms);
        if (c.defaults->readOnlyKey.isEmpty() && std::uniform_int_distribution<int>(0, 1)(heldRng) == 0) {
            note(QStringLiteral("  %1's settings file refuses its next write").arg(k));
            c.defaults->readOnlyKey = c.settingsStore->key();
            c.defaults->readOnlyRefusals = 1;
        }
        c.clock += 1;
        runTask(c.coordinator->flushSyncQueue(true));
        note(c.queue->holdsKept() ? QStringLiteral("  %1 keeps pages from the store").arg(k)
                                  : QStringLiteral("  %1 keeps no page").arg(k));
        const int then = std::uniform_int_distribution<int>(0, 3)(heldRng);
        if (then <= 1) {
            note(QStringLiteral("  %1's user pauses sync").arg(k));
            c.coordinator->setCloudSyncEnabled(false);
        }
        if (then == 0 || then == 2) {
            note(QStringLiteral("  %1 quits and starts again").arg(k));
            restart(k);
        } else {
            c.settle();
        }
    }

    // Commits of 50, as another computer of the account sends them; one
    // whose answer is lost is sent again.
    void sendAsAnotherWriter(const std::vector<SyncEnvelope> &envelopes)
    {
        auto tokens = std::make_shared<GivenTokenProvider>(user, QStringLiteral("token-%1").arg(seed));
        tokens->signedIn = true;
        FirebaseRuntimeConfig config;
        config.projectID = "quillane-test";
        FirestoreSyncTransport writer(config, tokens, firestore.inProcessNetwork(), serverURL);
        for (size_t start = 0; start < envelopes.size(); start += 50) {
            const std::vector<SyncEnvelope> commit(
                envelopes.begin() + static_cast<std::ptrdiff_t>(start),
                envelopes.begin() + static_cast<std::ptrdiff_t>(std::min(envelopes.size(), start + 50)));
            for (int attempt = 0;; ++attempt) {
                try {
                    runTask(writer.send(commit));
                    break;
                } catch (const FirestoreSyncTransportError &) {
                    ASSERT_LT(attempt, 3);
                    note(QStringLiteral("  another writer sends a commit again, its answer lost"));
                }
            }
        }
    }

    // An earlier version writes the whole dictionary as computer k holds it
    // (it may not have read everything yet), made now or a while ago, with
    // a clock above or below what everybody has read.
    void writeAWholeList(int k)
    {
        const bool older = pick(2) == 0;
        const Date madeAt = older ? base - std::uniform_real_distribution<double>(1.0, 600.0)(rng) : base;
        const bool belowClocks = pick(2) == 0;
        note(QStringLiteral("an earlier version writes %1's dictionary whole, made %2, its clock %3")
                 .arg(k)
                 .arg(older ? "a while ago" : "now")
                 .arg(belowClocks ? "below" : "above"));
        const qint64 clock = highestClock();
        QJsonArray items;
        std::set<QString> listed;
        for (const PersonalDictionaryTerm &t : at(k).settings.personalDictionary) {
            items.append(t.toJson());
            listed.insert(t.spokenForm);
        }
        // A term the list lacks is deleted where it is older than the list.
        std::erase_if(fromNewerVersion, [&](const QString &spoken) { return !listed.contains(spoken); });
        std::erase_if(fromOtherWriters, [&](const QString &spoken) { return !listed.contains(spoken); });
        std::erase_if(addedHere, [&](const QString &spoken) { return !listed.contains(spoken); });
        wholeListsMadeAt.push_back(madeAt);
        SyncEnvelope e;
        e.id = makeUuid();
        e.entityType = SyncEntityType::dictionaryTerm;
        e.entityID = QStringLiteral("personal-dictionary");
        e.payloadJSON = QString::fromUtf8(json::compact(items));
        e.logicalClock = belowClocks ? 1 : clock + 1;
        e.userID = user;
        e.deviceID = QStringLiteral("computer-earlier-version");
        e.updatedAt = madeAt;
        sendAsAnotherWriter({e});
    }

    // The computer whose clock may be ahead changes a setting; the other two
    // read it and then, before reading each other, change one term both
    // hold: their stamps are then often equal ("its stamp + 1 ms").
    void changeOneTermOnTwoComputersAtOnce()
    {
        const int x = (wrongClock + 1) % 3;
        const int y = (wrongClock + 2) % 3;
        for (const int k : {wrongClock, x, y}) {
            if (held[k] || !at(k).network->online || !signedIn(k)) {
                return;
            }
        }
        changeFiller(wrongClock);
        at(x).sync();
        at(y).sync();
        std::optional<QUuid> shared;
        for (const auto &t : at(x).settings.personalDictionary) {
            for (const auto &u : at(y).settings.personalDictionary) {
                if (t.id == u.id && !shared) {
                    shared = t.id;
                }
            }
        }
        if (!shared) {
            return;
        }
        const bool xDeletes = pick(2) == 0;
        note(QStringLiteral("%1 %2 and %3 rewrites one term at once")
                 .arg(x)
                 .arg(xDeletes ? "deletes" : "rewrites")
                 .arg(y));
        for (const int k : {x, y}) {
            SyncComputer &c = at(k);
            const QString written = QStringLiteral("w%1").arg(++changeCount);
            AppSettings next = c.settings;
            for (auto &t : next.personalDictionary) {
                if (t.id == *shared) {
                    t.writtenForm = written;
                    t.updatedAt = c.clock;
                }
            }
            if (k == x && xDeletes) {
                for (const auto &t : next.personalDictionary) {
                    if (t.id == *shared) {
                        fromNewerVersion.erase(t.spokenForm);
                        fromOtherWriters.erase(t.spokenForm);
                        addedHere.erase(t.spokenForm);
                    }
                }
                std::erase_if(next.personalDictionary, [&](const auto &t) { return t.id == *shared; });
            }
            c.commitEdit(c.settings, next);
        }
        at(x).sync();
        at(y).sync();
    }

    // A newer version on another computer of the account writes a term with
    // fields of kinds this version does not read, and a change of a kind it
    // does not know. The term must reach everybody; the rest is left aside.
    void writeAsANewerVersion()
    {
        const QString spoken = QStringLiteral("n%1").arg(++changeCount);
        note(QStringLiteral("a newer version adds %1 and a change of an unknown kind").arg(spoken));
        const qint64 clock = highestClock();
        const auto put = [&](const SyncEnvelope &e, bool unknownKind) {
            QJsonObject fields;
            const FirestoreFields typed = FirestoreSyncCodec::fields(e);
            for (auto it = typed.cbegin(); it != typed.cend(); ++it) {
                fields.insert(it.key(), it->toJson());
            }
            fields.insert("confidence", QJsonObject{{"doubleValue", 0.75}});
            fields.insert("origin", QJsonObject{{"mapValue", QJsonObject{{"fields", QJsonObject{}}}}});
            if (unknownKind) {
                fields.insert("entityType", QJsonObject{{"stringValue", "calendarEvent"}});
                fields.insert("allDay", QJsonObject{{"booleanValue", true}});
            }
            fields.insert("committedAt",
                          QJsonObject{{"timestampValue",
                                       FirestoreTimestampCodec::encode(dateFromUnixSeconds(
                                           static_cast<double>(firestore.serverTimeMs()) / 1000.0))}});
            firestore.putRawDocument(FirebaseRuntimeConfig().collectionID, user, uuidText(e.id), fields);
        };
        SyncEnvelope e = termWrittenElsewhere(spoken, clock + 1, QStringLiteral("computer-newer"));
        put(e, false);
        e.id = makeUuid();
        put(e, true);
        fromNewerVersion.insert(spoken);
    }

    // The document of an envelope as the store holds it, without the commit
    // time that only the store's own commit adds.
    static QJsonObject documentFields(const SyncEnvelope &e)
    {
        QJsonObject fields;
        const FirestoreFields typed = FirestoreSyncCodec::fields(e);
        for (auto it = typed.cbegin(); it != typed.cend(); ++it) {
            fields.insert(it.key(), it->toJson());
        }
        return fields;
    }

    QJsonObject committedNow()
    {
        return QJsonObject{{"timestampValue",
                            FirestoreTimestampCodec::encode(
                                dateFromUnixSeconds(static_cast<double>(firestore.serverTimeMs()) / 1000.0))}};
    }

    // A name another tool might give a document: ordered before or after
    // the text of its identifier.
    QString nameOfItsOwn(const SyncEnvelope &e)
    {
        return (pick(2) == 0 ? QStringLiteral("0-by-hand-") : QStringLiteral("by-hand-")) + uuidText(e.id);
    }

    // Another tool writes a term under a name of its own, committed now,
    // with a clock above everything read or a low one (late).
    void writeUnderANameOfItsOwn()
    {
        const QString spoken = QStringLiteral("h%1").arg(++changeCount);
        const bool late = pick(2) == 0;
        note(QStringLiteral("another tool writes %1 under a name of its own, its clock %2")
                 .arg(spoken)
                 .arg(late ? "low" : "above"));
        const SyncEnvelope e =
            termWrittenElsewhere(spoken, late ? 1 + pick(3) : highestClock() + 1, QStringLiteral("computer-tool"));
        QJsonObject fields = documentFields(e);
        fields.insert("committedAt", committedNow());
        firestore.putRawDocument(FirebaseRuntimeConfig().collectionID, user, nameOfItsOwn(e), fields);
        fromOtherWriters.insert(spoken);
    }

    // Another tool (a console, a retention rule) deletes the document of a
    // term's change that all three hold (or hold a later change of), and
    // then a change is written late (a low clock, committed now): the one
    // must hide nothing of the other. Only such documents: each computer
    // keeps what they brought, and one signing in again sends what it holds
    // and the account lacks.
    void deleteADocumentEveryoneReadAndWriteLate()
    {
        for (int k = 0; k < 3; ++k) {
            // What it holds may yet be lost (see restart()).
            if (at(k).queue->holdsUnwritten()) {
                return;
            }
        }
        const QString collection = FirebaseRuntimeConfig().collectionID;
        QStringList candidates;
        const QMap<QString, QJsonObject> stored = firestore.documents(collection, user);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            SyncEnvelope change;
            try {
                change = FirestoreSyncCodec::envelope([&] {
                    FirestoreFields fields;
                    for (auto field = it->begin(); field != it->end(); ++field) {
                        fields.insert(field.key(), FirestoreFieldValue::fromJson(field.value()));
                    }
                    return fields;
                }());
            } catch (const FirestoreSyncTransportError &) {
                continue;
            }
            const std::optional<Date> changedAt = listItemChangeTime(change);
            if (change.entityType != SyncEntityType::dictionaryTerm || change.operation != SyncOperation::upsert
                || !listItemKey(change) || !changedAt || !change.payloadJSON) {
                continue;
            }
            // That very change, or a later one: of two changes made at one
            // time, a computer holding the other may not have read this one.
            PersonalDictionaryTerm changed =
                PersonalDictionaryTerm::fromJson(json::parse(change.payloadJSON->toUtf8()));
            changed.id = QUuid::fromString(change.entityID);
            const bool heldEverywhere = std::all_of(computers.begin(), computers.end(), [&](const auto &c) {
                return std::any_of(c->settings.personalDictionary.begin(), c->settings.personalDictionary.end(),
                                   [&](const PersonalDictionaryTerm &t) {
                                       return t.id == changed.id && (t.updatedAt > *changedAt || t == changed);
                                   });
            });
            if (heldEverywhere) {
                candidates.append(it.key());
            }
        }
        if (candidates.isEmpty()) {
            return;
        }
        const QString doomed =
            candidates[std::uniform_int_distribution<int>(0, static_cast<int>(candidates.size()) - 1)(toolRng)];
        firestore.deleteDocument(collection, user, doomed);
        const QString spoken = QStringLiteral("d%1").arg(++changeCount);
        const qint64 clock = 1 + std::uniform_int_distribution<int>(0, 2)(toolRng);
        note(QStringLiteral("another tool deletes the document %1, whose change all three hold, and writes %2 late, "
                            "its clock %3")
                 .arg(doomed, spoken)
                 .arg(clock));
        QJsonObject fields = documentFields(termWrittenElsewhere(spoken, clock, QStringLiteral("computer-tool")));
        fields.insert("committedAt", committedNow());
        firestore.putRawDocument(collection, user, uuidText(makeUuid()), fields);
        fromOtherWriters.insert(spoken);
    }

    // A computer still on the version before commit and field times writes
    // late (no commit time): a term, or its theme, at a clock below what
    // some or all of the three have read; now and then under a name of its
    // own.
    void writeLateAsTheEarlierVersion()
    {
        const qint64 clock = 1 + static_cast<qint64>(pick(static_cast<int>(std::max<qint64>(highestClock(), 1))));
        SyncEnvelope e;
        if (pick(2) == 0) {
            const QString spoken = QStringLiteral("e%1").arg(++changeCount);
            note(QStringLiteral("an earlier version adds %1 late, its clock %2").arg(spoken).arg(clock));
            // Below every cursor, none of the three may ever read it; they
            // must only agree.
            e = termWrittenElsewhere(spoken, clock, QStringLiteral("computer-earlier-version"));
        } else {
            static const AppTheme themes[] = {AppTheme::dark, AppTheme::light, AppTheme::system};
            AppSettings settings = AppSettings::defaultValue();
            settings.theme = themes[pick(3)];
            note(QStringLiteral("an earlier version sets theme %1 late, its clock %2")
                     .arg(toRaw(settings.theme))
                     .arg(clock));
            e = termWrittenElsewhere(QString(), clock, QStringLiteral("computer-earlier-version"));
            e.entityType = SyncEntityType::generalPreferences;
            e.entityID = QStringLiteral("general-preferences");
            e.payloadJSON = QString::fromUtf8(json::compact(settings.cloudSettingsSnapshot().toJson()));
        }
        firestore.putRawDocument(FirebaseRuntimeConfig().collectionID, user,
                                 pick(4) == 0 ? nameOfItsOwn(e) : uuidText(e.id), documentFields(e));
    }

    void release(int i)
    {
        SyncComputer &c = at(i);
        c.network->holdSends = false;
        c.settle();
        inFlight[i].reset();
        held[i] = false;
    }

    // Records of the version before field times, as its computers leave the
    // account: A's and then B's settings (B's, read by all, agreed), and on
    // A a change made offline that is still queued.
    void startFromAnEarlierVersion()
    {
        note(QStringLiteral("starts from an earlier version's records"));
        setClocks();
        const auto legacyRecord = [&](int writer, const AppSettings &settings, SyncEntityType type, qint64 clock,
                                      Date time) {
            SyncEnvelope e;
            e.id = makeUuid();
            e.entityType = type;
            e.entityID = type == SyncEntityType::generalPreferences ? QStringLiteral("general-preferences")
                                                                    : QStringLiteral("refinement-policy");
            e.payloadJSON = QString::fromUtf8(json::compact(
                type == SyncEntityType::generalPreferences ? settings.cloudSettingsSnapshot().toJson()
                                                           : RefinementSyncPolicyPayload::from(settings).toJson()));
            e.logicalClock = clock;
            e.userID = user;
            e.deviceID = at(writer).settings.deviceIdentifier;
            e.updatedAt = time;
            return e;
        };
        const auto put = [&](const SyncEnvelope &envelope) {
            QJsonObject fields;
            const FirestoreFields typed = FirestoreSyncCodec::fields(envelope);
            for (auto it = typed.cbegin(); it != typed.cend(); ++it) {
                fields.insert(it.key(), it->toJson());
            }
            firestore.putRawDocument(FirebaseRuntimeConfig().collectionID, user, uuidText(envelope.id), fields);
        };
        // The earlier version stamped with its wall clock: the computers
        // whose clocks are right wrote these.
        const int first = (wrongClock + 1) % 3;
        const int second = (wrongClock + 2) % 3;
        AppSettings older = AppSettings::defaultValue();
        older.theme = AppTheme::dark;
        older.fillerRemovalAggressiveness = 0.3;
        AppSettings agreed = AppSettings::defaultValue();
        agreed.theme = AppTheme::system;
        agreed.fillerRemovalAggressiveness = 0.8;
        changes[valueKey(0.3)] = {first, {valueKey(0.6)}};
        changes[valueKey(0.8)] = {second, {valueKey(0.6), valueKey(0.3)}};
        put(legacyRecord(first, older, SyncEntityType::generalPreferences, 3, base - 500));
        put(legacyRecord(first, older, SyncEntityType::dictationPreferences, 4, base - 500));
        put(legacyRecord(second, agreed, SyncEntityType::generalPreferences, 5, base - 400));
        put(legacyRecord(second, agreed, SyncEntityType::dictationPreferences, 6, base - 400));
        for (int i = 0; i < 3; ++i) {
            SyncComputer &c = at(i);
            AppSettings settings = agreed;
            settings.deviceIdentifier = c.settings.deviceIdentifier;
            c.defaults->setData(c.queue->clockKey(), "6");
            if (i == first) {
                // Made offline after reading the agreed records, still queued.
                settings.fillerRemovalAggressiveness = 0.55;
                changes[valueKey(0.55)] = {i, {valueKey(0.6), valueKey(0.3), valueKey(0.8)}};
                const SyncEnvelope queued =
                    legacyRecord(i, settings, SyncEntityType::dictationPreferences, 7, base - 300);
                c.defaults->setData(c.queue->storageKey(), json::compact(syncEnvelopesToJson({queued})));
            }
            SettingsStore(c.defaults).save(settings);
            c.store->stored =
                CloudSyncPersistedSession{user, QStringLiteral("me@example.com"), QStringLiteral("refresh"), true, 6};
            c.restart();
        }
    }

    void finish()
    {
        note(QStringLiteral("everybody comes back"));
        // The store answers and shows every commit as it comes from now on.
        firestore.loseCommitAnswers(0);
        firestore.delayVisibility(0, 0);
        for (int i = 0; i < 3; ++i) {
            if (held[i]) {
                release(i);
            }
            at(i).network->online = true;
            at(i).network->failPullAt = 0;
            at(i).defaults->readOnlyKey.clear();
            at(i).defaults->full = false;
            at(i).defaults->room.reset();
            if (!signedIn(i)) {
                at(i).signIn();
            } else if (!at(i).state().cloudSyncEnabled) {
                note(QStringLiteral("%1's user turns sync on again").arg(i));
                at(i).coordinator->setCloudSyncEnabled(true);
                at(i).settle();
            }
        }
        for (int round = 0; round < 3; ++round) {
            base += 10;
            firestore.advanceClock(5000);
            setClocks();
            // Once all three hold the same, most documents qualify.
            if (round == 1 && std::uniform_int_distribution<int>(0, 1)(toolRng) == 0) {
                deleteADocumentEveryoneReadAndWriteLate();
            }
            for (int i : {0, 1, 2}) {
                at(i).sync();
            }
        }
    }

    std::string trace() const
    {
        std::string text;
        for (const std::string &line : log) {
            text += "  " + line + "\n";
        }
        return text;
    }

    FakeFirestore &firestore;
    std::mt19937 rng;
    // Draws of deletions by another tool, apart from `rng`, so that every
    // seed's sequence of other events stays as it was before they were drawn.
    std::mt19937 toolRng;
    // Draws of the store's lost answers and late-visible commits, apart too.
    std::mt19937 storeRng;
    // Draws of catch-ups that keep pages from the store, apart too.
    std::mt19937 heldRng;
    bool largeSettings = false;
    QString user;
    std::vector<std::unique_ptr<SyncComputer>> computers;
    double offsets[3] = {0, 0, 0};
    int wrongClock = 0;
    Date base = 800000000; // 2026
    bool held[3] = {false, false, false};
    std::unique_ptr<QCoro::Task<void>> inFlight[3];
    int changeCount = 0;
    int fillerChanges = 0;
    // Tracked value -> (writer, the values its writer had read before).
    std::map<qint64, std::pair<int, std::set<qint64>>> changes;
    std::vector<std::string> log;
    // Terms a newer version added that nobody has deleted since.
    std::set<QString> fromNewerVersion;
    // Terms of other writers' bursts that nobody has deleted since.
    std::set<QString> fromOtherWriters;
    // Terms a user added on one of the three that nobody has deleted since.
    std::set<QString> addedHere;
    std::vector<Date> wholeListsMadeAt;
    // What each computer has made since all it holds was last stored (in
    // its settings or its journal): lost if it starts again before.
    struct AtRisk {
        QStringList terms;
        std::vector<qint64> fillers;
    };
    AtRisk atRisk[3];
    int seed = 0;
    QUrl serverURL;
};

// The seeds are dealt to a few parts of the test, each taking every
// partsOfTheSeeds-th seed, so that the suite's shards run them side by side.
constexpr int partsOfTheSeeds = 4;

class SyncProperty : public ::testing::TestWithParam<int> {};

} // namespace

TEST_P(SyncProperty, ThreeComputersEndEqualWhateverHappensOnTheWay)
{
    FakeCloudServer server;
    FakeFirestore firestore(server);
    const int seeds = seedCount();
    const int first = std::max(1, qEnvironmentVariableIntValue("QUILLANE_SYNC_PROPERTY_FIRST_SEED"));
    std::vector<int> order;
    for (int seed = first; seed < first + seeds; ++seed) {
        order.push_back(seed);
    }
    if (qEnvironmentVariableIsEmpty("QUILLANE_SYNC_PROPERTY_FIRST_SEED")) {
        // Seeds that once found a fault, beyond the first ones. 125: a
        // computer whose settings file is read-only restarts twice while it
        // reads the account again after signing in, and lost a term. 164:
        // one adds a term while signed out with its settings file read-only
        // and restarts in the middle of the restore of its sign-in, which
        // took back the term and the upload the sign-in owed.
        for (const int found : {125, 164}) {
            if (found >= first + seeds) {
                order.push_back(found);
            }
        }
    }
    for (size_t at = static_cast<size_t>(GetParam()); at < order.size(); at += partsOfTheSeeds) {
        const int seed = order[at];
        RandomRun run(server, firestore, seed);
        if (run.pick(3) == 0) {
            run.startFromAnEarlierVersion();
        } else {
            for (int i = 0; i < 3; ++i) {
                run.setClocks();
                run.at(i).signIn();
            }
        }
        const int steps = 6 + run.pick(10);
        for (int n = 0; n < steps; ++n) {
            run.step();
        }
        run.finish();

        SyncComputer &a = run.at(0);
        bool failed = false;
        for (int i = 0; i < 3; ++i) {
            SyncComputer &c = run.at(i);
            const auto check = [&](bool ok, const std::string &what) {
                if (!ok && !failed) {
                    failed = true;
                    std::string detail;
                    for (int k = 0; k < 3; ++k) {
                        const SyncComputer &o = run.at(k);
                        detail += QStringLiteral("  [%1] filler %2 @%3 theme %4 @%5 clock offset %6\n")
                                      .arg(k)
                                      .arg(o.settings.fillerRemovalAggressiveness, 0, 'f', 5)
                                      .arg(o.queue->settingFieldTimes().value(
                                               "dictationPreferences.fillerRemovalAggressiveness"),
                                           0, 'f', 3)
                                      .arg(toRaw(o.settings.theme))
                                      .arg(o.queue->settingFieldTimes().value("generalPreferences.theme"), 0, 'f', 3)
                                      .arg(run.offsets[k], 0, 'f', 0)
                                      .toStdString();
                        for (const std::string &line : describe(o.settings.personalDictionary)) {
                            detail += "    " + line + "\n";
                        }
                    }
                    ADD_FAILURE() << "seed " << seed << ", computer " << i << ": " << what << "\n"
                                  << run.trace() << detail;
                }
            };
            check(c.state().cloudSyncStatus == CloudSyncStatus::synced(), "not up to date");
            check(c.queue->count() == 0, "outbox not empty");
            check(describe(c.settings.personalDictionary) == describe(a.settings.personalDictionary),
                  "dictionary differs");
            check(c.settings.cloudSettingsSnapshot() == a.settings.cloudSettingsSnapshot(), "preferences differ");
            check(c.settings.fillerRemovalAggressiveness == a.settings.fillerRemovalAggressiveness,
                  "filler strength differs");
            for (const QString &spoken : run.fromNewerVersion) {
                check(std::any_of(c.settings.personalDictionary.begin(), c.settings.personalDictionary.end(),
                                  [&](const auto &t) { return t.spokenForm == spoken; }),
                      "a term a newer version wrote is missing");
            }
            for (const QString &spoken : run.fromOtherWriters) {
                check(std::any_of(c.settings.personalDictionary.begin(), c.settings.personalDictionary.end(),
                                  [&](const auto &t) { return t.spokenForm == spoken; }),
                      "a term of another writer's burst is missing");
            }
            for (const QString &spoken : run.addedHere) {
                check(std::any_of(c.settings.personalDictionary.begin(), c.settings.personalDictionary.end(),
                                  [&](const auto &t) { return t.spokenForm == spoken; }),
                      "a term added on one of the computers is missing: " + spoken.toStdString());
            }
        }
        // The winner of the tracked setting was read by no later change's writer.
        const qint64 winner = valueKey(a.settings.fillerRemovalAggressiveness);
        for (const auto &[value, change] : run.changes) {
            if (!failed && change.second.contains(winner)) {
                failed = true;
                ADD_FAILURE() << "seed " << seed << ": filler " << winner << " won over " << value
                              << ", whose writer had read it\n"
                              << run.trace() << "  wrong clock on " << run.wrongClock << ", time "
                              << a.queue->settingFieldTimes().value("dictationPreferences.fillerRemovalAggressiveness");
            }
        }
        if (!failed) {
            // A restart with nothing new: nothing counted, nothing audited.
            SyncComputer &b = run.at(1);
            const size_t audits = b.audits.size();
            b.restart();
            b.sync();
            if (b.state().lastSyncPulledCount != 0 || b.audits.size() != audits) {
                failed = true;
                ADD_FAILURE() << "seed " << seed << ": a restart with nothing new counted "
                              << b.state().lastSyncPulledCount << " remote updates\n"
                              << run.trace();
            }
        }
        if (failed) {
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncProperty, ::testing::Range(0, partsOfTheSeeds));
