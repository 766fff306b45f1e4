#include "playback/EnhancedMicCache.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "playback/ExportConfigBuilder.h"

#include "core/Numbers.h"
#include "model/TimelineItemWrite.h"
#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kelvara::test {
namespace {

QString text(double value) { return qFormat("{}", value); }
QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
QString text(const QUrl& value) { return value.fileName(); }
template <typename T>
QString text(const std::optional<T>& value)
{
    return value ? text(*value) : QStringLiteral("none");
}
QString text(std::optional<int> value) { return value ? qFormat("{}", *value) : QStringLiteral("none"); }
QString text(const ExportAudioTrack& t)
{
    return qFormat("{} at {} vol {} trim {} for {} fades {}/{}", t.url.fileName().toStdString(), t.startTime, t.volume,
                   t.trimStart, text(t.duration).toStdString(), t.fadeIn, t.fadeOut);
}

struct Row {
    const char* field;
    QString actual;
    QString expected;
};

void expectRows(const std::vector<Row>& rows)
{
    for (const auto& row : rows)
        EXPECT_EQ(row.actual.toStdString(), row.expected.toStdString()) << row.field;
}

class ExportConfigBuilderTest : public TempHomeTest {
protected:
    std::shared_ptr<EditorState> state = EditorState::create();

    static QUrl file(const char* name) { return QUrl::fromLocalFile(QStringLiteral("/media/") + QString::fromUtf8(name)); }

    static VideoClip clip(double start, double length)
    {
        VideoClip c;
        c.sourceURL = file("recording.mov");
        c.sourceStartTime = start;
        c.sourceDuration = length;
        return c;
    }
    static AudioTrack audioTrack(const char* name, double start, double volume, bool muted = false, bool soloed = false)
    {
        AudioTrack t;
        t.url = file(name);
        t.startTime = start;
        t.volume = volume;
        t.isMuted = muted;
        t.isSoloed = soloed;
        return t;
    }
    std::shared_ptr<TimelineItem> addItem(TimelineItemType type, double start, double length)
    {
        auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), type, start, length, 0);
        DocumentRestore::modify(state->timelineItems, [&](auto& items) { items.push_back(item); });
        return item;
    }
    std::shared_ptr<TimelineItem> addAudioClip(double start, double length, double volume, bool muted = false)
    {
        auto item = addItem(TimelineItemType::audioClip, start, length);
        AudioClipData data;
        data.url = file("clip.m4a");
        data.volume = volume;
        data.isMuted = muted;
        data.trimStart = 0.2;
        data.fadeInDuration = 0.1;
        data.fadeOutDuration = 0.3;
        TimelineItemWrite::set(item->audioClip, data);
        return item;
    }
};

