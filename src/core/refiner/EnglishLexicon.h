#pragma once

// The English words the refiner's rules reason about, by class: every stage
// that asks what a word is (a determiner? an auxiliary? a word that names a
// span of time?) asks here, so a class is spelled once and means the same
// to every rule.
//
// The closed classes (determiners, pronouns, auxiliaries, prepositions and
// the like, which WordNet leaves out) are written here by hand; the open
// ones (what a noun names, adjectives, verbs) come from WordNet, through the
// table built from it (WordNetLexicon.h), with English's regular endings
// ("calmer", "ships", "lambing") taken back to the word WordNet lists.

#include <QStringView>

namespace quillane::refiner {

enum class WordClass {
    // "a", "the", "this", "every", "some": a noun follows.
    determiner,
    // "my", "your", "their": a noun follows.
    possessiveDeterminer,
    // "i", "you", "they": the subject of a clause.
    subjectPronoun,
    // "is", "was", "have", "can", "would": a verb or a complement follows.
    auxiliary,
    // "they're", "I'll", "we've": a subject and an auxiliary in one word (and
    // "let's", which leads on to its verb as they do).
    auxiliaryContraction,
    // "isn't", "don't", "can't": an auxiliary and "not" in one word.
    // "up", "down", "out", "off", "over", "on": a preposition that also ends
    // its verb's phrase as a particle ("let them out", "the game is over").
    particle,
    negativeAuxiliary,
    // "do", "are", "have", "don't": an auxiliary whose subject is many, or
    // "I" or "you", never one thing ("the period do" is no clause).
    auxiliaryOfMany,
    // "am", "is", "was", "I'm", "they're": a form of "be" ("I was sorry").
    formOfBe,
    // "i", "we", "you": the speaker and the one spoken to.
    speakerPronoun,
    // "me", "him", "them": the object of a verb or a preposition.
    objectPronoun,
    // "to", "of", "during", "than": a preposition.
    preposition,
    // "at", "to", "near", "outside": a preposition of place; a possessive
    // after one names a place ("at Sarah's").
    placePreposition,
    // "during", "throughout", "within": a span of time follows, whatever it
    // is a span of ("within the launch period").
    prepositionOfADuration,
    // "during", "over", "in", "before", "until": a preposition of time.
    prepositionOfTime,
    // "in", "over", "through", "across", "outside", "during": a preposition of
    // time that spans what follows ("in the test period", "outside the peak
    // period"), where "after", "before" or "for" point at it ("after the
    // show", "in for a service").
    prepositionOfExtent,
    // "before", "after", "until": a preposition of time that points at the
    // start or the end of what follows.
    prepositionOfAPoint,
    // "of", "about": what follows is what is spoken of.
    prepositionOfATopic,
    // "end", "start", "middle": a part of a span ("the end of the notice period").
    partOfASpan,
    // "other", "same", "usual", "more": words that follow a determiner and
    // may stand for the noun themselves ("the usual", "no more").
    postDeterminer,
    // "a", "an", "some", "no": a noun phrase about one of a kind, not a named one.
    indefiniteDeterminer,
    // "of", "during", "per", "has", "whose": words a noun must follow; a
    // sentence never ends with one.
    nounMustFollow,
    // "and", "or", "nor".
    coordinatingConjunction,
    // "because", "so", "but", "although": a clause that gives a reason or a
    // contrast opens with one.
    clauseOpener,
    // "and", "but", "if", "when", "while", "then": a conjunction.
    conjunction,
    // "now", "today", "again", "never": an adverb, which describes no noun.
    adverb,
    // "so", "very", "truly": a degree adverb ("so sorry").
    degreeAdverb,
    // "feel", "felt", "say", "said": "sorry" after one describes someone.
    verbOfFeelingOrSaying,
    // "some", "no", "several", "few": a quantifier, which opens a noun phrase.
    quantifier,
    // "a", "an", "the".
    article,
    // "went", "made", "said": a verb's irregular past form.
    irregularPastVerb,
    // "needs", "means", "seems", "goes": what a sentence goes on to say of
    // its subject ("the returns period is ...", "... period means ...").
    linkingVerb,
    // "i", "we", "please", "thanks", "hello": in raw words, a sentence opens
    // with one rather than going on ("call the office period thanks").
    sentenceOpener,
    // "please", "thanks", "yes", "okay": said on its own, not of a noun.
    interjection,
    // "street", "road", "lane": the last word of a street's name.
    streetKind,
    // "what", "where", "how": a question opens with one.
    questionWord,
    // "thought", "assumed", "said": what someone believed or said, in the past.
    pastReportingVerb,
    // "says", "states", "reads", "shows": what a document or another person
    // says, in the present.
    presentReportingVerb,
    // "Jurassic", "Victorian", "Baroque", "Ming": a named era of history, of
    // the earth, a dynasty or a movement of art, as WordNet knows them.
    eraName,
    // "Ming", "Roman", "blue": a name of an era only after a determiner or a
    // name's possessive ("the Ming period", "Picasso's blue period"): a
    // dynasty or a style named after a house or a people, as WordNet knows
    // them, and a few more.
    eraNameAfterDeterminer,
    // "Perpendicular", "Gothic": a word of which some sense is an era, a
    // dynasty or a style, as WordNet knows them, though it writes the word
    // in lower case or lists that sense after others; an era's name only
    // where it is said with a capital ("the Perpendicular period").
    eraNameWithACapital,
    // "early", "mid", "late": said before an era's name.
    eraModifier,
    // "first", "next", "last": an ordinal.
    ordinal,
    // "day", "hour", "month": a unit of time ("a two hour period").
    timeUnit,
    // "person", "ticket", "day": what "each", "every" or "per" count.
    countedUnit,
    // "one" … "thousand": a number said as a word.
    numberWord,
    // "need", "delete", "include": a verb whose object a comma, colon or line
    // break can be ("needs new line", "delete the comma").
    verbTakingAMarkAsObject,
    // "a", "an".
    indefiniteArticle,
    // "oh", "huh": said after "uh" as an interjection of its own ("uh oh").
    interjectionAfterUh,
    // "dozen", "hundred", "couple", "mile": an amount that "a" opens ("took,
    // like, a dozen tries").
    amountAfterA,
    // "to", "please", "and", "or": a verb said as a command follows ("to
    // like, comment and share").
    leadsToAVerb,
    // "everyone", "everybody": whom something was told ("told everyone").
    everyone,
    // "when", "whenever", "if": a condition opens ("when I say ...").
    conditionOpener,
    // "say", "said": the speaker's own saying ("when I say ...").
    formOfSay,
    // "it", "that", "let", "where": words whose "'s" is "is", "has" or "us",
    // never a possessive ("it's", "let's").
    contractsItsS,
    // "each", "every", "per": what follows is counted one by one ("each pay
    // period").
    distributive,
    // "missing", "extra", "trailing", "stray": words that describe a mark
    // itself ("a stray comma").
    describesAMark,
    // "Oxford", "serial", "decimal": kinds of comma ("the Oxford comma").
    kindOfComma,
    // "double": kinds of colon, the mark, that WordNet does not list as a
    // compound ("a double colon").
    kindOfColon,
    // "leading", "blank", "empty", "final": kinds of line break ("a blank new line").
    kindOfLineBreak,
    // "separated", "delimited": what a mark separates ("comma separated").
    separatedByAMark,
    // "splice": a comma's own compound ("comma splice").
    followsCommaInACompound,
    // "cancer", "polyp", "surgery": what the colon, the organ, has ("colon cancer").
    followsColonTheOrgan,
    // "over", "hangs", "remains": a question mark as doubt ("a question mark
    // over his fitness").
    followsQuestionMarkAsDoubt,
    // "of", "character": a new line's own compounds ("new line of shoes",
    // "new line character").
    followsNewLineInACompound,
    // "a", "one", "no", "every": openings of a noun phrase about one of a
    // kind ("replied with a single question mark").
    opensOneOfAKind,
    // "with", "in", "by", "using": a preposition of what something is made or
    // done with ("replied with a question mark").
    prepositionOfMeans,
    // "to", "of", "than": words no sentence opens with ("a cooling off period
    // to cancel").
    neverOpensASentence,
    // "in", "before", "after": a preposition before a lesson's numbered
    // period ("a maths test in period two").
    prepositionBeforeALesson,
    // "miss", "entered", "extend", "survive": a verb whose object is as
    // often a span of time as anything else ("missed the renewal period").
    verbOfASpan,
    // "thanks", "thank", "grateful": "for" after one gives what the thanks
    // are for, not how long ("thanks for the help").
    thanking,
    // "in", "out": "for" after one of these gives an errand's purpose, not a
    // span ("booked in for a check-up", "out for a walk").
    particleBeforeAPurpose,

