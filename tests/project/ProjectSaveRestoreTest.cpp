#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/MediaLibraryItem.h"
#include "editor/PlaybackRuntime.h"
#include "model/TimelineItem.h"
#include "model/TimelineItemWrite.h"
#include "project/ProjectFolder.h"
#include "project/ProjectOpening.h"
#include "project/ProjectRestore.h"
#include "project/ProjectSaving.h"
#include "support/EventLoop.h"
#include "support/Files.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace kelvara {
namespace {

using test::readFile;
using test::writeFile;

QByteArray withoutSavedAt(QByteArray bytes)
{
    return QString::fromUtf8(bytes).replace(QRegularExpression(QStringLiteral("\"savedAt\":\"[^\"]*\"")), QString()).toUtf8();
}

class ProjectSaveRestoreTest : public test::TempHomeTest {
protected:
    void SetUp() override
    {
        folder = tempHome.path(QStringLiteral("Kelvara Projects/Kelvara 2025-03-03 at 14.05.09.kelvara"));
        project = Project::forFolder(folder);
        writeFile(folder + QStringLiteral("/recording.mov"));
        writeFile(folder + QStringLiteral("/media/overlay.png"));
        writeFile(tempHome.path(QStringLiteral("Pictures/backdrop.png")));
        writeFile(tempHome.path(QStringLiteral(".local/share/backgrounds/wallpaper.png")));
        writeFile(tempHome.path(QStringLiteral("Music/song.m4a")));
    }

    Status save(const EditorState& state)
    {
        std::optional<Status> result;
        saveProject(project, state, [&](Status status) { result = status; });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return result.value_or(Error("no answer"));
    }

    std::shared_ptr<EditorState> reopen()
    {
        auto opened = openProjectDocument(project);
        EXPECT_TRUE(opened.snapshot) << (opened.problem ? opened.problem->message.toStdString() : "");
        auto state = EditorState::create();
        if (opened.snapshot)
            applyProjectSnapshot(*opened.snapshot, *state);
        return state;
    }

    QUrl file(const QString& relative) const { return QUrl::fromLocalFile(tempHome.path(relative)); }

