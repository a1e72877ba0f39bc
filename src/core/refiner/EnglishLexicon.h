#pragma once

// The English words the refiner's rules reason about, by class: every stage
// that asks what a word is (a determiner? an auxiliary? a word that names a
// span of time?) asks here, so a class is spelled once and means the same
// to every rule.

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
    // "they're", "I'll", "don't": a subject and an auxiliary in one word.
    auxiliaryContraction,
    // "what", "where", "how": a question opens with one.
    questionWord,
    // "thought", "assumed", "said": what someone believed or said, in the past.
    pastReportingVerb,
    // "says", "states", "reads", "shows": what a document or another person
    // says, in the present.
    presentReportingVerb,
    // "long", "difficult", "same": a describing word of a span's length or
    // kind ("a long period", "the same period").
    describingWordOfTime,
    // "trial", "billing", "notice", "Christmas": the first word of a span of
    // time ("the trial period").
    periodCompound,
    // "Jurassic", "Victorian", "Edo": a named era of history, art or the earth.
    eraName,
    // "Ming", "Roman", "blue": a name of an era only after a determiner or a
    // name's possessive ("the Ming period", "Picasso's blue period").
    eraNameAfterDeterminer,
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
    // "put", "spool", "buy": a verb of fitting or buying, whose object a
    // fishing or trimmer line is ("put new line on the reel").
    verbOfFittingOrBuying,
};

// Whether `word` (any letter case, either apostrophe) belongs to the class.
bool isWord(WordClass wordClass, QStringView word);

} // namespace quillane::refiner
