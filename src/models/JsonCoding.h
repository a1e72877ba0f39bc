#pragma once

// JSON coding shared by every stored or synced record. Other installations
// read what we write, so the rules are strict and identical everywhere:
//  - required keys: missing, null or of the wrong type fail the record;
//  - optional keys: left out when absent; missing or null read as absent;
//  - unknown keys are ignored;
//  - enumerations are their exact raw strings (case-sensitive);
//  - dates are seconds since 2001-01-01T00:00:00Z as a JSON number, kept as
//    double in memory so that a round trip compares equal;
//  - integers are read and written exactly over the whole signed 64-bit range;
//    fractions and numbers outside that range fail an integer key;
//  - UUIDs are written as 36 upper-case characters and read in any case;
//  - NaN and infinities are refused both ways (QJson would turn them into null).

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quillane {

// A point in time as seconds since 2001-01-01T00:00:00Z.
using Date = double;

// Seconds between 1970-01-01 and 2001-01-01.
inline constexpr double kReferenceDateOffsetSeconds = 978307200.0;

Date dateFromDateTime(const QDateTime &dateTime);
QDateTime dateTimeFromDate(Date date);
Date dateFromUnixSeconds(double unixSeconds);
double unixSecondsFromDate(Date date);
// The current time on the system clock.
Date currentDate();
// The injected clock: anything that reads "now" takes one, so tests can move time.
using NowProvider = std::function<Date()>;

// The 36-character upper-case text of a UUID.
QString uuidText(const QUuid &uuid);
// A fresh random UUID.
QUuid makeUuid();

class JsonError : public std::runtime_error {
public:
    explicit JsonError(const QString &message);
    QString message() const { return QString::fromStdString(what()); }
};

namespace json {

// Parses a whole document; throws JsonError on syntax errors.
QJsonValue parse(const QByteArray &text);
QJsonObject parseObject(const QByteArray &text);
QJsonArray parseArray(const QByteArray &text);

// Compact UTF-8 text of a value.
QByteArray compact(const QJsonObject &object);
QByteArray compact(const QJsonArray &array);

// Writes an object keeping the given key order (QJsonObject sorts its keys),
// for forms whose byte layout is fixed. Values are written compactly.
QByteArray compactOrdered(const std::vector<std::pair<QString, QJsonValue>> &members);

QJsonObject requireObject(const QJsonValue &value, const QString &what = QStringLiteral("value"));
QJsonArray requireArrayValue(const QJsonValue &value, const QString &what = QStringLiteral("value"));

// Required keys.
QString requireString(const QJsonObject &object, const QString &key);
bool requireBool(const QJsonObject &object, const QString &key);
double requireDouble(const QJsonObject &object, const QString &key);
qint64 requireInt(const QJsonObject &object, const QString &key);
Date requireDate(const QJsonObject &object, const QString &key);
QUuid requireUuid(const QJsonObject &object, const QString &key);
QJsonObject requireObject(const QJsonObject &object, const QString &key);
QJsonArray requireArray(const QJsonObject &object, const QString &key);
QStringList requireStringArray(const QJsonObject &object, const QString &key);

// Optional keys: absent when missing or null; present but mistyped fails.
std::optional<QString> optionalString(const QJsonObject &object, const QString &key);
std::optional<bool> optionalBool(const QJsonObject &object, const QString &key);
std::optional<double> optionalDouble(const QJsonObject &object, const QString &key);
std::optional<qint64> optionalInt(const QJsonObject &object, const QString &key);
std::optional<Date> optionalDate(const QJsonObject &object, const QString &key);
std::optional<QUuid> optionalUuid(const QJsonObject &object, const QString &key);
std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key);
std::optional<QJsonArray> optionalArray(const QJsonObject &object, const QString &key);

// Values for writing. Non-finite numbers throw JsonError rather than
// silently becoming null.
QJsonValue number(double value);
QJsonValue dateValue(Date date);
QJsonValue uuidValue(const QUuid &uuid);
QJsonArray stringArray(const QStringList &values);

void putOptional(QJsonObject &object, const QString &key, const std::optional<QString> &value);
void putOptional(QJsonObject &object, const QString &key, const std::optional<bool> &value);
void putOptional(QJsonObject &object, const QString &key, const std::optional<double> &value);
void putOptional(QJsonObject &object, const QString &key, const std::optional<qint64> &value);
void putOptionalDate(QJsonObject &object, const QString &key, const std::optional<Date> &value);
void putOptional(QJsonObject &object, const QString &key, const std::optional<QUuid> &value);

// Enumerations: `fromRaw` returns std::nullopt for an unknown raw value.
template <typename E>
E requireEnum(const QJsonObject &object, const QString &key, std::optional<E> (*fromRaw)(const QString &))
{
    const QString raw = requireString(object, key);
    if (auto value = fromRaw(raw)) {
        return *value;
    }
    throw JsonError(QStringLiteral("unknown value \"%1\" for key \"%2\"").arg(raw, key));
}

template <typename E>
std::optional<E> optionalEnum(const QJsonObject &object, const QString &key,
                              std::optional<E> (*fromRaw)(const QString &))
{
    const auto raw = optionalString(object, key);
    if (!raw) {
        return std::nullopt;
    }
    if (auto value = fromRaw(*raw)) {
        return value;
    }
    throw JsonError(QStringLiteral("unknown value \"%1\" for key \"%2\"").arg(*raw, key));
}

// Decodes every element of an array with `decode`; any failing element fails the whole array.
template <typename T>
std::vector<T> decodeArray(const QJsonArray &array, const std::function<T(const QJsonValue &)> &decode)
{
    std::vector<T> result;
    result.reserve(static_cast<size_t>(array.size()));
    for (qsizetype i = 0; i < array.size(); ++i) {
        try {
            result.push_back(decode(array.at(i)));
        } catch (const JsonError &error) {
            throw JsonError(QStringLiteral("element %1: %2").arg(i).arg(error.message()));
        }
    }
    return result;
}

template <typename T, typename Encode>
QJsonArray encodeArray(const std::vector<T> &values, Encode encode)
{
    QJsonArray array;
    for (const auto &value : values) {
        array.append(encode(value));
    }
    return array;
}

} // namespace json
} // namespace quillane