TEST_F(ExportConfigBuilderTest, ARichProjectBecomesTheExpectedDescription)
{
    // Clips 0…4 s and 6…8 s of the recording: 6 s of source. A cut at 1…1.5 s and double speed at
    // 2…4 s leave 4.5 s on the timeline.
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip(0, 4), clip(6, 2)});
    PlaybackRuntime::set(state->duration, 6);
    DocumentRestore::set(state->cutRegions, std::vector<CutPair>{{1.0, 1.5}});
    SpeedSegment fast;
    fast.startTime = 2;
    fast.endTime = 4;
    fast.speed = 2;
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{fast});
    DocumentRestore::set(state->exportFormat, ExportFormat::mov);
    DocumentRestore::set(state->exportQuality, ExportQuality::fhd1080);
    DocumentRestore::set(state->padding, 0.1);
    DocumentRestore::set(state->backgroundType, BackgroundType::gradient);
    DocumentRestore::set(state->wallpaperPreset, WallpaperPreset::storm);
    DocumentRestore::set(state->backgroundImageURL, file("backdrop.png"));
    DocumentRestore::set(state->speed, 1.5);
    DocumentRestore::set(state->cursorHighlightColor, QColor::fromRgbF(1.0f, 0.5f, 0.0f, 0.25f));
    DocumentRestore::set(state->sourceSystemAudioTrackIndex, 1);
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, 0);
    DocumentRestore::set(state->micVolume, 0.5);
    DocumentRestore::setSilently(state->volumeNormalization, true);
    PlaybackRuntime::set(state->micLoudnessGain, 2.0f);
    DocumentRestore::setSilently(state->noiseReduction, true);
    DocumentRestore::set(state->audioTracks, std::vector<AudioTrack>{audioTrack("music.m4a", 0.5, 0.8), audioTrack("voice.m4a", 1, 0.7, true)});
    // With two clips the cached cleaned microphone is carried too: it stands in for the
    // recording's microphone in every clip.
    const QString cached = tempHome.path(QStringLiteral("cleaned.caf"));
    QFile(cached).open(QIODevice::WriteOnly);
    insertEnhancedMicFile(*state, EnhanceCacheKey{file("recording.mov"), 0, {true, false, false}}, cached);
    DocumentRestore::modify(state->cameras, [&](std::vector<CameraTrack>& cameras) {
        cameras[0].enabled = true;
        cameras[0].position = WebcamPosition::topRight;
        cameras[0].aspect = WebcamAspect::square;
        cameras[0].borderColor = QColor();
        cameras[0].startOffset = 0.25;
        cameras[1].enabled = true;
        cameras[1].url = file("webcam2.mov");
        cameras[1].aspect = WebcamAspect::landscape;
        cameras[1].startOffset = 1.5;
    });
    // Edited 2…2.5 s lies in the doubled stretch: source 3…4 s.
    addAudioClip(2.0, 0.5, 1.5);
    addAudioClip(0.5, 1.0, 1.0, true);
    auto title = addItem(TimelineItemType::textOverlay, 1.0, 2.0);
    TextOverlayData words;
    words.position = OverlayPosition::topRight;
    TimelineItemWrite::set(title->textOverlay, words);
    auto hidden = addItem(TimelineItemType::blurRegion, 0, 1);
    TimelineItemWrite::set(hidden->isVisible, false);

    AppSettings settings;
    settings.quickExportFrameRate = QuickExportFrameRate::fps30;
    settings.quickExportCompression = ExportCompression::web;
    ExportAudioTrack click{file("click.caf"), 1.25, 0.6, 0, std::nullopt, 0, 0};

    const ExportConfig c = makeExportConfig(*state, settings, {click});
    expectRows({
        {"format", toRawString(c.format), "MOV"},
        {"quality", toRawString(c.quality), "1080p"},
        {"background", toRawString(c.background), "Storm"},
        {"backgroundImageURL", text(c.backgroundImageURL), "backdrop.png"},
        {"padding", text(c.padding), "0.1"},
        {"speed", text(c.speed), "1.5"},
        {"videoClips", qFormat("{} {}+{} {}+{}", c.videoClips.size(), c.videoClips[0].sourceStartTime,
                               c.videoClips[0].sourceDuration, c.videoClips[1].sourceStartTime, c.videoClips[1].sourceDuration),
         "2 0+4 6+2"},
        {"cutRegions", qFormat("{} {}…{}", c.cutRegions.size(), c.cutRegions[0].start, c.cutRegions[0].end), "1 1…1.5"},
        {"speedSegments", qFormat("{} {}…{} x{}", c.speedSegments.size(), c.speedSegments[0].startTime,
                                  c.speedSegments[0].endTime, c.speedSegments[0].speed),
         "1 2…4 x2"},
        {"clickHighlight", qFormat("{:.3f} {:.3f} {:.3f} {:.3f}", c.clickHighlightR, c.clickHighlightG, c.clickHighlightB, c.clickHighlightA),
         "1.000 0.500 0.000 0.250"},
        {"compression", toRawString(c.compression), "Web"},
        {"frameRate", text(double(c.frameRate)), "30"},
        {"systemAudioTrackIndex", text(c.systemAudioTrackIndex), "1"},
        {"microphoneTrackIndex", text(c.microphoneTrackIndex), "0"},
        {"systemAudioVolume", text(c.systemAudioVolume), "1"},
        {"microphoneVolume", text(c.microphoneVolume), "1"},
        {"preRenderedMicURL", text(c.preRenderedMicURL), "cleaned.caf"},
        {"additionalAudioTracks", QString::number(c.additionalAudioTracks.size()), "3"},
        {"additionalAudioTracks[0]", text(c.additionalAudioTracks[0]), "music.m4a at 0.5 vol 0.8 trim 0 for none fades 0/0"},
        {"additionalAudioTracks[1]", text(c.additionalAudioTracks[1]), "voice.m4a at 1 vol 0 trim 0 for none fades 0/0"},
        {"additionalAudioTracks[2]", text(c.additionalAudioTracks[2]), "clip.m4a at 3 vol 1.5 trim 0.2 for 1 fades 0.1/0.3"},
        {"sfxEvents", text(c.sfxEvents.at(0)), "click.caf at 1.25 vol 0.6 trim 0 for none fades 0/0"},
        {"webcamEnabled", text(c.webcamEnabled), "true"},
        {"webcamStartOffset", text(c.webcamStartOffset), "0.25"},
        {"webcamPosition", c.webcamPosition, "Top Right"},
        {"webcamAspect", c.webcamAspect, "1:1"},
        {"webcamBorderColor", qFormat("{:.3f} {:.3f} {:.3f}", c.webcamBorderColorR, c.webcamBorderColorG, c.webcamBorderColorB), "1.000 1.000 1.000"},
        {"webcamBorderBeamColor", qFormat("{:.3f} {:.3f} {:.3f}", c.webcamBorderBeamColorR, c.webcamBorderBeamColorG, c.webcamBorderBeamColorB),
         "0.400 0.700 1.000"},
        {"camera2", c.camera2 ? c.camera2->position + " " + c.camera2->aspect + " " + text(c.camera2->startOffset) : "none",
         "Bottom Right 16:9 1.5"},
        {"overlayItems", QString::number(c.overlayItems.size()), "3"},
        {"overlayItems types", c.overlayItems[0].type + " " + c.overlayItems[1].type + " " + c.overlayItems[2].type,
         "Audio Audio Text"},
        {"overlay text position", qFormat("{} {}", *c.overlayItems[2].textPositionX, *c.overlayItems[2].textPositionY), "0.85 0.12"},
    });
}

