/*
 * Holds one of seven kinds of value in a variant and gives it equality and a text form.
 * Constructors fold the many input types into those kinds, and kind() then steers comparison and
 * printing. Arrays and objects recurse: operator== and metadataEqual() call each other, as do
 * textForm() and metadataTextForm(). quotedText() and doubleText() produce the leaf text. Nested
 * containers are immutable behind shared pointers, so copying a value does not copy its contents.
 */
#include "corvelin/TelemetryValue.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace corvelin {

TelemetryValue::TelemetryValue()
    : m_value(Null{})
{
}
TelemetryValue::TelemetryValue(std::nullptr_t)
    : m_value(Null{})
{
}
TelemetryValue::TelemetryValue(const QString &value)
    : m_value(value)
{
}
// Bytes are read as UTF-8. A null pointer variable gives an empty string value, not the null case.
TelemetryValue::TelemetryValue(const char *value)
    : m_value(QString::fromUtf8(value))
{
}
TelemetryValue::TelemetryValue(int value)
    : m_value(static_cast<qint64>(value))
{
}
TelemetryValue::TelemetryValue(qint64 value)
    : m_value(value)
{
}
TelemetryValue::TelemetryValue(double value)
    : m_value(value)
{
}
TelemetryValue::TelemetryValue(bool value)
    : m_value(value)
{
}
// Copies the array once; later copies of this value share it.
TelemetryValue::TelemetryValue(const Array &value)
    : m_value(std::make_shared<const Array>(value))
{
}
TelemetryValue::TelemetryValue(const Metadata &value)
    : m_value(std::make_shared<const Metadata>(value))
{
}
// The byte is taken as Latin-1, not UTF-8, so 0xE9 becomes U+00E9.
TelemetryValue::TelemetryValue(char value)
    : m_value(QString(QLatin1Char(value)))
{
}
TelemetryValue::TelemetryValue(QChar value)
    : m_value(QString(value))
{
}
TelemetryValue::TelemetryValue(char16_t value)
    : m_value(QString(QChar(value)))
{
}
// A scalar above U+FFFF is stored as a surrogate pair, so the string then has two QChars.
TelemetryValue::TelemetryValue(char32_t value)
    : m_value(QString::fromUcs4(&value, 1))
{
}
// Widening keeps the float's exact value, so 0.1f prints as 0.10000000149011612.
TelemetryValue::TelemetryValue(float value)
    : m_value(static_cast<double>(value))
{
}

// The cast relies on Case listing its members in the same order as the variant's alternatives:
// bool is index 3 in both. Change the two together.
TelemetryValue::Case TelemetryValue::kind() const
{
    return static_cast<Case>(m_value.index());
}

QString TelemetryValue::toString() const
{
    if (const auto *value = std::get_if<QString>(&m_value)) {
        return *value;
    }
    return {};
}

qint64 TelemetryValue::toInt() const
{
    if (const auto *value = std::get_if<qint64>(&m_value)) {
        return *value;
    }
    return 0;
}

double TelemetryValue::toDouble() const
{
    if (const auto *value = std::get_if<double>(&m_value)) {
        return *value;
    }
    return 0.0;
}

bool TelemetryValue::toBool() const
{
    if (const auto *value = std::get_if<bool>(&m_value)) {
        return *value;
    }
    return false;
}

TelemetryValue::Array TelemetryValue::toArray() const
{
    if (const auto *value = std::get_if<std::shared_ptr<const Array>>(&m_value)) {
        return **value;
    }
    return {};
}

Metadata TelemetryValue::toObject() const
{
    if (const auto *value = std::get_if<std::shared_ptr<const Metadata>>(&m_value)) {
        return **value;
    }
    return {};
}

