/*
 * Pins the rules that the model types rely on when they read and write JSON. Required readers
 * throw JsonError for missing, null or mistyped values, and optional readers treat only missing
 * and null as absent. Integers must keep each digit over the signed 64-bit range, which a plain
 * double cannot do, so many cases sit just inside or outside the limits. Most tests build their
 * input as text through the parser under test, while a few build objects in memory to reach values
 * that parsed text would not produce.
 */
#include "models/JsonCoding.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillane;

namespace {

QJsonObject object(const char *text)
{
    return json::parseObject(QByteArray(text));
}

} // namespace

TEST(JsonCoding, RequiredKeysFailWhenMissingNullOrMistyped)
{
    const QJsonObject o = object(R"({"s":"x","n":null,"i":3,"b":true,"d":1.5})");
    EXPECT_EQ(json::requireString(o, "s"), "x");
    EXPECT_EQ(json::requireInt(o, "i"), 3);
    EXPECT_TRUE(json::requireBool(o, "b"));
    EXPECT_DOUBLE_EQ(json::requireDouble(o, "d"), 1.5);

    EXPECT_THROW(json::requireString(o, "missing"), JsonError);
    // A null is refused like a missing key; it does not turn into an empty string.
    EXPECT_THROW(json::requireString(o, "n"), JsonError);
    EXPECT_THROW(json::requireString(o, "i"), JsonError);
    EXPECT_THROW(json::requireBool(o, "s"), JsonError);
    EXPECT_THROW(json::requireInt(o, "d"), JsonError); // not integral
}

TEST(JsonCoding, OptionalKeysReadNullAndMissingAsAbsentButRefuseWrongTypes)
{
    const QJsonObject o = object(R"({"n":null,"s":"x","i":3})");
    EXPECT_FALSE(json::optionalString(o, "n").has_value());
    EXPECT_FALSE(json::optionalString(o, "missing").has_value());
    EXPECT_EQ(json::optionalString(o, "s"), QString("x"));
    // Optional covers absence only: a number where text belongs still throws, so damaged data is
    // not mistaken for an unset value.
    EXPECT_THROW(json::optionalString(o, "i"), JsonError);

    QJsonObject out;
    json::putOptional(out, "a", std::optional<QString>());
    json::putOptional(out, "b", std::optional<QString>("v"));
    EXPECT_FALSE(out.contains("a"));
    EXPECT_EQ(out.value("b").toString(), "v");
}

TEST(JsonCoding, DatesAreSecondsSince2001AndRoundTripExactly)
{
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_DOUBLE_EQ(dateFromDateTime(reference), 0.0);
    // From 1970 to 2001 there are 31 years with 8 leap days, which is 11323 days of 86400 seconds,
    // or 978307200 seconds.
    EXPECT_DOUBLE_EQ(dateFromUnixSeconds(0), -978307200.0);

    const Date date = 789012345.678901;
    QJsonObject o;
    o.insert("at", json::dateValue(date));
    const QJsonObject back = json::parseObject(json::compact(o));
    // Compared for exact equality, so the writer must put out enough digits to restore the same
    // double.
    EXPECT_EQ(json::requireDate(back, "at"), date);
}

TEST(JsonCoding, IntegersAreExactOverTheWholeSigned64BitRange)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    constexpr qint64 aboveDouble = (qint64{1} << 53) + 1; // the first integer a double cannot hold
    // Both ends are needed because the negative limit lies one further from zero than the positive
    // one, so negating a parsed magnitude would overflow there.
    for (const qint64 value : {max, min, aboveDouble, -aboveDouble, qint64{0}}) {
        const QByteArray digits = QByteArray::number(value);
        // The temporary QByteArray lives until the end of this statement, so the pointer stays
        // valid while object() copies the text.
        const QJsonObject read = object(QByteArray("{\"i\":" + digits + "}").constData());
        EXPECT_EQ(json::requireInt(read, "i"), value) << digits.constData();
        EXPECT_EQ(json::optionalInt(read, "i"), value) << digits.constData();

        QJsonObject written;
        json::putOptional(written, "i", std::optional<qint64>(value));
        // Both writers, the sorted one and the ordered one, must produce the same digits.
        EXPECT_EQ(json::compact(written), "{\"i\":" + digits + "}");
        EXPECT_EQ(json::compactOrdered({{"i", value}}), "{\"i\":" + digits + "}");
    }
    // A whole number held as a double in memory still reads while the double is exact.
    EXPECT_EQ(json::requireInt(QJsonObject{{"i", 4.0}}, "i"), 4);
}

