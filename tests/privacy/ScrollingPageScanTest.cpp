// Scans of drawn web pages that scroll: a contact table repainted in jumps of hundreds of rows at
// once, as a browser repaints a wheel's notch or a flick, and a list scrolled steadily at 30 and
// 60 frames a second. Every frame is checked against where the script drew each planted item: no
// item is left readable once the blurs are painted, and each is one finding for as long as it
// shows, however the page moved.

#include "privacy/ScreenFixture.h"
#include "privacy/SensitiveTextDetector.h"
#include "privacy/SensitiveTextDriver.h"

#include "model/TimelineItemPayloads.h"
#include "platform/system/TemporaryFolder.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <string>

namespace kelvara {
namespace {

using test::PlantKind;

Result<std::vector<SensitiveDetection>> scan(const test::ScreenScript& script, const QString& name)
{
    const QString movie = *privateTemporaryDirectory() + QLatin1Char('/') + name + QStringLiteral(".mp4");
    if (!test::writeScreenMovie(script, movie))
        return Error(QStringLiteral("the movie could not be written"));
    SensitiveTextDetector detector(sensitiveScanOptions(true, test::plantedKeyword()));
    detector.setRecognitionThreads(2); // each thread loads an engine of its own
    TaskHandle task;
    return detector.detect(movie, {}, task);
}

test::PlantedText text(const QString& shown, PlantKind kind, const QString& sensitive, double duration, QPointF origin)
{
    test::PlantedText planted;
    planted.text = shown;
    planted.kind = kind;
    planted.sensitive = sensitive;
    planted.disappear = duration;
    planted.origin = origin;
    return planted;
}

// No planted item uncovered or readable through the blurs in any frame, and, with `oneFinding`,
// each one finding for as long as it shows; what the scan made is printed for the record.
void expectEachSecretBlurredAsOneItem(const test::ScreenScript& script, const std::vector<SensitiveDetection>& detections,
                                      bool oneFinding = true)
{
    const test::Coverage covered = test::coverage(script, detections);
    // The frames each item was left unblurred in, as runs of frames.
    std::map<QString, std::vector<int>> unblurred;
    for (const auto& readable : covered.unblurred)
        unblurred[readable.text].push_back(int(std::lround(readable.time * script.fps)));
    QStringList uncovered;
    for (const auto& [item, frames] : unblurred) {
        QStringList runs;
        for (std::size_t i = 0; i < frames.size();) {
            std::size_t j = i;
            while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1)
                ++j;
            runs << (i == j ? QString::number(frames[i]) : QStringLiteral("%1-%2").arg(frames[i]).arg(frames[j]));
            i = j + 1;
        }
        uncovered << item + QStringLiteral(" in frames ") + runs.join(QLatin1Char(','));
    }
    EXPECT_TRUE(covered.unblurred.empty()) << covered.unblurred.size() << " of " << covered.pairs
                                           << " (frame, item) pairs unblurred: " << uncovered.join(QStringLiteral("; ")).toStdString();
    const test::ItemSplit items = test::itemSplit(script, detections);
    QStringList split;
    for (const QString& one : items.split)
        split << one;
    if (oneFinding) {
        EXPECT_EQ(items.items, items.stretches) << items.split.size() << " items split: "
                                                << split.mid(0, 6).join(QStringLiteral("; ")).toStdString();
    }
    std::set<int> readableFrames;
    for (const auto& r : covered.unblurred)
        readableFrames.insert(int(std::lround(r.time * script.fps)));
    std::cout << "[ figures  ] " << detections.size() << " findings for " << items.stretches << " shown items (at most "
              << items.largest << " on one), " << items.falseBlurs.size() << " over no item; " << readableFrames.size()
              << " frames with an item unblurred; " << covered.blurred << " of " << covered.pairs << " pairs blurred" << std::endl;
    const auto readable = test::readableAfterBlur(script, detections);
    EXPECT_TRUE(readable.empty()) << readable.size() << " readable through the blurs, the first: "
                                  << (readable.empty() ? std::string() : readable.front().toStdString());
}

// The jumps a browser repaints a page in, each shown from its frame on: rows the page moves down
// (negative: up).
using Jumps = std::vector<std::pair<int, double>>;

// The contact table of the drawn pages, 3.4 s long.
test::ScreenScript contactTable(const Jumps& jumps, int rowCount = 30)
{
    return test::contactTableScript(jumps, rowCount, 3.4);
}

// A wheel's notches, then a flick down and back up to the top, in jumps of 40 to 438 rows.
const Jumps notchesAndAFlick{
    {15, -120}, {18, -40}, {21, -100},
    {42, -200}, {43, -160}, {44, -80}, {45, -40},
    {72, 438},  {73, 200},  {74, 102},
};

// Where a browser's scroll lands after a jump of hundreds of rows, no blur stays where the page
// was: the boxes follow the page through the jump, from the jump's own frame, and what came in is
// covered until it is read.
TEST(ScrollingPageScan, ATablePaintedInJumpsKeepsEachItemBlurred)
{
    const test::ScreenScript script = contactTable(notchesAndAFlick);
    auto detections = scan(script, QStringLiteral("contact-table"));
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    expectEachSecretBlurredAsOneItem(script, *detections, false);
}

// A longer table flicked down and back up in jumps of up to 450 of its 720 rows a frame: rows
// that look alike match a few rows off nearly as well as where the page went, and content a jump
// away matches too; the blurs follow the page where it went, also rows it took out of sight and
// brings back.
TEST(ScrollingPageScan, ATableFlickedInJumpsOfMostOfThePageKeepsEachItemBlurred)
{
    const test::ScreenScript script = contactTable(
        {{15, -450}, {16, -450}, {17, -300}, {18, -100}, {50, 450}, {51, 450}, {52, 300}, {53, 100}}, 60);
    auto detections = scan(script, QStringLiteral("contact-table-flicked"));
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    expectEachSecretBlurredAsOneItem(script, *detections, false);
}

// Each item one finding however the table jumps: also where the engine reads a 1 as an l or a 10
// as "llo" in some rows, and across a jump no scroll was measured for.
TEST(ScrollingPageScan, ATablePaintedInJumpsKeepsEachItemBlurredAsOneFinding)
{
    const test::ScreenScript script = contactTable(notchesAndAFlick);
    auto detections = scan(script, QStringLiteral("contact-table-items"));
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    expectEachSecretBlurredAsOneItem(script, *detections);
}

// Between a wheel's notches the page rests, and so does every blur on it: as high as its own line,
// never reaching over the rows above and below, in every frame but the notches' own, whichever
// reading or stretch before or after the readings the notch was measured in.
TEST(ScrollingPageScan, ABlurBetweenAWheelsNotchesIsTheHeightOfItsLine)
{
    const Jumps notches{{12, -120}, {15, -40}, {24, -100}, {40, -80}, {43, 60}};
    const test::ScreenScript script = test::contactTableScript(notches, 30, 2.0);
    auto detections = scan(script, QStringLiteral("contact-table-notches"));
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    std::set<int> moving;
    for (const auto& [frame, rows] : notches) {
        moving.insert(frame);
        moving.insert(frame + 1);
    }
    const double row = 38.0;
    QStringList tall;
    const int frames = int(std::lround(script.duration * script.fps));
    for (int f = 0; f < frames; ++f) {
        if (moving.count(f))
            continue;
        const double t = double(f) / script.fps;
        for (const SensitiveDetection& found : *detections) {
            if (t < found.startTime || t >= found.endTime)
                continue;
            BlurRegionData blur;
            blur.keyframes = found.keyframes;
            const double height = blur.rectAtTime(t - found.startTime).height() * script.height;
            if (height > row)
                tall << QStringLiteral("%1 %2 px high in frame %3").arg(found.text).arg(height, 0, 'f', 0).arg(f);
        }
    }
    EXPECT_TRUE(tall.isEmpty()) << tall.size() << " blurs taller than a row (" << row << " px) at rest, the first: "
                                << tall.mid(0, 6).join(QStringLiteral("; ")).toStdString();
    expectEachSecretBlurredAsOneItem(script, *detections, false);
}

// The table scrolled down and back up twice, each time taking rows out of sight for up to two
// seconds and bringing them back where they were: each item is one finding over the whole movie,
// from the frame it first shows in, however often it goes and comes back.
TEST(ScrollingPageScan, ATableScrolledAwayAndBackKeepsEachItemOneFindingThroughout)
{
    constexpr int roundFrames = 102;
    Jumps twice = notchesAndAFlick;
    for (const auto& [frame, rows] : notchesAndAFlick)
        twice.emplace_back(frame + roundFrames, rows);
    const test::ScreenScript script = test::contactTableScript(twice, 30, 2 * roundFrames / 30.0);
    auto detections = scan(script, QStringLiteral("contact-table-twice"));
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    expectEachSecretBlurredAsOneItem(script, *detections);
    const test::ItemSplit items = test::itemSplit(script, *detections);
    QStringList split;
    for (const test::ItemSplit::Secret& secret : items.secrets)
        if (secret.items != 1)
            split << QStringLiteral("%1: %2 findings over its %3 stretches")
                         .arg(test::expectedText(script.texts[std::size_t(secret.text)]))
                         .arg(secret.items)
                         .arg(secret.stretches);
    EXPECT_TRUE(split.isEmpty()) << split.size() << " of " << items.secrets.size() << " items split: "
                                 << split.mid(0, 6).join(QStringLiteral("; ")).toStdString();
}

// Mid-page, rows keep their blurs in every frame of a steady scroll, at 30 and at 60 frames a
// second, and each item is one finding from the frame it comes in to the frame it leaves: also
// where recognition reads its 1 as an l, and where the list's alike rows have the first frame of
// the scroll measured a screen of rows off. One test per rate: each scan is minutes long under the
// sanitizers.
class ASteadyScroll : public testing::TestWithParam<int> {};

TEST_P(ASteadyScroll, KeepsEachRowBlurredAsOneFinding)
{
    const int fps = GetParam();
    const test::ScreenScript script = test::steadyListScript(fps);
    auto detections = scan(script, QStringLiteral("steady-list-%1").arg(fps));
    ASSERT_TRUE(detections) << detections.error().message.toStdString();
    expectEachSecretBlurredAsOneItem(script, *detections);
}

INSTANTIATE_TEST_SUITE_P(ScrollingPageScan, ASteadyScroll, testing::Values(30, 60),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "fps"; });