    // Every record kind and every payload, each field away from its default.
    void populate(EditorState& s)
    {
        DocumentRestore::set(s.screenWidth, 2560);
        DocumentRestore::set(s.screenHeight, 1600);
        PlaybackRuntime::set(s.duration, 42.5);
        DocumentRestore::set(s.sourceMicrophoneTrackIndex, 1);
        DocumentRestore::set(s.cursorEvents, std::vector<CursorEvent>{{0.1, 10.25, 20.5, false, CursorType::iBeam, false},
                                                  {0.2, 11, 21, true, CursorType::pointingHand, true}});
        ZoomRegion zoom;
        zoom.startTime = 1;
        zoom.zoomInTime = 1.5;
        zoom.zoomOutTime = 3;
        zoom.endTime = 3.5;
        zoom.zoomLevel = 2.25;
        zoom.centerX = 0.1;
        zoom.centerY = 0.9;
        DocumentRestore::set(s.zoomRegions, std::vector<ZoomRegion>{zoom});
        DocumentRestore::set(s.keyPressEvents, std::vector<KeyPressEvent>{{0.5, KeyPressClass::space}, {0.7, KeyPressClass::enter}});

        VideoClip clip;
        clip.sourceURL = QUrl::fromLocalFile(folder + QStringLiteral("/recording.mov"));
        clip.sourceStartTime = 0.5;
        clip.sourceDuration = 30.125;
        clip.sourceTotalDuration = 42.5;
        clip.label = QStringLiteral("recording");
        VideoClip offline = clip;
        offline.sourceURL = file(QStringLiteral("Unplugged/other.mov"));
        offline.label = QStringLiteral("other ünïcödé");
        DocumentRestore::set(s.videoClips, std::vector<VideoClip>{clip, offline});
        DocumentRestore::set(s.cutRegions, std::vector<CutPair>{{2, 3}, {10, 12.5}});
        SpeedSegment segment;
        segment.startTime = 4;
        segment.endTime = 6;
        segment.speed = 2.5;
        segment.easeIn = false;
        DocumentRestore::set(s.speedSegments, std::vector<SpeedSegment>{segment});

        auto text = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::textOverlay, 1, 2, 0);
        TextOverlayData t;
        t.text = QStringLiteral("Hello \"world\" / ✓");
        t.backgroundColor = QColor::fromRgbF(0.2f, 0.3f, 0.4f, 0.5f);
        t.position = OverlayPosition::custom;
        t.alignment = 2;
        t.animationOut = OverlayAnimation::typewriter;
        t.fontWeight = QStringLiteral("Black");
        TimelineItemWrite::set(text->textOverlay, t);
        TimelineItemWrite::set(text->label, QStringLiteral("title"));
        TimelineItemWrite::set(text->isLocked, true);
        auto image = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::imageOverlay, 2, 3, 1);
        ImageOverlayData i;
        i.url = QUrl::fromLocalFile(folder + QStringLiteral("/media/overlay.png"));
        i.position = OverlayPosition::topRight;
        i.animationIn = OverlayAnimation::slideLeft;
        TimelineItemWrite::set(image->imageOverlay, i);
        TimelineItemWrite::set(image->isVisible, false);
        // Kind and payloads are independent: this video item also carries a text.
        auto video = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::videoOverlay, 3, 4, 2);
        VideoOverlayData v;
        v.url = file(QStringLiteral("Movies/insert.mov"));
        v.volume = 0.25;
        v.isMuted = true;
        TimelineItemWrite::set(video->videoOverlay, v);
        TimelineItemWrite::set(video->textOverlay, TextOverlayData{});
        auto audio = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::audioClip, 0, 10, 3);
        AudioClipData a;
        a.url = file(QStringLiteral("Music/song.m4a"));
        a.name = QStringLiteral("song");
        a.fadeInDuration = 0.5;
        a.fileDuration = 180.25;
        a.trimStart = 12;
        TimelineItemWrite::set(audio->audioClip, a);
        auto blur = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::blurRegion, 5, 1, 0);
        BlurRegionData b;
        b.style = BlurRegionData::BlurStyle::solid;
        b.isContentSpace = true;
        b.keyframes = {BlurKeyframe{0, 0.1, 0.2, 0.3, 0.4}, BlurKeyframe{1, 0.2, 0.3, 0.3, 0.4}};
        b.extraPadding = 0.02;
        TimelineItemWrite::set(blur->blurRegion, b);
        auto focus = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::focusRegion, 6, 1, 1);
        TimelineItemWrite::set(focus->focusRegion, FocusRegionData{0.1, 0.2, 0.3, 0.4, 0.5, 7, 9, false});
        auto annotation = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::annotation, 7, 1, 2);
        AnnotationData n;
        n.shape = AnnotationShape::callout;
        n.calloutText = QStringLiteral("look");
        TimelineItemWrite::set(annotation->annotation, n);
        auto transition = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::transition, 8, 1, 0);
        TimelineItemWrite::set(transition->transition, TransitionData{TransitionType::wipe, 0.75, 1});
        DocumentRestore::set(s.timelineItems, std::vector<std::shared_ptr<TimelineItem>>{text, image, video, audio, blur, focus, annotation, transition});
        DocumentRestore::set(s.overlayTrackCount, 4);

        TimelineMarker marker;
        marker.time = 9.5;
        marker.label = QStringLiteral("here");
        marker.color = QColor::fromRgbF(0.1f, 0.6f, 0.3f, 1.0f);
        DocumentRestore::set(s.timelineMarkers, std::vector<TimelineMarker>{marker});
        DocumentRestore::set(s.mediaLibrary, std::vector<std::shared_ptr<MediaLibraryItem>>{
            MediaLibraryItem::create(newUuid(), QUrl::fromLocalFile(folder + QStringLiteral("/media/overlay.png")),
                                     MediaLibraryKind::image, QStringLiteral("overlay"), 0),
            MediaLibraryItem::create(newUuid(), file(QStringLiteral("Unplugged/clip.mov")), MediaLibraryKind::video,
                                     QStringLiteral("clip"), 12.5)});
        DocumentRestore::set(s.markIn, 1.25);
        DocumentRestore::set(s.markOut, 20.0);
        DocumentRestore::set(s.speed, 1.5);
        DocumentRestore::set(s.padding, 0.08);
        DocumentRestore::set(s.cornerRadius, 20);
        DocumentRestore::set(s.shadowRadius, 30);
        DocumentRestore::set(s.shadowOpacity, 0.25);
        DocumentRestore::set(s.insetPadding, 4);
        DocumentRestore::set(s.backgroundType, BackgroundType::image);
        DocumentRestore::set(s.backgroundStyle, BackgroundStyle::customImage);
        DocumentRestore::set(s.wallpaperPreset, WallpaperPreset::sequoia);
        DocumentRestore::set(s.backgroundBlur, 3);
        DocumentRestore::set(s.gradientColor1, QColor::fromRgbF(0.9f, 0.1f, 0.2f, 1.0f));
        DocumentRestore::set(s.gradientColor2, QColor::fromRgbF(0.1f, 0.1f, 0.9f, 1.0f));
        DocumentRestore::set(s.solidColor, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f));
        DocumentRestore::set(s.backgroundImageURL, std::optional<QUrl>(file(QStringLiteral("Pictures/backdrop.png"))));
        DocumentRestore::set(s.systemWallpaperURL, std::optional<QUrl>(file(QStringLiteral(".local/share/backgrounds/wallpaper.png"))));
        DocumentRestore::set(s.cursorEnabled, false);
        DocumentRestore::set(s.cursorSize, 2);
        DocumentRestore::set(s.cursorSmoothing, false);
        DocumentRestore::set(s.cursorHighlight, true);
        DocumentRestore::set(s.cursorHighlightColor, QColor::fromRgbF(0.0f, 1.0f, 0.0f, 0.5f));
        DocumentRestore::set(s.clickAnimation, true);
        DocumentRestore::set(s.cursorPressEffect, false);
        DocumentRestore::set(s.autoHideCursor, true);
        DocumentRestore::modify(s.cameras, [](std::vector<CameraTrack>& tracks) {
            tracks[0].position = WebcamPosition::topRight;
            tracks[0].aspect = WebcamAspect::landscape;
            tracks[0].size = 0.3;
            tracks[0].borderColor = QColor::fromRgbF(1.0f, 0.0f, 0.0f, 1.0f);
            tracks[0].startOffset = 0.75;
            tracks[0].fullscreenRegions = {WebcamFullscreenRegion{newUuid(), 1, 1.5, 2.5, 3}};
            tracks[1].enabled = true;
            tracks[1].mirror = true;
            tracks[1].shadowYOffset = 8;
            tracks[1].fullscreenRegions = {WebcamFullscreenRegion{newUuid(), 5, 5.5, 6.5, 7}};
        });
        DocumentRestore::set(s.autoZoom, false);
        DocumentRestore::set(s.zoomLevel, 3);
        DocumentRestore::set(s.glideEnabled, true);
        DocumentRestore::set(s.glideSpeed, 0.75);
        DocumentRestore::set(s.systemAudioVolume, 0.4);
        DocumentRestore::set(s.micVolume, 1.2);
        DocumentRestore::set(s.noiseReduction, true);
        DocumentRestore::set(s.voiceClarity, true);
        DocumentRestore::set(s.micWasCapturedWithVoiceIsolation, true);
        DocumentRestore::set(s.clickSoundEnabled, true);
        DocumentRestore::set(s.clickSoundID, QStringLiteral("bubble"));
        DocumentRestore::set(s.clickSoundVolume, 0.3);
        DocumentRestore::set(s.keyboardSoundEnabled, true);
        DocumentRestore::set(s.keyboardSoundKitID, QStringLiteral("typewriter"));
        DocumentRestore::set(s.keyboardSoundVolume, 0.2);
        DocumentRestore::set(s.zoomSoundEnabled, true);
        DocumentRestore::set(s.zoomSoundID, QStringLiteral("zoomAir"));
        DocumentRestore::set(s.zoomSoundVolume, 0.1);
        DocumentRestore::set(s.exportFormat, ExportFormat::gif);
        DocumentRestore::set(s.exportQuality, ExportQuality::hd720);
        DocumentRestore::set(s.aspectRatio, AspectRatio::vertical);
        DocumentRestore::set(s.deviceFrame, DeviceFrame::iphone15ProMax);
        DocumentRestore::set(s.showReflection, true);
        DocumentRestore::set(s.cameraTransform, CameraTransform{0.1, 0.2, 0.3, 1.1, 0.05, -0.05, 5});
        CameraRegion region;
        region.startTime = 2;
        region.camInTime = 2.5;
        region.camOutTime = 4;
        region.endTime = 4.5;
        region.transform = CameraTransform{0.3, 0, 0, 1.2, 0, 0, 6};
        region.easing = CameraEasing::smootherstep;
        DocumentRestore::set(s.cameraRegions, std::vector<CameraRegion>{region});
    }

    QString folder;
    Project project;
};

