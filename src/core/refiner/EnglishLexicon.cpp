#include "core/refiner/EnglishLexicon.h"

#include <QSet>
#include <QString>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace quillane::refiner {

namespace {

constexpr size_t kClassCount = size_t(WordClass::verbOfFittingOrBuying) + 1;

struct ClassWords {
    WordClass wordClass;
    std::initializer_list<const char16_t *> words;
};

// Lower case, with the typewriter apostrophe.
const std::array<QSet<QString>, kClassCount> &lexicon()
{
    static const std::array<QSet<QString>, kClassCount> classes = [] {
        const ClassWords table[] = {
            {WordClass::determiner,
             {u"a", u"an", u"the", u"this", u"that", u"these", u"those", u"every", u"each", u"which", u"any",
              u"another", u"some"}},
            {WordClass::possessiveDeterminer, {u"my", u"your", u"his", u"her", u"its", u"our", u"their", u"whose"}},
            {WordClass::subjectPronoun, {u"i", u"you", u"he", u"she", u"it", u"we", u"they"}},
            {WordClass::auxiliary, {u"am",  u"is",    u"are",   u"was",    u"were", u"be",    u"been", u"being",
                                    u"has", u"have",  u"had",   u"do",     u"does", u"did",   u"will", u"would",
                                    u"can", u"could", u"shall", u"should", u"may",  u"might", u"must"}},
            {WordClass::auxiliaryContraction,
             {u"i'm",   u"you're",  u"we're", u"they're", u"he's",  u"she's",  u"it's",  u"that's", u"there's",
              u"i'll",  u"you'll",  u"we'll", u"they'll", u"he'll", u"she'll", u"it'll", u"i've",   u"you've",
              u"we've", u"they've", u"i'd",   u"you'd",   u"we'd",  u"they'd", u"he'd",  u"she'd",  u"let's"}},
            {WordClass::negativeAuxiliary,
             {u"isn't", u"aren't", u"wasn't", u"weren't", u"don't", u"doesn't", u"didn't", u"haven't", u"hasn't",
              u"hadn't", u"won't", u"wouldn't", u"can't", u"couldn't", u"shouldn't", u"mustn't"}},
            {WordClass::formOfBe,
             {u"am", u"is", u"are", u"was", u"were", u"be", u"been", u"being", u"i'm", u"im", u"you're", u"we're",
              u"they're", u"he's", u"she's"}},
            {WordClass::speakerPronoun, {u"i", u"we", u"you"}},
            {WordClass::objectPronoun, {u"me", u"you", u"him", u"her", u"it", u"us", u"them"}},
            {WordClass::preposition,
             {u"to",    u"at",         u"in",      u"on",     u"for",     u"from",    u"with",   u"by",      u"about",
              u"over",  u"under",      u"after",   u"before", u"until",   u"till",    u"of",     u"into",    u"onto",
              u"off",   u"up",         u"down",    u"out",    u"through", u"during",  u"within", u"without", u"between",
              u"among", u"amongst",    u"across",  u"around", u"near",    u"since",   u"via",    u"than",    u"like",
              u"as",    u"throughout", u"despite", u"upon",   u"toward",  u"towards", u"per"}},
            {WordClass::placePreposition,
             {u"at", u"to", u"from", u"in", u"near", u"round", u"past", u"outside", u"inside"}},
            {WordClass::nounMustFollow,
             {u"of", u"has", u"during", u"within", u"throughout", u"than", u"among", u"amongst", u"between", u"via",
              u"despite", u"upon", u"toward", u"towards", u"onto", u"whose", u"per"}},
            {WordClass::coordinatingConjunction, {u"and", u"or", u"nor"}},
            {WordClass::clauseOpener,
             {u"because", u"cause", u"cos", u"since", u"so", u"but", u"although", u"though", u"unless", u"whereas"}},
            {WordClass::conjunction,
             {u"and", u"or", u"nor", u"but", u"so", u"because", u"if", u"when", u"while", u"then", u"although",
              u"though", u"unless", u"whereas"}},
            {WordClass::adverb,
             {u"not", u"never", u"now", u"here", u"there", u"today", u"tomorrow", u"yesterday", u"tonight", u"again",
              u"already", u"also", u"too", u"just"}},
            {WordClass::degreeAdverb,
             {u"so", u"very", u"really", u"truly", u"terribly", u"deeply", u"awfully", u"too", u"sincerely",
              u"genuinely", u"extremely"}},
            {WordClass::verbOfFeelingOrSaying,
             {u"feel", u"feels", u"felt", u"feeling", u"say", u"says", u"said", u"saying"}},
            {WordClass::quantifier, {u"some", u"no", u"what", u"whose", u"such", u"several", u"many", u"both", u"few"}},
            {WordClass::article, {u"a", u"an", u"the"}},
            {WordClass::irregularPastVerb, {u"went", u"came", u"left",  u"ran",  u"won",   u"lost", u"began", u"broke",
                                            u"fell", u"got",  u"made",  u"said", u"saw",   u"took", u"gave",  u"sold",
                                            u"paid", u"sent", u"spent", u"told", u"wrote", u"ate",  u"quit",  u"shut"}},
            {WordClass::linkingVerb, {u"needs", u"means", u"seems", u"looks", u"goes", u"comes"}},
            {WordClass::sentenceOpener,
             {u"i",    u"i'm",     u"i'll",   u"i've",    u"i'd",    u"we",     u"we're",   u"we'll",   u"we've",
              u"we'd", u"you",     u"you're", u"you'll",  u"you've", u"they",   u"they're", u"they'll", u"he",
              u"she",  u"he's",    u"she's",  u"it's",    u"let's",  u"please", u"thanks",  u"thank",   u"see",
              u"bye",  u"goodbye", u"hi",     u"hello",   u"hey",    u"okay",   u"ok",      u"yes",     u"yeah",
              u"no",   u"sorry",   u"cheers", u"regards", u"talk",   u"call",   u"love",    u"dear"}},
            {WordClass::interjection, {u"please", u"thanks", u"yes"}},
            {WordClass::streetKind,
             {u"street",  u"st",        u"road",  u"rd",      u"lane",    u"ln",    u"avenue",   u"ave",
              u"drive",   u"close",     u"way",   u"court",   u"ct",      u"place", u"crescent", u"terrace",
              u"gardens", u"square",    u"grove", u"row",     u"walk",    u"hill",  u"park",     u"mews",
              u"rise",    u"boulevard", u"blvd",  u"parkway", u"highway", u"view",  u"green",    u"parade"}},
            {WordClass::questionWord, {u"what", u"where", u"when", u"why", u"who", u"how", u"which", u"whose"}},
            {WordClass::pastReportingVerb,
             {u"thought",  u"assumed",   u"expected",  u"heard",     u"believed", u"figured",
              u"guessed",  u"supposed",  u"imagined",  u"presumed",  u"reckoned", u"understood",
              u"hoped",    u"feared",    u"suspected", u"said",      u"claimed",  u"told",
              u"promised", u"predicted", u"forgot",    u"remembered"}},
            {WordClass::presentReportingVerb,
             {u"says", u"say", u"states", u"state", u"reads", u"shows", u"show", u"lists", u"claims", u"suggests",
              u"suggest", u"indicates", u"indicate", u"mentions", u"notes", u"reports", u"confirms"}},
            {WordClass::describingWordOfTime,
             {u"long",          u"longer",      u"lengthy",    u"short",       u"shorter",    u"brief",
              u"extended",      u"prolonged",   u"sustained",  u"same",        u"similar",    u"comparable",
              u"given",         u"certain",     u"specific",   u"set",         u"fixed",      u"limited",
              u"whole",         u"entire",      u"initial",    u"difficult",   u"hard",       u"tough",
              u"tricky",        u"challenging", u"busy",       u"quiet",       u"stressful",  u"happy",
              u"happiest",      u"sad",         u"dark",       u"darkest",     u"strange",    u"turbulent",
              u"uncertain",     u"formative",   u"productive", u"creative",    u"golden",     u"transitional",
              u"agreed",        u"defined",     u"reasonable", u"significant", u"critical",   u"crucial",
              u"key",           u"calm",        u"good",       u"bad",         u"great",      u"interesting",
              u"exciting",      u"amazing",     u"wonderful",  u"terrible",    u"awful",      u"rough",
              u"fantastic",     u"hectic",      u"intense",    u"slow",        u"recent",     u"modern",
              u"ancient",       u"historical",  u"lean",       u"fruitful",    u"record",     u"tense",
              u"worrying",      u"trying",      u"unsettled",  u"unsettling",  u"barren",     u"equivalent",
              u"corresponding", u"relevant",    u"respective", u"appropriate", u"indefinite", u"open-ended",
              u"best",          u"worst",       u"finest",     u"longest",     u"shortest",   u"toughest",
              u"hardest",       u"greatest",    u"biggest",    u"strongest",   u"weakest",    u"coldest",
              u"hottest",       u"wettest",     u"driest",     u"warmest",     u"later",      u"earlier",
              u"intensive",     u"extensive",   u"expensive",  u"decisive",    u"disruptive", u"impressive"}},
            {WordClass::periodCompound,
             {u"billing",       u"notice",         u"trial",        u"grace",        u"holiday",      u"recovery",
              u"incubation",    u"retention",      u"probationary", u"probation",    u"waiting",      u"cooling-off",
              u"reporting",     u"accounting",     u"transition",   u"transitional", u"introductory", u"warranty",
              u"rental",        u"vesting",        u"review",       u"payment",      u"time",         u"study",
              u"evaluation",    u"fiscal",         u"financial",    u"school",       u"exam",         u"rest",
              u"gestation",     u"renewal",        u"contract",     u"consultation", u"comment",      u"election",
              u"campaign",      u"peak",           u"off-peak",     u"quiet",        u"critical",     u"given",
              u"specified",     u"limited",        u"extended",     u"same",         u"menstrual",    u"test",
              u"testing",       u"pilot",          u"training",     u"induction",    u"observation",  u"follow-up",
              u"return",        u"refund",         u"sample",       u"reference",    u"adjustment",   u"honeymoon",
              u"postoperative", u"post-operative", u"lock-in",      u"lockup",       u"pay",          u"payroll",
              u"sampling",      u"washout",        u"wash-out",     u"polling",      u"voting",       u"fasting",
              u"cooldown",      u"cool-down",      u"cooling",      u"cool-off",     u"blackout",     u"lockout",
              u"lockdown",      u"quarantine",     u"isolation",    u"enrollment",   u"enrolment",    u"registration",
              u"submission",    u"application",    u"nomination",   u"filing",       u"claims",       u"claim",
              u"bidding",       u"settlement",     u"subscription", u"license",      u"licence",      u"lease",
              u"loan",          u"repayment",      u"payback",      u"deferral",     u"deferment",    u"accrual",
              u"amortization",  u"amortisation",   u"depreciation", u"budget",       u"tax",          u"sales",
              u"promotional",   u"interim",        u"dosing",       u"treatment",    u"run-in",       u"burn-in",
              u"warm-up",       u"warmup",         u"healing",      u"monitoring",   u"baseline",     u"lookback",
              u"look-back",     u"holding",        u"maintenance",  u"freeze",       u"embargo",      u"exclusivity",
              u"onboarding",    u"ramp-up",        u"adaptation",   u"acclimation",  u"learning",     u"postpartum",
              u"post-partum",   u"perinatal",      u"neonatal",     u"postnatal",    u"prenatal",     u"antenatal",
              u"perioperative", u"latency",        u"refractory",   u"dormancy",     u"breeding",     u"nesting",
              u"spawning",      u"mating",         u"growing",      u"flowering",    u"hibernation",  u"exposure",
              u"orbital",       u"rotation",       u"rotational",   u"oscillation",  u"clock",        u"christmas",
              u"festive",       u"summer",         u"winter",       u"autumn",       u"easter",       u"overtime",
              u"ramadan",       u"diwali",         u"thanksgiving", u"hanukkah",     u"eid",          u"lent",
              u"advent",        u"half-term",      u"spring",       u"revision",     u"lunch",        u"settling",
              u"settling-in",   u"run-up",         u"off-season",   u"preseason",    u"postseason",   u"pre-season",
              u"post-season",   u"transfer"}},
            {WordClass::eraName,
             {u"precambrian",   u"hadean",      u"archean",         u"archaean",     u"proterozoic",   u"ediacaran",
              u"cambrian",      u"ordovician",  u"silurian",        u"devonian",     u"carboniferous", u"mississippian",
              u"pennsylvanian", u"permian",     u"triassic",        u"jurassic",     u"cretaceous",    u"paleogene",
              u"palaeogene",    u"neogene",     u"tertiary",        u"quaternary",   u"paleozoic",     u"palaeozoic",
              u"mesozoic",      u"cenozoic",    u"paleocene",       u"eocene",       u"oligocene",     u"miocene",
              u"pliocene",      u"pleistocene", u"holocene",        u"interglacial", u"paleolithic",   u"palaeolithic",
              u"mesolithic",    u"neolithic",   u"chalcolithic",    u"megalithic",   u"minoan",        u"mycenaean",
              u"hellenistic",   u"ptolemaic",   u"pharaonic",       u"amarna",       u"achaemenid",    u"parthian",
              u"sasanian",      u"sassanid",    u"vedic",           u"mauryan",      u"mughal",        u"ottoman",
              u"byzantine",     u"umayyad",     u"abbasid",         u"fatimid",      u"mamluk",        u"carolingian",
              u"merovingian",   u"ottonian",    u"anglo-saxon",     u"viking",       u"medieval",      u"mediaeval",
              u"jomon",         u"yayoi",       u"kofun",           u"heian",        u"kamakura",      u"muromachi",
              u"sengoku",       u"momoyama",    u"azuchi-momoyama", u"edo",          u"tokugawa",      u"meiji",
              u"taisho",        u"showa",       u"heisei",          u"reiwa",        u"joseon",        u"goryeo",
              u"qing",          u"elizabethan", u"jacobean",        u"georgian",     u"regency",       u"victorian",
              u"edwardian",     u"hanoverian",  u"napoleonic",      u"renaissance",  u"reformation",   u"enlightenment",
              u"baroque",       u"rococo",      u"romanesque",      u"gothic",       u"neoclassical",  u"impressionist",
              u"expressionist", u"cubist",      u"modernist",       u"weimar",       u"soviet",        u"post-soviet",
              u"antebellum",    u"postbellum",  u"colonial",        u"precolonial",  u"pre-colonial",  u"postcolonial",
              u"post-colonial", u"interwar",    u"inter-war",       u"postwar",      u"post-war",      u"prewar",
              u"pre-war",       u"wartime",     u"restoration"}},
            {WordClass::eraNameAfterDeterminer,
             {u"ming",     u"tang",     u"gupta", u"asuka",  u"song",  u"han",    u"yuan",   u"zhou",
              u"shang",    u"qin",      u"tudor", u"stuart", u"roman", u"norman", u"saxon",  u"classical",
              u"romantic", u"imperial", u"blue",  u"rose",   u"late",  u"early",  u"middle", u"mid"}},
            {WordClass::eraModifier, {u"late", u"early", u"mid", u"middle"}},
            {WordClass::ordinal,
             {u"first", u"second", u"third", u"fourth", u"fifth", u"sixth", u"seventh", u"eighth", u"ninth", u"tenth",
              u"next", u"last", u"final", u"previous", u"following", u"current"}},
            {WordClass::timeUnit,
             {u"second", u"minute", u"hour", u"day", u"night", u"week", u"fortnight", u"month", u"quarter", u"term",
              u"semester", u"season", u"year", u"decade", u"century"}},
            {WordClass::countedUnit,
             {u"day",      u"days",    u"week",      u"month",     u"year",      u"hour",     u"minute",   u"second",
              u"night",    u"morning", u"afternoon", u"evening",   u"weekend",   u"quarter",  u"person",   u"head",
              u"user",     u"student", u"child",     u"member",    u"guest",     u"customer", u"employee", u"item",
              u"unit",     u"piece",   u"order",     u"visit",     u"click",     u"use",      u"one",      u"kilo",
              u"kilogram", u"pound",   u"mile",      u"kilometer", u"kilometre", u"liter",    u"litre",    u"gallon",
              u"share",    u"seat",    u"ticket",    u"page",      u"word",      u"game",     u"match",    u"round",
              u"trip",     u"session", u"class",     u"lesson",    u"team",      u"player",   u"copy",     u"box"}},
            {WordClass::numberWord,
             {u"one",       u"two",      u"three",    u"four",    u"five",     u"six",      u"seven",   u"eight",
              u"nine",      u"ten",      u"eleven",   u"twelve",  u"thirteen", u"fourteen", u"fifteen", u"sixteen",
              u"seventeen", u"eighteen", u"nineteen", u"twenty",  u"thirty",   u"forty",    u"fifty",   u"sixty",
              u"seventy",   u"eighty",   u"ninety",   u"hundred", u"thousand"}},
            {WordClass::verbTakingAMarkAsObject,
             {u"need", u"needs", u"delete", u"deletes", u"insert", u"inserts", u"remove", u"removes", u"replace",
              u"replaces", u"include", u"includes", u"add", u"adds"}},
            {WordClass::verbOfFittingOrBuying,
             {u"put",       u"puts",       u"putting",  u"spool",   u"spools",  u"spooled", u"spooling", u"respool",
              u"respooled", u"load",       u"loads",    u"loaded",  u"loading", u"fit",     u"fits",     u"fitted",
              u"fitting",   u"thread",     u"threaded", u"wind",    u"winds",   u"wound",   u"buy",      u"buys",
              u"bought",    u"buying",     u"order",    u"ordered", u"stock",   u"stocked", u"get",      u"gets",
              u"got",       u"getting",    u"fill",     u"fills",   u"filled",  u"refill",  u"refilled", u"replace",
              u"replaced",  u"respooling", u"restring", u"restrung"}},
        };
        std::array<QSet<QString>, kClassCount> built;
        for (const ClassWords &entry : table) {
            QSet<QString> &set = built[size_t(entry.wordClass)];
            for (const char16_t *word : entry.words) {
                set.insert(QString::fromUtf16(word));
            }
        }
        return built;
    }();
    return classes;
}

} // namespace

bool isWord(WordClass wordClass, QStringView word)
{
    if (word.isEmpty()) {
        return false;
    }
    const QSet<QString> &words = lexicon()[size_t(wordClass)];
    // Most words come in lower case with the typewriter apostrophe: looked up
    // in place, without a copy.
    const bool asStored = std::none_of(word.begin(), word.end(), [](QChar c) { return c.isUpper() || c == u'\u2019'; });
    if (asStored) {
        return words.contains(QString::fromRawData(word.data(), word.size()));
    }
    QString key = word.toString().toLower();
    key.replace(u'\u2019', u'\'');
    return words.contains(key);
}

} // namespace quillane::refiner
