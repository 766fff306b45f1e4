#include "EditingFixture.h"

#include "editor/DocumentRestore.h"
#include "editor/MediaFileReading.h"
#include "editor/MediaLibraryItem.h"
#include "editor/PlaybackRuntime.h"
#include "model/TimelineItemWrite.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

namespace kelvara::test {
namespace {

class ItemEditing : public EditingTest {
protected:
    void SetUp() override
    {
        EditingTest::SetUp();
        loadRecording(60);
        ASSERT_TRUE(dir.isValid());
    }

    QUrl writeImage(const QString& name, int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return QUrl::fromLocalFile(path);
    }

    std::shared_ptr<TimelineItem> item(std::size_t i) const { return state->timelineItems().at(i); }

    // 320 × 180 with a sound track.
    static FixtureMovieSpec eightSecondMovie()
    {
        FixtureMovieSpec spec;
        spec.duration = 8;
        spec.fps = 10;
        spec.width = 320;
        spec.height = 180;
        spec.audioTracks = {FixtureTone{}};
        return spec;
    }

    QTemporaryDir dir;
};

TEST_F(ItemEditing, EachKindGetsItsDefaultsAndIsSelected)
{
    PlaybackRuntime::set(state->currentTime, 12.5);
    state->addTextOverlay();
    state->addAnnotation(AnnotationShape::callout);
    state->addAnnotation(AnnotationShape::arrow);
    state->addBlurRegion();
    state->addFocusRegion();
    ASSERT_EQ(state->timelineItems().size(), 5u);

    struct Expected {
        TimelineItemType type;
        double duration;
        const char* label;
    };
    const Expected expected[] = {
        {TimelineItemType::textOverlay, 3, "Text"},      {TimelineItemType::annotation, 3, "Callout"},
        {TimelineItemType::annotation, 3, "Arrow"},      {TimelineItemType::blurRegion, 5, "Blur"},
        {TimelineItemType::focusRegion, 5, "Focus"},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(item(i)->type(), expected[i].type);
        EXPECT_EQ(item(i)->startTime(), 12.5);
        EXPECT_EQ(item(i)->duration(), expected[i].duration);
        EXPECT_EQ(item(i)->trackIndex(), 0);
        EXPECT_EQ(item(i)->label(), QString::fromUtf8(expected[i].label));
        EXPECT_TRUE(item(i)->isVisible());
        EXPECT_FALSE(item(i)->isLocked());
    }
    EXPECT_TRUE(item(0)->textOverlay());
    EXPECT_FALSE(item(0)->annotation());
    EXPECT_EQ(item(1)->annotation()->calloutText, "Callout");
    EXPECT_EQ(item(2)->annotation()->calloutText, AnnotationData{}.calloutText);
    EXPECT_EQ(item(3)->blurRegion()->width, 0.4);
    EXPECT_EQ(item(4)->focusRegion()->cornerRadius, 16);
    EXPECT_EQ(state->selectedItemID(), item(4)->id());
    EXPECT_EQ(state->selectedItem(), item(4));

    state->undo();
    EXPECT_EQ(state->timelineItems().size(), 4u);
}

TEST_F(ItemEditing, ImageOverlayReadsTheFileWithinBoundsOffTheCallingThread)
{
    state->addImageOverlay(writeImage(QStringLiteral("wide.png"), 1920, 1080), 2.0, 1);
    ASSERT_TRUE(item(0)->imageOverlay());
    // The item is there at once; its picture follows from a worker through the event loop.
    EXPECT_FALSE(item(0)->imageOverlay()->cachedImage);
    EXPECT_EQ(item(0)->imageOverlay()->aspectRatio, 1.0);
    EXPECT_EQ(item(0)->label(), "wide");
    EXPECT_EQ(item(0)->startTime(), 2.0);
    EXPECT_EQ(item(0)->trackIndex(), 1);

    state->addImageOverlay(writeImage(QStringLiteral("thin.final.png"), 10, 1000), std::nullopt, 0);
    EXPECT_EQ(item(1)->label(), "thin.final");
    // Large images are decoded scaled down; the shape stays.
    state->addImageOverlay(writeImage(QStringLiteral("huge.png"), 9000, 3000), std::nullopt, 0);
    state->addImageOverlay(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.png"))), std::nullopt, 0);
    // Beyond the pixel limit nothing is decoded at all.
    QImage tooMany(12000, 12000, QImage::Format_Mono);
    tooMany.fill(0);
    ASSERT_TRUE(tooMany.save(dir.filePath(QStringLiteral("too-many.png")), "PNG"));
    state->addImageOverlay(QUrl::fromLocalFile(dir.filePath(QStringLiteral("too-many.png"))), std::nullopt, 0);

    ASSERT_TRUE(waitForBackgroundWork());
    ASSERT_TRUE(item(0)->imageOverlay()->cachedImage);
    EXPECT_NEAR(item(0)->imageOverlay()->aspectRatio, 1920.0 / 1080.0, 1e-12);
    EXPECT_DOUBLE_EQ(item(1)->imageOverlay()->aspectRatio, 0.05);
    ASSERT_TRUE(item(2)->imageOverlay()->cachedImage);
    EXPECT_LE(item(2)->imageOverlay()->cachedImage->width(), maximumDecodedImageSide);
    EXPECT_NEAR(item(2)->imageOverlay()->aspectRatio, 3.0, 0.01);
    for (std::size_t unread : {3u, 4u}) {
        SCOPED_TRACE(unread);
        EXPECT_FALSE(item(unread)->imageOverlay()->cachedImage);
        EXPECT_EQ(item(unread)->imageOverlay()->aspectRatio, 1.0);
    }
}

TEST_F(ItemEditing, VideoAndAudioTakeTheirLengthFromTheFile)
{
    const FixtureMovieSpec spec = eightSecondMovie();
    const QUrl movie = QUrl::fromLocalFile(fixtureMovie(spec));
    FixtureMovieSpec portraitSpec = spec;
    portraitSpec.rotationDegrees = 90;
    const QUrl portrait = QUrl::fromLocalFile(fixtureMovie(portraitSpec));

    state->addVideoOverlay(movie, 2.0, 0);   // ends with the movie: 8 s
    state->addVideoOverlay(movie, 58.0, 0);  // ends with the edit: 2 s
    state->addVideoOverlay(movie, 59.9, 0);  // at least 0.2 s
    state->addVideoOverlay(portrait, 0, 0);
    state->addAudioClip(movie, 55.0, 2);
    ASSERT_EQ(state->timelineItems().size(), 5u);
    EXPECT_EQ(item(0)->duration(), 5.0); // until the file is read
    EXPECT_EQ(item(4)->audioClip()->name, item(4)->label());

    ASSERT_TRUE(waitUntil([&] {
        return item(0)->duration() != 5.0 && item(1)->duration() != 5.0 && item(2)->duration() != 5.0 &&
               item(4)->audioClip()->fileDuration > 0 && item(3)->videoOverlay()->cachedThumbnail.has_value() &&
               item(0)->videoOverlay()->cachedThumbnail.has_value();
    }));
    EXPECT_NEAR(item(0)->duration(), 8.0, 0.05);
    EXPECT_NEAR(item(1)->duration(), 2.0, 1e-9);
    EXPECT_NEAR(item(2)->duration(), 0.2, 1e-9);
    EXPECT_NEAR(item(0)->videoOverlay()->aspectRatio, 16.0 / 9.0, 1e-9);
    EXPECT_NEAR(item(3)->videoOverlay()->aspectRatio, 180.0 / 320.0, 1e-9);
    ASSERT_TRUE(item(0)->videoOverlay()->cachedThumbnail);
    EXPECT_LE(item(0)->videoOverlay()->cachedThumbnail->width(), 640);
    EXPECT_NEAR(item(4)->audioClip()->fileDuration, 8.0, 0.05);
    EXPECT_NEAR(item(4)->duration(), 5.0, 1e-9); // up to the end of the 60 s edit
}

// What a file tells about its item arrives after the item was placed, and after the undo steps
// taken meanwhile: stepping back or forward must show the item as its file made it, never the
// placeholders it was placed with.
TEST_F(ItemEditing, UndoAndRedoShowItemsAsTheirFilesMadeThem)
{
    const FixtureMovieSpec spec = eightSecondMovie();
    const QUrl movie = QUrl::fromLocalFile(fixtureMovie(spec));
    const QUrl picture = writeImage(QStringLiteral("wide.png"), 400, 100);

    const auto expectLoaded = [&] {
        ASSERT_GE(state->timelineItems().size(), 3u);
        EXPECT_NEAR(item(0)->duration(), 8.0, 0.05);
        EXPECT_NEAR(item(0)->videoOverlay()->aspectRatio, 320.0 / 180.0, 1e-9);
        EXPECT_TRUE(item(0)->videoOverlay()->cachedThumbnail.has_value());
        EXPECT_NEAR(item(1)->duration(), 8.0, 0.05);
        EXPECT_NEAR(item(1)->audioClip()->fileDuration, 8.0, 0.05);
        EXPECT_EQ(item(2)->imageOverlay()->aspectRatio, 4.0);
        EXPECT_TRUE(item(2)->imageOverlay()->cachedImage.has_value());
    };

    state->addVideoOverlay(movie, 2.0, 0);
    state->addAudioClip(movie, 40.0, 1);
    state->addImageOverlay(picture, 3.0, 0);
    state->addTextOverlay(); // its undo step holds the three items before their files were read
    state->deleteItem(item(1)->id()); // and this one holds the rest
    ASSERT_TRUE(waitForBackgroundWork());

    state->undo(); // the sound comes back
    expectLoaded();
    state->undo(); // the text goes
    expectLoaded();
    state->redo();
    state->redo();
    state->undo();
    state->undo();
    expectLoaded();
}

TEST_F(ItemEditing, FileDetailsArrivingAfterTeardownAreDropped)
{
    const FixtureMovieSpec spec = eightSecondMovie();
    const QUrl movie = QUrl::fromLocalFile(fixtureMovie(spec));

    state->addVideoOverlay(movie, 2.0, 0);
    state->addAudioClip(movie, 55.0, 1);
    state->teardown();
    ASSERT_TRUE(waitForBackgroundWork());

    EXPECT_EQ(item(0)->duration(), 5.0);
    EXPECT_FALSE(item(0)->videoOverlay()->cachedThumbnail);
    EXPECT_EQ(item(1)->duration(), 5.0);
    EXPECT_EQ(item(1)->audioClip()->fileDuration, 0.0);
}

TEST_F(ItemEditing, UnreadableFilesKeepTheirStartingValues)
{
    const QUrl missing = QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.mov")));
    state->addVideoOverlay(missing, 1.0, 0);
    state->addAudioClip(QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.mp3"))), 1.0, 0);
    ASSERT_TRUE(waitForBackgroundWork());
    EXPECT_EQ(item(0)->duration(), 5.0);
    EXPECT_NEAR(item(0)->videoOverlay()->aspectRatio, 16.0 / 9.0, 1e-12);
    EXPECT_FALSE(item(0)->videoOverlay()->cachedThumbnail);
    EXPECT_EQ(item(1)->duration(), 5.0);
    EXPECT_EQ(item(1)->audioClip()->fileDuration, 0);
}

TEST_F(ItemEditing, DuplicateDeleteAndLanes)
{
    PlaybackRuntime::set(state->currentTime, 10);
    state->addTextOverlay();
    const QUuid intro = item(0)->id();
    TimelineItemWrite::set(item(0)->label, QStringLiteral("Intro"));
    TimelineItemWrite::set(item(0)->isLocked, true);
    TimelineItemWrite::set(item(0)->isVisible, false);
    TimelineItemWrite::set(item(0)->trackIndex, 2);
    const auto undoDepth = state->undoStack().size();
    state->duplicateItem(intro);
    ASSERT_EQ(state->timelineItems().size(), 2u);
    EXPECT_EQ(state->undoStack().size(), undoDepth + 1);
    EXPECT_EQ(item(1)->label(), "Intro (copy)");
    EXPECT_EQ(item(1)->startTime(), 10.5);
    EXPECT_EQ(item(1)->trackIndex(), 2);
    EXPECT_TRUE(item(1)->isVisible());
    EXPECT_FALSE(item(1)->isLocked());
    EXPECT_TRUE(item(1)->textOverlay());
    EXPECT_NE(item(1)->id(), intro);
    state->duplicateItem(item(1)->id());
    EXPECT_EQ(item(2)->label(), "Intro (copy) (copy)");
    EXPECT_EQ(item(2)->startTime(), 11.0);
    EXPECT_EQ(state->selectedItemID(), item(2)->id());

    state->deleteItem(intro);
    EXPECT_EQ(state->timelineItems().size(), 2u);
    EXPECT_EQ(state->selectedItemID(), item(1)->id()); // another item stayed selected
    state->deleteItem(item(1)->id());
    EXPECT_EQ(state->selectedItemID(), std::nullopt);
    const auto depth = state->undoStack().size();
    state->deleteItem(QUuid::createUuid());
    EXPECT_EQ(state->undoStack().size(), depth + 1);

    // Lanes: items on 0, 1, 2 of three lanes.
    DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{});
    for (int lane = 0; lane < 3; ++lane) {
        state->addTextOverlay();
        TimelineItemWrite::set(item(static_cast<std::size_t>(lane))->trackIndex, lane);
    }
    DocumentRestore::set(state->overlayTrackCount, 3);
    state->removeOverlayTrack(0);
    EXPECT_EQ(item(0)->trackIndex(), 0);
    EXPECT_EQ(item(1)->trackIndex(), 0);
    EXPECT_EQ(item(2)->trackIndex(), 1);
    EXPECT_EQ(state->overlayTrackCount(), 2);
    for (int lane = 0; lane < 3; ++lane)
        TimelineItemWrite::set(item(static_cast<std::size_t>(lane))->trackIndex, lane);
    DocumentRestore::set(state->overlayTrackCount, 3);
    state->removeOverlayTrack(2);
    EXPECT_EQ(item(2)->trackIndex(), 1);
    EXPECT_EQ(item(1)->trackIndex(), 1);
    DocumentRestore::set(state->overlayTrackCount, 1);
    state->removeOverlayTrack(0);
    EXPECT_EQ(state->overlayTrackCount(), 1);

    // Visible items: start included, end excluded, hidden never.
    DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{});
    PlaybackRuntime::set(state->currentTime, 5);
    state->addTextOverlay(); // 5 to 8
    PlaybackRuntime::set(state->currentTime, 2);
    state->addBlurRegion(); // 2 to 7
    TimelineItemWrite::set(item(1)->duration, 3);  // 2 to 5
    state->addFocusRegion();
    TimelineItemWrite::set(item(2)->isVisible, false);
    const auto visible = state->visibleItems(5);
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0], item(0));
}

