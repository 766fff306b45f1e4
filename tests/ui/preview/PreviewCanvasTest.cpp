#include "ui/preview/PreviewView.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "export/ExportRender.h"
#include "model/AppSettings.h"
#include "model/TimelineItemWrite.h"
#include "render/ScreenGeometry.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "ui/common/Palette.h"
#include "ui/editor/EditorExport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara {
namespace {

using test::waitUntil;

PreviewInputsSource editorInputs()
{
    return [](const EditorState& state) -> std::optional<ExportInputs> {
        AppSettings settings;
        return makeEditorExportJob(state, settings, std::nullopt);
    };
}

// A model of a 1600 × 900 recording (the file is never read: no player) with a blur and a text
// shown at the playhead, the blur selected, in a shown preview.
struct CanvasFixture {
    test::ScopedTempHome home;
    std::shared_ptr<EditorState> state = EditorState::create();
    std::unique_ptr<PreviewView> view;

    CanvasFixture()
    {
        DocumentRestore::set(state->recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(QStringLiteral("/media/recording.mov"))));
        DocumentRestore::set(state->screenWidth, 1600);
        DocumentRestore::set(state->screenHeight, 900);
        PlaybackRuntime::set(state->duration, 10);
        state->addTextOverlay();
        state->addBlurRegion();
        // Past the items' fade-in.
        PlaybackRuntime::set(state->currentSourceTime, 1.0);
        PlaybackRuntime::set(state->currentTime, 1.0);
        view = std::make_unique<PreviewView>(state, editorInputs());
        view->resize(840, 500);
        view->show();
        waitForPicture();
    }

    void waitForPicture()
    {
        EXPECT_TRUE(waitUntil([&] { return view->requestedSerial() > 0 && view->isUpToDate(); }));
    }

    std::shared_ptr<TimelineItem> item(TimelineItemType type) const
    {
        for (const auto& i : state->timelineItems())
            if (i->type() == type)
                return i;
        return nullptr;
    }

    QRectF box(QUuid id) const
    {
        for (const auto& b : view->itemBoxes())
            if (b.id == id)
                return b.box;
        ADD_FAILURE() << "no box";
        return {};
    }

    void drag(QPointF from, QPointF to)
    {
        QTest::mousePress(view.get(), Qt::LeftButton, {}, from.toPoint());
        // In steps, as a hand moves: each step is an edit, the whole drag one undo step.
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(view.get(), (from + (to - from) * i / 4.0).toPoint());
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, to.toPoint());
    }
};

TEST(PreviewCanvas, moveAndResizeAreOneUndoStepEachAndStayOnTheCanvas)
{
    CanvasFixture f;
    const auto blur = f.item(TimelineItemType::blurRegion);
    ASSERT_TRUE(blur);
    const BlurRegionData before = *blur->blurRegion();
    const QRectF canvas = f.view->canvasRect();
    const std::size_t steps = f.state->undoStack().size();

    // Far past the right edge: the box stops at it.
    const QRectF box = f.box(blur->id());
    f.drag(box.center(), box.center() + QPointF(canvas.width() * 2, 0));
    EXPECT_NEAR(blur->blurRegion()->x, 1 - before.width, 1e-9);
    EXPECT_NEAR(blur->blurRegion()->y, before.y, 1e-9);
    EXPECT_EQ(f.state->undoStack().size(), steps + 1);

    // From the corner handle, past the bottom: the box ends at the canvas's edge.
    const QRectF moved = f.box(blur->id());
    f.drag(moved.bottomRight(), moved.bottomRight() + QPointF(-canvas.width() * 0.2, canvas.height() * 2));
    EXPECT_NEAR(blur->blurRegion()->width, before.width - 0.2, 0.01);
    EXPECT_NEAR(blur->blurRegion()->y + blur->blurRegion()->height, 1, 1e-9);
    EXPECT_EQ(f.state->undoStack().size(), steps + 2);

    f.state->undo();
    f.state->undo();
    const auto restored = f.item(TimelineItemType::blurRegion);
    ASSERT_TRUE(restored);
    EXPECT_DOUBLE_EQ(restored->blurRegion()->x, before.x);
    EXPECT_DOUBLE_EQ(restored->blurRegion()->width, before.width);
}

