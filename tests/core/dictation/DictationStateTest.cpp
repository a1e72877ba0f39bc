/*
 * Checks the status text that each kind of DictationState yields, and that equality looks at the
 * payload (the progress flag or the error message) as well as the kind.
 */
#include "core/dictation/DictationState.h"

#include <gtest/gtest.h>

using namespace quillane;

TEST(DictationStateTest, StatusTextsAndEquality)
{
    EXPECT_EQ(DictationState::idle().statusText(), QStringLiteral("Ready"));
    EXPECT_EQ(DictationState::recording().statusText(), QStringLiteral("Recording..."));
    // The flag does not alter the text but still counts in the comparisons below, so two
    // processing states can read the same and yet be unequal.
    EXPECT_EQ(DictationState::processing(true).statusText(), QStringLiteral("AI Processing..."));
    EXPECT_EQ(DictationState::processing(false).statusText(), QStringLiteral("AI Processing..."));
    // The message is shown elsewhere, never as the status.
    EXPECT_EQ(DictationState::error(QStringLiteral("No speech detected.")).statusText(),
              QStringLiteral("Error occurred"));
    EXPECT_EQ(DictationState(), DictationState::idle());

    EXPECT_EQ(DictationState::processing(true), DictationState::processing(true));
    EXPECT_NE(DictationState::processing(true), DictationState::processing(false));
    EXPECT_EQ(DictationState::error(QStringLiteral("a")), DictationState::error(QStringLiteral("a")));
    EXPECT_NE(DictationState::error(QStringLiteral("a")), DictationState::error(QStringLiteral("b")));
    EXPECT_NE(DictationState::idle(), DictationState::recording());
    EXPECT_NE(DictationState::processing(false), DictationState::idle());
}