// A new item shows within the edit: asked for at the very end it moves earlier and keeps its
// length; an edit shorter than the item holds it whole.
TEST_F(ItemEditing, NewItemsAtTheEndOfTheEditStillShow)
{
    struct Case {
        const char* name;
        std::function<void()> add;
        double length;
    };
    const Case cases[] = {
        {"text", [&] { state->addTextOverlay(); }, 3},
        {"annotation", [&] { state->addAnnotation(AnnotationShape::arrow); }, 3},
        {"blur", [&] { state->addBlurRegion(); }, 5},
        {"focus", [&] { state->addFocusRegion(); }, 5},
        {"image", [&] { state->addImageOverlay(writeImage(QStringLiteral("a.png"), 8, 8), std::nullopt, 0); }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{});
        DocumentRestore::set(state->cutRegions, std::vector<CutPair>{{10, 30}}); // a 40 s edit
        PlaybackRuntime::set(state->currentTime, state->editedDuration());
        c.add();
        ASSERT_EQ(state->timelineItems().size(), 1u);
        EXPECT_NEAR(item(0)->startTime(), 40 - c.length, 1e-9);
        EXPECT_NEAR(item(0)->duration(), c.length, 1e-9);
        EXPECT_EQ(state->visibleItems(39.9).size(), 1u) << "the new item never shows";

        DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{});
        DocumentRestore::set(state->cutRegions, std::vector<CutPair>{{0, 58}}); // a 2 s edit
        PlaybackRuntime::set(state->currentTime, 1.5);
        c.add();
        EXPECT_NEAR(item(0)->startTime(), 0, 1e-9);
        EXPECT_NEAR(item(0)->duration(), 2, 1e-9);
    }
}