TEST_F(ExportConfigBuilderTest, SoloAndMuteDecideTheVolumes)
{
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip(0, 10)});
    PlaybackRuntime::set(state->duration, 10);
    DocumentRestore::set(state->micVolume, 0.5);
    DocumentRestore::setSilently(state->volumeNormalization, false);
    PlaybackRuntime::set(state->micLoudnessGain, 2.0f);
    AppSettings settings;
    EXPECT_DOUBLE_EQ(makeExportConfig(*state, settings, {}).microphoneVolume, 0.5);

    DocumentRestore::set(state->audioTracks, std::vector<AudioTrack>{audioTrack("a.m4a", 0, 0.8, false, true), audioTrack("b.m4a", 0, 0.7)});
    addAudioClip(1, 2, 0.9);
    addAudioClip(4, 0.005, 0.9);   // 0.01 s or less of source: left out
    addAudioClip(9.5, 3, 0.9);     // starts inside, ends past the edit
    addAudioClip(11, 3, 0.9);      // wholly past the edit
    const auto c = makeExportConfig(*state, settings, {});
    EXPECT_DOUBLE_EQ(c.systemAudioVolume, 0.0);
    EXPECT_DOUBLE_EQ(c.microphoneVolume, 0.0);
    ASSERT_EQ(c.additionalAudioTracks.size(), 4u);
    EXPECT_DOUBLE_EQ(c.additionalAudioTracks[0].volume, 0.8);
    EXPECT_DOUBLE_EQ(c.additionalAudioTracks[1].volume, 0.0);
    EXPECT_DOUBLE_EQ(c.additionalAudioTracks[2].volume, 0.9);
    EXPECT_DOUBLE_EQ(c.additionalAudioTracks[3].startTime, 9.5);
    EXPECT_DOUBLE_EQ(*c.additionalAudioTracks[3].duration, 0.5);
}

