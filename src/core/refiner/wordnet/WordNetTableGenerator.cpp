// Turns WordNet's dictionary files into the refiner's table of word classes
// (WordNetLexicon.h): run at build time as
//   wordnet-table-generator <WordNet's dict folder> <the C++ file to write>
// Reads index.noun, index.adj, index.verb, data.noun, data.adj, cntlist.rev,
// adj.exc and verb.exc; keeps single words only (letters, hyphens and apostrophes), and of
// those only the ones with a class the refiner asks for.

#include "core/refiner/WordNetLexicon.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using namespace quillane::refiner::wordnet;

// WordNet's lexicographer files of nouns.
enum LexicographerFile {
    nounAct = 4,
    nounAnimal = 5,
    nounArtifact = 6,
    nounBody = 8,
    nounCommunication = 10,
    nounEvent = 11,
    nounFood = 13,
    nounGroup = 14,
    nounLocation = 15,
    nounObject = 17,
    nounPerson = 18,
    nounPhenomenon = 19,
    nounPlant = 20,
    nounPossession = 21,
    nounProcess = 22,
    nounQuantity = 23,
    nounState = 26,
    nounSubstance = 27,
    nounTime = 28,
};

bool namesAThing(int file)
{
    switch (file) {
    case nounAnimal:
    case nounArtifact:
    case nounBody:
    case nounFood:
    case nounGroup:
    case nounLocation:
    case nounObject:
    case nounPerson:
    case nounPlant:
    case nounSubstance:
        return true;
    default:
        return false;
    }
}

bool namesAnAct(int file)
{
    return file == nounAct || file == nounEvent || file == nounProcess;
}

struct Synset {
    int file = 0;
    std::vector<std::string> words;
    // Whether each word is written with a capital: a name ("Jurassic", "Ming_dynasty").
    std::vector<bool> capitalized;
    std::vector<std::string> hypernyms;
    // Word numbers (1-based; 0: every word) with a derivation to a verb.
    std::vector<int> verbDerivations;
};

[[noreturn]] void fail(const std::string &message)
{
    std::cerr << "wordnet-table-generator: " << message << '\n';
    std::exit(1);
}

std::ifstream open(const std::string &folder, const std::string &name)
{
    std::ifstream in(folder + "/" + name);
    if (!in) {
        fail("cannot read " + folder + "/" + name + " (WordNet's dictionary, Debian package wordnet-base)");
    }
    return in;
}

std::string lower(std::string word)
{
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return word;
}

// A word the refiner looks up: one word of letters, hyphens and apostrophes.
bool isSingleWord(const std::string &word)
{
    if (word.empty() || !std::islower(static_cast<unsigned char>(word.front()))) {
        return false;
    }
    return std::all_of(word.begin(), word.end(),
                       [](unsigned char c) { return std::islower(c) || c == '-' || c == '\''; });
}

// A name of two to four single words joined by "_" ("arts_and_crafts").
bool isNameOfWords(const std::string &lemma)
{
    size_t words = 0;
    size_t from = 0;
    while (from <= lemma.size()) {
        const size_t to = std::min(lemma.find('_', from), lemma.size());
        if (!isSingleWord(lemma.substr(from, to - from))) {
            return false;
        }
        ++words;
        from = to + 1;
    }
    return words >= 2 && words <= 4;
}

// Lemma -> synset offsets, commonest sense first.
std::unordered_map<std::string, std::vector<std::string>> readIndex(const std::string &folder, const std::string &pos)
{
    std::unordered_map<std::string, std::vector<std::string>> index;
    std::ifstream in = open(folder, "index." + pos);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == ' ') {
            continue;
        }
        std::istringstream fields(line);
        std::string lemma;
        std::string category;
        int synsets = 0;
        int pointerKinds = 0;
        fields >> lemma >> category >> synsets >> pointerKinds;
        std::string skipped;
        for (int i = 0; i < pointerKinds; ++i) {
            fields >> skipped;
        }
        int senses = 0;
        int tagged = 0;
        fields >> senses >> tagged;
        std::vector<std::string> offsets;
        std::string offset;
        while (fields >> offset) {
            offsets.push_back(offset);
        }
        if (int(offsets.size()) != synsets) {
            fail("unexpected line in index." + pos + ": " + line);
        }
        index.emplace(lemma, std::move(offsets));
    }
    return index;
}

// One line of a data file: a sense, its words as written and its pointers.
struct DataLine {
    struct Pointer {
        std::string symbol;
        std::string target;
        std::string pos;
        std::string sourceTarget;
    };
    std::string offset;
    int file = 0;
    std::string type;
    std::vector<std::string> words;
    std::vector<Pointer> pointers;
    // A verb's sentence frames: the frame's number and the word it is of
    // (1-based; 0: every word of the synset).
    std::vector<std::pair<int, int>> frames;
};

