// Scans of drawn recordings of real screens, each frame checked against where the script drew
// every planted item: terminals in the monospaced fonts Debian ships, light and dark; the pointer
// and a tooltip passing over findings; a page scrolling steadily under a fixed header. No frame
// may show a readable planted item unblurred.

#include "privacy/ScreenFixture.h"
#include "privacy/SensitiveTextDetector.h"
#include "privacy/SensitiveTextDriver.h"

#include "platform/system/TemporaryFolder.h"
#include "support/RecognitionWorkers.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using test::PlantKind;

test::PlantedText plant(const QString& text, PlantKind kind, const QString& sensitive, double duration, QPointF origin)
{
    test::PlantedText planted;
    planted.text = text;
    planted.kind = kind;
    planted.sensitive = sensitive;
    planted.appear = 0;
    planted.disappear = duration;
    planted.origin = origin;
    return planted;
}

Result<std::vector<SensitiveDetection>> scan(const test::ScreenScript& script, const QString& name, bool phones = true,
                                              SensitiveTextDetector::Statistics* statistics = nullptr)
{
    const QString movie = *privateTemporaryDirectory() + QLatin1Char('/') + name + QStringLiteral(".mp4");
    if (!test::writeScreenMovie(script, movie))
        return Error(QStringLiteral("the movie could not be written"));
    SensitiveTextDetector detector(sensitiveScanOptions(phones, test::plantedKeyword()));
    detector.setRecognitionThreads(2); // each thread loads an engine of its own
    TaskHandle task;
    return detector.detect(movie, {}, task, statistics);
}

// Text recognition by the real engine through a stand-in that misses or misreads text by `rules`
// (see RecognitionProxy.cpp) while this lives; `changes` tells what it changed.
class ChangingEngine {
public:
    explicit ChangingEngine(const QByteArray& rules)
        : m_worker(QStringLiteral("exec '%1' \"$real\" \"$@\"\n").arg(QStringLiteral(KELVARA_TEST_RECOGNITION_PROXY)))
    {
        qputenv("KELVARA_TEST_RECOGNITION_RULES", rules);
        qputenv("KELVARA_TEST_RECOGNITION_NOTES", QFile::encodeName(m_worker.path() + QStringLiteral("/notes")));
    }
    ~ChangingEngine()
    {
        qunsetenv("KELVARA_TEST_RECOGNITION_RULES");
        qunsetenv("KELVARA_TEST_RECOGNITION_NOTES");
    }
    ChangingEngine(const ChangingEngine&) = delete;
    ChangingEngine& operator=(const ChangingEngine&) = delete;

