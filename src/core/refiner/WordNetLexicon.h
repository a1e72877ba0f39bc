#pragma once

// The open word classes of English as WordNet knows them (nouns by what they
// name, adjectives, verbs), turned at build time into a compact table: the
// program wordnet/WordNetTableGenerator.cpp reads WordNet's dictionary files
// and writes the table this part reads. Only the classes the refiner asks
// for are kept. Plain C++, so that the generator shares the table's layout.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillane::refiner::wordnet {

// What a word can be, as flags of one entry of the table. The "commonest"
// sense is the one WordNet lists first, which its sense counts order.
enum Class : std::uint32_t {
    // A noun whose commonest sense is a thing, a place, a person or a group of
    // them: an artifact, an object, a location, a person, an animal, a plant,
    // a part of the body, food, a substance or a group.
    nounOfAThing = 1u << 0,
    // A noun whose commonest sense is an act, an event or a process
    // ("cancellation", "wedding", "erosion").
    nounOfAnAct = 1u << 1,
    // A noun whose commonest sense is a state.
    nounOfAState = 1u << 2,
    // A noun whose commonest sense is a time.
    nounOfATime = 1u << 3,
    // A noun of which a sense is a season, a holiday or a month ("summer",
    // "Lent", "Christmas", "January"), or falls within one.
    nounOfASeason = 1u << 4,
    // A noun of which a sense is the act, event, process or state of its
    // verb ("test", "consultation", "return").
    nounOfAVerbsAct = 1u << 5,
    // Of those, a noun whose commonest sense is none of the four above and
    // does not come from its verb, and whose next sense is its verb's act:
    // "return" is mostly a tax return, and next the act of returning.
    nounAlsoOfAVerbsAct = 1u << 6,
    // An adjective, or an irregular form of one ("better", "driest"), that
    // English uses more often as one than as a noun ("dry", "cold", "free";
    // not "key"), counted over WordNet's tagged senses.
    chieflyAdjective = 1u << 7,
    // A verb, or an irregular form of one ("went", "shipped", "running").
    verb = 1u << 8,
    // A noun whose commonest sense is none of the others: a message, a
    // thought, a quality, a relation ("update", "notice", "way").
    nounOfAnotherKind = 1u << 9,
    // A noun whose commonest sense is a natural phenomenon ("storm", "tide").
    nounOfAPhenomenon = 1u << 10,
    // A noun whose commonest sense is a quantity or an amount ("peak", "dose").
    nounOfAQuantity = 1u << 11,
    // A noun whose commonest or next sense is an occasion people come to: a
    // social event or a gathering ("wedding", "concert", "appointment").
    nounOfAnOccasion = 1u << 12,
    // A noun none of whose senses the tagged texts WordNet counts over use
    // ("quarantine", "suckling"): English says it seldom.
    nounRarelyUsed = 1u << 13,
    // Of the nouns of an act, one whose commonest sense is a process, which
    // goes on for a while ("cooling", "thaw", "growth").
    nounOfAProcess = 1u << 14,
    // Of the nouns of an act, one whose commonest sense is an activity, which
    // is carried on for a while ("trial", "inspection", "treatment"), not an
    // action done once ("delivery", "repair").
    nounOfAnActivity = 1u << 15,
    // An adjective whose commonest sense says how long something lasts: "long"
    // and "short" by WordNet's attribute of duration, and the words it lists
    // as similar to them ("brief", "lengthy", "prolonged").
    adjectiveOfADuration = 1u << 16,
    // A name of an era: of history ("Victorian", "Renaissance"), of the earth
    // ("Jurassic") or a movement of art ("Cubism"), as a noun, as the
    // adjective WordNet relates to one, or as the first word of one of
    // WordNet's names of an era ("Victorian age", "Baroque era").
    nameOfAnEra = 1u << 17,
    // A name of an era named after a house or a people, which names them too:
    // a dynasty ("Ming", "Tang") or a style of building ("Norman", "Roman").
    nameOfAnEraAfterADeterminer = 1u << 18,
    // A noun more of whose senses are things than not, whatever its commonest
    // sense ("press": a state first, then the press, a printing press, a
    // crowd, a cupboard ...).
    nounMostlyOfThings = 1u << 19,
    // A name of two words that WordNet lists, kept whole with "_" between
    // them, whose second word is also a spoken mark: "sigmoid_colon",
    // "rest_period", "inverted_comma".
    compoundOfAMarkWord = 1u << 20,
    // A noun whose commonest sense is an agreement, a pledge or a debt, which
    // binds those it names for as long as it runs: "contract", "warranty",
    // "franchise", "treaty", "loan", "mortgage"; or any sense of which is a
    // notice given ahead, which runs for a term too: "notice", "warning".
    nounOfAnAgreement = 1u << 21,
    // A word of which any sense is an era, a dynasty or a style (or, as an
    // adjective, pertains to one), though WordNet writes it in lower case or
    // lists it after other senses ("perpendicular", "gothic"): said with a
    // capital, it is the name ("the Perpendicular period").
    nameOfAnEraWithACapital = 1u << 22,
    // An adjective whose commonest sense says how big, wide or deep
    // something is, not how long it lasts: "narrow", "small", "deep", by
    // WordNet's attribute of a magnitude, and the words similar to them.
    adjectiveOfAMeasure = 1u << 23,
    // A verb, or an irregular form of one ("thought", "said"), one of whose
    // two commonest senses WordNet gives the frame "Somebody ----s that
    // CLAUSE": "think", "guess", "hope", "say".
    verbTakingAClause = 1u << 24,
    // A verb, or an irregular form of one ("bought", "wound"), one of whose
    // three commonest senses WordNet files among the verbs of contact or of
    // possession: "put", "load", "spool", "thread", "buy", "get".
    verbOfPuttingOrHaving = 1u << 25,
    // Of the nouns of another kind, one whose commonest sense is a message, a
    // writing or a list ("report", "checklist", "notice").
    nounOfAMessage = 1u << 26,
    // Of the nouns of a thing, one whose commonest sense is an animal
    // ("tapir", "heifer").
    nounOfAnAnimal = 1u << 27,
    // A verb, or an irregular form of one ("arrived", "slept"), most of whose
    // uses in the tagged texts WordNet counts over are of senses none of whose
    // frames takes an object: "arrive", "land", "agree"; not "wear", "sell".
    verbMostlyWithoutAnObject = 1u << 28,
};

// Each entry's classes are stored in four bytes, low byte first.
constexpr std::size_t kClassBytes = 4;

constexpr std::uint32_t classesAt(const unsigned char *at)
{
    return std::uint32_t(at[0]) | (std::uint32_t(at[1]) << 8) | (std::uint32_t(at[2]) << 16)
        | (std::uint32_t(at[3]) << 24);
}

// The table's layout: entries in byte order of their words, in blocks of
// kBlockSize. Each entry is [bytes shared with the word before][length of
// the rest][the rest][its classes, kClassBytes]; the first entry of a block
// shares nothing, so a block can be read on its own.
constexpr std::size_t kBlockSize = 16;

struct Table {
    const unsigned char *entries;
    std::size_t size;
    const std::uint32_t *blockStarts;
    std::size_t blockCount;
};

// The generated table.
const Table &table();

// The classes of a word as the table holds it: lower case, the typewriter
// apostrophe; 0 for a word it does not hold. A search of the table each time:
// the lexicon (EnglishLexicon.h) keeps the words asked last.
std::uint32_t classesOf(std::string_view word);

} // namespace quillane::refiner::wordnet