// Kinds are never converted, so int 1 and double 1.0 differ.
bool TelemetryValue::operator==(const TelemetryValue &other) const
{
    if (kind() != other.kind()) {
        return false;
    }
    switch (kind()) {
    // Canonically equivalent spellings match: a precomposed e-acute equals an e followed by a
    // combining acute accent.
    case Case::string:
        return toString().normalized(QString::NormalizationForm_C)
            == other.toString().normalized(QString::NormalizationForm_C);
    case Case::int_:
        return toInt() == other.toInt();
    case Case::double_:
        return toDouble() == other.toDouble();
    case Case::bool_:
        return toBool() == other.toBool();
    case Case::array: {
        const auto &lhs = *std::get<std::shared_ptr<const Array>>(m_value);
        const auto &rhs = *std::get<std::shared_ptr<const Array>>(other.m_value);
        if (lhs.size() != rhs.size()) {
            return false;
        }
        for (size_t i = 0; i < lhs.size(); ++i) {
            if (!(lhs[i] == rhs[i])) {
                return false;
            }
        }
        return true;
    }
    case Case::object:
        return metadataEqual(*std::get<std::shared_ptr<const Metadata>>(m_value),
                             *std::get<std::shared_ptr<const Metadata>>(other.m_value));
    case Case::null:
        return true;
    }
    return false;
}

QString TelemetryValue::textForm() const
{
    static const QString prefix = QStringLiteral("CorvelinCore.TelemetryValue.");
    switch (kind()) {
    case Case::string:
        return prefix + QStringLiteral("string(") + quotedText(toString()) + QLatin1Char(')');
    case Case::int_:
        return prefix + QStringLiteral("int(") + QString::number(toInt()) + QLatin1Char(')');
    case Case::double_:
        return prefix + QStringLiteral("double(") + doubleText(toDouble()) + QLatin1Char(')');
    case Case::bool_:
        return prefix + QStringLiteral("bool(") + (toBool() ? QStringLiteral("true") : QStringLiteral("false"))
            + QLatin1Char(')');
    case Case::array: {
        QString text = prefix + QStringLiteral("array([");
        const auto &values = *std::get<std::shared_ptr<const Array>>(m_value);
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0) {
                text += QStringLiteral(", ");
            }
            text += values[i].textForm();
        }
        return text + QStringLiteral("])");
    }
    case Case::object:
        return prefix + QStringLiteral("object(")
            + metadataTextForm(*std::get<std::shared_ptr<const Metadata>>(m_value)) + QLatin1Char(')');
    case Case::null:
        return prefix + QStringLiteral("null");
    }
    return {};
}

// Built on first use and never destroyed before exit, so the reference may be kept while the
// program runs.
const Metadata &emptyMetadata()
{
    static const Metadata empty;
    return empty;
}

// Pairs follow the map's iteration order, and each value carries its full prefix, as in ["a":
// CorvelinCore.TelemetryValue.int(1)].
QString metadataTextForm(const Metadata &metadata)
{
    if (metadata.isEmpty()) {
        return QStringLiteral("[:]");
    }
    QString text = QStringLiteral("[");
    bool first = true;
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
        if (!first) {
            text += QStringLiteral(", ");
        }
        first = false;
        text += quotedText(it.key()) + QStringLiteral(": ") + it.value().textForm();
    }
    return text + QLatin1Char(']');
}

// Keys are unique, so equal sizes plus every left key found on the right means the key sets match.
// Keys are compared exactly, without the normalization applied to string values.
bool metadataEqual(const Metadata &lhs, const Metadata &rhs)
{
    if (lhs.size() != rhs.size()) {
        return false;
    }
    for (auto it = lhs.cbegin(); it != lhs.cend(); ++it) {
        auto other = rhs.constFind(it.key());
        if (other == rhs.cend() || !(it.value() == other.value())) {
            return false;
        }
    }
    return true;
}

