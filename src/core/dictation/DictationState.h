#pragma once

#include "models/RuntimeModels.h"

#include <QString>

namespace quillane {

// The dictation state shown to the user.
class DictationState {
public:
    enum class Case { idle, recording, processing, error };

    DictationState() = default;
    static DictationState idle() { return DictationState(Case::idle, false, QString()); }
    static DictationState recording() { return DictationState(Case::recording, false, QString()); }
    static DictationState processing(bool showsProgressIndicator)
    {
        return DictationState(Case::processing, showsProgressIndicator, QString());
    }
    static DictationState error(QString message) { return DictationState(Case::error, false, std::move(message)); }

    Case kind() const { return m_case; }
    // The payload of `processing`.
    bool showsProgressIndicator() const { return m_showsProgressIndicator; }
    // The payload of `error`.
    QString message() const { return m_message; }

    // "Ready", "Recording...", "AI Processing..." or "Error occurred"; never the error's own message.
    QString statusText() const;

    // Equal when the cases and the payloads of that case are equal.
    bool operator==(const DictationState &other) const;

private:
    DictationState(Case kind, bool showsProgressIndicator, QString message)
        : m_case(kind)
        , m_showsProgressIndicator(showsProgressIndicator)
        , m_message(std::move(message))
    {
    }

    Case m_case = Case::idle;
    bool m_showsProgressIndicator = false;
    QString m_message;
};

// What the dictation coordinator reports to its event sink.
class DictationCoordinatorEvent {
public:
    enum class Case { stateChanged, transcriptInserted, error };

    static DictationCoordinatorEvent stateChanged(DictationState state)
    {
        DictationCoordinatorEvent event(Case::stateChanged);
        event.m_state = std::move(state);
        return event;
    }
    static DictationCoordinatorEvent transcriptInserted(TranscriptInsertionPayload payload)
    {
        DictationCoordinatorEvent event(Case::transcriptInserted);
        event.m_payload = std::move(payload);
        return event;
    }
    // `message` is the failure's user-facing description.
    static DictationCoordinatorEvent error(QString message)
    {
        DictationCoordinatorEvent event(Case::error);
        event.m_message = std::move(message);
        return event;
    }

    Case kind() const { return m_case; }
    const DictationState &state() const { return m_state; }
    const TranscriptInsertionPayload &payload() const { return m_payload; }
    const QString &message() const { return m_message; }

private:
    explicit DictationCoordinatorEvent(Case kind)
        : m_case(kind)
    {
    }

    Case m_case;
    DictationState m_state;
    TranscriptInsertionPayload m_payload;
    QString m_message;
};

} // namespace quillane