// A dark code editor flicked down by 40 % of the window and, a moment later, back up to where it
// was, with a touchpad's easing: as the page comes back and lands, the number and the address on
// it are blurred in every frame, each one finding from the frame it comes back in.
TEST(ScrollingPageScan, APageFlickedBackUpKeepsItsLinesBlurredAsTheyComeBack)
{
    for (const int fps : {30, 60}) {
        SCOPED_TRACE(testing::Message() << fps << " frames a second");
        test::ScreenScript script;
        script.width = 1280;
        script.height = 720;
        script.fps = fps;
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
            for (const QString& shown : code) {
                const bool phone = shown.contains(QStringLiteral("555"));
                const bool email = shown.contains(QLatin1Char('@'));
                test::PlantedText line =
                    text(shown, phone ? PlantKind::phone : email ? PlantKind::email : PlantKind::filler,
                         phone ? QStringLiteral("+1 (303) 555-0147") : email ? QStringLiteral("dev.lead@example.org") : QString(),
                         script.duration, {0.02, top});
                line.pixelSize = 15;
                line.glides = {{0.4, 0.9, QPointF(0, -0.4)}, {1.2, 1.7, QPointF(0, 0.4)}};
                script.texts.push_back(line);
                top += row;
            }
        }
        auto detections = scan(script, QStringLiteral("flicked-back-up-%1").arg(fps));
        ASSERT_TRUE(detections) << detections.error().message.toStdString();
        expectEachSecretBlurredAsOneItem(script, *detections);
    }
}

} // namespace
} // namespace kelvara
