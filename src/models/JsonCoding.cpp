/*
 * Implements the strict reading and writing rules for JSON records, along with the date and UUID
 * conversions they use. Text goes through parse into a QJsonValue, and the require and optional
 * readers then look up a key, check its type and return a plain C++ value. Numbers and UUIDs pass
 * through shared checkers, so required and optional keys accept the same forms. Bad input ends in
 * a JsonError, usually naming the key. On the way out, number refuses non-finite doubles, and the
 * putOptional functions leave out keys that have no value.
 */
#include "models/JsonCoding.h"

#include <QJsonParseError>
#include <QVariant>
#include <QTimeZone>

namespace quillane {

// Works at millisecond resolution. For 2001-01-01T00:00:01.500Z the epoch count is 978307201500
// ms, which becomes 978307201.5 s and, less the offset, 1.5.
Date dateFromDateTime(const QDateTime &dateTime)
{
    return static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffsetSeconds;
}

QDateTime dateTimeFromDate(Date date)
{
    const double ms = (date + kReferenceDateOffsetSeconds) * 1000.0;
    // Rounds to the nearest millisecond, because the product may land just below a whole number
    // and a plain cast would then lose a millisecond. Finer fractions of a Date do not survive
    // this conversion. The date must be finite for the rounding to mean anything.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms)), Qt::UTC);
}

Date dateFromUnixSeconds(double unixSeconds)
{
    return unixSeconds - kReferenceDateOffsetSeconds;
}

double unixSecondsFromDate(Date date)
{
    return date + kReferenceDateOffsetSeconds;
}

Date currentDate()
{
    return dateFromDateTime(QDateTime::currentDateTimeUtc());
}

QString uuidText(const QUuid &uuid)
{
    // QUuid writes lower-case digits, so the text is raised to upper case to match the stored
    // form.
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QUuid makeUuid()
{
    return QUuid::createUuid();
}

// The message is kept as UTF-8 in the base class, and message() decodes it from what() again.
JsonError::JsonError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

namespace json {
namespace {

QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        // Looking up a key that is not in a QJsonObject yields Undefined, hence this wording.
        return QStringLiteral("missing");
    }
    return QStringLiteral("unknown");
}

// Because this never returns, callers can go on to read the value without an else branch. A
// missing key gets its own message, while an explicit null is reported as a type mismatch, as in:
// key "id": expected string, found null.
[[noreturn]] void fail(const QString &key, const QString &expected, const QJsonValue &actual)
{
    if (actual.isUndefined()) {
        throw JsonError(QStringLiteral("missing required key \"%1\"").arg(key));
    }
    throw JsonError(QStringLiteral("key \"%1\": expected %2, found %3").arg(key, expected, typeName(actual)));
}

bool absent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

double finiteNumber(const QString &key, const QJsonValue &value)
{
    if (!value.isDouble()) {
        fail(key, QStringLiteral("number"), value);
    }
    const double number = value.toDouble();
    if (!std::isfinite(number)) {
        throw JsonError(QStringLiteral("key \"%1\": number is not finite").arg(key));
    }
    return number;
}

// Qt's parser keeps a whole number that fits in 64 bits as an integer, so such a
// value is read as it is: going through double would round everything above 2^53
// (sync clocks) and refuse the rest. A value held as a double is only accepted
// while the double is still exact; beyond that its digits are already lost.
// (Qt's parser also turns a decimal text that rounds to a whole double within
// 64 bits into that integer, e.g. -9223372036854775809 into the lowest one:
// such a text is not what any writer of ours produces, and its lost digits
// cannot be told apart here.)
qint64 integralNumber(const QString &key, const QJsonValue &value)
{
    // isDouble() is true for both ways Qt holds a number; the variant's type shows whether this
    // one is held as a 64-bit integer.
    if (value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong) {
        return value.toInteger();
    }
    const double number = finiteNumber(key, value);
    // The limit is 2^53, up to which every whole number has an exact double. A double of 3.0
    // passes and gives 3; 3.5 fails because trunc gives 3; 1e19 is whole but fails the size test.
    // Passing both tests also keeps the cast below within the range of qint64.
    if (std::trunc(number) != number || std::fabs(number) > 9007199254740992.0) {
        throw JsonError(QStringLiteral("key \"%1\": expected an integer within 64 bits").arg(key));
    }
    return static_cast<qint64>(number);
}

QUuid uuidFrom(const QString &key, const QJsonValue &value)
{
    if (!value.isString()) {
        fail(key, QStringLiteral("UUID text"), value);
    }
    const QString text = value.toString();
    // Only the plain 36-character form is accepted; braces or URNs are not ours.
    if (text.size() != 36) {
        throw JsonError(QStringLiteral("key \"%1\": \"%2\" is not a UUID").arg(key, text));
    }
    const QUuid uuid = QUuid::fromString(text);
    // fromString reports failure by returning the null UUID, which is also the correct result for
    // the all-zero text. Comparing the text separates the two, so a real null UUID is still
    // accepted.
    if (uuid.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000")) {
        throw JsonError(QStringLiteral("key \"%1\": \"%2\" is not a UUID").arg(key, text));
    }
    return uuid;
}

} // namespace

// Wraps the text in brackets and returns the only element, so 42 is parsed as [42] and gives the
// number 42.
QJsonValue parse(const QByteArray &text)
{
    QJsonParseError error{};
    // QJsonDocument only parses arrays and objects; wrap so any JSON value parses.
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text).append(']');
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    // The size test catches input that becomes valid only through the wrapping: empty text turns
    // into [] with no elements, and 1,2 turns into [1,2] with two.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        throw JsonError(QStringLiteral("invalid JSON: %1").arg(error.errorString()));
    }
    return document.array().at(0);
}

