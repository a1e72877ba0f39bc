/*
 * Builds the errors and their user-facing sentences. Each factory fills only the fields its kind
 * uses and leaves the others empty; the private constructor then has description() turn kind and
 * fields into one sentence, which what() serves from a stored copy. Code that caught a plain
 * std::exception can recognise two of the kinds through the static checks.
 */
#include "core/QuillaneError.h"

#include <utility>

namespace quillane {

QuillaneError::QuillaneError(Kind kind, QString payload, QString expected, QString actual, QUrl location)
    : m_kind(kind)
    , m_payload(std::move(payload))
    , m_expected(std::move(expected))
    , m_actual(std::move(actual))
    , m_location(std::move(location))
{
    // Set in the body because description() reads the members initialised above. The UTF-8 copy
    // belongs to the error, so the pointer from what() does not refer to a temporary.
    m_what = description().toStdString();
}

QuillaneError QuillaneError::invalidState(const QString &message)
{
    return QuillaneError(Kind::invalidState, message, {}, {}, {});
}

QuillaneError QuillaneError::processFailed(const QString &message)
{
    return QuillaneError(Kind::processFailed, message, {}, {}, {});
}

QuillaneError QuillaneError::heldBack(const QString &message)
{
    return QuillaneError(Kind::heldBack, message, {}, {}, {});
}

bool QuillaneError::isHeldBack(const std::exception &error)
{
    // The pointer form of the cast yields null for other exception types instead of throwing, so
    // they answer false.
    const auto *quillaneError = dynamic_cast<const QuillaneError *>(&error);
    return quillaneError && quillaneError->kind() == Kind::heldBack;
}

QuillaneError QuillaneError::unconfirmed(const QString &message)
{
    return QuillaneError(Kind::unconfirmed, message, {}, {}, {});
}

bool QuillaneError::isUnconfirmed(const std::exception &error)
{
    const auto *quillaneError = dynamic_cast<const QuillaneError *>(&error);
    return quillaneError && quillaneError->kind() == Kind::unconfirmed;
}

QuillaneError QuillaneError::configuration(const QString &message)
{
    return QuillaneError(Kind::configuration, message, {}, {}, {});
}

QuillaneError QuillaneError::unusableRecording(const QString &message)
{
    return QuillaneError(Kind::unusableRecording, message, {}, {}, {});
}

QuillaneError QuillaneError::checksumMismatch(const QString &expected, const QString &actual)
{
    return QuillaneError(Kind::checksumMismatch, {}, expected, actual, {});
}

QuillaneError QuillaneError::missingModel(const QUrl &location)
{
    return QuillaneError(Kind::missingModel, {}, {}, {}, location);
}

QuillaneError QuillaneError::emptyTranscription()
{
    return QuillaneError(Kind::emptyTranscription, {}, {}, {}, {});
}

QString QuillaneError::description() const
{
    switch (m_kind) {
    case Kind::invalidState:
    case Kind::processFailed:
    case Kind::configuration:
    case Kind::heldBack:
    case Kind::unconfirmed:
    case Kind::unusableRecording:
        return m_payload;
    case Kind::checksumMismatch:
        // Both values go in with one call, so a "%2" inside the first is not replaced by the
        // second.
        return QStringLiteral("Model checksum mismatch. Expected %1, got %2.").arg(m_expected, m_actual);
    case Kind::missingModel:
        // A URL that is not a local file shows only its path, without scheme or host.
        return QStringLiteral("Model file not found at %1.")
            .arg(m_location.isLocalFile() ? m_location.toLocalFile() : m_location.path());
    case Kind::emptyTranscription:
        return QStringLiteral("No speech detected.");
    }
    return {};
}

bool QuillaneError::operator==(const QuillaneError &other) const
{
    // m_what is left out because it follows from the fields compared here.
    return m_kind == other.m_kind && m_payload == other.m_payload && m_expected == other.m_expected
        && m_actual == other.m_actual && m_location == other.m_location;
}

} // namespace quillane