template <typename Visit>
void forEachDataLine(const std::string &folder, const std::string &name, Visit visit)
{
    std::ifstream in = open(folder, name);
    std::string line;
    while (std::getline(in, line)) {
        // The licence at the head of the file is indented.
        if (line.empty() || line.front() == ' ') {
            continue;
        }
        std::istringstream fields(line);
        DataLine data;
        std::string wordCount;
        fields >> data.offset >> data.file >> data.type >> wordCount;
        const int words = std::stoi(wordCount, nullptr, 16);
        for (int i = 0; i < words; ++i) {
            std::string word;
            std::string lexicalId;
            fields >> word >> lexicalId;
            data.words.push_back(std::move(word));
        }
        int pointers = 0;
        fields >> pointers;
        for (int i = 0; i < pointers; ++i) {
            DataLine::Pointer pointer;
            fields >> pointer.symbol >> pointer.target >> pointer.pos >> pointer.sourceTarget;
            data.pointers.push_back(std::move(pointer));
        }
        if (data.type == "v") {
            int frames = 0;
            fields >> frames;
            for (int i = 0; i < frames; ++i) {
                std::string plus;
                int frame = 0;
                std::string word;
                fields >> plus >> frame >> word;
                data.frames.emplace_back(frame, std::stoi(word, nullptr, 16));
            }
        }
        visit(std::move(data));
    }
}

std::unordered_map<std::string, Synset> readNounData(const std::string &folder)
{
    std::unordered_map<std::string, Synset> synsets;
    forEachDataLine(folder, "data.noun", [&](DataLine data) {
        Synset synset;
        synset.file = data.file;
        for (const std::string &word : data.words) {
            synset.words.push_back(lower(word));
            synset.capitalized.push_back(std::isupper(static_cast<unsigned char>(word.front())) != 0);
        }
        for (const DataLine::Pointer &pointer : data.pointers) {
            if ((pointer.symbol == "@" || pointer.symbol == "@i") && pointer.pos == "n") {
                synset.hypernyms.push_back(pointer.target);
            } else if (pointer.symbol == "+" && pointer.pos == "v") {
                synset.verbDerivations.push_back(std::stoi(pointer.sourceTarget.substr(0, 2), nullptr, 16));
            }
        }
        synsets.emplace(data.offset, std::move(synset));
    });
    return synsets;
}

// An adjective's sense: head ("a") or satellite ("s"), and the pointers the
// table reads: its attribute ("="), the head a satellite is similar to ("&")
// and the nouns it pertains to (a backslash).
struct AdjectiveSynset {
    bool satellite = false;
    std::vector<std::string> words;
    std::vector<std::string> attributes;
    std::vector<std::string> similarTo;
    std::vector<std::string> pertainsTo;
};

std::unordered_map<std::string, AdjectiveSynset> readAdjectiveData(const std::string &folder)
{
    std::unordered_map<std::string, AdjectiveSynset> synsets;
    forEachDataLine(folder, "data.adj", [&](DataLine data) {
        AdjectiveSynset synset;
        synset.satellite = data.type == "s";
        synset.words = std::move(data.words);
        for (const DataLine::Pointer &pointer : data.pointers) {
            if (pointer.symbol == "=" && pointer.pos == "n") {
                synset.attributes.push_back(pointer.target);
            } else if (pointer.symbol == "&" && pointer.pos == "a") {
                synset.similarTo.push_back(pointer.target);
            } else if (pointer.symbol == "\\" && pointer.pos == "n") {
                synset.pertainsTo.push_back(pointer.target);
            }
        }
        synsets.emplace(data.offset, std::move(synset));
    });
    return synsets;
}

// WordNet's lexicographer files of verbs of touching, putting and fitting
// ("put", "load", "thread", "wind") and of having, getting and giving
// ("buy", "stock", "get").
constexpr int kVerbsOfContact = 35;
constexpr int kVerbsOfPossession = 40;

// The verb synsets WordNet files among verbs of contact or of possession.
std::unordered_set<std::string> readVerbsOfPuttingOrHaving(const std::string &folder)
{
    std::unordered_set<std::string> synsets;
    forEachDataLine(folder, "data.verb", [&](DataLine data) {
        if (data.file == kVerbsOfContact || data.file == kVerbsOfPossession) {
            synsets.insert(data.offset);
        }
    });
    return synsets;
}

// WordNet's frames in which the verb has a noun as its object or as what it
// makes its object ("Somebody ----s something", "Something ----s somebody",
// "Somebody ----s somebody something", "Somebody ----s something PP" ...),
// against those with none ("Something ----s", "Somebody ----s PP",
// "Somebody ----s that CLAUSE").
bool frameHasAnObject(int frame)
{
    return frame == 5 || (frame >= 8 && frame <= 11) || (frame >= 14 && frame <= 21) || frame == 24 || frame == 25
        || frame == 30 || frame == 31;
}

