#pragma once

#include "FakePlaybackServices.h"
#include "editor/EditorState.h"
#include "support/TempHome.h"

#include <QUrl>

namespace kelvara::test {

// A model wired to a recording playback layer, in a private home.
struct EditorFixture : TempHomeTest {
    std::shared_ptr<FakePlaybackServices> services = std::make_shared<FakePlaybackServices>();
    std::shared_ptr<EditorState> state = [this] {
        auto s = EditorState::create();
        s->setPlaybackServices(services);
        return s;
    }();

    static VideoClip clip(const QString& label, double start, double length, double total = 100)
    {
        VideoClip c;
        c.sourceURL = QUrl::fromLocalFile(QStringLiteral("/movies/") + label + QStringLiteral(".mov"));
        c.sourceStartTime = start;
        c.sourceDuration = length;
        c.sourceTotalDuration = total;
        c.label = label;
        return c;
    }
    static ZoomRegion zoom(double start, double end)
    {
        ZoomRegion r;
        r.startTime = start;
        r.zoomInTime = start;
        r.zoomOutTime = end;
        r.endTime = end;
        r.zoomLevel = 2;
        return r;
    }
    static SpeedSegment segment(double start, double end, double speed)
    {
        SpeedSegment s;
        s.startTime = start;
        s.endTime = end;
        s.speed = speed;
        return s;
    }
    static WebcamFullscreenRegion fullscreen(double start, double end)
    {
        WebcamFullscreenRegion r;
        r.startTime = start;
        r.expandTime = start;
        r.collapseTime = end;
        r.endTime = end;
        return r;
    }
    static CameraRegion cameraRegion(double start, double end)
    {
        CameraRegion r;
        r.startTime = start;
        r.camInTime = start;
        r.camOutTime = end;
        r.endTime = end;
        return r;
    }
};

} // namespace kelvara::test