// A drag moves the item's place only: what changed in the item meanwhile (a file's loading
// settles its picture, or another edit) is kept by the drag's next steps.
TEST(PreviewCanvas, aDragKeepsWhatChangedInTheItemMeanwhile)
{
    CanvasFixture f;
    const auto blur = f.item(TimelineItemType::blurRegion);
    ASSERT_TRUE(blur);
    const double x = blur->blurRegion()->x;
    const QPointF from = f.box(blur->id()).center();
    const QPointF step(f.view->canvasRect().width() * 0.05, 0);
    QTest::mousePress(f.view.get(), Qt::LeftButton, {}, from.toPoint());
    QTest::mouseMove(f.view.get(), (from + step).toPoint());
    TimelineItemWrite::modify(blur->blurRegion, [](std::optional<BlurRegionData>& b) { b->blurRadius = 42; });
    QTest::mouseMove(f.view.get(), (from + step * 2).toPoint());
    QTest::mouseRelease(f.view.get(), Qt::LeftButton, {}, (from + step * 2).toPoint());
    EXPECT_GT(blur->blurRegion()->x, x);
    EXPECT_EQ(blur->blurRegion()->blurRadius, 42);
}

// The lock is kept with the item and changes nothing on the canvas: a locked item is clicked,
// moved and resized like any other, as in the lanes and the inspector.
TEST(PreviewCanvas, aLockedItemIsStillSelectedMovedAndResized)
{
    CanvasFixture f;
    const auto blur = f.item(TimelineItemType::blurRegion);
    const auto text = f.item(TimelineItemType::textOverlay);
    ASSERT_TRUE(blur && text);
    TimelineItemWrite::set(blur->isLocked, true);
    TimelineItemWrite::set(text->isLocked, true);
    f.state->clearSelection();
    f.waitForPicture();

    QTest::mouseClick(f.view.get(), Qt::LeftButton, {}, f.box(blur->id()).center().toPoint());
    EXPECT_EQ(f.state->selectedItemID(), std::optional<QUuid>(blur->id()));
    const BlurRegionData before = *blur->blurRegion();
    const QRectF canvas = f.view->canvasRect();
    const QRectF box = f.box(blur->id());
    f.drag(box.center(), box.center() + QPointF(-canvas.width() * 0.1, 0));
    EXPECT_NEAR(blur->blurRegion()->x, before.x - 0.1, 0.01) << "a locked item moves";
    const QRectF moved = f.box(blur->id());
    f.drag(moved.bottomRight(), moved.bottomRight() + QPointF(canvas.width() * 0.1, 0));
    EXPECT_NEAR(blur->blurRegion()->width, before.width + 0.1, 0.01) << "a locked item resizes";
    EXPECT_TRUE(blur->isLocked()) << "and stays locked";
}