TEST_F(ItemEditing, AudioSplitOffsetsTheFileByEditedTime)
{
    // A speed segment between the two halves: the source-time distance differs from the edited one.
    SpeedSegment fast;
    fast.startTime = 11;
    fast.endTime = 13;
    fast.speed = 2;
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{fast});
    state->addAudioClip(QUrl::fromLocalFile(QStringLiteral("/sounds/tune.wav")), 10.0, 1);
    const auto first = item(0);
    TimelineItemWrite::set(first->duration, 10);
    TimelineItemWrite::modify(first->audioClip, [](auto& a) { a->trimStart = 2; });

    PlaybackRuntime::set(state->currentTime, 10.05);
    const auto depth = state->undoStack().size();
    state->splitAudioClip(first->id());
    EXPECT_EQ(state->timelineItems().size(), 1u);
    EXPECT_EQ(state->undoStack().size(), depth);

    PlaybackRuntime::set(state->currentTime, 15);
    services->audioSyncs.clear();
    state->splitAudioClip(first->id());
    ASSERT_EQ(state->timelineItems().size(), 2u);
    const auto second = item(1);
    EXPECT_EQ(first->duration(), 5);
    EXPECT_EQ(second->startTime(), 15);
    EXPECT_EQ(second->duration(), 5);
    EXPECT_EQ(second->trackIndex(), 1);
    EXPECT_EQ(second->label(), first->label());
    EXPECT_DOUBLE_EQ(second->audioClip()->trimStart, 2 + 5);
    EXPECT_DOUBLE_EQ(first->audioClip()->trimStart, 2);
    EXPECT_EQ(state->selectedItemID(), second->id());
    ASSERT_EQ(services->audioSyncs.size(), 1u);
    EXPECT_TRUE(services->audioSyncs[0].forceSeek);
    EXPECT_TRUE(services->audioSyncs[0].updatePlayback);

    state->addTextOverlay();
    state->splitAudioClip(item(2)->id()); // not audio: nothing
    EXPECT_EQ(state->timelineItems().size(), 3u);
}

TEST_F(ItemEditing, SplitAtPlayheadSplitsTheClipUnderIt)
{
    PlaybackRuntime::set(state->currentTime, 20);
    state->splitAtPlayhead();
    ASSERT_EQ(state->videoClips().size(), 2u);
    EXPECT_DOUBLE_EQ(state->videoClips()[0].sourceDuration, 20);

    // On a boundary nothing is split and nothing else changes.
    const auto depth = state->undoStack().size();
    state->splitAtPlayhead();
    EXPECT_EQ(state->videoClips().size(), 2u);
    EXPECT_EQ(state->undoStack().size(), depth);
    EXPECT_TRUE(state->cutRegions().empty());
}

} // namespace
} // namespace kelvara::test