// The verb synsets by offset, with the words of each (lower case) that no
// frame of the synset gives an object.
std::unordered_map<std::string, std::vector<std::string>> readVerbsWithoutAnObject(const std::string &folder)
{
    std::unordered_map<std::string, std::vector<std::string>> synsets;
    forEachDataLine(folder, "data.verb", [&](DataLine data) {
        for (std::size_t i = 0; i < data.words.size(); ++i) {
            const bool object = std::any_of(data.frames.begin(), data.frames.end(), [&](const auto &frame) {
                return frameHasAnObject(frame.first) && (frame.second == 0 || std::size_t(frame.second) == i + 1);
            });
            if (!object) {
                synsets[data.offset].push_back(lower(data.words[i]));
            }
        }
    });
    return synsets;
}

// WordNet's frame "Somebody ----s that CLAUSE".
constexpr int kFrameOfAClause = 26;

// The verb synsets whose frames take a clause as the object, by offset: the
// words of each that the frame is of.
std::unordered_map<std::string, std::vector<std::string>> readVerbsTakingAClause(const std::string &folder)
{
    std::unordered_map<std::string, std::vector<std::string>> synsets;
    forEachDataLine(folder, "data.verb", [&](DataLine data) {
        for (const auto &[frame, word] : data.frames) {
            if (frame != kFrameOfAClause) {
                continue;
            }
            for (std::size_t i = 0; i < data.words.size(); ++i) {
                if (word == 0 || std::size_t(word) == i + 1) {
                    synsets[data.offset].push_back(lower(data.words[i]));
                }
            }
        }
    });
    return synsets;
}

// Form -> the lemmas it is an irregular form of.
std::unordered_map<std::string, std::vector<std::string>> readExceptions(const std::string &folder,
                                                                         const std::string &pos)
{
    std::unordered_map<std::string, std::vector<std::string>> exceptions;
    std::ifstream in = open(folder, pos + ".exc");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string form;
        fields >> form;
        std::string lemma;
        while (fields >> lemma) {
            exceptions[form].push_back(lemma);
        }
    }
    return exceptions;
}

struct TaggedCounts {
    // How often each lemma was tagged as a noun and as an adjective.
    std::unordered_map<std::string, long> noun;
    std::unordered_map<std::string, long> adjective;
    // How often each sense of a verb was tagged, by its number (1-based, in
    // the order of index.verb).
    std::unordered_map<std::string, std::unordered_map<int, long>> verbSense;
};

TaggedCounts readCounts(const std::string &folder)
{
    TaggedCounts counts;
    std::ifstream in = open(folder, "cntlist.rev");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        int sense = 0;
        long count = 0;
        fields >> key >> sense >> count;
        const size_t percent = key.find('%');
        if (percent == std::string::npos || percent + 1 >= key.size()) {
            continue;
        }
        const std::string lemma = key.substr(0, percent);
        switch (key[percent + 1]) {
        case '1':
            counts.noun[lemma] += count;
            break;
        case '2':
            counts.verbSense[lemma][sense] += count;
            break;
        case '3':
        case '5':
            counts.adjective[lemma] += count;
            break;
        default:
            break;
        }
    }
    return counts;
}

// The senses that fall under some broader senses, by their chains of
// broader senses: `heads` says which senses head the kind.
class SensesUnder {
public:
    using Heads = bool (*)(const Synset &);

    SensesUnder(const std::unordered_map<std::string, Synset> &synsets, Heads heads)
        : m_synsets(synsets)
        , m_heads(heads)
    {
    }

    bool contains(const std::string &offset)
    {
        const auto known = m_answers.find(offset);
        if (known != m_answers.end()) {
            return known->second;
        }
        m_answers[offset] = false; // a cycle answers no
        const Synset &synset = m_synsets.at(offset);
        bool under = m_heads(synset);
        for (size_t i = 0; !under && i < synset.hypernyms.size(); ++i) {
            under = contains(synset.hypernyms[i]);
        }
        m_answers[offset] = under;
        return under;
    }

private:
    const std::unordered_map<std::string, Synset> &m_synsets;
    Heads m_heads;
    std::unordered_map<std::string, bool> m_answers;
};

bool names(const Synset &synset, const char *word)
{
    return std::find(synset.words.begin(), synset.words.end(), word) != synset.words.end();
}

// A season, a holiday or a month of the calendar.
bool headsSeasons(const Synset &synset)
{
    return synset.file == nounTime
        && (names(synset, "season") || names(synset, "holiday") || names(synset, "calendar_month"));
}

// An occasion people come to: a social event (a wedding, a concert, a race)
// or a gathering (a meeting, an appointment, a party).
bool headsOccasions(const Synset &synset)
{
    return (synset.file == nounEvent && names(synset, "social_event"))
        || (synset.file == nounGroup && names(synset, "gathering") && names(synset, "assemblage"));
}

// An activity, which is carried on for a while (a trial, an inspection,
// training), as against an action done once or a change made (a delivery, a
// repair).
bool headsActivities(const Synset &synset)
{
    return synset.file == nounAct && synset.words.size() == 1 && names(synset, "activity");
}

