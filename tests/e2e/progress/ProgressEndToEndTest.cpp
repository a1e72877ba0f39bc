// Progress bars as the X server shows them, not as the program would draw
// them on request: while slow downloads from a loopback mirror run, the bars
// of the onboarding window's setup (grammar model, then speech model) and of
// the settings window's "Prepare Model" are read from the screen's pixels
// again and again, and the part painted full must follow the bar's own value
// as the accessibility bus reports it. Bars on the glass cards once kept
// their first picture while their percentages counted on.

#include "AccessibleWindow.h"
#include "DesktopDriver.h"
#include "QuillaneSession.h"

#include "support/LocalHttpServer.h"

#include <QColor>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cmath>
#include <optional>
#include <vector>

namespace quillane::test {
namespace {

const QString onboardingTitle = QStringLiteral("Onboarding");
const QString settingsTitle = QStringLiteral("Settings");
const QString speechModelPath = QStringLiteral("/hub/ggerganov/whisper.cpp/resolve/main/ggml-base.bin");
const QString grammarModelPath = QStringLiteral("/grammar/grammar-model.gguf");

double distance(QRgb a, QRgb b)
{
    return std::hypot(qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b));
}

// The share of a horizontal bar painted full on the screen: along its middle
// row, the pixels nearer the colour at its start than the colour at its end.
// None when both ends look alike (an empty or a full bar: nothing to tell).
std::optional<double> paintedFraction(const QRect &area)
{
    // A bar that takes the focus keeps room around its 6-pixel groove for the
    // ring, as much at its ends as above and below: only the groove is read.
    const int ringRoom = std::max(0, (area.height() - 6) / 2);
    const QRect bar = area.adjusted(ringRoom, 0, -ringRoom, 0);
    if (bar.width() < 20 || bar.height() < 1) {
        return std::nullopt;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return std::nullopt;
    }
    XImage *row = XGetImage(display, DefaultRootWindow(display), bar.x(), bar.center().y(),
                            static_cast<unsigned>(bar.width()), 1, AllPlanes, ZPixmap);
    std::optional<double> fraction;
    if (row) {
        const auto pixel = [row](int x) {
            const unsigned long value = XGetPixel(row, x, 0);
            return qRgb(static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
                        static_cast<int>(value & 0xff));
        };
        // Inside the rounded ends.
        const QRgb start = pixel(4);
        const QRgb end = pixel(bar.width() - 5);
        if (distance(start, end) > 40) {
            int full = 0;
            for (int x = 0; x < bar.width(); ++x) {
                full += distance(pixel(x), start) < distance(pixel(x), end) ? 1 : 0;
            }
            fraction = double(full) / bar.width();
        }
        XDestroyImage(row);
    }
    XCloseDisplay(display);
    return fraction;
}

class ProgressOnScreen : public QuillaneSession {
protected:
    void SetUp() override
    {
        requireSession();
        QuillaneSession::SetUp();
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        settings.theme = AppTheme::light;
        // No speech model yet: the setup step fetches it.
        QFile::remove(modelPath());
        // llama.cpp's program where setup looks for engines built by hand, so a
        // downloaded grammar model counts as installed.
        writeFile(xdg.dataHome() + QStringLiteral("/Quillane/bin/llama-completion"),
                  readFile(fixturePath(QStringLiteral("llama-cli"))), true);
        speechModel = QByteArray(3'000'000, 'w');
        grammarModel = QByteArray(1'000'000, 'g');
        server.setHandler([this](const HttpRequest &request) {
            if (request.path == speechModelPath.toUtf8()) {
                // Out of reach until the setup step, so the start-up warm-up
                // does not fetch the model first.
                if (!speechModelOffered) {
                    return HttpResponse::text(503, "not yet");
                }
                // 120 chunks, let out as the test sees the bar.
                HttpResponse response = HttpResponse::text(200, speechModel);
                response.chunkSize = 25'000;
                response.chunkDelayMs = 50;
                response.chunkAllowance = pace;
                return response;
            }
            if (request.path == grammarModelPath.toUtf8()) {
                // 100 chunks, let out as the test sees the bar.
                HttpResponse response = HttpResponse::text(200, grammarModel);
                response.chunkSize = 10'000;
                response.chunkDelayMs = 50;
                response.chunkAllowance = pace;
                return response;
            }
            return HttpResponse::text(404, "not found");
        });
        settings.grammarModelDownloadURL = server.url(grammarModelPath).toString();
        settings.grammarModelSHA256 =
            QString::fromLatin1(QCryptographicHash::hash(grammarModel, QCryptographicHash::Sha256).toHex());
        environment.insert(QStringLiteral("QUILLANE_MODEL_MIRROR_URL"), server.url(QStringLiteral("/hub")).toString());
        ASSERT_TRUE(reader.isConnected()) << "no accessibility bus in the session: " << reader.failure().toStdString();
    }