TEST_F(ExportConfigBuilderTest, OneClipCarriesItsCachedCleanedMicrophoneWhileTheFileExists)
{
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip(0, 10)});
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
    const QString cached = tempHome.path(QStringLiteral("cleaned.caf"));
    QFile(cached).open(QIODevice::WriteOnly);
    insertEnhancedMicFile(*state, EnhanceCacheKey{file("recording.mov"), 1, {true, false, false}}, cached);
    struct Case {
        bool noiseReduction, isolation;
        bool carried;
    };
    for (const Case& c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
        DocumentRestore::setSilently(state->noiseReduction, c.noiseReduction);
        DocumentRestore::setSilently(state->micWasCapturedWithVoiceIsolation, c.isolation);
        EXPECT_EQ(cachedEnhancedMicURL(*state).has_value(), c.carried) << c.noiseReduction << c.isolation;
    }
    DocumentRestore::setSilently(state->noiseReduction, true);
    DocumentRestore::setSilently(state->micWasCapturedWithVoiceIsolation, false);
    QFile::remove(cached);
    EXPECT_FALSE(cachedEnhancedMicURL(*state));
}

TEST_F(ExportConfigBuilderTest, BackgroundStyleFollowsTypePaddingAndImages)
{
    struct Case {
        double padding;
        BackgroundType type;
        bool systemWallpaper, image;
        BackgroundStyle style;
        const char* imageURL;
    };
    const Case cases[] = {
        {0, BackgroundType::image, false, true, BackgroundStyle::none, "chosen.png"},
        {0.1, BackgroundType::wallpaper, true, true, BackgroundStyle::customImage, "wallpaper.heic"},
        {0.1, BackgroundType::wallpaper, false, false, BackgroundStyle::sunset, "none"},
        {0.1, BackgroundType::color, false, false, BackgroundStyle::darkGradient, "none"},
        {0.1, BackgroundType::image, false, false, BackgroundStyle::darkGradient, "none"},
        {0.1, BackgroundType::image, false, true, BackgroundStyle::customImage, "chosen.png"},
        {std::nan(""), BackgroundType::gradient, false, false, BackgroundStyle::none, "none"},
    };
    DocumentRestore::set(state->wallpaperPreset, WallpaperPreset::sunset);
    AppSettings settings;
    for (const auto& c : cases) {
        DocumentRestore::set(state->padding, c.padding);
        DocumentRestore::set(state->backgroundType, c.type);
        DocumentRestore::set(state->systemWallpaperURL, c.systemWallpaper ? std::optional(file("wallpaper.heic")) : std::nullopt);
        DocumentRestore::set(state->backgroundImageURL, c.image ? std::optional(file("chosen.png")) : std::nullopt);
        const auto config = makeExportConfig(*state, settings, {});
        EXPECT_EQ(config.background, c.style) << toRawString(c.type).data() << c.padding;
        EXPECT_EQ(text(config.backgroundImageURL), QString::fromUtf8(c.imageURL)) << toRawString(c.type).data();
        // What is drawn if the picture cannot be read: the chosen preset.
        EXPECT_EQ(config.backgroundImageFallback,
                  c.style == BackgroundStyle::customImage ? std::optional(BackgroundStyle::sunset) : std::nullopt)
            << toRawString(c.type).data();
    }
}

