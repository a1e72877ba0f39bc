#pragma once

// Small rules shared by the records: the 0…1 range of levels and
// confidences, user-perceived character counts, text equality, and
// reading enumerations that stand alone as a JSON value.

#include "models/JsonCoding.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quillane {

// Levels and confidences live in 0…1; NaN and negatives become 0, values above 1 become 1.
double clampUnit(double value);

// Number of extended grapheme clusters: "e" + combining acute counts once, a flag once.
qsizetype graphemeCount(const QString &text);

// Text equality as users see it: canonically equivalent strings are equal
// (a precomposed "é" equals "e" + combining acute).
bool sameText(const QString &a, const QString &b);
bool sameText(const std::optional<QString> &a, const std::optional<QString> &b);
bool sameText(const QStringList &a, const QStringList &b);

namespace json {

// Reads an enumeration written as a bare JSON string (not inside an object).
template <typename E>
E enumFromValue(const QJsonValue &value, std::optional<E> (*fromRaw)(const QString &), const QString &what)
{
    if (!value.isString()) {
        throw JsonError(QStringLiteral("%1: expected a string").arg(what));
    }
    if (auto result = fromRaw(value.toString())) {
        return *result;
    }
    throw JsonError(QStringLiteral("%1: unknown value \"%2\"").arg(what, value.toString()));
}

// Reads an array of enumeration raw strings; one unknown value fails the whole array.
template <typename E>
std::vector<E> enumArrayFromValue(const QJsonValue &value, std::optional<E> (*fromRaw)(const QString &),
                                  const QString &what)
{
    const QJsonArray array = requireArrayValue(value, what);
    std::vector<E> result;
    result.reserve(static_cast<size_t>(array.size()));
    for (qsizetype i = 0; i < array.size(); ++i) {
        result.push_back(enumFromValue(array.at(i), fromRaw, QStringLiteral("%1[%2]").arg(what).arg(i)));
    }
    return result;
}

template <typename E, typename ToRaw>
QJsonArray enumArrayToJson(const std::vector<E> &values, ToRaw toRaw)
{
    QJsonArray array;
    for (const E value : values) {
        array.append(toRaw(value));
    }
    return array;
}

} // namespace json
} // namespace quillane
