#include "ui/editor/ExportSheetModel.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

ExportChoices movie(ExportFormat format, ExportQuality quality, ExportCompression compression, int w, int h, double d)
{
    ExportChoices c;
    c.format = format;
    c.quality = quality;
    c.compression = compression;
    c.sourceWidth = w;
    c.sourceHeight = h;
    c.duration = d;
    return c;
}

ExportChoices gif(GIFSize size, int w, int h, double d)
{
    ExportChoices c;
    c.format = ExportFormat::gif;
    c.gifSize = size;
    c.sourceWidth = w;
    c.sourceHeight = h;
    c.duration = d;
    return c;
}

TEST(ExportSheetModel, EstimateAndItsRowText)
{
    struct Case {
        ExportChoices choices;
        std::int64_t bytes;
        const char* text;
    };
    using F = ExportFormat;
    using Q = ExportQuality;
    using C = ExportCompression;
    const Case cases[] = {
        {movie(F::mp4, Q::original, C::socialMedia, 1920, 1080, 42.4), 55'628'800,
         "~55.6 MB \u2022 42s \u2022 1920\u00d71080  (estimate \u00b130%)"},
        {movie(F::mp4, Q::hd720, C::socialMedia, 1920, 1080, 42.4), 25'100'800,
         "~25.1 MB \u2022 42s \u2022 1280\u00d7720  (estimate \u00b130%)"},
        {movie(F::mov, Q::original, C::studio, 1920, 1080, 42.4), 66'618'880,
         "~66.6 MB \u2022 42s \u2022 1920\u00d71080  (estimate \u00b130%)"},
        {movie(F::mov, Q::original, C::web, 2560, 1440, 125.6), 88'824'320,
         "~88.8 MB \u2022 2m 6s \u2022 2560\u00d71440  (estimate \u00b130%)"},
        {gif(GIFSize::standard, 1920, 1080, 12), 2'764'800, "~2.8 MB \u2022 12s \u2022 640\u00d7360  (varies by motion)"},
        {gif(GIFSize::hd, 1920, 1080, 30), 15'552'000, "~15.6 MB \u2022 30s \u2022 960\u00d7540  (varies by motion)"},
        {gif(GIFSize::hd, 800, 450, 1), 360'000, "~360 KB \u2022 1s \u2022 800\u00d7450  (varies by motion)"},
        {movie(F::mp4, Q::original, C::socialMedia, 0, 1080, 10), 0, "~0 KB \u2022 10s \u2022 0\u00d71080  (estimate \u00b130%)"},
        {movie(F::mp4, Q::original, C::socialMedia, 1920, 1080, 0), 0, "Calculating\u2026"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(estimatedBytes(c.choices), c.bytes) << c.text;
        EXPECT_EQ(estimateText(c.choices), QString::fromUtf8(c.text));
    }
}

TEST(ExportSheetModel, ByteCountsAndDurationsAsText)
{
    const std::pair<std::int64_t, const char*> bytes[] = {
        {999'999, "1000 KB"}, {99'960'000, "100.0 MB"}, {999'600'000, "1000 MB"}, {1'500'000'000, "1.50 GB"}, {0, "0 KB"},
        // Exact halves round to even, as printf does everywhere else in the program.
        {2'500, "2 KB"}, {1'250'000, "1.2 MB"}, {250'500'000, "250 MB"}, {1'125'000'000, "1.12 GB"}};
    for (const auto& [count, text] : bytes)
        EXPECT_EQ(formatByteCount(count), QLatin1String(text)) << count;
    const std::pair<double, const char*> durations[] = {
        {59.4, "59s"}, {59.5, "1m 0s"}, {3599.6, "60m 0s"}, {125.6, "2m 6s"}, {0.4, "0s"}, {-61, "-1m -1s"}};
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(formatDuration(seconds), QLatin1String(text)) << seconds;
}

TEST(ExportSheetModel, QualityAndGifCards)
{
    struct Case {
        int w, h;
        ExportQuality quality;
        const char* subtitle;
        bool enabled;
    };
    const Case cases[] = {
        {1920, 1080, ExportQuality::original, "1920\u00d71080", true}, {1920, 1080, ExportQuality::uhd4k, "1920\u00d71080", false},
        {1920, 1080, ExportQuality::fhd1080, "1920\u00d71080", false}, {1920, 1080, ExportQuality::hd720, "1280\u00d7720", true},
        {1280, 720, ExportQuality::hd720, "1280\u00d7720", false},     {3000, 1000, ExportQuality::fhd1080, "3000\u00d71000", false},
        {3000, 1000, ExportQuality::hd720, "2160\u00d7720", true},
    };
    for (const auto& c : cases) {
        const auto card = qualityCard(c.quality, c.w, c.h);
        EXPECT_EQ(card.subtitle, QString::fromUtf8(c.subtitle)) << c.w << "x" << c.h << " " << int(c.quality);
        EXPECT_EQ(card.enabled, c.enabled) << c.w << "x" << c.h << " " << int(c.quality);
        EXPECT_EQ(card.tooltip.isEmpty(), c.enabled);
    }
    EXPECT_EQ(qualityCard(ExportQuality::uhd4k, 1920, 1080).tooltip,
              QString::fromUtf8("Recording is 1920\u00d71080 — this preset would not scale down."));

    EXPECT_EQ(gifFrameSize(GIFSize::standard, 3000, 1000), QSize(640, 213));
    EXPECT_EQ(gifFrameSize(GIFSize::hd, 3000, 1000), QSize(960, 320));
    EXPECT_EQ(gifFrameSize(GIFSize::hd, 800, 450), QSize(800, 450));
    EXPECT_EQ(gifFrameSize(GIFSize::hd, 0, 450), QSize(0, 0));
}

// The alerts name the length the sheet's estimate names, and judge the limits on it: a 34.4 s edit
// is "34s" in both, never "35s" in one.
TEST(ExportSheetModel, GifLengthVerdictsAndTheirTexts)
{
    const std::pair<double, GifLengthVerdict> cases[] = {{15.0, GifLengthVerdict::fine},
                                                         {15.49, GifLengthVerdict::fine},
                                                         {15.5, GifLengthVerdict::warn},
                                                         {60.2, GifLengthVerdict::warn},
                                                         {60.5, GifLengthVerdict::refuse}};
    for (const auto& [seconds, verdict] : cases)
        EXPECT_EQ(gifLengthVerdict(seconds), verdict) << seconds;
    const double edited = 34.4;
    EXPECT_TRUE(gifLengthInformativeText(GifLengthVerdict::warn, edited).startsWith(QStringLiteral("This clip is 34s. GIFs over 15s")));
    ExportChoices choices;
    choices.duration = edited;
    EXPECT_TRUE(estimateText(choices).contains(QStringLiteral(" 34s "))) << estimateText(choices).toStdString();
    EXPECT_TRUE(gifLengthInformativeText(GifLengthVerdict::refuse, 61.2).startsWith(QStringLiteral("GIFs are capped at 60 seconds — this clip is 1m 1s.")));
}

TEST(ExportSheetModel, FolderInsideHomeShowsWithTilde)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/home/ann/Exports", "/home/ann", "~/Exports"},
        {"/home/ann", "/home/ann", "~"},
        // Only a whole component: another user's folder whose name starts the same is shown whole.
        {"/home/ann2/Exports", "/home/ann", "/home/ann2/Exports"},
        {"/media/disk/Exports", "/home/ann", "/media/disk/Exports"},
    };
    for (const auto& [folder, home, shown] : cases)
        EXPECT_EQ(displayPath(QLatin1String(folder), QLatin1String(home)), QLatin1String(shown));
}

