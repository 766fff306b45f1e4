#include "editor/PreviewCamera.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

double previewGlideFactor(double glideSpeed)
{
    return std::min(std::max(glideSpeed, 0.1), 1.0) * 0.09 + 0.01;
}

void clampPreviewCameraToBounds(PreviewCameraState& state)
{
    if (!(state.camZoom > 1.001))
        return;
    const double b = 0.5 / state.camZoom;
    if (state.camX > 1 - b)
        state.camX = 1 - b;
    if (state.camX < b)
        state.camX = b;
    if (state.camY > 1 - b)
        state.camY = 1 - b;
    if (state.camY < b)
        state.camY = b;
}

bool clampPreviewCameraToPointer(PreviewCameraState& state, double pointerX, double pointerY)
{
    if (!(state.camZoom > 1.01))
        return false;
    const double z = state.camZoom;
    const double m = std::max(0.5 / z - 0.08 / z, 0.0);
    double x = state.camX;
    double y = state.camY;
    if (x > pointerX + m)
        x = pointerX + m;
    if (x < pointerX - m)
        x = pointerX - m;
    if (y > pointerY + m)
        y = pointerY + m;
    if (y < pointerY - m)
        y = pointerY - m;
    const double lo = 0.5 / z;
    const double hi = 1 - 0.5 / z;
    x = std::max(std::min(x, hi), lo);
    y = std::max(std::min(y, hi), lo);
    state.camX = x;
    state.camY = y;
    return true;
}

namespace {

void integrate(PreviewCameraState& s, double dt, double targetX, double targetY, double zoom)
{
    // Whole sub-steps of 1 ms and one remainder: at most 50 per frame, never a sliver more.
    const int steps = std::max(1, static_cast<int>(std::ceil(dt / previewCameraSubStep - 1e-9)));
    for (int i = 0; i < steps; ++i) {
        const double h = (i + 1 < steps) ? previewCameraSubStep : dt - previewCameraSubStep * (steps - 1);
        const double e = s.camZoom > 1.05 ? s.camZoom - 1 : 0.0;
        const double k = 144 * (1 + 0.6 * e);
        const double c = 37.5 * (1 + 0.3 * e);
        const double m = 2.25 / (1 + 0.15 * e);
        s.camVX += h * (k * (targetX - s.camX) - c * s.camVX) / m;
        s.camVY += h * (k * (targetY - s.camY) - c * s.camVY) / m;
        s.camX += h * s.camVX;
        s.camY += h * s.camVY;
        s.camZoomV += h * 0.5 * (128 * (zoom - s.camZoom) - 30.5 * s.camZoomV);
        s.camZoom += h * s.camZoomV;
    }
}

} // namespace

std::uint32_t advancePreviewCamera(PreviewCameraState& s, const PreviewCameraInput& in,
                                   const PreviewCameraSettings& settings, FollowCenterFunction follow)
{
    std::uint32_t always = 0;
    const double z = in.zoom;
    const double zx = in.zoomCenterX;
    const double zy = in.zoomCenterY;
    const double px = in.pointerX;
    const double py = in.pointerY;

    if (!settings.animated) {
        s.camX = zx;
        s.camY = zy;
        s.camZoom = std::max(z, 1.0);
        s.camVX = s.camVY = s.camZoomV = 0;
        s.smoothTargetX = zx;
        s.smoothTargetY = zy;
        s.lastSpringT = in.t;
        clampPreviewCameraToBounds(s);
        if (clampPreviewCameraToPointer(s, px, py))
            always |= camXField | camYField;
        return always;
    }

    double tx = zx;
    double ty = zy;
    // The follow starts from the region's own centre: the view goes where the region looks and
    // leaves it only as far as keeping the pointer in view needs. (Started from the camera's own
    // place, a pointer inside the dead band would hold the view wherever the zoom-in left it.)
    if (s.camZoom > 1.02 && follow) {
        const ZoomCenter followed = follow(zx, zy, s.camZoom, px, py, in.pointerVX, in.pointerVY);
        tx = followed.centerX;
        ty = followed.centerY;
    }

    if (settings.glideEnabled) {
        if (s.lastSpringT < 0) {
            s.smoothTargetX = tx;
            s.smoothTargetY = ty;
        }
        const double g = previewGlideFactor(settings.glideSpeed);
        s.smoothTargetX += (tx - s.smoothTargetX) * g;
        s.smoothTargetY += (ty - s.smoothTargetY) * g;
        always |= smoothTargetXField | smoothTargetYField;
        tx = s.smoothTargetX;
        ty = s.smoothTargetY;
    } else {
        s.smoothTargetX = tx;
        s.smoothTargetY = ty;
    }

    // While zooming in, hold the glide on the region's centre; this frame's target stays.
    if (z > 1.02 && s.camZoom < 0.95 * z) {
        s.smoothTargetX = zx;
        s.smoothTargetY = zy;
    }

    if (s.lastSpringT < 0) {
        s.camX = tx;
        s.camY = ty;
        s.camZoom = z;
        s.lastSpringT = in.t;
        return always;
    }

    const double dt = std::min(in.t - s.lastSpringT, previewCameraMaxFrameStep);
    s.lastSpringT = in.t;
    if (dt > 0) {
        integrate(s, dt, tx, ty, z);
        always |= camXField | camYField | camVXField | camVYField | camZoomField | camZoomVField;
    }

    s.camZoom = std::max(s.camZoom, 1.0);
    clampPreviewCameraToBounds(s);
    if (clampPreviewCameraToPointer(s, px, py))
        always |= camXField | camYField;
    if (s.camZoom < 1.01) {
        s.camVX *= 0.95;
        s.camVY *= 0.95;
        always |= camVXField | camVYField;
    }
    return always;
}

} // namespace kelvara

