/*
 * Checks the value type that carries telemetry metadata, then the two event types built on it.
 * Most tests are tables: a row holds inputs and the expected result, and one loop asserts over the
 * rows. The tests cover which case a C++ literal lands in, when two values are equal, the exact
 * text a value prints as, and the raw strings of levels and kinds. The event tests come last
 * because event equality rests on the metadata equality checked before them. The tests share no
 * state, so they can run in any order.
 */
#include "corvelin/AnalyticsEvent.h"
#include "corvelin/TelemetryEvent.h"
#include "corvelin/TelemetryValue.h"
#include "corvelin/CorvelinPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvelin;

namespace {

using Case = TelemetryValue::Case;

TEST(TelemetryValue, LiteralsPickTheirCase)
{
    // A signed size type and the unsigned types below are not plain int, so these rows also show
    // that construction from them is neither ambiguous nor drawn to the double or bool case.
    const qsizetype size = 3;
    const unsigned long long huge = std::numeric_limits<unsigned long long>::max();
    // Each row initialises its value by implicit conversion, so the table stops compiling if a
    // constructor used here becomes explicit. Some rows guard against C++'s own conversions: 'a'
    // must not become an integer, nor "text" a bool, which a pointer converts to.
    const struct {
        TelemetryValue value;
        Case expected;
    } cases[] = {
        {"text", Case::string},
        {QStringLiteral("text"), Case::string},
        {'a', Case::string},
        {U'\u00e9', Case::string},
        {42, Case::int_},
        {size, Case::int_},
        {7u, Case::int_},
        {huge, Case::int_},
        {0.5, Case::double_},
        {1.5f, Case::double_},
        {true, Case::bool_},
        {TelemetryValue::array({1, "x"}), Case::array},
        {TelemetryValue::array({}), Case::array},
        {Metadata{{"k", 1}}, Case::object},
        {Metadata{}, Case::object},
        {nullptr, Case::null},
        {TelemetryValue(), Case::null},
    };
    for (const auto &c : cases) {
        // The text form names the row that failed, since the loop itself gives no index.
        EXPECT_EQ(c.value.kind(), c.expected) << c.value.textForm().toStdString();
    }
    EXPECT_EQ(TelemetryValue('a').toString(), QStringLiteral("a"));
    // This character lies above U+FFFF, so QString needs two UTF-16 units for it; narrowing it to
    // a single QChar would lose it.
    EXPECT_EQ(TelemetryValue(U'\U0001F600').toString(), QString::fromUtf8("\xF0\x9F\x98\x80"));
    // The input is 2^64 - 1 and the largest qint64 is 2^63 - 1; a plain cast would give -1.
    EXPECT_EQ(TelemetryValue(huge).toInt(), std::numeric_limits<qint64>::max()) << "saturates instead of wrapping";
    EXPECT_TRUE(TelemetryValue::array({}).toArray().empty());
    EXPECT_TRUE(TelemetryValue(Metadata{}).toObject().isEmpty());
}

TEST(TelemetryValue, Equality)
{
    const double nan = std::nan("");
    // Both objects end up with a = 1 and b = "x", inserted in opposite order, to show that
    // insertion order plays no part in equality.
    Metadata insertedOneWay;
    insertedOneWay.insert("a", 1);
    insertedOneWay.insert("b", "x");
    Metadata insertedOtherWay;
    insertedOtherWay.insert("b", "x");
    insertedOtherWay.insert("a", 1);

    // The case counts as well as the content: int 1 differs from double 1.0, and null from an
    // empty string. Doubles follow IEEE rules, so 0.0 equals -0.0 although their text forms
    // differ, and NaN differs from itself. Containers compare by their elements, so one NaN inside
    // makes an array unequal to an identical one.
    const struct {
        TelemetryValue lhs;
        TelemetryValue rhs;
        bool equal;
    } cases[] = {
        {1, 1.0, false},
        {1, 1, true},
        {1.0, 1.0, true},
        {0.0, -0.0, true},
        {nan, nan, false},
        {"1", 1, false},
        {true, 1, false},
        {nullptr, nullptr, true},
        {nullptr, "", false},
        // Canonical equivalence: precomposed e-acute equals e + combining acute.
        {QString::fromUtf8("caf\xC3\xA9"), QString::fromUtf8("cafe\xCC\x81"), true},
        {"abc", "abd", false},
        {TelemetryValue::array({1, 2}), TelemetryValue::array({1, 2}), true},
        {TelemetryValue::array({1, 2}), TelemetryValue::array({2, 1}), false},
        {TelemetryValue::array({1}), TelemetryValue::array({1, 1}), false},
        {TelemetryValue::array({nan}), TelemetryValue::array({nan}), false},
        {insertedOneWay, insertedOtherWay, true},
        {Metadata{{"a", 1}}, Metadata{{"a", 1}, {"b", 2}}, false},
        {Metadata{{"a", 1}}, Metadata{{"b", 1}}, false},
        {TelemetryValue::array({Metadata{{"k", TelemetryValue::array({1, Metadata{{"z", true}}})}}}),
         TelemetryValue::array({Metadata{{"k", TelemetryValue::array({1, Metadata{{"z", true}}})}}}), true},
        {TelemetryValue::array({Metadata{{"k", TelemetryValue::array({1, Metadata{{"z", true}}})}}}),
         TelemetryValue::array({Metadata{{"k", TelemetryValue::array({1, Metadata{{"z", false}}})}}}), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.lhs == c.rhs, c.equal)
            << c.lhs.textForm().toStdString() << " vs " << c.rhs.textForm().toStdString();
        // The swapped comparison catches an operator that treats its two sides differently.
        EXPECT_EQ(c.rhs == c.lhs, c.equal);
    }
}

TEST(TelemetryValue, TextForm)
{
    const struct {
        TelemetryValue value;
        const char *expected;
    } cases[] = {
        {"en", R"(CorvelinCore.TelemetryValue.string("en"))"},
        {42, "CorvelinCore.TelemetryValue.int(42)"},
        {-7, "CorvelinCore.TelemetryValue.int(-7)"},
        {1.0, "CorvelinCore.TelemetryValue.double(1.0)"},
        {0.25, "CorvelinCore.TelemetryValue.double(0.25)"},
        {1e-05, "CorvelinCore.TelemetryValue.double(1e-05)"},
        {0.1, "CorvelinCore.TelemetryValue.double(0.1)"},
        {100.0, "CorvelinCore.TelemetryValue.double(100.0)"},
        {1234.5, "CorvelinCore.TelemetryValue.double(1234.5)"},
        {0.0001, "CorvelinCore.TelemetryValue.double(0.0001)"},
        {1e16, "CorvelinCore.TelemetryValue.double(1e+16)"},
        {1.5e300, "CorvelinCore.TelemetryValue.double(1.5e+300)"},
        {-0.0, "CorvelinCore.TelemetryValue.double(-0.0)"},
        {1.0 / 3.0, "CorvelinCore.TelemetryValue.double(0.3333333333333333)"},
        {std::nan(""), "CorvelinCore.TelemetryValue.double(nan)"},
        {std::numeric_limits<double>::infinity(), "CorvelinCore.TelemetryValue.double(inf)"},
        {-std::numeric_limits<double>::infinity(), "CorvelinCore.TelemetryValue.double(-inf)"},
        {true, "CorvelinCore.TelemetryValue.bool(true)"},
        {false, "CorvelinCore.TelemetryValue.bool(false)"},
        {TelemetryValue::array({1}), "CorvelinCore.TelemetryValue.array([CorvelinCore.TelemetryValue.int(1)])"},
        {TelemetryValue::array({}), "CorvelinCore.TelemetryValue.array([])"},
        {TelemetryValue::array({1, nullptr}),
         "CorvelinCore.TelemetryValue.array([CorvelinCore.TelemetryValue.int(1), CorvelinCore.TelemetryValue.null])"},
        {Metadata{}, "CorvelinCore.TelemetryValue.object([:])"},
        {Metadata{{"a", "b"}}, R"(CorvelinCore.TelemetryValue.object(["a": CorvelinCore.TelemetryValue.string("b")]))"},
        {nullptr, "CorvelinCore.TelemetryValue.null"},
        // Quoting: quotes, apostrophes, backslashes and control characters are escaped.
        {QString::fromUtf8("say \"hi\" it's a\\b"), R"(CorvelinCore.TelemetryValue.string("say \"hi\" it\'s a\\b"))"},
        {QString::fromUtf8("l1\nl2\r\t"), R"(CorvelinCore.TelemetryValue.string("l1\nl2\r\t"))"},
        {QString(QChar(0)) + QChar(0x1b) + QChar(0x7f), R"(CorvelinCore.TelemetryValue.string("\0\u{1b}\u{7f}"))"},
        {QString::fromUtf8("\xC3\xA9\xE2\x80\xA8"), "CorvelinCore.TelemetryValue.string(\"\xC3\xA9\\u{2028}\")"},
    };
    for (const auto &c : cases) {
        // The comparison is by content and byte for byte in UTF-8. A C string can hold the row
        // with a NUL character because the form spells it as a backslash and a 0.
        EXPECT_EQ(c.value.textForm().toStdString(), c.expected);
    }
}

