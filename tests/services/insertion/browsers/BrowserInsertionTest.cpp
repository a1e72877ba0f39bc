// Text insertion into real web browsers under Xvfb + openbox with the
// accessibility bus: the words arrive in the page's field exactly once, however
// the browser answers the accessibility write.

#include "../InsertionOutcome.h"
#include "Peers.h"
#include "support/TestSupport.h"

#include "core/QuillaneError.h"
#include "platform/desktop/AtspiTextEditor.h"
#include "platform/desktop/DesktopAccess.h"
#include "services/insertion/ApplicationTargetResolver.h"
#include "services/insertion/TargetMatching.h"
#include "services/insertion/TextInsertionService.h"

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::insertion;
using quillane::test::BrowserPeer;
using quillane::test::outcomeOf;
using quillane::test::runTask;
using quillane::test::waitUntil;

namespace {

struct BrowserCase {
    const char *name;
    BrowserPeer::Browser browser;
    BrowserPeer::Field field;
    // Rows with links below the field: thousands take the browser seconds
    // to name its focused field, far past the quick search for a field to
    // write into, and more on a loaded machine.
    int rows = 0;
};

void PrintTo(const BrowserCase &c, std::ostream *out)
{
    *out << c.name;
}

class BrowserInsertion : public ::testing::TestWithParam<BrowserCase> {};
class ReadOnlyBrowserField : public ::testing::TestWithParam<BrowserCase> {};

// The browser in front with its page's field focused, and the target it makes.
std::optional<TargetApplication> frontmostPage(desktop::DesktopAccess &desktop, const BrowserPeer &page)
{
    if (!waitUntil(
            [&] {
                const auto front = desktop.workspace->frontmostApplication();
                return front && front->processIdentifier == page.pid();
            },
            30000)) {
        return std::nullopt;
    }
    const auto app = desktop.workspace->runningApplication(page.pid());
    return app ? ApplicationTargetResolver::targetApplication(*app) : std::nullopt;
}

// A Chromium page just loaded is still building what it shows the
// accessibility interface: for seconds on a large page (on a loaded machine
// longer than a dictation waits for it) its document says it is busy and
// names no field. A user dictates into a page open for a while: the test
// waits until the product's own reading names the field. (Firefox builds its
// view when first asked, as it is asked by a user's first dictation.)
bool builtForReading(desktop::DesktopAccess &desktop, const BrowserPeer &page, const BrowserCase &c)
{
    if (c.browser != BrowserPeer::Browser::chromium || c.rows == 0) {
        return true;
    }
    return waitUntil([&] { return runTask(desktop.accessibility->focusedText(page.pid())).editable.has_value(); },
                     240000);
}

} // namespace

// Chromium's fields get the paste (they offer no editable-text interface);
// Firefox's too (it accepts the write into a textarea or a contenteditable
// element and changes nothing). Each counts once the field is seen to take
// text, which on a large page only the look before the paste, waiting for the
// browser's answer, sees.
TEST_P(BrowserInsertion, TheWordsArriveInThePageExactlyOnce)
{
    const BrowserCase &c = GetParam();
    BrowserPeer page(c.browser, c.field, c.rows);
    ASSERT_TRUE(page.start()) << page.problem().toStdString();

    desktop::DesktopAccess desktop = desktop::DesktopAccess::open();
    const auto found = frontmostPage(desktop, page);
    ASSERT_TRUE(found);
    ASSERT_TRUE(builtForReading(desktop, page, c));
    const TargetApplication target = *found;
    TextInsertionService service(desktop);

    const QString first = QStringLiteral("Grüße — hello world");
    EXPECT_EQ(runTask(outcomeOf(service, first, target)).toStdString(), "(no error)");
    EXPECT_TRUE(page.waitForText(first)) << page.text().toStdString();

    // The caret sits after the first words, and a second insertion follows them.
    const QString second = QStringLiteral(", and more €");
    EXPECT_EQ(runTask(outcomeOf(service, second, target)).toStdString(), "(no error)");
    EXPECT_TRUE(page.waitForText(first + QStringLiteral(", and more €"))) << page.text().toStdString();
    // No late second copy of either.
    quillane::test::spin(500);
    EXPECT_EQ(page.text().toStdString(), (first + QStringLiteral(", and more €")).toStdString());
}