TEST(JsonCoding, IntegerKeysRefuseFractionsAndNumbersBeyond64Bits)
{
    // 9223372036854775808 is one above the largest signed 64-bit value and 18446744073709551616 is
    // 2^64; neither may wrap or be clamped. The last entry is text, which is not converted.
    for (const char *bad : {R"({"i":1.5})", R"({"i":-0.25})", R"({"i":9223372036854775808})",
                            R"({"i":18446744073709551616})", R"({"i":-1e19})", R"({"i":1e300})", R"({"i":"3"})"}) {
        // The text is parsed inside the expectation, so a refusal by the parser and one by the
        // reader both count.
        EXPECT_THROW(json::requireInt(object(bad), "i"), JsonError) << bad;
        EXPECT_THROW(json::optionalInt(object(bad), "i"), JsonError) << bad;
    }
    // An in-memory double above 2^53 may already have lost digits.
    EXPECT_THROW(json::requireInt(QJsonObject{{"i", 9007199254740994.0}}, "i"), JsonError);
}

TEST(JsonCoding, NonFiniteNumbersAreRefusedWhenWriting)
{
    // JSON has no notation for these values, and Qt would write them as null, which would lose the
    // number without an error.
    EXPECT_THROW(json::number(std::numeric_limits<double>::quiet_NaN()), JsonError);
    EXPECT_THROW(json::number(std::numeric_limits<double>::infinity()), JsonError);
    EXPECT_THROW(json::dateValue(-std::numeric_limits<double>::infinity()), JsonError);
}

TEST(JsonCoding, UuidsAreWrittenUpperCaseAndReadInAnyCase)
{
    const QUuid uuid = QUuid::fromString(QStringLiteral("6f1c2b3a-0d4e-4f5a-8b6c-7d8e9fa0b1c2"));
    EXPECT_EQ(uuidText(uuid), "6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2");
    const QJsonObject lower = object(R"({"id":"6f1c2b3a-0d4e-4f5a-8b6c-7d8e9fa0b1c2"})");
    EXPECT_EQ(json::requireUuid(lower, "id"), uuid);

    // The second entry is a valid UUID in braces, a form that QUuid itself accepts, so the reader
    // has to check the shape of the text as well.
    for (const char *bad :
         {R"({"id":"not-a-uuid"})", R"({"id":"{6f1c2b3a-0d4e-4f5a-8b6c-7d8e9fa0b1c2}"})", R"({"id":7})"}) {
        EXPECT_THROW(json::requireUuid(object(bad), "id"), JsonError) << bad;
    }
}

namespace {
enum class Colour { red, green };
// Has the shape the enum readers take: raw text in, and an empty optional for an unknown name,
// which the reader turns into a JsonError.
std::optional<Colour> colourFromRaw(const QString &raw)
{
    if (raw == QLatin1String("red")) {
        return Colour::red;
    }
    if (raw == QLatin1String("green")) {
        return Colour::green;
    }
    return std::nullopt;
}
} // namespace

TEST(JsonCoding, EnumerationsUseExactRawValues)
{
    EXPECT_EQ(json::requireEnum(object(R"({"c":"green"})"), "c", colourFromRaw), Colour::green);
    EXPECT_THROW(json::requireEnum(object(R"({"c":"Green"})"), "c", colourFromRaw), JsonError);
    EXPECT_THROW(json::requireEnum(object(R"({"c":"blue"})"), "c", colourFromRaw), JsonError);
    EXPECT_FALSE(json::optionalEnum(object(R"({"c":null})"), "c", colourFromRaw).has_value());
}

TEST(JsonCoding, ParseRejectsBrokenDocumentsAndAcceptsScalars)
{
    // The last entry is a complete object followed by a stray character, so the parser must also
    // check that nothing is left over.
    for (const char *bad : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1}x"}) {
        EXPECT_THROW(json::parse(QByteArray(bad)), JsonError) << bad;
    }
    EXPECT_EQ(json::parse("3").toInt(), 3);
    EXPECT_THROW(json::parseObject("[1]"), JsonError);
}

TEST(JsonCoding, OrderedWriterKeepsKeyOrderAndEscapes)
{
    // A QJsonObject would sort these keys to a, b, c; the list keeps them as given, and null is
    // written out instead of skipped.
    const QByteArray text = json::compactOrdered({{"b", 1}, {"a", QStringLiteral("x\"y")}, {"c", QJsonValue::Null}});
    EXPECT_EQ(text, QByteArray(R"({"b":1,"a":"x\"y","c":null})"));
}

TEST(JsonCoding, ArraysFailWholeOnOneBadElement)
{
    // The first element is good and the second holds a number. The error thrown by the decoder
    // must reach the caller, so no shortened array is returned.
    const QJsonArray array = json::parseArray(R"([{"s":"a"},{"s":2}])");
    auto decode = [](const QJsonValue &v) { return json::requireString(json::requireObject(v), "s"); };
    EXPECT_THROW(json::decodeArray<QString>(array, decode), JsonError);
}
