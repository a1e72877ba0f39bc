#pragma once

#include <QString>
#include <QUrl>

#include <exception>
#include <string>

namespace quillane {

// The one error type of the dictation road. Its description is a fixed English
// sentence that reaches the user verbatim, so callers show `description()` as is.
class QuillaneError : public std::exception {
public:
    enum class Kind {
        invalidState,
        processFailed,
        configuration,
        checksumMismatch,
        missingModel,
        emptyTranscription,
        heldBack,
        unconfirmed,
        unusableRecording
    };

    static QuillaneError invalidState(const QString &message);
    static QuillaneError processFailed(const QString &message);
    // Nothing was typed on purpose, and the text is still the user's to paste.
    static QuillaneError heldBack(const QString &message);
    static bool isHeldBack(const std::exception &error);
    // The words were sent and it is not known whether they arrived: no
    // failure to report as one, and the text stays the user's to check.
    static QuillaneError unconfirmed(const QString &message);
    static bool isUnconfirmed(const std::exception &error);
    static QuillaneError configuration(const QString &message);
    // The recording itself is at fault (the engine cannot read it, or what it
    // made of it is not text): trying it again would only fail again.
    static QuillaneError unusableRecording(const QString &message);
    static QuillaneError checksumMismatch(const QString &expected, const QString &actual);
    static QuillaneError missingModel(const QUrl &location);
    static QuillaneError emptyTranscription();

    Kind kind() const { return m_kind; }
    // The payload text of invalidState, processFailed, configuration, heldBack, unconfirmed and
    // unusableRecording.
    QString payload() const { return m_payload; }
    QString expected() const { return m_expected; }
    QString actual() const { return m_actual; }
    QUrl location() const { return m_location; }

    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const QuillaneError &other) const;

private:
    QuillaneError(Kind kind, QString payload, QString expected, QString actual, QUrl location);

    Kind m_kind;
    QString m_payload;
    QString m_expected;
    QString m_actual;
    QUrl m_location;
    std::string m_what;
};

} // namespace quillane