TEST(PreviewCanvas, everyCornerHandleResizesAndKeepsTheOppositeCorner)
{
    CanvasFixture f;
    const auto blur = f.item(TimelineItemType::blurRegion);
    ASSERT_TRUE(blur);
    QTest::mouseClick(f.view.get(), Qt::LeftButton, {}, f.box(blur->id()).center().toPoint());
    ASSERT_EQ(f.state->selectedItemID(), std::optional<QUuid>(blur->id()));
    const QRectF canvas = f.view->canvasRect();
    const std::size_t steps = f.state->undoStack().size();

    const struct {
        const char* name;
        QPointF (QRectF::*corner)() const;
        QPointF (QRectF::*opposite)() const;
    } corners[] = {{"top-left", &QRectF::topLeft, &QRectF::bottomRight},
                   {"top-right", &QRectF::topRight, &QRectF::bottomLeft},
                   {"bottom-left", &QRectF::bottomLeft, &QRectF::topRight}};
    for (const auto& c : corners) {
        SCOPED_TRACE(c.name);
        const QRectF before = f.box(blur->id());
        const QPointF outward = ((before.*c.corner)() - before.center()) * 0.2;
        f.drag((before.*c.corner)(), (before.*c.corner)() + outward);
        const QRectF after = f.box(blur->id());
        EXPECT_NEAR((after.*c.opposite)().x(), (before.*c.opposite)().x(), 1.5);
        EXPECT_NEAR((after.*c.opposite)().y(), (before.*c.opposite)().y(), 1.5);
        EXPECT_GT(after.width(), before.width() + std::abs(outward.x()) - 2);
        EXPECT_GT(after.height(), before.height() + std::abs(outward.y()) - 2);
        EXPECT_TRUE(canvas.adjusted(-1, -1, 1, 1).contains(after));
    }
    EXPECT_EQ(f.state->undoStack().size(), steps + 3);
}

TEST(PreviewCanvas, aPaintedPictureFollowsEveryDragStep)
{
    CanvasFixture f;
    const auto text = f.item(TimelineItemType::textOverlay);
    const QImage before = f.view->picture();
    const QRectF box = f.box(text->id());
    f.drag(box.center(), box.center() + QPointF(-60, -120));
    f.waitForPicture();
    EXPECT_NE(f.view->picture(), before) << "the moved text shows";
}

TEST(PreviewCanvas, clickSelectsTheTopmostItemAndEscapeOrEmptyCanvasClears)
{
    CanvasFixture f;
    const auto text = f.item(TimelineItemType::textOverlay);
    const auto blur = f.item(TimelineItemType::blurRegion);
    ASSERT_TRUE(text && blur);

    QTest::mouseClick(f.view.get(), Qt::LeftButton, {}, f.box(text->id()).center().toPoint());
    EXPECT_EQ(f.state->selectedItemID(), std::optional<QUuid>(text->id()));
    EXPECT_EQ(f.state->selectedItemIDs(), QSet<QUuid>{text->id()});
    EXPECT_EQ(text->textOverlay()->position, OverlayPosition::bottomCenter) << "a click moves nothing";

    QTest::keyClick(f.view.get(), Qt::Key_Escape);
    EXPECT_EQ(f.state->selectedItemID(), std::nullopt);
    EXPECT_TRUE(f.state->selectedItemIDs().isEmpty());

    QTest::mouseClick(f.view.get(), Qt::LeftButton, {}, f.box(blur->id()).center().toPoint());
    EXPECT_EQ(f.state->selectedItemID(), std::optional<QUuid>(blur->id()));
    const QRectF canvas = f.view->canvasRect();
    QTest::mouseClick(f.view.get(), Qt::LeftButton, {}, (canvas.topLeft() + QPointF(4, 4)).toPoint());
    EXPECT_EQ(f.state->selectedItemID(), std::nullopt);
}

// A click on an item's box selects it as a click on its timeline bar does: the zoom selection
// goes and the inspector turns to the item's panel.
TEST(PreviewCanvas, aClickSelectsAsTheTimelineDoesAndBringsTheItemsPanel)
{
    CanvasFixture f;
    const auto text = f.item(TimelineItemType::textOverlay);
    const auto blur = f.item(TimelineItemType::blurRegion);
    ASSERT_TRUE(text && blur);
    f.state->addZoomRegionAtPlayhead();
    f.state->selectZoomRegion(0); // as a click on a zoom bar leaves it
    ASSERT_EQ(f.state->selectedZoomIndex(), 0);
    f.state->showPanel(EditorPanel::screen);

    QTest::mouseClick(f.view.get(), Qt::LeftButton, {}, f.box(text->id()).center().toPoint());
    EXPECT_EQ(f.state->selectedItemID(), std::optional<QUuid>(text->id()));
    EXPECT_EQ(f.state->activePanel(), EditorPanel::text);
    EXPECT_EQ(f.state->selectedZoomIndex(), std::nullopt);

    QTest::mouseClick(f.view.get(), Qt::LeftButton, {}, f.box(blur->id()).center().toPoint());
    EXPECT_EQ(f.state->activePanel(), EditorPanel::effects);
    // Ctrl adds to the selection, as on the timeline.
    QTest::mouseClick(f.view.get(), Qt::LeftButton, Qt::ControlModifier, f.box(text->id()).center().toPoint());
    EXPECT_EQ(f.state->selectedItemIDs(), (QSet<QUuid>{text->id(), blur->id()}));
    EXPECT_EQ(f.state->selectedItemID(), std::optional<QUuid>(text->id()));
}