namespace kelvara {

namespace {

constexpr std::int64_t ticksPerCheckpoint = 60;
// Later times are taken as this one, so a path holds at most a day's checkpoints.
constexpr double longestEditedTime = 24 * 3600;

} // namespace

ZoomCameraPath::ZoomCameraPath(ZoomCameraModel model) : m_model(std::move(model)) {}

PreviewCameraInput ZoomCameraPath::inputAt(double editedTime) const
{
    const double s = m_model.sourceTime ? m_model.sourceTime(editedTime) : editedTime;
    const ZoomState zoom = zoomStateAtTime(m_model.regions, s);
    PreviewCameraInput in;
    in.t = editedTime;
    in.zoom = zoom.zoom;
    in.zoomCenterX = zoom.centerX;
    in.zoomCenterY = zoom.centerY;
    in.pointerX = zoom.centerX;
    in.pointerY = zoom.centerY;
    if (m_model.pointer) {
        if (const auto p = m_model.pointer(s)) {
            in.pointerX = p->x;
            in.pointerY = p->y;
            in.pointerVX = p->vx;
            in.pointerVY = p->vy;
        }
    }
    return in;
}

const PreviewCameraState& ZoomCameraPath::stateAtTick(std::int64_t tick)
{
    if (tick == m_tick - 1 && tick >= 0)
        return m_previous;
    if (tick < m_tick) {
        // A checkpoint before the tick, so the way there sets the previous state too.
        const std::size_t checkpoint = std::min(static_cast<std::size_t>(std::max<std::int64_t>(tick - 1, 0) / ticksPerCheckpoint),
                                                m_seconds.size() - 1);
        m_state = m_seconds[checkpoint];
        m_tick = static_cast<std::int64_t>(checkpoint) * ticksPerCheckpoint;
    }
    while (m_tick < tick) {
        ++m_tick;
        m_previous = m_state;
        advancePreviewCamera(m_state, inputAt(static_cast<double>(m_tick) * ZoomCameraPath::tick), m_model.settings,
                             &followCursorCenter);
        if (m_tick % ticksPerCheckpoint == 0 && static_cast<std::size_t>(m_tick / ticksPerCheckpoint) == m_seconds.size())
            m_seconds.push_back(m_state);
    }
    return m_state;
}

PreviewCameraState ZoomCameraPath::at(double editedTime)
{
    if (!std::isfinite(editedTime))
        editedTime = 0;
    editedTime = std::clamp(editedTime, 0.0, longestEditedTime);
    // Without the animation the view is the zoom of this very moment.
    if (!m_model.settings.animated) {
        PreviewCameraState direct;
        advancePreviewCamera(direct, inputAt(editedTime), m_model.settings, &followCursorCenter);
        return direct;
    }
    const auto before = static_cast<std::int64_t>(std::floor(editedTime / tick));
    const double share = editedTime / tick - static_cast<double>(before);
    // A time a rounding error off a tick is that tick's.
    if (share > 1 - 1e-9)
        return stateAtTick(before + 1);
    PreviewCameraState a = stateAtTick(before);
    if (share < 1e-9)
        return a;
    const PreviewCameraState& b = stateAtTick(before + 1);
    a.camX += (b.camX - a.camX) * share;
    a.camY += (b.camY - a.camY) * share;
    a.camZoom += (b.camZoom - a.camZoom) * share;
    return a;
}

} // namespace kelvara