QJsonObject parseObject(const QByteArray &text)
{
    // parse returns a QJsonValue, so this picks the overload that checks the value itself;
    // "document" is only the label used in the error text.
    return requireObject(parse(text), QStringLiteral("document"));
}

QJsonArray parseArray(const QByteArray &text)
{
    return requireArrayValue(parse(text), QStringLiteral("document"));
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Members are written in the order given, so "b" with 1 followed by "a" with "x" gives
// {"b":1,"a":"x"}. Keys are not compared with each other, so a repeated key is written twice. An
// empty list gives {}.
QByteArray compactOrdered(const std::vector<std::pair<QString, QJsonValue>> &members)
{
    QByteArray out("{");
    bool first = true;
    for (const auto &[key, value] : members) {
        if (!first) {
            out.append(',');
        }
        first = false;
        // A one-element array renders the key and the value with Qt's own escaping.
        QByteArray keyText = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
        QByteArray valueText = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // Drops the surrounding brackets: ["b"] becomes "b" with its quotes and escapes intact.
        out.append(keyText.mid(1, keyText.size() - 2));
        out.append(':');
        out.append(valueText.mid(1, valueText.size() - 2));
    }
    out.append('}');
    return out;
}

// Checks the value itself, with what serving only as a label. The overload taking a QJsonObject
// looks up a key instead, and the static type of the first argument decides which one runs.
QJsonObject requireObject(const QJsonValue &value, const QString &what)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("%1: expected object, found %2").arg(what, typeName(value)));
    }
    return value.toObject();
}

QJsonArray requireArrayValue(const QJsonValue &value, const QString &what)
{
    if (!value.isArray()) {
        throw JsonError(QStringLiteral("%1: expected array, found %2").arg(what, typeName(value)));
    }
    return value.toArray();
}

QString requireString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString()) {
        fail(key, QStringLiteral("string"), value);
    }
    return value.toString();
}

bool requireBool(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isBool()) {
        fail(key, QStringLiteral("boolean"), value);
    }
    return value.toBool();
}

double requireDouble(const QJsonObject &object, const QString &key)
{
    return finiteNumber(key, object.value(key));
}

qint64 requireInt(const QJsonObject &object, const QString &key)
{
    return integralNumber(key, object.value(key));
}

Date requireDate(const QJsonObject &object, const QString &key)
{
    return finiteNumber(key, object.value(key));
}

QUuid requireUuid(const QJsonObject &object, const QString &key)
{
    return uuidFrom(key, object.value(key));
}