TEST_F(ExportConfigBuilderTest, ColourAndGradientBackgroundsCarryTheEditorsOwnColours)
{
    DocumentRestore::set(state->padding, 0.1);
    DocumentRestore::set(state->solidColor, QColor::fromRgbF(1, 0, 0));
    DocumentRestore::set(state->gradientColor1, QColor::fromRgbF(0, 1, 0));
    DocumentRestore::set(state->gradientColor2, QColor::fromRgbF(0, 0, 1));
    DocumentRestore::set(state->backgroundBlur, 12);
    AppSettings settings;
    auto rgb = [](const std::optional<std::array<double, 3>>& c) {
        return c ? qFormat("{} {} {}", (*c)[0], (*c)[1], (*c)[2]) : QStringLiteral("none");
    };
    struct Case {
        BackgroundType type;
        const char* solid;
        const char* start;
        const char* end;
    };
    for (const Case& c : {Case{BackgroundType::color, "1 0 0", "none", "none"}, Case{BackgroundType::gradient, "none", "0 1 0", "0 0 1"},
                          Case{BackgroundType::wallpaper, "none", "none", "none"}}) {
        DocumentRestore::set(state->backgroundType, c.type);
        const auto config = makeExportConfig(*state, settings, {});
        SCOPED_TRACE(toRawString(c.type).data());
        EXPECT_EQ(rgb(config.backgroundSolidColor), QString::fromUtf8(c.solid));
        EXPECT_EQ(rgb(config.backgroundGradientStart), QString::fromUtf8(c.start));
        EXPECT_EQ(rgb(config.backgroundGradientEnd), QString::fromUtf8(c.end));
        EXPECT_DOUBLE_EQ(config.backgroundBlur, 12);
    }
}

TEST_F(ExportConfigBuilderTest, VideoOverlaysCarryTheirMovieAndItsSoundAtTheirVolume)
{
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip(0, 10)});
    PlaybackRuntime::set(state->duration, 10);
    auto addVideo = [&](double start, double volume, bool muted) {
        auto item = addItem(TimelineItemType::videoOverlay, start, 2);
        VideoOverlayData video;
        video.url = file("pip.mov");
        video.position = OverlayPosition::topLeft;
        video.size = 0.3;
        video.volume = volume;
        video.isMuted = muted;
        TimelineItemWrite::set(item->videoOverlay, video);
    };
    addVideo(1, 0.7, false);
    addVideo(4, 0.7, true);
    addVideo(6, 0, false);
    AppSettings settings;
    const auto c = makeExportConfig(*state, settings, {});
    ASSERT_EQ(c.overlayItems.size(), 3u);
    for (const auto& item : c.overlayItems) {
        EXPECT_EQ(text(item.videoURL), QStringLiteral("pip.mov"));
        EXPECT_EQ(qFormat("{} {} {}", *item.videoPositionX, *item.videoPositionY, *item.videoSize), QStringLiteral("0.15 0.12 0.3"));
    }
    ASSERT_EQ(c.additionalAudioTracks.size(), 1u) << "muted and silent movies add no sound";
    EXPECT_EQ(text(c.additionalAudioTracks[0]), QStringLiteral("pip.mov at 1 vol 0.7 trim 0 for 2 fades 0/0"));
}