// An agreement ("the statement of an exchange of promises"), a pledge ("a
// message that makes a pledge") or a debt ("an obligation to pay or do
// something in return"): what binds people from when it is made until it
// runs out or is paid (a contract, a warranty, a treaty, a vow, a loan, a
// mortgage), as against a message that is only sent (a reply, a letter) or
// what is only owned (a house, money).
bool headsAgreements(const Synset &synset)
{
    return (synset.file == nounCommunication
            && ((names(synset, "agreement") && names(synset, "understanding"))
                || (names(synset, "commitment") && names(synset, "dedication"))))
        || (synset.file == nounPossession && names(synset, "debt"));
}

// Notice given ahead of what it announces ("notice" to quit, "warning"):
// it runs for a term before that comes, as an agreement runs until it ends.
bool headsAdvanceNotices(const Synset &synset)
{
    return synset.file == nounCommunication && names(synset, "notification") && names(synset, "apprisal");
}

// An era that is a span of time of its own: of history or of the earth
// (under "era, epoch" and "geological time"), or a movement of art.
bool headsEras(const Synset &synset)
{
    return (synset.file == nounTime && names(synset, "era") && names(synset, "epoch"))
        || (synset.file == nounTime && names(synset, "geological_time"))
        || (synset.file == nounGroup && names(synset, "artistic_movement"));
}

// Art and its kinds: "arts and crafts", "graphic art", "pop art".
bool headsArts(const Synset &synset)
{
    return synset.file == nounAct && names(synset, "art") && names(synset, "artistic_creation");
}

// An era named after a house or a people: a dynasty ("Ming") or a style of
// building ("Norman"), whose names are also names of people.
bool headsErasNamedAfterPeople(const Synset &synset)
{
    return (synset.file == nounGroup && names(synset, "dynasty")) || names(synset, "architectural_style");
}

// Whether `offset` is a name of an era under `kind`, written as a name (with
// a capital), not one of the kinds themselves ("era", "age", "dynasty").
bool namesAnEra(const std::string &offset, const std::unordered_map<std::string, Synset> &synsets, SensesUnder &kind)
{
    const Synset &synset = synsets.at(offset);
    if (headsEras(synset) || headsErasNamedAfterPeople(synset) || names(synset, "historic_period")) {
        return false;
    }
    return std::find(synset.capitalized.begin(), synset.capitalized.end(), true) != synset.capitalized.end()
        && kind.contains(offset);
}

// The words that name an era as their kind's first word: "Victorian_age",
// "Ming_dynasty", "Gothic_architecture".
bool namesAKindOfEra(const std::string &word)
{
    static const std::set<std::string> kinds = {"period", "age", "era", "epoch", "dynasty", "architecture", "style"};
    return kinds.count(word) != 0;
}

// Whether the commonest sense of an adjective says how long something lasts:
// a head whose attribute is duration ("long", "short"), or a satellite of one.
bool saysADuration(const std::string &offset, const std::unordered_map<std::string, AdjectiveSynset> &adjectives,
                   const std::unordered_map<std::string, Synset> &nouns)
{
    const auto found = adjectives.find(offset);
    if (found == adjectives.end()) {
        return false;
    }
    auto isDuration = [&](const std::string &attribute) {
        const auto noun = nouns.find(attribute);
        return noun != nouns.end() && names(noun->second, "duration");
    };
    const AdjectiveSynset &adjective = found->second;
    if (!adjective.satellite) {
        return std::any_of(adjective.attributes.begin(), adjective.attributes.end(), isDuration);
    }
    return std::any_of(adjective.similarTo.begin(), adjective.similarTo.end(), [&](const std::string &head) {
        const auto headSynset = adjectives.find(head);
        return headSynset != adjectives.end()
            && std::any_of(headSynset->second.attributes.begin(), headSynset->second.attributes.end(), isDuration);
    });
}

// Whether the sense of `synset` that `lemma` names comes from a verb (a
// derivation links the two).
bool derivesFromAVerb(const Synset &synset, const std::string &lemma)
{
    const auto at = std::find(synset.words.begin(), synset.words.end(), lemma);
    const int number = at == synset.words.end() ? -1 : int(at - synset.words.begin()) + 1;
    return std::any_of(synset.verbDerivations.begin(), synset.verbDerivations.end(),
                       [&](int source) { return source == 0 || source == number; });
}