    qint64 pid() const { return quillane->processId(); }

    struct Sample {
        double before;  // the bar's value just before its pixels were read
        double painted; // the share painted full
        double after;   // its value just after
    };

    // Reads the bar named `name` in the window `title` until it goes away or
    // enough has been seen; a picture of the screen at the middle sample.
    // The download moves on by a few chunks for each look, so a slow machine
    // sees it as often as a fast one; once the watch ends the rest goes at once.
    std::vector<Sample> watchBar(const QString &title, const QString &name, const QString &picture)
    {
        *pace = 4;
        auto letTheRestGo = qScopeGuard([this] { *pace = 1'000'000; });
        std::vector<Sample> samples;
        std::optional<AccessibleWindowReader::Node> bar;
        QElapsedTimer clock;
        clock.start();
        // A loaded machine may take long to find the bar or see it painted:
        // meanwhile a chunk now and then keeps the download from idling into
        // its stall time-out, too few to carry it far past what is seen.
        QElapsedTimer sinceSample;
        sinceSample.start();
        int missing = 0;
        // A dozen looks, and more while the bar has not yet moved far enough to
        // tell: how far a dozen get depends on how fast this machine reads.
        const auto seenEnough = [&] {
            return samples.size() >= 40
                || (samples.size() >= 12 && samples.back().painted - samples.front().painted >= 0.25);
        };
        while (clock.elapsed() < 300000 && !seenEnough()) {
            if (sinceSample.elapsed() > 10000) {
                *pace += 1;
                sinceSample.restart();
            }
            if (!bar) {
                bar = reader.find(pid(), title, name);
            }
            const auto before = bar ? reader.value(*bar) : std::nullopt;
            // Indeterminate until the first fraction arrives; a bar built again is looked up again.
            if (!before || before->maximum <= before->minimum) {
                bar.reset();
                if (!samples.empty() && ++missing > 5) {
                    break;
                }
                spin(300);
                continue;
            }
            missing = 0;
            const auto painted = paintedFraction(reader.screenRect(*bar));
            const auto after = reader.value(*bar);
            if (painted && after && after->maximum > after->minimum) {
                const auto share = [](const AccessibleWindowReader::Value &v) {
                    return (v.current - v.minimum) / (v.maximum - v.minimum);
                };
                samples.push_back({share(*before), *painted, share(*after)});
                *pace += 8;
                sinceSample.restart();
                if (samples.size() == 4) {
                    captureScreen(picture);
                }
            }
            spin(700);
        }
        if (samples.empty()) {
            captureScreen(picture + QStringLiteral("-bar-never-seen"));
        }
        return samples;
    }

    // Every sample painted as far as the value it was read between, and the
    // bar seen moving on the screen.
    static void expectFollowed(const std::vector<Sample> &samples, const std::string &what)
    {
        ASSERT_GE(samples.size(), 4u) << what << ": the bar was seen too seldom";
        std::string trace;
        for (const Sample &sample : samples) {
            trace += " " + std::to_string(sample.before) + "/" + std::to_string(sample.painted) + "/"
                + std::to_string(sample.after);
        }
        for (const Sample &sample : samples) {
            EXPECT_GE(sample.painted, sample.before - 0.04) << what << ":" << trace;
            EXPECT_LE(sample.painted, sample.after + 0.04) << what << ":" << trace;
        }
        EXPECT_GE(samples.back().painted - samples.front().painted, 0.2) << what << ": the bar stood still:" << trace;
    }

