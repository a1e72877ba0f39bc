// Text insertion into real web browsers under Xvfb + openbox with the
// accessibility bus: the words arrive in the page's field exactly once, however
// the browser answers the accessibility write.

#include "Peers.h"
#include "support/TestSupport.h"

#include "core/QuillaneError.h"
#include "platform/desktop/DesktopAccess.h"
#include "services/insertion/ApplicationTargetResolver.h"
#include "services/insertion/TargetMatching.h"
#include "services/insertion/TextInsertionService.h"

#include <gtest/gtest.h>

using namespace quillane;
using namespace quillane::insertion;
using quillane::test::BrowserPeer;
using quillane::test::runTask;
using quillane::test::waitUntil;

namespace {

QCoro::Task<QString> outcomeOf(TextInsertionService &service, QString text, TargetApplication target)
{
    try {
        co_await service.insert(std::move(text), std::move(target));
    } catch (const QuillaneError &error) {
        co_return error.description();
    }
    co_return QStringLiteral("(no error)");
}

struct BrowserCase {
    const char *name;
    BrowserPeer::Browser browser;
    BrowserPeer::Field field;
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

} // namespace

// Chromium writes through accessibility; Firefox ESR accepts the write into a
// textarea or a contenteditable element and changes nothing, so only the read
// back tells that the paste has to bring the words.
TEST_P(BrowserInsertion, TheWordsArriveInThePageExactlyOnce)
{
    const BrowserCase &c = GetParam();
    BrowserPeer page(c.browser, c.field);
    ASSERT_TRUE(page.start()) << page.problem().toStdString();

    desktop::DesktopAccess desktop = desktop::DesktopAccess::open();
    const auto found = frontmostPage(desktop, page);
    ASSERT_TRUE(found);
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

INSTANTIATE_TEST_SUITE_P(
    Browsers, BrowserInsertion,
    ::testing::Values(BrowserCase{"ChromiumTextarea", BrowserPeer::Browser::chromium, BrowserPeer::Field::textarea},
                      BrowserCase{"FirefoxTextarea", BrowserPeer::Browser::firefox, BrowserPeer::Field::textarea},
                      BrowserCase{"FirefoxContentEditable", BrowserPeer::Browser::firefox,
                                  BrowserPeer::Field::contentEditable}),
    [](const ::testing::TestParamInfo<BrowserCase> &info) { return std::string(info.param.name); });

// A field the page marks read-only says so to the accessibility interface:
// nothing is typed, the words are no success, and they stay on the
// clipboard, as in any other toolkit's read-only view.
TEST_P(ReadOnlyBrowserField, GetsNothingAndTheWordsStayOnTheClipboard)
{
    const BrowserCase &c = GetParam();
    BrowserPeer page(c.browser, c.field);
    ASSERT_TRUE(page.start()) << page.problem().toStdString();
    desktop::DesktopAccess desktop = desktop::DesktopAccess::open();
    const auto target = frontmostPage(desktop, page);
    ASSERT_TRUE(target);
    TextInsertionService service(desktop);
    desktop.pasteboard->setText(QStringLiteral("clipboard before"));

    EXPECT_EQ(runTask(outcomeOf(service, QStringLiteral("hello"), *target)).toStdString(),
              "The focused text in " + displayName(*target).toStdString()
                  + " cannot be edited; nothing was typed. The transcript is on the clipboard.");
    quillane::test::spin(500);
    EXPECT_EQ(page.text().toStdString(), "Read me.");
    EXPECT_EQ(desktop.pasteboard->text().toStdString(), "hello");
}

INSTANTIATE_TEST_SUITE_P(
    Browsers, ReadOnlyBrowserField,
    ::testing::Values(
        BrowserCase{"FirefoxTextarea", BrowserPeer::Browser::firefox, BrowserPeer::Field::readOnlyTextarea},
        BrowserCase{"FirefoxInput", BrowserPeer::Browser::firefox, BrowserPeer::Field::readOnlyInput},
        BrowserCase{"ChromiumTextarea", BrowserPeer::Browser::chromium, BrowserPeer::Field::readOnlyTextarea},
        BrowserCase{"ChromiumInput", BrowserPeer::Browser::chromium, BrowserPeer::Field::readOnlyInput}),
    [](const ::testing::TestParamInfo<BrowserCase> &info) { return std::string(info.param.name); });