TEST(PreviewCanvas, aWebcamWithoutFramesShowsItsStillPicture)
{
    CanvasFixture f;
    const auto redPixels = [&] {
        const QImage picture = f.view->picture().convertToFormat(QImage::Format_ARGB32);
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                count += qRed(p) > 200 && qGreen(p) < 40 && qBlue(p) < 40 ? 1 : 0;
            }
        return count;
    };
    ASSERT_EQ(redPixels(), 0);
    QImage still(160, 120, QImage::Format_ARGB32_Premultiplied);
    still.fill(Qt::red);
    DocumentRestore::modify(f.state->cameras, [&](std::vector<CameraTrack>& cameras) {
        cameras[0].enabled = true;
        cameras[0].url = QUrl::fromLocalFile(QStringLiteral("/media/webcam.mov"));
        cameras[0].thumbnail = still;
    });
    f.waitForPicture();
    // The bubble's share of the canvas at the default size, less its rounding and border.
    EXPECT_GT(redPixels(), f.view->picture().width() * f.view->picture().height() / 100);
}

// What the widget shows, the editing layer included.
QImage shown(PreviewView& view)
{
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

double luminance(QRgb p)
{
    return 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
}

// The canvas on the widget is its picture over the editor's background, whether the picture is
// covered all over (copied, only the margins filled) or has see-through pixels (blended).
TEST(PreviewCanvas, theWidgetShowsThePictureOverTheEditorsBackground)
{
    CanvasFixture f;
    const QColor background = palette::editorBackground();
    const auto over = [&](QRgb p) {
        const double a = qAlpha(p) / 255.0;
        // Premultiplied: the colour is already scaled by its alpha.
        return QColor(int(std::lround(qRed(p) + background.red() * (1 - a))), int(std::lround(qGreen(p) + background.green() * (1 - a))),
                      int(std::lround(qBlue(p) + background.blue() * (1 - a))));
    };
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 6;
    };
    // A background picture that is see-through all over leaves the padding see-through.
    const QString clear = f.home.home() + QStringLiteral("/clear.png");
    QImage nothing(64, 64, QImage::Format_ARGB32);
    nothing.fill(Qt::transparent);
    ASSERT_TRUE(nothing.save(clear));
    for (const bool seeThrough : {false, true}) {
        SCOPED_TRACE(seeThrough ? "see-through background picture" : "gradient background");
        if (seeThrough) {
            DocumentRestore::set(f.state->backgroundType, BackgroundType::image);
            DocumentRestore::set(f.state->backgroundImageURL, std::optional<QUrl>(QUrl::fromLocalFile(clear)));
        }
        f.waitForPicture();
        if (seeThrough) {
            // The picture has loaded once the padding's pixels are see-through.
            ASSERT_TRUE(waitUntil([&] { return f.view->isUpToDate() && qAlpha(f.view->picture().pixel(2, 2)) == 0; }));
        }
        // The editing layer (a selected or hovered item's box) is drawn over the picture: none.
        QTest::keyClick(f.view.get(), Qt::Key_Escape);
        ASSERT_EQ(f.state->selectedItemID(), std::nullopt);
        const QImage painted = shown(*f.view);
        const QImage picture = f.view->picture().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QRectF canvas = f.view->canvasRect();
        ASSERT_FALSE(canvas.isEmpty());
        ASSERT_EQ(picture.size(), canvas.size().toSize());
        EXPECT_TRUE(near(painted.pixelColor(2, 2), background)) << qPrintable(painted.pixelColor(2, 2).name());
        const QPoint at(int(std::lround(canvas.x())), int(std::lround(canvas.y())));
        // Away from the rounded corners, which the widget paints over.
        for (int i = 1; i < 10; ++i)
            for (int j = 1; j < 6; ++j) {
                const QPoint in(picture.width() * i / 10, picture.height() * j / 6);
                const auto boxes = f.view->itemBoxes();
                if (std::any_of(boxes.begin(), boxes.end(), [&](const auto& b) { return b.box.adjusted(-4, -4, 4, 4).contains(at + in); }))
                    continue;
                const QColor expected = over(picture.pixel(in));
                EXPECT_TRUE(near(painted.pixelColor(at + in), expected))
                    << qPrintable(painted.pixelColor(at + in).name()) << " where " << qPrintable(expected.name()) << " belongs, at "
                    << in.x() << "," << in.y();
            }
    }
}