TEST_F(ProjectSaveRestoreTest, FullDocumentSurvivesSaveAndRestoreByteForByte)
{
    auto state = EditorState::create();
    populate(*state);
    ASSERT_TRUE(save(*state));
    const QByteArray first = readFile(project.documentPath());
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(first.contains(R"("sourceURLPath":"./recording.mov")"));
    EXPECT_TRUE(first.contains(R"("urlPath":"./media/overlay.png")"));
    EXPECT_TRUE(first.contains(("\"imageURLPath\":\"" + tempHome.path(QStringLiteral("Pictures/backdrop.png"))).toUtf8()));
    EXPECT_FALSE(first.contains("keyPressTimestamps") || first.contains("keyboardSoundID") || first.contains("null"));

    auto restored = reopen();
    EXPECT_EQ(restored->timelineItems().size(), 8u);
    EXPECT_EQ(restored->timelineItems()[0]->id(), state->timelineItems()[0]->id());
    EXPECT_TRUE(restored->timelineItems()[2]->textOverlay().has_value());
    // The unplugged clip and library entry stay, flagged offline; what is present is not.
    ASSERT_EQ(restored->videoClips().size(), 2u);
    EXPECT_FALSE(restored->videoClips()[0].isOffline);
    EXPECT_TRUE(restored->videoClips()[1].isOffline);
    EXPECT_TRUE(ExportVideoClip::from(restored->videoClips()[1]).isOffline);
    ASSERT_EQ(restored->mediaLibrary().size(), 2u);
    EXPECT_FALSE(restored->mediaLibrary()[0]->isOffline());
    EXPECT_TRUE(restored->mediaLibrary()[1]->isOffline());
    EXPECT_EQ(restored->mediaLibrary()[1]->duration(), 12.5);
    EXPECT_EQ(restored->cameras()[0].startOffset, 0.75);
    EXPECT_EQ(restored->cameras()[1].fullscreenRegions.size(), 1u);
    EXPECT_EQ(restored->keyboardSoundKitID(), QStringLiteral("typewriter"));
    EXPECT_EQ(restored->overlayTrackCount(), 4);

    // What the editor window takes from the document itself before the restore.
    const auto opened = openProjectDocument(project);
    DocumentRestore::set(restored->cursorEvents, opened.snapshot->cursorEvents);
    DocumentRestore::set(restored->zoomRegions, opened.snapshot->zoomRegions);
    DocumentRestore::set(restored->keyPressEvents, keyPressEventsFromSnapshot(*opened.snapshot));
    DocumentRestore::set(restored->screenWidth, opened.snapshot->screenWidth);
    DocumentRestore::set(restored->screenHeight, opened.snapshot->screenHeight);
    PlaybackRuntime::set(restored->duration, opened.snapshot->duration);
    DocumentRestore::set(restored->sourceMicrophoneTrackIndex, 1);

    ASSERT_TRUE(save(*restored));
    EXPECT_EQ(withoutSavedAt(readFile(project.documentPath())).toStdString(), withoutSavedAt(first).toStdString());
}