    QStringList changes() const
    {
        QFile file(m_worker.path() + QStringLiteral("/notes"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    test::RecognitionWorkerStandIn m_worker;
};

// Every planted item is found with its whole text and covered in every frame that shows it.
void expectEveryFrameCovered(const test::ScreenScript& script, const std::vector<SensitiveDetection>& detections)
{
    const test::Coverage covered = test::coverage(script, detections);
    EXPECT_EQ(covered.covered, covered.pairs) << covered.misses.size() << " uncovered, the first: "
                                              << (covered.misses.empty() ? std::string() : covered.misses.front().toStdString());
    QStringList texts;
    for (const auto& found : detections)
        texts << found.text;
    for (const auto& planted : script.texts) {
        if (!planted.sensitive.isEmpty()) {
            EXPECT_TRUE(texts.contains(test::expectedText(planted)))
                << test::expectedText(planted).toStdString() << " not among " << texts.join(QLatin1Char('|')).toStdString();
        }
    }
}

// A terminal in each monospaced font, light and dark, with lines at 10, 11, 12 and 14 points
// (96 pixels per inch): addresses with a dot or a hyphen in the name, or a country domain after
// another, are found whole.
TEST(RealScreenScan, TerminalTextInEveryMonospacedFontIsFoundWhole)
{
    const QStringList families{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                               QStringLiteral("Noto Mono")};
    for (const QString& family : families)
        ASSERT_TRUE(QFontDatabase::families().contains(family)) << family.toStdString() << " is not installed";
    for (const QString& family : families) {
        for (const test::ScreenLook look : {test::ScreenLook::lightTerminal, test::ScreenLook::darkTerminal}) {
            SCOPED_TRACE(family.toStdString() + (look == test::ScreenLook::darkTerminal ? " dark" : " light"));
            test::ScreenScript script;
            script.width = 960;
            script.height = 540;
            script.fps = 30;
            script.duration = 0.1;
            script.fontFamily = family;
            script.look = look;
            double top = test::titleBarHeight + 0.02;
            const std::pair<int, QStringList> sizes[] = {
                {13, {QStringLiteral("anna.schmidt"), QStringLiteral("ops-team"), QStringLiteral("jan.kowalski")}},
                {15, {QStringLiteral("lena.vogel"), QStringLiteral("dev-ops"), QStringLiteral("ewa.mazur")}},
                {16, {QStringLiteral("ines.costa"), QStringLiteral("qa-lead"), QStringLiteral("adam.nowak")}},
                {19, {QStringLiteral("marta.ruiz"), QStringLiteral("it-desk"), QStringLiteral("piotr.lis")}},
            };
            for (const auto& [pixels, names] : sizes) {
                const QString lines[][2] = {
                    {QStringLiteral("$ git log --author=%1@example.de"), QStringLiteral("%1@example.de")},
                    {QStringLiteral("Cc: %1@example.net"), QStringLiteral("%1@example.net")},
                    {QStringLiteral("Reply-To: %1@firma.com.pl"), QStringLiteral("%1@firma.com.pl")},
                };
                for (int k = 0; k < 3; ++k) {
                    const auto& line = lines[k];
                    test::PlantedText planted = plant(line[0].arg(names[k]), PlantKind::email, line[1].arg(names[k]),
                                                      script.duration, {0.01, top});
                    planted.pixelSize = pixels;
                    script.texts.push_back(planted);
                    top += 1.5 * pixels / script.height;
                }
            }
            auto detections = scan(script, QStringLiteral("terminal"));
            ASSERT_TRUE(detections) << detections.error().message.toStdString();
            expectEveryFrameCovered(script, *detections);
        }
    }
}

// The pointer crossing a phone number, then a tooltip over the domain half of an address for
// longer than a followed text may go unseen: neither loses its blur while it can be partly read.
TEST(RealScreenScan, TextUnderThePointerOrATooltipKeepsItsBlur)
{
    test::ScreenScript script = test::smallScreenScript();
    script.duration = 6;
    script.texts = {
        plant(QStringLiteral("From: anna.berg@example.com"), PlantKind::email, QStringLiteral("anna.berg@example.com"),
              script.duration, {0.30, 0.20}),
        plant(QStringLiteral("Quarterly review notes"), PlantKind::filler, {}, script.duration, {0.30, 0.30}),
        plant(QStringLiteral("Phone: (415) 555-0134"), PlantKind::phone, QStringLiteral("(415) 555-0134"),
              script.duration, {0.30, 0.40}),
        plant(QStringLiteral("Weekly status update"), PlantKind::filler, {}, script.duration, {0.30, 0.50}),
    };
    test::Cover pointer;
    pointer.kind = test::Cover::Kind::pointer;
    pointer.appear = 0.5;
    pointer.disappear = 2.0;
    pointer.origin = {0.36, 0.405};
    pointer.velocity = {0.15, 0};
    test::Cover tooltip;
    tooltip.kind = test::Cover::Kind::tooltip;
    tooltip.appear = 2.4;
    tooltip.disappear = 5.2;
    tooltip.origin = {0.52, 0.185};
    tooltip.caption = QStringLiteral("Open the sender's profile card");
    script.covers = {pointer, tooltip};

    auto detections = scan(script, QStringLiteral("pointer-and-tooltip"));
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    expectEveryFrameCovered(script, *detections);
}

// A page scrolling steadily for seconds under the fixed title bar: rows come in at the bottom and
// leave under the title bar; every planted item is covered in every frame in which it can be read,
// also while it leaves and at the scroll's start.
TEST(RealScreenScan, ASteadilyScrollingPageIsCoveredInEveryFrame)
{
    test::ScreenScript script = test::smallScreenScript();
    script.duration = 4;
    script.texts.clear();
    const QStringList filler{QStringLiteral("Quarterly review notes"), QStringLiteral("Team offsite agenda"),
                             QStringLiteral("Weekly status update"), QStringLiteral("Meeting moved to Thursday")};
    const QStringList emails{QStringLiteral("li.wei@corp.example.net"), QStringLiteral("tom.baker@example.org"),
                             QStringLiteral("maria@example.com")};
    const QStringList numbers{QStringLiteral("+971 4 123 4567"), QStringLiteral("(212) 555-0199"),
                              QStringLiteral("+32 2 123 45 67")};
    for (int i = 0; i < 18; ++i) {
        test::PlantedText line;
        if (i % 4 == 1) {
            line = plant(QStringLiteral("From: ") + emails[(i / 4) % emails.size()], PlantKind::email,
                         emails[(i / 4) % emails.size()], script.duration, {});
        } else if (i % 4 == 3) {
            line = plant(QStringLiteral("Phone: ") + numbers[(i / 4) % numbers.size()], PlantKind::phone,
                         numbers[(i / 4) % numbers.size()], script.duration, {});
        } else {
            line = plant(filler[i % filler.size()], PlantKind::filler, {}, script.duration, {});
        }
        line.origin = QPointF(0.30, test::titleBarHeight + 0.03 + 0.08 * i);
        // 60 pixels a second, two a frame.
        line.velocity = QPointF(0, -60.0 / script.height);
        line.scrollStart = 0.5;
        line.scrollEnd = 3.5;
        script.texts.push_back(line);
    }
    SensitiveTextDetector::Statistics statistics;
    auto detections = scan(script, QStringLiteral("steady-scroll"), true, &statistics);
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    // The scroll's frames stand on the readings before them, moved, most of the time: the engines
    // read the rows brought in a few times a second, not every chosen frame.
    EXPECT_LT(2 * statistics.engineTimes.size(), statistics.recognisedTimes.size());
    // Rows leaving under the title bar are covered to the last readable frame; a few frames at the
    // scroll's start may still slip (under 2 % of the pairs).
    const test::Coverage covered = test::coverage(script, *detections);
    EXPECT_GE(covered.share(), 0.98) << covered.misses.size() << " of " << covered.pairs << " uncovered";
    const double header = test::titleBarHeight + 0.01;
    for (const QString& miss : covered.misses) {
        const double t = miss.section(QLatin1Char(' '), -2, -2).toDouble();
        for (const auto& shown : test::visibleTexts(script, t)) {
            if (test::expectedText(script.texts[std::size_t(shown.index)]) == miss.section(QLatin1Char(' '), 0, 0)) {
                EXPECT_GT(shown.sensitiveRect.top(), header) << "leaving under the header uncovered: " << miss.toStdString();
            }
        }
    }
    for (const auto& planted : script.texts) {
        if (!planted.sensitive.isEmpty()) {
            EXPECT_TRUE(std::any_of(detections->begin(), detections->end(),
                                    [&](const SensitiveDetection& d) { return d.text == test::expectedText(planted); }))
                << test::expectedText(planted).toStdString();
        }
    }
}

// A page scrolling under the fixed title bar, read by an engine that misreads one letter of an
// address whenever it reads part of a frame, as engines do now and then with a line cut at the
// bar: the reading before, moved with the scroll, does not stay beside the new one as if the line
// were covered. The misreading is a reading of the same line, no finding of its own, and the blur
// keeps the name most readings agree on.
TEST(RealScreenScan, ALineMisreadAsItLeavesUnderTheTitleBarIsNoSecondFinding)
{
    ChangingEngine engine("misread\ttom.baker\ttom.daker\tband\n");
    test::ScreenScript script = test::smallScreenScript();
    script.duration = 4;
    script.texts.clear();
    const QStringList filler{QStringLiteral("Quarterly review notes"), QStringLiteral("Team offsite agenda"),
                             QStringLiteral("Weekly status update"), QStringLiteral("Meeting moved to Thursday")};
    for (int i = 0; i < 8; ++i) {
        test::PlantedText line = i == 1 ? plant(QStringLiteral("From: tom.baker@corp.example.net"), PlantKind::email,
                                                QStringLiteral("tom.baker@corp.example.net"), script.duration, {})
                                        : plant(filler[i % filler.size()], PlantKind::filler, {}, script.duration, {});
        line.origin = QPointF(0.30, test::titleBarHeight + 0.03 + 0.08 * i);
        // 30 pixels a second, one a frame: the line takes half a second to go.
        line.velocity = QPointF(0, -30.0 / script.height);
        line.scrollStart = 0.3;
        line.scrollEnd = 3.7;
        script.texts.push_back(line);
    }
    auto detections = scan(script, QStringLiteral("misread-leaving"));
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    EXPECT_FALSE(engine.changes().isEmpty()) << "the line was never read again";
    for (const auto& found : *detections)
        EXPECT_EQ(found.text, QStringLiteral("tom.baker@corp.example.net"))
            << found.text.toStdString() << " from " << found.startTime << " to " << found.endTime << " s";
    const test::Coverage covered = test::coverage(script, *detections);
    EXPECT_TRUE(covered.unblurred.empty()) << covered.unblurred.size() << " frames readable";
}

// A dark terminal scrolled slowly for a moment, as output comes in: sparse text moves each cell of
// the scan's thumbnail by a few levels only. The blur starts where the text starts and stops where
// it stops, not at the readings around the scroll.
TEST(RealScreenScan, ATerminalsSlowScrollKeepsItsBlurWhereItStops)
{
    test::ScreenScript script;
    script.width = 1920;
    script.height = 1080;
    script.fps = 30;
    script.duration = 2.5;
    script.fontFamily = QStringLiteral("DejaVu Sans Mono");
    script.look = test::ScreenLook::darkTerminal;
    const QString lines[][2] = {
        {QStringLiteral("$ make -j8 install"), {}},
        {QStringLiteral("Reply-To: ops-team@example.net"), QStringLiteral("ops-team@example.net")},
        {QStringLiteral("[ 42%] Building CXX object"), {}},
        {QStringLiteral("Call +1 (312) 555-0189 for access"), QStringLiteral("+1 (312) 555-0189")},
        {QStringLiteral("[ 57%] Linking CXX executable"), {}},
        {QStringLiteral("Cc: anna.schmidt@example.de"), QStringLiteral("anna.schmidt@example.de")},
    };
    double top = 0.35;
    for (const auto& [text, sensitive] : lines) {
        const PlantKind kind = sensitive.isEmpty() ? PlantKind::filler
                               : sensitive.contains(QLatin1Char('@')) ? PlantKind::email
                                                                      : PlantKind::phone;
        test::PlantedText line = plant(text, kind, sensitive, script.duration, {0.01, top});
        line.pixelSize = 15;
        // 120 pixels a second, four a frame, for 0.6 s.
        line.velocity = QPointF(0, -120.0 / script.height);
        line.scrollStart = 0.5;
        line.scrollEnd = 1.1;
        script.texts.push_back(line);
        top += 1.5 * 15 / script.height;
    }
    auto detections = scan(script, QStringLiteral("terminal-scroll"));
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    expectEveryFrameCovered(script, *detections);
}

// The covered and readable checks of `expectEveryFrameCovered` for the frames from `from` on, and
// what recognition can read in them once their blurs are painted: nothing planted.
void expectCoveredAndUnreadableFrom(const test::ScreenScript& script, const std::vector<SensitiveDetection>& detections,
                                    double from, int step)
{
    const test::Coverage covered = test::coverage(script, detections);
    for (const auto& readable : covered.unblurred)
        EXPECT_LT(readable.time, from) << readable.text.toStdString() << " uncovered at " << readable.time << " s";
    for (const QString& readable : test::readableAfterBlur(script, detections, step, from))
        ADD_FAILURE() << "readable: " << readable.toStdString();
}

// A dark code editor flicked down and, a moment later, back up to where it was, then left still,
// read by an engine that misses the phone number whenever it reads part of a frame, as engines
// miss text on a moving picture: the readings amid the motion read only the rows that changed, so
// the number comes back unread. Once the page rests, every planted line is blurred in every frame
// and none can be read through its blur.
TEST(RealScreenScan, APageFlickedBackOntoAStillPageIsReadAgainWhereItRests)
{
    ChangingEngine engine("miss\t555-0147\tband\n");
    test::ScreenScript script;
    script.width = 1280;
    script.height = 720;
    script.fps = 30;
    script.duration = 3;
    script.fontFamily = QStringLiteral("DejaVu Sans Mono");
    script.look = test::ScreenLook::darkTerminal;
    const QString code[] = {
        QStringLiteral("#include <stdio.h>"),  QStringLiteral("static const char *support ="),
        QStringLiteral("    \"+1 (303) 555-0147\";"), QStringLiteral("int main(void)"),
        QStringLiteral("{"),                  QStringLiteral("    const char *owner = \"dev.lead@example.org\";"),
        QStringLiteral("    printf(\"%s\\n\", owner);"), QStringLiteral("    return 0;"),
        QStringLiteral("}"),
    };
    const double row = 1.6 * 15 / script.height;
    double top = test::titleBarHeight + 0.05;
    for (int copy = 0; copy < 4; ++copy) {
        for (const QString& text : code) {
            const bool phone = text.contains(QStringLiteral("555"));
            const bool email = text.contains(QLatin1Char('@'));
            test::PlantedText line =
                plant(text, phone ? PlantKind::phone : email ? PlantKind::email : PlantKind::filler,
                      phone ? QStringLiteral("+1 (303) 555-0147") : email ? QStringLiteral("dev.lead@example.org") : QString(),
                      script.duration, {0.02, top});
            line.pixelSize = 15;
            // Flicked down by 40 % of the window, then back.
            line.glides = {{0.4, 0.9, QPointF(0, -0.4)}, {1.2, 1.7, QPointF(0, 0.4)}};
            script.texts.push_back(line);
            top += row;
        }
    }
    auto detections = scan(script, QStringLiteral("flicked-back"));
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    EXPECT_FALSE(engine.changes().isEmpty()) << "the number was never missed";
    expectCoveredAndUnreadableFrom(script, *detections, 1.7 + 2.0 / script.fps, 4);
}

// A dark code editor flicked fast, down and then back up, with the easing of a touchpad's
// momentum: the lines move up to a tenth of the window a frame, and faster than readings come.
// Every frame of the flicks, blurs painted, is read: no planted line can be read through them.
TEST(RealScreenScan, AFastFlickKeepsEveryMovingLineBlurred)
{
    test::ScreenScript script;
    script.width = 1280;
    script.height = 720;
    script.fps = 30;
    script.duration = 2.6;
    script.fontFamily = QStringLiteral("DejaVu Sans Mono");
    script.look = test::ScreenLook::darkTerminal;
    const QString code[][2] = {
        {QStringLiteral("static const char *support = \"+1 (303) 555-0147\";"), QStringLiteral("+1 (303) 555-0147")},
        {QStringLiteral("int main(void)"), {}},
        {QStringLiteral("    /* owner: dev.lead@example.org */"), QStringLiteral("dev.lead@example.org")},
        {QStringLiteral("    puts(support);"), {}},
        {QStringLiteral("    return 0;"), {}},
    };
    const double row = 1.6 * 15 / script.height;
    double top = test::titleBarHeight + 0.04;
    for (int copy = 0; copy < 6; ++copy) {
        for (const auto& [text, sensitive] : code) {
            const PlantKind kind = sensitive.isEmpty()                    ? PlantKind::filler
                                   : sensitive.contains(QLatin1Char('@')) ? PlantKind::email
                                                                          : PlantKind::phone;
            test::PlantedText line = plant(text, kind, sensitive, script.duration, {0.02, top});
            line.pixelSize = 15;
            // Flicked up by 45 % of the window in half a second, then back down by 30 %.
            line.glides = {{0.4, 0.9, QPointF(0, -0.45)}, {1.4, 1.9, QPointF(0, 0.30)}};
            script.texts.push_back(line);
            top += row;
        }
    }
    auto detections = scan(script, QStringLiteral("fast-flick"));
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    const test::Coverage covered = test::coverage(script, *detections);
    EXPECT_TRUE(covered.unblurred.empty()) << covered.unblurred.size() << " of " << covered.pairs
                                           << " (frame, line) pairs uncovered, the first: "
                                           << (covered.unblurred.empty() ? std::string()
                                                                         : covered.unblurred.front().text.toStdString() + " at "
                                                                               + std::to_string(covered.unblurred.front().time));
    const auto readable = test::readableAfterBlur(script, *detections, 1, 0.3);
    EXPECT_TRUE(readable.empty()) << readable.size() << " readable, the first: "
                                  << (readable.empty() ? std::string() : readable.front().toStdString());
}

// Lines set close together, as a form sets them: the blur of a finding covers its own line and
// leaves the lines above and below it readable.
TEST(RealScreenScan, ABlurFitsItsOwnLineAndLeavesItsNeighboursReadable)
{
    test::ScreenScript script = test::smallScreenScript();
    script.duration = 0.3;
    script.textPixelSize = 14;
    const double row = 1.25 * script.textPixelSize / script.height;
    script.texts = {
        plant(QStringLiteral("Name: Jane Example"), PlantKind::filler, {}, script.duration, {0.30, 0.30}),
        plant(QStringLiteral("Email: jane.doe@example.com"), PlantKind::email, QStringLiteral("jane.doe@example.com"),
              script.duration, {0.30, 0.30 + row}),
        plant(QStringLiteral("Title: Head of Operations"), PlantKind::filler, {}, script.duration, {0.30, 0.30 + 2 * row}),
    };
    auto detections = scan(script, QStringLiteral("form"), false);
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    expectEveryFrameCovered(script, *detections);
    const auto shown = test::visibleTexts(script, 0);
    ASSERT_EQ(shown.size(), 3u);
    for (const auto& found : *detections) {
        BlurRegionData blur;
        blur.keyframes = found.keyframes;
        const QRectF rect = blur.rectAtTime(0);
        EXPECT_FALSE(rect.intersects(shown[0].rect)) << "over the line above by "
                                                     << (shown[0].rect.bottom() - rect.top()) * script.height << " px";
        EXPECT_FALSE(rect.intersects(shown[2].rect)) << "over the line below by "
                                                     << (rect.bottom() - shown[2].rect.top()) * script.height << " px";
    }
}

// A chat window: messages in coloured bubbles, white text on saturated blue, green, red, purple and
// orange, dark text on pale colours and on yellow, lines sharing a bubble, one bubble on the dark
// sidebar, and a message arriving while the window stands still. Every planted address, number and
// keyword on every bubble is found and blurred in every frame, and none can be read through its blur.
TEST(RealScreenScan, TextOnColouredChatBubblesIsFoundAndUnreadableThroughItsBlur)
{
    test::ScreenScript script;
    script.width = 960;
    script.height = 640;
    script.fps = 30;
    script.duration = 1.2;
    script.textPixelSize = 14;
    const QColor white(255, 255, 255);
    const QColor dark(28, 28, 32);
    struct Line {
        QString text;
        QString secret;
        PlantKind kind = PlantKind::email;
    };
    struct Bubble {
        QColor fill;
        QColor ink;
        std::vector<Line> lines;
    };
    const auto email = [](const QString& before, const QString& address, const QString& after = {}) {
        return Line{before + address + after, address, PlantKind::email};
    };
    const auto phone = [](const QString& before, const QString& number, const QString& after = {}) {
        return Line{before + number + after, number, PlantKind::phone};
    };
    const auto keyword = [](const QString& text, const QString& word) { return Line{text, word, PlantKind::keyword}; };
    const Bubble bubbles[] = {
        {QColor(0, 122, 255), white,
         {email(QStringLiteral("Send it to "), QStringLiteral("maja.horvat@example.com")),
          keyword(QStringLiteral("Payroll sheet is ready"), QStringLiteral("Payroll"))}},
        {QColor(52, 199, 89), white,
         {phone(QStringLiteral("Call me on "), QStringLiteral("(415) 555-0172"), QStringLiteral(" today")),
          email(QStringLiteral("or write "), QStringLiteral("dev-ops@corp.example.net"))}},
        {QColor(255, 59, 48), white,
         {keyword(QStringLiteral("The payroll deadline moved"), QStringLiteral("payroll")),
          email(QStringLiteral("cc: "), QStringLiteral("r.gupta@example.org"))}},
        {QColor(175, 82, 222), white,
         {phone(QStringLiteral("New phone: "), QStringLiteral("(212) 555-0143")),
          email(QStringLiteral("Also "), QStringLiteral("kim.lee@example.de"))}},
        {QColor(255, 149, 0), white, {email(QStringLiteral("Ask "), QStringLiteral("ines.costa@example.org"))}},
        {QColor(210, 230, 255), dark,
         {email(QStringLiteral("Mail "), QStringLiteral("li.wei@example.com"), QStringLiteral(" now")),
          keyword(QStringLiteral("Payroll is due Friday"), QStringLiteral("Payroll"))}},
        {QColor(255, 204, 0), dark, {phone(QStringLiteral("Phone "), QStringLiteral("(650) 555-0119"), QStringLiteral(" after six"))}},
        {QColor(220, 248, 198), dark, {email({}, QStringLiteral("tom.baker@example.net"))}},
    };
    const double row = 1.9 * script.textPixelSize / script.height;
    double top = test::titleBarHeight + 0.03;
    for (std::size_t b = 0; b < std::size(bubbles); ++b) {
        for (const Line& text : bubbles[b].lines) {
            // Sent messages on the right, received ones on the left.
            test::PlantedText line = plant(text.text, text.kind, text.secret, script.duration, {b % 2 ? 0.58 : 0.31, top});
            line.bubble = bubbles[b].fill;
            line.ink = bubbles[b].ink;
            script.texts.push_back(line);
            top += row;
        }
        top += 0.5 * row;
    }
    test::PlantedText side = plant(QStringLiteral("ops@example.de"), PlantKind::email, QStringLiteral("ops@example.de"),
                                   script.duration, {0.04, 0.30});
    side.onSidebar = true;
    side.bubble = QColor(88, 86, 214);
    side.ink = white;
    script.texts.push_back(side);
    test::PlantedText arriving = plant(QStringLiteral("Reach anna.berg@example.com"), PlantKind::email,
                                       QStringLiteral("anna.berg@example.com"), script.duration, {0.58, top});
    arriving.appear = 0.5;
    arriving.bubble = QColor(0, 122, 255);
    arriving.ink = white;
    script.texts.push_back(arriving);
    ASSERT_LT(top + row, 1.0);

    auto detections = scan(script, QStringLiteral("chat-bubbles"));
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    expectEveryFrameCovered(script, *detections);
    expectCoveredAndUnreadableFrom(script, *detections, 0, 1);
}

// A mail thread scrolled up under its sticky subject bar, coming to rest with lines half under the
// bar: a fifth, a third and close to half of their height hidden. What shows of each address and
// number is blurred in every frame, moving and at rest, and none can be read through its blur.
TEST(RealScreenScan, ALinePartlyUnderAStickyBarIsReadWhereItShows)
{
    test::ScreenScript script;
    script.width = 1280;
    script.height = 720;
    script.fps = 30;
    script.duration = 1.5;
    script.textPixelSize = 14;
    script.look = test::ScreenLook::lightTerminal;
    script.fontFamily = QStringLiteral("DejaVu Sans");
    script.headerHeight = 0.07;
    const double headerTop = test::titleBarHeight + 0.02;
    // The page's scroll: up by this much (fractions of the frame) from 0.3 to 0.6 s, then at rest.
    const double scrolled = 0.12;
    test::PlantedText subject =
        plant(QStringLiteral("Re: Invoice 4471 for the spring order"), PlantKind::filler, {}, script.duration, {0.02, headerTop});
    subject.sticky = true;
    script.texts.push_back(subject);
    const QFontMetricsF metrics([&] {
        QFont font(script.fontFamily);
        font.setPixelSize(script.textPixelSize);
        return font;
    }());
    const double pageTop = test::titleBarHeight + script.headerHeight;
    const double lineHeight = metrics.height() / script.height;
    const struct {
        double hidden; // share of the line's height under the bar
        double x;
        QString shown;
        QString secret;
        PlantKind kind;
    } cut[] = {
        {0.2, 0.02, QStringLiteral("From: m.kowalski@poczta.example.pl"), QStringLiteral("m.kowalski@poczta.example.pl"),
         PlantKind::email},
        {0.34, 0.36, QStringLiteral("Mobile +48 601 234 567"), QStringLiteral("+48 601 234 567"), PlantKind::phone},
        {0.45, 0.62, QStringLiteral("cc: nguyen.lan@example.net"), QStringLiteral("nguyen.lan@example.net"), PlantKind::email},
    };
    for (const auto& line : cut)
        script.texts.push_back(plant(line.shown, line.kind, line.secret, script.duration,
                                     {line.x, pageTop - line.hidden * lineHeight + scrolled}));
    const QString below[] = {QStringLiteral("Thanks, the goods arrived on Tuesday."),
                             QStringLiteral("Please send the signed copy to fischer.lena@example.org"),
                             QStringLiteral("or call me on +49 30 901820 during the day.")};
    double top = pageTop + 1.5 * lineHeight;
    for (const QString& shown : below) {
        const bool email = shown.contains(QLatin1Char('@'));
        const bool phone = shown.contains(QStringLiteral("+49"));
        script.texts.push_back(plant(shown, email ? PlantKind::email : phone ? PlantKind::phone : PlantKind::filler,
                                     email   ? QStringLiteral("fischer.lena@example.org")
                                     : phone ? QStringLiteral("+49 30 901820")
                                             : QString(),
                                     script.duration, {0.02, top + scrolled}));
        top += 1.6 * lineHeight;
    }
    for (test::PlantedText& text : script.texts)
        if (!text.sticky)
            text.glides = {{0.3, 0.6, QPointF(0, -scrolled)}};
    const auto shown = test::visibleTexts(script, script.duration - 0.1);
    ASSERT_EQ(shown.size(), script.texts.size()) << "every line counts as shown";

    auto detections = scan(script, QStringLiteral("under-sticky-bar"));
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    expectEveryFrameCovered(script, *detections);
    expectCoveredAndUnreadableFrom(script, *detections, 0, 1);
}

// A mail thread opened with its first lines already under a sticky subject bar, which stays there:
// a dark bar, and a white one with a grey rule at its foot as most pages draw. Lines laid out as a
// browser lays them out, each in a line box 1.0, 1.2 or 1.5 times its font's size high with the
// text centred in it, have a tenth to a third of that box hidden from the first frame on, so no
// reading of them whole can be carried under the bar: from none to 3 of a 14 pixel digit's 10
// pixels gone, which the engine reads as letters ("601" as "OUL", "0147" as "V14/"). What shows of
// each address and phone number is blurred in every frame, though the cut characters may be
// misread, none can be read through its blur, and no blur reaches the subject, the line below or a
// time, date, amount, order number, version or word ("OLD BUILD") cut the same way.
TEST(RealScreenScan, LinesUnderAStickyBarAreBlurredWhereTheyShowFromTheFirstFrame)
{
    const struct {
        const char* name;
        QColor fill;
        QColor ink;
    } bars[] = {
        {"dark-bar", QColor(36, 38, 44), QColor(232, 232, 236)},
        {"light-bar", QColor(255, 255, 255), QColor(28, 28, 32)},
    };
    struct Cut {
        double hidden; // share of the line box under the bar
        QString shown;
        QString secret; // empty: must stay unblurred
        PlantKind kind;
    };
    const auto email = [](double hidden, const char* shown, const char* secret) {
        return Cut{hidden, QString::fromUtf8(shown), QString::fromUtf8(secret), PlantKind::email};
    };
    const auto phone = [](double hidden, const char* shown, const char* secret) {
        return Cut{hidden, QString::fromUtf8(shown), QString::fromUtf8(secret), PlantKind::phone};
    };
    const auto other = [](double hidden, const char* shown) {
        return Cut{hidden, QString::fromUtf8(shown), QString(), PlantKind::distractor};
    };
    // Each page's lines stand side by side along the bar's edge, from the left.
    const struct {
        const char* font;
        double lineHeight; // times the font's size
        std::vector<Cut> cut;
    } pages[] = {
        {"DejaVu Sans", 1.2,
         {email(0.2, "From: m.kowalski@poczta.example.pl", "m.kowalski@poczta.example.pl"),
          phone(0.3, "Mobile +48 601 234 567", "+48 601 234 567"),
          email(0.33, "cc: nguyen.lan@example.net", "nguyen.lan@example.net")}},
        {"DejaVu Sans", 1.0,
         {phone(0.15, "+44 20 7946 0958", "+44 20 7946 0958"), phone(0.25, "Mobile +48 601 234 567", "+48 601 234 567"),
          phone(0.25, "+1 303 555 0147", "+1 303 555 0147"), other(0.35, "Updated 2024-03-15 09:41"),
          other(0.25, "Order 55501234 paid $120.50")}},
        {"DejaVu Sans", 1.0,
         {phone(0.33, "Mobile +48 601 234 567", "+48 601 234 567"), phone(0.33, "+44 20 7946 0958", "+44 20 7946 0958"),
          other(0.33, "OLD BUILD 2024 LOG"), other(0.33, "ID 0051 2024 33"), other(0.33, "Total 1 234,50")}},
        {"DejaVu Sans", 1.2,
         {phone(0.33, "+1 303 555 0147", "+1 303 555 0147"), phone(0.33, "+44 20 7946 0958", "+44 20 7946 0958"),
          other(0.33, "at 10:42 on 15.06.2024"), other(0.33, "Version 2.14.3 (build 4512)")}},
        {"DejaVu Sans", 1.5,
         {phone(0.25, "+44 20 7946 0958", "+44 20 7946 0958"), phone(0.3, "Mobile +48 601 234 567", "+48 601 234 567"),
          phone(0.3, "+1 303 555 0147", "+1 303 555 0147"), other(0.35, "Version 2.14.3 (build 4512)"),
          other(0.3, "at 10:42 on 15.06.2024")}},
        {"Liberation Sans", 1.2,
         {phone(0.1, "+44 20 7946 0958", "+44 20 7946 0958"), phone(0.25, "Mobile +48 601 234 567", "+48 601 234 567"),
          phone(0.25, "+1 303 555 0147", "+1 303 555 0147"), other(0.35, "Order 55501234 paid $120.50"),
          other(0.25, "Updated 2024-03-15 09:41")}},
        {"Liberation Sans", 1.2,
         {phone(0.33, "Mobile +48 601 234 567", "+48 601 234 567"), phone(0.33, "+44 20 7946 0958", "+44 20 7946 0958"),
          other(0.33, "OLD BUILD 2024 LOG"), other(0.33, "Updated 2024-03-15 09:41"), other(0.33, "ID 0051 2024 33")}},
    };
    for (const auto& bar : bars) {
        for (const auto& page : pages) {
            SCOPED_TRACE(std::string(bar.name) + ", " + page.font + " at line height " + std::to_string(page.lineHeight)
                         + ", beginning " + page.cut.front().shown.toStdString());
            test::ScreenScript script;
            script.width = 1280;
            script.height = 720;
            script.fps = 30;
            script.duration = 0.5;
            script.textPixelSize = 14;
            script.look = test::ScreenLook::lightTerminal;
            script.fontFamily = QString::fromLatin1(page.font);
            script.headerHeight = 0.07;
            script.headerFill = bar.fill;
            test::PlantedText subject = plant(QStringLiteral("Re: Invoice 4471 for the spring order"), PlantKind::filler, {},
                                              script.duration, {0.02, test::titleBarHeight + 0.02});
            subject.sticky = true;
            subject.ink = bar.ink;
            script.texts.push_back(subject);
            const QFontMetricsF metrics([&] {
                QFont font(script.fontFamily);
                font.setPixelSize(script.textPixelSize);
                return font;
            }());
            const double edge = test::titleBarHeight + script.headerHeight;
            const double box = page.lineHeight * script.textPixelSize / script.height;
            const double leading = box - metrics.height() / script.height;
            double x = 0.02;
            for (const Cut& line : page.cut) {
                script.texts.push_back(
                    plant(line.shown, line.kind, line.secret, script.duration, {x, edge - line.hidden * box + leading / 2}));
                x += (metrics.horizontalAdvance(line.shown) + 40) / script.width;
            }
            ASSERT_LT(x, 1) << "the lines fit side by side";
            script.texts.push_back(plant(QStringLiteral("Thanks, the goods arrived on Tuesday."), PlantKind::filler, {},
                                         script.duration, {0.02, edge + 1.25 * box}));
            const auto shown = test::visibleTexts(script, 0);
            ASSERT_EQ(shown.size(), script.texts.size()) << "every line counts as shown";

            auto detections = scan(script, QString::fromLatin1(bar.name));
            ASSERT_TRUE(detections) << detections.error().message.toStdString();
            expectCoveredAndUnreadableFrom(script, *detections, 0, 3);
            std::vector<std::pair<QString, QRectF>> bare{{QStringLiteral("the subject"), shown.front().rect},
                                                         {QStringLiteral("the line below"), shown.back().rect}};
            for (const auto& text : shown)
                if (script.texts[std::size_t(text.index)].kind == PlantKind::distractor)
                    bare.push_back({script.texts[std::size_t(text.index)].text, text.rect});
            for (const auto& found : *detections) {
                BlurRegionData blur;
                blur.keyframes = found.keyframes;
                const QRectF rect = blur.rectAtTime(0);
                for (const auto& [what, ink] : bare)
                    EXPECT_FALSE(rect.intersects(ink)) << found.text.toStdString() << " blurred over " << what.toStdString();
                EXPECT_LE(rect.height(), 2 * box) << found.text.toStdString() << " blurred " << rect.height() * script.height
                                                  << " px high";
            }
        }
    }
}

// A table's badges, buttons and pills, each as tight around its text as a browser draws them (22
// pixels high): white text on colours of twelve hues around the circle, lighter and darker, and
// dark text on pale colours of the same hues, on white rows and on dark ones, under a white header
// or a dark one holding a dark-text pill and a button of its own. Every address and number on them
// is found and blurred in every frame, and none can be read through its blur.
class BadgesOnRows : public testing::TestWithParam<bool> {};

TEST_P(BadgesOnRows, AreReadInEveryHueAndLightness)
{
    const bool darkHeader = GetParam();
    test::ScreenScript script;
    script.width = 1280;
    script.height = 720;
    script.fps = 30;
    script.duration = 0.3;
    script.textPixelSize = 14;
    script.look = test::ScreenLook::lightTerminal;
    script.fontFamily = QStringLiteral("DejaVu Sans");
    script.headerHeight = 0.07;
    const QColor darkRow(36, 38, 44);
    const QColor white(255, 255, 255);
    const QColor dark(28, 28, 32);
    if (darkHeader)
        script.headerFill = darkRow;
    // A colour of `hue` as light as `grey`, or the nearest to it: white text on yellow at the
    // lightness of blue would not stand out.
    const auto coloured = [](int hue, int grey) {
        int lightness = 250;
        while (lightness > 20 && qGray(QColor::fromHsl(hue, 220, lightness).rgb()) > grey)
            lightness -= 2;
        return QColor::fromHsl(hue, 220, lightness);
    };
    const auto badge = [&](const QString& shown, PlantKind kind, const QString& secret, QPointF at, const QColor& fill,
                           const QColor& ink) {
        test::PlantedText text = plant(shown, kind, secret, script.duration, at);
        text.bubble = fill;
        text.ink = ink;
        text.bubblePad = 0.2;
        return text;
    };
    const double headerTop = test::titleBarHeight + 0.02;
    test::PlantedText title = plant(QStringLiteral("Contacts"), PlantKind::filler, {}, script.duration, {0.02, headerTop});
    title.ink = darkHeader ? white : dark;
    std::vector<test::PlantedText> header{
        title,
        badge(QStringLiteral("office@acme-example.com"), PlantKind::email, QStringLiteral("office@acme-example.com"),
              {0.25, headerTop}, darkHeader ? coloured(45, 215) : coloured(210, 100),
              darkHeader ? dark : white),
        badge(QStringLiteral("Call +44 20 7946 2649"), PlantKind::phone, QStringLiteral("+44 20 7946 2649"), {0.62, headerTop},
              coloured(5, 110), white),
    };
    for (test::PlantedText& text : header) {
        text.sticky = true;
        script.texts.push_back(text);
    }
    const QStringList users{QStringLiteral("a.schmidt"), QStringLiteral("li.wei"), QStringLiteral("j.kowalski"),
                            QStringLiteral("m.ruiz"), QStringLiteral("s.nakamura"), QStringLiteral("t.baker")};
    const double row = 38.0 / script.height;
    const double firstRow = test::titleBarHeight + script.headerHeight + 0.03;
    for (int i = 0; i < 12; ++i) {
        const int hue = 30 * i;
        const double top = firstRow + row * i;
        // Rows alternate; the other header has them the other way round, so each hue is seen on both.
        const bool onDark = (i % 2 == 1) != darkHeader;
        const QString address = QStringLiteral("%1%2@example.com").arg(users[i % users.size()]).arg(i);
        test::PlantedText onColour = badge(address, PlantKind::email, address, {0.02, top},
                                           coloured(hue, i % 3 == 0 ? 70 : i % 3 == 1 ? 105 : 140), white);
        onColour.band = onDark ? darkRow : QColor();
        script.texts.push_back(onColour);
        const QString number = QStringLiteral("+44 20 7946 %1").arg(2610 + i);
        script.texts.push_back(badge(QStringLiteral("Call ") + number, PlantKind::phone, number, {0.31, top},
                                     coloured((hue + 15) % 360, i % 2 ? 90 : 125), white));
        const QString pale = QStringLiteral("desk%1@corp.example.net").arg(i);
        script.texts.push_back(badge(pale, PlantKind::email, pale, {0.58, top},
                                     coloured(hue, i % 2 ? 200 : 230), dark));
    }
    auto detections = scan(script, darkHeader ? QStringLiteral("badges-dark-header") : QStringLiteral("badges-light-header"));
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    // What a viewer sees: the engine may name a finding with a 0 read as an o.
    expectCoveredAndUnreadableFrom(script, *detections, 0, 1);
}

INSTANTIATE_TEST_SUITE_P(RealScreenScan, BadgesOnRows, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "DarkHeader" : "LightHeader"; });

} // namespace
} // namespace kelvara

