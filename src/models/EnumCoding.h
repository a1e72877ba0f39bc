/*
 * Generates the text and JSON conversions of an enumeration from a list of enumerator and text
 * pairs. Each expansion builds one table on first use, and the other generated functions lead back
 * to it: toRaw searches by enumerator, FromRaw by text, and AllCases copies the enumerators in
 * table order. toJson wraps the toRaw text, while FromJson hands the FromRaw function to
 * json::enumFromValue together with the type's name. Changing a text in the list therefore changes
 * writing and reading together, and data already stored under the former text no longer matches.
 */
#pragma once

// Defines the raw-value functions of a string-valued enumeration from one
// table, so the raw texts, the case order and the JSON form cannot drift
// apart. For use in .cpp files only; the header declares, per enumeration:
//   QString toRaw(E);  std::optional<E> nameFromRaw(const QString &);
//   const std::vector<E> &nameAllCases();  QJsonValue toJson(E);
//   E nameFromJson(const QJsonValue &);

#include "models/ValueRules.h"

#include <QJsonValue>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// E is the enumeration type and name the prefix pasted onto the generated functions; toRaw and
// toJson have no prefix and are told apart by parameter type. The remaining arguments are
// {enumerator, text} pairs. The preprocessor splits them at their inner commas, and __VA_ARGS__
// puts them back unchanged. Both searches stop at the first match, so enumerators and texts should
// each be unique. An enumerator left out of the list gets an empty text and is absent from
// AllCases. The table is a function-local static, so it is ready even when called during another
// file's static initialisation.
#define QUILLANE_DEFINE_STRING_ENUM(E, name, ...)                                                                      \
    namespace {                                                                                                        \
    const std::vector<std::pair<E, QString>> &name##Table()                                                            \
    {                                                                                                                  \
        static const std::vector<std::pair<E, QString>> table{__VA_ARGS__};                                            \
        return table;                                                                                                  \
    }                                                                                                                  \
    }                                                                                                                  \
    QString toRaw(E value)                                                                                             \
    {                                                                                                                  \
        for (const auto &entry : name##Table()) {                                                                      \
            if (entry.first == value) {                                                                                \
                return entry.second;                                                                                   \
            }                                                                                                          \
        }                                                                                                              \
        return {};                                                                                                     \
    }                                                                                                                  \
    std::optional<E> name##FromRaw(const QString &raw)                                                                 \
    {                                                                                                                  \
        for (const auto &entry : name##Table()) {                                                                      \
            if (entry.second == raw) {                                                                                 \
                return entry.first;                                                                                    \
            }                                                                                                          \
        }                                                                                                              \
        return std::nullopt;                                                                                           \
    }                                                                                                                  \
    const std::vector<E> &name##AllCases()                                                                             \
    {                                                                                                                  \
        static const std::vector<E> cases = [] {                                                                       \
            std::vector<E> values;                                                                                     \
            for (const auto &entry : name##Table()) {                                                                  \
                values.push_back(entry.first);                                                                         \
            }                                                                                                          \
            return values;                                                                                             \
        }();                                                                                                           \
        return cases;                                                                                                  \
    }                                                                                                                  \
    QJsonValue toJson(E value)                                                                                         \
    {                                                                                                                  \
        return toRaw(value);                                                                                           \
    }                                                                                                                  \
    E name##FromJson(const QJsonValue &value)                                                                          \
    {                                                                                                                  \
        return json::enumFromValue<E>(value, name##FromRaw, QStringLiteral(#E));                                       \
    }