// Works on UTF-16 units. Surrogates fall outside the escaped ranges, so characters beyond U+FFFF
// pass through whole.
QString quotedText(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\'':
            out += QStringLiteral("\\'");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\0':
            out += QStringLiteral("\\0");
            break;
        default:
            // Line and paragraph separators would split a log line in some viewers.
            if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029) {
                out += QStringLiteral("\\u{%1}").arg(static_cast<unsigned>(c), 0, 16);
            } else {
                out += ch;
            }
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString doubleText(double value)
{
    // NaN and the infinities must leave early, because their printed form has no exponent for the
    // parsing below to find.
    if (std::isnan(value)) {
        return QStringLiteral("nan");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    }
    // Find the fewest significant digits that read back to the same double,
    // then lay them out positionally for moderate magnitudes (1.0, 0.25,
    // 1000000.0) and with an exponent otherwise (1e-05, 1e+16).
    char buffer[48];
    // Precision 16 means 17 significant digits, enough to restore any double, so the last pass
    // always matches. For 0.25, one digit fails and precision 1 gives 2.5e-01.
    for (int precision = 0; precision <= 16; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*e", precision, value);
        if (std::strtod(buffer, nullptr) == value) {
            break;
        }
    }
    const QString scientific = QString::fromLatin1(buffer);
    const qsizetype e = scientific.indexOf(QLatin1Char('e'));
    QString mantissa = scientific.left(e);
    const int exponent = scientific.mid(e + 1).toInt();
    // The sign is set aside so that digit counts cover digits only, then restored at the end;
    // negative zero comes out as -0.0.
    const bool negative = mantissa.startsWith(QLatin1Char('-'));
    if (negative) {
        mantissa.remove(0, 1);
    }
    QString digits = mantissa;
    digits.remove(QLatin1Char('.'));
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0'))) {
        digits.chop(1);
    }

    QString text;
    // The limits keep 0.0001 positional and turn 0.00001 into 1e-05; at the top, 1e16 is the first
    // power of ten written with an exponent.
    if (exponent < -4 || exponent >= 16) {
        text = digits.left(1);
        if (digits.size() > 1) {
            text += QLatin1Char('.') + digits.mid(1);
        }
        // The exponent is padded to at least two digits: 5 becomes 05, while 300 stays as it is.
        text += QLatin1String(exponent < 0 ? "e-" : "e+")
            + QStringLiteral("%1").arg(std::abs(exponent), 2, 10, QLatin1Char('0'));
    } else if (exponent < 0) {
        // For 0.00025 the digits are 25 and the exponent is -4, so three zeros go in between.
        text = QStringLiteral("0.") + QString(-exponent - 1, QLatin1Char('0')) + digits;
    } else if (digits.size() <= exponent + 1) {
        // All digits lie before the point: 1000000 has the single digit 1 and exponent 6, so six
        // zeros and ".0" are added.
        text = digits + QString(exponent + 1 - digits.size(), QLatin1Char('0')) + QStringLiteral(".0");
    } else {
        // The point falls inside the digits: 1235 with exponent 2 gives 123.5.
        text = digits.left(exponent + 1) + QLatin1Char('.') + digits.mid(exponent + 1);
    }
    return negative ? QLatin1Char('-') + text : text;
}

// These names are also what telemetryLevelFromRaw() accepts, so change both together. A value
// outside the enum gives an empty string.
QString toRaw(TelemetryLevel level)
{
    switch (level) {
    case TelemetryLevel::debug:
        return QStringLiteral("debug");
    case TelemetryLevel::info:
        return QStringLiteral("info");
    case TelemetryLevel::warning:
        return QStringLiteral("warning");
    case TelemetryLevel::error:
        return QStringLiteral("error");
    case TelemetryLevel::critical:
        return QStringLiteral("critical");
    }
    return {};
}

// The match is exact and case-sensitive: "Warning" or an empty string gives nullopt, leaving the
// fallback to the caller.
std::optional<TelemetryLevel> telemetryLevelFromRaw(const QString &raw)
{
    if (raw == QLatin1String("debug")) {
        return TelemetryLevel::debug;
    }
    if (raw == QLatin1String("info")) {
        return TelemetryLevel::info;
    }
    if (raw == QLatin1String("warning")) {
        return TelemetryLevel::warning;
    }
    if (raw == QLatin1String("error")) {
        return TelemetryLevel::error;
    }
    if (raw == QLatin1String("critical")) {
        return TelemetryLevel::critical;
    }
    return std::nullopt;
}

} // namespace corvelin