TEST(TelemetryValue, MetadataTextForm)
{
    EXPECT_EQ(metadataTextForm(emptyMetadata()), QStringLiteral("[:]"));
    EXPECT_EQ(metadataTextForm(Metadata{{"mode", "grammar"}}),
              QStringLiteral(R"(["mode": CorvelinCore.TelemetryValue.string("grammar")])"));
    // Only the nested object carries the type prefix; the outermost metadata prints as bare
    // brackets.
    EXPECT_EQ(metadataTextForm(Metadata{{"nested", Metadata{}}}),
              QStringLiteral(R"(["nested": CorvelinCore.TelemetryValue.object([:])])"));
    // Keys go through the same escaping as string values, so a quote inside a key can't end it
    // early.
    EXPECT_EQ(metadataTextForm(Metadata{{"a\"b", 1}}),
              QStringLiteral(R"(["a\"b": CorvelinCore.TelemetryValue.int(1)])"));

    // Two entries: both present, separated by ", ", in some order.
    const QString two = metadataTextForm(Metadata{{"a", 1}, {"b", true}});
    const QString a = QStringLiteral(R"("a": CorvelinCore.TelemetryValue.int(1))");
    const QString b = QStringLiteral(R"("b": CorvelinCore.TelemetryValue.bool(true))");
    // Comparing the whole string with both possible orders also rules out a stray separator or
    // bracket, which a search for the two fragments would let through.
    EXPECT_TRUE(two == "[" + a + ", " + b + "]" || two == "[" + b + ", " + a + "]") << two.toStdString();
}