// A page holding its thread when the paste keys come (a script of its own, a
// loaded machine; Chromium then offers to end the page) takes them late, or
// loses them: the paste counts only once Chromium's field shows the words, and
// until then it is not known whether they arrived. Firefox's fields are not
// read (its view of them lags behind the page), so this holds for Chromium.
TEST(PageThatHolds, APasteItDoesNotShowIsNotKnown)
{
    BrowserPeer page(BrowserPeer::Browser::chromium, BrowserPeer::Field::textarea);
    ASSERT_TRUE(page.start()) << page.problem().toStdString();
    desktop::DesktopAccess desktop = desktop::DesktopAccess::open();
    const auto target = frontmostPage(desktop, page);
    ASSERT_TRUE(target);
    TextInsertionService service(desktop);

    const QString words = QStringLiteral("Grüße — hello world");
    ASSERT_TRUE(page.holdPage(6000));
    EXPECT_EQ(runTask(outcomeOf(service, words, *target)).toStdString(),
              "It is not known whether the words arrived in " + displayName(*target).toStdString()
                  + ". They are on the clipboard: paste them only if they are missing.");
    EXPECT_EQ(desktop.pasteboard->text(), words);
    // Past the hold: the words came once, or not at all.
    quillane::test::spin(8000);
    EXPECT_TRUE(page.text().isEmpty() || page.text() == words) << page.text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Browsers, BrowserInsertion,
    ::testing::Values(
        BrowserCase{"ChromiumTextarea", BrowserPeer::Browser::chromium, BrowserPeer::Field::textarea},
        BrowserCase{"FirefoxTextarea", BrowserPeer::Browser::firefox, BrowserPeer::Field::textarea},
        BrowserCase{"FirefoxContentEditable", BrowserPeer::Browser::firefox, BrowserPeer::Field::contentEditable},
        BrowserCase{"ChromiumTextareaAbove8000Rows", BrowserPeer::Browser::chromium, BrowserPeer::Field::textarea,
                    8000},
        BrowserCase{"FirefoxTextareaAbove8000Rows", BrowserPeer::Browser::firefox, BrowserPeer::Field::textarea, 8000}),
    [](const ::testing::TestParamInfo<BrowserCase> &info) { return std::string(info.param.name); });

// A field the page marks read-only says so to the accessibility interface:
// nothing is typed, the words are no success, and they stay on the
// clipboard, as in any other toolkit's read-only view. On a large page the
// field's answer comes only to the look before the paste.
TEST_P(ReadOnlyBrowserField, GetsNothingAndTheWordsStayOnTheClipboard)
{
    const BrowserCase &c = GetParam();
    BrowserPeer page(c.browser, c.field, c.rows);
    ASSERT_TRUE(page.start()) << page.problem().toStdString();
    desktop::DesktopAccess desktop = desktop::DesktopAccess::open();
    const auto target = frontmostPage(desktop, page);
    ASSERT_TRUE(target);
    ASSERT_TRUE(builtForReading(desktop, page, c));
    TextInsertionService service(desktop);
    // The product's timing, with no time at all to find a field for a write:
    // only the look before the paste finds this one, as it does where the
    // search runs out of time on a large page or a loaded machine.
    desktop::AtspiTextEditor::Timing noSearch;
    noSearch.findBudgetMs = 0;
    desktop::DesktopAccess pasteOnly = desktop;
    pasteOnly.accessibility = std::make_shared<desktop::AtspiTextEditor>(noSearch);
    TextInsertionService pasting(pasteOnly);

    for (TextInsertionService *insertion : {&service, &pasting}) {
        SCOPED_TRACE(insertion == &service ? "the product" : "found only before the paste");
        desktop.pasteboard->setText(QStringLiteral("clipboard before"));
        EXPECT_EQ(runTask(outcomeOf(*insertion, QStringLiteral("hello"), *target)).toStdString(),
                  "The focused text in " + displayName(*target).toStdString()
                      + " cannot be edited; nothing was typed. The transcript is on the clipboard.");
        quillane::test::spin(500);
        EXPECT_EQ(page.text().toStdString(), "Read me.");
        EXPECT_EQ(desktop.pasteboard->text().toStdString(), "hello");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Browsers, ReadOnlyBrowserField,
    ::testing::Values(
        BrowserCase{"FirefoxTextarea", BrowserPeer::Browser::firefox, BrowserPeer::Field::readOnlyTextarea},
        BrowserCase{"FirefoxInput", BrowserPeer::Browser::firefox, BrowserPeer::Field::readOnlyInput},
        BrowserCase{"ChromiumTextarea", BrowserPeer::Browser::chromium, BrowserPeer::Field::readOnlyTextarea},
        BrowserCase{"ChromiumInput", BrowserPeer::Browser::chromium, BrowserPeer::Field::readOnlyInput},
        BrowserCase{"ChromiumTextareaAbove2000Rows", BrowserPeer::Browser::chromium,
                    BrowserPeer::Field::readOnlyTextarea, 2000},
        BrowserCase{"FirefoxTextareaAbove8000Rows", BrowserPeer::Browser::firefox, BrowserPeer::Field::readOnlyTextarea,
                    8000}),
    [](const ::testing::TestParamInfo<BrowserCase> &info) { return std::string(info.param.name); });
