/*
 * Checks the records that describe the system around the app: microphone permission states, update
 * releases and compliance reports. The raw strings and JSON layouts are compared literally, so
 * renaming a state or a key makes these tests fail. Compliance records are also read back from
 * their own JSON, and a report is only as valid as the checks inside it.
 */
#include "models/SystemRecords.h"

#include <gtest/gtest.h>

#include "support/QtPrinters.h"

using namespace quillane;

TEST(SystemRecordsTest, PermissionSnapshot)
{
    EXPECT_EQ(PermissionSnapshot::unknown(), (PermissionSnapshot{false, MicrophoneAuthorizationState::unknown, false}));
    // Differs from the unknown snapshot in the last flag alone, which shows that equality takes
    // that flag into account.
    EXPECT_NE(PermissionSnapshot::unknown(), (PermissionSnapshot{false, MicrophoneAuthorizationState::unknown, true}));

    QStringList raws;
    for (const auto state : microphoneAuthorizationStateAllCases()) {
        raws << toRaw(state);
        // The wording shown for a state must not mention macOS, since these texts are read on a
        // Linux desktop.
        EXPECT_FALSE(detailText(state).contains(QStringLiteral("macOS"))) << toRaw(state).toStdString();
    }
    EXPECT_EQ(raws, (QStringList{"authorized", "denied", "restricted", "notDetermined", "unknown"}));
    EXPECT_FALSE(microphoneAuthorizationStateFromRaw(QStringLiteral("Authorized")));
    EXPECT_EQ(detailText(MicrophoneAuthorizationState::authorized), QStringLiteral("Microphone permission granted."));
    EXPECT_EQ(detailText(MicrophoneAuthorizationState::denied),
              QStringLiteral("Microphone permission was denied for this app in the desktop privacy settings."));
}

TEST(SystemRecordsTest, DiskImageDetection)
{
    struct Case {
        const char *fileName;
        const char *url;
        bool isDMG;
    };
    // Either the file name or the path of the URL may mark a disk image, in any letter case. A
    // query or fragment ending in .dmg does not count, nor does .dmg in the middle of a name, as
    // in "Quillane.dmg.zip".
    const Case cases[] = {
        {"Quillane-2.1.DMG", "https://example.org/download?id=1", true},
        {"Quillane-2.1.tar.gz", "https://example.org/files/Quillane-2.1.Dmg", true},
        {"Quillane-2.1.tar.gz", "https://example.org/files/get?file=Quillane.dmg", false},
        {"Quillane-2.1.tar.gz", "https://example.org/files/Quillane#x.dmg", false},
        {"Quillane.dmg.zip", "https://example.org/files/Quillane.zip", false},
    };
    for (const Case &c : cases) {
        AppUpdateRelease release{QStringLiteral("2.1"),
                                 {},
                                 QUrl(QString::fromUtf8(c.url)),
                                 QStringLiteral("ab"),
                                 QString::fromUtf8(c.fileName),
                                 {},
                                 {},
                                 false};
        EXPECT_EQ(release.isDMG(), c.isDMG) << c.fileName << " " << c.url;
    }
}

TEST(SystemRecordsTest, ComplianceReport)
{
    const ComplianceCheckResult pass{QStringLiteral("model-checksum"), QStringLiteral("Model checksum"),
                                     ComplianceCheckStatus::pass, QStringLiteral("Configured.")};
    ComplianceCheckResult warning = pass;
    warning.id = QStringLiteral("stale-audio");
    warning.status = ComplianceCheckStatus::warning;

    EXPECT_EQ(ComplianceReport{}.warningCount(), 0);
    // Only checks with warning status are counted, so one pass and two warnings give 2. The two
    // warnings share an id, and duplicates are not merged. The fractional timestamp 1.5 must
    // survive the round trip below.
    const ComplianceReport report{1.5, {pass, warning, warning}};
    EXPECT_EQ(report.warningCount(), 2);

    EXPECT_EQ(json::compact(pass.toJson()),
              QByteArray(R"({"detail":"Configured.","id":"model-checksum","status":"pass","title":"Model checksum"})"));
    EXPECT_EQ(json::compact(ComplianceReport{0, {}}.toJson()), QByteArray(R"({"checks":[],"generatedAt":0})"));
    EXPECT_EQ(ComplianceReport::fromJson(report.toJson()), report);

    // The status must match a known raw value exactly: "fail" is not one, "Pass" has the wrong
    // case, and leaving it out is an error too.
    for (const char *bad :
         {R"({"detail":"d","id":"i","status":"fail","title":"t"})",
          R"({"detail":"d","id":"i","status":"Pass","title":"t"})", R"({"detail":"d","id":"i","title":"t"})"}) {
        EXPECT_THROW(ComplianceCheckResult::fromJson(json::parse(bad)), JsonError) << bad;
    }
    // One incomplete check rejects the entire report instead of being skipped.
    EXPECT_THROW(ComplianceReport::fromJson(json::parse(R"({"generatedAt":0,"checks":[{"id":"x"}]})")), JsonError);
    EXPECT_THROW(ComplianceReport::fromJson(json::parse(R"({"checks":[]})")), JsonError);
}