TEST(ExportOverlayItem, PayloadsBecomeFlatFields)
{
    struct Case {
        OverlayPosition position;
        double x, y;
    };
    for (const Case& c : {Case{OverlayPosition::topRight, 0.85, 0.12}, Case{OverlayPosition::bottomLeft, 0.15, 0.88},
                          Case{OverlayPosition::center, 0.5, 0.5}, Case{OverlayPosition::custom, 0.3, 0.7},
                          Case{OverlayPosition::centerRight, 0.85, 0.5}}) {
        TimelineItem text(QUuid::createUuid(), TimelineItemType::textOverlay, 0, 1, 0);
        TextOverlayData words;
        words.position = c.position;
        words.customX = 0.3;
        words.customY = 0.7;
        words.textColor = QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.5f);
        TimelineItemWrite::set(text.textOverlay, words);
        const auto out = makeExportOverlayItem(text);
        EXPECT_DOUBLE_EQ(*out.textPositionX, c.x);
        EXPECT_DOUBLE_EQ(*out.textPositionY, c.y);
        EXPECT_NEAR(*out.textColorA, 0.5, 1e-4);
        EXPECT_FALSE(out.textBgColorR);
        EXPECT_DOUBLE_EQ(*out.textBgOpacity, 0.6);
        EXPECT_EQ(*out.animationInType, QStringLiteral("Fade In"));
    }

    TimelineItem image(QUuid::createUuid(), TimelineItemType::imageOverlay, 2, 3, 0);
    ImageOverlayData picture;
    picture.position = OverlayPosition::centerRight;
    picture.animationOut = OverlayAnimation::slideUp;
    TimelineItemWrite::set(image.imageOverlay, picture);
    auto out = makeExportOverlayItem(image);
    EXPECT_DOUBLE_EQ(*out.imagePositionX, 0.85);
    EXPECT_DOUBLE_EQ(*out.imagePositionY, 0.5);
    EXPECT_DOUBLE_EQ(*out.textPositionY, 0.88);
    EXPECT_DOUBLE_EQ(*out.textColorA, 1.0);
    EXPECT_EQ(*out.animationOutType, QStringLiteral("Slide Up"));
    EXPECT_FALSE(out.text);

    TimelineItem transition(QUuid::createUuid(), TimelineItemType::transition, 4, 0.75, 0);
    TimelineItemWrite::set(transition.transition, TransitionData{TransitionType::fadeBlack, 2.0, 3});
    out = makeExportOverlayItem(transition);
    EXPECT_EQ(*out.transitionType, QStringLiteral("Fade to Black"));
    EXPECT_EQ(*out.transitionAtCutIndex, 3);
    EXPECT_DOUBLE_EQ(out.duration, 0.75);
    EXPECT_FALSE(out.animationInType);

    TimelineItem blur(QUuid::createUuid(), TimelineItemType::blurRegion, 0, 1, 0);
    BlurRegionData region;
    region.style = BlurRegionData::BlurStyle::pixelate;
    region.keyframes = {BlurKeyframe{0.5, 0.1, 0.2, 0.3, 0.4}};
    TimelineItemWrite::set(blur.blurRegion, region);
    out = makeExportOverlayItem(blur);
    EXPECT_EQ(*out.blurStyle, QStringLiteral("Pixelate"));
    ASSERT_EQ(out.blurKeyframes->size(), 1u);
    EXPECT_DOUBLE_EQ(out.blurKeyframes->front().width, 0.3);
    EXPECT_FALSE(out.fontSize);

    TimelineItem annotation(QUuid::createUuid(), TimelineItemType::annotation, 0, 1, 0);
    AnnotationData mark;
    mark.color = QColor();
    TimelineItemWrite::set(annotation.annotation, mark);
    out = makeExportOverlayItem(annotation);
    EXPECT_EQ(qFormat("{} {} {}", *out.annotationColorR, *out.annotationColorG, *out.annotationColorB), QStringLiteral("1 0 0"));
    EXPECT_EQ(*out.annotationShape, QStringLiteral("Arrow"));
}

TEST(ExportOverlayItem, BlursThatDoNotAnimateInAreNeverFadedByTheExport)
{
    const struct {
        bool animateIn;
        std::optional<double> animationDuration;
    } cases[] = {{false, 0.0}, {true, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "animateIn " << c.animateIn);
        TimelineItem blur(QUuid::createUuid(), TimelineItemType::blurRegion, 1, 2, 0);
        BlurRegionData region;
        region.animateIn = c.animateIn;
        TimelineItemWrite::set(blur.blurRegion, region);
        const auto out = makeExportOverlayItem(blur);
        EXPECT_EQ(out.animationDuration, c.animationDuration);
        EXPECT_FALSE(out.animationInType);
    }
}

} // namespace
} // namespace kelvara::test