    LocalHttpServer server;
    AccessibleWindowReader reader;
    TrayHost trayHost;
    QByteArray speechModel;
    QByteArray grammarModel;
    std::atomic<bool> speechModelOffered{false};
    // Chunks the model downloads may send; none until a watch begins.
    std::shared_ptr<std::atomic<int>> pace = std::make_shared<std::atomic<int>>(0);
};

TEST_F(ProgressOnScreen, BarsOfOnboardingAndSettingsMoveOnTheScreenWithTheirDownloads)
{
    trayHost.start();
    startQuillane();
    ASSERT_TRUE(reader.waitFor(pid(), onboardingTitle, QStringLiteral("SETUP"), startupMs))
        << "the first start opened no onboarding window";
    ASSERT_TRUE(reader.click(pid(), onboardingTitle, QStringLiteral("SETUP"), stepMs));
    ASSERT_TRUE(reader.waitFor(pid(), onboardingTitle, QStringLiteral("Verify local setup"), stepMs));

    // The grammar card's bar.
    ASSERT_TRUE(reader.click(pid(), onboardingTitle, QStringLiteral("Download Grammar Model"), stepMs,
                             QStringLiteral("Onboarding step")));
    expectFollowed(watchBar(onboardingTitle, QStringLiteral("Grammar model download progress"),
                            QStringLiteral("progress-1-onboarding-grammar")),
                   "grammar card");
    ASSERT_TRUE(reader.waitFor(pid(), onboardingTitle, QStringLiteral("Installed"), stepMs));

    // The setup's bar, at the top of the stage while the setup runs.
    speechModelOffered = true;
    ASSERT_TRUE(reader.click(pid(), onboardingTitle, QStringLiteral("Prepare Quillane"), stepMs));
    expectFollowed(
        watchBar(onboardingTitle, QStringLiteral("Setup progress"), QStringLiteral("progress-2-onboarding-setup")),
        "setup");
    ASSERT_TRUE(waitUntil([&] { return readFile(modelPath()) == speechModel; }, stepMs));

    // Settings, from the tray once onboarding is over (until then the tray
    // icon brings the onboarding window back): "Prepare Model" fetches the
    // model afresh.
    ASSERT_TRUE(reader.click(pid(), onboardingTitle, QStringLiteral("Skip Practice"), stepMs));
    ASSERT_TRUE(waitUntil([&] { return visibleWindowsOf(pid(), QStringLiteral("^Onboarding$")).empty(); }, stepMs));
    std::optional<QRect> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIconGeometry()).has_value(); }, stepMs));
    click(icon->center());
    std::optional<QRect> popover;
    ASSERT_TRUE(waitUntil([&] { return (popover = popoverGeometry(pid())).has_value(); }, stepMs));
    click(settingsButtonCenter(*popover));
    std::map<QString, QRect> windows;
    ASSERT_TRUE(
        waitUntil([&] { return !(windows = visibleWindowsOf(pid(), QStringLiteral("^Settings$"))).empty(); }, stepMs));
    const QRect settingsRect = windows.begin()->second;
    ASSERT_TRUE(reader.click(pid(), settingsTitle, QStringLiteral("Speech & Model"), stepMs));
    // The page is turned with the wheel until the button and the bar under it are in sight.
    std::optional<QRect> prepare;
    ASSERT_TRUE(waitUntil(
        [&] {
            return (prepare = reader.screenRectOf(pid(), settingsTitle, QStringLiteral("Prepare Model"))).has_value();
        },
        stepMs));
    const auto button = reader.find(pid(), settingsTitle, QStringLiteral("Prepare Model"), false, false);
    ASSERT_TRUE(button.has_value());
    // Each turn is let come to rest before the next look: a turn still on its
    // way would carry the button on from under the pointer.
    for (int turn = 0; turn < 30 && prepare->bottom() + 60 > settingsRect.bottom(); ++turn) {
        xdotool({QStringLiteral("mousemove"), QString::number(settingsRect.x() + 480),
                 QString::number(settingsRect.y() + 300), QStringLiteral("click"), QStringLiteral("5")});
        const QRect before = *prepare;
        prepare = reader.stillExtents(*button);
        ASSERT_FALSE(prepare->isEmpty());
        if (*prepare == before) {
            break; // the page ends there: the bar's room comes with the download
        }
    }
    click(prepare->center());
    expectFollowed(
        watchBar(settingsTitle, QStringLiteral("Model download progress"), QStringLiteral("progress-3-settings-model")),
        "settings");
}

} // namespace
} // namespace quillane::test
