#include "ui/preview/CameraGizmo.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "export/ExportRender.h"
#include "model/AppSettings.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "ui/editor/EditorExport.h"
#include "ui/preview/PreviewView.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kelvara {
namespace {

constexpr double pi = std::numbers::pi;

TEST(CameraGizmo, padDragsMapTheTravelFromTheDragsStart)
{
    CameraTransform shifted;
    shifted.translateX = 0.1;
    CameraTransform scaled;
    scaled.scale = 1.2;
    struct Case {
        const char* name;
        CameraTransform start;
        QPointF travel;
        GizmoModifier modifier;
        CameraTransform expected;
    };
    const auto with = [](auto set) {
        CameraTransform t;
        set(t);
        return t;
    };
    const Case cases[] = {
        {"yaw to its limit", {}, {36, 0}, GizmoModifier::none, with([](auto& t) { t.rotationY = pi / 3; })},
        {"yaw past its limit", {}, {100, 0}, GizmoModifier::none, with([](auto& t) { t.rotationY = pi / 3; })},
        {"down tilts back", {}, {0, 72}, GizmoModifier::none, with([](auto& t) { t.rotationX = -pi / 4; })},
        {"shift moves", {}, {36, -36}, GizmoModifier::shift, with([](auto& t) {
             t.translateX = 0.2;
             t.translateY = -0.2;
         })},
        {"shift moves no further than its limit", {}, {72, -72}, GizmoModifier::shift, with([](auto& t) {
             t.translateX = 0.3;
             t.translateY = -0.3;
         })},
        {"alt scales down when dragged down", {}, {0, 36}, GizmoModifier::alt, with([](auto& t) { t.scale = 0.5; })},
        {"alt scales up when dragged up", {}, {0, -36}, GizmoModifier::alt, with([](auto& t) { t.scale = 1.5; })},
        {"alt within its range", {}, {0, 200}, GizmoModifier::alt, with([](auto& t) { t.scale = 0.5; })},
        {"travel that is not a number", shifted, {std::nan(""), 0}, GizmoModifier::none, shifted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CameraTransform t = cameraGizmoDrag(c.start, c.start, c.travel, c.modifier);
        EXPECT_NEAR(t.rotationX, c.expected.rotationX, 1e-12);
        EXPECT_NEAR(t.rotationY, c.expected.rotationY, 1e-12);
        EXPECT_NEAR(t.translateX, c.expected.translateX, 1e-12);
        EXPECT_NEAR(t.translateY, c.expected.translateY, 1e-12);
        EXPECT_NEAR(t.scale, c.expected.scale, 1e-12);
    }

    // A drag begun with Shift and continued without: the shift stays, the turn is the whole travel.
    CameraTransform t = cameraGizmoDrag({}, {}, {18, 0}, GizmoModifier::shift);
    t = cameraGizmoDrag({}, t, {36, 0}, GizmoModifier::none);
    EXPECT_NEAR(t.translateX, 0.1, 1e-12);
    EXPECT_NEAR(t.rotationY, pi / 3, 1e-12);

    const CameraTransform reset = cameraGizmoReset(with([](auto& x) {
        x.rotationX = 0.3;
        x.rotationZ = 0.2;
        x.scale = 1.2;
        x.translateX = 0.1;
    }));
    EXPECT_EQ(reset, with([](auto& x) {
                  x.scale = 1.2;
                  x.translateX = 0.1;
              }));
}

TEST(CameraGizmo, rollSliderAndReadOut)
{
    const struct {
        double x;
        double roll;
        double thumb;
    } rolls[] = {{-5, -pi / 6, 0}, {0, -pi / 6, 0}, {48, 0, 43}, {96, pi / 6, 86}, {500, pi / 6, 86}};
    for (const auto& r : rolls) {
        SCOPED_TRACE(r.x);
        CameraTransform t;
        t.rotationZ = cameraGizmoRoll(r.x);
        EXPECT_NEAR(t.rotationZ, r.roll, 1e-12);
        EXPECT_NEAR(cameraGizmoThumbOffset(t), r.thumb, 1e-9);
    }

    const struct {
        double pitch, yaw, roll;
        const char* text;
    } labels[] = {
        {pi / 4, pi / 3, pi / 6, "P45° Y59° R29°"},
        {-0.01, -pi / 3, 0, "P0° Y-59° R0°"},
        {std::nan(""), 1e300, 0, "P0° Y1000000° R0°"},
    };
    for (const auto& l : labels) {
        CameraTransform t;
        t.rotationX = l.pitch;
        t.rotationY = l.yaw;
        t.rotationZ = l.roll;
        EXPECT_EQ(cameraGizmoLabel(t), QString::fromUtf8(l.text));
    }
}

TEST(CameraGizmo, dragsOnThePreviewEditTheCameraAsOneUndoStepEach)
{
    test::ScopedTempHome home;
    auto state = EditorState::create();
    DocumentRestore::set(state->recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(QStringLiteral("/media/recording.mov"))));
    DocumentRestore::set(state->screenWidth, 1600);
    DocumentRestore::set(state->screenHeight, 900);
    PlaybackRuntime::set(state->duration, 10);
    DocumentRestore::set(state->showCameraGizmo, true);
    PreviewView view(state, [](const EditorState& s) -> std::optional<ExportInputs> {
        AppSettings settings;
        return makeEditorExportJob(s, settings, std::nullopt);
    });
    view.resize(840, 500);
    view.show();
    const QRectF canvas = view.canvasRect();
    ASSERT_FALSE(canvas.isEmpty());
    const QRectF frame = cameraGizmoFrame(canvas.size()).translated(canvas.topLeft());
    const QPoint centre = cameraGizmoPad(frame).center().toPoint();
    const std::size_t steps = state->undoStack().size();

    const auto drag = [&](QPoint from, QPoint by, Qt::KeyboardModifiers keys) {
        QTest::mousePress(&view, Qt::LeftButton, keys, from);
        for (int i = 1; i <= 3; ++i) {
            QMouseEvent move(QEvent::MouseMove, QPointF(from + by * i / 3), view.mapToGlobal(QPointF(from + by * i / 3)),
                             Qt::NoButton, Qt::LeftButton, keys);
            QApplication::sendEvent(&view, &move);
        }
        QTest::mouseRelease(&view, Qt::LeftButton, keys, from + by);
    };

    // The base transform is part of the look: edited, with no undo step.
    drag(centre, {36, 0}, Qt::NoModifier);
    EXPECT_NEAR(state->cameraTransform().rotationY, pi / 3, 1e-9);

    drag(centre, {0, -36}, Qt::AltModifier);
    EXPECT_NEAR(state->cameraTransform().scale, 1.5, 1e-9);
    EXPECT_NEAR(state->cameraTransform().rotationY, pi / 3, 1e-9) << "Alt scales only";

    const QRectF slider = cameraGizmoSlider(frame);
    drag(QPoint(int(slider.center().x()), int(slider.center().y())), {int(slider.width()), 0}, Qt::NoModifier);
    EXPECT_NEAR(state->cameraTransform().rotationZ, pi / 6, 1e-9);

    QTest::mouseDClick(&view, Qt::LeftButton, {}, centre);
    EXPECT_EQ(state->cameraTransform().rotationY, 0);
    EXPECT_EQ(state->cameraTransform().rotationZ, 0);
    EXPECT_NEAR(state->cameraTransform().scale, 1.5, 1e-9);
    EXPECT_EQ(state->undoStack().size(), steps);

    // A selected camera region's transform: each drag one undo step.
    state->addCameraRegion(CameraTransform{});
    ASSERT_TRUE(state->selectedCameraRegionID());
    const std::size_t regionSteps = state->undoStack().size();
    drag(centre, {-36, 36}, Qt::NoModifier);
    EXPECT_NEAR(state->cameraRegions().front().transform.rotationY, -pi / 3, 1e-9);
    EXPECT_NEAR(state->cameraRegions().front().transform.rotationX, -pi / 4, 1e-9);
    EXPECT_EQ(state->undoStack().size(), regionSteps + 1);
    state->undo();
    EXPECT_EQ(state->cameraRegions().front().transform, CameraTransform{});
}

} // namespace
} // namespace kelvara