TEST(TelemetryValue, RawValuesAreExact)
{
    const std::pair<const char *, TelemetryLevel> levels[] = {{"debug", TelemetryLevel::debug},
                                                              {"info", TelemetryLevel::info},
                                                              {"warning", TelemetryLevel::warning},
                                                              {"error", TelemetryLevel::error},
                                                              {"critical", TelemetryLevel::critical}};
    // Checks both directions, so a raw string that is written but not read back, or the reverse,
    // fails here.
    for (const auto &[raw, level] : levels) {
        EXPECT_EQ(toRaw(level), QString::fromLatin1(raw));
        EXPECT_EQ(telemetryLevelFromRaw(QString::fromLatin1(raw)), level);
    }
    const std::pair<const char *, AnalyticsEventKind> kinds[] = {{"screen", AnalyticsEventKind::screen},
                                                                 {"action", AnalyticsEventKind::action},
                                                                 {"conversion", AnalyticsEventKind::conversion},
                                                                 {"state", AnalyticsEventKind::state}};
    for (const auto &[raw, kind] : kinds) {
        EXPECT_EQ(toRaw(kind), QString::fromLatin1(raw));
        EXPECT_EQ(analyticsEventKindFromRaw(QString::fromLatin1(raw)), kind);
    }
    // Parsing must match exactly: different capitals, the empty string and near names such as
    // "warn" give no level rather than a default.
    for (const char *bad : {"DEBUG", "Info", "", "warn", "fault"}) {
        EXPECT_FALSE(telemetryLevelFromRaw(QString::fromLatin1(bad))) << bad;
    }
    for (const char *bad : {"Conversion", "SCREEN", "", "event"}) {
        EXPECT_FALSE(analyticsEventKindFromRaw(QString::fromLatin1(bad))) << bad;
    }
}

TEST(TelemetryEvents, EqualityComparesEveryField)
{
    // A fixed instant keeps the clock out of the comparisons. It is 22:13:20 UTC, which the copy
    // at a one-hour offset below writes as 23:13:20.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // The baseline: each of its four inequalities below changes one argument, so a failure points
    // at the field that was ignored.
    const TelemetryEvent event(TelemetryLevel::info, "app_started", std::nullopt, Metadata{{"a", 1}}, at);
    EXPECT_EQ(event, TelemetryEvent(TelemetryLevel::info, "app_started", std::nullopt, Metadata{{"a", 1}}, at));
    // The same instant written in another zone is the same timestamp.
    EXPECT_EQ(event,
              TelemetryEvent(TelemetryLevel::info, "app_started", std::nullopt, Metadata{{"a", 1}},
                             at.toOffsetFromUtc(3600)));
    EXPECT_NE(event, TelemetryEvent(TelemetryLevel::error, "app_started", std::nullopt, Metadata{{"a", 1}}, at));
    // An empty message is still a message and must differ from an absent one.
    EXPECT_NE(event, TelemetryEvent(TelemetryLevel::info, "app_started", QString(), Metadata{{"a", 1}}, at));
    // Fails if metadata equality lets int 1 match double 1.0.
    EXPECT_NE(event, TelemetryEvent(TelemetryLevel::info, "app_started", std::nullopt, Metadata{{"a", 1.0}}, at));
    EXPECT_NE(event,
              TelemetryEvent(TelemetryLevel::info, "app_started", std::nullopt, Metadata{{"a", 1}}, at.addSecs(1)));

    const AnalyticsEvent screen("menu_bar", AnalyticsEventKind::screen, emptyMetadata(), at);
    EXPECT_EQ(screen, AnalyticsEvent("menu_bar", AnalyticsEventKind::screen, Metadata{}, at));
    EXPECT_NE(screen, AnalyticsEvent("menu_bar", AnalyticsEventKind::action, Metadata{}, at));
    // A key that holds null is still an entry, so these properties are not equal to empty ones.
    EXPECT_NE(screen, AnalyticsEvent("menu_bar", AnalyticsEventKind::screen, Metadata{{"x", nullptr}}, at));
    const double nan = std::nan("");
    // Both events get identical arguments; the NaN alone makes them unequal, so event equality
    // can't rely on a shortcut that skips comparing the values.
    EXPECT_NE(AnalyticsEvent("n", AnalyticsEventKind::state, Metadata{{"v", nan}}, at),
              AnalyticsEvent("n", AnalyticsEventKind::state, Metadata{{"v", nan}}, at));
}

} // namespace