TEST(PreviewCanvas, aLevelLineIsTakenNearItAndTheItemUnderThePointerIsOutlined)
{
    CanvasFixture f;
    f.state->addAnnotation(AnnotationShape::line);
    const auto line = f.state->timelineItems().back();
    TimelineItemWrite::modify(line->annotation, [](std::optional<AnnotationData>& a) {
        a->startX = 0.2;
        a->endX = 0.6;
        // Above the blur, which spans 0.3 to 0.5 of the height.
        a->startY = 0.15;
        a->endY = 0.15;
    });
    PlaybackRuntime::set(f.state->currentTime, 2.0);
    PlaybackRuntime::set(f.state->currentSourceTime, 2.0);
    f.waitForPicture();
    QTest::keyClick(f.view.get(), Qt::Key_Escape);
    ASSERT_EQ(f.state->selectedItemID(), std::nullopt);

    const QRectF canvas = f.view->canvasRect();
    const QPointF onLine(canvas.x() + 0.4 * canvas.width(), canvas.y() + 0.15 * canvas.height());
    // A few points off a level line still takes it.
    QTest::mouseMove(f.view.get(), (onLine + QPointF(0, 8)).toPoint());
    EXPECT_EQ(f.view->hoveredItemID(), std::optional<QUuid>(line->id()));
    QTest::mouseClick(f.view.get(), Qt::LeftButton, {}, (onLine + QPointF(0, 8)).toPoint());
    EXPECT_EQ(f.state->selectedItemID(), std::optional<QUuid>(line->id()));
    // Well away from it, nothing.
    QTest::mouseMove(f.view.get(), (onLine + QPointF(0, 30)).toPoint());
    EXPECT_EQ(f.view->hoveredItemID(), std::nullopt);

    // The blur's corner handle shows the crosshair, its body the plain pointer and its outline.
    const auto blur = f.item(TimelineItemType::blurRegion);
    QTest::mouseClick(f.view.get(), Qt::LeftButton, {}, f.box(blur->id()).center().toPoint());
    ASSERT_EQ(f.state->selectedItemID(), std::optional<QUuid>(blur->id()));
    QTest::mouseMove(f.view.get(), f.box(blur->id()).bottomRight().toPoint());
    EXPECT_EQ(f.view->cursor().shape(), Qt::CrossCursor);
    QTest::mouseMove(f.view.get(), f.box(blur->id()).center().toPoint());
    EXPECT_EQ(f.view->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(f.view->hoveredItemID(), std::optional<QUuid>(blur->id()));
    QTest::mouseMove(f.view.get(), (canvas.topLeft() + QPointF(4, 4)).toPoint());
    EXPECT_EQ(f.view->hoveredItemID(), std::nullopt);
}

TEST(PreviewCanvas, aMovieWithoutAStillAndAnEmptyCalloutShowTheirPlaceholders)
{
    CanvasFixture f;
    // The movie cannot be read, so it never gets a still picture.
    f.state->addVideoOverlay(QUrl::fromLocalFile(f.home.home() + QStringLiteral("/missing.mov")), 0.0, 1);
    const auto video = f.state->timelineItems().back();
    f.state->addAnnotation(AnnotationShape::callout);
    const auto callout = f.state->timelineItems().back();
    TimelineItemWrite::set(callout->startTime, 0.0);
    TimelineItemWrite::modify(callout->annotation, [](std::optional<AnnotationData>& a) {
        a->calloutText.clear();
        a->color = Qt::green;
        a->startX = a->endX = 0.3;
        a->startY = a->endY = 0.3;
    });
    PlaybackRuntime::set(f.state->currentTime, 2.0);
    PlaybackRuntime::set(f.state->currentSourceTime, 2.0);
    QTest::keyClick(f.view.get(), Qt::Key_Escape);
    f.waitForPicture();

    const QImage picture = f.view->picture().convertToFormat(QImage::Format_RGB32);
    const QImage widget = shown(*f.view);
    const QRectF canvas = f.view->canvasRect();
    const auto inPicture = [&](QPointF p) { return picture.pixel((p - canvas.topLeft()).toPoint()); };

    // The movie's box is darkened, with a light pictogram in its middle.
    const QRectF box = f.box(video->id());
    const QPointF corner = box.topLeft() + QPointF(box.width() * 0.12, box.height() * 0.12);
    EXPECT_LT(luminance(widget.pixel(corner.toPoint())), 0.5 * luminance(inPicture(corner)) + 2);
    double brightest = 0;
    const QRectF middle(box.center() - QPointF(box.height() / 8, box.height() / 8), QSizeF(box.height() / 4, box.height() / 4));
    for (int y = int(middle.top()); y < int(middle.bottom()); ++y)
        for (int x = int(middle.left()); x < int(middle.right()); ++x)
            brightest = std::max(brightest, luminance(widget.pixel(x, y)));
    EXPECT_GT(brightest, 120);

    // The callout shows a badge in its colour where its text will be.
    const QPointF at = QRectF(f.box(callout->id())).center();
    int green = 0;
    for (int y = int(at.y()) - 6; y <= int(at.y()) + 6; ++y)
        for (int x = int(at.x()) - 30; x <= int(at.x()) + 30; ++x) {
            const QRgb p = widget.pixel(x, y);
            green += qGreen(p) > 180 && qRed(p) < 90 && qBlue(p) < 90 ? 1 : 0;
        }
    EXPECT_GT(green, 40);
}

TEST(PreviewCanvas, aWebcamWithNeitherFramesNorAStillShowsAPlaceholderBubble)
{
    CanvasFixture f;
    const auto greyPixels = [&] {
        const QImage picture = f.view->picture().convertToFormat(QImage::Format_ARGB32);
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                count += std::abs(qRed(p) - 51) <= 3 && std::abs(qGreen(p) - 51) <= 3 && std::abs(qBlue(p) - 51) <= 3;
            }
        return count;
    };
    const int before = greyPixels();
    DocumentRestore::modify(f.state->cameras, [&](std::vector<CameraTrack>& cameras) {
        cameras[0].enabled = true;
        cameras[0].url = QUrl::fromLocalFile(QStringLiteral("/media/webcam.mov"));
        cameras[0].thumbnail.reset();
    });
    f.waitForPicture();
    EXPECT_GT(greyPixels(), before + f.view->picture().width() * f.view->picture().height() / 100);
}