TEST(ExportSheetModel, LengthIsTheEditedOneAfterCutsAndSpeed)
{
    // A 70 s recording cut down to 20 s is no longer too long for a GIF, and its estimate shrinks.
    auto state = EditorState::create();
    PlaybackRuntime::set(state->duration, 70);
    state->addCutRegion(20, 70);
    EXPECT_NEAR(exportedDuration(*state), 20, 1e-6);
    EXPECT_EQ(gifLengthVerdict(exportedDuration(*state)), GifLengthVerdict::warn);
    DocumentRestore::set(state->speed, 2);
    EXPECT_NEAR(exportedDuration(*state), 10, 1e-6);
    EXPECT_EQ(gifLengthVerdict(exportedDuration(*state)), GifLengthVerdict::fine);
}

} // namespace
} // namespace kelvara

#include <QLocale>

#include <clocale>

namespace kelvara {
namespace {

TEST(ExportSheetModel, NumbersKeepTheirPointUnderAGermanLocale)
{
    const QLocale before;
    const std::string cBefore = std::setlocale(LC_ALL, nullptr);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // may be missing; the Qt default still changes
    ExportChoices c;
    c.sourceWidth = 1920;
    c.sourceHeight = 1080;
    c.duration = 42.4;
    const QString text = estimateText(c);
    const QString bytes = formatByteCount(1'500'000'000);
    const QString half = formatByteCount(1'250'000);
    QLocale::setDefault(before);
    std::setlocale(LC_ALL, cBefore.c_str());
    EXPECT_EQ(text, QString::fromUtf8("~55.6 MB \u2022 42s \u2022 1920\u00d71080  (estimate \u00b130%)"));
    EXPECT_EQ(bytes, QStringLiteral("1.50 GB"));
    EXPECT_EQ(half, QStringLiteral("1.2 MB"));
}

} // namespace
} // namespace kelvara