TEST_F(ProjectSaveRestoreTest, GermanLocaleWritesAndReadsTheSameBytes)
{
    auto state = EditorState::create();
    populate(*state);
    ASSERT_TRUE(save(*state));
    const QByteArray plain = readFile(project.documentPath());

    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/install-deps.sh generates it)";
    ASSERT_TRUE(save(*state));
    const QByteArray german = readFile(project.documentPath());
    auto restored = reopen();
    std::setlocale(LC_ALL, previous.c_str());

    EXPECT_EQ(withoutSavedAt(german), withoutSavedAt(plain));
    EXPECT_EQ(restored->padding(), 0.08);
    EXPECT_EQ(restored->videoClips().at(0).sourceDuration, 30.125);
}

TEST_F(ProjectSaveRestoreTest, NewestOfManyOverlappingSavesLands)
{
    auto state = EditorState::create();
    int answered = 0;
    for (int i = 1; i <= 40; ++i) {
        DocumentRestore::set(state->padding, i);
        saveProject(project, *state, [&](Status status) {
            EXPECT_TRUE(status);
            ++answered;
        });
    }
    ProjectDocumentWriter::shared().waitForIdle();
    EXPECT_TRUE(test::waitUntil([&] { return answered == 40; }));
    const auto opened = openProjectDocument(project);
    ASSERT_TRUE(opened.snapshot);
    EXPECT_EQ(opened.snapshot->canvas->padding, 40);
    // No temporary file is left beside the document.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("project.json"), QStringLiteral("recording.mov")}));
}