    // From WordNet. A noun of which the commonest sense is a thing, a place,
    // a person or a group ("station", "mother", "release").
    nounOfAThing,
    // A noun of which the commonest sense is an act, an event or a process
    // ("cancellation", "training").
    nounOfAnAct,
    // Of those, a noun of which the commonest sense is a process, which goes
    // on for a while ("cooling", "thaw").
    nounOfAProcess,
    // Of those, a noun of which the commonest sense is an activity, carried on
    // for a while ("trial", "inspection"), not an action done once
    // ("delivery", "repair").
    nounOfAnActivity,
    // A noun of which the commonest sense is a state ("dormancy", "quiet").
    nounOfAState,
    // A noun of which the commonest sense is a time ("morning", "Jurassic").
    nounOfATime,
    // A noun of which the commonest sense is a natural phenomenon ("storm").
    nounOfAPhenomenon,
    // A noun of which the commonest sense is a quantity ("peak", "dose").
    nounOfAQuantity,
    // A noun of which the commonest or the next sense is an occasion people
    // come to, a social event or a gathering ("wedding", "concert",
    // "appointment").
    nounOfAnOccasion,
    // A noun of which the commonest sense is an agreement, a pledge or a
    // debt, in force until it runs out ("contract", "warranty", "loan"), or
    // any sense a notice given ahead of what it announces ("notice",
    // "warning").
    nounOfAnAgreement,
    // A noun of which the commonest sense is a message, a writing or a list
    // ("report", "checklist").
    nounOfAMessage,
    // Of those, a noun of which the commonest sense is an animal ("tapir").
    nounOfAnAnimal,
    // A noun the dictionary knows that English seldom says: the texts it
    // counts its senses over use none ("quarantine", "suckling").
    nounRarelyUsed,
    // A noun more of whose senses are things than not, whatever its
    // commonest sense ("press": a state first, then mostly things).
    nounMostlyOfThings,
    // "sigmoid_colon", "rest_period": a compound of a mark word that WordNet
    // lists, asked with "_" between its words.
    compoundOfAMarkWord,
    // A noun that names a season, a holiday or a month ("summer", "Lent",
    // "Christmas", "January").
    nounOfASeason,
    // A noun of which a sense is the act or state of its verb ("test",
    // "consultation", "return").
    nounOfAVerbsAct,
    // Of those, a noun that mostly names something else, not its verb's
    // doing, and next the act of its verb ("return": a tax return, and the
    // act of returning).
    nounAlsoOfAVerbsAct,
    // A noun spelled as the dictionary lists it: no plural of one ("news",
    // "Christmas", "glasses"; not "kids").
    nounAsListed,
    // A noun in any of its forms: as listed or a regular plural of one
    // ("costume", "cars", "hinges").
    noun,
    // An adjective, or its comparative or superlative, that English uses more
    // often as one than as a noun ("dry", "cold", "calmer"; not "key").
    chieflyAdjective,
    // A word the dictionary lists as a noun that reads as an adjective's
    // comparative only by its ending ("broker", "cooler"): which it is, the
    // words around it say.
    nounOrComparative,
    // "long", "short", "brief", "lengthy": an adjective of how long something
    // lasts ("a long washout period").
    adjectiveOfADuration,
    // "narrow", "small", "deep": an adjective of how big, wide or deep
    // something is, which describes a thing or a place, not a span.
    adjectiveOfAMeasure,
    // A verb in any of its forms ("ship", "shipped", "ships", "shipping").
    verb,
    // "think", "guessed", "says": a verb in any of its forms that takes a
    // clause as its object, in one of its commonest senses ("I think we
    // should go").
    verbTakingAClause,
    // "put", "spooled", "buys": a verb in any of its forms of putting or
    // having, as WordNet files its commonest senses, whose object a fishing
    // or trimmer line can be ("put new line on the reel").
    verbOfPuttingOrHaving,
    // "arrive", "landed", "slept": a verb in any of its forms most of whose
    // uses take no object, so that it ends its clause more often than not
    // ("The flight landed").
    verbMostlyWithoutAnObject,
    // A verb as the dictionary lists it, or an irregular form: an
    // imperative's or an infinitive's form ("sign", "call"), not "signs".
    verbAsListed,
    // A word the dictionary does not know in any of its forms: a name, a
    // new word ("Diwali", "deload").
    unknownWord,
    // A verb's "-ing" form used as a noun of its act, where no commoner noun
    // of a thing or a time has the same spelling ("lambing", "billing"; not
    // "building", "evening").
    gerund,
};

// Whether `word` (any letter case, either apostrophe) belongs to the class.
// A name of several words is asked with "_" between them ("arts_and_crafts").
bool isWord(WordClass wordClass, QStringView word);

} // namespace quillane::refiner