std::uint32_t nounClasses(const std::string &lemma, const std::vector<std::string> &offsets,
                          const std::unordered_map<std::string, Synset> &synsets, SensesUnder &seasons,
                          SensesUnder &occasions, SensesUnder &activities, SensesUnder &agreements,
                          SensesUnder &advanceNotices, long taggedUses)
{
    std::uint32_t classes = 0;
    const Synset &commonest = synsets.at(offsets.front());
    if (namesAThing(commonest.file)) {
        classes |= nounOfAThing | (commonest.file == nounAnimal ? std::uint32_t(nounOfAnAnimal) : 0u);
    } else if (namesAnAct(commonest.file)) {
        classes |= nounOfAnAct | (commonest.file == nounProcess ? std::uint32_t(nounOfAProcess) : 0u)
            | (activities.contains(offsets.front()) ? std::uint32_t(nounOfAnActivity) : 0u);
    } else if (commonest.file == nounState) {
        classes |= nounOfAState;
    } else if (commonest.file == nounTime) {
        classes |= nounOfATime;
    } else if (commonest.file == nounPhenomenon) {
        classes |= nounOfAPhenomenon;
    } else if (commonest.file == nounQuantity) {
        classes |= nounOfAQuantity;
    } else {
        // A notice binds for its term in whichever sense it is given: "notice"
        // is mostly an announcement, and "the notice period" is still a term.
        const bool bindsForATerm = agreements.contains(offsets.front())
            || std::any_of(offsets.begin(), offsets.end(),
                           [&](const std::string &offset) { return advanceNotices.contains(offset); });
        classes |= nounOfAnotherKind | (bindsForATerm ? std::uint32_t(nounOfAnAgreement) : 0u)
            | (commonest.file == nounCommunication ? std::uint32_t(nounOfAMessage) : 0u);
    }
    // The commonest sense or the next: "appointment" is mostly the act of
    // appointing, and next a meeting arranged.
    constexpr size_t kOccasionSenses = 2;
    for (size_t sense = 0; sense < std::min(offsets.size(), kOccasionSenses); ++sense) {
        if (occasions.contains(offsets[sense])) {
            classes |= nounOfAnOccasion;
        }
    }
    if (taggedUses == 0) {
        classes |= nounRarelyUsed;
    }
    for (size_t sense = 0; sense < offsets.size(); ++sense) {
        const Synset &synset = synsets.at(offsets[sense]);
        if ((namesAnAct(synset.file) || synset.file == nounState) && derivesFromAVerb(synset, lemma)) {
            classes |= nounOfAVerbsAct;
            // "return" is mostly a tax return, and next the act of returning.
            if (sense == 1 && (classes & (nounOfAnotherKind | nounOfAPhenomenon | nounOfAQuantity))
                && !derivesFromAVerb(commonest, lemma)) {
                classes |= nounAlsoOfAVerbsAct;
            }
        }
    }
    const auto things = std::count_if(offsets.begin(), offsets.end(),
                                      [&](const std::string &offset) { return namesAThing(synsets.at(offset).file); });
    if (2 * size_t(things) > offsets.size()) {
        classes |= nounMostlyOfThings;
    }
    for (const std::string &offset : offsets) {
        if (synsets.at(offset).file == nounTime && seasons.contains(offset)) {
            classes |= nounOfASeason;
        }
    }
    return classes;
}

// The table as the bytes of a C++ string literal.
void writeLiteralByte(std::ostream &out, unsigned char byte)
{
    if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '?') {
        out << char(byte);
        return;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
    out << escaped;
}

// A magnitude: a size, a width, a depth ("the property of relative size or
// extent").
bool headsMagnitudes(const Synset &synset)
{
    return names(synset, "magnitude") && synset.words.size() == 1;
}

