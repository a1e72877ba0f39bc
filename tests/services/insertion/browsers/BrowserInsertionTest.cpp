// Text insertion into real web browsers under Xvfb + openbox with the
// accessibility bus: the words arrive in the page's field exactly once, however
// the browser answers the accessibility write.

#include "Peers.h"
#include "support/TestSupport.h"

#include "core/QuillaneError.h"
#include "platform/desktop/DesktopAccess.h"
#include "services/insertion/ApplicationTargetResolver.h"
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
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto front = desktop.workspace->frontmostApplication();
            return front && front->processIdentifier == page.pid();
        },
        30000));
    const auto app = desktop.workspace->runningApplication(page.pid());
    ASSERT_TRUE(app);
    const TargetApplication target = *ApplicationTargetResolver::targetApplication(*app);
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