TEST(PreviewCanvas, aRegionOnTheContentIsTakenWhereTheZoomedOrTiltedPictureShowsIt)
{
    CameraTransform tilted;
    tilted.rotationY = 0.35;
    tilted.rotationX = -0.2;
    const struct {
        const char* name;
        CameraTransform camera;
    } cases[] = {{"zoomed", {}}, {"zoomed and tilted", tilted}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasFixture f;
        // Without padding the recording fills the canvas, so the zoom alone says where it lands.
        DocumentRestore::set(f.state->padding, 0.0);
        DocumentRestore::set(f.state->cameraTransform, c.camera);
        const auto blur = f.item(TimelineItemType::blurRegion);
        ASSERT_TRUE(blur);
        TimelineItemWrite::modify(blur->blurRegion, [](std::optional<BlurRegionData>& b) {
            b->isContentSpace = true;
            b->x = 0.6;
            b->y = 0.6;
            b->width = 0.1;
            b->height = 0.1;
        });
        f.state->setPreviewZoomForTesting(2.0, 0.5, 0.5);
        f.waitForPicture();
        QTest::keyClick(f.view.get(), Qt::Key_Escape);
        ASSERT_EQ(f.state->selectedItemID(), std::nullopt);

        // Twice as far from the zoom's centre: the region's centre (0.65) shows at 0.8 of the box,
        // then the box is tilted about the canvas's centre.
        const QRectF canvas = f.view->canvasRect();
        const QPointF flat(0.8 * canvas.width(), 0.8 * canvas.height());
        QPointF shownAt = canvas.topLeft() + flat;
        if (!c.camera.isIdentity()) {
            const auto mapped = cameraMapPoint(c.camera, canvas.size(), canvas.center(), flat);
            ASSERT_TRUE(mapped);
            shownAt = *mapped;
        }
        const QPointF recordedAt = canvas.topLeft() + QPointF(0.65 * canvas.width(), 0.65 * canvas.height());

        QTest::mouseClick(f.view.get(), Qt::LeftButton, {}, recordedAt.toPoint());
        EXPECT_EQ(f.state->selectedItemID(), std::nullopt) << "its place at rest is not where it shows";
        QTest::mouseClick(f.view.get(), Qt::LeftButton, {}, shownAt.toPoint());
        EXPECT_EQ(f.state->selectedItemID(), std::optional<QUuid>(blur->id()));
        // Taken, not dragged: a drag from it moves nothing.
        const BlurRegionData before = *blur->blurRegion();
        const std::size_t steps = f.state->undoStack().size();
        f.drag(shownAt, shownAt + QPointF(-40, -30));
        EXPECT_EQ(blur->blurRegion()->x, before.x);
        EXPECT_EQ(blur->blurRegion()->y, before.y);
        EXPECT_EQ(f.state->undoStack().size(), steps);

        // Its dashed border is drawn there: white dashes over the dark picture.
        const QImage widget = shown(*f.view);
        const QRectF bounds = f.box(blur->id());
        EXPECT_NEAR(bounds.width(), 0.2 * canvas.width(), 0.05 * canvas.width());
        int light = 0;
        for (int y = int(bounds.top()) - 1; y <= int(bounds.bottom()) + 1; ++y)
            for (int x = int(bounds.left()) - 1; x <= int(bounds.right()) + 1; ++x)
                light += luminance(widget.pixel(x, y)) > 100 ? 1 : 0;
        EXPECT_GT(light, int(bounds.width()));
        EXPECT_DOUBLE_EQ(f.state->previewZoom(), 2.0) << "nothing reset the zoom under the test";
    }
}

TEST(PreviewCanvas, unusableRecordedSizesNeverPutNonNumbersIntoTheEdit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [width, height] : {std::pair{0.0, 900.0}, {1600.0, 0.0}, {nan, 900.0}, {-5.0, 900.0}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        CanvasFixture f;
        DocumentRestore::set(f.state->screenWidth, width);
        DocumentRestore::set(f.state->screenHeight, height);
        f.waitForPicture();
        const auto blur = f.item(TimelineItemType::blurRegion);
        const QPointF centre = QRectF(f.view->rect()).center();
        f.drag(centre, centre + QPointF(30, 20));
        const BlurRegionData& region = *blur->blurRegion();
        EXPECT_TRUE(std::isfinite(region.x) && std::isfinite(region.y) && std::isfinite(region.width) &&
                    std::isfinite(region.height));
    }
}

} // namespace
} // namespace kelvara