TEST_F(ProjectSaveRestoreTest, SavesThroughTwoSpellingsOfTheFolderShareOneQueue)
{
    const QString linked = tempHome.path(QStringLiteral("linked.kelvara"));
    ASSERT_TRUE(QFile::link(folder, linked));
    const Project viaLink = Project::forFolder(linked + QStringLiteral("//"));
    auto state = EditorState::create();
    int answered = 0;
    for (int i = 1; i <= 40; ++i) {
        DocumentRestore::set(state->padding, i);
        saveProject(i % 2 ? viaLink : project, *state, [&](Status status) {
            EXPECT_TRUE(status);
            ++answered;
        });
    }
    ProjectDocumentWriter::shared().waitForIdle();
    EXPECT_TRUE(test::waitUntil([&] { return answered == 40; }));
    const auto opened = openProjectDocument(project);
    ASSERT_TRUE(opened.snapshot);
    EXPECT_EQ(opened.snapshot->canvas->padding, 40);
}

TEST_F(ProjectSaveRestoreTest, FailedSavesReportAndKeepThePreviousFile)
{
    auto state = EditorState::create();
    ASSERT_TRUE(save(*state));
    const QByteArray before = readFile(project.documentPath());

    DocumentRestore::set(state->zoomLevel, std::nan(""));
    const Status notFinite = save(*state);
    ASSERT_FALSE(notFinite);
    EXPECT_TRUE(notFinite.error().message.contains(QStringLiteral("zoomLevel"))) << notFinite.error().message.toStdString();
    EXPECT_EQ(readFile(project.documentPath()), before);

    DocumentRestore::set(state->zoomLevel, 2);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_FALSE(save(*state));
    EXPECT_FALSE(QFileInfo::exists(folder)); // a save never makes the folder again
}

TEST_F(ProjectSaveRestoreTest, UnreadableDocumentIsCopiedAsideAndReported)
{
    writeFile(project.documentPath(), R"({"version":2,"name":"broken")");
    const auto first = openProjectDocument(project);
    EXPECT_FALSE(first.snapshot);
    ASSERT_TRUE(first.problem);
    EXPECT_TRUE(first.problem->message.contains(QStringLiteral("not valid JSON"))) << first.problem->message.toStdString();
    ASSERT_TRUE(first.setAsidePath);
    EXPECT_TRUE(QFileInfo(*first.setAsidePath).fileName().startsWith(QStringLiteral("project.json.unreadable-")));
    EXPECT_EQ(readFile(*first.setAsidePath), QByteArray(R"({"version":2,"name":"broken")"));

    // A decodable JSON with a wrong field: the reason names it; an earlier copy is never replaced.
    writeFile(project.documentPath(), R"({"version":"two"})");
    const auto second = openProjectDocument(project);
    ASSERT_TRUE(second.problem && second.setAsidePath);
    EXPECT_TRUE(second.problem->message.contains(QStringLiteral("version")));
    EXPECT_NE(*second.setAsidePath, *first.setAsidePath);
    EXPECT_EQ(readFile(*first.setAsidePath), QByteArray(R"({"version":2,"name":"broken")"));

    // The project then opens from its movies and saves a new document beside the old one.
    auto state = EditorState::create();
    ASSERT_TRUE(save(*state));
    EXPECT_TRUE(openProjectDocument(project).snapshot);
    EXPECT_EQ(readFile(*second.setAsidePath), QByteArray(R"({"version":"two"})"));

    // No document at all is no problem.
    QFile::remove(project.documentPath());
    const auto none = openProjectDocument(project);
    EXPECT_FALSE(none.snapshot || none.problem || none.setAsidePath);
}

