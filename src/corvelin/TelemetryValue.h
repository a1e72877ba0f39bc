#pragma once

#include <QMap>
#include <QString>

#include <concepts>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace corvelin {

class TelemetryValue;

// Metadata of an event and properties of an analytics event. Its enumeration
// order is unspecified by contract; nothing may depend on it.
using Metadata = QMap<QString, TelemetryValue>;

// A small JSON-like value used for metadata and properties.
class TelemetryValue {
public:
    enum class Case { string, int_, double_, bool_, array, object, null };

    using Array = std::vector<TelemetryValue>;

    TelemetryValue();                      // null
    TelemetryValue(std::nullptr_t);        // null
    TelemetryValue(const QString &value);  // string
    TelemetryValue(const char *value);     // string
    TelemetryValue(int value);             // int
    TelemetryValue(qint64 value);          // int
    TelemetryValue(double value);          // double
    TelemetryValue(bool value);            // bool
    TelemetryValue(const Array &value);    // array
    TelemetryValue(const Metadata &value); // object
    TelemetryValue(char value);            // string of one character
    TelemetryValue(QChar value);           // string of one character
    TelemetryValue(float value);           // double
    TelemetryValue(char16_t value);        // string of one character
    TelemetryValue(char32_t value);        // string of one Unicode scalar

    // Any other integer type (long, qsizetype, unsigned, ...) is an int; values
    // beyond the signed 64-bit range saturate rather than wrap.
    template <typename T>
        requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t>
                 && !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>
                 && !std::same_as<T, int> && !std::same_as<T, qint64>)
    TelemetryValue(T value)
        : TelemetryValue(std::cmp_greater(value, std::numeric_limits<qint64>::max())
                             ? std::numeric_limits<qint64>::max()
                             : static_cast<qint64>(value))
    {
    }

    static TelemetryValue null() { return TelemetryValue(); }
    static TelemetryValue array(std::initializer_list<TelemetryValue> values) { return TelemetryValue(Array(values)); }
    static TelemetryValue object(const Metadata &values) { return TelemetryValue(values); }

    Case kind() const;
    bool isNull() const { return kind() == Case::null; }

    // Payload access; each returns the zero value when the case differs.
    QString toString() const;
    qint64 toInt() const;
    double toDouble() const;
    bool toBool() const;
    Array toArray() const;
    Metadata toObject() const;

    bool operator==(const TelemetryValue &other) const;
    bool operator!=(const TelemetryValue &other) const { return !(*this == other); }

    // The log text form, e.g. CorvelinCore.TelemetryValue.string("en").
    QString textForm() const;

private:
    struct Null {};
    // Arrays and objects are held behind shared pointers so the type can recurse.
    std::variant<QString, qint64, double, bool, std::shared_ptr<const Array>, std::shared_ptr<const Metadata>, Null>
        m_value;
};

// The shared empty metadata map.
const Metadata &emptyMetadata();

// Text form of a metadata map: [:] when empty, else ["key": value, ...].
QString metadataTextForm(const Metadata &metadata);

// Metadata equality by the value rules (NaN differs from itself, order irrelevant).
bool metadataEqual(const Metadata &lhs, const Metadata &rhs);

// A quoted text with backslash escapes, as used in the text form.
QString quotedText(const QString &text);

// Shortest round-trip decimal form of a double, always with a fraction or exponent.
QString doubleText(double value);

enum class TelemetryLevel { debug, info, warning, error, critical };

QString toRaw(TelemetryLevel level);
std::optional<TelemetryLevel> telemetryLevelFromRaw(const QString &raw);

} // namespace corvelin