// Whether the commonest sense of an adjective says how big or how wide
// something is, and not how long it lasts: a head whose attribute is a
// magnitude ("narrow": width, "small": size), or a satellite of one.
bool saysAMeasure(const std::string &offset, const std::unordered_map<std::string, AdjectiveSynset> &adjectives,
                  const std::unordered_map<std::string, Synset> &nouns, SensesUnder &magnitudes)
{
    const auto found = adjectives.find(offset);
    if (found == adjectives.end() || saysADuration(offset, adjectives, nouns)) {
        return false;
    }
    auto ofAMagnitude = [&](const AdjectiveSynset &adjective) {
        return std::any_of(adjective.attributes.begin(), adjective.attributes.end(), [&](const std::string &attribute) {
            return nouns.count(attribute) != 0 && magnitudes.contains(attribute);
        });
    };
    const AdjectiveSynset &adjective = found->second;
    if (!adjective.satellite) {
        return ofAMagnitude(adjective);
    }
    return std::any_of(adjective.similarTo.begin(), adjective.similarTo.end(), [&](const std::string &head) {
        const auto headSynset = adjectives.find(head);
        return headSynset != adjectives.end() && ofAMagnitude(headSynset->second);
    });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fail("usage: wordnet-table-generator <WordNet dict folder> <output .cpp>");
    }
    const std::string folder = argv[1];

    const auto nounIndex = readIndex(folder, "noun");
    const auto adjectiveIndex = readIndex(folder, "adj");
    const auto verbIndex = readIndex(folder, "verb");
    const auto synsets = readNounData(folder);
    const auto adjectiveSynsets = readAdjectiveData(folder);
    const auto adjectiveForms = readExceptions(folder, "adj");
    const auto verbForms = readExceptions(folder, "verb");
    const TaggedCounts counts = readCounts(folder);
    SensesUnder seasons(synsets, headsSeasons);
    SensesUnder occasions(synsets, headsOccasions);
    SensesUnder activities(synsets, headsActivities);
    SensesUnder agreements(synsets, headsAgreements);
    SensesUnder advanceNotices(synsets, headsAdvanceNotices);
    SensesUnder eras(synsets, headsEras);
    SensesUnder arts(synsets, headsArts);
    SensesUnder magnitudes(synsets, headsMagnitudes);

    std::map<std::string, std::uint32_t> classes;
    for (const auto &[lemma, offsets] : nounIndex) {
        if (isSingleWord(lemma)) {
            const auto uses = counts.noun.find(lemma);
            classes[lemma] |= nounClasses(lemma, offsets, synsets, seasons, occasions, activities, agreements,
                                          advanceNotices, uses == counts.noun.end() ? 0 : uses->second);
        }
    }
    // Names of eras: a noun whose commonest sense is one, the first word of a
    // name of one ("Victorian_age", "Ming_dynasty") that English writes
    // nowhere in lower case, or an adjective that pertains to one.
    SensesUnder erasNamedAfterPeople(synsets, headsErasNamedAfterPeople);
    std::set<std::string> lowerCaseWords;
    for (const auto &[offset, synset] : synsets) {
        for (size_t i = 0; i < synset.words.size(); ++i) {
            if (!synset.capitalized[i]) {
                lowerCaseWords.insert(synset.words[i]);
            }
        }
    }
    const std::set<std::string> lowerCaseNouns = lowerCaseWords;
    for (const auto &[offset, synset] : adjectiveSynsets) {
        for (const std::string &word : synset.words) {
            if (std::islower(static_cast<unsigned char>(word.front()))) {
                lowerCaseWords.insert(word.substr(0, word.find('(')));
            }
        }
    }
    // An age WordNet files as a time of its own, under no era, that one of
    // its names calls an age, an era or a period ("Paleolithic_Age",
    // "Reconstruction_Period"): its other names, written with a capital and
    // no noun in lower case, name it alone ("Paleolithic", "Neolithic"; not
    // "Bronze").
    auto namesAnAge = [&](const std::string &offset) {
        const Synset &synset = synsets.at(offset);
        if (synset.file != nounTime) {
            return false;
        }
        const bool calledAnAge = std::any_of(synset.words.begin(), synset.words.end(), [](const std::string &word) {
            const size_t last = word.rfind('_');
            return last != std::string::npos && namesAKindOfEra(word.substr(last + 1));
        });
        bool named = false;
        for (size_t i = 0; i < synset.words.size(); ++i) {
            named = named
                || (synset.capitalized[i] && synset.words[i].find('_') == std::string::npos
                    && lowerCaseNouns.count(synset.words[i]) == 0);
        }
        return calledAnAge && named;
    };
    auto eraClass = [&](const std::vector<std::string> &offsets) -> std::uint32_t {
        std::uint32_t found = 0;
        for (const std::string &offset : offsets) {
            if (namesAnEra(offset, synsets, eras) || namesAnAge(offset)) {
                found |= nameOfAnEra;
            } else if (namesAnEra(offset, synsets, erasNamedAfterPeople)) {
                found |= nameOfAnEraAfterADeterminer;
            }
        }
        return found;
    };
    // Any sense of the word an era or a style, whether or not WordNet writes
    // it with a capital or lists it first: said with a capital, it is the
    // name ("the Perpendicular period", "the Gothic period").
    auto anyEraSense = [&](const std::vector<std::string> &offsets) {
        return std::any_of(offsets.begin(), offsets.end(), [&](const std::string &offset) {
            const Synset &synset = synsets.at(offset);
            if (headsEras(synset) || headsErasNamedAfterPeople(synset) || names(synset, "historic_period")) {
                return false;
            }
            return eras.contains(offset) || erasNamedAfterPeople.contains(offset);
        });
    };
    for (const auto &[lemma, offsets] : nounIndex) {
        const size_t space = lemma.find('_');
        if (space == std::string::npos) {
            if (isSingleWord(lemma)) {
                classes[lemma] |= eraClass({offsets.front()});
                classes[lemma] |= anyEraSense(offsets) ? std::uint32_t(nameOfAnEraWithACapital) : 0u;
            }
            continue;
        }
        const std::string first = lemma.substr(0, space);
        if (isSingleWord(first) && namesAKindOfEra(lemma.substr(space + 1)) && lowerCaseWords.count(first) == 0) {
            classes[first] |= eraClass(offsets);
        }
        static const std::set<std::string> markWords = {"period", "colon", "comma", "semicolon"};
        if (isNameOfWords(lemma) && lemma.find('_', space + 1) == std::string::npos
            && markWords.count(lemma.substr(space + 1)) != 0) {
            classes[lemma] |= compoundOfAMarkWord;
        }
        // A name of several words is kept whole, its words joined by "_":
        // an era ("middle_ages", "art_deco") or a kind of art, whose time is
        // an era too ("arts_and_crafts"), or an age WordNet files as a time of
        // its own, under no era, whose name, written with capitals, calls it
        // an age, an era or a period ("Bronze_Age", "Iron_Age").
        if (isNameOfWords(lemma)) {
            const std::string &commonest = offsets.front();
            const Synset &sense = synsets.at(commonest);
            bool namedAge = false;
            for (size_t i = 0; i < sense.words.size(); ++i) {
                namedAge = namedAge
                    || (sense.file == nounTime && sense.capitalized[i] && sense.words[i] == lemma
                        && namesAKindOfEra(lemma.substr(lemma.rfind('_') + 1)));
            }
            const bool era = (eras.contains(commonest) && !headsEras(sense)) || namedAge;
            classes[lemma] |= era || arts.contains(commonest) ? std::uint32_t(nameOfAnEra) : 0u;
        }
    }
    for (const auto &[lemma, offsets] : adjectiveIndex) {
        if (!isSingleWord(lemma)) {
            continue;
        }
        for (const std::string &offset : offsets) {
            const auto adjective = adjectiveSynsets.find(offset);
            if (adjective != adjectiveSynsets.end()) {
                classes[lemma] |= eraClass(adjective->second.pertainsTo);
                classes[lemma] |=
                    anyEraSense(adjective->second.pertainsTo) ? std::uint32_t(nameOfAnEraWithACapital) : 0u;
            }
        }
        if (saysADuration(offsets.front(), adjectiveSynsets, synsets)) {
            classes[lemma] |= adjectiveOfADuration;
        }
        if (saysAMeasure(offsets.front(), adjectiveSynsets, synsets, magnitudes)) {
            classes[lemma] |= adjectiveOfAMeasure;
        }
    }
    auto chiefly = [&](const std::string &lemma) {
        const auto nounCount = counts.noun.find(lemma);
        const auto adjectiveCount = counts.adjective.find(lemma);
        const long asNoun = nounCount == counts.noun.end() ? 0 : nounCount->second;
        const long asAdjective = adjectiveCount == counts.adjective.end() ? 0 : adjectiveCount->second;
        if (asNoun == 0 && asAdjective == 0) {
            const auto senses = nounIndex.find(lemma);
            return senses == nounIndex.end() || senses->second.size() <= adjectiveIndex.at(lemma).size();
        }
        return asAdjective > asNoun;
    };
    for (const auto &[lemma, offsets] : adjectiveIndex) {
        if (isSingleWord(lemma)) {
            classes[lemma] |= chiefly(lemma) ? std::uint32_t(chieflyAdjective) : 0u;
        }
    }
    for (const auto &[form, lemmas] : adjectiveForms) {
        for (const std::string &lemma : lemmas) {
            if (isSingleWord(form) && adjectiveIndex.count(lemma)) {
                classes[form] |= chiefly(lemma) ? std::uint32_t(chieflyAdjective) : 0u;
            }
        }
    }
    // Whether one of a verb's `commonest` senses (WordNet's order) is such
    // that `holds(offset)`.
    auto anyCommonSense = [&](const std::string &lemma, std::size_t commonest, const auto &holds) {
        const auto senses = verbIndex.find(lemma);
        if (senses == verbIndex.end()) {
            return false;
        }
        const auto last = senses->second.begin() + std::ptrdiff_t(std::min(commonest, senses->second.size()));
        return std::any_of(senses->second.begin(), last, holds);
    };
    // A verb one of whose two commonest senses takes a clause as its object
    // ("think": "I think we should go"; "guess", "said").
    const auto clauseTakers = readVerbsTakingAClause(folder);
    auto takesAClause = [&](const std::string &lemma) {
        return anyCommonSense(lemma, 2, [&](const std::string &offset) {
            const auto found = clauseTakers.find(offset);
            return found != clauseTakers.end()
                && std::find(found->second.begin(), found->second.end(), lemma) != found->second.end();
        });
    };
    // A verb one of whose three commonest senses is of putting or having
    // ("put", "spool", "buy", "get").
    const auto puttersOrHavers = readVerbsOfPuttingOrHaving(folder);
    auto putsOrHas = [&](const std::string &lemma) {
        return anyCommonSense(lemma, 3, [&](const std::string &offset) { return puttersOrHavers.count(offset) != 0; });
    };
    // A verb most of whose uses in the tagged texts WordNet counts over are
    // of senses that take no object ("arrive", "land", "sleep", "agree"):
    // said after its subject, it ends its clause more often than not.
    const auto withoutAnObject = readVerbsWithoutAnObject(folder);
    auto mostlyWithoutAnObject = [&](const std::string &lemma) {
        const auto senses = verbIndex.find(lemma);
        const auto tagged = counts.verbSense.find(lemma);
        if (senses == verbIndex.end() || tagged == counts.verbSense.end()) {
            return false;
        }
        long all = 0;
        long without = 0;
        for (std::size_t i = 0; i < senses->second.size(); ++i) {
            const auto count = tagged->second.find(int(i + 1));
            const long uses = count == tagged->second.end() ? 0 : count->second;
            all += uses;
            const auto found = withoutAnObject.find(senses->second[i]);
            if (found != withoutAnObject.end()
                && std::find(found->second.begin(), found->second.end(), lemma) != found->second.end()) {
                without += uses;
            }
        }
        return all > 0 && 2 * without > all;
    };
    for (const auto &[lemma, offsets] : verbIndex) {
        if (isSingleWord(lemma)) {
            classes[lemma] |= verb | (takesAClause(lemma) ? std::uint32_t(verbTakingAClause) : 0u)
                | (putsOrHas(lemma) ? std::uint32_t(verbOfPuttingOrHaving) : 0u)
                | (mostlyWithoutAnObject(lemma) ? std::uint32_t(verbMostlyWithoutAnObject) : 0u);
        }
        // A verb of two words is kept whole, so that its "-ing" and its
        // particle read as one word before a noun ("cool_off": "a cooling off
        // period").
        if (isNameOfWords(lemma) && lemma.find('_') == lemma.rfind('_')) {
            classes[lemma] |= verb;
        }
    }
    for (const auto &[form, lemmas] : verbForms) {
        if (isSingleWord(form) && std::any_of(lemmas.begin(), lemmas.end(), [&](const std::string &lemma) {
                return verbIndex.count(lemma);
            })) {
            classes[form] |= verb;
        }
        if (isSingleWord(form) && std::any_of(lemmas.begin(), lemmas.end(), takesAClause)) {
            classes[form] |= verbTakingAClause;
        }
        if (isSingleWord(form) && std::any_of(lemmas.begin(), lemmas.end(), putsOrHas)) {
            classes[form] |= verbOfPuttingOrHaving;
        }
        if (isSingleWord(form) && std::any_of(lemmas.begin(), lemmas.end(), mostlyWithoutAnObject)) {
            classes[form] |= verbMostlyWithoutAnObject;
        }
    }
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    for (const auto &[word, flags] : classes) {
        if (flags != 0) {
            entries.emplace_back(word, flags);
        }
    }

    std::vector<unsigned char> bytes;
    std::vector<std::uint32_t> blockStarts;
    std::string previous;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string &word = entries[i].first;
        size_t shared = 0;
        if (i % kBlockSize == 0) {
            blockStarts.push_back(std::uint32_t(bytes.size()));
        } else {
            while (shared < previous.size() && shared < word.size() && shared < 255
                   && previous[shared] == word[shared]) {
                ++shared;
            }
        }
        const size_t rest = word.size() - shared;
        if (rest > 255) {
            fail("a word too long for the table: " + word);
        }
        bytes.push_back(static_cast<unsigned char>(shared));
        bytes.push_back(static_cast<unsigned char>(rest));
        bytes.insert(bytes.end(), word.begin() + std::ptrdiff_t(shared), word.end());
        static_assert(kClassBytes == 4);
        for (std::size_t byte = 0; byte < kClassBytes; ++byte) {
            bytes.push_back(static_cast<unsigned char>((entries[i].second >> (8 * byte)) & 0xff));
        }
        previous = word;
    }

    std::ofstream out(argv[2]);
    if (!out) {
        fail(std::string("cannot write ") + argv[2]);
    }
    out << "// Generated from WordNet's dictionary by wordnet-table-generator; do not edit.\n"
        << "// " << entries.size() << " words in " << bytes.size() << " bytes.\n\n"
        << "#include \"core/refiner/WordNetLexicon.h\"\n\n"
        << "namespace quillane::refiner::wordnet {\n\nnamespace {\n\n"
        << "const char kEntries[] =\n";
    constexpr size_t kLine = 96;
    for (size_t i = 0; i < bytes.size(); i += kLine) {
        out << "    \"";
        for (size_t j = i; j < std::min(bytes.size(), i + kLine); ++j) {
            writeLiteralByte(out, bytes[j]);
        }
        out << "\"\n";
    }
    out << "    ;\n\nconst std::uint32_t kBlockStarts[] = {\n";
    for (size_t i = 0; i < blockStarts.size(); ++i) {
        out << (i % 12 == 0 ? "    " : " ") << blockStarts[i] << ',' << (i % 12 == 11 ? "\n" : "");
    }
    out << "\n};\n\n} // namespace\n\n"
        << "const Table &table()\n{\n"
        << "    static const Table generated{reinterpret_cast<const unsigned char *>(kEntries), " << bytes.size()
        << ", kBlockStarts, " << blockStarts.size() << "};\n"
        << "    return generated;\n}\n\n} // namespace quillane::refiner::wordnet\n";
    out.close();
    if (!out) {
        fail(std::string("cannot write ") + argv[2]);
    }
    return 0;
}