TEST_F(ProjectSaveRestoreTest, RefusedPathsStayOfflineAndAreSavedBackUnchanged)
{
    writeFile(tempHome.path(QStringLiteral(".ssh/id_rsa")), "secret");
    const QString key = tempHome.path(QStringLiteral(".ssh/id_rsa"));
    ASSERT_TRUE(QFile::link(key, folder + QStringLiteral("/innocent.mov")));
    auto state = EditorState::create();
    VideoClip good;
    good.sourceURL = QUrl::fromLocalFile(folder + QStringLiteral("/recording.mov"));
    good.sourceDuration = 5;
    VideoClip bad = good;
    bad.sourceURL = QUrl::fromLocalFile(folder + QStringLiteral("/innocent.mov"));
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{bad, good});
    DocumentRestore::set(state->backgroundImageURL, std::optional<QUrl>(QUrl::fromLocalFile(QStringLiteral("/etc/passwd"))));
    DocumentRestore::set(state->systemWallpaperURL, std::optional<QUrl>(QUrl::fromLocalFile(QStringLiteral("/proc/self/environ"))));
    auto image = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::imageOverlay, 0, 1, 0);
    ImageOverlayData overlay;
    overlay.url = QUrl::fromLocalFile(key);
    TimelineItemWrite::set(image->imageOverlay, overlay);
    auto picture = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::imageOverlay, 0, 1, 1);
    overlay.url = file(QStringLiteral("Pictures/backdrop.png"));
    TimelineItemWrite::set(picture->imageOverlay, overlay);
    DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{image, picture});
    DocumentRestore::set(state->mediaLibrary, std::vector<std::shared_ptr<MediaLibraryItem>>{
        MediaLibraryItem::create(newUuid(), QUrl::fromLocalFile(key), MediaLibraryKind::video, QStringLiteral("k"), 3)});
    ASSERT_TRUE(save(*state));
    const QByteArray saved = readFile(project.documentPath());

    const auto opened = openProjectDocument(project);
    ASSERT_TRUE(opened.snapshot);
    EXPECT_EQ(opened.snapshot->videoClips->at(0).sourceURLPath, folder + QStringLiteral("/innocent.mov"));
    EXPECT_EQ(opened.snapshot->background->imageURLPath, QStringLiteral("/etc/passwd"));
    EXPECT_EQ(opened.snapshot->refusedMediaPaths,
              (QSet<QString>{folder + QStringLiteral("/innocent.mov"), QStringLiteral("/etc/passwd"),
                             QStringLiteral("/proc/self/environ"), key}));

    auto restored = EditorState::create();
    applyProjectSnapshot(*opened.snapshot, *restored);
    ASSERT_EQ(restored->videoClips().size(), 2u);
    EXPECT_TRUE(restored->videoClips()[0].isOffline);
    EXPECT_EQ(restored->videoClips()[0].sourceURL.toLocalFile(), folder + QStringLiteral("/innocent.mov"));
    EXPECT_FALSE(restored->videoClips()[1].isOffline);
    ASSERT_EQ(restored->timelineItems().size(), 2u);
    EXPECT_TRUE(restored->timelineItems()[0]->imageOverlay()->isOffline);
    EXPECT_FALSE(restored->timelineItems()[1]->imageOverlay()->isOffline);
    ASSERT_EQ(restored->mediaLibrary().size(), 1u);
    EXPECT_TRUE(restored->mediaLibrary()[0]->isOffline());
    EXPECT_EQ(restored->mediaLibrary()[0]->duration(), 3) << "never loaded";
    EXPECT_FALSE(restored->systemWallpaperURL().has_value()) << "a wallpaper is kept only while it can be used";

    // Saving again writes every refused path back as it was.
    ASSERT_TRUE(save(*restored));
    const QByteArray again = readFile(project.documentPath());
    for (const QByteArray& path : {QByteArray("\"./innocent.mov\""), QByteArray("\"/etc/passwd\""), QFile::encodeName(key)})
        EXPECT_TRUE(again.contains(path)) << path.toStdString();
    EXPECT_EQ(saved.count("id_rsa"), again.count("id_rsa"));
}

} // namespace
} // namespace kelvara