QJsonObject requireObject(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject()) {
        fail(key, QStringLiteral("object"), value);
    }
    return value.toObject();
}

QJsonArray requireArray(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray()) {
        fail(key, QStringLiteral("array"), value);
    }
    return value.toArray();
}

// An empty array gives an empty list. One element that is not a string fails the whole key, and
// the message names the key and the element's type but not its position.
QStringList requireStringArray(const QJsonObject &object, const QString &key)
{
    const QJsonArray array = requireArray(object, key);
    QStringList result;
    result.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isString()) {
            fail(key, QStringLiteral("array of strings"), element);
        }
        result.append(element.toString());
    }
    return result;
}

// Missing and null both give nullopt, while "" gives a set, empty string, so callers can tell the
// two apart.
std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value)) {
        return std::nullopt;
    }
    if (!value.isString()) {
        fail(key, QStringLiteral("string"), value);
    }
    return value.toString();
}

std::optional<bool> optionalBool(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value)) {
        return std::nullopt;
    }
    if (!value.isBool()) {
        fail(key, QStringLiteral("boolean"), value);
    }
    return value.toBool();
}

std::optional<double> optionalDouble(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value)) {
        return std::nullopt;
    }
    return finiteNumber(key, value);
}

std::optional<qint64> optionalInt(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value)) {
        return std::nullopt;
    }
    return integralNumber(key, value);
}

std::optional<Date> optionalDate(const QJsonObject &object, const QString &key)
{
    // Date is an alias of double, so the result needs no conversion and the finite check comes
    // along with it.
    return optionalDouble(object, key);
}

std::optional<QUuid> optionalUuid(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value)) {
        return std::nullopt;
    }
    return uuidFrom(key, value);
}

std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value)) {
        return std::nullopt;
    }
    if (!value.isObject()) {
        fail(key, QStringLiteral("object"), value);
    }
    return value.toObject();
}

std::optional<QJsonArray> optionalArray(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (absent(value)) {
        return std::nullopt;
    }
    if (!value.isArray()) {
        fail(key, QStringLiteral("array"), value);
    }
    return value.toArray();
}

// Floating-point values written through dateValue and the optional double overload come through
// here, so their finite check lives in one place.
QJsonValue number(double value)
{
    if (!std::isfinite(value)) {
        throw JsonError(QStringLiteral("cannot write a number that is not finite"));
    }
    return QJsonValue(value);
}

QJsonValue dateValue(Date date)
{
    return number(date);
}

QJsonValue uuidValue(const QUuid &uuid)
{
    return QJsonValue(uuidText(uuid));
}

QJsonArray stringArray(const QStringList &values)
{
    QJsonArray array;
    for (const QString &value : values) {
        array.append(value);
    }
    return array;
}

// Without a value the object is not touched, so a member already stored under this key stays. With
// a value, insert replaces such a member.
void putOptional(QJsonObject &object, const QString &key, const std::optional<QString> &value)
{
    if (value) {
        object.insert(key, *value);
    }
}

void putOptional(QJsonObject &object, const QString &key, const std::optional<bool> &value)
{
    if (value) {
        object.insert(key, *value);
    }
}

void putOptional(QJsonObject &object, const QString &key, const std::optional<double> &value)
{
    if (value) {
        object.insert(key, number(*value));
    }
}

void putOptional(QJsonObject &object, const QString &key, const std::optional<qint64> &value)
{
    if (value) {
        // The integer goes straight into a QJsonValue instead of through number(), whose double
        // parameter would round values above 2^53.
        object.insert(key, QJsonValue(*value));
    }
}

// Has its own name because std::optional<Date> and std::optional<double> are the same type, so an
// overload would be a second definition of the same function.
void putOptionalDate(QJsonObject &object, const QString &key, const std::optional<Date> &value)
{
    if (value) {
        object.insert(key, dateValue(*value));
    }
}

void putOptional(QJsonObject &object, const QString &key, const std::optional<QUuid> &value)
{
    if (value) {
        object.insert(key, uuidValue(*value));
    }
}

} // namespace json
} // namespace quillane
